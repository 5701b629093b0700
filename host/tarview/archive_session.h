/*
 * archive_session.h - everything tarview asks of the shared host library,
 * in one place: loading the module, opening an archive the way tarhost does
 * (the same refusals, the same texts), listing it, and extracting members
 * on a thread of their own with progress and Cancel.  The window code knows
 * only this file and include/tarreader.h.
 *
 * Cancel works through the stream's stop flag: once it is set, every read
 * the module makes fails, so the module discards the file it is writing (as
 * it does for any failed read) and the run stops before the next entry.
 */
#ifndef TARVIEW_ARCHIVE_SESSION_H
#define TARVIEW_ARCHIVE_SESSION_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tarreader.h"

struct ArchiveSession;
struct SessionModule;

// The module beside tarview.exe, loaded once.  Null with the reason in
// problem.
SessionModule *LoadSessionModule(std::string *problem);
void UnloadSessionModule(SessionModule *module);
// The module's file, for the About box.
const char *SessionModulePath(const SessionModule *module);

// A name as tarhost lists it: control characters and the backslash as
// octal escapes, so that a cell never breaks.
std::string ListedEntryName(const char *name);

// What the Open dialog offers: pairs of a description and its patterns,
// for the formats the host reads.
extern const char kSessionOpenFilter[];

enum SessionOpenResult {
    kSessionOpened = 0,
    kSessionRefused = 1,     // problem holds the host's text for why
    kSessionModuleFault = 2  // the module answered what it never may
};

// Opens path and lists it with owner as the owner of the module's warning
// box, which is modal to it and shows before this returns.  On
// kSessionOpened *session is the new session; otherwise problem says why.
int OpenSession(const SessionModule *module, const char *path, void *owner, ArchiveSession **session,
                std::string *problem);
// Accepts null.  No extraction may be running.
void CloseSession(ArchiveSession *session);

const char *SessionPath(const ArchiveSession *session);
const std::vector<EntryInfo> &SessionEntries(const ArchiveSession *session);
// Whether the module's listing stopped at its limit, and then how many
// headers the archive holds in all (counted by the host itself).
bool SessionListingFull(const ArchiveSession *session);
int64_t SessionHeaderCount(ArchiveSession *session);

// What became of one entry of a run.
enum OutcomeKind {
    kOutcomeWritten = 0,
    kOutcomeLeftOut = 1,  // not extracted, by a rule or by Cancel
    kOutcomeFailed = 2    // the module could not extract it
};

struct EntryOutcome {
    int32_t index = 0;
    int kind = kOutcomeWritten;
    std::string file;   // where a written entry went
    std::string cause;  // why one was left out or failed
};

struct ExtractionRun {
    // Filled by StartExtraction.
    std::string directory;
    bool all = false;
    std::vector<int32_t> wanted;  // for a run of selected entries, in any order
    // Progress, written by the run's thread and read by the window's.
    std::atomic<int32_t> members{0};  // what the run will extract; 0 until known
    std::atomic<int64_t> bytes{0};
    std::atomic<int32_t> membersDone{0};
    std::atomic<int64_t> bytesDone{0};
    std::atomic<int32_t> current{-1};  // the entry being extracted
    std::atomic<bool> finished{false};
    // The outcomes in the order of the entries, and a note on the run as a
    // whole (entries beyond the module's limit); read once finished.
    std::vector<EntryOutcome> outcomes;
    std::string note;
    bool cancelled = false;
    std::thread thread;
};

// Why directory cannot take the run's files, or empty when it can.
std::string CheckTargetDirectory(const char *directory);

// Starts extracting into directory on a thread of its own: every member
// ("all", the entries tarhost's --all takes) or the wanted entries.  When
// the run ends, done(context) is called on that thread.  The session must
// not be used otherwise until FinishExtraction.
void StartExtraction(ArchiveSession *session, ExtractionRun *run, const char *directory, bool all,
                     const std::vector<int32_t> &wanted, void (*done)(void *context), void *context);
// Byte progress inside the entry being extracted, for the bar: what the
// run has done, counting the part of the current member read so far.
int64_t ExtractionBytesDone(ArchiveSession *session, const ExtractionRun &run);
// Asks the run to stop: the read in progress and every later one fails.
void CancelExtraction(ArchiveSession *session);
// Waits for the run's thread (after done, at once) and makes the session
// ready for the next run.
void FinishExtraction(ArchiveSession *session, ExtractionRun *run);

#endif
