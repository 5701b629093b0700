/*
 * workers.h - extracting members on a few threads at once.
 *
 * Each extraction costs the system a new file: creating it, naming it in the
 * directory, writing it, setting its time.  For a thousand small members that
 * alone takes about as long as tar's whole run, and a thousand large ones are
 * mostly the system copying data into the page cache; one thread cannot go
 * faster than that.  So the members are shared out among a few workers.
 *
 * The module scans from the first header for every extraction, so that the
 * thousandth member costs a thousand headers read before its data.  The
 * workers therefore do not use handles over the whole archive: the listed
 * entries are cut into windows of kWindowEntries, each a handle of its own
 * over a stream that begins at its first entry's header and ends after its
 * last one's data (FileStreamOpenWindow).  To such a handle those members
 * are entries 0 to 31, and an extraction rescans at most that many headers.
 * A worker takes the jobs of one window at a time and holds the window
 * meanwhile: calls on one handle never overlap, and handles do not share
 * anything.  A run on one thread (--jobs 1, or one processor) opens the
 * windows too and does its jobs through them itself, so that it does not
 * spend its time rescanning.
 *
 * Only jobs that depend on nothing else are given out: an entry whose file
 * no earlier entry of the run may write.  The caller still goes through the
 * entries in their order, takes each job's answer when it is there, and
 * reports it as it would have reported its own; a job no worker has taken
 * yet when the caller reaches it, it does itself.  What the run prints, and
 * what it leaves in the directory, is therefore what one thread would have
 * printed and left.
 */
#ifndef TARREADER_HOST_EXTRACT_WORKERS_H
#define TARREADER_HOST_EXTRACT_WORKERS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "read_failure.h"
#include "scratch_passage.h"
#include "tarreader.h"

struct FileStream;

// The most workers a run starts unless --jobs says otherwise: more gained
// nothing measurable (bench/README.md, "Measurements behind the code"),
// and would leave a shared machine little room.
constexpr int32_t kMostWorkers = 8;

// The most workers --jobs may ask for.
constexpr int32_t kMostWorkersAsked = 64;

// Entries in a worker's window.  A window costs an open (reading its
// headers) and a read-ahead buffer; 32 keep both small and the rescans
// short.
constexpr int32_t kWindowEntries = 32;

// One extraction to give out.
struct ExtractionJob {
    int32_t index = 0;       // the entry
    // Where the module writes it, the team's directory when empty; with a
    // passage, the passage says where, and this only names the directory.
    std::string directory;
    int32_t result = TR_OK;  // the module's answer, once done
    ReadFailure read;        // what became of the reads of that extraction
    int state = 0;           // the workers' own bookkeeping
    // A member below the extraction directory: its directory held, and
    // where its own file name is not the module's a scratch directory of its
    // own made and removed, on the thread that does the job
    // (scratch_passage.h); null for --flat.
    ScratchPassage *passage = nullptr;
};

struct Workers;

// Starts up to count workers over jobs, which must stay where they are until
// StopWorkers; with count 0 no thread, only the windows, through which the
// caller does every job itself (ExtractInWindow).  archive is the caller's stream: the workers read its bytes,
// which must be frozen (ArchiveBytesFreeze), through windows of their own
// that share its stop flag and its count of data read.  listed is what the caller's handle lists,
// offsets where each listed entry's header begins and last where the last
// one's data end (ListedHeaderOffsets): no window reads a header beyond its
// own, neither the many past the module's limit nor one it would warn
// about.  A window whose handle lists anything else than its part of listed
// takes no job; its jobs are the caller's.  Null when no worker started, and
// always over bytes not frozen.
Workers *StartWorkers(const ReaderInterface &table, const FileStream &archive, const std::vector<EntryInfo> &listed,
                      const std::vector<int64_t> &offsets, const char *directory, std::vector<ExtractionJob> *jobs,
                      int32_t count);

// Waits for jobs[job]: true once a worker did it (its result and read
// failure filled in); false when no worker had taken it, which leaves it to
// the caller.  With no workers, always false.
bool AwaitJob(Workers *workers, size_t job);

// Does jobs[job] on the caller's thread through its window's handle, for a
// team without threads: one member after another, each rescan over one
// window's headers rather than all before it.  True once done (its result
// and read failure filled in); false beside threads, or when its window has
// no handle, which leaves the job to the caller's own handle.
bool ExtractInWindow(Workers *team, size_t job);

// Waits for every worker to end, then releases them with their handles and
// streams.  Accepts null.
void StopWorkers(Workers *workers);

#endif
