// output.cpp - an extraction copies in small chunks; gathering them here
// turns a member into a few large writes instead of one system call each.
#include <stdlib.h>
#include <string.h>

#include "platform/output.h"

namespace {
constexpr int32_t kOutputBufferSize = 256 * 1024;
}

int32_t OutputAttachBuffer(OutputFile *file) {
    file->buffer = static_cast<unsigned char *>(malloc(kOutputBufferSize));
    if (file->buffer == nullptr) return 0;
    file->capacity = kOutputBufferSize;
    file->used = 0;
    return 1;
}

int32_t OutputFlush(OutputFile *file) {
    if (file->failed == 0 && file->used > 0 &&
        OutputRawWrite(file->handle, file->buffer, file->used) == 0) {
        file->failed = 1;
    }
    file->used = 0;
    return file->failed == 0 ? 1 : 0;
}

void OutputReleaseBuffer(OutputFile *file) {
    free(file->buffer);
    file->buffer = nullptr;
    file->capacity = 0;
}

int32_t PlatformWriteOutput(OutputFile *file, const void *bytes, int32_t count) {
    if (file->failed != 0 || count < 0) return 0;
    if (count > file->capacity - file->used && OutputFlush(file) == 0) return 0;
    if (count > file->capacity) {
        if (OutputRawWrite(file->handle, static_cast<const unsigned char *>(bytes), count) == 0) {
            file->failed = 1;
            return 0;
        }
        return 1;
    }
    memcpy(file->buffer + file->used, bytes, static_cast<size_t>(count));
    file->used += count;
    return 1;
}
