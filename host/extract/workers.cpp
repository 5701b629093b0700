// workers.cpp - the threads that extract members beside the caller's own.
#include "workers.h"

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "file_stream.h"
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
    std::thread thread;
};

// Some of the listed entries, with a handle of their own.
struct Window {
    int32_t first = 0;                // the first listed entry in it, its entry 0
    FileStream stream{};
    bool streamOpen = false;
    ArchiveHandle *handle = nullptr;  // null: the window takes no job
    std::mutex busy;                  // held by the worker whose jobs it has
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
    std::vector<Window> windows;
};

namespace {

// Whether the window's handle lists what the caller's lists from first to
// first + count: the archive could have changed between the two opens.
bool SameListing(const ReaderInterface &table, ArchiveHandle *handle, const std::vector<EntryInfo> &listed,
                 size_t first, size_t count) {
    if (table.getEntryCount(handle) != static_cast<int32_t>(count)) return false;
    for (size_t index = 0; index < count; ++index) {
        EntryInfo info;
        if (table.getEntryInfo(handle, static_cast<int32_t>(index), &info) != TR_OK) return false;
        info.name[sizeof info.name - 1] = '\0';
        const EntryInfo &expected = listed[first + index];
        if (info.size != expected.size || strcmp(info.name, expected.name) != 0) return false;
    }
    return true;
}

size_t WindowOf(int32_t entry) { return static_cast<size_t>(entry / kWindowEntries); }

// The next jobs nobody has, up to the team's run of them in a row and all
// of one window, now the worker's: [*first, *first + *count).  Members that
// follow each other lie side by side in the archive, so the window's
// read-ahead buffer serves the data of several small ones with one read;
// taken one in every few, each small member cost a read of its own.  False
// when no job is left.
bool TakeJobs(Workers *team, size_t *first, size_t *count) {
    std::lock_guard<std::mutex> hold(team->lock);
    std::vector<ExtractionJob> &jobs = *team->jobs;
    while (team->nextOpen < jobs.size() && jobs[team->nextOpen].state != kJobOpen) ++team->nextOpen;
    if (team->nextOpen == jobs.size()) return false;
    *first = team->nextOpen;
    *count = 0;
    const size_t window = WindowOf(jobs[team->nextOpen].index);
    while (*count < team->run && team->nextOpen < jobs.size() && jobs[team->nextOpen].state == kJobOpen &&
           WindowOf(jobs[team->nextOpen].index) == window) {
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
        Window &window = team->windows[WindowOf((*team->jobs)[first].index)];
        // Another worker may have this window's earlier jobs still.
        std::lock_guard<std::mutex> mine(window.busy);
        for (size_t job = first; job < first + count; ++job) {
            const ExtractionJob &given = (*team->jobs)[job];
            const char *directory = given.directory.empty() ? team->directory : given.directory.c_str();
            if (given.passage != nullptr) directory = EnterPassage(given.passage);
            (void)FileStreamTakeFailure(&window.stream);
            int32_t result = TR_FAILED;
            if (directory != nullptr) {
                result = team->table->extractEntry(window.handle, given.index - window.first, directory, 0, 0);
                if (given.passage != nullptr) LeavePassage(given.passage, result);
            }
            ReadFailure read = FileStreamTakeFailure(&window.stream);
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
                      const std::vector<int64_t> &offsets, const char *directory, std::vector<ExtractionJob> *jobs,
                      int32_t count) {
    // Bytes still keeping headers would be written by one stream while
    // another reads them.
    if (count < 0 || !archive.bytes->frozen || offsets.size() != listed.size() + 1) return nullptr;
    auto *team = new Workers;
    team->table = &table;
    team->directory = directory;
    team->jobs = jobs;
    // Runs of up to 16, but enough of them that the workers end together.
    team->run = jobs->size() / (static_cast<size_t>(count > 0 ? count : 1) * 4);
    if (team->run < 1) team->run = 1;
    if (team->run > 16) team->run = 16;
    // Each window's record stays where it is: the workers hold its address.
    const size_t windows = (listed.size() + kWindowEntries - 1) / kWindowEntries;
    team->windows = std::vector<Window>(windows);
    std::vector<bool> needed(windows, false);
    for (const ExtractionJob &job : *jobs) needed[WindowOf(job.index)] = true;
    bool any = false;
    for (size_t at = 0; at < windows; ++at) {
        Window &window = team->windows[at];
        window.first = static_cast<int32_t>(at * kWindowEntries);
        if (!needed[at]) continue;
        const size_t first = at * kWindowEntries;
        const size_t last = first + kWindowEntries < listed.size() ? first + kWindowEntries : listed.size();
        char error[kHostErrorSize];
        window.streamOpen = FileStreamOpenWindow(&window.stream, archive.bytes, offsets[first], offsets[last],
                                                 archive.stop, error) == kStreamReady;
        if (!window.streamOpen) continue;
        FileStreamCountData(&window.stream, archive.dataRead);
        // Opened here, one after the other, before any worker runs: an open
        // looks the time zone up, which the C runtimes promise to do safely
        // beside other threads' conversions on Linux but not everywhere, and
        // from kept headers it costs a few microseconds.
        if (table.openArchive(&window.stream.host, nullptr, 0, 0, &window.handle) != TR_OK) {
            window.handle = nullptr;
            continue;
        }
        if (!SameListing(table, window.handle, listed, first, last - first)) {
            table.closeArchive(window.handle);
            window.handle = nullptr;
            continue;
        }
        any = true;
    }
    // The jobs of a window without a handle are the caller's.
    for (ExtractionJob &job : *jobs) {
        if (team->windows[WindowOf(job.index)].handle == nullptr) job.state = kJobCaller;
    }
    // Every worker's record stays where it is: its thread holds its address.
    team->workers.resize(any ? static_cast<size_t>(count) : 0);
    int32_t started = 0;
    for (Worker &worker : team->workers) {
        worker.team = team;
        try {
            worker.thread = std::thread(Work, &worker);
            ++started;
        } catch (const std::system_error &) {
            // The system has no thread to give: the others, or the caller
            // alone, do the work.
        }
    }
    if (count == 0 && any) return team;
    if (started == 0) {
        for (ExtractionJob &job : *jobs) job.state = kJobOpen;
        StopWorkers(team);
        return nullptr;
    }
    return team;
}

bool AwaitJob(Workers *team, size_t job) {
    if (team == nullptr) return false;
    std::unique_lock<std::mutex> hold(team->lock);
    ExtractionJob &awaited = (*team->jobs)[job];
    if (awaited.state == kJobOpen || awaited.state == kJobCaller) {
        awaited.state = kJobCaller;
        return false;
    }
    team->awaited = job;
    team->callerWaits = true;
    team->jobDone.wait(hold, [&awaited] { return awaited.state == kJobDone; });
    team->callerWaits = false;
    return true;
}

bool ExtractInWindow(Workers *team, size_t job) {
    // Beside threads the window may be a worker's: they keep their jobs.
    if (team == nullptr || !team->workers.empty()) return false;
    ExtractionJob &given = (*team->jobs)[job];
    Window &window = team->windows[WindowOf(given.index)];
    if (window.handle == nullptr) return false;
    const char *directory = given.directory.empty() ? team->directory : given.directory.c_str();
    if (given.passage != nullptr) directory = EnterPassage(given.passage);
    (void)FileStreamTakeFailure(&window.stream);
    given.result = TR_FAILED;
    if (directory != nullptr) {
        given.result = team->table->extractEntry(window.handle, given.index - window.first, directory, 0, 0);
        if (given.passage != nullptr) LeavePassage(given.passage, given.result);
    }
    given.read = FileStreamTakeFailure(&window.stream);
    given.state = kJobDone;
    return true;
}

void StopWorkers(Workers *team) {
    if (team == nullptr) return;
    for (Worker &worker : team->workers) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    for (Window &window : team->windows) {
        if (window.handle != nullptr) team->table->closeArchive(window.handle);
        if (window.streamOpen) FileStreamClose(&window.stream);
    }
    delete team;
}
