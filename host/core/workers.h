/*
 * workers.h - extracting members on a few threads at once.
 *
 * Each extraction costs the system a new file: creating it, naming it in the
 * directory, writing it, setting its time.  For a thousand small members that
 * alone takes about as long as tar's whole run, and a thousand large ones are
 * mostly the system copying data into the page cache; one thread cannot go
 * faster than that.  So the members are shared out among a few workers, each
 * with a module handle of its own over a stream of its own: calls on one
 * handle never overlap, and handles do not share anything.
 *
 * Only jobs that depend on nothing else are given out: an entry whose file
 * no earlier entry of the run may write.  The caller still goes through the
 * entries in their order, takes each job's answer when it is there, and
 * reports it as it would have reported its own; a job no worker has taken
 * yet when the caller reaches it, it does itself.  What the run prints, and
 * what it leaves in the directory, is therefore what one thread would have
 * printed and left.
 */
#ifndef TARHOST_WORKERS_H
#define TARHOST_WORKERS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "file_stream.h"
#include "tarreader.h"

// The most workers a run starts.  On 1,000 small members more were no
// faster (the system names one file at a time in a directory) and took
// half as much processor time again; 1,000 large ones would go faster
// still with eight, but a run should leave a shared machine some room.
constexpr int32_t kMostWorkers = 4;

// The most workers --jobs may ask for.
constexpr int32_t kMostWorkersAsked = 64;

// One extraction to give out.
struct ExtractionJob {
    int32_t index = 0;       // the entry
    int32_t result = TR_OK;  // the module's answer, once done
    ReadFailure read;        // what became of the reads of that extraction
    int state = 0;           // the workers' own bookkeeping
};

struct Workers;

// Starts up to count workers over jobs, which must stay where they are until
// StopWorkers.  archive is the caller's stream: the workers read its bytes,
// which must be frozen (ArchiveBytesFreeze), through streams of their own
// that share its stop flag and its count of data read.  listed is what the caller's handle lists,
// listedEnd where the last listed entry ends (ListedEntriesEnd): a worker's
// stream ends there, so that its open lists those entries and reads no
// header beyond, neither the many past the module's limit nor one it would
// warn about.  A worker whose handle lists anything else takes no job.
// Null when no worker started, and always over bytes not frozen.
Workers *StartWorkers(const ReaderInterface &table, const FileStream &archive, const std::vector<EntryInfo> &listed,
                      int64_t listedEnd, const char *directory, std::vector<ExtractionJob> *jobs, int32_t count);

// Waits for jobs[job]: true once a worker did it (its result and read
// failure filled in); false when no worker had taken it, which leaves it to
// the caller.  With no workers, always false.
bool AwaitJob(Workers *workers, size_t job);

// Waits for every worker to end, then releases them with their handles and
// streams.  Accepts null.
void StopWorkers(Workers *workers);

#endif
