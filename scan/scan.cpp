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
#include "tarformat/header.h"

namespace {

using tarformat::kBlockSize;
using tarformat::NextHeaderPosition;

// Reads one header block: until the block is full or a read delivers
// nothing, since a stream may deliver less than was asked for at any read.
// Answers the bytes delivered (fewer than a block only where the stream
// ended), or -1 for an answer no stream may give.
int32_t ReadHeader(HostStream *stream, unsigned char *header) {
    int32_t filled = 0;
    while (filled < kBlockSize) {
        const int32_t delivered = StreamRead(stream, header + filled, kBlockSize - filled);
        if (delivered < 0) return -1;
        if (delivered == 0) break;
        filled += delivered;
    }
    return filled;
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

// Whether the listing shows a moment as a date: the system converts it, and
// its year fits the date text.
bool ShownAsDate(uint64_t seconds, CalendarTime *local) {
    return PlatformLocalTime(static_cast<int64_t>(seconds), local) && local->year >= 1 && local->year <= 9999;
}

// A field without digits, a moment the system cannot convert, or a year the
// date text cannot show leaves the entry without a date.
void StoreDate(EntryRecord *entry, const unsigned char *header, const tarformat::Layout &fields,
               LocalTimeMemo *memo) {
    uint64_t seconds = 0;
    if (!tarformat::ModificationTime(header, fields, &seconds)) return;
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
ModificationTime MemberTime(const unsigned char *header, const tarformat::Layout &fields) {
    uint64_t seconds = 0;
    CalendarTime local;
    if (!tarformat::ModificationTime(header, fields, &seconds) || !ShownAsDate(seconds, &local)) return {false, 0};
    return {true, static_cast<int64_t>(seconds)};
}

void WarnCorrupted(void *ownerWindow) {
    char caption[layout::kTextBufferSize];
    char text[layout::kTextBufferSize];
    PlatformLoadText(moduleInstance, TR_TEXT_CAPTION_ID, caption, layout::kTextBufferSize);
    PlatformLoadText(moduleInstance, TR_TEXT_WARNING_ID, text, layout::kTextBufferSize);
    PlatformMessageBox(ownerWindow, text, caption);
}

}  // namespace

int32_t SkipMemberData(HostStream *stream, int32_t position, int32_t size) {
    const int64_t next = NextHeaderPosition(position, size);
    if (position < 0 || size < 0 || next > tarformat::kLargestPosition) return kScanStreamFailure;
    return StreamSeek(stream, static_cast<int32_t>(next)) != 0 ? kScanOk : kScanStreamFailure;
}

int32_t WriteMember(const char *targetPath, int32_t size, ModificationTime modified, HostStream *stream) {
    OutputFile file;
    if (!PlatformCreateOutput(targetPath, size, &file)) return kScanStreamFailure;
    int32_t remaining = size;
    while (remaining > 0) {
        const int32_t wanted = remaining < layout::kCopyChunk ? remaining : layout::kCopyChunk;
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

int32_t ScanArchive(void *ownerWindow, MemoryServices *services, HostStream *stream, EntryList **listOut,
                    int32_t index, const char *targetPath) {
    *listOut = nullptr;
    const bool listing = index < 0;
    int32_t result = kScanOk;
    int32_t runningIndex = 0;

    if (StreamRewind(stream) == 0) return kScanStreamFailure;
    if (listing) PlatformPrepareLocalTime();
    LocalTimeMemo dates{};

    unsigned char header[kBlockSize];
    // Where the last header was read from: the stream's answers to tell must
    // lie beyond it, or the walk could go back or stand still.
    int64_t headerStart = 0;

    int32_t delivered = ReadHeader(stream, header);
    for (;;) {
        if (delivered < 0) {
            result = kScanStreamFailure;
            break;
        }
        // A block the stream could not fill is where the archive ends, as
        // where it delivers nothing: what is there is no header.
        if (delivered < kBlockSize || header[0] == 0) break;

        const tarformat::Layout fields = tarformat::ChooseLayout(header);
        if (!tarformat::SizeFieldValid(header, fields)) {
            WarnCorrupted(ownerWindow);
            break;
        }
        const uint64_t parsedSize = tarformat::MemberSize(header, fields);
        if (parsedSize > static_cast<uint64_t>(tarformat::kLargestPosition)) {
            WarnCorrupted(ownerWindow);
            break;
        }
        const auto size = static_cast<int32_t>(parsedSize);
        // The entry keeps the size its field holds; only the walk passes
        // over no data.
        const auto dataSize = static_cast<int32_t>(tarformat::StoredDataSize(header, fields, size));

        const int32_t position = StreamTell(stream);
        if (position < 0 || position < headerStart + delivered) {
            result = kScanStreamFailure;
            break;
        }
        // Data that would end beyond the largest position belongs to no
        // archive this reader can address.
        if (NextHeaderPosition(position, dataSize) > tarformat::kLargestPosition) {
            WarnCorrupted(ownerWindow);
            break;
        }

        if (listing) {
            const int32_t countBefore = *listOut != nullptr ? (*listOut)->count : 0;
            if (AppendEntry(services, listOut, header, fields.name.width, size) != TR_OK) {
                result = kScanNoMemory;
                break;
            }
            if ((*listOut)->count > countBefore) {
                StoreDate(&ListEntries(*listOut)[countBefore], header, fields, &dates);
            }
        } else if (runningIndex == index) {
            // An empty file in place of a link or a device would have the
            // user believe the member is there, and a sparse member's data
            // or a volume's continuation written as the file would be a
            // file with other contents: nothing to write is no success, and
            // a file of that name stays as it was.
            if (!tarformat::DataAreFileContents(header, fields)) return kScanStreamFailure;
            const int32_t written = WriteMember(targetPath, size, MemberTime(header, fields), stream);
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
        delivered = ReadHeader(stream, header);
    }

    if (*listOut != nullptr) (*listOut)->state = kListComplete;
    // An extraction that ends here never reached its member: no file.
    if (!listing) return kScanStreamFailure;
    return result;
}
