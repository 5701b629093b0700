// member_lookup.cpp - the entries a request names or a choice brings (member_lookup.h).
#include "member_lookup.h"

#include <stdlib.h>
#include <string.h>

#include "extraction_plan.h"
#include "member_kinds.h"
#include "names.h"

// The test is on plain character ranges, so a sign or a space makes the text a name: "-1" and " 7"
// are names, while "007" counts as an index.
bool IsAllDigits(const char *text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// Appends to chosen without clearing it or removing duplicates: indexes {3, 3} bring entry 3
// twice. A directory stands before what lies below it.
void ChooseEntries(const OpenArchive &archive, const std::vector<int32_t> &indexes, bool tree,
                   std::vector<int32_t> *chosen) {
    const std::vector<EntryFacts> &facts = archive.walk.entries;
    for (const int32_t index : indexes) {
        // The bound is the number of names while the next lookup is in walk.entries, so the two
        // lists must stay parallel.
        if (index < 0 || static_cast<size_t>(index) >= archive.names.nameAt.size()) continue;
        chosen->push_back(index);
        const EntryFacts &entry = facts[static_cast<size_t>(index)];
        if (tree && MemberTypeOf(entry) == kMemberDirectory) {
            const PathMatch inside = MatchPath(facts, entry.path);
            chosen->insert(chosen->end(), inside.below.begin(), inside.below.end());
        }
    }
}

std::vector<int32_t> FindEntries(const OpenArchive &archive, const std::string &name, int naming, bool tree) {
    const EntryNames entries = NamesOf(archive.names);
    const std::vector<EntryFacts> &facts = archive.walk.entries;
    std::vector<int32_t> found;
    const char *text = name.c_str();
    if (naming == kNamedByIndexOrName && IsAllDigits(text)) {
        // Ten digits hold every int32_t, and keep strtoll far from overflow. Leading zeros count
        // towards the ten.
        if (strlen(text) > 10) return found;
        const long long index = strtoll(text, nullptr, 10);
        // Must come before the cast: 4294967296 would be cut to 0 and choose the first entry. An
        // index out of range is not tried as a name.
        if (index >= static_cast<long long>(entries.count)) return found;
        ChooseEntries(archive, {static_cast<int32_t>(index)}, tree, &found);
        return found;
    }
    // Kept apart so that a member wins over a later record: with member 3 and record 7 both
    // matching, 3 is chosen.
    int32_t lastMember = -1;
    int32_t lastRecord = -1;
    const auto consider = [&](int32_t index) {
        int32_t &last = IsMember(facts[static_cast<size_t>(index)]) ? lastMember : lastRecord;
        if (index > last) last = index;
    };
    // The listing escapes control characters and backslashes, each with a
    // backslash: a request without one can only be a name as it is.
    const bool listedForm = naming != kNamedByBytes && strchr(text, '\\') != nullptr;
    for (size_t index = 0; index < entries.count; ++index) {
        const char *listed = NameOf(entries, index);
        if (strcmp(listed, text) == 0 || (listedForm && ListedName(listed) == name)) {
            consider(static_cast<int32_t>(index));
        }
    }
    const PathMatch byPath = MatchPath(facts, name);
    // The path's match competes with the names' matches instead of replacing them: members 2 by
    // name and 5 by path give 5.
    if (byPath.exact >= 0) consider(byPath.exact);
    const int32_t exact = lastMember >= 0 ? lastMember : lastRecord;
    if (exact >= 0) {
        ChooseEntries(archive, {exact}, tree, &found);
    } else if (tree) {
        found = byPath.below;
    }
    return found;
}
