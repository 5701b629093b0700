// member_records.cpp - putting a member's path together from its header
// and the records before it.
#include "member_records.h"

#include "tarformat/header.h"
#include "tarformat/pax.h"

#include <string.h>

namespace {

// Separates the keys for which an empty value is worth reporting from those, such as path, where
// it is simply a removal.
bool IsNumericKey(const tarformat::PaxRecord &record) {
    for (const char *key : tarformat::kPaxNumericKeys) {
        if (tarformat::PaxKeyIs(record, key)) return true;
    }
    return false;
}

// Only the first problem is kept, and a null problem means the caller wants none. The key is
// copied, so it outlives the header's data, but detail is kept as a pointer and must be a string
// that lasts, such as a literal.
void Note(PaxProblem *problem, size_t at, const unsigned char *key, size_t keyLength, const char *detail) {
    if (problem == nullptr || problem->found) return;
    problem->found = true;
    problem->at = at;
    problem->key.assign(reinterpret_cast<const char *>(key), keyLength);
    problem->detail = detail;
}

// Why the record at data[at] cannot be read, and its key as far as it goes.
void NoteMalformed(const unsigned char *data, size_t size, size_t at, PaxProblem *problem) {
    const MalformedPax malformed = DescribeMalformedPax(data, size, at);
    Note(problem, at, data + malformed.keyStart, malformed.keyEnd - malformed.keyStart, malformed.detail);
}

// The value up to a zero byte in it.
std::string ValueText(const tarformat::PaxRecord &record) {
    // The value is a slice of the header's data with no terminator of its own, so the search is
    // bounded by its length. The seven bytes "ab", zero, "cdef" give "ab".
    const void *zero = memchr(record.value, 0, record.valueLength);
    const size_t length = zero != nullptr
                              ? static_cast<size_t>(static_cast<const unsigned char *>(zero) - record.value)
                              : record.valueLength;
    return std::string(reinterpret_cast<const char *>(record.value), length);
}

// Leaves *has alone on failure, so callers clear it first. With "uid=5" and then "uid=x" in one
// header, the second record leaves no user id rather than the earlier 5.
void TakeNumber(const tarformat::PaxRecord &record, size_t at, bool *has, int64_t *number, PaxProblem *problem) {
    if (tarformat::ParsePaxDecimal(record.value, record.valueLength, number)) {
        *has = true;
    } else {
        Note(problem, at, record.key, record.keyLength, "its value is not a number");
    }
}

// A user or group id field: octal text, or base 256.
void ReadId(const unsigned char *block, tarformat::Field field, bool *has, int64_t *id) {
    uint64_t octal = 0;
    // Octal is tried first and base 256 only when that fails. A negative base-256 id counts as
    // absent, and *id is tested only after a successful parse.
    if (tarformat::ParseOctal(block + field.offset, field.width, field.width, &octal)) {
        *has = true;
        *id = static_cast<int64_t>(octal);
    } else {
        *has = tarformat::ParseBase256(block + field.offset, field.width, id) && *id >= 0;
    }
}

// A name that fills its field has no zero byte after it, so the field's width bounds the scan.
std::string FieldText(const unsigned char *block, tarformat::Field field) {
    const auto *text = reinterpret_cast<const char *>(block + field.offset);
    return std::string(text, strnlen(text, static_cast<size_t>(field.width)));
}

}  // namespace

// Works out afterwards which rule the record broke. The tests run in order and each relies on
// those before it, so the last branch is reached only when the length, the space and the closing
// newline are all in place.
MalformedPax DescribeMalformedPax(const unsigned char *data, size_t size, size_t at) {
    MalformedPax malformed;
    size_t i = at;
    while (i < size && data[i] >= '0' && data[i] <= '9') ++i;
    size_t length = 0;
    // Stops adding digits once the length exceeds size, so a long run of digits cannot keep
    // growing the number; by then it is already known to be too long.
    for (size_t d = at; d < i && length <= size; ++d) length = length * 10 + static_cast<size_t>(data[d] - '0');
    // For "30 path=a" and a newline, 10 bytes in all, i stops at 2 on the space and length is 30,
    // which is more than the 10 bytes left, so the length runs past the end. With 3, a space and a
    // newline, the length is right and only the key=value is lacking.
    if (i == at) {
        malformed.detail = "its length is not a number";
    } else if (i >= size || data[i] != ' ') {
        malformed.detail = "its length is not followed by a space";
    } else if (length > size - at) {
        // Checked before the newline test below, which reads data[at + length - 1] and needs that
        // byte to lie inside the data.
        malformed.detail = "its length runs past the end of the header's data";
    } else if (length <= i + 1 - at || data[at + length - 1] != '\n') {
        // A length that covers no more than its own digits and the space leaves no room for a
        // record. Testing this first also keeps a length of 0 from reading the byte before the
        // record.
        malformed.detail = "its length does not end at a newline";
    } else {
        malformed.detail = "it holds no key=value";
    }
    // Used when no space is found: in "12path=a" the key starts right after the digits, at offset
    // 2, and reads "path".
    size_t keyStart = i;
    bool afterSpace = false;
    for (size_t space = at;
         space < size && space - at < kMalformedKeyReach && data[space] != '=' && data[space] != '\n'; ++space) {
        if (data[space] == ' ') {
            keyStart = space + 1;
            afterSpace = true;
            break;
        }
    }
    // The end is bounded by the data as well as by the reach, so keyEnd may equal size; keyRead
    // therefore tests that before looking for the '='.
    size_t keyEnd = keyStart;
    while (keyEnd < size && keyEnd - keyStart < kMalformedKeyReach && data[keyEnd] != '=' && data[keyEnd] != '\n' &&
           data[keyEnd] != 0) {
        ++keyEnd;
    }
    malformed.keyStart = keyStart;
    malformed.keyEnd = keyEnd;
    // In "12path=a" the key text is still reported, but keyRead is false because no space came
    // before it.
    malformed.keyRead = afterSpace && keyEnd > keyStart && keyEnd < size && data[keyEnd] == '=';
    return malformed;
}

void ReadPaxRecords(const unsigned char *data, size_t size, RecordValues *values, PaxProblem *problem) {
    size_t at = 0;
    tarformat::PaxRecord record;
    for (;;) {
        // NextPaxRecord moves at, so the record's start is saved for the problem report.
        const size_t start = at;
        const int read = tarformat::NextPaxRecord(data, size, &at, &record);
        if (read == tarformat::kPaxRecordsEnd) return;
        // Values already taken from earlier records stay in values.
        if (read == tarformat::kPaxMalformed) {
            NoteMalformed(data, size, start, problem);
            return;
        }
        if (record.valueLength == 0) {
            if (IsNumericKey(record)) Note(problem, start, record.key, record.keyLength, "its value is empty");
        }
        const bool empty = record.valueLength == 0;
        if (tarformat::PaxKeyIs(record, tarformat::kPaxPath)) {
            // Both flags are set each time, so the last path record in a header decides: "path=a"
            // followed by an empty path leaves hasPath false and pathRemoved true. The separate
            // flag lets ApplyRecords tell a removed path from one never mentioned.
            values->hasPath = !empty;
            values->pathRemoved = empty;
            values->path = ValueText(record);
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxLinkPath)) {
            values->hasLink = !empty;
            values->linkRemoved = empty;
            values->link = ValueText(record);
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxModificationTime)) {
            // Cleared before parsing, so an empty or unreadable mtime also cancels an earlier one
            // in the same header.
            values->hasTime = false;
            if (empty) continue;
            if (tarformat::ParsePaxTimeExact(record.value, record.valueLength, &values->mtime,
                                             &values->mtimeNanoseconds)) {
                values->hasTime = true;
            } else {
                Note(problem, start, record.key, record.keyLength, "its value is not a time");
            }
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxSize)) {
            values->hasSize = false;
            if (!empty) TakeNumber(record, start, &values->hasSize, &values->size, problem);
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxUserId)) {
            values->hasUserId = false;
            if (!empty) TakeNumber(record, start, &values->hasUserId, &values->userId, problem);
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxGroupId)) {
            values->hasGroupId = false;
            if (!empty) TakeNumber(record, start, &values->hasGroupId, &values->groupId, problem);
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxUserName)) {
            values->hasUserName = !empty;
            values->userName = ValueText(record);
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxGroupName)) {
            values->hasGroupName = !empty;
            values->groupName = ValueText(record);
        } else if (tarformat::PaxKeyStartsWith(record, tarformat::kPaxGnuSparsePrefix)) {
            // Any key with this prefix marks the member sparse, whatever its value.
            values->sparse = true;
            // The sparse file's own name, where its header holds a made-up one.
            if (tarformat::PaxKeyIs(record, tarformat::kPaxGnuSparseName)) {
                values->hasPath = !empty;
                values->path = ValueText(record);
            }
        }
    }
}

bool IsMemberRecord(unsigned char type) { return tarformat::IsPaxRecord(type) || tarformat::IsGnuLongRecord(type); }

// Copies what it needs out of data, so the caller may reuse the buffer. Pax problems are not
// reported from here, and a type that is no member record changes nothing.
void TakeRecord(MemberRecords *records, unsigned char type, const unsigned char *data, size_t size) {
    switch (type) {
    case tarformat::kTypePaxExtended:
    case tarformat::kTypeSolarisExtended:
        // So does a later header for the same member: keys only the earlier
        // one holds are gone.
        records->next = RecordValues{};
        records->tooLarge = -1;
        ReadPaxRecords(data, size, &records->next, nullptr);
        break;
    case tarformat::kTypePaxGlobal:
        // A global header replaces the one before it as a whole.
        records->global = RecordValues{};
        ReadPaxRecords(data, size, &records->global, nullptr);
        break;
    case tarformat::kTypeGnuLongName:
        // Kept apart from next, so a pax header arriving after the long name does not discard it;
        // ApplyRecords ranks the two.
        records->hasLongName = true;
        records->longName.assign(reinterpret_cast<const char *>(data), tarformat::LongNameLength(data, size));
        break;
    case tarformat::kTypeGnuLongLink:
        records->hasLongLink = true;
        records->longLink.assign(reinterpret_cast<const char *>(data), tarformat::LongNameLength(data, size));
        break;
    default:
        break;
    }
}

// The size is kept for the refusal text that ApplyRecords writes, and any value from 0 up marks
// the next member as refused.
void PassOverRecord(MemberRecords *records, unsigned char type, int64_t size) {
    if (type == tarformat::kTypePaxGlobal) return;  // speaks for no one member
    records->tooLarge = size;
}

// Resets the facts it covers, refused and realSize included, so an EntryFacts can be reused. It
// leaves size and sparse alone.
void OwnFacts(const unsigned char *block, EntryFacts *facts) {
    // One byte more than the longest path HeaderPath can give; the length it returns sets how much
    // is taken.
    char own[tarformat::kHeaderPathMax + 1];
    facts->path.assign(own, tarformat::HeaderPath(block, own));
    facts->linkTarget.clear();
    if (!tarformat::HasExtendedMarker(block)) {
        facts->linkTarget.assign(reinterpret_cast<const char *>(block + tarformat::standard::kLinkName.offset),
                                 tarformat::LinkNameLength(block));
    }
    facts->hasMode = tarformat::PermissionBits(block, &facts->mode);
    uint64_t seconds = 0;
    // A time above INT64_MAX would turn negative in the signed mtime, so it counts as no time.
    facts->hasTime = tarformat::ModificationTime(block, tarformat::ChooseLayout(block), &seconds) &&
                     seconds <= static_cast<uint64_t>(INT64_MAX);
    facts->mtime = facts->hasTime ? static_cast<int64_t>(seconds) : 0;
    // Set before the base-256 attempt below, so a time found only there leaves timeFromField
    // false.
    facts->timeFromField = facts->hasTime;
    facts->mtimeNanoseconds = 0;
    facts->userId = facts->groupId = 0;
    facts->hasUserId = facts->hasGroupId = false;
    facts->userName.clear();
    facts->groupName.clear();
    facts->realSize = -1;
    facts->refused.clear();
    // With the extended marker, the fields below are not read at their standard places, and ids
    // and names stay as cleared above.
    if (tarformat::HasExtendedMarker(block)) return;
    // GNU tar's base-256 form: a time before 1970, or one too far on for
    // the octal digits.  The module reads no date there.
    if (!facts->hasTime) {
        facts->hasTime = tarformat::ParseBase256(block + tarformat::standard::kTime.offset,
                                                 tarformat::standard::kTime.width, &facts->mtime);
    }
    ReadId(block, tarformat::standard::kUserId, &facts->hasUserId, &facts->userId);
    ReadId(block, tarformat::standard::kGroupId, &facts->hasGroupId, &facts->groupId);
    // Headers without either magic do not define the user and group name fields, so their bytes
    // are not taken as text.
    if (tarformat::HasUstarMagic(block) || tarformat::HasGnuMagic(block)) {
        facts->userName = FieldText(block, tarformat::standard::kUserName);
        facts->groupName = FieldText(block, tarformat::standard::kGroupName);
    }
}

// Starts from the header's own facts and lays the records over them. facts->size must already hold
// the size field's value, since the comparison with the pax size needs it and nothing here sets
// it.
void ApplyRecords(MemberRecords *records, const unsigned char *block, EntryFacts *facts) {
    OwnFacts(block, facts);
    const RecordValues &next = records->next;
    const RecordValues &global = records->global;
    // An empty path in next blocks the global one and falls through to the long name, then to the
    // header's path that OwnFacts left in place. The link target below follows the same order.
    if (next.hasPath) {
        facts->path = next.path;
    } else if (global.hasPath && !next.pathRemoved) {
        facts->path = global.path;
    } else if (records->hasLongName) {
        facts->path = records->longName;
    }
    if (next.hasLink) {
        facts->linkTarget = next.link;
    } else if (global.hasLink && !next.linkRemoved) {
        facts->linkTarget = global.link;
    } else if (records->hasLongLink) {
        facts->linkTarget = records->longLink;
    }
    if (next.hasTime || global.hasTime) {
        const RecordValues &time = next.hasTime ? next : global;
        // Must run before mtime is overwritten. If the field says 1700000000 and the record says
        // 1700000000.5, the nanoseconds are 500000000 and the flag drops to false; a record equal
        // to the field in whole seconds keeps it.
        facts->timeFromField = facts->timeFromField && facts->mtime == time.mtime && time.mtimeNanoseconds == 0;
        facts->hasTime = true;
        facts->mtime = time.mtime;
        facts->mtimeNanoseconds = time.mtimeNanoseconds;
    }
    if (next.hasUserId || global.hasUserId) {
        facts->hasUserId = true;
        facts->userId = next.hasUserId ? next.userId : global.userId;
    }
    if (next.hasGroupId || global.hasGroupId) {
        facts->hasGroupId = true;
        facts->groupId = next.hasGroupId ? next.groupId : global.groupId;
    }
    if (next.hasUserName || global.hasUserName)
        facts->userName = next.hasUserName ? next.userName : global.userName;
    if (next.hasGroupName || global.hasGroupName) {
        facts->groupName = next.hasGroupName ? next.groupName : global.groupName;
    }
    // The module passes over and writes a member by its size field: where a
    // pax size says otherwise, what it would write is not the member.
    if (next.hasSize && next.size != facts->size) facts->realSize = next.size;
    // A record of 2097152 bytes, for example, is over the limit of 1048576, and both numbers
    // appear in the message.
    if (records->tooLarge >= 0) {
        facts->refused = "the record before it holds " + std::to_string(records->tooLarge) +
                         " bytes, more than the " + std::to_string(kLargestRecord) +
                         " tarhost reads, so what it says of this member is not known";
    }
    // Cleared so that only the member right after the oversized record is refused.
    records->tooLarge = -1;
    // Has to come before the reset below, because next is a reference to records->next and would
    // then read as false.
    facts->sparse = next.sparse;
    // The global set is left in place for the members that follow.
    records->next = RecordValues{};
    records->hasLongName = false;
    records->longName.clear();
    records->hasLongLink = false;
    records->longLink.clear();
}
