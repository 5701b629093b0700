/*
 * layout.h - where things sit: the two TAR header layouts the scan reads and
 * the directory's record layout.  No other file knows these numbers.
 */
#ifndef TARREADER_SCAN_LAYOUT_H
#define TARREADER_SCAN_LAYOUT_H

#include <stdint.h>

#include "tarreader.h"

namespace layout {

// The archive is a run of 512-byte blocks; each header is one block and each
// member's data is padded to the next block boundary.
constexpr int32_t kBlockSize = 512;

// The name is text from offset 0.  In the standard layout its field is 100
// bytes and a name of exactly 100 characters has no zero byte in it (that is
// how TAR stores it), so the field's end is the name's end.  The extended
// layout has no name field width of its own; its marker begins at 260.
constexpr int32_t kNameOffset = 0;
constexpr int32_t kStandardNameWidth = 100;
constexpr int32_t kExtendedNameWidth = 260;

// Standard (v7 / ustar / GNU) layout.
constexpr int32_t kStandardSizeOffset = 124;
constexpr int32_t kStandardTimeOffset = 136;
// The type byte: '0' (or a zero byte in the oldest writers) for a file, a
// letter or digit for links, devices, directories and extension records.
constexpr int32_t kStandardTypeOffset = 156;
// Members described by their header alone: no data blocks follow them, even
// when the writer filled the size field (with the linked file's size, or
// junk), as several still do.  The six types are consecutive.
constexpr unsigned char kTypeHardLink = '1';
constexpr unsigned char kTypeSymbolicLink = '2';
constexpr unsigned char kTypeCharacterDevice = '3';
constexpr unsigned char kTypeBlockDevice = '4';
constexpr unsigned char kTypeDirectory = '5';
constexpr unsigned char kTypeFifo = '6';
// The oldest writers leave the type byte zero and mark a directory only by
// the slash that ends its name.
constexpr unsigned char kTypeOldStyle = '\0';
constexpr char kOldStyleDirectoryEnd = '/';

// The extended layout is recognised by this text at offset 260 (compared
// without a terminating zero) and moves the size and time fields.  A ustar
// header never matches: its magic "ustar" sits at 257.
constexpr int32_t kMarkerOffset = 260;
constexpr char kMarkerText[] = "Quorvendalix - Extended TAR Format";
constexpr int32_t kMarkerLength = sizeof(kMarkerText) - 1;
constexpr int32_t kExtendedSizeOffset = 332;
constexpr int32_t kExtendedTimeOffset = 344;

// Both numeric fields are 12 bytes of octal text.  The time field is read
// from its offset on without a width of its own (writers that fill all 12
// bytes leave no terminator), but never past the block.
constexpr int32_t kSizeFieldWidth = 12;

static_assert(kMarkerLength == 34, "the marker is 34 bytes");
static_assert(kMarkerOffset + kMarkerLength <= kExtendedSizeOffset, "marker before size");
static_assert(kExtendedTimeOffset + kSizeFieldWidth <= kBlockSize, "fields inside the block");
static_assert(kStandardNameWidth <= kStandardSizeOffset, "name before size");
static_assert(kStandardTimeOffset + kSizeFieldWidth <= kStandardTypeOffset, "time before type");
static_assert(kStandardTypeOffset < kMarkerOffset, "type byte inside the standard header");
static_assert(kTypeSymbolicLink == kTypeHardLink + 1 && kTypeCharacterDevice == kTypeHardLink + 2 &&
                  kTypeBlockDevice == kTypeHardLink + 3 && kTypeDirectory == kTypeHardLink + 4 &&
                  kTypeFifo == kTypeHardLink + 5,
              "the header-only types are consecutive");

// Directory limits; the two that hosts see are published in tarreader.h.
constexpr int32_t kMaxEntries = TR_MAX_ENTRIES;
constexpr int32_t kDisplayNameMax = TR_DISPLAY_NAME_MAX;  // longer names become "..." + tail
constexpr int32_t kShortenedTail = 47;        // characters kept after "..."
constexpr int32_t kEntryNameSize = 52;        // name field of an EntryRecord
constexpr int32_t kFirstCapacity = 30;
constexpr int32_t kFirstBlockBytes = 2000;    // a new list: capacity 30
constexpr int32_t kSmallGrowth = 30;          // while capacity < kGrowthSwitch
constexpr int32_t kLargeGrowth = 100;
constexpr int32_t kGrowthSwitch = 100;
constexpr int32_t kListHeaderSize = 16;
constexpr int32_t kEntryRecordSize = 64;

// Copying a member goes through one buffer of this size.
constexpr int32_t kCopyChunk = 2000;

// A target path, with its terminating zero, fits this many bytes.
constexpr int32_t kPathSize = 260;

// Warning texts load into buffers of this size.
constexpr int32_t kTextBufferSize = 128;

// Bytes a list block needs for a given capacity: the header, the entries and
// room for one entry more.
constexpr int32_t ListBlockBytes(int32_t capacity) {
    return capacity * kEntryRecordSize + kListHeaderSize + kEntryRecordSize;
}
static_assert(ListBlockBytes(kFirstCapacity) == kFirstBlockBytes, "first block is 2000 bytes");

}  // namespace layout

#endif
