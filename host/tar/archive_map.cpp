// archive_map.cpp - the walk over the headers, and the map it fills.
#include "archive_map.h"

#include <string.h>

#include <algorithm>

#include "member_records.h"
#include "names.h"
#include "tarformat/base256.h"
#include "tarformat/gnu_sparse.h"
#include "tarformat/names.h"
#include "tarformat/pax.h"
#include "tarreader.h"

namespace {

constexpr int32_t kBlock = tarformat::kBlockSize;

// Sizes beyond this are no archive's: the walk's sums stay far from 64-bit
// overflow.
constexpr int64_t kLargestSize = INT64_C(1) << 62;

int32_t ReadFrom(TarWalk *walk, int64_t offset, void *buffer, int32_t count) {
    return walk->read.at(walk->read.source, offset, buffer, count);
}

// A decimal number of a pax record: digits only.
bool ParseDecimal(const unsigned char *value, size_t length, int64_t *number) {
    if (length == 0) return false;
    int64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9') return false;
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (value[i] - '0');
    }
    *number = v;
    return true;
}

// A pax time with its fraction, to the nanosecond: seconds rounded down as
// tarformat reads them (optional '-', digits, optional '.' and digits, within
// 63 bits), and the nanoseconds from there.  One pass: every pax header GNU
// tar writes holds a time.
bool ParsePaxTimeExact(const unsigned char *value, size_t length, int64_t *seconds, uint32_t *nanoseconds) {
    size_t i = 0;
    const bool negative = length > 0 && value[0] == '-';
    if (negative) ++i;
    int64_t whole = 0;
    const size_t digitsStart = i;
    // Eighteen digits cannot pass 63 bits; only a longer number is checked.
    const size_t unchecked = length - i > 18 ? i + 18 : length;
    for (; i < unchecked && value[i] >= '0' && value[i] <= '9'; ++i) whole = whole * 10 + (value[i] - '0');
    for (; i < length && value[i] >= '0' && value[i] <= '9'; ++i) {
        if (whole > (INT64_MAX - 9) / 10) return false;
        whole = whole * 10 + (value[i] - '0');
    }
    if (i == digitsStart) return false;
    uint32_t fraction = 0;
    bool any = false;  // a digit of the fraction that is not 0, past the ninth too
    if (i < length && value[i] == '.') {
        ++i;
        // The first nine digits are the nanoseconds; the rest only round.
        const size_t ninth = length - i > 9 ? i + 9 : length;
        const size_t fractionStart = i;
        for (; i < ninth && value[i] >= '0' && value[i] <= '9'; ++i)
            fraction = fraction * 10 + static_cast<uint32_t>(value[i] - '0');
        for (size_t places = i - fractionStart; places < 9; ++places) fraction *= 10;
        any = fraction != 0;
        for (; i < length && value[i] >= '0' && value[i] <= '9'; ++i) any = any || value[i] != '0';
    }
    if (i != length) return false;
    // -1.25 is two seconds before 1970 and 0.75 of a second after that.
    *seconds = negative ? (any ? -whole - 1 : -whole) : whole;
    *nanoseconds = negative && any ? 1000000000u - fraction : fraction;
    if (*nanoseconds == 1000000000u) *nanoseconds = 0;
    return true;
}

// A pax value: GNU tar and bsdtar cut it at a zero byte.  Into a string
// that keeps its room from one member to the next.
void TakeValue(const tarformat::PaxRecord &record, std::string *value) {
    const auto *text = reinterpret_cast<const char *>(record.value);
    value->assign(text, strnlen(text, record.valueLength));
}

// Bytes of the archive inside a message, as our hosts show names.
std::string Shown(const unsigned char *bytes, size_t length) {
    return ListedName(std::string(reinterpret_cast<const char *>(bytes), length).c_str());
}

// A record that is not one: where it begins, and its key and what is wrong
// with it in the words of restore's reader, where its key can be read.
std::string MalformedText(const unsigned char *data, size_t size, size_t at) {
    std::string text = "a record that is not \"LENGTH key=value\" at byte " + std::to_string(at) + " of its data";
    const MalformedPax malformed = DescribeMalformedPax(data, size, at);
    if (malformed.keyRead) {
        text += " (key \"" + Shown(data + malformed.keyStart, malformed.keyEnd - malformed.keyStart) +
                "\": " + malformed.detail + ")";
    }
    return text;
}

// A user or group id of a pax record: a decimal number that fits 32 bits.
bool TakeOwnerId(const tarformat::PaxRecord &record, bool *has, int64_t *id) {
    int64_t number = 0;
    if (!ParseDecimal(record.value, record.valueLength, &number) || number > kLargestOwnerId) return false;
    *has = true;
    *id = number;
    return true;
}

// The keys the walk takes.
enum PaxKey {
    kKeyOther = 0,
    kKeyTime,
    kKeySize,
    kKeyUserId,
    kKeyGroupId,
    kKeySparseNumber,  // GNU.sparse.realsize, GNU.sparse.size: the sparse file's real size
    kKeyPath,
    kKeyLink,
    kKeyUserName,
    kKeyGroupName,
    kKeySparseName,
    kKeySparseOther  // any other GNU.sparse.* key: the member is a sparse file
};

bool KeyIs(const unsigned char *key, const char *name, size_t length) { return memcmp(key, name, length) == 0; }

// Which key a record holds, by its length first: GNU tar writes three
// records to a member (mtime, atime, ctime), and most keys are none of ours.
PaxKey KeyOf(const tarformat::PaxRecord &record) {
    const unsigned char *key = record.key;
    switch (record.keyLength) {
    case 3:
        if (KeyIs(key, tarformat::kPaxUserId, 3)) return kKeyUserId;
        if (KeyIs(key, tarformat::kPaxGroupId, 3)) return kKeyGroupId;
        return kKeyOther;
    case 4:
        if (KeyIs(key, tarformat::kPaxPath, 4)) return kKeyPath;
        if (KeyIs(key, tarformat::kPaxSize, 4)) return kKeySize;
        return kKeyOther;
    case 5:
        if (KeyIs(key, tarformat::kPaxModificationTime, 5)) return kKeyTime;
        if (KeyIs(key, tarformat::kPaxUserName, 5)) return kKeyUserName;
        if (KeyIs(key, tarformat::kPaxGroupName, 5)) return kKeyGroupName;
        return kKeyOther;
    case 8:
        return KeyIs(key, tarformat::kPaxLinkPath, 8) ? kKeyLink : kKeyOther;
    default:
        break;
    }
    if (!tarformat::PaxKeyStartsWith(record, tarformat::kPaxGnuSparsePrefix)) return kKeyOther;
    if (tarformat::PaxKeyIs(record, tarformat::kPaxGnuSparseName)) return kKeySparseName;
    if (tarformat::PaxKeyIs(record, "GNU.sparse.realsize") || tarformat::PaxKeyIs(record, "GNU.sparse.size"))
        return kKeySparseNumber;
    return kKeySparseOther;
}

// Values as no record had set them, their strings keeping their room.
void ClearPax(PaxValues *values) {
    values->hasPath = false;
    values->path.clear();
    values->hasLink = false;
    values->link.clear();
    values->hasTime = false;
    values->mtime = 0;
    values->nanoseconds = 0;
    values->hasSize = false;
    values->size = 0;
    values->sparse = false;
    values->hasSparseName = false;
    values->sparseName.clear();
    values->hasRealSize = false;
    values->realSize = 0;
    RecordOwner &owner = values->owner;
    owner.hasUserId = false;
    owner.userId = 0;
    owner.hasGroupId = false;
    owner.groupId = 0;
    owner.hasUserName = false;
    owner.userName.clear();
    owner.hasGroupName = false;
    owner.groupName.clear();
}

// Reads the records of one pax header into values (fresh: a header replaces
// the one before it as a whole).  False at a record that is not one, or at a
// number that is not one; *bad then names it.
bool TakePax(PaxValues *values, const unsigned char *data, size_t size, std::string *bad) {
    ClearPax(values);
    size_t at = 0;
    tarformat::PaxRecord record;
    for (;;) {
        const int read = tarformat::NextPaxRecord(data, size, &at, &record);
        if (read == tarformat::kPaxRecordsEnd) return true;
        if (read == tarformat::kPaxMalformed) {
            *bad = MalformedText(data, size, at);
            return false;
        }
        bool good = true;
        switch (KeyOf(record)) {
        case kKeyTime:
            good = ParsePaxTimeExact(record.value, record.valueLength, &values->mtime, &values->nanoseconds);
            values->hasTime = good;
            break;
        case kKeyUserId:
            good = TakeOwnerId(record, &values->owner.hasUserId, &values->owner.userId);
            break;
        case kKeyGroupId:
            good = TakeOwnerId(record, &values->owner.hasGroupId, &values->owner.groupId);
            break;
        case kKeySize:
        case kKeySparseNumber: {
            int64_t number = 0;
            good = ParseDecimal(record.value, record.valueLength, &number) && number <= kLargestSize;
            if (good && record.keyLength == sizeof tarformat::kPaxSize - 1) {
                values->hasSize = true;
                values->size = number;
            } else if (good) {
                values->sparse = true;
                values->hasRealSize = true;
                values->realSize = number;
            }
            break;
        }
        case kKeyPath:
            values->hasPath = true;
            TakeValue(record, &values->path);
            break;
        case kKeyLink:
            values->hasLink = true;
            TakeValue(record, &values->link);
            break;
        case kKeyUserName:
            values->owner.hasUserName = true;
            TakeValue(record, &values->owner.userName);
            break;
        case kKeyGroupName:
            values->owner.hasGroupName = true;
            TakeValue(record, &values->owner.groupName);
            break;
        case kKeySparseName:
            // The sparse file's own name, where its header holds a made-up one.
            values->sparse = true;
            values->hasSparseName = true;
            TakeValue(record, &values->sparseName);
            break;
        case kKeySparseOther:
            values->sparse = true;
            break;
        default:
            break;
        }
        if (!good) {
            const std::string key(reinterpret_cast<const char *>(record.key), record.keyLength);
            *bad = "\"" + key + "=" + Shown(record.value, record.valueLength) + "\", which is not a number";
            return false;
        }
    }
}

// Each key of a member's owner from its own pax header, else from the
// global one, as GNU tar takes them.  An empty name in its own header takes
// a global one away too, as an empty path does: the header's field counts.
void ChooseOwner(const RecordOwner &next, const RecordOwner &global, RecordOwner *owner) {
    owner->hasUserId = next.hasUserId || global.hasUserId;
    owner->userId = next.hasUserId ? next.userId : global.userId;
    owner->hasGroupId = next.hasGroupId || global.hasGroupId;
    owner->groupId = next.hasGroupId ? next.groupId : global.groupId;
    const RecordOwner &user = next.hasUserName ? next : global;
    owner->hasUserName = user.hasUserName && !user.userName.empty();
    if (owner->hasUserName) {
        owner->userName = user.userName;
    } else {
        owner->userName.clear();
    }
    const RecordOwner &group = next.hasGroupName ? next : global;
    owner->hasGroupName = group.hasGroupName && !group.groupName.empty();
    if (owner->hasGroupName) {
        owner->groupName = group.groupName;
    } else {
        owner->groupName.clear();
    }
}

const char *RecordWhat(unsigned char type) {
    switch (type) {
    case tarformat::kTypePaxGlobal:
        return "global pax header";
    case tarformat::kTypeGnuLongName:
        return "GNU long name";
    case tarformat::kTypeGnuLongLink:
        return "GNU long link name";
    default:
        return "pax header";
    }
}

bool IsRecord(unsigned char type) { return tarformat::IsPaxRecord(type) || tarformat::IsGnuLongRecord(type); }

// An octal size field as tarformat::SizeFieldValid and MemberSize take it
// together, in one pass: each byte a zero byte, a space or an octal digit
// (else false), and the value of the digits after the leading spaces, up to
// the first byte that is not one (0 where there are none).  Twelve octal
// digits stay far within 63 bits.
bool OctalSizeField(const unsigned char *field, int64_t *size) {
    constexpr int32_t kWidth = tarformat::kNumberWidth;
    static_assert(kWidth * 3 < 63, "no octal size field overflows");
    // As every tar writes it: eleven digits and a zero byte or a space.
    uint32_t notDigits = 0;
    int64_t digits = 0;
    for (int32_t k = 0; k < kWidth - 1; ++k) {
        const uint32_t digit = static_cast<uint32_t>(field[k]) - '0';
        notDigits |= digit;
        digits = digits * 8 + static_cast<int64_t>(digit & 7u);
    }
    if ((notDigits & ~7u) == 0 && (field[kWidth - 1] == 0 || field[kWidth - 1] == ' ')) {
        *size = digits;
        return true;
    }
    int32_t i = 0;
    while (i < kWidth && field[i] == ' ') ++i;
    int64_t value = 0;
    for (; i < kWidth && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    for (; i < kWidth; ++i) {
        const unsigned char c = field[i];
        if (c != 0 && c != ' ' && (c < '0' || c > '7')) return false;
    }
    *size = value;
    return true;
}

// A header's size field as tar reads it.  False for one that is neither
// octal text nor a base-256 number of 0 or more.  *moduleReads: whether the
// module reads it as the host does (octal text it takes, under 2 GiB).
bool FieldSize(const unsigned char *block, const tarformat::Layout &layout, int64_t *size, bool *moduleReads) {
    const unsigned char *field = block + layout.size.offset;
    *moduleReads = false;
    if (!layout.extended && tarformat::IsBase256(field)) {
        return tarformat::ParseBase256(field, tarformat::kNumberWidth, size) && *size >= 0;
    }
    if (!OctalSizeField(field, size)) return false;
    *moduleReads = *size <= tarformat::kLargestPosition;
    return true;
}

void Damage(TarWalk *walk, int kind, int64_t entry, int64_t at, int64_t present, int64_t expected) {
    walk->damage.kind = kind;
    walk->damage.entry = entry;
    walk->damage.at = at;
    walk->damage.present = present;
    walk->damage.expected = expected;
    walk->ended = true;
}

// Where the archive ends: a read that came up short at offset delivered
// what lies there, so the end is right after it.
int64_t EndAfterShortRead(int64_t offset, int32_t delivered) { return offset + delivered; }

// Where the archive ends, known to lie after present (a byte that is
// there) and at or before absent (a place where a read found nothing).
// A reader that knows its size says; else reads of one byte find it,
// halving the distance each time (a reader over a decoder knows its size
// once a read has found its end, and could not go back).
int64_t EndBetween(TarWalk *walk, int64_t present, int64_t absent) {
    const int64_t known = walk->read.size != nullptr ? walk->read.size(walk->read.source) : -1;
    if (known >= 0) return known;
    int64_t low = present + 1;  // the end is at low or after
    int64_t high = absent;      // ... and at high or before
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        unsigned char byte = 0;
        if (ReadFrom(walk, middle, &byte, 1) == 1) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Reads a whole block at offset: kBlock, or what the archive holds there
// (0 at its end), or -1.
int32_t ReadBlock(TarWalk *walk, int64_t offset, unsigned char *block) {
    int32_t done = 0;
    while (done < kBlock) {
        const int32_t got = ReadFrom(walk, offset + done, block + done, kBlock - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

// The walk has met nothing where a header should be: the archive's end, or
// the end of data cut short.
// Records at the end with no member after them: tar finds the archive cut.
bool RecordsWithoutMember(TarWalk *walk) {
    const PendingRecords &pending = walk->pending;
    if (pending.count == 0) return false;
    Damage(walk, kWalkRecordWithoutMember, pending.lastEntry, pending.lastAt, 0, 0);
    return true;
}

int EndHere(TarWalk *walk) {
    walk->ended = true;
    if (RecordsWithoutMember(walk)) return kWalkDamaged;
    if (walk->lastOwnEntry >= 0 && walk->lastStored > 0) {
        const int64_t end = EndBetween(walk, walk->lastDataStart - 1, walk->position);
        const int64_t dataEnd = walk->lastDataStart + walk->lastStored;
        if (end < dataEnd) {
            const int64_t present = end > walk->lastDataStart ? end - walk->lastDataStart : 0;
            Damage(walk, kWalkDataCut, walk->lastOwnEntry, end, present, walk->lastStored);
            return kWalkDamaged;
        }
        if (end < walk->position) {
            Damage(walk, kWalkPaddingCut, walk->lastOwnEntry, end, end - dataEnd, walk->position - dataEnd);
            return kWalkDamaged;
        }
    }
    return kWalkEnd;
}

// A block that begins with a zero byte, where the end of the archive would
// be: a whole zero block, then a second or nothing, as tar reads the end.
int EndAtZeroBlock(TarWalk *walk, int64_t offset, const unsigned char *block, int32_t got) {
    walk->ended = true;
    if (RecordsWithoutMember(walk)) return kWalkDamaged;
    constexpr int64_t kEndBytes = 2 * kBlock;
    if (got < kBlock) {
        Damage(walk, kWalkEndCut, walk->entries, offset + got, got, kEndBytes);
        return kWalkDamaged;
    }
    for (int32_t i = 0; i < kBlock; ++i) {
        if (block[i] != 0) {
            Damage(walk, kWalkEndNotEmpty, walk->entries, offset, 0, 0);
            return kWalkDamaged;
        }
    }
    unsigned char second[kBlock];
    const int32_t more = ReadBlock(walk, offset + kBlock, second);
    if (more > 0 && more < kBlock) {
        Damage(walk, kWalkEndCut, walk->entries, offset + kBlock + more, kBlock + more, kEndBytes);
        return kWalkDamaged;
    }
    return kWalkEnd;
}

void RefuseRecord(PendingRecords *pending, uint8_t refusal, const std::string &problem) {
    if (pending->refusal != kNotRefused) return;  // the first one is named
    pending->refusal = refusal;
    pending->problem = problem;
}

// Where a refused record lies, for its message: made only when one is.
std::string RecordPlace(unsigned char type, int64_t offset, int64_t entry) {
    return std::string("its ") + RecordWhat(type) + " at byte " + std::to_string(offset) + " (entry " +
           std::to_string(entry) + ")";
}

// A record's header at offset, block: reads its data and takes them.  False
// at damage or a failed read (the walk's step says which).
bool TakeRecordHeader(TarWalk *walk, int64_t offset, const unsigned char *block, int64_t size, int *step) {
    PendingRecords &pending = walk->pending;
    const unsigned char type = block[tarformat::standard::kType.offset];
    const int64_t entry = walk->entries;
    const int64_t dataStart = offset + kBlock;
    if (size > kWalkRecordLimit) {
        RefuseRecord(&pending, kRefusalRecordTooLarge,
                     RecordPlace(type, offset, entry) + " holds " + std::to_string(size) +
                         " bytes, more than the " + std::to_string(kWalkRecordLimit) + " a record may have");
        // Its data are passed over unread; whether they are there at all is
        // for the next header's read to find.
        walk->lastOwnEntry = entry;
        walk->lastDataStart = dataStart;
        walk->lastStored = size;
        return true;
    }
    walk->data.resize(static_cast<size_t>(size));
    int64_t done = 0;
    while (done < size) {
        const int32_t got =
            ReadFrom(walk, dataStart + done, walk->data.data() + done, static_cast<int32_t>(size - done));
        if (got < 0) {
            *step = kWalkReadFailed;
            walk->ended = true;
            return false;
        }
        if (got == 0) break;
        done += got;
    }
    if (done < size) {
        Damage(walk, kWalkDataCut, entry, EndAfterShortRead(dataStart, static_cast<int32_t>(done)), done, size);
        *step = kWalkDamaged;
        return false;
    }
    const unsigned char *data = walk->data.data();
    std::string bad;
    switch (type) {
    case tarformat::kTypePaxExtended:
    case tarformat::kTypeSolarisExtended:
        if (!TakePax(&pending.next, data, walk->data.size(), &bad)) {
            ClearPax(&pending.next);
            RefuseRecord(&pending, kRefusalRecordMalformed, RecordPlace(type, offset, entry) + " holds " + bad);
        }
        break;
    case tarformat::kTypePaxGlobal:
        if (!TakePax(&pending.global, data, walk->data.size(), &bad)) {
            // Every later member is read without it; the one right after it
            // is refused, so the record is named once.
            ClearPax(&pending.global);
            RefuseRecord(&pending, kRefusalRecordMalformed, RecordPlace(type, offset, entry) + " holds " + bad);
        }
        break;
    case tarformat::kTypeGnuLongName:
        pending.hasLongName = true;
        pending.longName.assign(reinterpret_cast<const char *>(data),
                                tarformat::LongNameLength(data, walk->data.size()));
        break;
    case tarformat::kTypeGnuLongLink:
        pending.hasLongLink = true;
        pending.longLink.assign(reinterpret_cast<const char *>(data),
                                tarformat::LongNameLength(data, walk->data.size()));
        break;
    default:
        break;
    }
    walk->lastOwnEntry = -1;  // read whole
    return true;
}

// Reads the extension blocks after an old GNU sparse header at offset: one
// block at a time, each saying whether another follows.  Answers where the
// data begin, or -1 at damage or a failed read (*step says which).
int64_t PassExtensionBlocks(TarWalk *walk, int64_t offset, int *step) {
    unsigned char block[kBlock];
    int64_t at = offset + kBlock;
    for (;;) {
        const int32_t got = ReadBlock(walk, at, block);
        if (got < 0) {
            *step = kWalkReadFailed;
            walk->ended = true;
            return -1;
        }
        if (got < kBlock) {
            Damage(walk, kWalkHeaderCut, walk->entries, EndAfterShortRead(at, got), got, kBlock);
            *step = kWalkDamaged;
            return -1;
        }
        at += kBlock;
        if (!tarformat::gnu_sparse::ExtensionIsExtended(block)) return at;
    }
}

void OwnLink(const unsigned char *block, const tarformat::Layout &layout, std::string *link) {
    if (layout.extended) {
        link->clear();
        return;
    }
    link->assign(reinterpret_cast<const char *>(block + tarformat::standard::kLinkName.offset),
                 tarformat::LinkNameLength(block));
}

}  // namespace

void TarWalkStart(TarWalk *walk, const TarRead &read) {
    *walk = TarWalk{};
    walk->read = read;
}

namespace {
int Step(TarWalk *walk, WalkedMember *member);
}  // namespace

int TarWalkNext(TarWalk *walk, WalkedMember *member) {
    if (walk->ended) return walk->endStep;
    const int step = Step(walk, member);
    if (step != kWalkMember) {
        walk->ended = true;
        walk->endStep = step;
    }
    return step;
}

namespace {

int Step(TarWalk *walk, WalkedMember *member) {
    // Every header is read where the member's own will be kept: a record's
    // is used up before the next header is read.
    unsigned char *const block = member->header;
    for (;;) {
        const int64_t offset = walk->position;
        const int32_t got = ReadBlock(walk, offset, block);
        if (got < 0) {
            walk->ended = true;
            return kWalkReadFailed;
        }
        if (got == 0) return EndHere(walk);
        // An archive shorter than one header, whatever its bytes.
        if (offset == 0 && got < kBlock) {
            Damage(walk, kWalkShorterThanHeader, 0, 0, got, kBlock);
            return kWalkDamaged;
        }
        // A header that begins with a zero byte ends the archive, as the
        // module ends there.
        if (block[0] == 0) return EndAtZeroBlock(walk, offset, block, got);
        if (got < kBlock) {
            Damage(walk, kWalkHeaderCut, walk->entries, EndAfterShortRead(offset, got), got, kBlock);
            return kWalkDamaged;
        }
        const tarformat::Layout layout = tarformat::ChooseLayout(block);
        const unsigned char type = tarformat::TypeOf(block, layout);
        PendingRecords &pending = walk->pending;
        int64_t fieldSize = 0;
        bool moduleReadsSize = false;
        const bool fieldRead = FieldSize(block, layout, &fieldSize, &moduleReadsSize);
        const bool record = !layout.extended && IsRecord(type);
        // A record's size is its own; a member's may come from a pax record.
        if (!fieldRead && (record || !pending.next.hasSize)) {
            Damage(walk, kWalkSizeNotANumber, walk->entries, offset, 0, 0);
            return kWalkDamaged;
        }
        const int64_t size = !record && pending.next.hasSize ? pending.next.size : fieldSize;
        if (size > kLargestSize) {
            Damage(walk, kWalkSizeBeyondAll, walk->entries, offset, 0, 0);
            return kWalkDamaged;
        }
        if (pending.start < 0) {
            pending.start = offset;
            pending.firstEntry = walk->entries;
        }
        if (walk->headerRead != nullptr) walk->headerRead(walk->headerContext, offset, walk->entries, block);
        if (record) {
            pending.moduleReads = pending.moduleReads && moduleReadsSize;
            int step = kWalkMember;
            if (!TakeRecordHeader(walk, offset, block, size, &step)) return step;
            pending.lastAt = offset;
            pending.lastEntry = walk->entries;
            ++pending.count;
            ++walk->entries;
            walk->position = tarformat::NextHeaderPosition(offset + kBlock, size);
            continue;
        }

        // A member's own header.
        MemberRecord &r = member->record;
        r = MemberRecord{};
        r.recordsStart = pending.start;
        r.header = offset;
        r.firstEntry = pending.firstEntry;
        r.records = pending.count;
        r.type = type;
        const bool headerOnly = tarformat::HeaderOnly(block, layout);
        const bool oldSparse = !layout.extended && type == tarformat::kTypeGnuSparse;
        bool extensionBlocks = false;
        r.dataStart = offset + kBlock;
        if (oldSparse && tarformat::gnu_sparse::HeaderIsExtended(block)) {
            int step = kWalkMember;
            r.dataStart = PassExtensionBlocks(walk, offset, &step);
            if (r.dataStart < 0) return step;
            extensionBlocks = true;
        }
        r.stored = headerOnly ? 0 : size;
        r.size = size;

        const PaxValues &next = pending.next;
        const PaxValues &global = pending.global;
        if (next.hasSparseName) {
            member->path = next.sparseName;
        } else if (next.hasPath && !next.path.empty()) {
            member->path = next.path;
        } else if (!next.hasPath && global.hasPath && !global.path.empty()) {
            member->path = global.path;
        } else if (!next.hasPath && pending.hasLongName) {
            member->path = pending.longName;
        } else {
            char own[tarformat::kHeaderPathMax + 1];
            member->path.assign(own, tarformat::HeaderPath(block, own));
        }
        // Only a link has a target; a path or linkpath record on any other
        // member says nothing of one.
        if (type != tarformat::kTypeHardLink && type != tarformat::kTypeSymbolicLink) {
            member->link.clear();
        } else if (next.hasLink && !next.link.empty()) {
            member->link = next.link;
        } else if (!next.hasLink && global.hasLink && !global.link.empty()) {
            member->link = global.link;
        } else if (!next.hasLink && pending.hasLongLink) {
            member->link = pending.longLink;
        } else {
            OwnLink(block, layout, &member->link);
        }
        ChooseOwner(next.owner, global.owner, &member->owner);

        if (next.hasTime || global.hasTime) {
            const PaxValues &from = next.hasTime ? next : global;
            r.mtime = from.mtime;
            r.nanoseconds = from.nanoseconds;
            r.flags |= kFlagHasTime;
        } else {
            uint64_t octalTime = 0;
            int64_t time = 0;
            if (tarformat::ModificationTime(block, layout, &octalTime)) {
                r.mtime = static_cast<int64_t>(octalTime);
                r.flags |= kFlagHasTime;
            } else if (!layout.extended &&
                       tarformat::ParseBase256(block + layout.time.offset, tarformat::kNumberWidth, &time)) {
                r.mtime = time;
                r.flags |= kFlagHasTime;
            }
        }
        uint32_t mode = 0;
        if (tarformat::PermissionBits(block, &mode)) {
            r.mode = mode;
            r.flags |= kFlagHasMode;
        }
        if (tarformat::IsDirectory(block, layout) ||
            (!layout.extended && type == tarformat::kTypeGnuDumpDirectory)) {
            r.flags |= kFlagDirectory;
        }
        if (oldSparse || next.sparse) {
            r.flags |= kFlagSparse;
            int64_t real = 0;
            if (next.hasRealSize) {
                r.size = next.realSize;
            } else if (oldSparse &&
                       tarformat::ParseNumberField(block + tarformat::gnu_sparse::kRealSize.offset,
                                                   tarformat::gnu_sparse::kRealSize.width, &real) &&
                       real >= 0) {
                r.size = real;
            }
        }

        const size_t nameLength = tarformat::NameLength(block, layout);
        if (nameLength <= static_cast<size_t>(tarformat::kDisplayNameMax)) {
            member->moduleName.assign(reinterpret_cast<const char *>(block), nameLength);
        } else {
            char shown[tarformat::kDisplayNameMax + 1];
            member->moduleName.assign(shown, static_cast<size_t>(tarformat::ShowName(block, nameLength, shown)));
        }
        // GNU tar keeps a long name's first 100 bytes in the header, which
        // may end at a slash: the module then has no file name to write.
        const bool fileData = !headerOnly &&
                              (layout.extended || type == tarformat::kTypeFile || type == tarformat::kTypeOldFile ||
                               type == tarformat::kTypeContiguous);
        const bool nameEndsInSlash = fileData && nameLength > 0 && block[nameLength - 1] == '/';

        // How the module can have it.
        const int64_t end = tarformat::NextHeaderPosition(r.dataStart, r.stored);
        const bool dataFit = tarformat::NextHeaderPosition(kBlock, r.stored) <= tarformat::kLargestPosition;
        r.refusal = pending.refusal;
        member->problem = pending.problem;
        if (r.refusal != kNotRefused) {
            r.view = kViewHostOnly;
        } else if (!dataFit) {
            r.view = kViewHostOnly;
            r.refusal = kRefusalTooLargeForModule;
        } else if (extensionBlocks) {
            r.view = kViewHostOnly;
        } else if (!pending.moduleReads || !moduleReadsSize || fieldSize != size || nameEndsInSlash ||
                   r.records + 1 > static_cast<uint32_t>(TR_MAX_ENTRIES) ||
                   end - r.recordsStart > tarformat::kLargestPosition) {
            // A header alone has nothing for the module to write: the host
            // makes it, and no window needs it.
            r.view = headerOnly ? kViewHostOnly : kViewMadeHeader;
        } else {
            r.view = kViewPlain;
        }

        // Records for this member are used up; global ones stay.  Most
        // members have none, and nothing to clear.
        if (pending.count > 0) {
            ClearPax(&pending.next);
            pending.hasLongName = false;
            pending.longName.clear();
            pending.hasLongLink = false;
            pending.longLink.clear();
            pending.count = 0;
            pending.moduleReads = true;
            pending.refusal = kNotRefused;
            pending.problem.clear();
        }
        pending.start = -1;
        ++walk->entries;
        ++walk->members;
        walk->lastOwnEntry = OwnEntry(r);
        walk->lastDataStart = r.dataStart;
        walk->lastStored = r.stored;
        walk->position = end;
        return kWalkMember;
    }
}

}  // namespace

bool ArchiveMapAdd(ArchiveMap *map, const WalkedMember &member) {
    if (map->names.size() + member.path.size() + member.link.size() > UINT32_MAX) return false;
    MemberRecord record = member.record;
    record.pathAt = static_cast<uint32_t>(map->names.size());
    record.pathLength = static_cast<uint32_t>(member.path.size());
    record.linkLength = static_cast<uint32_t>(member.link.size());
    map->names += member.path;
    map->names += member.link;
    map->members.push_back(record);
    map->entries = OwnEntry(record) + 1;
    return true;
}

std::string_view MemberPath(const ArchiveMap &map, const MemberRecord &member) {
    return std::string_view(map.names).substr(member.pathAt, member.pathLength);
}

std::string_view MemberLink(const ArchiveMap &map, const MemberRecord &member) {
    return std::string_view(map.names).substr(member.pathAt + member.pathLength, member.linkLength);
}

int64_t MemberOfEntry(const ArchiveMap &map, int64_t entry) {
    const auto &members = map.members;
    auto after = std::upper_bound(members.begin(), members.end(), entry,
                                  [](int64_t wanted, const MemberRecord &m) { return wanted < m.firstEntry; });
    if (after == members.begin()) return -1;
    const MemberRecord &found = *(after - 1);
    return entry <= OwnEntry(found) ? (after - 1) - members.begin() : -1;
}
