// workers.cpp - the threads that extract members beside the caller's own.
#include "workers.h"

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "host_platform.h"

namespace {

enum JobState {
    kJobOpen = 0,    // nobody has it yet
    kJobTaken = 1,   // a worker is on it
    kJobDone = 2,    // a worker did it
    kJobCaller = 3   // the caller does it
};

}  // namespace

struct Worker {
    Workers *team = nullptr;
    FileStream stream{};
    bool streamOpen = false;
    ArchiveHandle *handle = nullptr;
    std::thread thread;
};

struct Workers {
    const ReaderInterface *table = nullptr;
    const char *directory = nullptr;
    std::vector<ExtractionJob> *jobs = nullptr;
    // How many jobs in a row a worker takes at once (see TakeJobs).
    size_t run = 1;
    std::mutex lock;
    std::condition_variable jobDone;
    // Every job before it has been taken.
    size_t nextOpen = 0;
    // The job the caller waits for, and whether it does: only the worker
    // that finishes that one wakes it.
    size_t awaited = 0;
    bool callerWaits = false;
    std::vector<Worker> workers;
};

namespace {

// Whether the worker's handle lists what the caller's does: the archive
// could have changed between the two opens.
bool SameListing(const ReaderInterface &table, ArchiveHandle *handle, const std::vector<EntryInfo> &listed) {
    if (table.getEntryCount(handle) != static_cast<int32_t>(listed.size())) return false;
    for (size_t index = 0; index < listed.size(); ++index) {
        EntryInfo info;
        if (table.getEntryInfo(handle, static_cast<int32_t>(index), &info) != TR_OK) return false;
        info.name[sizeof info.name - 1] = '\0';
        if (info.size != listed[index].size || strcmp(info.name, listed[index].name) != 0) return false;
    }
    return true;
}

// The next jobs nobody has, up to the team's run of them in a row, now the
// worker's: [*first, *first + *count).  Members that follow each other lie
// side by side in the archive, so the worker's read-ahead buffer serves the
// data of several small ones with one read; taken one in every few, each
// small member cost a read of its own.  False when no job is left.
bool TakeJobs(Workers *team, size_t *first, size_t *count) {
    std::lock_guard<std::mutex> hold(team->lock);
    std::vector<ExtractionJob> &jobs = *team->jobs;
    while (team->nextOpen < jobs.size() && jobs[team->nextOpen].state != kJobOpen) ++team->nextOpen;
    if (team->nextOpen == jobs.size()) return false;
    *first = team->nextOpen;
    *count = 0;
    while (*count < team->run && team->nextOpen < jobs.size() && jobs[team->nextOpen].state == kJobOpen) {
        jobs[team->nextOpen++].state = kJobTaken;
        ++*count;
    }
    return true;
}

void Work(Worker *worker) {
    Workers *team = worker->team;
    size_t first = 0;
    size_t count = 0;
    while (TakeJobs(team, &first, &count)) {
        for (size_t job = first; job < first + count; ++job) {
            const int32_t index = (*team->jobs)[job].index;
            (void)FileStreamTakeFailure(&worker->stream);
            const int32_t result = team->table->extractEntry(worker->handle, index, team->directory, 0, 0);
            ReadFailure read = FileStreamTakeFailure(&worker->stream);
            bool wake = false;
            {
                std::lock_guard<std::mutex> hold(team->lock);
                ExtractionJob &done = (*team->jobs)[job];
                done.result = result;
                done.read = std::move(read);
                done.state = kJobDone;
                wake = team->callerWaits && team->awaited == job;
            }
            if (wake) team->jobDone.notify_all();
        }
    }
}

}  // namespace

Workers *StartWorkers(const ReaderInterface &table, const FileStream &archive, const std::vector<EntryInfo> &listed,
                      int64_t listedEnd, const char *directory, std::vector<ExtractionJob> *jobs, int32_t count) {
    // Bytes still keeping headers would be written by one stream while
    // another reads them.
    if (count <= 0 || !archive.bytes->frozen) return nullptr;
    auto *team = new Workers;
    team->table = &table;
    team->directory = directory;
    team->jobs = jobs;
    // Runs of up to 16, but enough of them that the workers end together.
    team->run = jobs->size() / (static_cast<size_t>(count) * 4);
    if (team->run < 1) team->run = 1;
    if (team->run > 16) team->run = 16;
    // Every worker's record stays where it is: its thread holds its address.
    team->workers.resize(static_cast<size_t>(count));
    int32_t started = 0;
    for (Worker &worker : team->workers) {
        worker.team = team;
        char error[kHostErrorSize];
        worker.streamOpen =
            FileStreamOpen(&worker.stream, archive.bytes, listedEnd, archive.stop, error) == kStreamReady;
        if (!worker.streamOpen) continue;
        FileStreamCountData(&worker.stream, archive.dataRead);
        // Opened here, one after the other, before any worker runs: an open
        // looks the time zone up, which the C runtimes promise to do safely
        // beside other threads' conversions on Linux but not everywhere, and
        // from kept headers it costs a fraction of a millisecond.
        if (table.openArchive(&worker.stream.host, nullptr, 0, 0, &worker.handle) != TR_OK) {
            worker.handle = nullptr;
            continue;
        }
        if (!SameListing(table, worker.handle, listed)) continue;
        try {
            worker.thread = std::thread(Work, &worker);
            ++started;
        } catch (const std::system_error &) {
            // The system has no thread to give: the others, or the caller
            // alone, do the work.
        }
    }
    if (started == 0) {
        StopWorkers(team);
        return nullptr;
    }
    return team;
}

bool AwaitJob(Workers *team, size_t job) {
    if (team == nullptr) return false;
    std::unique_lock<std::mutex> hold(team->lock);
    ExtractionJob &awaited = (*team->jobs)[job];
    if (awaited.state == kJobOpen) {
        awaited.state = kJobCaller;
        return false;
    }
    team->awaited = job;
    team->callerWaits = true;
    team->jobDone.wait(hold, [&awaited] { return awaited.state == kJobDone; });
    team->callerWaits = false;
    return true;
}

void StopWorkers(Workers *team) {
    if (team == nullptr) return;
    for (Worker &worker : team->workers) {
        if (worker.thread.joinable()) worker.thread.join();
        if (worker.handle != nullptr) team->table->closeArchive(worker.handle);
        if (worker.streamOpen) FileStreamClose(&worker.stream);
    }
    delete team;
}
