// scan.cpp - the header scan.  One pass from the archive's first byte, one
// 512-byte header at a time; member data is passed over with a seek, except
// for the one member an extraction copies out.
//
// Nothing from the archive is trusted: every field is read within its own
// width and the block, a size that cannot be a member's is treated like a
// corrupted field, and every seek goes strictly forward, so that no archive
// and no stream can make the scan read out of bounds, loop, or go back.
#include <stdint.h>
#include <string.h>

#include "platform/platform.h"
#include "resources/strings.h"
#include "scan/scan.h"

namespace {

using namespace layout;

struct HeaderLayout {
    bool standard;
    int32_t nameLimit;
    int32_t sizeOffset;
    int32_t timeOffset;
};

HeaderLayout ChooseLayout(const unsigned char *header) {
    if (memcmp(header + kMarkerOffset, kMarkerText, static_cast<size_t>(kMarkerLength)) == 0) {
        return {false, kExtendedNameWidth, kExtendedSizeOffset, kExtendedTimeOffset};
    }
    return {true, kStandardNameWidth, kStandardSizeOffset, kStandardTimeOffset};
}

// Links, devices, directories and FIFOs have no data blocks of their own,
// whatever their size field says: GNU tar, bsdtar, Python's tarfile and
// Go's archive/tar all read the next header at the very next block.  The
// extended layout has no type byte where the standard one has it.
bool HeaderOnly(const unsigned char *header, const HeaderLayout &fields) {
    if (!fields.standard) return false;
    const unsigned char type = header[kStandardTypeOffset];
    if (type >= kTypeHardLink && type <= kTypeFifo) return true;
    if (type != kTypeOldStyle) return false;
    const size_t length = strnlen(reinterpret_cast<const char *>(header), static_cast<size_t>(fields.nameLimit));
    return length > 0 && header[length - 1] == kOldStyleDirectoryEnd;
}

bool IsOctalDigit(unsigned char c) { return c >= '0' && c <= '7'; }

// Writers pad numeric fields with spaces or zero bytes on either side of the
// digits.  Anything else (8, 9, letters, the base-256 form GNU tar uses for
// large values) is a field this reader cannot take at its word.
bool SizeFieldValid(const unsigned char *field) {
    for (int32_t i = 0; i < kSizeFieldWidth; ++i) {
        const unsigned char c = field[i];
        if (c != 0 && c != ' ' && !IsOctalDigit(c)) return false;
    }
    return true;
}

// What the C library's number conversions skip before the digits.  A zero
// byte is not among them: GNU tar, bsdtar and Python's tarfile all read a
// field that begins with one as holding no number, and skipping it would
// let padding in front of stray digits move the scan past real headers.
bool IsWhiteSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips leading white space within the field's first width bytes, then reads
// octal digits until a byte that is not one or until limit.  Answers false
// when no digit was found or the value does not fit 63 bits.
bool ParseOctal(const unsigned char *field, int32_t width, int32_t limit, uint64_t *value) {
    int32_t i = 0;
    while (i < width && IsWhiteSpace(field[i])) ++i;
    // Digits must begin inside the field: a blank field is no number, not
    // the start of the next field's digits.
    if (i == width) return false;
    uint64_t v = 0;
    int32_t digits = 0;
    for (; i < limit && IsOctalDigit(field[i]); ++i, ++digits) {
        if (v > (static_cast<uint64_t>(INT64_MAX) >> 3)) return false;
        v = (v << 3) | static_cast<uint64_t>(field[i] - '0');
    }
    if (digits == 0) return false;
    *value = v;
    return true;
}

// A size field without digits means an empty member.
uint64_t ParseSize(const unsigned char *field) {
    uint64_t size = 0;
    return ParseOctal(field, kSizeFieldWidth, kSizeFieldWidth, &size) ? size : 0;
}

// Where the header after this member begins: its data rounded up to whole
// blocks.  Computed in 64 bits; the caller checks that it fits a position.
int64_t NextHeaderPosition(int32_t position, int32_t size) {
    const int64_t blocks = (static_cast<int64_t>(size) + kBlockSize - 1) / kBlockSize;
    return static_cast<int64_t>(position) + blocks * kBlockSize;
}

// The last moment a scan converted and what the system made of it.  The
// zone stays as it was looked up at the scan's start, so a moment converts
// the same way every time; archives written in one go (a checkout, a build
// tree) hold long runs of equal times, and the conversion costs more than
// the rest of an entry together.
struct LocalTimeMemo {
    bool filled;     // false until the first conversion
    bool converted;  // whether seconds is shown as a date
    uint64_t seconds;
    CalendarTime local;
};

// The time field runs on without a width of its own (some writers fill all
// twelve bytes), but never past the block.
bool ParseTime(const unsigned char *header, int32_t timeOffset, uint64_t *seconds) {
    return ParseOctal(header + timeOffset, kSizeFieldWidth, kBlockSize - timeOffset, seconds);
}

// Whether the listing shows a moment as a date: the system converts it, and
// its year fits the date text.
bool ShownAsDate(uint64_t seconds, CalendarTime *local) {
    return PlatformLocalTime(static_cast<int64_t>(seconds), local) && local->year >= 1 && local->year <= 9999;
}

// A field without digits, a moment the system cannot convert, or a year the
// date text cannot show leaves the entry without a date.
void StoreDate(EntryRecord *entry, const unsigned char *header, int32_t timeOffset,
               LocalTimeMemo *memo) {
    uint64_t seconds = 0;
    if (!ParseTime(header, timeOffset, &seconds)) return;
    if (!memo->filled || memo->seconds != seconds) {
        memo->filled = true;
        memo->seconds = seconds;
        memo->converted = ShownAsDate(seconds, &memo->local);
    }
    if (!memo->converted) return;
    const CalendarTime &local = memo->local;
    entry->year = static_cast<int32_t>(local.year);
    entry->month = static_cast<uint8_t>(local.month);
    entry->day = static_cast<uint8_t>(local.day);
    entry->hour = static_cast<uint8_t>(local.hour);
    entry->minute = static_cast<uint8_t>(local.minute);
}

// The time an extracted file keeps: the member's own, when the listing shows
// it as a date.  A member listed without a date keeps the time of writing.
ModificationTime MemberTime(const unsigned char *header, int32_t timeOffset) {
    uint64_t seconds = 0;
    CalendarTime local;
    if (!ParseTime(header, timeOffset, &seconds) || !ShownAsDate(seconds, &local)) return {false, 0};
    return {true, static_cast<int64_t>(seconds)};
}

void WarnCorrupted(void *ownerWindow) {
    char caption[kTextBufferSize];
    char text[kTextBufferSize];
    PlatformLoadText(moduleInstance, TR_TEXT_CAPTION_ID, caption, kTextBufferSize);
    PlatformLoadText(moduleInstance, TR_TEXT_WARNING_ID, text, kTextBufferSize);
    PlatformMessageBox(ownerWindow, text, caption);
}

}  // namespace

int32_t SkipMemberData(HostStream *stream, int32_t position, int32_t size) {
    const int64_t next = NextHeaderPosition(position, size);
    if (position < 0 || size < 0 || next > INT32_MAX) return kScanStreamFailure;
    return StreamSeek(stream, static_cast<int32_t>(next)) != 0 ? kScanOk : kScanStreamFailure;
}

int32_t WriteMember(const char *targetPath, int32_t size, ModificationTime modified, HostStream *stream) {
    OutputFile file;
    if (!PlatformCreateOutput(targetPath, size, &file)) return kScanStreamFailure;
    int32_t remaining = size;
    while (remaining > 0) {
        const int32_t wanted = remaining < kCopyChunk ? remaining : kCopyChunk;
        // Each chunk is read straight into the output buffer: a copy through
        // a chunk of our own cost as much as the rest of the loop together.
        unsigned char *room = PlatformOutputRoom(&file, wanted);
        const int32_t delivered = room != nullptr ? StreamRead(stream, room, wanted) : -1;
        // A short read is no error; the loop asks again for the rest.  A read
        // that delivers nothing means the archive ends inside the member.
        if (delivered <= 0) {
            PlatformDiscardOutput(&file);
            return kScanStreamFailure;
        }
        PlatformOutputFilled(&file, delivered);
        remaining -= delivered;
    }
    return PlatformCommitOutput(&file, targetPath, modified) ? kScanOk : kScanStreamFailure;
}

int32_t ScanArchive(void *ownerWindow, MemoryServices *services, HostStream *stream,
                    EntryList **listOut, int32_t index, const char *targetPath) {
    *listOut = nullptr;
    const bool listing = index < 0;
    int32_t result = kScanOk;
    int32_t runningIndex = 0;

    if (StreamRewind(stream) == 0) return kScanStreamFailure;
    if (listing) PlatformPrepareLocalTime();
    LocalTimeMemo dates{};

    // A short read keeps the bytes a previous header left, as the buffer did
    // before; the first header finds zeros there.
    unsigned char header[kBlockSize];
    memset(header, 0, sizeof header);
    // Where the last header was read from: the stream's answers to tell must
    // lie beyond it, or the walk could go back or stand still.
    int64_t headerStart = 0;

    int32_t delivered = StreamRead(stream, header, kBlockSize);
    for (;;) {
        if (delivered < 0) {
            result = kScanStreamFailure;
            break;
        }
        if (delivered == 0 || header[0] == 0) break;

        const HeaderLayout fields = ChooseLayout(header);
        const unsigned char *sizeField = header + fields.sizeOffset;
        if (!SizeFieldValid(sizeField)) {
            WarnCorrupted(ownerWindow);
            break;
        }
        const uint64_t parsedSize = ParseSize(sizeField);
        if (parsedSize > static_cast<uint64_t>(INT32_MAX)) {
            WarnCorrupted(ownerWindow);
            break;
        }
        const auto size = static_cast<int32_t>(parsedSize);
        // The entry keeps the size its field holds; only the walk passes
        // over no data.
        const bool headerOnly = HeaderOnly(header, fields);
        const int32_t dataSize = headerOnly ? 0 : size;

        const int32_t position = StreamTell(stream);
        if (position < 0 || position < headerStart + delivered) {
            result = kScanStreamFailure;
            break;
        }
        // Data that would end beyond the largest position belongs to no
        // archive this reader can address.
        if (NextHeaderPosition(position, dataSize) > INT32_MAX) {
            WarnCorrupted(ownerWindow);
            break;
        }

        if (listing) {
            const int32_t countBefore = *listOut != nullptr ? (*listOut)->count : 0;
            if (AppendEntry(services, listOut, header, fields.nameLimit, size) != TR_OK) {
                result = kScanNoMemory;
                break;
            }
            if ((*listOut)->count > countBefore) {
                StoreDate(&ListEntries(*listOut)[countBefore], header, fields.timeOffset, &dates);
            }
        } else if (runningIndex == index) {
            // An empty file in place of a link or a device would have the
            // user believe the member is there; nothing to write is no
            // success, and a file of that name stays as it was.
            if (headerOnly) return kScanStreamFailure;
            const int32_t written =
                WriteMember(targetPath, size, MemberTime(header, fields.timeOffset), stream);
            StreamFinish(stream);
            return written;
        } else {
            ++runningIndex;
        }

        if (SkipMemberData(stream, position, dataSize) != kScanOk) {
            result = kScanStreamFailure;
            break;
        }
        headerStart = NextHeaderPosition(position, dataSize);
        delivered = StreamRead(stream, header, kBlockSize);
    }

    if (*listOut != nullptr) (*listOut)->state = kListComplete;
    // An extraction that ends here never reached its member: no file.
    if (!listing) return kScanStreamFailure;
    return result;
}
