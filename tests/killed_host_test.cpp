// A host killed in the middle of an extraction (SIGKILL; TerminateProcess on
// Windows) runs no cleanup of any kind: whatever the module had written must
// vanish with the process.  The host is tests/programs/stalled_host, which
// extracts a large member from a stream that stops delivering part way and
// says so on its standard output, or extracts a member again and again;
// then it is killed, and the directory is looked at.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.h"

#ifndef _WIN32
extern char **environ;
#endif

namespace {

// A path as the system spells it.
std::string SystemPath(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

const std::string kHostProgram = SystemPath(TARREADER_STALLED_HOST);
const std::string kModuleFile = SystemPath(TARREADER_MODULE_FILE);
const std::string kMember = "member.bin";
const std::string kOldBytes = "the file that was there before";

// A running stalled_host, killed at the latest when this goes away.
class StalledHost {
public:
    // Starts the host and waits until it reports that it stalls inside the
    // member, or with mode (repeat-new, repeat-replace) and a member of size
    // bytes that it extracts again and again.  False when it could not be
    // started or ended first.
    bool Start(const std::string &directory, const std::string &mode = "", int32_t size = 0) {
        std::vector<std::string> arguments = {kHostProgram, kModuleFile, directory, kMember};
        if (!mode.empty()) {
            arguments.push_back(mode);
            arguments.push_back(std::to_string(size));
        }
#ifdef _WIN32
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&output_, &writeEnd, &inherit, 0)) return false;
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string command;
        for (const std::string &argument : arguments) command += (command.empty() ? "\"" : " \"") + argument + "\"";
        const BOOL started = CreateProcessA(kHostProgram.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &process_);
        CloseHandle(writeEnd);
        if (!started) return false;
        running_ = true;
#else
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        std::vector<char *> argv;
        for (std::string &argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, kHostProgram.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        output_ = pipeEnds[0];
        if (spawned != 0) return false;
        running_ = true;
#endif
        return ReadLine().rfind(mode.empty() ? "stalled" : "running ", 0) == 0;
    }

    // The most bytes any file of the host's in directory holds; the file
    // being written may have no name, so it is found through the host's
    // open descriptors where the system shows them.  -1 when it cannot be
    // told.
    int64_t BytesInFileUnder(const std::filesystem::path &directory, const std::vector<std::string> &before) {
        int64_t most = -1;
#ifdef __linux__
        (void)before;
        std::error_code error;
        const std::filesystem::path descriptors = "/proc/" + std::to_string(pid_) + "/fd";
        for (const auto &item : std::filesystem::directory_iterator(descriptors, error)) {
            const std::string target = std::filesystem::read_symlink(item.path(), error).string();
            if (error || target.rfind(directory.string() + "/", 0) != 0) continue;
            struct stat status;
            if (stat(item.path().c_str(), &status) == 0) most = std::max<int64_t>(most, status.st_size);
        }
#else
        for (const auto &item : std::filesystem::directory_iterator(directory)) {
            const std::string name = item.path().filename().string();
            if (std::find(before.begin(), before.end(), name) != before.end()) continue;
            std::error_code error;
            const auto size = std::filesystem::file_size(item.path(), error);
            if (!error) most = std::max<int64_t>(most, static_cast<int64_t>(size));
        }
#endif
        return most;
    }

    // Kills the host as a user or a crash would, with no chance to clean
    // up; true when it died of that.
    bool Kill() {
        if (!running_) return false;
        running_ = false;
#ifdef _WIN32
        if (!TerminateProcess(process_.hProcess, 137)) return false;
        if (WaitForSingleObject(process_.hProcess, INFINITE) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        return GetExitCodeProcess(process_.hProcess, &code) && code == 137;
#else
        if (kill(pid_, SIGKILL) != 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return false;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
    }

    ~StalledHost() {
        Kill();
#ifdef _WIN32
        if (output_ != nullptr) CloseHandle(output_);
        if (process_.hProcess != nullptr) CloseHandle(process_.hProcess);
        if (process_.hThread != nullptr) CloseHandle(process_.hThread);
#else
        if (output_ >= 0) close(output_);
#endif
    }

private:
    // One line from the host's standard output, without its line end; what
    // arrived when the host ended without one.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        for (;;) {
#ifdef _WIN32
            DWORD got = 0;
            if (!ReadFile(output_, &c, 1, &got, nullptr) || got == 0) break;
#else
            if (read(output_, &c, 1) != 1) break;
#endif
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        return line;
    }

    bool running_ = false;
#ifdef _WIN32
    HANDLE output_ = nullptr;
    PROCESS_INFORMATION process_{};
#else
    int output_ = -1;
    pid_t pid_ = -1;
#endif
};

#ifndef _WIN32
// Only where the directory's file system can make a file without a name
// does a killed process leave nothing; elsewhere the module falls back to a
// named temporary, as it must.
bool AnonymousFilesHere(const std::string &directory) {
#ifdef O_TMPFILE
    const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
#else
    (void)directory;
    return false;
#endif
}
#endif

TEST(KilledHostTest, LeavesNothingBehindAndTheOldFileAsItWas) {
    for (bool existing : {false, true}) {
        ScratchDir scratch;
#ifndef _WIN32
        if (!AnonymousFilesHere(scratch.str())) GTEST_SKIP() << "no O_TMPFILE in " << scratch.str();
#endif
        if (existing) WriteFile(scratch.path() / kMember, kOldBytes);
        const std::vector<std::string> before = scratch.Listing();
        StalledHost host;
        ASSERT_TRUE(host.Start(scratch.str())) << "the host did not stall inside the member";
        // Mid-member: part of it is in a file, and the target is not there
        // yet, or still the old file.
#if defined(__linux__) || defined(_WIN32)
        EXPECT_GT(host.BytesInFileUnder(scratch.path(), before), 0) << "no part of the member was written";
#endif
        if (existing) {
            EXPECT_EQ(ReadFile(scratch.path() / kMember), kOldBytes);
        }
        ASSERT_TRUE(host.Kill());
        EXPECT_EQ(scratch.Listing(), before) << (existing ? "over an existing file" : "into an empty directory");
        if (existing) {
            EXPECT_EQ(ReadFile(scratch.path() / kMember), kOldBytes);
        }
    }
}

// Kills at random moments of extractions that follow one another, so that a
// kill lands in any step of one, its commit included.  The module promises
// that the target is never harmed, and that a kill leaves at most a
// temporary file holding nothing or the whole member, and only in the short
// windows the README names; where files are made without a name, a new file
// leaves nothing at all.  How often the windows are met is printed, not
// judged: TARREADER_KILL_RUNS kills per case (10 unless set) keep the suite
// to seconds, and a few hundred make the measurement;
// tests/support/count_kill_leftovers.sh kills from outside (SIGKILL, and
// Wine's taskkill) for the same count.
TEST(KilledHostTest, RandomKillsNeverHarmTheTargetAndLeaveAtMostAWholeOrEmptyTemporary) {
    const char *wanted = getenv("TARREADER_KILL_RUNS");
    const int32_t runs = wanted != nullptr && atoi(wanted) > 0 ? atoi(wanted) : 10;
    constexpr int32_t kSize = 64 * 1024;  // small, so that the commit is a good part of each extraction
    std::string member(kSize, '\0');
    for (size_t i = 0; i < member.size(); ++i) member[i] = static_cast<char>(i % 251);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int32_t> delayMicroseconds(0, 20000);

#ifndef _WIN32
    if (!AnonymousFilesHere(ScratchDir().str())) GTEST_SKIP() << "no O_TMPFILE where the test writes";
#endif
    for (const bool replace : {false, true}) {
        const char *mode = replace ? "repeat-replace" : "repeat-new";
        int32_t empty = 0, whole = 0;
        for (int32_t run = 0; run < runs; ++run) {
            ScratchDir scratch;
            if (replace) WriteFile(scratch.path() / kMember, kOldBytes);
            StalledHost host;
            ASSERT_TRUE(host.Start(scratch.str(), mode, kSize)) << mode << ": the host did not start extracting";
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
            ASSERT_TRUE(host.Kill()) << mode << ": the host ended before it was killed";
            // Wine's server closes a dead process's files, and so deletes the
            // marked ones, a moment after the process is reported dead.
            std::vector<std::string> left;
            for (int32_t wait = 0; wait < 50; ++wait) {
                left = scratch.Listing();
                left.erase(std::remove(left.begin(), left.end(), kMember), left.end());
                if (left.empty()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const std::string target = std::filesystem::exists(scratch.path() / kMember)
                                           ? ReadFile(scratch.path() / kMember)
                                           : std::string(replace ? "(gone)" : "");
            EXPECT_TRUE(target == member || target == (replace ? kOldBytes : ""))
                << mode << ": the target holds " << target.size() << " bytes after a kill";
            ASSERT_LE(left.size(), 1u) << mode;
            if (left.empty()) continue;
            const std::string held = ReadFile(scratch.path() / left.front());
            EXPECT_TRUE(held.empty() || held == member)
                << mode << ": " << left.front() << " holds " << held.size() << " bytes, part of the member";
            if (held.empty()) ++empty;
            if (held == member) ++whole;
#ifndef _WIN32
            // Without a name until it has the target's, a new file leaves
            // nothing at all.
            if (!replace) ADD_FAILURE() << mode << ": a new file left " << left.front();
#endif
        }
        printf("%s: %d kills left an empty temporary and %d the whole member, of %d\n", mode, empty, whole, runs);
        RecordProperty(std::string(mode) + "-empty", empty);
        RecordProperty(std::string(mode) + "-whole", whole);
    }
}

}  // namespace
