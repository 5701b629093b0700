// archive_reader.cpp - the reader over bytes in memory.
#include "archive_reader.h"

#include <string.h>

namespace {

// Serves an archive held in memory through ArchiveReader's two function pointers, which
// MemoryReaderOpen sets before any read.
int32_t MemoryReadAt(ArchiveReader *reader, int64_t offset, void *buffer, int32_t count) {
    auto *memory = reinterpret_cast<MemoryReader *>(reader);
    if (offset < 0 || count < 0) return -1;
    if (offset >= memory->length) return 0;
    const int64_t left = memory->length - offset;
    // Narrowed only when left is below count, so it fits 32 bits: length 1000, offset 900 and
    // count 512 deliver 100.
    const int32_t delivered = left < count ? static_cast<int32_t>(left) : count;
    memcpy(buffer, memory->bytes + offset, static_cast<size_t>(delivered));
    return delivered;
}

int64_t MemorySize(ArchiveReader *reader) { return reinterpret_cast<MemoryReader *>(reader)->length; }

}  // namespace

void MemoryReaderOpen(MemoryReader *memory, const void *bytes, int64_t length) {
    memory->reader.readAt = MemoryReadAt;
    memory->reader.size = MemorySize;
    // Only the pointer is kept, so the caller's bytes must outlive the reader.
    memory->bytes = static_cast<const unsigned char *>(bytes);
    memory->length = length;
}
