// report.cpp - messages, -v lines and the progress line.  The progress line
// lives on standard error and is rewritten in place with a carriage return;
// clearing it means overwriting it with blanks, which every terminal and the
// Windows console understand.
#include "report.h"

#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_platform.h"

namespace {

constexpr size_t kLineBytes = 8192;
constexpr size_t kProgressBytes = 160;

struct ProgressLine {
    bool active = false;
    bool shown = false;
    int width = 0;  // columns the drawn line takes
    int32_t members = 0;
    int64_t bytes = 0;
    int32_t membersDone = 0;
    int64_t bytesDone = 0;
    // Decompressing rather than extracting: compressed bytes out of
    // compressedSize (-1: not known).
    bool decompressing = false;
    int64_t compressedRead = 0;
    int64_t compressedSize = -1;
};

ProgressLine progress;

// The progress line is drawn again every kTick while it is up, from a
// thread of its own, with the bytes the run's streams delivered so far: a
// member of a gigabyte moves it as it is written, not only once it is
// done.  Everything that writes to the terminal holds terminalLock.
constexpr std::chrono::milliseconds kTick{200};
std::mutex terminalLock;
std::condition_variable tickerWake;
std::thread ticker;
bool tickerStop = false;
const std::atomic<int64_t> *dataRead = nullptr;

void FormatBytes(int64_t bytes, char *text, size_t size) {
    if (bytes < 1024) {
        snprintf(text, size, "%lld B", static_cast<long long>(bytes));
        return;
    }
    const char *units[] = {"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    snprintf(text, size, "%.1f %s", value, units[unit]);
}

void DrawProgress() {
    char done[32];
    char total[32];
    char line[kProgressBytes];
    int length = 0;
    if (progress.decompressing) {
        FormatBytes(progress.compressedRead, done, sizeof done);
        FormatBytes(progress.compressedSize, total, sizeof total);
        length = progress.compressedSize >= 0
                     ? snprintf(line, sizeof line, "\rdecompressing: %s of %s", done, total)
                     : snprintf(line, sizeof line, "\rdecompressing: %s read", done);
    } else {
        int64_t shown = progress.bytesDone;
        if (dataRead != nullptr) {
            const int64_t read = dataRead->load(std::memory_order_relaxed);
            if (read > shown) shown = read;
        }
        if (shown > progress.bytes) shown = progress.bytes;
        FormatBytes(shown, done, sizeof done);
        FormatBytes(progress.bytes, total, sizeof total);
        length = snprintf(line, sizeof line, "\rextracting: %d of %d members, %s of %s", progress.membersDone,
                          progress.members, done, total);
    }
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
    // A shorter line than the one on screen must cover what that one left.
    const int visible = length - 1;
    if (progress.shown && visible < progress.width) {
        length +=
            snprintf(line + length, sizeof line - static_cast<size_t>(length), "%*s", progress.width - visible, "");
        if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
    }
    fwrite(line, 1, static_cast<size_t>(length), stderr);
    fflush(stderr);
    progress.width = visible > progress.width || !progress.shown ? visible : progress.width;
    progress.shown = true;
}

// Blanks the progress line and leaves the cursor at its start, where the
// next message or -v line begins.
void ClearProgress() {
    if (!progress.shown) return;
    char line[kProgressBytes];
    const int width = progress.width < static_cast<int>(sizeof line) - 3 ? progress.width
                                                                         : static_cast<int>(sizeof line) - 3;
    const int length = snprintf(line, sizeof line, "\r%*s\r", width, "");
    if (length > 0) fwrite(line, 1, static_cast<size_t>(length), stderr);
    fflush(stderr);
    progress.shown = false;
    progress.width = 0;
}

void Tick() {
    std::unique_lock<std::mutex> hold(terminalLock);
    while (!tickerStop) {
        tickerWake.wait_for(hold, kTick);
        if (!tickerStop && progress.active) DrawProgress();
    }
}

// What the failed write left in errno (and, on Windows, the system's last
// error), taken before anything else can change them.
OutputStatus FailedOutput() {
    OutputStatus status;
    status.failed = true;
    status.code = errno;
    status.closed = HostOutputClosed(status.code);
    return status;
}

}  // namespace

namespace {

void WriteMessage(const char *prefix, const char *format, va_list arguments) {
    char line[kLineBytes];
    vsnprintf(line, sizeof line, format, arguments);
    std::lock_guard<std::mutex> hold(terminalLock);
    ClearProgress();
    // One write per message, so that it cannot interleave with the module's
    // own line on the same stream.
    fprintf(stderr, "%s%s\n", prefix, line);
    if (progress.active) DrawProgress();
}

}  // namespace

void Complain(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteMessage("tarhost: ", format, arguments);
    va_end(arguments);
}

void Advise(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    WriteMessage("", format, arguments);
    va_end(arguments);
}

OutputStatus SayLine(const char *format, ...) {
    std::lock_guard<std::mutex> hold(terminalLock);
    ClearProgress();
    va_list arguments;
    va_start(arguments, format);
    const int written = vfprintf(stdout, format, arguments);
    va_end(arguments);
    // Out before the progress line comes back, when both share a terminal.
    OutputStatus status;
    if (written < 0 || fputc('\n', stdout) == EOF || fflush(stdout) != 0) status = FailedOutput();
    if (progress.active) DrawProgress();
    return status;
}

OutputStatus WriteStandardOutput(const void *bytes, size_t count) {
    if (fwrite(bytes, 1, count, stdout) != count || fflush(stdout) != 0) return FailedOutput();
    return OutputStatus{};
}

void ProgressStart(int32_t members, int64_t bytes, const std::atomic<int64_t> *read) {
    std::lock_guard<std::mutex> hold(terminalLock);
    progress = ProgressLine{};
    progress.active = true;
    progress.members = members;
    progress.bytes = bytes;
    dataRead = read;
    DrawProgress();
    tickerStop = false;
    ticker = std::thread(Tick);
}

void ProgressAdvance(int32_t membersDone, int64_t bytesDone) {
    std::lock_guard<std::mutex> hold(terminalLock);
    if (!progress.active) return;
    progress.membersDone = membersDone;
    progress.bytesDone = bytesDone;
    DrawProgress();
}

void ProgressDecompressing(int64_t compressedRead, int64_t compressedSize) {
    std::lock_guard<std::mutex> hold(terminalLock);
    if (!progress.active || !progress.decompressing) {
        progress = ProgressLine{};
        progress.active = true;
        progress.decompressing = true;
    }
    progress.compressedRead = compressedRead;
    progress.compressedSize = compressedSize;
    DrawProgress();
}

void ProgressEnd() {
    {
        std::lock_guard<std::mutex> hold(terminalLock);
        tickerStop = true;
    }
    tickerWake.notify_all();
    if (ticker.joinable()) ticker.join();
    std::lock_guard<std::mutex> hold(terminalLock);
    ClearProgress();
    progress.active = false;
    dataRead = nullptr;
}
