// window_stream.cpp - the module's slots over one window.
#include "window_stream.h"

#include <stdio.h>
#include <string.h>

namespace {

// The cast holds only while host stays the first member of WindowStream, so that the address the
// module passes back to a slot is also the stream's own.
WindowStream *Of(HostStream *host) { return reinterpret_cast<WindowStream *>(host); }

// Keeps the first reason until WindowStreamTakeFailure clears it, so later failing reads in the
// same call cannot replace the cause.
void Fail(WindowStream *stream, const char *reason) {
    if (stream->failed) return;
    stream->failed = true;
    snprintf(stream->failure, sizeof stream->failure, "%s", reason);
}

int32_t TR_CALL Rewind(HostStream *host) {
    WindowStream *stream = Of(host);
    stream->position = 0;
    stream->nextKept = 0;
    stream->positioned = true;
    return 1;
}

// The kept block at archive position at, or -1: looked for from where the
// last one was found, since scans go forward.
int32_t FindKept(WindowStream *stream, int64_t at) {
    const KeptBlocks &kept = stream->kept;
    int32_t low = 0;
    // The remembered index is only a hint: after a step backwards the search starts again from 0.
    // With blocks kept at 0, 1024 and 4096 and nextKept 2, looking for 1024 finds 4096 too far on,
    // searches from 0 and answers 1.
    if (stream->nextKept < kept.count && kept.positions[stream->nextKept] <= at) low = stream->nextKept;
    int32_t high = kept.count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (kept.positions[middle] < at) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < kept.count && kept.positions[low] == at ? low : -1;
}

int32_t TR_CALL Read(HostStream *host, void *buffer, int32_t count) {
    WindowStream *stream = Of(host);
    // The module takes a negative count as a broken stream and gives up the
    // call, discarding a file it was writing.
    if (stream->stop != nullptr && stream->stop->load(std::memory_order_relaxed)) {
        Fail(stream, "interrupted");
        return -1;
    }
    const bool header = stream->positioned;
    // Cleared before the early return below, so even a read that delivers nothing uses up the
    // header mark.
    stream->positioned = false;
    if (count <= 0 || stream->position >= stream->length) return 0;
    const int64_t left = stream->length - stream->position;
    const int32_t wanted = count < left ? count : static_cast<int32_t>(left);
    auto *out = static_cast<unsigned char *>(buffer);
    int32_t done = 0;
    // A read may straddle the lead and the archive: at position 500 with 100 bytes wanted, 12 come
    // from the lead and the other 88 from the archive at start.
    if (stream->position < stream->leadLength) {
        int32_t piece = stream->leadLength - static_cast<int32_t>(stream->position);
        if (piece > wanted) piece = wanted;
        memcpy(out, stream->lead + stream->position, static_cast<size_t>(piece));
        done = piece;
        stream->position += piece;
    }
    if (done < wanted) {
        const int64_t at = stream->start + (stream->position - stream->leadLength);
        const int32_t rest = wanted - done;
        // Only a header read of at most one block may be served from kept; a longer one would copy
        // past the block found.
        const int32_t found = header && rest <= kWindowBlock && stream->kept.count > 0 ? FindKept(stream, at) : -1;
        int32_t got = 0;
        if (found >= 0) {
            memcpy(out + done, stream->kept.blocks + static_cast<size_t>(found) * kWindowBlock,
                   static_cast<size_t>(rest));
            stream->nextKept = found + 1;
            got = rest;
        } else {
            got = ReadAt(stream->base, at, out + done, rest);
            if (got < 0) {
                Fail(stream, "the archive could not be read");
                // Lead bytes already copied are still delivered, with the failure recorded; the
                // position stands just after them, so the next read asks the archive again.
                return done > 0 ? done : -1;
            }
            if (!header && got > 0 && stream->dataRead != nullptr) {
                stream->dataRead->fetch_add(got, std::memory_order_relaxed);
            }
        }
        // ReadAt may deliver less than asked; the position moves only by what arrived.
        done += got;
        stream->position += got;
    }
    return done;
}

// Like a file, the stream may stand beyond its end; reading there delivers
// nothing, which the module takes as the end of the archive.
int32_t TR_CALL Seek(HostStream *host, int32_t position, int32_t origin) {
    WindowStream *stream = Of(host);
    int64_t base = 0;
    if (origin == 1) {
        base = stream->position;
    } else if (origin == 2) {
        base = stream->length;
    } else if (origin != 0) {
        return 0;
    }
    const int64_t target = base + position;
    // A refused seek leaves position and positioned as they were. The upper bound also keeps the
    // narrowing in Tell exact.
    if (target < 0 || target > INT32_MAX) return 0;
    stream->position = target;
    stream->positioned = true;
    return 1;
}

int32_t TR_CALL Tell(HostStream *host) { return static_cast<int32_t>(Of(host)->position); }

int32_t TR_CALL Finish(HostStream *host) {
    (void)host;
    return 1;
}

}  // namespace

// Resets the whole stream first, so stop, dataRead and the kept blocks have to be set after
// opening, not before.
bool WindowStreamOpenLed(WindowStream *stream, ArchiveReader *base, const unsigned char *lead, int64_t start,
                         int64_t end) {
    *stream = WindowStream{};
    stream->base = base;
    stream->start = start;
    // An end before start makes an empty window, not a negative length.
    stream->end = end < start ? start : end;
    if (lead != nullptr) {
        memcpy(stream->lead, lead, sizeof stream->lead);
        stream->leadLength = kWindowBlock;
    }
    // With a lead, start 1024 and end 4096 give 512 + 3072 = 3584.
    stream->length = stream->leadLength + (stream->end - stream->start);
    stream->host.rewind = Rewind;
    stream->host.read = Read;
    stream->host.unused = nullptr;
    stream->host.seek = Seek;
    stream->host.tell = Tell;
    stream->host.finish = Finish;
    stream->positioned = true;
    return start >= 0 && stream->length <= INT32_MAX;
}

bool WindowStreamOpen(WindowStream *stream, ArchiveReader *base, int64_t start, int64_t end) {
    return WindowStreamOpenLed(stream, base, nullptr, start, end);
}

void WindowStreamKeep(WindowStream *stream, const KeptBlocks &kept) {
    stream->kept = kept;
    stream->nextKept = 0;
}

bool WindowStreamTakeFailure(WindowStream *stream, char *reason) {
    const bool failed = stream->failed;
    // The reason is copied out before the failure is cleared; without a failure it becomes an
    // empty string.
    if (reason != nullptr) snprintf(reason, kWindowFailureSize, "%s", failed ? stream->failure : "");
    stream->failed = false;
    stream->failure[0] = '\0';
    return failed;
}
