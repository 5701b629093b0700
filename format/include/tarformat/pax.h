/*
 * pax.h - where a member's full path and link target come from beyond the
 * 100 bytes of its name and link name fields: the ustar prefix, GNU tar's
 * long-name records, and pax extended header records.
 *
 * - POSIX ustar ("ustar Interchange Format") splits a long path at a slash:
 *   the part before it in the prefix field, the rest in the name field.
 *   Only a header with the POSIX magic "ustar\0" has a prefix; GNU tar
 *   writes "ustar " with version " \0" and uses those bytes for times and a
 *   sparse map ("Basic Tar Format" in the GNU tar manual).
 * - GNU tar puts a longer name in a record of its own before the member:
 *   type 'L' (for the name) or 'K' (for the link name), named
 *   "././@LongLink", whose data are the name and a zero byte.  The member's
 *   own fields then hold the name's first 100 bytes.
 * - pax ("pax Interchange Format") puts records before the member, in the
 *   data of a header of type 'x' (for the next member; Solaris tar's older
 *   'X' is the same) or 'g' (for every member after it, until another 'g'
 *   says otherwise).  Each record is "LEN key=value\n", LEN being the
 *   decimal length of the whole record, its own digits and the newline
 *   included; values are bytes and may hold anything, a newline included.
 *
 * Facts only, as in header.h: no I/O, no allocation, no state; every read
 * stays inside the bytes it is given.
 */
#ifndef TARFORMAT_PAX_H
#define TARFORMAT_PAX_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tarformat/header.h"

namespace tarformat {

// The magic and version fields together, as each writer fills them.
constexpr char kUstarMagic[] = "ustar";  // and its zero byte: POSIX
constexpr char kGnuMagic[] = "ustar  ";  // "ustar " and the version " \0": GNU tar
constexpr size_t kMagicLength = 6;
static_assert(standard::kVersion.offset == FieldEnd(standard::kMagic), "the version follows the magic");

inline bool HasUstarMagic(const unsigned char *block) {
    return memcmp(block + standard::kMagic.offset, kUstarMagic, kMagicLength) == 0;
}

inline bool HasGnuMagic(const unsigned char *block) {
    return memcmp(block + standard::kMagic.offset, kGnuMagic, sizeof kGnuMagic) == 0;
}

// A ustar path is at most the prefix, a slash and the name; the extended
// layout's name, which runs up to its marker, is longer than either field.
constexpr size_t kUstarPathMax = static_cast<size_t>(standard::kPrefix.width + 1 + standard::kName.width);
constexpr size_t kHeaderPathMax = kUstarPathMax > static_cast<size_t>(extended::kName.width)
                                      ? kUstarPathMax
                                      : static_cast<size_t>(extended::kName.width);

// Writes the path the header itself holds into path (kHeaderPathMax + 1
// bytes at least), terminated; answers its length.  With the POSIX magic a
// prefix that is not empty comes first, joined by a slash; otherwise (v7,
// GNU, a prefix left empty) the name alone.
inline size_t HeaderPath(const unsigned char *block, char *path) {
    const Layout layout = ChooseLayout(block);
    const size_t nameLength = NameLength(block, layout);
    size_t length = 0;
    if (!layout.extended && HasUstarMagic(block)) {
        const auto *prefix = reinterpret_cast<const char *>(block + standard::kPrefix.offset);
        const size_t prefixLength = strnlen(prefix, static_cast<size_t>(standard::kPrefix.width));
        if (prefixLength > 0) {
            memcpy(path, prefix, prefixLength);
            path[prefixLength] = '/';
            length = prefixLength + 1;
        }
    }
    memcpy(path + length, block + layout.name.offset, nameLength);
    length += nameLength;
    path[length] = '\0';
    return length;
}

// The link name field, up to its first zero byte or its end.
inline size_t LinkNameLength(const unsigned char *block) {
    return strnlen(reinterpret_cast<const char *>(block + standard::kLinkName.offset),
                   static_cast<size_t>(standard::kLinkName.width));
}

// The permission and set-ID bits of the mode field; false when it holds no
// octal number (the extended layout has none).
inline bool PermissionBits(const unsigned char *block, uint32_t *mode) {
    if (HasExtendedMarker(block)) return false;
    uint64_t value = 0;
    if (!ParseOctal(block + standard::kMode.offset, standard::kMode.width, standard::kMode.width, &value))
        return false;
    *mode = static_cast<uint32_t>(value & 07777u);
    return true;
}

// Which records speak for the next member, and which for all after them.
constexpr bool IsPaxRecord(unsigned char type) {
    return type == kTypePaxExtended || type == kTypeSolarisExtended || type == kTypePaxGlobal;
}
constexpr bool IsGnuLongRecord(unsigned char type) { return type == kTypeGnuLongName || type == kTypeGnuLongLink; }

// A GNU long name or long link name: its data up to the first zero byte.
inline size_t LongNameLength(const unsigned char *data, size_t size) {
    if (size == 0) return 0;  // a record of no data may come with no buffer at all
    const void *end = memchr(data, 0, size);
    return end != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(end) - data) : size;
}

// The pax keys that name and place a member.
constexpr char kPaxPath[] = "path";
constexpr char kPaxLinkPath[] = "linkpath";
constexpr char kPaxModificationTime[] = "mtime";
constexpr char kPaxSize[] = "size";
constexpr char kPaxUserId[] = "uid";
constexpr char kPaxGroupId[] = "gid";
constexpr char kPaxUserName[] = "uname";
constexpr char kPaxGroupName[] = "gname";
// Keys whose value is a number: tar complains of an empty one, where an
// empty value of any other key only removes it.
constexpr const char *kPaxNumericKeys[] = {"mtime", "atime", "ctime", "size", "uid", "gid"};
// GNU tar's sparse files in pax form: the member's data are a map and the
// pieces, and its real name is in GNU.sparse.name.
constexpr char kPaxGnuSparsePrefix[] = "GNU.sparse.";
constexpr char kPaxGnuSparseName[] = "GNU.sparse.name";

struct PaxRecord {
    const unsigned char *key;
    size_t keyLength;
    const unsigned char *value;
    size_t valueLength;
};

enum PaxRead {
    kPaxRecordRead = 0,  // record holds the next record
    kPaxRecordsEnd = 1,  // no more records: the data's end, or the zero bytes some writers pad with
    kPaxMalformed = 2    // not a record: the length, the space, the '=' or the newline is missing
};

// Reads the record at data[*at], of the size bytes of a record header's
// data, and moves *at past it.
inline int NextPaxRecord(const unsigned char *data, size_t size, size_t *at, PaxRecord *record) {
    const size_t start = *at;
    if (start >= size || data[start] == 0) return kPaxRecordsEnd;
    size_t i = start;
    size_t length = 0;
    for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i) {
        length = length * 10 + static_cast<size_t>(data[i] - '0');
        if (length > size - start) return kPaxMalformed;
    }
    if (i == start || i >= size || data[i] != ' ') return kPaxMalformed;
    const size_t end = start + length;  // within size: checked with each digit
    const size_t keyStart = i + 1;
    if (end <= keyStart || data[end - 1] != '\n') return kPaxMalformed;
    const void *equals = memchr(data + keyStart, '=', end - 1 - keyStart);
    if (equals == nullptr) return kPaxMalformed;
    const size_t keyEnd = static_cast<size_t>(static_cast<const unsigned char *>(equals) - data);
    if (keyEnd == keyStart) return kPaxMalformed;
    record->key = data + keyStart;
    record->keyLength = keyEnd - keyStart;
    record->value = data + keyEnd + 1;
    record->valueLength = end - 1 - (keyEnd + 1);
    *at = end;
    return kPaxRecordRead;
}

inline bool PaxKeyIs(const PaxRecord &record, const char *key) {
    const size_t length = strlen(key);
    return record.keyLength == length && memcmp(record.key, key, length) == 0;
}

inline bool PaxKeyStartsWith(const PaxRecord &record, const char *prefix) {
    const size_t length = strlen(prefix);
    return record.keyLength >= length && memcmp(record.key, prefix, length) == 0;
}

// A pax time: decimal seconds since 1970, perhaps negative, perhaps with a
// fraction.  The whole seconds, rounded down as a file system's seconds
// are; false for anything else or a value beyond 63 bits.
// With the fraction too: *nanoseconds (0 to 999999999) after *seconds, so
// that -1.25 is -2 seconds and 750000000 nanoseconds; digits past the
// ninth are dropped, as a file system with nanosecond times drops them.
inline bool ParsePaxTimeExact(const unsigned char *value, size_t length, int64_t *seconds, int32_t *nanoseconds) {
    size_t i = 0;
    const bool negative = length > 0 && value[0] == '-';
    if (negative) ++i;
    int64_t whole = 0;
    size_t digits = 0;
    for (; i < length && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
        if (whole > (INT64_MAX - 9) / 10) return false;
        whole = whole * 10 + (value[i] - '0');
    }
    if (digits == 0) return false;
    bool fraction = false;
    int32_t nanos = 0;
    if (i < length && value[i] == '.') {
        int32_t place = 100000000;
        for (++i; i < length && value[i] >= '0' && value[i] <= '9'; ++i) {
            fraction = fraction || value[i] != '0';
            nanos += (value[i] - '0') * place;
            place /= 10;
        }
    }
    if (i != length) return false;
    if (negative && fraction) {
        *seconds = -whole - 1;
        *nanoseconds = 1000000000 - nanos;
        if (*nanoseconds == 1000000000) {  // a fraction of digits past the ninth only
            *seconds += 1;
            *nanoseconds = 0;
        }
    } else {
        *seconds = negative ? -whole : whole;
        *nanoseconds = nanos;
    }
    return true;
}

inline bool ParsePaxTime(const unsigned char *value, size_t length, int64_t *seconds) {
    int32_t nanoseconds = 0;
    int64_t exact = 0;
    if (!ParsePaxTimeExact(value, length, &exact, &nanoseconds)) return false;
    // Rounded down: a fraction of digits past the ninth still counts.
    size_t i = 0;
    bool fraction = false;
    while (i < length && value[i] != '.') ++i;
    for (++i; i < length; ++i) fraction = fraction || value[i] != '0';
    *seconds = value[0] == '-' && fraction && nanoseconds == 0 ? exact - 1 : exact;
    return true;
}

// A pax decimal number (size, uid, gid): digits only, within 63 bits.
inline bool ParsePaxDecimal(const unsigned char *value, size_t length, int64_t *number) {
    if (length == 0) return false;
    int64_t whole = 0;
    for (size_t i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9' || whole > (INT64_MAX - 9) / 10) return false;
        whole = whole * 10 + (value[i] - '0');
    }
    *number = whole;
    return true;
}

}  // namespace tarformat

#endif
