// extraction_plan.cpp - deciding, before anything is written, what each
// entry of a run becomes and where it goes.
#include "extraction_plan.h"

#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "extraction.h"
#include "host_platform.h"
#include "name_refusal.h"
#include "names.h"
#include "tarformat/header.h"
#include "tarformat/names.h"
#include "safe_tree.h"
#include "tree_platform.h"

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EndsWithSlash(const std::string &path) { return !path.empty() && HostIsSeparator(path.back()); }

// Permission bits only: set-user-ID, set-group-ID and sticky are set only
// where every bit is restored (as root).
constexpr uint32_t kPermissionBits = 0777;
constexpr uint32_t kEveryModeBit = 07777;

}  // namespace

CleanPath CleanMemberPath(const std::string &path) {
    CleanPath clean;
    size_t at = 0;
    // Leading drive letters and separators, as often as they come, as
    // bsdtar removes them ("C:/D:/x" is "x").
    for (;;) {
        const size_t before = at;
        if (path.size() - at >= 2 && IsLetter(path[at]) && path[at + 1] == ':') at += 2;
        while (at < path.size() && HostIsSeparator(path[at])) ++at;
        if (at == before) break;
    }
    clean.stripped = path.substr(0, at);
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !HostIsSeparator(path[end])) ++end;
        std::string part = path.substr(at, end - at);
        at = end < path.size() ? end + 1 : end;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            clean.problem = kPathClimbs;
            clean.parts.clear();
            return clean;
        }
        // A zero byte (from a pax record) would end the name early for the
        // system; the rest is the system's own rules for a name.
        if (part.find('\0') != std::string::npos || !HostFileNameAllowed(part.c_str()) ||
            !HostFileNameUsable(part.c_str())) {
            clean.problem = kPathUnusable;
            clean.part = part;
            clean.parts.clear();
            return clean;
        }
        clean.parts.push_back(std::move(part));
    }
    if (clean.parts.empty()) clean.problem = kPathEmpty;
    return clean;
}

PathParts::operator std::vector<std::string>() const {
    std::vector<std::string> parts;
    parts.reserve(count);
    for (size_t at = 0; at < joined.size();) {
        const size_t end = joined.find('\0', at);
        parts.push_back(joined.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

PathParts MakePathParts(const std::vector<std::string> &parts) {
    PathParts made;
    size_t length = 0;
    for (const std::string &part : parts) length += part.size() + 1;
    made.joined.reserve(length);
    for (const std::string &part : parts) {
        made.joined += part;
        made.joined += '\0';
    }
    made.count = static_cast<uint32_t>(parts.size());
    return made;
}

const char *LastPathPartText(const PathParts &parts) {
    if (parts.count == 0) return "";
    const size_t end = parts.joined.size() - 1;  // the last part's zero byte
    const size_t before = end == 0 ? std::string::npos : parts.joined.rfind('\0', end - 1);
    return parts.joined.c_str() + (before == std::string::npos ? 0 : before + 1);
}

std::string LastPathPart(const PathParts &parts) { return LastPathPartText(parts); }

std::string PathProblemText(const CleanPath &clean) {
    switch (clean.problem) {
    case kPathClimbs:
        return "its path has a \"..\" part, and nothing is written outside DIR";
    case kPathUnusable:
        return "its path has a part (" + ListedName(clean.part.c_str()) +
               ") that cannot name a file on this system: " +
               (clean.part.find('\0') != std::string::npos ? std::string("it holds a zero byte")
                                                           : FileNameRefusal(clean.part.c_str()));
    case kPathEmpty:
        return "its path names no file below DIR";
    default:
        return std::string();
    }
}

namespace {

// What a path holds in the run so far.
enum SlotKind { kSlotDirectory = 0, kSlotFile = 1, kSlotSymlink = 2 };

struct Slot {
    int kind = kSlotDirectory;
    int32_t draft = -1;       // the action there; -1 for a directory made on the way
    int32_t group = -1;       // kSlotFile: the names that share its data
    int32_t entry = -1;       // the member there
    bool hasMembers = false;  // kSlotDirectory: something of the run lies below it
};

// Every path of the run so far, by its folded key (FoldedPathKey): the keys
// one after another in one string, and a table of open addressing over the
// slots.  A path costs its key's bytes and a few words, where a map of
// strings costs a block for each node and one for each long key; a run
// holds one for each member and each directory on the way.
struct SlotEntry {
    uint64_t keyAt;
    uint32_t keyLength;
    uint32_t hash;  // the key's hash, folded to 32 bits
    Slot slot;
};

struct SlotTable {
    std::string keys;
    std::vector<SlotEntry> entries;
    std::vector<uint32_t> table;  // indexes into entries; kNoSlot where none
};

constexpr uint32_t kNoSlot = UINT32_MAX;

uint32_t KeyHash(const std::string &key) {
    const uint64_t hash = std::hash<std::string>{}(key);
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

bool SameKey(const SlotTable &slots, const SlotEntry &entry, uint32_t hash, const std::string &key) {
    return entry.hash == hash && entry.keyLength == key.size() &&
           slots.keys.compare(static_cast<size_t>(entry.keyAt), entry.keyLength, key) == 0;
}

// Where key's entry is in the table, or the empty place it would take.
size_t TablePlace(const SlotTable &slots, uint32_t hash, const std::string &key) {
    const size_t mask = slots.table.size() - 1;
    size_t at = hash & mask;
    while (slots.table[at] != kNoSlot && !SameKey(slots, slots.entries[slots.table[at]], hash, key)) {
        at = (at + 1) & mask;
    }
    return at;
}

// The slot of key, or null; valid until the next SlotAt.
Slot *FindSlot(SlotTable *slots, const std::string &key) {
    if (slots->table.empty()) return nullptr;
    const uint32_t found = slots->table[TablePlace(*slots, KeyHash(key), key)];
    return found == kNoSlot ? nullptr : &slots->entries[found].slot;
}

// The slot of key, made (a directory's, with nothing below it) where there
// is none; valid until the next SlotAt.
Slot &SlotAt(SlotTable *slots, const std::string &key) {
    if ((slots->entries.size() + 1) * 2 > slots->table.size()) {
        slots->table.assign(slots->table.empty() ? 1024 : slots->table.size() * 2, kNoSlot);
        const size_t mask = slots->table.size() - 1;
        for (size_t i = 0; i < slots->entries.size(); ++i) {
            size_t at = slots->entries[i].hash & mask;
            while (slots->table[at] != kNoSlot) at = (at + 1) & mask;
            slots->table[at] = static_cast<uint32_t>(i);
        }
    }
    const uint32_t hash = KeyHash(key);
    const size_t at = TablePlace(*slots, hash, key);
    if (slots->table[at] == kNoSlot) {
        slots->table[at] = static_cast<uint32_t>(slots->entries.size());
        slots->entries.push_back(SlotEntry{slots->keys.size(), static_cast<uint32_t>(key.size()), hash, Slot{}});
        slots->keys += key;
    }
    return slots->entries[slots->table[at]].slot;
}

// Names that share one file's data: the first that stays is written, the
// others link to it.  Its drafts are a chain through Planner::nextInGroup.
struct Group {
    int32_t dataEntry;
    int32_t first = -1;
    int32_t last = -1;
};

struct Planner {
    const EntryNames entries;
    const std::vector<EntryFacts> &facts;
    const PlanRequest &request;
    ExtractionPlan *plan;
    // The drafts are the plan's actions, in the order they were made; those
    // a later member replaced are dropped at the end, in place.
    std::vector<bool> replaced;
    std::vector<int32_t> nextInGroup;  // kActionFile and kActionHardLink: the group's next draft, or -1
    std::vector<Group> groups;
    SlotTable slots;
    // Earlier entries' paths, cleaned when a hard link first looks for its
    // source among them (LinkSource), and kept for the next such link.
    std::vector<CleanPath> cleaned;
    std::vector<bool> isCleaned;
    // The ids owners' names and numbers came to, so that the user database
    // is asked once for each, not once for each member.
    mutable std::unordered_map<std::string, int64_t> userIds;
    mutable std::unordered_map<std::string, int64_t> groupIds;
};

// For an entry whose header the host could not read: the module's name
// when it is not shortened, else empty.
std::string UnreadPath(const Planner &planner, int32_t entry) {
    const auto at = static_cast<size_t>(entry);
    const char *name = NameOf(planner.entries, at);
    if (planner.facts[at].known || strncmp(name, "...", 3) == 0) return std::string();
    return name;
}

// The path an entry's member goes to, as tar reads it.
CleanPath CleanEntryPath(const Planner &planner, int32_t entry) {
    const EntryFacts &facts = planner.facts[static_cast<size_t>(entry)];
    return CleanMemberPath(facts.known ? facts.path : UnreadPath(planner, entry));
}

// Names inside messages, as every host of ours shows them.
std::string Shown(const std::string &bytes) { return ListedName(bytes.c_str()); }

uint32_t MaskedMode(const Planner &planner, uint32_t mode) {
    // As root, tar restores every bit and leaves the umask out.
    if (planner.request.restore.allModeBits) return mode & kEveryModeBit;
    return mode & kPermissionBits & ~planner.request.creationMask;
}

// What tar restores beyond the data and the permission bits: the owner (as
// root) and the exact time, where the archive says more than the module
// sets.  byModule: the module sets the header field's time itself.
void AddRestoring(const Planner &planner, const EntryFacts &facts, bool byModule, PlanAction *action) {
    action->mtime = facts.mtime;
    action->mtimeNanoseconds = facts.mtimeNanoseconds;
    action->exactTime = facts.hasTime && (byModule ? !facts.timeFromField : facts.mtimeNanoseconds != 0);
    const RestoreRules &rules = planner.request.restore;
    if (!rules.owners) return;
    const auto key = [](const std::string &name, bool hasNumber, int64_t number) {
        return name + '\0' + (hasNumber ? std::to_string(number) : std::string());
    };
    const std::string user = key(facts.userName, facts.hasUserId, facts.userId);
    auto known = planner.userIds.find(user);
    if (known == planner.userIds.end()) {
        known =
            planner.userIds
                .emplace(user, HostRestoreUserId(facts.userName, facts.hasUserId, facts.userId, rules.numericOwner))
                .first;
    }
    action->userId = known->second;
    const std::string group = key(facts.groupName, facts.hasGroupId, facts.groupId);
    known = planner.groupIds.find(group);
    if (known == planner.groupIds.end()) {
        known = planner.groupIds
                    .emplace(group, HostRestoreGroupId(facts.groupName, facts.hasGroupId, facts.groupId,
                                                       rules.numericOwner))
                    .first;
    }
    action->groupId = known->second;
    action->setOwner = HostRestoreChangesOwner(action->userId, action->groupId);
}

int32_t AddDraft(Planner *planner, PlanAction action) {
    planner->plan->actions.push_back(std::move(action));
    planner->replaced.push_back(false);
    planner->nextInGroup.push_back(-1);
    return static_cast<int32_t>(planner->plan->actions.size() - 1);
}

PlanAction &DraftAction(Planner *planner, int32_t draft) {
    return planner->plan->actions[static_cast<size_t>(draft)];
}

void Refuse(Planner *planner, int32_t entry, const std::string &why) {
    PlanAction action;
    action.kind = kActionRefused;
    action.entry = entry;
    action.refusal = why;
    AddDraft(planner, std::move(action));
}

void Replace(Planner *planner, int32_t draft) {
    if (draft < 0 || planner->replaced[static_cast<size_t>(draft)]) return;
    planner->replaced[static_cast<size_t>(draft)] = true;
    ++planner->plan->replaced;
}


// The action that writes the data of dataEntry under the entry's path.
PlanAction FileAction(const Planner &planner, int32_t entry, int32_t dataEntry,
                      const std::vector<std::string> &parts) {
    PlanAction action;
    action.kind = kActionFile;
    action.entry = entry;
    action.dataEntry = dataEntry;
    action.parts = MakePathParts(parts);
    action.fileName = ExtractedFileName(NameOf(planner.entries, static_cast<size_t>(dataEntry)));
    action.moved = parts.empty() || action.fileName != parts.back();
    const EntryFacts &data = planner.facts[static_cast<size_t>(dataEntry)];
    AddRestoring(planner, data, true, &action);
    if (data.hasMode) {
        action.mode = MaskedMode(planner, data.mode);
        // A new owner takes the set-ID bits away: they go on again after.
        action.setMode = action.mode != planner.request.defaultFileMode ||
                         (action.setOwner && (action.mode & 06000) != 0);
    }
    return action;
}

// Why the module cannot write a file under the name it would give it, or
// empty when it can: it writes a member under the last part of the name it
// lists, which GNU tar may have cut at a slash.
std::string ModuleNameProblem(const Planner &planner, const PlanAction &action) {
    const char *listed = NameOf(planner.entries, static_cast<size_t>(action.dataEntry));
    if (action.fileName.empty()) {
        return "the module cannot write it: the name it lists, " + Shown(listed) +
               ", ends in \"/\" and so names no file";
    }
    if (const std::string refused = FileNameRefusal(action.fileName.c_str()); !refused.empty()) {
        return "the module cannot write it: it would name the file " + Shown(action.fileName) + ", and " + refused;
    }
    return std::string();
}

// The member a hard link's target names when this run did not write it:
// the last one of that path before the link, followed through the links it
// is itself.  -1 when there is none.
const CleanPath &Cleaned(Planner *planner, int32_t entry) {
    const auto at = static_cast<size_t>(entry);
    if (planner->cleaned.empty()) {
        planner->cleaned.resize(planner->entries.count);
        planner->isCleaned.assign(planner->entries.count, false);
    }
    if (!planner->isCleaned[at]) {
        planner->cleaned[at] = CleanEntryPath(*planner, entry);
        planner->isCleaned[at] = true;
    }
    return planner->cleaned[at];
}

int32_t LinkSource(Planner *planner, int32_t link, const std::vector<std::string> &target, int *kind) {
    std::vector<std::string> wanted = target;
    int32_t before = link;
    // Each step goes to an earlier entry, so the walk ends.
    while (before > 0) {
        int32_t found = -1;
        for (int32_t i = before - 1; i >= 0; --i) {
            const int memberKind = MemberTypeOf(planner->facts[static_cast<size_t>(i)]);
            // Records and volume labels are no files on disk to link to.
            if (!KindRow(memberKind).isMember) continue;
            const CleanPath &path = Cleaned(planner, i);
            if (path.problem == kPathFine && path.parts.size() == wanted.size() &&
                SameParts(path.parts, wanted, wanted.size())) {
                found = i;
                break;
            }
        }
        if (found < 0) return -1;
        const int foundKind = MemberTypeOf(planner->facts[static_cast<size_t>(found)]);
        if (foundKind == kMemberFile || foundKind == kMemberSymlink) {
            *kind = foundKind;
            return found;
        }
        if (foundKind != kMemberHardLink) return -1;
        const CleanPath next = CleanMemberPath(planner->facts[static_cast<size_t>(found)].linkTarget);
        if (next.problem != kPathFine) return -1;
        wanted = next.parts;
        before = found;
    }
    return -1;
}

void PlanTreeEntry(Planner *planner, int32_t entry) {
    const EntryFacts &facts = planner->facts[static_cast<size_t>(entry)];
    const int kind = MemberTypeOf(facts);
    if (!facts.refused.empty() && kind != kMemberRecord) {
        Refuse(planner, entry, facts.refused);
        return;
    }
    switch (kind) {
    case kMemberRecord:
    case kMemberVolumeLabel:
        // Part of the next member, or of nothing: --all passes over them.
        if (!planner->request.all) {
            Refuse(planner, entry,
                   std::string("it is ") + MemberTypeText(kind) + ", not a member; nothing to extract");
        }
        return;
    case kMemberUnread:
        // The listing is all there is to go by: its name, unless the module
        // shortened it.
        if (UnreadPath(*planner, entry).empty()) {
            Refuse(planner, entry,
                   std::string(planner->request.program) + " could not read its header, so its path is not known");
            return;
        }
        break;
    case kMemberSparse:
        // In pax form too (GNU.sparse records), whatever its type byte.
        Refuse(planner, entry, std::string("it is ") + StoredNotAsFile(tarformat::kTypeGnuSparse));
        return;
    case kMemberContinuation:
        Refuse(planner, entry, std::string("it is ") + StoredNotAsFile(tarformat::kTypeGnuMultiVolume));
        return;
    case kMemberCharDevice:
    case kMemberBlockDevice:
    case kMemberFifo: {
        PlanAction action;
        action.kind = kActionSpecial;
        action.entry = entry;
        AddDraft(planner, std::move(action));
        if (kind == kMemberFifo) {
            ++planner->plan->fifos;
        } else {
            ++planner->plan->devices;
        }
        return;
    }
    default:
        break;
    }

    const CleanPath path = CleanEntryPath(*planner, entry);
    if (!path.stripped.empty() && path.problem != kPathClimbs && planner->plan->stripped.empty()) {
        planner->plan->stripped = path.stripped;
    }
    // "./" and the like: DIR itself, which takes the directory's mode and
    // time as tar gives them to it.
    const bool isRoot = kind == kMemberDirectory && path.problem == kPathEmpty;
    if (path.problem != kPathFine && !isRoot) {
        Refuse(planner, entry, PathProblemText(path));
        return;
    }
    const std::vector<std::string> &parts = path.parts;
    const bool directory = kind == kMemberDirectory ||
                           (kind == kMemberUnread && EndsWithSlash(UnreadPath(*planner, entry)));

    // Every directory on the way must be one in this run.
    for (size_t depth = 1; depth < parts.size(); ++depth) {
        const Slot *at = FindSlot(&planner->slots, FoldedPathKey(parts, depth));
        if (at != nullptr && at->kind != kSlotDirectory) {
            Refuse(planner, entry,
                   Shown(JoinedParts(parts, depth)) + " is " +
                       MemberTypeText(at->kind == kSlotSymlink ? kMemberSymlink : kMemberFile) + " from entry " +
                       std::to_string(at->entry) + " of this run, not a directory");
            return;
        }
    }
    const std::string key = FoldedPathKey(parts, parts.size());
    // Valid until the slots below are made, at the end.
    const Slot *existing = FindSlot(&planner->slots, key);
    const bool taken = existing != nullptr;

    Slot slot;
    slot.entry = entry;
    if (directory) {
        PlanAction action;
        action.kind = kActionDirectory;
        action.entry = entry;
        action.parts = MakePathParts(parts);
        if (facts.hasMode) {
            action.mode = MaskedMode(*planner, facts.mode);
            action.setMode = true;
        }
        action.mtime = facts.mtime;
        action.setTime = facts.hasTime;
        AddRestoring(*planner, facts, false, &action);
        if (taken) {
            Replace(planner, existing->draft);
            slot.hasMembers = existing->kind == kSlotDirectory && existing->hasMembers;
        }
        slot.kind = kSlotDirectory;
        slot.draft = AddDraft(planner, std::move(action));
    } else {
        if (taken && existing->kind == kSlotDirectory && existing->hasMembers) {
            Refuse(
                planner, entry,
                Shown(JoinedParts(parts, parts.size())) + " is a directory that other members of this run go into");
            return;
        }
        if (kind == kMemberHardLink) {
            const CleanPath target = CleanMemberPath(facts.linkTarget);
            if (target.problem != kPathFine) {
                Refuse(
                    planner, entry,
                    "its link target " + Shown(facts.linkTarget) + " cannot be used: " + PathProblemText(target));
                return;
            }
            const std::string targetKey = FoldedPathKey(target.parts, target.parts.size());
            const Slot *written = FindSlot(&planner->slots, targetKey);
            if (written != nullptr && written->kind == kSlotDirectory) {
                Refuse(planner, entry, "its link target " + Shown(facts.linkTarget) + " is a directory");
                return;
            }
            PlanAction action;
            if (written != nullptr && written->kind == kSlotFile) {
                // One more name for a file of this run.
                action.kind = kActionHardLink;
                action.entry = entry;
                action.parts = MakePathParts(parts);
                slot.group = written->group;
            } else if (written != nullptr) {
                // A hard link to a symbolic link is that link once more.
                action = DraftAction(planner, written->draft);
                action.entry = entry;
                action.parts = MakePathParts(parts);
            } else {
                int sourceKind = kMemberFile;
                const int32_t source = LinkSource(planner, entry, target.parts, &sourceKind);
                if (source < 0) {
                    Refuse(planner, entry,
                           "its link target " + Shown(facts.linkTarget) +
                               " is no earlier member of the archive, so there is nothing to link to");
                    return;
                }
                if (sourceKind == kMemberSymlink) {
                    action.kind = kActionSymlink;
                    action.entry = entry;
                    action.parts = MakePathParts(parts);
                    action.linkTarget = planner->facts[static_cast<size_t>(source)].linkTarget;
                    action.mtime = planner->facts[static_cast<size_t>(source)].mtime;
                    action.setTime = planner->facts[static_cast<size_t>(source)].hasTime;
                    AddRestoring(*planner, planner->facts[static_cast<size_t>(source)], false, &action);
                } else {
                    // Its file is not written in this run: the data of the
                    // member it names, under the link's own path.
                    action = FileAction(*planner, entry, source, parts);
                    const std::string problem = ModuleNameProblem(*planner, action);
                    if (!problem.empty()) {
                        Refuse(planner, entry, problem);
                        return;
                    }
                    planner->groups.push_back(Group{source, {}});
                    slot.group = static_cast<int32_t>(planner->groups.size() - 1);
                }
            }
            slot.kind = action.kind == kActionSymlink ? kSlotSymlink : kSlotFile;
            if (taken) Replace(planner, existing->draft);
            slot.draft = AddDraft(planner, std::move(action));
        } else if (kind == kMemberSymlink) {
            if (facts.linkTarget.empty() || facts.linkTarget.find('\0') != std::string::npos) {
                Refuse(planner, entry, "its link target is empty or holds a zero byte");
                return;
            }
            PlanAction action;
            action.kind = kActionSymlink;
            action.entry = entry;
            action.parts = MakePathParts(parts);
            action.linkTarget = facts.linkTarget;
            action.mtime = facts.mtime;
            action.setTime = facts.hasTime;
            AddRestoring(*planner, facts, false, &action);
            if (taken) Replace(planner, existing->draft);
            slot.kind = kSlotSymlink;
            slot.draft = AddDraft(planner, std::move(action));
        } else {
            PlanAction action = FileAction(*planner, entry, entry, parts);
            const std::string problem = ModuleNameProblem(*planner, action);
            if (!problem.empty()) {
                Refuse(planner, entry, problem);
                return;
            }
            if (taken) Replace(planner, existing->draft);
            planner->groups.push_back(Group{entry, {}});
            slot.kind = kSlotFile;
            slot.group = static_cast<int32_t>(planner->groups.size() - 1);
            slot.draft = AddDraft(planner, std::move(action));
        }
        if (slot.group >= 0) {
            Group &group = planner->groups[static_cast<size_t>(slot.group)];
            if (group.last >= 0) {
                planner->nextInGroup[static_cast<size_t>(group.last)] = slot.draft;
            } else {
                group.first = slot.draft;
            }
            group.last = slot.draft;
        }
    }
    for (size_t depth = 1; depth < parts.size(); ++depth) {
        SlotAt(&planner->slots, FoldedPathKey(parts, depth)).hasMembers = true;
    }
    SlotAt(&planner->slots, key) = slot;
}

void PlanFlatEntry(Planner *planner, int32_t entry, std::unordered_map<std::string, int32_t> *byFileName) {
    const int kind = MemberTypeOf(planner->facts[static_cast<size_t>(entry)]);
    if (planner->request.all && (kind == kMemberDirectory || !KindRow(kind).isMember)) {
        return;
    }
    const std::string &refused = planner->facts[static_cast<size_t>(entry)].refused;
    if (!refused.empty() && kind != kMemberRecord) {
        Refuse(planner, entry, refused);
        return;
    }
    if (kind == kMemberSparse) {
        // The module would write a pax sparse member's map and pieces as if
        // they were the file; flat or not, they are not.
        Refuse(planner, entry, std::string("it is ") + StoredNotAsFile(tarformat::kTypeGnuSparse));
        return;
    }
    PlanAction action;
    action.kind = kActionFile;
    action.entry = entry;
    action.dataEntry = entry;
    action.fileName = ExtractedFileName(NameOf(planner->entries, static_cast<size_t>(entry)));
    const std::string key = HostFoldedName(action.fileName.c_str());
    const auto earlier = byFileName->find(key);
    if (earlier != byFileName->end()) action.sameFileAs = earlier->second;
    (*byFileName)[key] = AddDraft(planner, std::move(action));
}

// The first name of each group that stays is written; the others link to
// it.  That one may be a hard link whose file a later member replaced: it
// then gets the data itself.
void SettleGroups(Planner *planner) {
    for (const Group &group : planner->groups) {
        int32_t primary = -1;
        for (int32_t draft = group.first; draft >= 0; draft = planner->nextInGroup[static_cast<size_t>(draft)]) {
            if (planner->replaced[static_cast<size_t>(draft)]) continue;
            PlanAction &item = DraftAction(planner, draft);
            if (primary < 0) {
                primary = draft;
                if (item.kind == kActionHardLink)
                    item = FileAction(*planner, item.entry, group.dataEntry, item.parts);
            } else {
                PlanAction link;
                link.kind = kActionHardLink;
                link.entry = item.entry;
                link.parts = std::move(item.parts);
                link.linkTo = primary;
                item = std::move(link);
            }
        }
    }
}

}  // namespace

void PlanExtraction(const std::vector<EntryInfo> &entries, const std::vector<EntryFacts> &facts,
                    const PlanRequest &request, ExtractionPlan *plan) {
    PlanExtraction(NamesOf(entries), facts, request, plan);
}

void PlanExtraction(const EntryNames &entries, const std::vector<EntryFacts> &facts, const PlanRequest &request,
                    ExtractionPlan *plan) {
    *plan = ExtractionPlan{};
    Planner planner{entries, facts, request, plan, {}, {}, {}, {}, {}, {}, {}, {}};
    std::vector<int32_t> selected;
    if (request.all) {
        for (size_t i = 0; i < entries.count; ++i) selected.push_back(static_cast<int32_t>(i));
    } else {
        for (const int32_t index : request.chosen) {
            if (index >= 0 && static_cast<size_t>(index) < entries.count) selected.push_back(index);
        }
        // In the archive's order, and once each: what was asked twice was
        // meant once, and the last member of a path is the one tar keeps.
        std::sort(selected.begin(), selected.end());
        selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    }

    // An entry makes one draft at most, and --all passes over records: the
    // actions are made once, at their size, and never moved while the
    // planning holds them all.
    size_t most = 0;
    for (const int32_t entry : selected)
        most += request.all && !IsMember(facts[static_cast<size_t>(entry)]) ? 0 : 1;
    plan->actions.reserve(most);
    planner.replaced.reserve(most);
    planner.slots.entries.reserve(most);
    planner.nextInGroup.reserve(most);
    if (request.flat) {
        std::unordered_map<std::string, int32_t> byFileName;
        for (const int32_t entry : selected) PlanFlatEntry(&planner, entry, &byFileName);
    } else {
        for (const int32_t entry : selected) PlanTreeEntry(&planner, entry);
        SettleGroups(&planner);
    }

    // The drafts that stay, moved down in place over those replaced, with
    // the links renumbered to match.
    planner.slots = SlotTable{};
    std::vector<CleanPath>().swap(planner.cleaned);
    std::vector<int32_t> final(plan->actions.size(), -1);
    size_t staying = 0;
    for (size_t i = 0; i < plan->actions.size(); ++i) {
        if (planner.replaced[i]) continue;
        final[i] = static_cast<int32_t>(staying);
        if (staying != i) plan->actions[staying] = std::move(plan->actions[i]);
        ++staying;
    }
    plan->actions.resize(staying);
    for (PlanAction &action : plan->actions) {
        if (action.linkTo >= 0) action.linkTo = final[static_cast<size_t>(action.linkTo)];
        if (action.sameFileAs >= 0) action.sameFileAs = final[static_cast<size_t>(action.sameFileAs)];
    }
}

PathMatch MatchPath(const std::vector<EntryFacts> &facts, const std::string &name) {
    PathMatch match;
    const CleanPath wanted = CleanMemberPath(name);
    if (wanted.problem != kPathFine) return match;
    int32_t lastMember = -1;
    int32_t lastRecord = -1;
    const size_t count = wanted.parts.size();
    for (size_t i = 0; i < facts.size(); ++i) {
        if (!facts[i].known) continue;
        const CleanPath path = CleanMemberPath(facts[i].path);
        if (path.problem != kPathFine || path.parts.size() < count || !SameParts(path.parts, wanted.parts, count)) {
            continue;
        }
        const bool record = !IsMember(facts[i]);
        if (path.parts.size() == count) {
            (record ? lastRecord : lastMember) = static_cast<int32_t>(i);
        } else if (!record) {
            match.below.push_back(static_cast<int32_t>(i));
        }
    }
    match.exact = lastMember >= 0 ? lastMember : lastRecord;
    return match;
}
