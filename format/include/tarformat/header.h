/*
 * header.h - the TAR header block: its size, where each field sits in the
 * two layouts this project reads, the type bytes and which members are a
 * header alone, the choice of layout, where the next header begins, and the
 * checksum.  The module, tarhost and the tools all read headers through
 * these functions, so that a rule is written once and every reader of it
 * agrees; the programs keep their own loops, messages and limits.
 *
 * Facts only: no I/O, no allocation, no platform, no state.  A function
 * that takes a block reads its kBlockSize bytes and nothing beyond them.
 *
 * Where the layouts come from:
 * - The standard layout is the one header of v7 tar, POSIX ustar and GNU
 *   tar.  v7 defined the first 257 bytes (name, mode, owner, size, time,
 *   checksum, type, link name).  POSIX added the magic "ustar" and the
 *   fields after it: IEEE Std 1003.1, the pax utility, "ustar Interchange
 *   Format"; the same page's "pax Interchange Format" adds the extended
 *   header records of types 'x' and 'g'.  GNU tar keeps the v7 part and the
 *   owner names, but writes the magic "ustar " with version " \0" and uses
 *   the bytes from 345 on for times and a sparse map instead of the prefix:
 *   "Basic Tar Format" in the GNU tar manual.
 * - The extended layout belongs to one old archiver: its marker text at 260
 *   replaces the fields from the magic on, and moves the size and the
 *   modification time behind the marker.  It has no type byte and no
 *   checksum, and every member in it is a file.
 */
#ifndef TARFORMAT_HEADER_H
#define TARFORMAT_HEADER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tarformat/numbers.h"

namespace tarformat {

// An archive is a run of 512-byte blocks; each header is one block, and each
// member's data is padded to the next block boundary.
constexpr int32_t kBlockSize = 512;

// A field: offset and width in bytes within the header block.
struct Field {
    int32_t offset;
    int32_t width;
};

constexpr int32_t FieldEnd(Field field) { return field.offset + field.width; }

namespace standard {
// The name is text from offset 0.  A name of exactly 100 characters has no
// zero byte in its field (that is how tar stores it), so the field's end is
// the name's end.  ustar's prefix and GNU's long-name records are headers
// of their own here: every header is one entry, named by this field.
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUserId{108, 8};
constexpr Field kGroupId{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kTime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kType{156, 1};
constexpr Field kLinkName{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kUserName{265, 32};
constexpr Field kGroupName{297, 32};
constexpr Field kDeviceMajor{329, 8};
constexpr Field kDeviceMinor{337, 8};
constexpr Field kPrefix{345, 155};

// In the order they lie in the block; none overlaps the next.
constexpr Field kFields[] = {kName,      kMode,        kUserId,      kGroupId, kSize,    kTime,
                             kChecksum,  kType,        kLinkName,    kMagic,   kVersion, kUserName,
                             kGroupName, kDeviceMajor, kDeviceMinor, kPrefix};
}  // namespace standard

namespace extended {
// Recognised by this text at offset 260, compared without a terminating
// zero.  A ustar header never matches: its magic "ustar" begins at 257, so
// 260 holds "ar", where the marker begins with 'Q'.
constexpr char kMarkerText[] = "Quorvendalix - Extended TAR Format";
constexpr Field kMarker{260, static_cast<int32_t>(sizeof kMarkerText - 1)};
// The layout has no name field of its own: the name runs up to the marker.
constexpr Field kName{0, kMarker.offset};
constexpr Field kSize{332, 12};
constexpr Field kTime{344, 12};

constexpr Field kFields[] = {kName, kMarker, kSize, kTime};
}  // namespace extended

// True when the fields lie inside the block, in order, and none overlaps
// the next.
constexpr bool FieldsInOrder(const Field *fields, size_t count) {
    int32_t end = 0;
    for (size_t i = 0; i < count; ++i) {
        if (fields[i].offset < end || fields[i].width <= 0) return false;
        end = FieldEnd(fields[i]);
    }
    return end <= kBlockSize;
}

static_assert(FieldsInOrder(standard::kFields, sizeof standard::kFields / sizeof standard::kFields[0]),
              "the standard layout's fields lie in the block, in order, without overlap");
static_assert(FieldEnd(standard::kPrefix) == 500, "the standard layout ends at 500; the rest is padding");
static_assert(FieldsInOrder(extended::kFields, sizeof extended::kFields / sizeof extended::kFields[0]),
              "the extended layout's fields lie in the block, in order, without overlap");
static_assert(extended::kMarker.width == 34, "the marker is 34 bytes");

// Both layouts' size and time fields have one width, so that a loop over
// either has a count the compiler knows, whichever layout a block is in.
constexpr int32_t kNumberWidth = 12;
static_assert(standard::kSize.width == kNumberWidth && standard::kTime.width == kNumberWidth &&
                  extended::kSize.width == kNumberWidth && extended::kTime.width == kNumberWidth,
              "both layouts have numeric fields of one width");

// Which layout a block is in, and where that layout puts the fields every
// header has.
struct Layout {
    bool extended;
    Field name;
    Field size;
    Field time;
};

constexpr Layout kStandardLayout{false, standard::kName, standard::kSize, standard::kTime};
constexpr Layout kExtendedLayout{true, extended::kName, extended::kSize, extended::kTime};

inline bool HasExtendedMarker(const unsigned char *block) {
    return memcmp(block + extended::kMarker.offset, extended::kMarkerText,
                  static_cast<size_t>(extended::kMarker.width)) == 0;
}

inline Layout ChooseLayout(const unsigned char *block) {
    return HasExtendedMarker(block) ? kExtendedLayout : kStandardLayout;
}

// The type bytes of the standard layout.  POSIX names '0' to '7' and the
// pax records; the letters are GNU tar's and Solaris tar's.
constexpr unsigned char kTypeFile = '0';
// v7 tar left the type byte zero for a file, and marked a directory only by
// the slash that ends its name.
constexpr unsigned char kTypeOldFile = '\0';
constexpr char kOldDirectoryEnd = '/';
constexpr unsigned char kTypeHardLink = '1';
constexpr unsigned char kTypeSymbolicLink = '2';
constexpr unsigned char kTypeCharacterDevice = '3';
constexpr unsigned char kTypeBlockDevice = '4';
constexpr unsigned char kTypeDirectory = '5';
constexpr unsigned char kTypeFifo = '6';
constexpr unsigned char kTypeContiguous = '7';       // a file, to every reader that does not preallocate
constexpr unsigned char kTypePaxExtended = 'x';      // pax records for the header after it
constexpr unsigned char kTypePaxGlobal = 'g';        // pax records for every header after it
constexpr unsigned char kTypeSolarisExtended = 'X';  // Solaris tar's older form of 'x'
constexpr unsigned char kTypeGnuLongName = 'L';      // the next header's name, as data
constexpr unsigned char kTypeGnuLongLink = 'K';      // the next header's link name, as data
constexpr unsigned char kTypeGnuSparse = 'S';        // data holes taken out; a map in the header says where
constexpr unsigned char kTypeGnuMultiVolume = 'M';   // the rest of a file begun on an earlier volume
constexpr unsigned char kTypeGnuVolumeLabel = 'V';
constexpr unsigned char kTypeGnuDumpDirectory = 'D';  // a directory with a list of its names as data

static_assert(kTypeSymbolicLink == kTypeHardLink + 1 && kTypeCharacterDevice == kTypeHardLink + 2 &&
                  kTypeBlockDevice == kTypeHardLink + 3 && kTypeDirectory == kTypeHardLink + 4 &&
                  kTypeFifo == kTypeHardLink + 5,
              "the header-only types are consecutive");

// The type byte of a block; every member in the extended layout is a file.
inline unsigned char TypeOf(const unsigned char *block, const Layout &layout) {
    return layout.extended ? kTypeFile : block[standard::kType.offset];
}

// The length of the name, up to its first zero byte or the field's end.
inline size_t NameLength(const unsigned char *block, const Layout &layout) {
    return strnlen(reinterpret_cast<const char *>(block + layout.name.offset),
                   static_cast<size_t>(layout.name.width));
}

inline bool IsOldStyleDirectory(const unsigned char *block, const Layout &layout) {
    if (layout.extended || block[standard::kType.offset] != kTypeOldFile) return false;
    const size_t length = NameLength(block, layout);
    return length > 0 && block[layout.name.offset + static_cast<int32_t>(length) - 1] == kOldDirectoryEnd;
}

inline bool IsDirectory(const unsigned char *block, const Layout &layout) {
    return (!layout.extended && block[standard::kType.offset] == kTypeDirectory) ||
           IsOldStyleDirectory(block, layout);
}

// Links, devices, directories and FIFOs are their header alone: no data
// blocks follow them, whatever their size field says.  Several writers
// fill it all the same (with the linked file's size, or junk), and GNU
// tar, bsdtar, Python's tarfile and Go's archive/tar all read the next
// header at the very next block.  The extended layout has no type byte
// where the standard one has it.
inline bool HeaderOnly(const unsigned char *block, const Layout &layout) {
    if (layout.extended) return false;
    const unsigned char type = block[standard::kType.offset];
    return (type >= kTypeHardLink && type <= kTypeFifo) || IsOldStyleDirectory(block, layout);
}

// Whether the member's data, as they stand in the archive, are the file's
// contents.  Not for a header-only member, which has none; nor for a GNU
// sparse member, whose data lack the holes its map describes, nor for the
// continuation of a file from an earlier volume, which is only its end.
// Both of these still carry their data blocks, as many as the size says.
inline bool DataAreFileContents(const unsigned char *block, const Layout &layout) {
    if (HeaderOnly(block, layout)) return false;
    if (layout.extended) return true;
    const unsigned char type = block[standard::kType.offset];
    return type != kTypeGnuSparse && type != kTypeGnuMultiVolume;
}

// Records that describe the header after them and are no member of their
// own: pax headers (and Solaris' older form), GNU long names and long link
// names, and a GNU volume label.
constexpr bool DescribesNextHeader(unsigned char type) {
    return type == kTypePaxExtended || type == kTypePaxGlobal || type == kTypeSolarisExtended ||
           type == kTypeGnuLongName || type == kTypeGnuLongLink || type == kTypeGnuVolumeLabel;
}

// The size field as the module takes it: a writer of octal text could have
// written it.  A block that fails this ends the module's scan with its one
// warning.
inline bool SizeFieldValid(const unsigned char *block, const Layout &layout) {
    return OctalFieldValid(block + layout.size.offset, kNumberWidth);
}

// The member's size.  A field without digits means an empty member.
inline uint64_t MemberSize(const unsigned char *block, const Layout &layout) {
    uint64_t size = 0;
    return ParseOctal(block + layout.size.offset, kNumberWidth, kNumberWidth, &size) ? size : 0;
}

// The modification time, in seconds since 1970-01-01 00:00 UTC.  Some
// writers fill all twelve bytes with digits, so the digits may run on past
// the field, but never past the block.  False when the field holds no
// number: the member then has no time.
inline bool ModificationTime(const unsigned char *block, const Layout &layout, uint64_t *seconds) {
    return ParseOctal(block + layout.time.offset, kNumberWidth, kBlockSize - layout.time.offset, seconds);
}

// Positions in an archive are 32-bit signed numbers wherever the module's
// stream is concerned: a member of 2 GiB or more, or a header beyond that,
// lies outside every archive it can address.
constexpr int64_t kLargestPosition = INT32_MAX;

// The bytes of data that follow a header in the archive before the next
// header's block: none for a header-only member, else its size.
inline int64_t StoredDataSize(const unsigned char *block, const Layout &layout, int64_t size) {
    return HeaderOnly(block, layout) ? 0 : size;
}

// Where the header after a member begins: from its data's start (the byte
// after its header) on, its stored data rounded up to whole blocks.  In 64
// bits; the caller compares it with kLargestPosition.
constexpr int64_t NextHeaderPosition(int64_t dataStart, int64_t storedSize) {
    return dataStart + (storedSize + kBlockSize - 1) / kBlockSize * kBlockSize;
}

// The checksum is the sum of the header's 512 bytes with the checksum field
// counted as eight spaces.  The descriptions say unsigned bytes; early
// writers (v7 on machines with signed char, some old GNU and Sun tars)
// summed signed ones, so readers accept either.
struct ChecksumSums {
    int64_t unsignedSum;
    int64_t signedSum;
};

inline ChecksumSums SumHeader(const unsigned char *block) {
    ChecksumSums sums{0, 0};
    for (int32_t at = 0; at < kBlockSize; ++at) {
        const bool inField = at >= standard::kChecksum.offset && at < FieldEnd(standard::kChecksum);
        const unsigned char c = inField ? static_cast<unsigned char>(' ') : block[at];
        sums.unsignedSum += c;
        sums.signedSum += static_cast<signed char>(c);
    }
    return sums;
}

// The checksum the header holds: spaces, then octal digits ended by a zero
// byte, a space or the field's end (tar writes six digits, a zero byte and
// a space).  False for a field without digits or with anything else in it.
inline bool StoredChecksum(const unsigned char *block, int64_t *value) {
    const unsigned char *field = block + standard::kChecksum.offset;
    const int32_t width = standard::kChecksum.width;
    int32_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    int64_t stored = 0;
    int32_t digits = 0;
    for (; i < width && IsOctalDigit(field[i]); ++i, ++digits) stored = stored * 8 + (field[i] - '0');
    if (digits == 0 || (i < width && field[i] != 0 && field[i] != ' ')) return false;
    *value = stored;
    return true;
}

inline bool ChecksumMatches(const unsigned char *block) {
    int64_t stored = 0;
    if (!StoredChecksum(block, &stored)) return false;
    const ChecksumSums sums = SumHeader(block);
    return stored == sums.unsignedSum || stored == sums.signedSum;
}

}  // namespace tarformat

#endif
