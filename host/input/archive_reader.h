/*
 * archive_reader.h - the archive's bytes as the host's own reading takes
 * them: a read at a 64-bit position, whatever holds the bytes (a file, a
 * spool, a decoder running ahead).  The walk over the headers reads through
 * it, and so do the streams the module is handed, which are 32-bit only
 * from their own start.
 */
#ifndef HOSTINPUT_ARCHIVE_READER_H
#define HOSTINPUT_ARCHIVE_READER_H

#include <stdint.h>

struct ArchiveReader {
    // Up to count bytes from offset into buffer: count, fewer only where the
    // archive ends (0 at or beyond its end), or -1 when the read failed;
    // why is the owner's to say.  A reader over bytes that decode as they
    // are read serves offsets in increasing order only, which is how the
    // walk reads.
    int32_t (*readAt)(ArchiveReader *reader, int64_t offset, void *buffer, int32_t count);
    // The archive's size once it is known (after a read delivered less than
    // it asked for, at the latest), else -1.
    int64_t (*size)(ArchiveReader *reader);
};

inline int32_t ReadAt(ArchiveReader *reader, int64_t offset, void *buffer, int32_t count) {
    return reader->readAt(reader, offset, buffer, count);
}

inline int64_t KnownSize(ArchiveReader *reader) { return reader->size(reader); }

// An archive held in memory: for tests, and for archives small enough to
// keep whole.
struct MemoryReader {
    ArchiveReader reader;  // first: the walk hands this address back
    const unsigned char *bytes;
    int64_t length;
};

void MemoryReaderOpen(MemoryReader *memory, const void *bytes, int64_t length);

#endif
