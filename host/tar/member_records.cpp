// member_records.cpp - putting a member's path together from its header
// and the records before it.
#include "member_records.h"

#include "tarformat/header.h"
#include "tarformat/pax.h"

namespace {

void TakePax(RecordValues *values, const unsigned char *data, size_t size) {
    size_t at = 0;
    tarformat::PaxRecord record;
    // A malformed record ends the reading there, as tar stops at one; what
    // came before it counts.
    while (tarformat::NextPaxRecord(data, size, &at, &record) == tarformat::kPaxRecordRead) {
        const std::string value(reinterpret_cast<const char *>(record.value), record.valueLength);
        if (tarformat::PaxKeyIs(record, tarformat::kPaxPath)) {
            values->hasPath = true;
            values->path = value;
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxLinkPath)) {
            values->hasLink = true;
            values->link = value;
        } else if (tarformat::PaxKeyIs(record, tarformat::kPaxModificationTime)) {
            int64_t seconds = 0;
            if (tarformat::ParsePaxTime(record.value, record.valueLength, &seconds)) {
                values->hasTime = true;
                values->mtime = seconds;
            }
        } else if (tarformat::PaxKeyStartsWith(record, tarformat::kPaxGnuSparsePrefix)) {
            values->sparse = true;
            // The sparse file's own name, where its header holds a made-up one.
            if (tarformat::PaxKeyIs(record, tarformat::kPaxGnuSparseName)) {
                values->hasPath = true;
                values->path = value;
            }
        }
    }
}

}  // namespace

bool IsMemberRecord(unsigned char type) { return tarformat::IsPaxRecord(type) || tarformat::IsGnuLongRecord(type); }

void TakeRecord(MemberRecords *records, unsigned char type, const unsigned char *data, size_t size) {
    switch (type) {
    case tarformat::kTypePaxExtended:
    case tarformat::kTypeSolarisExtended:
        TakePax(&records->next, data, size);
        break;
    case tarformat::kTypePaxGlobal:
        // A global header replaces the one before it as a whole.
        records->global = RecordValues{};
        TakePax(&records->global, data, size);
        break;
    case tarformat::kTypeGnuLongName:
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

void OwnFacts(const unsigned char *block, EntryFacts *facts) {
    char own[tarformat::kHeaderPathMax + 1];
    facts->path.assign(own, tarformat::HeaderPath(block, own));
    facts->linkTarget.clear();
    if (!tarformat::HasExtendedMarker(block)) {
        facts->linkTarget.assign(reinterpret_cast<const char *>(block + tarformat::standard::kLinkName.offset),
                                 tarformat::LinkNameLength(block));
    }
    facts->hasMode = tarformat::PermissionBits(block, &facts->mode);
    uint64_t seconds = 0;
    facts->hasTime = tarformat::ModificationTime(block, tarformat::ChooseLayout(block), &seconds) &&
                     seconds <= static_cast<uint64_t>(INT64_MAX);
    facts->mtime = facts->hasTime ? static_cast<int64_t>(seconds) : 0;
}

void ApplyRecords(MemberRecords *records, const unsigned char *block, EntryFacts *facts) {
    OwnFacts(block, facts);
    const RecordValues &next = records->next;
    const RecordValues &global = records->global;
    if (next.hasPath) {
        facts->path = next.path;
    } else if (global.hasPath) {
        facts->path = global.path;
    } else if (records->hasLongName) {
        facts->path = records->longName;
    }
    if (next.hasLink) {
        facts->linkTarget = next.link;
    } else if (global.hasLink) {
        facts->linkTarget = global.link;
    } else if (records->hasLongLink) {
        facts->linkTarget = records->longLink;
    }
    if (next.hasTime || global.hasTime) {
        facts->hasTime = true;
        facts->mtime = next.hasTime ? next.mtime : global.mtime;
    }
    facts->sparse = next.sparse;
    records->next = RecordValues{};
    records->hasLongName = false;
    records->longName.clear();
    records->hasLongLink = false;
    records->longLink.clear();
}
