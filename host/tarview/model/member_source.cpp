// member_source.cpp - the browser's members from the listing and the walk (member_source.h).
#include "member_source.h"

#include "member_kinds.h"

// Pairs each listed entry with the walk's facts at the same index and makes one member for it, in
// listing order, so a member's position equals its entry number.
std::vector<BrowserMember> MembersOfListing(const std::vector<EntryInfo> &entries,
                                            const std::vector<EntryFacts> &facts, int64_t archiveBytes) {
    std::vector<BrowserMember> members;
    members.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        BrowserMember member;
        member.entry = static_cast<int32_t>(i);
        member.size = entries[i].size;
        // facts may be shorter than entries: an index past its end counts as unread, like one not
        // marked known.
        const EntryFacts *read = i < facts.size() && facts[i].known ? &facts[i] : nullptr;
        if (read == nullptr) {
            // The host could not read its header: the module's name is all
            // there is.
            member.kind = kMemberUnread;
            member.path = entries[i].name;
        } else {
            member.kind = MemberTypeOf(*read);
            member.path = read->path;
            member.size = read->size;
            member.link = read->linkTarget;
            member.mtime = read->mtime;
            member.hasTime = read->hasTime;
            member.mode = read->mode;
            member.hasMode = read->hasMode;
            // With archiveBytes 1000, data at 512 of size 600 would end at 1112, so the member is
            // cut. An empty member is not, wherever its data would start.
            member.cut = archiveBytes >= 0 && read->size > 0 && read->dataOffset + read->size > archiveBytes;
        }
        members.push_back(std::move(member));
    }
    return members;
}
