// units.cpp - the splitters: bgzip's members, zstd's frames and
// bzip2's blocks, each read from the format's framing alone.
#include "units.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

// Units of about this much input: several bgzip members or small zstd
// frames go together, so that a unit is worth a thread's hand-over.
constexpr size_t kUnitTarget = 1 * kMiB;

// Reads exactly count bytes at offset, fewer only at the input's end; -1
// when the system refuses (the serial decoder then meets and names it).
int64_t ReadFully(CompressedInput *input, int64_t offset, unsigned char *buffer, size_t count) {
    size_t done = 0;
    char error[kHostErrorSize];
    while (done < count) {
        size_t piece = count - done;
        if (piece > 64 * kMiB) piece = 64 * kMiB;
        const int32_t got = input->read(input, offset + static_cast<int64_t>(done), buffer + done,
                                        static_cast<int32_t>(piece), error);
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

uint32_t Little16(const unsigned char *bytes) { return static_cast<uint32_t>(bytes[0]) | bytes[1] << 8; }
uint32_t Little24(const unsigned char *bytes) { return Little16(bytes) | static_cast<uint32_t>(bytes[2]) << 16; }
uint32_t Little32(const unsigned char *bytes) { return Little24(bytes) | static_cast<uint32_t>(bytes[3]) << 24; }

bool Grow(Unit *unit, size_t wanted, size_t limit) {
    if (wanted <= unit->inputCapacity) return true;
    if (wanted > limit) return false;
    size_t capacity = unit->inputCapacity > 0 ? unit->inputCapacity : 256 * kKiB;
    while (capacity < wanted) capacity *= 2;
    if (capacity > limit) capacity = limit;
    auto *grown = static_cast<unsigned char *>(realloc(unit->input, capacity));
    if (grown == nullptr) return false;
    unit->input = grown;
    unit->inputCapacity = capacity;
    return true;
}

void StartUnit(Unit *unit, int64_t offset) {
    unit->inputLength = 0;
    unit->outputHint = 0;
    unit->variant = 1;
    unit->memberStart = offset;
    unit->firstOfMember = true;
    unit->members = 0;
    unit->inputEnd = offset;
}

}  // namespace

struct UnitSplitter {
    int compression;
    CompressedInput *input;
    int64_t offset;  // the next member's start
    UnitLimits limits;
    // bzip2 reads its input as bits; the scanner's state lives here.
    struct Bits *bits;
};

namespace {

// --- gzip members as bgzip writes them ------------------------------------

// A member whose header carries the subfield "BC" of two bytes, its whole
// length less one (the BGZF block size).  A gzip member without one is no
// unit: its end is known only by decoding it.
constexpr size_t kGzipFixedHeader = 12;  // through XLEN

int64_t BgzfMemberLength(const unsigned char *header, size_t held) {
    if (held < kGzipFixedHeader || header[0] != 0x1f || header[1] != 0x8b || header[2] != 8 ||
        (header[3] & 4) == 0) {
        return -1;
    }
    const size_t extra = Little16(header + 10);
    if (held < kGzipFixedHeader + extra) return -1;
    const unsigned char *field = header + kGzipFixedHeader;
    size_t at = 0;
    while (at + 4 <= extra) {
        const size_t length = Little16(field + at + 2);
        if (field[at] == 'B' && field[at + 1] == 'C' && length == 2 && at + 6 <= extra) {
            return static_cast<int64_t>(Little16(field + at + 4)) + 1;
        }
        at += 4 + length;
    }
    return -1;
}

// Whether a gzip member's header seems to begin at bytes: its magic and
// method, no reserved flag, a compression level gzip writes and a known
// system.  Inside deflated data that is seldom so, and never trusted: the
// unit before it must decode to its last byte exactly.
bool SeemsGzipHeader(const unsigned char *bytes) {
    return bytes[0] == 0x1f && bytes[1] == 0x8b && bytes[2] == 8 && (bytes[3] & 0xe0) == 0 &&
           (bytes[8] == 0 || bytes[8] == 2 || bytes[8] == 4) && (bytes[9] <= 13 || bytes[9] == 255);
}

// Members one after another, as cat and gzip of several files make them:
// nothing but decoding says where one ends, so a unit is cut where the
// next member's header seems to begin, the last such place within a unit's
// worth (or the first after it).  A place that only seemed so leaves the
// unit before it cut off inside a member: its thread fails, and the serial
// decoder goes on from that unit's start, which the unit before ended
// exactly.
int NextGzipMembers(UnitSplitter *splitter, Unit *unit, int64_t *resumeAt) {
    *resumeAt = splitter->offset;
    constexpr size_t kHeader = 10;
    constexpr size_t kLeastMember = 18;  // a header and a trailer, and nothing between
    // Read a megabyte at a time, as far as the cut is still open: most
    // units are cut within the first.
    constexpr size_t kStep = kUnitTarget + 64 * kKiB;
    const size_t limit = splitter->limits.input;
    size_t held = 0;
    size_t cut = 0;
    size_t at = kLeastMember;
    bool decided = false;
    bool ended = false;
    while (!decided && !ended && held < limit) {
        const size_t want = held + kStep < limit ? held + kStep : limit;
        if (!Grow(unit, want, limit)) return kSplitEnd;
        const int64_t got = ReadFully(splitter->input, splitter->offset + static_cast<int64_t>(held),
                                      unit->input + held, want - held);
        if (got < 0) return kSplitEnd;
        ended = static_cast<size_t>(got) < want - held;
        held += static_cast<size_t>(got);
        if (held < kLeastMember || !SeemsGzipHeader(unit->input)) return kSplitEnd;
        for (; at + kHeader <= held; ++at) {
            const auto *found =
                static_cast<const unsigned char *>(memchr(unit->input + at, 0x1f, held - kHeader - at + 1));
            if (found == nullptr) {
                at = held - kHeader + 1;
                break;
            }
            at = static_cast<size_t>(found - unit->input);
            if (!SeemsGzipHeader(found)) continue;
            if (at > kUnitTarget && cut > 0) {
                decided = true;
                break;
            }
            cut = at;
            if (at > kUnitTarget) {
                decided = true;
                break;
            }
        }
        // Every place up to a unit's worth has been looked at.
        if (cut > 0 && held >= kUnitTarget + kHeader) decided = true;
    }
    if (cut == 0) return kSplitEnd;
    unit->inputLength = cut;
    unit->members = 1;
    // Text deflates to about a quarter; the thread grows the room where
    // that is too little.
    unit->outputHint = cut * 4;
    splitter->offset += static_cast<int64_t>(cut);
    unit->inputEnd = splitter->offset;
    return kSplitUnit;
}

int NextGzip(UnitSplitter *splitter, Unit *unit, int64_t *resumeAt) {
    StartUnit(unit, splitter->offset);
    // A BGZF member is at most 64 KiB: its header is read first, then the
    // rest of the member after it.
    constexpr size_t kHeaderRead = 64;
    constexpr size_t kMemberMost = 64 * kKiB;
    while (unit->inputLength < kUnitTarget) {
        const size_t at = unit->inputLength;
        if (!Grow(unit, at + kMemberMost, splitter->limits.input)) break;
        const int64_t got = ReadFully(splitter->input, splitter->offset, unit->input + at, kHeaderRead);
        if (got <= 0) break;
        const int64_t length = BgzfMemberLength(unit->input + at, static_cast<size_t>(got));
        if (length < 18 ||
            (length > got && ReadFully(splitter->input, splitter->offset + got, unit->input + at + got,
                                       static_cast<size_t>(length - got)) != length - got)) {
            break;
        }
        // The trailer's last four bytes: the decoded length, modulo 2^32.
        unit->inputLength += static_cast<size_t>(length);
        unit->outputHint += Little32(unit->input + at + length - 4);
        ++unit->members;
        splitter->offset += length;
    }
    unit->inputEnd = splitter->offset;
    if (unit->members > 0) return kSplitUnit;
    return NextGzipMembers(splitter, unit, resumeAt);
}

// --- zstd frames ------------------------------------------------------------

constexpr uint32_t kZstdMagic = 0xFD2FB528u;
constexpr uint32_t kZstdSkippable = 0x184D2A50u;  // the low four bits vary
constexpr size_t kZstdBlockMost = 128 * kKiB;

// Makes sure the unit holds the input up to its byte end (from the unit's
// start), reading ahead; false where the input ends first or a frame grows
// past the unit's limit.
bool Hold(UnitSplitter *splitter, Unit *unit, int64_t unitStart, size_t end, size_t *held) {
    if (end <= *held) return true;
    size_t want = end + 256 * kKiB;
    if (want > splitter->limits.input) want = splitter->limits.input;
    if (end > want || !Grow(unit, want, splitter->limits.input)) return false;
    const int64_t got =
        ReadFully(splitter->input, unitStart + static_cast<int64_t>(*held), unit->input + *held, want - *held);
    if (got < 0) return false;
    *held += static_cast<size_t>(got);
    return end <= *held;
}

// The length of the frame at the unit's byte at and the most it decodes to;
// false where it is no frame or no whole one within the limits.
bool WalkZstdFrame(UnitSplitter *splitter, Unit *unit, int64_t unitStart, size_t at, size_t *held, size_t *length,
                   size_t *decoded) {
    if (!Hold(splitter, unit, unitStart, at + 8, held)) return false;
    const unsigned char *start = unit->input + at;
    const uint32_t magic = Little32(start);
    if ((magic & 0xFFFFFFF0u) == kZstdSkippable) {
        const size_t size = 8 + static_cast<size_t>(Little32(start + 4));
        if (!Hold(splitter, unit, unitStart, at + size, held)) return false;
        *length = size;
        *decoded = 0;
        return true;
    }
    if (magic != kZstdMagic) return false;
    const unsigned char descriptor = start[4];
    const int contentFlag = descriptor >> 6;
    const bool singleSegment = (descriptor & 0x20) != 0;
    const bool checksum = (descriptor & 0x04) != 0;
    const int dictionaryFlag = descriptor & 3;
    if ((descriptor & 0x08) != 0) return false;  // reserved: the decoder names it
    static const size_t kDictionaryBytes[] = {0, 1, 2, 4};
    static const size_t kContentBytes[] = {0, 2, 4, 8};
    size_t contentBytes = kContentBytes[contentFlag];
    if (contentFlag == 0 && singleSegment) contentBytes = 1;
    const size_t header = 5 + (singleSegment ? 0 : 1) + kDictionaryBytes[dictionaryFlag] + contentBytes;
    if (!Hold(splitter, unit, unitStart, at + header, held)) return false;
    start = unit->input + at;
    uint64_t window = 0;
    if (!singleSegment) {
        const unsigned char code = start[5];
        const uint64_t base = UINT64_C(1) << (10 + (code >> 3));
        window = base + (base / 8) * (code & 7);
    }
    uint64_t windowHeld = window;
    if (contentBytes > 0) {
        const unsigned char *field = start + header - contentBytes;
        uint64_t content = 0;
        for (size_t i = contentBytes; i-- > 0;) content = content << 8 | field[i];
        if (contentBytes == 2) content += 256;
        // A frame that says it decodes to more than a unit may is no unit,
        // before a byte of it is walked.
        if (content > splitter->limits.output) return false;
        if (singleSegment) window = content;
        if (singleSegment || content < windowHeld) windowHeld = content;
    }
    // The decoder holds a window of the size the frame asks for, or of its
    // content where that is smaller: a frame that asks for more than a
    // unit may decode to would have every thread hold that much.
    if (windowHeld > splitter->limits.output) return false;
    const size_t blockMost = window < kZstdBlockMost ? static_cast<size_t>(window) : kZstdBlockMost;
    size_t walk = at + header;
    size_t bound = 0;
    for (;;) {
        if (!Hold(splitter, unit, unitStart, walk + 3, held)) return false;
        const uint32_t block = Little24(unit->input + walk);
        const bool last = (block & 1) != 0;
        const int type = static_cast<int>(block >> 1) & 3;
        const size_t size = block >> 3;
        walk += 3;
        switch (type) {
        case 0:  // raw
            walk += size;
            bound += size;
            break;
        case 1:  // one byte repeated
            walk += 1;
            bound += size;
            break;
        case 2:
            walk += size;
            bound += blockMost;
            break;
        default:
            return false;
        }
        if (bound > splitter->limits.output || walk > splitter->limits.input) return false;
        if (last) break;
    }
    if (checksum) walk += 4;
    if (!Hold(splitter, unit, unitStart, walk, held)) return false;
    *length = walk - at;
    *decoded = bound;
    return true;
}

int NextZstd(UnitSplitter *splitter, Unit *unit, int64_t *resumeAt) {
    StartUnit(unit, splitter->offset);
    const int64_t unitStart = splitter->offset;
    size_t held = 0;
    while (unit->inputLength < kUnitTarget) {
        size_t length = 0;
        size_t decoded = 0;
        if (!WalkZstdFrame(splitter, unit, unitStart, unit->inputLength, &held, &length, &decoded)) break;
        if (unit->outputHint + decoded > splitter->limits.output) break;
        unit->inputLength += length;
        unit->outputHint += decoded;
        ++unit->members;
    }
    splitter->offset = unitStart + static_cast<int64_t>(unit->inputLength);
    unit->inputEnd = splitter->offset;
    if (unit->members > 0) return kSplitUnit;
    *resumeAt = splitter->offset;
    return kSplitEnd;
}

}  // namespace

// --- bzip2 blocks ---------------------------------------------------------

// A stream is "BZh" and a digit (the block size in 100 kB), then blocks,
// each from a 48-bit magic number to the next, then the end's magic number,
// the stream's check (the blocks' checks, each rotated into the last) and
// zero bits to a whole byte.  Nothing aligns a block to a byte.
struct Bits {
    // The compressed bytes from the byte that holds the current block's
    // first bit; base is that byte's input offset.
    unsigned char *bytes;
    size_t held;
    size_t capacity;
    int64_t base;
    bool ended;
    bool failed;
    // In the stream now being split.
    int64_t streamStart;
    char level;
    int64_t blockBit;   // the current block's first bit, from base's byte
    uint32_t combined;  // the check of the blocks given so far
    uint64_t scanned;   // bits shifted into the scanner, from base's byte
    uint64_t window;    // the last 64 bits the scanner saw
};

namespace {

constexpr uint64_t kBlockMagic = UINT64_C(0x314159265359);
constexpr uint64_t kEndMagic = UINT64_C(0x177245385090);
constexpr uint64_t kMagicMask = (UINT64_C(1) << 48) - 1;
constexpr size_t kBitsRead = 1 * kMiB;
// The longest compressed block: 900 kB of symbols at the longest code (20
// bits) with its tables, rounded up.  A block found longer is damage, or a
// magic number that the scan missed: the serial decoder says which.
constexpr size_t kBzip2BlockMost = 2400 * kKiB;

uint64_t BitsAt(const Bits *bits, int64_t bit, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t at = bit + i;
        value = value << 1 | ((bits->bytes[at >> 3] >> (7 - (at & 7))) & 1);
    }
    return value;
}

// Reads more after what is held; false at the end or on a failed read.
bool ReadMoreBits(UnitSplitter *splitter) {
    Bits *bits = splitter->bits;
    if (bits->ended || bits->failed) return false;
    if (bits->held + kBitsRead > bits->capacity) {
        // Keep from the current block's first byte on.
        const size_t keep = static_cast<size_t>(bits->blockBit >> 3);
        memmove(bits->bytes, bits->bytes + keep, bits->held - keep);
        bits->held -= keep;
        bits->base += static_cast<int64_t>(keep);
        bits->blockBit -= static_cast<int64_t>(keep) * 8;
        bits->scanned -= static_cast<uint64_t>(keep) * 8;
        if (bits->held + kBitsRead > bits->capacity) return false;
    }
    const int64_t got = ReadFully(splitter->input, bits->base + static_cast<int64_t>(bits->held),
                                  bits->bytes + bits->held, kBitsRead);
    if (got < 0) {
        bits->failed = true;
        return false;
    }
    if (got == 0) bits->ended = true;
    bits->held += static_cast<size_t>(got);
    return got > 0;
}

// Starts a stream at splitter->offset: false where none begins there with
// a block (the end, padding, garbage, an empty stream: the serial decoder's).
bool StartStream(UnitSplitter *splitter) {
    Bits *bits = splitter->bits;
    bits->held = 0;
    bits->base = splitter->offset;
    bits->ended = false;
    bits->blockBit = 0;
    bits->scanned = 0;
    bits->window = 0;
    while (bits->held < 10 && ReadMoreBits(splitter)) {
    }
    if (bits->held < 10) return false;
    const unsigned char *b = bits->bytes;
    if (b[0] != 'B' || b[1] != 'Z' || b[2] != 'h' || b[3] < '1' || b[3] > '9') return false;
    if (BitsAt(bits, 32, 48) != kBlockMagic) return false;
    bits->streamStart = splitter->offset;
    bits->level = static_cast<char>(b[3]);
    bits->blockBit = 32;
    bits->combined = 0;
    // The scan goes on after the first magic number.
    bits->scanned = 32 + 48;
    bits->window = kBlockMagic;
    return true;
}

// For the two bytes before the one a magic number would end in: which of
// the eight places it could end at agree with them.  A magic number that
// ends shift bits before that byte's end holds them as its bits 8 - shift
// to 23 - shift, whole for every shift.
struct Candidates {
    unsigned char places[65536];
    Candidates() {
        memset(places, 0, sizeof places);
        for (int shift = 0; shift < 8; ++shift) {
            for (const uint64_t magic : {kBlockMagic, kEndMagic}) {
                places[(magic >> (8 - shift)) & 0xFFFF] |= static_cast<unsigned char>(1u << shift);
            }
        }
    }
    unsigned char operator[](uint64_t key) const { return places[key]; }
};

const Candidates &CandidateTable() {
    static const Candidates table;
    return table;
}

// Finds the next magic number after the current block's first: its bit,
// from base's byte, and whether it ends the stream.  False at the input's
// end or past a block's longest.
bool ScanToMagic(UnitSplitter *splitter, int64_t *found, bool *end) {
    Bits *bits = splitter->bits;
    const Candidates &candidates = CandidateTable();
    for (;;) {
        // Bit by bit to the next whole byte, then a byte at a time.
        while (bits->scanned < static_cast<uint64_t>(bits->held) * 8) {
            if ((bits->scanned & 7) == 0) break;
            const uint64_t at = bits->scanned;
            bits->window = bits->window << 1 | ((bits->bytes[at >> 3] >> (7 - (at & 7))) & 1);
            ++bits->scanned;
            const uint64_t low = bits->window & kMagicMask;
            if (low == kBlockMagic || low == kEndMagic) {
                *found = static_cast<int64_t>(bits->scanned) - 48;
                *end = low == kEndMagic;
                return true;
            }
        }
        size_t at = static_cast<size_t>(bits->scanned >> 3);
        uint64_t window = bits->window;
        while (at < bits->held) {
            window = window << 8 | bits->bytes[at];
            ++at;
            // Almost no byte ends a magic number: the two before it tell
            // most apart at once (see Candidates)...
            if (candidates[(window >> 8) & 0xFFFF] == 0) continue;
            // ...and the eight places one may end in this byte are looked
            // at where they do not, the earliest first.
            for (int shift = 7; shift >= 0; --shift) {
                const uint64_t low = (window >> shift) & kMagicMask;
                if (low == kBlockMagic || low == kEndMagic) {
                    const uint64_t endBit = static_cast<uint64_t>(at) * 8 - static_cast<uint64_t>(shift);
                    bits->scanned = endBit;
                    bits->window = window >> shift;
                    *found = static_cast<int64_t>(endBit) - 48;
                    *end = low == kEndMagic;
                    return true;
                }
            }
        }
        bits->scanned = static_cast<uint64_t>(at) * 8;
        bits->window = window;
        if (bits->scanned - static_cast<uint64_t>(bits->blockBit) > kBzip2BlockMost * 8) return false;
        if (!ReadMoreBits(splitter)) return false;
    }
}

// Appends count bits from bits' bit from into out at its bit *outBit.
void CopyBits(const Bits *bits, int64_t from, int64_t count, unsigned char *out, int64_t *outBit) {
    // Whole bytes where both sides align the same way; here the output
    // starts byte-aligned after the stream header, so the source's shift is
    // the only one.
    const int shift = static_cast<int>(from & 7);
    int64_t done = 0;
    if ((*outBit & 7) == 0) {
        const unsigned char *source = bits->bytes + (from >> 3);
        unsigned char *target = out + (*outBit >> 3);
        const int64_t whole = count / 8;
        if (shift == 0) {
            memcpy(target, source, static_cast<size_t>(whole));
        } else {
            for (int64_t i = 0; i < whole; ++i) {
                target[i] = static_cast<unsigned char>(source[i] << shift | source[i + 1] >> (8 - shift));
            }
        }
        done = whole * 8;
        *outBit += done;
    }
    for (; done < count; ++done) {
        const int64_t at = from + done;
        const int bit = (bits->bytes[at >> 3] >> (7 - (at & 7))) & 1;
        const int64_t o = *outBit;
        if ((o & 7) == 0) out[o >> 3] = 0;
        out[o >> 3] = static_cast<unsigned char>(out[o >> 3] | bit << (7 - (o & 7)));
        ++*outBit;
    }
}

void PutBits(uint64_t value, int count, unsigned char *out, int64_t *outBit) {
    for (int i = count - 1; i >= 0; --i) {
        const int bit = static_cast<int>((value >> i) & 1);
        const int64_t o = *outBit;
        if ((o & 7) == 0) out[o >> 3] = 0;
        out[o >> 3] = static_cast<unsigned char>(out[o >> 3] | bit << (7 - (o & 7)));
        ++*outBit;
    }
}

int NextBzip2(UnitSplitter *splitter, Unit *unit, int64_t *resumeAt) {
    Bits *bits = splitter->bits;
    if (bits->streamStart < 0) {
        if (!StartStream(splitter)) {
            *resumeAt = splitter->offset;
            return kSplitEnd;
        }
    }
    // From here on, whatever goes wrong sends the serial decoder back to
    // the stream's start.
    *resumeAt = bits->streamStart;
    int64_t next = 0;
    bool end = false;
    if (!ScanToMagic(splitter, &next, &end)) {
        bits->streamStart = -1;
        return kSplitEnd;
    }
    const int64_t blockBits = next - bits->blockBit;
    // The block's check, just after its magic number.
    const auto check = static_cast<uint32_t>(BitsAt(bits, bits->blockBit + 48, 32));
    // The unit: a stream of this block alone, whose own check is the
    // block's (rotated into zero).
    const size_t bytes = 4 + static_cast<size_t>(blockBits / 8) + 1 + 10 + 1;
    if (blockBits < 48 + 32 || !Grow(unit, bytes, splitter->limits.input)) {
        bits->streamStart = -1;
        return kSplitEnd;
    }
    StartUnit(unit, bits->streamStart);
    unit->firstOfMember = bits->blockBit == static_cast<int64_t>(bits->streamStart - bits->base) * 8 + 32;
    unit->members = unit->firstOfMember ? 1 : 0;
    memcpy(unit->input, "BZh", 3);
    unit->input[3] = static_cast<unsigned char>(bits->level);
    int64_t outBit = 32;
    CopyBits(bits, bits->blockBit, blockBits, unit->input, &outBit);
    PutBits(kEndMagic, 48, unit->input, &outBit);
    PutBits(check, 32, unit->input, &outBit);
    unit->inputLength = static_cast<size_t>((outBit + 7) / 8);
    // Text decodes to about the block size; runs of one byte to far more,
    // which the decoder grows into.
    unit->outputHint = static_cast<size_t>(bits->level - '0') * 100000 + 64 * kKiB;
    bits->combined = (bits->combined << 1 | bits->combined >> 31) ^ check;
    bits->blockBit = next;
    if (!end) {
        unit->inputEnd = bits->base + (next >> 3);
        return kSplitUnit;
    }
    // The stream's end: its check, then the next stream at the next byte.
    // Reading more may move what is held, and blockBit with it.
    while (static_cast<int64_t>(bits->held) * 8 < bits->blockBit + 48 + 32 && ReadMoreBits(splitter)) {
    }
    const int64_t endBit = bits->blockBit;
    if (static_cast<int64_t>(bits->held) * 8 < endBit + 48 + 32 ||
        static_cast<uint32_t>(BitsAt(bits, endBit + 48, 32)) != bits->combined) {
        // Cut off, or the blocks' checks do not add up: the serial
        // decoder's to name.
        bits->streamStart = -1;
        return kSplitEnd;
    }
    splitter->offset = bits->base + (endBit + 48 + 32 + 7) / 8;
    unit->inputEnd = splitter->offset;
    bits->streamStart = -1;
    return kSplitUnit;
}

}  // namespace

bool SplitsIntoUnits(int compression) {
    return compression == kCompressionGzip || compression == kCompressionZstd || compression == kCompressionBzip2;
}

UnitSplitter *UnitSplitterOpen(int compression, CompressedInput *input, int64_t offset) {
    if (!SplitsIntoUnits(compression)) return nullptr;
    auto *splitter = new (std::nothrow) UnitSplitter{};
    if (splitter == nullptr) return nullptr;
    splitter->compression = compression;
    splitter->input = input;
    splitter->offset = offset;
    switch (compression) {
    case kCompressionGzip:
        // bgzip's units hold about a megabyte; members cut where the next
        // seems to begin may be larger, and each is whole in its unit.
        splitter->limits = {4 * kMiB, 12 * kMiB};
        break;
    case kCompressionZstd:
        // pzstd's frames decode to 8 MiB each at its usual levels, and hold
        // as much where the data do not compress.
        splitter->limits = {9 * kMiB, 9 * kMiB};
        break;
    default:
        splitter->limits = {kBzip2BlockMost + 64 * kKiB, 6 * kMiB};
        splitter->bits = new (std::nothrow) Bits{};
        if (splitter->bits != nullptr) {
            splitter->bits->capacity = kBzip2BlockMost + 2 * kBitsRead;
            splitter->bits->bytes = static_cast<unsigned char *>(malloc(splitter->bits->capacity));
            splitter->bits->streamStart = -1;
        }
        if (splitter->bits == nullptr || splitter->bits->bytes == nullptr) {
            UnitSplitterClose(splitter);
            return nullptr;
        }
        break;
    }
    return splitter;
}

UnitLimits UnitSplitterLimits(const UnitSplitter *splitter) { return splitter->limits; }

int UnitSplitterNext(UnitSplitter *splitter, Unit *unit, int64_t *resumeAt) {
    switch (splitter->compression) {
    case kCompressionGzip:
        return NextGzip(splitter, unit, resumeAt);
    case kCompressionZstd:
        return NextZstd(splitter, unit, resumeAt);
    default:
        return NextBzip2(splitter, unit, resumeAt);
    }
}

void UnitSplitterClose(UnitSplitter *splitter) {
    if (splitter == nullptr) return;
    if (splitter->bits != nullptr) free(splitter->bits->bytes);
    delete splitter->bits;
    delete splitter;
}
