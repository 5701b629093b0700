// file_stream.cpp - the archive as the module reads it, from a file or from
// standard input spooled first.
//
// Listing reads a header and seeks past the member's data.  When members are
// small, the headers lie close together and one large read serves dozens of
// them; when they are large, a large read would copy data that the next seek
// skips, so the refill shrinks to what was used, down to one header.  Reading
// straight on (an extraction's chunks) doubles it again.  Either way a seek
// costs nothing and a listing costs at most one read per member.
//
// An extraction rescans from the first header.  Without remembered headers,
// extracting n members one after the other reads on the order of n*n/2
// headers: through the buffer when they lie close together (each rescan
// reading the same pages again), one system call each when they lie far
// apart.  With them, only the first scan reads a header from the file.
#include "file_stream.h"

#include "tar_headers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int32_t kFillSmallest = 512;
// Larger refills measured slower: the copy no longer stays in the cache.
constexpr int32_t kFillLargest = 64 * 1024;

FileStream *Of(HostStream *host) { return reinterpret_cast<FileStream *>(host); }

// Sizes the next refill from what became of the last one.
void AdaptFill(FileStream *stream) {
    if (stream->buffered == 0) return;
    const bool runsOn = stream->position == stream->bufferStart + stream->buffered;
    if (runsOn && stream->used * 2 >= stream->buffered) {
        stream->fill = stream->fill * 2 <= kFillLargest ? stream->fill * 2 : kFillLargest;
    } else if (stream->used * 16 < stream->buffered) {
        const int32_t enough = (stream->used + kFillSmallest - 1) / kFillSmallest * kFillSmallest;
        stream->fill = enough > kFillSmallest ? enough : kFillSmallest;
    }
}

// Fills the buffer from the current position, which lies inside the file.
// Answers the bytes now buffered there: 0 when the file ended early (it
// shrank since it was opened), -1 when the system refused.
int32_t Refill(FileStream *stream) {
    // Held in memory, the buffer already is the whole archive.
    if (stream->inMemory) return 0;
    AdaptFill(stream);
    const int32_t got =
        HostReadAt(&stream->file, stream->position, stream->buffer, stream->fill, stream->failure);
    stream->bufferStart = stream->position;
    stream->buffered = got > 0 ? got : 0;
    stream->used = 0;
    if (got < 0) stream->failed = 1;
    return got;
}

// A rescan copies a kept block for every header it passes, half a million
// of them for a thousand extractions.  In pieces of 64 bytes the compiler
// makes vector moves of the copy; as one copy of 512 bytes it makes a string
// instruction that took twice as long.
void CopyBlock(unsigned char *to, const unsigned char *from) {
    constexpr int32_t kPiece = 64;
    static_assert(kTarBlock % kPiece == 0, "whole pieces");
    for (int32_t at = 0; at < kTarBlock; at += kPiece) memcpy(to + at, from + at, kPiece);
}

// Where the header at position is kept, or -1.  Scans read the headers in
// the order they were kept, so the one after the last found is tried first.
int32_t FindHeader(HeaderMemory *memory, int64_t position) {
    if (memory->next < memory->count && memory->positions[memory->next] == position) return memory->next;
    int32_t low = 0;
    int32_t high = memory->count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (memory->positions[middle] < position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < memory->count && memory->positions[low] == position ? low : -1;
}

// Keeps a whole header block read from position.  Only positions beyond the
// last kept one are taken, so the memory stays in order (a scan never goes
// back) and holds the first headers of the archive once it is full.
void KeepHeader(HeaderMemory *memory, int64_t position, const unsigned char *block) {
    if (memory->count >= memory->capacity) return;
    if (memory->count > 0 && position <= memory->positions[memory->count - 1]) return;
    memory->positions[memory->count] = position;
    memcpy(memory->blocks + static_cast<size_t>(memory->count) * kTarBlock, block, kTarBlock);
    ++memory->count;
    memory->next = memory->count;
}

int32_t TR_CALL Rewind(HostStream *host) {
    FileStream *stream = Of(host);
    stream->position = 0;
    stream->headersJudged = 0;
    stream->lastDataStart = 0;
    stream->lastDataSize = 0;
    stream->positioned = 1;
    stream->headers.next = 0;
    return 1;
}

// count bytes, or fewer at the stream's end, from the current position:
// from the kept headers when the block lies there, else through the
// read-ahead buffer.  -1 when the system refused a read and nothing came.
int32_t ReadBytes(FileStream *stream, unsigned char *out, int32_t count) {
    const int64_t left = stream->size - stream->position;
    if (count <= 0 || left <= 0) return 0;
    const int32_t wanted = count < left ? count : static_cast<int32_t>(left);
    if (wanted <= kTarBlock && stream->headers.count > 0) {
        const int32_t kept = FindHeader(&stream->headers, stream->position);
        if (kept >= 0) {
            const unsigned char *block = stream->headers.blocks + static_cast<size_t>(kept) * kTarBlock;
            if (wanted == kTarBlock) {
                CopyBlock(out, block);
            } else {
                memcpy(out, block, static_cast<size_t>(wanted));
            }
            stream->headers.next = kept + 1;
            // Taken from the buffer's range all the same: a rescan that
            // serves headers from memory and member data from the buffer
            // uses the refill as a listing of small members does.
            const int64_t offset = stream->position - stream->bufferStart;
            if (offset >= 0 && offset < stream->buffered) stream->used += wanted;
            stream->position += wanted;
            return wanted;
        }
    }
    int32_t done = 0;
    while (done < wanted) {
        const int64_t offset = stream->position - stream->bufferStart;
        if (offset < 0 || offset >= stream->buffered) {
            const int32_t got = Refill(stream);
            // The module takes a negative count as a broken stream.
            if (got <= 0) return done > 0 || got == 0 ? done : -1;
            continue;
        }
        int32_t piece = stream->buffered - static_cast<int32_t>(offset);
        if (piece > wanted - done) piece = wanted - done;
        memcpy(out + done, stream->buffer + offset, static_cast<size_t>(piece));
        done += piece;
        stream->used += piece;
        stream->position += piece;
    }
    return done;
}

void NoteDamage(FileStream *stream, const ArchiveDamage &damage) {
    if (stream->damage.kind == kUndamaged) stream->damage = damage;
}

// A header read at position at delivered done bytes: whether the module may
// have them.  A zero block ends the archive as it always did; a block the
// archive cuts short, or one the module would warn about, is noted and
// withheld, so that the module's scan ends just before it.
bool HeaderTaken(FileStream *stream, int64_t at, const unsigned char *block, int32_t done) {
    ArchiveDamage damage{};
    damage.entry = stream->headersJudged;
    if (done <= 0) {
        // Nothing there: where the member before ends decides whether the
        // archive ends inside its data or only lacks its end blocks.
        if (done == 0 && stream->headersJudged > 0 && stream->lastDataStart + stream->lastDataSize > stream->size) {
            damage.kind = kDataCut;
            damage.entry = stream->headersJudged - 1;
            damage.at = stream->size;
            damage.present = stream->size > stream->lastDataStart ? stream->size - stream->lastDataStart : 0;
            damage.expected = stream->lastDataSize;
            NoteDamage(stream, damage);
        }
        return true;
    }
    if (block[0] == 0) return true;
    if (done < kTarBlock) {
        damage.kind = kHeaderCut;
        damage.at = at + done;
        damage.present = done;
        damage.expected = kTarBlock;
        NoteDamage(stream, damage);
        return false;
    }
    const HeaderVerdict verdict = JudgeHeader(block, at);
    if (verdict.kind != kUndamaged) {
        damage.kind = verdict.kind;
        damage.at = at;
        damage.size = verdict.size;
        NoteDamage(stream, damage);
        return false;
    }
    stream->lastDataStart = at + kTarBlock;
    stream->lastDataSize = verdict.data;
    ++stream->headersJudged;
    return true;
}

int32_t TR_CALL Read(HostStream *host, void *buffer, int32_t count) {
    FileStream *stream = Of(host);
    const bool header = stream->positioned != 0;
    stream->positioned = 0;
    auto *out = static_cast<unsigned char *>(buffer);
    const int64_t at = stream->position;
    const int32_t done = ReadBytes(stream, out, count);
    if (header && count == kTarBlock && stream->judging && !HeaderTaken(stream, at, out, done)) {
        stream->position = at;
        return 0;
    }
    if (header && done == kTarBlock) KeepHeader(&stream->headers, at, out);
    return done;
}

// Like a file, the stream may stand beyond its end; reading there delivers
// nothing, which the module takes as the end of the archive.
int32_t TR_CALL Seek(HostStream *host, int32_t position, int32_t origin) {
    FileStream *stream = Of(host);
    int64_t base = 0;
    if (origin == 1) {
        base = stream->position;
    } else if (origin == 2) {
        base = stream->size;
    } else if (origin != 0) {
        return 0;
    }
    const int64_t target = base + position;
    if (target < 0 || target > kLargestArchive) return 0;
    stream->position = target;
    stream->positioned = 1;
    return 1;
}

int32_t TR_CALL Tell(HostStream *host) { return static_cast<int32_t>(Of(host)->position); }

// The buffer only ever holds what the file holds, so an extraction leaves
// nothing to settle.
int32_t TR_CALL Finish(HostStream *host) {
    (void)host;
    return 1;
}

void FillSlots(FileStream *stream) {
    stream->host.rewind = Rewind;
    stream->host.read = Read;
    stream->host.unused = nullptr;
    stream->host.seek = Seek;
    stream->host.tell = Tell;
    stream->host.finish = Finish;
}

// Gives a stream over a file its read-ahead buffer and its slots; false
// with the reason in error when there is no memory for the buffer.
bool AttachReadAhead(FileStream *stream, char *error) {
    stream->buffer = static_cast<unsigned char *>(malloc(kFillLargest));
    if (stream->buffer == nullptr) {
        snprintf(error, kHostErrorSize, "no memory for the read buffer");
        return false;
    }
    // A listing starts with headers close together as often as not; the
    // first refill's use decides from there.
    stream->fill = kFillLargest;
    FillSlots(stream);
    return true;
}

// A stream over an open file of the given size, with its read-ahead buffer.
int ReadFromFile(FileStream *stream, char *error) {
    if (AttachReadAhead(stream, error)) return kStreamReady;
    HostCloseFile(&stream->file);
    return kStreamOpenFailed;
}

// Moves what standard input delivered so far into an unnamed temporary
// file and copies the rest of it there.  Answers a FileStreamResult.
int SpoolToFile(FileStream *stream, unsigned char *held, int64_t heldBytes, char *error) {
    if (HostCreateTemporary(&stream->file, error) == 0) return kStreamSpoolFailed;
    int64_t total = 0;
    int result = kStreamReady;
    if (HostWriteAt(&stream->file, 0, held, static_cast<int32_t>(heldBytes), error) == 0) {
        result = kStreamSpoolFailed;
    } else {
        total = heldBytes;
    }
    // The memory buffer is reused for the chunks on their way to the file.
    while (result == kStreamReady) {
        const int32_t got = HostReadStandardInput(held, kFillLargest, error);
        if (got < 0) {
            result = kStreamOpenFailed;
        } else if (got == 0) {
            break;
        } else if (total + got > kLargestArchive) {
            // Nothing beyond the largest position can be read; no need to
            // copy the rest of it only to refuse it.
            total += got;
            result = kStreamTooLarge;
        } else if (HostWriteAt(&stream->file, total, held, got, error) == 0) {
            result = kStreamSpoolFailed;
        } else {
            total += got;
        }
    }
    stream->size = total;
    if (result != kStreamReady) HostCloseFile(&stream->file);
    return result;
}

}  // namespace

int FileStreamOpen(FileStream *stream, const char *path, char *error) {
    memset(stream, 0, sizeof *stream);
    stream->owner = 1;
    const int opened = HostOpenFile(path, &stream->file, error);
    if (opened != kHostOpened) return opened == kHostNotAFile ? kStreamNotAFile : kStreamOpenFailed;
    stream->size = stream->file.size;
    if (stream->size > kLargestArchive) {
        HostCloseFile(&stream->file);
        return kStreamTooLarge;
    }
    return ReadFromFile(stream, error);
}

int FileStreamOpenStandardInput(FileStream *stream, char *error) {
    memset(stream, 0, sizeof *stream);
    stream->owner = 1;
    HostNoFile(&stream->file);
    if (HostStdinIsTerminal() != 0) {
        snprintf(error, kHostErrorSize, "standard input is a terminal");
        return kStreamTerminal;
    }
    // Grows by doubling up to kSpoolInMemory; the first step is also the
    // chunk size once the rest goes to a file.
    int64_t capacity = kFillLargest;
    int64_t held = 0;
    auto *bytes = static_cast<unsigned char *>(malloc(static_cast<size_t>(capacity)));
    if (bytes == nullptr) {
        snprintf(error, kHostErrorSize, "no memory for standard input");
        return kStreamOpenFailed;
    }
    for (;;) {
        if (held == capacity) {
            if (capacity == kSpoolInMemory) {
                const int result = SpoolToFile(stream, bytes, held, error);
                free(bytes);
                return result == kStreamReady ? ReadFromFile(stream, error) : result;
            }
            const int64_t larger = capacity * 2 < kSpoolInMemory ? capacity * 2 : kSpoolInMemory;
            auto *grown = static_cast<unsigned char *>(realloc(bytes, static_cast<size_t>(larger)));
            if (grown == nullptr) {
                free(bytes);
                snprintf(error, kHostErrorSize, "no memory for standard input");
                return kStreamOpenFailed;
            }
            bytes = grown;
            capacity = larger;
        }
        const int32_t got = HostReadStandardInput(bytes + held, static_cast<int32_t>(capacity - held), error);
        if (got < 0) {
            free(bytes);
            return kStreamOpenFailed;
        }
        if (got == 0) break;
        held += got;
    }
    stream->buffer = bytes;
    stream->size = held;
    stream->bufferStart = 0;
    stream->buffered = static_cast<int32_t>(held);
    stream->inMemory = 1;
    FillSlots(stream);
    return kStreamReady;
}

void FileStreamClose(FileStream *stream) {
    if (stream->owner || !stream->inMemory) free(stream->buffer);
    stream->buffer = nullptr;
    if (stream->owner) {
        free(stream->headers.positions);
        free(stream->headers.blocks);
        HostCloseFile(&stream->file);
    }
    stream->headers = HeaderMemory{};
    HostNoFile(&stream->file);
}

int FileStreamOpenAlike(FileStream *copy, FileStream *original, int64_t size, char *error) {
    memset(copy, 0, sizeof *copy);
    // Kept blocks are only ever appended; with no room left they are read
    // by both streams and written by neither.
    original->headers.capacity = original->headers.count;
    copy->file = original->file;
    copy->size = size < original->size ? size : original->size;
    copy->headers = original->headers;
    copy->headers.next = 0;
    if (original->inMemory) {
        copy->buffer = original->buffer;
        copy->bufferStart = 0;
        copy->buffered = original->buffered;
        copy->inMemory = 1;
        FillSlots(copy);
        return kStreamReady;
    }
    if (AttachReadAhead(copy, error)) return kStreamReady;
    // The file is the original's, which stays open.
    HostNoFile(&copy->file);
    return kStreamOpenFailed;
}

void FileStreamJudgeHeaders(FileStream *stream) { stream->judging = 1; }

int FileStreamRememberHeaders(FileStream *stream, int32_t count) {
    // Held in memory, every read is a copy already.
    if (stream->inMemory || stream->headers.capacity > 0 || count <= 0) return 1;
    // Pages that no header fills are never touched.
    auto *positions = static_cast<int64_t *>(malloc(static_cast<size_t>(count) * sizeof(int64_t)));
    auto *blocks = static_cast<unsigned char *>(malloc(static_cast<size_t>(count) * kTarBlock));
    if (positions == nullptr || blocks == nullptr) {
        free(positions);
        free(blocks);
        return 0;
    }
    stream->headers.positions = positions;
    stream->headers.blocks = blocks;
    stream->headers.capacity = count;
    return 1;
}

int32_t FileStreamReadAt(FileStream *stream, int64_t offset, void *buffer, int32_t count) {
    if (offset < 0 || offset > kLargestArchive) return -1;
    if (stream->host.seek(&stream->host, static_cast<int32_t>(offset), 0) == 0) return -1;
    int32_t done = 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (done < count) {
        const int32_t got = stream->host.read(&stream->host, bytes + done, count - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}
