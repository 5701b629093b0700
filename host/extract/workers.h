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
 * workers therefore do not use handles over the whole archive: the host's
 * map of it is cut into windows of kWindowEntries headers, each a handle of
 * its own over a stream that begins at its first member's headers and ends
 * after its last one's data (window_stream.h), or over one member behind a
 * header the host makes for it.  To such a handle those members are entries
 * 0 to 31, and an extraction rescans at most that many headers.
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

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "archive_map.h"
#include "file_stream.h"
#include "listed_names.h"
#include "read_failure.h"
#include "scratch_passage.h"
#include "tarreader.h"

// The most workers a run starts unless --jobs says otherwise: more gained
// nothing measurable (bench/README.md, "Measurements behind the code"),
// and would leave a shared machine little room.
constexpr int32_t kMostWorkers = 8;

// Workers for each processor, up to kMostWorkers, where there are several:
// a worker that makes a small file spends much of its time in the kernel
// (creating the file, naming it in its directory under the directory's
// lock), where the others' work goes on beside it.  On one processor the
// run's own thread alone is the fastest (bench/README.md).
constexpr int32_t kWorkersPerProcessor = 2;

// The most workers --jobs may ask for.
constexpr int32_t kMostWorkersAsked = 64;

// Entries in a worker's window.  A window costs an open (reading its
// headers) and a read-ahead buffer; 32 keep both small and the rescans
// short.
constexpr int32_t kWindowEntries = 32;

// What went wrong in one extraction: kept only for those where something
// did, so that a job costs a few words.
struct JobTrouble {
    ReadFailure read;     // what became of the reads of that extraction
    std::string problem;  // why the member did not reach its name (ScratchPassage::problem)
};

// One extraction to give out.
struct ExtractionJob {
    int32_t index = 0;       // the entry, by the archive's number
    int32_t result = TR_OK;  // the module's answer, once done
    int state = 0;           // the workers' own bookkeeping
    // A member below the extraction directory: its directory, held while
    // the module writes, and where its own file name (name) is not the
    // module's (fileName) a scratch directory of its own made and removed,
    // on the thread that does the job (scratch_passage.h).  Null for
    // --flat: the team's directory.  fileName is the plan's, which stays
    // where it is while the workers run.
    TreeDirectory *into = nullptr;
    bool throughScratch = false;
    const std::string *fileName = nullptr;
    const char *name = nullptr;           // throughScratch: the member's own, the plan's too
    std::unique_ptr<JobTrouble> trouble;  // null when nothing went wrong
};

// What the workers read, and how the archive's headers are cut into windows.
struct WorkerArchive {
    const ReaderInterface *table = nullptr;
    ArchiveBytes *bytes = nullptr;             // frozen (ArchiveBytesFreeze)
    const std::atomic<bool> *stop = nullptr;   // may be null
    std::atomic<int64_t> *dataRead = nullptr;  // member data read, for progress; may be null
    const ArchiveMap *map = nullptr;           // every member, from the host's walk
    EntryNames listed;                         // every header as the module lists it
    SafeTree *tree = nullptr;                  // the tree the jobs' directories (into) lie in
};

struct Workers;

// Starts up to count workers over jobs, which must stay where they are until
// StopWorkers; with count 0 no thread, only the windows, through which the
// caller does every job itself (ExtractInWindow).  The archive's members are
// cut into windows of at most kWindowEntries headers (CutWindows), and a
// window is opened (a stream over its bytes, a module handle) when its first
// job is taken and closed after its last, so that only the windows in work
// hold memory, whatever the archive's size.  A window whose handle lists
// anything else than its part of listed takes no job: its jobs fail with
// the reason.  Null when no worker started (and count was not 0).
Workers *StartWorkers(const WorkerArchive &archive, const char *directory, std::vector<ExtractionJob> *jobs,
                      int32_t count);

// Waits for jobs[job]: true once a worker did it (its result and read
// failure filled in); false when no worker had taken it, which leaves it to
// the caller.  With no workers, always false.
bool AwaitJob(Workers *workers, size_t job);

// Does jobs[job] on the caller's thread through its window's handle: for a
// team without threads, and for a job no worker took.  True once done (its
// result and read failure filled in); false when no window holds its entry.
bool ExtractInWindow(Workers *team, size_t job);

// Extracts the archive's entry through its window on the caller's thread,
// beside the jobs (a hard link the system would not make gets its file's
// data once more).  The module's answer, or TR_FAILED with read saying why
// when no window holds the entry.
int32_t ExtractEntryInWindow(Workers *team, int32_t entry, const char *directory, ScratchPassage *passage,
                             ReadFailure *read);

// Waits for every worker to end, then releases them with their handles and
// streams.  Accepts null.
void StopWorkers(Workers *workers);

#endif
