// member_facts.cpp - the walk's members as EntryFacts, and the words for
// members the host refuses on its own.
#include "member_facts.h"

#include <stdio.h>

#include "member_records.h"
#include "names.h"
#include "tarformat/header.h"

void MemberFacts(const WalkedMember &member, EntryFacts *facts) {
    const MemberRecord &r = member.record;
    *facts = EntryFacts{};
    // The owner, as the member's own header gives it; what the walk read of
    // its records comes over it.
    OwnFacts(member.header, facts);
    const RecordOwner &owner = member.owner;
    if (owner.hasUserId) {
        facts->hasUserId = true;
        facts->userId = owner.userId;
    }
    if (owner.hasGroupId) {
        facts->hasGroupId = true;
        facts->groupId = owner.groupId;
    }
    if (owner.hasUserName) facts->userName = owner.userName;
    if (owner.hasGroupName) facts->groupName = owner.groupName;
    facts->known = true;
    facts->type = r.type;
    facts->directory = (r.flags & kFlagDirectory) != 0;
    facts->dataOffset = r.dataStart;
    facts->size = r.stored;
    facts->linkTarget = member.link;
    facts->path = member.path;
    facts->mode = r.mode;
    facts->hasMode = (r.flags & kFlagHasMode) != 0;
    facts->mtime = r.mtime;
    facts->hasTime = (r.flags & kFlagHasTime) != 0;
    facts->mtimeNanoseconds = static_cast<int32_t>(r.nanoseconds);
    // The module sets the time its header's octal field holds; a pax time,
    // or one in base 256, is the host's to set.
    uint64_t octal = 0;
    facts->timeFromField =
        facts->hasTime && r.nanoseconds == 0 &&
        tarformat::ModificationTime(member.header, tarformat::ChooseLayout(member.header), &octal) &&
        static_cast<int64_t>(octal) == r.mtime;
    facts->sparse = (r.flags & kFlagSparse) != 0;
}

std::string BinarySizeText(int64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
        return text;
    }
    const char *units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string MemberRefusalText(const WalkedMember &member, const std::string &name) {
    switch (member.record.refusal) {
    case kRefusalTooLargeForModule:
        return "member " + name + " is " + BinarySizeText(member.record.stored) +
               "; the module reads members under 2 GiB";
    case kRefusalRecordTooLarge:
    case kRefusalRecordMalformed:
        return "member " + name + " is refused: " + member.problem;
    default:
        return std::string();
    }
}
