// output.cpp - an extraction copies in small chunks; gathering them here
// turns a member into a few large writes instead of one system call each.
#include <stdlib.h>

#include "platform/output.h"

namespace {

constexpr int32_t kOutputBufferSize = 256 * 1024;

// Keeps room set aside ahead of the data: once half of it is used, up to
// four times what arrived, never beyond what the member claims.  Each step
// asks only for the new range, so a large member takes about ten calls.
constexpr int64_t kReserveAhead = 4;

void GrowReservation(OutputFile *file) {
    if (file->expected <= file->reserved || file->written * 2 <= file->reserved) return;
    const int64_t wanted = file->written * kReserveAhead;
    const int64_t next = wanted < file->expected ? wanted : file->expected;
    OutputRawReserve(file->handle, file->reserved, next - file->reserved);
    file->reserved = next;
}

}  // namespace

int32_t OutputAttachBuffer(OutputFile *file, int32_t expected) {
    file->buffer = static_cast<unsigned char *>(malloc(kOutputBufferSize));
    if (file->buffer == nullptr) return 0;
    file->capacity = kOutputBufferSize;
    file->used = 0;
    file->expected = expected;
    return 1;
}

int32_t OutputFlush(OutputFile *file) {
    if (file->failed == 0 && file->used > 0) {
        if (OutputRawWrite(file->handle, file->buffer, file->used) == 0) {
            file->failed = 1;
        } else {
            file->written += file->used;
            GrowReservation(file);
        }
    }
    file->used = 0;
    return file->failed == 0 ? 1 : 0;
}

void OutputReleaseBuffer(OutputFile *file) {
    free(file->buffer);
    file->buffer = nullptr;
    file->capacity = 0;
}

unsigned char *PlatformOutputRoom(OutputFile *file, int32_t count) {
    if (file->failed != 0 || count < 0 || count > file->capacity) return nullptr;
    if (count > file->capacity - file->used && OutputFlush(file) == 0) return nullptr;
    return file->buffer + file->used;
}

void PlatformOutputFilled(OutputFile *file, int32_t count) { file->used += count; }
