/*
 * file_stream.h - the HostStream tarhost hands the module: an archive read
 * through one read-ahead buffer.  The module's calls are many and small (a
 * 512-byte header per member and a seek past its data while listing,
 * 2000-byte chunks while extracting); a seek is only arithmetic on the
 * position, and a read that lands in the buffer is a copy, so the system is
 * asked only when the buffer runs out.
 *
 * The archive is a regular file, or standard input spooled before the module
 * sees it: the module rewinds and seeks, which a pipe cannot do.  Up to
 * kSpoolInMemory bytes stay in memory, where the whole archive is the buffer;
 * more go to a temporary file that has no name, read like any archive file.
 *
 * Every extraction makes the module scan again from the first header up to
 * its member, so extracting many members reads the same headers over and
 * over.  A stream told to remember headers keeps each header block it served
 * (a block read right after a rewind or a seek), up to a bound, and serves
 * it again from memory: a rescan then costs no system call at all.
 */
#ifndef TARHOST_FILE_STREAM_H
#define TARHOST_FILE_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "host_platform.h"
#include "tarformat/header.h"
#include "tarreader.h"

// Positions cross the module boundary as int32_t.
constexpr int64_t kLargestArchive = tarformat::kLargestPosition;

// Standard input up to this size is kept in memory.
constexpr int64_t kSpoolInMemory = INT64_C(16) * 1024 * 1024;

// A TAR archive is a run of blocks of this size; each header is one.
constexpr int32_t kTarBlock = tarformat::kBlockSize;

// Header blocks the stream served, in the order of their positions, which
// is the order every scan reads them in.
struct HeaderMemory {
    int64_t *positions;
    unsigned char *blocks;  // kTarBlock bytes for each position
    int32_t count;
    int32_t capacity;       // 0: the stream remembers nothing
    int32_t next;           // where a scan in order finds its next header
};

struct FileStream {
    HostStream host;  // first: the module hands this address back to every slot
    HostFile file;    // not open when the archive is held in memory
    int64_t size;     // the archive's bytes
    int64_t position;
    // The archive's bytes [bufferStart, bufferStart + buffered) are in buffer.
    unsigned char *buffer;
    int64_t bufferStart;
    int32_t buffered;
    // 1: buffer holds the whole archive and is never refilled.
    int inMemory;
    // How much the next refill asks for, and how much of the current one
    // the module has taken so far: the buffer shrinks when a listing skips
    // most of what it read and grows again while reads run straight on.
    int32_t fill;
    int32_t used;
    // The system refused a read: the stream then reports a failed read and
    // keeps the reason for the host's message.
    int failed;
    char failure[kHostErrorSize];
    // 1 from a rewind or a seek until the next read: a block read then is
    // a header.
    int positioned;
    HeaderMemory headers;
    // 0 for a stream made alike another: the file, the bytes held in memory
    // and the kept headers are the other's, which stays open meanwhile.
    int owner;
};

enum FileStreamResult {
    kStreamReady = 0,
    kStreamOpenFailed = 1,  // error holds the system's reason
    kStreamNotAFile = 2,    // error says what it is instead
    kStreamTooLarge = 3,    // larger than kLargestArchive; size says how large
    kStreamTerminal = 4     // standard input is a terminal, not an archive
};

// Opens path and fills the stream's slots.  On any result but kStreamReady
// nothing is left open (size still tells a too large file's size).
int FileStreamOpen(FileStream *stream, const char *path, char *error);
// Reads standard input to its end and serves it as the archive, with the
// same results as FileStreamOpen.
int FileStreamOpenStandardInput(FileStream *stream, char *error);
void FileStreamClose(FileStream *stream);

// From now on the stream keeps up to count header blocks it serves and
// serves them again without reading; a stream that already keeps some
// stays as it is.  Worth it only when the archive will be scanned more
// than once: a listing alone reads each header once.  1, or 0 when there
// was no memory for them (the stream then works as before).
int FileStreamRememberHeaders(FileStream *stream, int32_t count);

// A second stream over the first size bytes of the archive that original
// reads, for another thread: its own position and read-ahead buffer over the
// same file (read only at given offsets, never through a shared file
// position) or the same bytes in memory, and the headers original kept.
// From then on original keeps no more headers, so that what both read stays
// as it is; original must stay open while copy is.  kStreamReady, or
// kStreamOpenFailed when there was no memory for the buffer.
int FileStreamOpenAlike(FileStream *copy, FileStream *original, int64_t size, char *error);

// Reads up to count bytes from offset through the stream's own slots, as
// the module would; the module rewinds before every scan, so the position
// this leaves does not matter.  Answers the bytes delivered, or -1.
int32_t FileStreamReadAt(FileStream *stream, int64_t offset, void *buffer, int32_t count);

#endif
