/*
 * file_stream.h - the HostStream tarhost hands the module: an archive file
 * read through one read-ahead buffer.  The module's calls are many and small
 * (a 512-byte header per member and a seek past its data while listing,
 * 2000-byte chunks while extracting); a seek is only arithmetic on the
 * position, and a read that lands in the buffer is a copy, so the system is
 * asked only when the buffer runs out.
 */
#ifndef TARHOST_FILE_STREAM_H
#define TARHOST_FILE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "host_platform.h"
#include "tarreader.h"

// Positions cross the module boundary as int32_t.
constexpr int64_t kLargestArchive = INT64_C(2147483647);

struct FileStream {
    HostStream host;  // first: the module hands this address back to every slot
    HostFile file;
    int64_t position;
    // The file's bytes [bufferStart, bufferStart + buffered) are in buffer.
    unsigned char *buffer;
    int64_t bufferStart;
    int32_t buffered;
    // How much the next refill asks for, and how much of the current one
    // the module has taken so far: the buffer shrinks when a listing skips
    // most of what it read and grows again while reads run straight on.
    int32_t fill;
    int32_t used;
    // The system refused a read: the stream then reports a failed read and
    // keeps the reason for the host's message.
    int failed;
    char failure[kHostErrorSize];
};

enum FileStreamResult {
    kStreamReady = 0,
    kStreamOpenFailed = 1,  // error holds the system's reason
    kStreamNotAFile = 2,    // error says what it is instead
    kStreamTooLarge = 3     // the file is larger than kLargestArchive
};

// Opens path and fills the stream's slots.  On any result but kStreamReady
// nothing is left open (file.size still tells a too large file's size).
int FileStreamOpen(FileStream *stream, const char *path, char *error);
void FileStreamClose(FileStream *stream);

#endif
