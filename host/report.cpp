// report.cpp - messages and the progress line on standard error.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "report.h"

namespace {

constexpr size_t kLineBytes = 8192;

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

}  // namespace

void Complain(const char *format, ...) {
    char line[kLineBytes];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // One write per message, so that it cannot interleave with the module's
    // own line on the same stream.
    fprintf(stderr, "tarhost: %s\n", line);
}

void ShowProgress(Progress *progress, int32_t membersDone, int64_t bytesDone) {
    char done[32];
    char total[32];
    FormatBytes(bytesDone, done, sizeof done);
    FormatBytes(progress->bytes, total, sizeof total);
    char line[160];
    int length = snprintf(line, sizeof line, "\rextracting: %d of %d members, %s of %s", membersDone,
                          progress->members, done, total);
    // A shorter line than the last one must cover what that one left.
    const int visible = length - 1;
    if (visible < progress->width) {
        length += snprintf(line + length, sizeof line - static_cast<size_t>(length), "%*s",
                           progress->width - visible, "");
    }
    progress->width = visible > progress->width ? visible : progress->width;
    fwrite(line, 1, static_cast<size_t>(length), stderr);
    fflush(stderr);
    progress->shown = 1;
}

void BreakProgress(Progress *progress) {
    if (progress->shown) fputc('\n', stderr);
    progress->shown = 0;
    progress->width = 0;
}
