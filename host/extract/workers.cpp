// workers.cpp - the threads that extract members beside the caller's own.
#include "workers.h"

#include <string.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "archive_windows.h"
#include "file_stream.h"
#include "file_stream_reader.h"
#include "host_platform.h"
#include "window_stream.h"

namespace {

enum JobState {
    kJobOpen = 0,   // nobody has it yet
    kJobTaken = 1,  // a worker is on it
    kJobDone = 2,   // a worker did it
    kJobCaller = 3  // the caller does it
};

}  // namespace

struct Worker {
    Workers *team = nullptr;
    std::thread thread;
};

// A window's streams, made when it opens and let go when it closes: an
// archive has thousands of windows, and only those in work need them.
struct WindowReading {
    FileStream base{};  // over the archive's bytes, with its own read-ahead
    FileStreamReader reader{};
    WindowStream stream{};  // the module's, over base
};

// Some of the archive's headers, with a handle of their own while they
// are in work.
struct Window {
    ArchiveWindow part;    // its bytes and its entries
    int32_t jobsLeft = 0;  // jobs not done yet: the window closes after the last
    bool open = false;
    bool refused = false;  // its handle could not be had; why says so
    std::string why;
    std::unique_ptr<WindowReading> reading;  // while open
    ArchiveHandle *handle = nullptr;
    std::mutex busy;  // held by whoever works in it
};

struct Workers {
    WorkerArchive archive;
    const char *directory = nullptr;
    std::vector<ExtractionJob> *jobs = nullptr;
    std::vector<int64_t> jobWindow;  // each job's window, or -1
    // How many jobs in a row a worker takes at once (see TakeJobs).
    size_t run = 1;
    std::mutex lock;
    std::condition_variable jobDone;
    // Every job before it has been taken.
    size_t nextOpen = 0;
    // Each job's directory as a number, and how many workers are making
    // files in each directory now (see TakeJobs).
    std::vector<int32_t> jobDirectory;
    std::vector<int32_t> busy;
    // The job the caller waits for, and whether it does: only the worker
    // that finishes that one wakes it.
    size_t awaited = 0;
    bool callerWaits = false;
    // Module opens one at a time: an open looks the time zone up, which the
    // C runtimes promise to do safely beside other threads' conversions on
    // Linux but not everywhere.
    std::mutex opening;
    std::vector<Worker> workers;
    std::vector<ArchiveWindow> parts;
    std::unique_ptr<Window[]> windows;
};

namespace {

// Whether the window's handle lists what the walk's listing holds from first
// to first + count: the archive could have changed since.
bool SameListing(const ReaderInterface &table, ArchiveHandle *handle, const EntryNames &listed, size_t first,
                 size_t count) {
    if (table.getEntryCount(handle) != static_cast<int32_t>(count)) return false;
    for (size_t index = 0; index < count; ++index) {
        EntryInfo info;
        if (table.getEntryInfo(handle, static_cast<int32_t>(index), &info) != TR_OK) return false;
        info.name[sizeof info.name - 1] = '\0';
        if (first + index >= listed.count) return false;
        if (info.size != SizeOf(listed, first + index) || strcmp(info.name, NameOf(listed, first + index)) != 0)
            return false;
    }
    return true;
}

// Opens the window's stream and handle, with its busy lock held; false with
// why when it cannot be had.
bool OpenWindow(Workers *team, Window *window) {
    if (window->open) return true;
    if (window->refused) return false;
    const WorkerArchive &archive = team->archive;
    char error[kHostErrorSize];
    window->reading = std::make_unique<WindowReading>();
    WindowReading &reading = *window->reading;
    if (FileStreamOpen(&reading.base, archive.bytes, archive.bytes->size, archive.stop, error) != kStreamReady) {
        window->reading.reset();
        window->refused = true;
        window->why = error;
        return false;
    }
    FileStreamReaderOpen(&reading.reader, &reading.base);
    const ArchiveWindow &part = window->part;
    bool fits = false;
    if (part.kind == kWindowMadeHeader) {
        const MemberRecord &member = archive.map->members[static_cast<size_t>(part.firstMember)];
        unsigned char made[kTarBlock];
        MakeModuleHeader(member, MemberPath(*archive.map, member), made);
        fits = WindowStreamOpenLed(&reading.stream, &reading.reader.reader, made, part.start, part.end);
    } else {
        fits = WindowStreamOpen(&reading.stream, &reading.reader.reader, part.start, part.end);
    }
    reading.stream.stop = archive.stop;
    reading.stream.dataRead = archive.dataRead;
    int32_t opened = TR_OPEN_FAILED;
    if (fits) {
        std::lock_guard<std::mutex> one(team->opening);
        opened = archive.table->openArchive(&reading.stream.host, nullptr, 0, 0, &window->handle);
    }
    if (opened != TR_OK || !SameListing(*archive.table, window->handle, archive.listed,
                                        static_cast<size_t>(part.firstEntry), static_cast<size_t>(part.entries))) {
        if (opened == TR_OK) archive.table->closeArchive(window->handle);
        window->handle = nullptr;
        FileStreamClose(&reading.base);
        window->reading.reset();
        window->refused = true;
        window->why = "the module does not list the part of the archive that holds it as the host reads it";
        return false;
    }
    window->open = true;
    return true;
}

void CloseWindow(Workers *team, Window *window) {
    if (!window->open) return;
    team->archive.table->closeArchive(window->handle);
    window->handle = nullptr;
    FileStreamClose(&window->reading->base);
    window->reading.reset();
    window->open = false;
}

// What became of the reads of the last extraction through the window.
ReadFailure TakeReads(Window *window) {
    ReadFailure read = FileStreamTakeFailure(&window->reading->base);
    char reason[kWindowFailureSize];
    if (WindowStreamTakeFailure(&window->reading->stream, reason) && !read.failed) {
        read.failed = true;
        read.reason = reason;
    }
    return read;
}

// One extraction through the window, with its busy lock held; with a
// passage, into the directory it holds (a scratch directory of the member's
// own where its name is not the module's), made and left on this thread.
int32_t ExtractThere(Workers *team, Window *window, int32_t entry, const char *directory, ScratchPassage *passage,
                     ReadFailure *read) {
    if (!OpenWindow(team, window)) {
        read->failed = true;
        read->reason = window->why;
        return TR_FAILED;
    }
    if (passage != nullptr) directory = EnterPassage(passage);
    if (directory == nullptr) return TR_FAILED;
    (void)TakeReads(window);
    const int32_t result =
        team->archive.table->extractEntry(window->handle, ModuleIndex(window->part, entry), directory, 0, 0);
    if (passage != nullptr) LeavePassage(passage, result);
    *read = TakeReads(window);
    return result;
}

// A job through the window, with its busy lock held: below DIR through a
// passage made for it here, on this thread.
int32_t DoJob(Workers *team, Window *window, const ExtractionJob &job, std::unique_ptr<JobTrouble> *trouble) {
    ScratchPassage passage;
    ScratchPassage *way = nullptr;
    if (job.into != nullptr) {
        passage.tree = team->archive.tree;
        passage.directory = job.into;
        passage.throughScratch = job.throughScratch;
        passage.fileName = *job.fileName;
        if (job.throughScratch) passage.name = job.name;
        way = &passage;
    }
    ReadFailure read;
    const int32_t result = ExtractThere(team, window, job.index, team->directory, way, &read);
    if (read.failed || !passage.problem.empty()) {
        *trouble = std::make_unique<JobTrouble>();
        (*trouble)->read = std::move(read);
        (*trouble)->problem = std::move(passage.problem);
    }
    return result;
}

// One job of the window done, with its busy lock held: the last closes it.
void JobDone(Workers *team, Window *window) {
    if (--window->jobsLeft <= 0) CloseWindow(team, window);
}

// How far past the first open job a worker looks for one in a directory
// no other worker is in.
constexpr size_t kLookAhead = 64;

// The next jobs nobody has, up to the team's run of them in a row, all of
// one window and one directory, now the worker's: [*first, *first +
// *count) in *directory.  Members that follow each other lie side by side
// in the archive, so the window's read-ahead buffer serves the data of
// several small ones with one read; taken one in every few, each small
// member cost a read of its own.  And each file is named in its directory
// under the directory's lock in the kernel: two workers in one directory
// wait for each other there, so a worker takes jobs a little further on in
// a directory nobody is in, where there are such.  False when no job is
// left.
bool TakeJobs(Workers *team, size_t *first, size_t *count, int32_t *directory) {
    std::lock_guard<std::mutex> hold(team->lock);
    std::vector<ExtractionJob> &jobs = *team->jobs;
    while (team->nextOpen < jobs.size() && jobs[team->nextOpen].state != kJobOpen) ++team->nextOpen;
    if (team->nextOpen == jobs.size()) return false;
    size_t start = team->nextOpen;
    for (size_t at = team->nextOpen; at < jobs.size() && at < team->nextOpen + kLookAhead; ++at) {
        if (jobs[at].state == kJobOpen && team->busy[static_cast<size_t>(team->jobDirectory[at])] == 0) {
            start = at;
            break;
        }
    }
    *first = start;
    *count = 0;
    *directory = team->jobDirectory[start];
    const int64_t window = team->jobWindow[start];
    for (size_t at = start; *count < team->run && at < jobs.size() && jobs[at].state == kJobOpen &&
                            team->jobWindow[at] == window && team->jobDirectory[at] == *directory;
         ++at) {
        jobs[at].state = kJobTaken;
        ++*count;
    }
    ++team->busy[static_cast<size_t>(*directory)];
    return true;
}

void Work(Worker *worker) {
    Workers *team = worker->team;
    size_t first = 0;
    size_t count = 0;
    int32_t directory = 0;
    while (TakeJobs(team, &first, &count, &directory)) {
        Window &window = team->windows[static_cast<size_t>(team->jobWindow[first])];
        // Another worker may have this window's earlier jobs still.
        std::lock_guard<std::mutex> mine(window.busy);
        for (size_t job = first; job < first + count; ++job) {
            std::unique_ptr<JobTrouble> trouble;
            const int32_t result = DoJob(team, &window, (*team->jobs)[job], &trouble);
            JobDone(team, &window);
            bool wake = false;
            {
                std::lock_guard<std::mutex> hold(team->lock);
                ExtractionJob &done = (*team->jobs)[job];
                done.result = result;
                done.trouble = std::move(trouble);
                done.state = kJobDone;
                wake = team->callerWaits && team->awaited == job;
            }
            if (wake) team->jobDone.notify_all();
        }
        std::lock_guard<std::mutex> hold(team->lock);
        --team->busy[static_cast<size_t>(directory)];
    }
}

}  // namespace

Workers *StartWorkers(const WorkerArchive &archive, const char *directory, std::vector<ExtractionJob> *jobs,
                      int32_t count) {
    // Bytes still keeping headers would be written by one stream while
    // another reads them.
    if (count < 0 || !archive.bytes->frozen || archive.map == nullptr ||
        (archive.listed.infos == nullptr && archive.listed.compact == nullptr))
        return nullptr;
    auto *team = new Workers;
    team->archive = archive;
    team->directory = directory;
    team->jobs = jobs;
    // Runs of up to 16, but enough of them that the workers end together.
    team->run = jobs->size() / (static_cast<size_t>(count > 0 ? count : 1) * 4);
    if (team->run < 1) team->run = 1;
    if (team->run > 16) team->run = 16;
    team->parts = CutWindows(*archive.map, kWindowEntries);
    std::unordered_map<const TreeDirectory *, int32_t> directories;
    team->jobDirectory.reserve(jobs->size());
    for (const ExtractionJob &job : *jobs) {
        const auto found = directories.emplace(job.into, static_cast<int32_t>(directories.size()));
        team->jobDirectory.push_back(found.first->second);
    }
    team->busy.assign(directories.size(), 0);
    // Each window's record stays where it is: the workers hold its address.
    team->windows.reset(new Window[team->parts.size()]);
    for (size_t at = 0; at < team->parts.size(); ++at) team->windows[at].part = team->parts[at];
    team->jobWindow.resize(jobs->size());
    for (size_t job = 0; job < jobs->size(); ++job) {
        const int64_t window = WindowOfEntry(team->parts, (*jobs)[job].index);
        team->jobWindow[job] = window;
        if (window < 0) {
            (*jobs)[job].state = kJobCaller;
        } else {
            ++team->windows[static_cast<size_t>(window)].jobsLeft;
        }
    }
    // Every worker's record stays where it is: its thread holds its address.
    team->workers.resize(static_cast<size_t>(count));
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
    if (count > 0 && started == 0) team->workers.clear();
    return team;
}

bool AwaitJob(Workers *team, size_t job) {
    if (team == nullptr || team->workers.empty()) return false;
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
    if (team == nullptr) return false;
    ExtractionJob &given = (*team->jobs)[job];
    const int64_t at = team->jobWindow[job];
    if (at < 0) return false;
    Window &window = team->windows[static_cast<size_t>(at)];
    std::lock_guard<std::mutex> mine(window.busy);
    given.result = DoJob(team, &window, given, &given.trouble);
    JobDone(team, &window);
    // Workers looking for open jobs read every state under the team's lock.
    std::lock_guard<std::mutex> hold(team->lock);
    given.state = kJobDone;
    return true;
}

int32_t ExtractEntryInWindow(Workers *team, int32_t entry, const char *directory, ScratchPassage *passage,
                             ReadFailure *read) {
    const int64_t at = team != nullptr ? WindowOfEntry(team->parts, entry) : -1;
    if (at < 0) {
        read->failed = true;
        read->reason = "no part of the archive the module is handed holds it";
        return TR_FAILED;
    }
    Window &window = team->windows[static_cast<size_t>(at)];
    std::lock_guard<std::mutex> mine(window.busy);
    const int32_t result = ExtractThere(team, &window, entry, directory, passage, read);
    // Opened again for this, it is closed again once no job is left in it.
    if (window.jobsLeft <= 0) CloseWindow(team, &window);
    return result;
}

void StopWorkers(Workers *team) {
    if (team == nullptr) return;
    for (Worker &worker : team->workers) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    for (size_t at = 0; at < team->parts.size(); ++at) CloseWindow(team, &team->windows[at]);
    delete team;
}
