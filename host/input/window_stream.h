/*
 * window_stream.h - the stream a module handle is given over one window of
 * the archive: a HostStream whose position 0 is the window's first byte and
 * which delivers nothing after its last one, over an ArchiveReader that
 * reads the whole archive at 64-bit positions.  Only this stream is 32-bit;
 * the archive behind it may be of any size.
 *
 * The stream is the host's to compose.  Before the archive's bytes it may
 * deliver one block the host made (a header the module reads in place of
 * the member's own), and header blocks the host has read already may be
 * served from memory (a listing hands the module the blocks its walk just
 * read, so the module's scan reads nothing, and a decoder that only goes
 * forward is never asked to go back).
 */
#ifndef HOSTINPUT_WINDOW_STREAM_H
#define HOSTINPUT_WINDOW_STREAM_H

#include <stdint.h>

#include <atomic>

#include "archive_reader.h"
#include "tarreader.h"

constexpr int32_t kWindowBlock = 512;
constexpr int32_t kWindowFailureSize = 160;

// Header blocks kept in memory, at increasing archive positions.
struct KeptBlocks {
    const int64_t *positions = nullptr;
    const unsigned char *blocks = nullptr;  // kWindowBlock bytes for each position
    int32_t count = 0;
};

struct WindowStream {
    HostStream host;  // first: the module hands this address back to every slot
    ArchiveReader *base;
    int64_t start;  // the archive's bytes [start, end) follow the lead
    int64_t end;
    unsigned char lead[kWindowBlock];
    int32_t leadLength;  // 0, or kWindowBlock for a made header
    int64_t length;      // leadLength + end - start: at most INT32_MAX
    int64_t position;    // within the window
    // From a rewind or a seek until the next read: a block read then is a
    // header, and what else the module reads is member data.
    bool positioned;
    KeptBlocks kept;
    int32_t nextKept;               // where a scan in order finds its next kept block
    const std::atomic<bool> *stop;  // every read fails once it is set; may be null
    // Member data the module read through the stream, for progress; null:
    // not counted.
    std::atomic<int64_t> *dataRead;
    bool failed;
    char failure[kWindowFailureSize];
};

// A window over the archive's bytes [start, end) of base.  False, with the
// stream unusable, when they do not fit 32-bit positions.
bool WindowStreamOpen(WindowStream *stream, ArchiveReader *base, int64_t start, int64_t end);
// The same behind the block lead (kWindowBlock bytes), which the module
// reads first; the archive's [start, end) follow it at position kWindowBlock.
bool WindowStreamOpenLed(WindowStream *stream, ArchiveReader *base, const unsigned char *lead, int64_t start,
                         int64_t end);
// From now on a header read at a kept block's place is served from
// kept, which stays the caller's and must outlive the stream's use.
void WindowStreamKeep(WindowStream *stream, const KeptBlocks &kept);

// Whether a read failed since the last call, and forgets it.  reason (at
// least kWindowFailureSize bytes, may be null) gets why: "interrupted", or
// "the archive could not be read"; the base reader's owner may know more.
bool WindowStreamTakeFailure(WindowStream *stream, char *reason);

#endif
