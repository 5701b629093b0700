/*
 * extraction_record.h - an extraction run recorded entry by entry, for a
 * front end that shows what became of each entry when the run is over
 * (tarview's summary) rather than saying it as it goes (tarhost's lines):
 * the same plan, the same rules and the same words for why an entry was
 * left out or failed, with progress a window can read while it runs.
 */
#ifndef TARREADER_HOST_SESSION_EXTRACTION_RECORD_H
#define TARREADER_HOST_SESSION_EXTRACTION_RECORD_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive.h"
#include "reader.h"

// What became of one entry of a run.
enum OutcomeKind {
    kOutcomeWritten = 0,
    kOutcomeLeftOut = 1,  // not extracted, by a rule or by Cancel
    kOutcomeFailed = 2    // it could not be extracted, or not wholly
};

struct EntryOutcome {
    int32_t index = 0;
    int kind = kOutcomeWritten;
    std::string file;   // where a written entry went
    std::string cause;  // why one was left out or failed, in the library's words
};

struct RecordedRun {
    // What the run is to do, set before RecordExtraction.
    std::string directory;
    bool all = false;
    bool flat = false;            // every file into the directory itself, as tarhost's --flat
    std::vector<int32_t> wanted;  // for a run of selected entries, in any order
    // The folder ("a/b") the selection was made in: what lies below it goes
    // to the directory by its path from there, as a file manager copies a
    // folder's rows; "" for paths from the archive's root.  The tree only.
    std::string below;
    const char *program = "the host";  // who speaks in the causes: "tarview"
    // A test of the archive, which keeps nothing: each file is removed as
    // soon as its written event comes, and the run does every extraction
    // on its own thread, one after another, since workers would write
    // files ahead of the ones the run has reached; so no more than one
    // member's file is on disk at a time, however large the archive.
    bool discard = false;
    // Progress, written by the run's thread and read by others.
    std::atomic<int32_t> members{0};  // what the run will extract; 0 until known
    std::atomic<int64_t> bytes{0};
    std::atomic<int32_t> membersDone{0};
    std::atomic<int64_t> bytesDone{0};
    std::atomic<int32_t> current{-1};  // the entry the run is at
    // The outcomes in the order of the archive, and notes on the run as a
    // whole (a prefix removed from the paths, a folder that could not be
    // opened); read once the run is over.
    std::vector<EntryOutcome> outcomes;
    std::vector<std::string> notes;
    bool cancelled = false;                // the archive's stop flag ended the run
    std::atomic<int32_t> cancelledAt{-1};  // the entry the run was at when it was stopped
};

// Why a run into directory left entry out for an earlier entry's file
// (ExtractionEvents::leftOut): for a link, which has no data of its own,
// why it cannot be extracted (failed set: it is no choice of the run);
// else which earlier entry wrote that file.
std::string LeftOutCause(const OpenArchive &archive, const char *directory, int32_t entry, int32_t earlier,
                         bool *failed);

// Extracts into run->directory by the rules every front end follows: every member (all, as
// --all) or the wanted entries, with what lies below a wanted directory
// (ChooseEntries); into the tree of their paths, or with flat each file
// into the directory itself under its last name.  One thread for each
// processor; the archive's stop flag ends the run, as Cancel does.
void RecordExtraction(const Reader &reader, OpenArchive *archive, RecordedRun *run);

#endif  // TARREADER_HOST_SESSION_EXTRACTION_RECORD_H
