// test_cue.cpp - holding a run where a test asked for it (test_cue.h).
#include "test_cue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_platform.h"

namespace {

std::atomic<bool> cued{false};

// The test lets the run go on by removing the file.
bool CueStands(const char *path) {
    FILE *told = fopen(path, "rb");
    if (told == nullptr) return false;
    fclose(told);
    return true;
}

}  // namespace

void TestCue(const char *stage) {
    // Read once: the cue sits on paths as hot as the stream's reads.
    static const char *const asked = getenv("TARHOST_TEST_CUE");
    if (asked == nullptr || cued.load(std::memory_order_relaxed)) return;
    const char *colon = strchr(asked, ':');
    // The first colon ends the stage; the path may hold more (a drive's).
    if (colon == nullptr || static_cast<size_t>(colon - asked) != strlen(stage) ||
        strncmp(asked, stage, strlen(stage)) != 0) {
        return;
    }
    // Once a run: the first worker to reach it is held, the others are not.
    if (cued.exchange(true)) return;
    if (FILE *told = fopen(colon + 1, "wb")) {
        fputs(stage, told);
        fclose(told);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kCueWaitSeconds);
    while (HostInterruption() == 0 && std::chrono::steady_clock::now() < until && CueStands(colon + 1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
