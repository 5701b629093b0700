// member_facts.cpp - the walk's members as EntryFacts, and the words for
// members the host refuses on its own.
#include "member_facts.h"

#include <stdio.h>

#include "names.h"

void MemberFacts(const WalkedMember &member, EntryFacts *facts) {
    const MemberRecord &r = member.record;
    *facts = EntryFacts{};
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
    facts->sparse = (r.flags & kFlagSparse) != 0;
}

void AppendPartFacts(const ListedPart &part, std::vector<EntryFacts> *facts) {
    int32_t at = 0;
    for (int32_t m = 0; m < part.memberCount; ++m) {
        const WalkedMember &member = part.members[m];
        const int64_t own = OwnEntry(member.record);
        for (int64_t entry = member.record.firstEntry; entry < own; ++entry, ++at) {
            const ListedEntry &listed = part.entries[at];
            EntryFacts record;
            record.known = listed.known;
            record.type = listed.type;
            record.path = listed.info.name;
            record.size = listed.size;
            record.describes = static_cast<int32_t>(own);
            facts->push_back(record);
        }
        EntryFacts mine;
        MemberFacts(member, &mine);
        mine.refusal = MemberRefusalText(member, ListedName(member.path.c_str()));
        facts->push_back(mine);
        ++at;
    }
}

bool AddToMappedArchive(void *context, const ListedPart &part) {
    auto *mapped = static_cast<MappedArchive *>(context);
    // Each part goes on where the one before it ended, by entry number.
    if (part.firstEntry != static_cast<int64_t>(mapped->entries.size())) return false;
    for (int32_t i = 0; i < part.memberCount; ++i) {
        if (!ArchiveMapAdd(&mapped->map, part.members[i])) return false;
    }
    for (int32_t i = 0; i < part.entryCount; ++i) mapped->entries.push_back(part.entries[i].info);
    AppendPartFacts(part, &mapped->facts);
    return true;
}

std::string SizeText(int64_t bytes) {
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
    case kTooLargeForModule:
        return "member " + name + " is " + SizeText(member.record.stored) + "; the module reads members under 2 GiB";
    case kRecordTooLarge:
    case kRecordMalformed:
        return "member " + name + " is refused: " + member.problem;
    default:
        return std::string();
    }
}
