// file_stream.cpp - the archive as the module reads it, from a file, from
// standard input spooled first or from a decoder, and each thread's stream
// over it.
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

#include "test_cue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int32_t kFillSmallest = 512;
// Larger refills measured slower: the copy no longer stays in the cache.
constexpr int32_t kFillLargest = 64 * 1024;

// The flag of a stream opened without one: every read asks, so that the
// question costs one load and no test for null.
const std::atomic<bool> kNeverStopped{false};

FileStream *Of(HostStream *host) { return reinterpret_cast<FileStream *>(host); }

// Notes why a read failed, for the host's message.
void Fail(FileStream *stream, const char *reason) {
    stream->failed = true;
    snprintf(stream->failure, sizeof stream->failure, "%s", reason);
}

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

// Whether a read where the bytes end fails: they end in damage, and the
// open's scan is over.
bool DamageFails(const ArchiveBytes *bytes) { return bytes->damaged && !bytes->endsAtDamage; }

// Decoding has ended: the bytes end where it did, in damage when it
// failed.  Answers where.
int64_t NoteDecodingEnd(ArchiveBytes *bytes, DecodedSource *source) {
    DecodeStatus status;
    DecodedSourceStatus(source, &status);
    bytes->size = status.decoded;
    if (status.result != kDecodeOk && !bytes->damaged) {
        bytes->damaged = true;
        bytes->damageResult = status.result;
        snprintf(bytes->damage, sizeof bytes->damage, "%s", status.message);
    }
    return status.decoded;
}

// Points the buffer at the decoded bytes from the current position, in the
// decoder's ring: nothing is copied, and they stay there until the next
// refill.  Answers as Refill.
int32_t RefillDecoded(FileStream *stream) {
    ArchiveBytes *bytes = stream->bytes;
    const unsigned char *at = nullptr;
    const int32_t got = DecodedSourcePeek(bytes->decoded, stream->position, &at);
    if (got > 0) {
        stream->buffer = at;
        stream->bufferStart = stream->position;
        stream->buffered = got;
        stream->used = 0;
        return got;
    }
    stream->size = NoteDecodingEnd(bytes, bytes->decoded);
    if (got == 0 || !DamageFails(bytes)) return 0;
    Fail(stream, bytes->damage);
    return -1;
}

// Fills the buffer from the current position, which lies inside the
// stream.  Answers the bytes now buffered there: 0 when the file ended
// early (it shrank since it was opened), -1 when the system refused.
int32_t Refill(FileStream *stream) {
    if (stream->bytes->decoded != nullptr) return RefillDecoded(stream);
    // Held in memory, the buffer already is the whole archive.
    if (stream->readAhead == nullptr) return 0;
    AdaptFill(stream);
    char error[kHostErrorSize];
    const int32_t got = HostReadAt(&stream->bytes->file, stream->position, stream->readAhead, stream->fill, error);
    stream->bufferStart = stream->position;
    stream->buffered = got > 0 ? got : 0;
    stream->used = 0;
    if (got < 0) Fail(stream, error);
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

// Where position is among the count positions in ascending order, or -1.
// Scans read headers in that order, so the one after the last found is
// tried first, and a scan past the last one (an open walking on beyond the
// module's limit) is told at once.
int32_t FindPosition(const int64_t *positions, int32_t count, int32_t next, int64_t position) {
    if (next < count && positions[next] == position) return next;
    if (count == 0 || position > positions[count - 1]) return -1;
    int32_t low = 0;
    int32_t high = count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (positions[middle] < position) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < count && positions[low] == position ? low : -1;
}

// Keeps a whole header block read from position, until the bytes are
// frozen.  Only positions beyond the last kept one are taken, so the memory
// stays in order (a scan never goes back) and holds the first headers of
// the archive once it is full.  Whether it was kept.
bool KeepHeader(ArchiveBytes *bytes, int64_t position, const unsigned char *block) {
    HeaderMemory &memory = bytes->headers;
    if (bytes->frozen || memory.count >= memory.capacity) return false;
    if (memory.count > 0 && position <= memory.positions[memory.count - 1]) return false;
    memory.positions[memory.count] = position;
    memcpy(memory.blocks + static_cast<size_t>(memory.count) * kTarBlock, block, kTarBlock);
    ++memory.count;
    return true;
}

int32_t TR_CALL Rewind(HostStream *host) {
    FileStream *stream = Of(host);
    stream->position = stream->origin;
    stream->headersJudged = 0;
    stream->lastDataStart = 0;
    stream->lastDataSize = 0;
    stream->lastWasRecord = false;
    stream->lastRecordAt = 0;
    stream->pendingRealSize = -1;
    stream->positioned = true;
    stream->nextHeader = 0;
    stream->nextJudged = 0;
    return 1;
}

// count bytes, or fewer at the stream's end, from the current position:
// from the kept headers when the block lies there, else through the
// read-ahead buffer.  -1 when the system refused a read and nothing came.
int32_t ReadBytes(FileStream *stream, unsigned char *out, int32_t count) {
    stream->servedKept = false;
    const int64_t left = stream->size - stream->position;
    if (count > 0 && stream->position >= stream->bytes->size && DamageFails(stream->bytes)) {
        Fail(stream, stream->bytes->damage);
        return -1;
    }
    if (count <= 0 || left <= 0) return 0;
    const int32_t wanted = count < left ? count : static_cast<int32_t>(left);
    const HeaderMemory &kept = stream->bytes->headers;
    if (wanted <= kTarBlock && kept.count > 0) {
        const int32_t at = FindPosition(kept.positions, kept.count, stream->nextHeader, stream->position);
        if (at >= 0) {
            const unsigned char *block = kept.blocks + static_cast<size_t>(at) * kTarBlock;
            if (wanted == kTarBlock) {
                CopyBlock(out, block);
                stream->servedKept = true;
            } else {
                memcpy(out, block, static_cast<size_t>(wanted));
            }
            stream->nextHeader = at + 1;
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

// The damage at the stream's entry headersJudged; the rest of it is the
// caller's.
ArchiveDamage DamageHere(const FileStream *stream, int kind) {
    ArchiveDamage damage{};
    damage.kind = kind;
    damage.entry = stream->headersJudged;
    return damage;
}

// A whole header the module may have, at at with data bytes after it.
// A record that describes the member after it says so (describesMember),
// with the real size a pax header gives that member (-1: none), which a
// later record replaces.
void TakeHeader(FileStream *stream, int64_t at, int64_t data, bool describesMember, int64_t realSize) {
    stream->lastDataStart = at + kTarBlock;
    stream->lastDataSize = data;
    stream->lastWasRecord = describesMember;
    if (describesMember) {
        stream->lastRecordAt = at;
        stream->pendingRealSize = realSize;
    } else {
        // The archive must hold the member's real size, whatever its size
        // field says.
        if (stream->pendingRealSize > data) {
            stream->lastDataSize = stream->pendingRealSize;
            // The module passes over the field's size and meets member
            // data next, which is no header: the cut is what to name.
            if (stream->lastDataStart + stream->lastDataSize > stream->size) {
                ArchiveDamage damage = DamageHere(stream, kDataCut);
                damage.at = stream->size;
                damage.present = stream->size - stream->lastDataStart;
                damage.expected = stream->lastDataSize;
                NoteDamage(stream, damage);
            }
        }
        stream->pendingRealSize = -1;
    }
    ++stream->headersJudged;
}

// Reads count bytes from offset for the host's own look at the archive,
// beyond what the module asked for, leaving the stream where the module
// left it.  Answers the bytes delivered.
int32_t PeekBytes(FileStream *stream, int64_t offset, unsigned char *out, int32_t count) {
    if (DamageFails(stream->bytes)) return 0;
    const int64_t position = stream->position;
    const int32_t nextHeader = stream->nextHeader;
    const bool servedKept = stream->servedKept;
    const bool failed = stream->failed;
    stream->position = offset;
    int32_t done = 0;
    while (done < count) {
        const int32_t got = ReadBytes(stream, out + done, count - done);
        if (got <= 0) break;
        done += got;
    }
    stream->position = position;
    stream->nextHeader = nextHeader;
    stream->servedKept = servedKept;
    // A failure here is the module's to meet, if it reads there at all.
    if (!failed) FileStreamTakeFailure(stream);
    return done;
}

int32_t PeekThrough(void *stream, int64_t offset, unsigned char *out, int32_t count) {
    return PeekBytes(static_cast<FileStream *>(stream), offset, out, count);
}

bool AllZero(const unsigned char *block, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (block[i] != 0) return false;
    }
    return true;
}

// The module's scan ends at at, where done bytes of a block that begins
// with a zero byte were there (0: nothing at all).  Whether the archive
// ends whole there, as tar finds it: the last member's data and padding
// there, the end blocks whole or missing, no record waiting for a member.
void NoteEnd(FileStream *stream, int64_t at, const unsigned char *block, int32_t done) {
    const int64_t dataEnd = stream->lastDataStart + stream->lastDataSize;
    const bool after = stream->headersJudged > 0;
    ArchiveDamage damage = DamageHere(stream, kUndamaged);
    if (after) damage.entry = stream->headersJudged - 1;
    if (after && dataEnd > stream->size) {
        damage.kind = kDataCut;
        damage.at = stream->size;
        damage.present = stream->size > stream->lastDataStart ? stream->size - stream->lastDataStart : 0;
        damage.expected = stream->lastDataSize;
    } else if (after && done == 0 && at > stream->size) {
        damage.kind = kPaddingCut;
        damage.at = stream->size;
        damage.present = stream->size - dataEnd;
        damage.expected = at - dataEnd;
    } else if (after && stream->lastWasRecord) {
        damage.kind = kRecordWithoutMember;
        damage.at = stream->lastRecordAt;
    } else if (done > 0 && done < kTarBlock) {
        damage.kind = !after && at == 0 ? kShorterThanHeader : kEndCut;
        damage.at = at + done;
        damage.present = done;
        damage.expected = damage.kind == kEndCut ? 2 * kTarBlock : kTarBlock;
    } else if (done == kTarBlock && !AllZero(block, kTarBlock)) {
        damage.kind = kEndNotEmpty;
        damage.at = at;
    } else if (done == kTarBlock) {
        // The second end block: tar reads it, the module does not.
        unsigned char second[kTarBlock];
        const int32_t got = PeekBytes(stream, at + kTarBlock, second, kTarBlock);
        if (got > 0 && got < kTarBlock) {
            damage.kind = kEndCut;
            damage.at = at + kTarBlock + got;
            damage.present = kTarBlock + got;
            damage.expected = 2 * kTarBlock;
        }
    }
    if (damage.kind != kUndamaged) NoteDamage(stream, damage);
}

// A header read at position at delivered done bytes: whether the module may
// have them.  A zero block ends the archive as it always did; a block the
// archive cuts short, or one the module would warn about, is noted and
// withheld, so that the module's scan ends just before it.  A block found
// undamaged here before, whose bytes cannot have changed, is taken as it
// was.  *judgedData: the data after a header judged undamaged just now,
// else -1.
bool HeaderTaken(FileStream *stream, int64_t at, const unsigned char *block, int32_t done, int64_t *judgedData) {
    *judgedData = -1;
    if (done <= 0) {
        // Nothing there: where the member before ends decides whether the
        // archive ends inside its data or only lacks its end blocks.
        if (done == 0) NoteEnd(stream, at, block, 0);
        return true;
    }
    if (block[0] == 0) {
        NoteEnd(stream, at, block, done);
        return true;
    }
    if (done < kTarBlock) {
        ArchiveDamage damage = DamageHere(stream, kHeaderCut);
        damage.at = at + done;
        damage.present = done;
        damage.expected = kTarBlock;
        NoteDamage(stream, damage);
        return false;
    }
    const JudgedHeaders &judged = stream->judged;
    if (stream->bytes->unchanging || stream->servedKept) {
        const int32_t found = FindPosition(judged.positions, judged.count, stream->nextJudged, at);
        if (found >= 0) {
            stream->nextJudged = found + 1;
            // Met again by a rescan, which ends before the archive's end.
            TakeHeader(stream, at, judged.data[found], false, -1);
            return true;
        }
    }
    ++stream->judgments;
    const HeaderPeek peek{PeekThrough, stream};
    const HeaderJudgment verdict = stream->judge(block, at, peek);
    if (verdict.kind != kUndamaged) {
        ArchiveDamage damage = DamageHere(stream, verdict.kind);
        damage.at = at;
        damage.size = verdict.size;
        NoteDamage(stream, damage);
        return false;
    }
    if (verdict.noted != kUndamaged) {
        // In data the module passes over: noted, and the header taken.
        ArchiveDamage damage = DamageHere(stream, verdict.noted);
        damage.at = verdict.notedAt;
        damage.size = verdict.notedSize;
        damage.detail = verdict.detail;
        memcpy(damage.key, verdict.key, sizeof damage.key);
        NoteDamage(stream, damage);
    }
    TakeHeader(stream, at, verdict.data, verdict.describesMember, verdict.realSize);
    *judgedData = verdict.data;
    return true;
}

// Remembers a header judged undamaged, at a position beyond the last one
// remembered (a scan never goes back), while there is room.
void RememberJudged(FileStream *stream, int64_t at, int64_t data) {
    JudgedHeaders &judged = stream->judged;
    if (judged.count >= judged.capacity) return;
    if (judged.count > 0 && at <= judged.positions[judged.count - 1]) return;
    judged.positions[judged.count] = at;
    judged.data[judged.count] = data;
    ++judged.count;
    stream->nextJudged = judged.count;
}

int32_t TR_CALL Read(HostStream *host, void *buffer, int32_t count) {
    FileStream *stream = Of(host);
    // The module takes a negative count as a broken stream and gives up the
    // call, discarding a file it was writing.
    if (stream->stop->load(std::memory_order_relaxed)) {
        Fail(stream, "interrupted");
        return -1;
    }
    if (stream->judging) TestCue("open");
    const bool header = stream->positioned;
    stream->positioned = false;
    auto *out = static_cast<unsigned char *>(buffer);
    const int64_t at = stream->position;
    const int32_t done = ReadBytes(stream, out, count);
    int64_t judgedData = -1;
    if (header && count == kTarBlock && stream->judging && !stream->ownRead &&
        !HeaderTaken(stream, at, out, done, &judgedData)) {
        stream->position = at;
        return 0;
    }
    if (!header && done > 0 && stream->dataRead != nullptr) {
        stream->dataRead->fetch_add(done, std::memory_order_relaxed);
    }
    bool kept = false;
    if (header && done == kTarBlock && KeepHeader(stream->bytes, at, out)) {
        stream->nextHeader = stream->bytes->headers.count;
        kept = true;
    }
    // Remembered only where these very bytes will be read again.
    if (judgedData >= 0 && (stream->bytes->unchanging || stream->servedKept || kept)) {
        RememberJudged(stream, at, judgedData);
    }
    return done;
}

// Like a file, the stream may stand beyond its end; reading there delivers
// nothing, which the module takes as the end of the archive.
int32_t TR_CALL Seek(HostStream *host, int32_t position, int32_t origin) {
    FileStream *stream = Of(host);
    int64_t base = stream->origin;
    if (origin == 1) {
        base = stream->position;
    } else if (origin == 2) {
        base = stream->size;
    } else if (origin != 0) {
        return 0;
    }
    const int64_t target = base + position;
    if (target < stream->origin || target - stream->origin > INT32_MAX) return 0;
    stream->position = target;
    stream->positioned = true;
    return 1;
}

int32_t TR_CALL Tell(HostStream *host) { return static_cast<int32_t>(Of(host)->position - Of(host)->origin); }

// The buffer only ever holds what the file holds, so an extraction leaves
// nothing to settle.
int32_t TR_CALL Finish(HostStream *host) {
    (void)host;
    return 1;
}

// Where spooled bytes come from, in order.
struct SpoolFeed {
    // Up to count bytes: the count, 0 at the end, or -1 with error filled.
    int32_t (*read)(SpoolFeed *feed, void *buffer, int32_t count, char *error);
    const unsigned char *start;  // standard input's first bytes, read before
    int32_t startLength;
    int32_t startServed;
    DecodedSource *decoded;
    int64_t position;  // in the decoded bytes
    SpoolProgress *progress;
    bool told;
    int64_t toldAt;
};

int32_t ReadStandardInputFeed(SpoolFeed *feed, void *buffer, int32_t count, char *error) {
    if (feed->startServed < feed->startLength) {
        int32_t piece = feed->startLength - feed->startServed;
        if (piece > count) piece = count;
        memcpy(buffer, feed->start + feed->startServed, static_cast<size_t>(piece));
        feed->startServed += piece;
        return piece;
    }
    return HostReadStandardInput(buffer, count, error);
}

// Progress is told every few MiB: often enough for a line on a terminal.
constexpr int64_t kProgressStep = INT64_C(4) * 1024 * 1024;

// A decoder's bytes end at its end or at damage; which is for the caller
// to ask the decoder afterwards.
int32_t ReadDecodedFeed(SpoolFeed *feed, void *buffer, int32_t count, char *error) {
    (void)error;
    const int32_t got = DecodedSourceRead(feed->decoded, feed->position, buffer, count);
    if (got > 0) feed->position += got;
    // Told at the start, every step and at the end.
    if (feed->progress != nullptr && (!feed->told || got <= 0 || feed->position - feed->toldAt >= kProgressStep)) {
        feed->told = true;
        feed->toldAt = feed->position;
        feed->progress->told(feed->progress, DecodedSourceCompressedRead(feed->decoded));
    }
    return got > 0 ? got : 0;
}

// An interruption ends a spool between two chunks, so that it ends as soon
// as the chunk in hand is in: whatever is spooled is never read.
bool SpoolInterrupted(char *error) {
    if (HostInterruption() == 0) return false;
    snprintf(error, kHostErrorSize, "interrupted");
    return true;
}

// Moves what the feed delivered so far into an unnamed temporary file and
// copies the rest of it there.  held is a buffer of at least kFillLargest
// bytes.  Answers a FileStreamResult.
int SpoolToFile(ArchiveBytes *bytes, SpoolFeed *feed, unsigned char *held, int64_t heldBytes, char *error) {
    if (HostCreateTemporary(&bytes->file, error) == 0) return kStreamSpoolFailed;
    int64_t total = 0;
    int result = kStreamReady;
    if (HostWriteAt(&bytes->file, 0, held, static_cast<int32_t>(heldBytes), error) == 0) {
        result = kStreamSpoolFailed;
    } else {
        total = heldBytes;
    }
    // The memory buffer is reused for the chunks on their way to the file.
    while (result == kStreamReady) {
        if (SpoolInterrupted(error)) {
            result = kStreamOpenFailed;
            break;
        }
        const int32_t got = feed->read(feed, held, kFillLargest, error);
        if (got < 0) {
            result = kStreamOpenFailed;
        } else if (got == 0) {
            break;
        } else if (total + got > kLargestArchive) {
            // Nothing beyond the largest position can be read; no need to
            // copy the rest of it only to refuse it.
            total += got;
            result = kStreamTooLarge;
        } else if (HostWriteAt(&bytes->file, total, held, got, error) == 0) {
            result = kStreamSpoolFailed;
        } else {
            total += got;
        }
    }
    bytes->size = total;
    bytes->unchanging = true;
    if (result != kStreamReady) HostCloseFile(&bytes->file);
    return result;
}

void Empty(ArchiveBytes *bytes) {
    memset(bytes, 0, sizeof *bytes);
    HostNoFile(&bytes->file);
}

}  // namespace

int ArchiveBytesOpen(ArchiveBytes *bytes, const char *path, char *error) {
    Empty(bytes);
    const int opened = HostOpenFile(path, &bytes->file, error);
    if (opened != kHostOpened) return opened == kHostNotAFile ? kStreamNotAFile : kStreamOpenFailed;
    bytes->size = bytes->file.size;
    if (bytes->size > kLargestArchive) {
        HostCloseFile(&bytes->file);
        return kStreamTooLarge;
    }
    return kStreamReady;
}

// Holds what the feed delivers as the archive: in memory, growing by
// doubling up to kSpoolInMemory (the first step is also the chunk size once
// the rest goes to a file), beyond that in an unnamed temporary file.
// Answers a FileStreamResult; what names the bytes in its messages.
int Spool(ArchiveBytes *bytes, SpoolFeed *feed, const char *what, char *error) {
    int64_t capacity = kFillLargest;
    int64_t held = 0;
    auto *memory = static_cast<unsigned char *>(malloc(static_cast<size_t>(capacity)));
    if (memory == nullptr) {
        snprintf(error, kHostErrorSize, "no memory for %s", what);
        return kStreamOpenFailed;
    }
    for (;;) {
        if (held == capacity) {
            if (capacity == kSpoolInMemory) {
                const int result = SpoolToFile(bytes, feed, memory, held, error);
                free(memory);
                return result;
            }
            const int64_t larger = capacity * 2 < kSpoolInMemory ? capacity * 2 : kSpoolInMemory;
            auto *grown = static_cast<unsigned char *>(realloc(memory, static_cast<size_t>(larger)));
            if (grown == nullptr) {
                free(memory);
                snprintf(error, kHostErrorSize, "no memory for %s", what);
                return kStreamOpenFailed;
            }
            memory = grown;
            capacity = larger;
        }
        if (SpoolInterrupted(error)) {
            free(memory);
            return kStreamOpenFailed;
        }
        const int32_t got = feed->read(feed, memory + held, static_cast<int32_t>(capacity - held), error);
        if (got < 0) {
            free(memory);
            return kStreamOpenFailed;
        }
        if (got == 0) break;
        held += got;
        TestCue("spool");
    }
    bytes->memory = memory;
    bytes->size = held;
    bytes->unchanging = true;
    return kStreamReady;
}

int ArchiveBytesOpenStandardInput(ArchiveBytes *bytes, const unsigned char *start, int32_t startLength,
                                  char *error) {
    Empty(bytes);
    if (HostStdinIsTerminal() != 0) {
        snprintf(error, kHostErrorSize, "standard input is a terminal");
        return kStreamTerminal;
    }
    SpoolFeed feed = {};
    feed.read = ReadStandardInputFeed;
    feed.start = start;
    feed.startLength = startLength;
    return Spool(bytes, &feed, "standard input", error);
}

void ArchiveBytesOpenDecoded(ArchiveBytes *bytes, DecodedSource *source) {
    Empty(bytes);
    bytes->decoded = source;
    bytes->size = kLargestArchive;
    bytes->endsAtDamage = true;
}

int ArchiveBytesSpoolDecoded(ArchiveBytes *bytes, DecodedSource *source, SpoolProgress *progress, char *error) {
    Empty(bytes);
    SpoolFeed feed = {};
    feed.read = ReadDecodedFeed;
    feed.decoded = source;
    feed.progress = progress;
    const int result = Spool(bytes, &feed, "the decompressed archive", error);
    if (result != kStreamReady) return result;
    // The spool holds the decoded bytes; the decoder says whether they end
    // in damage.
    (void)NoteDecodingEnd(bytes, source);
    bytes->size = feed.position;
    bytes->endsAtDamage = true;
    return kStreamReady;
}

void ArchiveBytesClose(ArchiveBytes *bytes) {
    free(bytes->memory);
    free(bytes->headers.positions);
    free(bytes->headers.blocks);
    HostCloseFile(&bytes->file);
    Empty(bytes);
}

int ArchiveBytesRememberHeaders(ArchiveBytes *bytes, int32_t count) {
    // Held in memory, every read is a copy already; decoded as they are
    // read, they are read once.
    if (bytes->memory != nullptr || bytes->decoded != nullptr || bytes->frozen || bytes->headers.capacity > 0 ||
        count <= 0) {
        return 1;
    }
    // Pages that no header fills are never touched.
    auto *positions = static_cast<int64_t *>(malloc(static_cast<size_t>(count) * sizeof(int64_t)));
    auto *blocks = static_cast<unsigned char *>(malloc(static_cast<size_t>(count) * kTarBlock));
    if (positions == nullptr || blocks == nullptr) {
        free(positions);
        free(blocks);
        return 0;
    }
    bytes->headers.positions = positions;
    bytes->headers.blocks = blocks;
    bytes->headers.capacity = count;
    return 1;
}

void ArchiveBytesFreeze(ArchiveBytes *bytes) { bytes->frozen = true; }

int FileStreamOpen(FileStream *stream, ArchiveBytes *bytes, int64_t size, const std::atomic<bool> *stop,
                   char *error) {
    return FileStreamOpenWindow(stream, bytes, 0, size, stop, error);
}

int FileStreamOpenWindow(FileStream *stream, ArchiveBytes *bytes, int64_t start, int64_t end,
                         const std::atomic<bool> *stop, char *error) {
    memset(stream, 0, sizeof *stream);
    stream->bytes = bytes;
    stream->size = end < bytes->size ? end : bytes->size;
    stream->origin = start < stream->size ? start : stream->size;
    stream->position = stream->origin;
    stream->stop = stop != nullptr ? stop : &kNeverStopped;
    if (bytes->memory != nullptr) {
        stream->buffer = bytes->memory;
        stream->buffered = static_cast<int32_t>(stream->size);
    } else if (bytes->decoded != nullptr) {
        // The buffer is the decoder's ring, set by each refill.
    } else {
        stream->readAhead = static_cast<unsigned char *>(malloc(kFillLargest));
        if (stream->readAhead == nullptr) {
            snprintf(error, kHostErrorSize, "no memory for the read buffer");
            return kStreamOpenFailed;
        }
        stream->buffer = stream->readAhead;
        // A listing starts with headers close together as often as not; the
        // first refill's use decides from there.
        stream->fill = kFillLargest;
    }
    stream->host.rewind = Rewind;
    stream->host.read = Read;
    stream->host.unused = nullptr;
    stream->host.seek = Seek;
    stream->host.tell = Tell;
    stream->host.finish = Finish;
    return kStreamReady;
}

void FileStreamClose(FileStream *stream) {
    free(stream->readAhead);
    stream->readAhead = nullptr;
    free(stream->judged.positions);
    free(stream->judged.data);
    stream->judged = JudgedHeaders{};
    stream->buffer = nullptr;
    stream->buffered = 0;
    stream->bytes = nullptr;
}

void FileStreamJudgeHeaders(FileStream *stream, HeaderJudge judge) {
    stream->judging = true;
    stream->judge = judge;
    JudgedHeaders &judged = stream->judged;
    if (judged.capacity > 0) return;
    // A rescan stops at the member it extracts, one of the module's first
    // TR_MAX_ENTRIES entries, each one header.
    judged.positions = static_cast<int64_t *>(malloc(TR_MAX_ENTRIES * sizeof(int64_t)));
    judged.data = static_cast<int64_t *>(malloc(TR_MAX_ENTRIES * sizeof(int64_t)));
    if (judged.positions == nullptr || judged.data == nullptr) {
        free(judged.positions);
        free(judged.data);
        judged = JudgedHeaders{};
        return;
    }
    judged.capacity = TR_MAX_ENTRIES;
}

bool DamageIsCut(int kind) {
    return kind == kHeaderCut || kind == kDataCut || kind == kPaddingCut || kind == kEndCut ||
           kind == kRecordWithoutMember || kind == kShorterThanHeader;
}

void FileStreamCountData(FileStream *stream, std::atomic<int64_t> *count) { stream->dataRead = count; }

ReadFailure FileStreamTakeFailure(FileStream *stream) {
    ReadFailure taken;
    taken.failed = stream->failed;
    if (taken.failed) taken.reason = stream->failure;
    stream->failed = false;
    stream->failure[0] = '\0';
    return taken;
}

int32_t FileStreamReadAt(FileStream *stream, int64_t offset, void *buffer, int32_t count) {
    // The host's own reads go anywhere in the archive, past 32 bits too:
    // only the module's positions are 32-bit.
    if (offset < 0) return -1;
    stream->position = stream->origin + offset;
    stream->positioned = true;
    int32_t done = 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    stream->ownRead = true;
    while (done < count) {
        const int32_t got = stream->host.read(&stream->host, bytes + done, count - done);
        if (got <= 0) {
            done = got < 0 ? -1 : done;
            break;
        }
        done += got;
    }
    stream->ownRead = false;
    return done;
}
