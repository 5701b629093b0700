// folder_model.cpp - the archive as folders (folder_model.h).
#include "folder_model.h"

#include <algorithm>
#include <utility>

#include "extraction_plan.h"
#include "member_kinds.h"
#include "path_rules.h"

namespace {

// The next character of text at *at as a code point, case folded, moving
// *at past it.  A byte that starts no UTF-8 character is its own value,
// above every code point, so such names still sort and match.
uint32_t NextFolded(const std::string &text, size_t *at) {
    // Plain char may be signed, and a byte above 0x7F would then turn negative and miss every
    // range test below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    uint32_t code = lead;
    size_t length = 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII; they fall
    // to the last branch with the stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else if (lead >= 0x80) {
        // Only the one bad byte is passed, so the caller's loop still moves on and the bytes after
        // it are read afresh.
        ++*at;
        return 0x110000u + lead;
    }
    if (length > 1) {
        // A character cut off by the end of the text is caught before its missing bytes would be
        // read.
        if (*at + length > text.size()) {
            ++*at;
            return 0x110000u + lead;
        }
        for (size_t i = 1; i < length; ++i) {
            const unsigned char next = byte(*at + i);
            // Continuation bytes have the form 10xxxxxx.
            if ((next & 0xC0) != 0x80) {
                ++*at;
                return 0x110000u + lead;
            }
            // Each continuation byte adds six bits: 0xC3 0x89 starts as 3 and becomes (3 << 6) | 9
            // = 0xC9, which folds to 0xE9 below.
            code = (code << 6) | (next & 0x3F);
        }
    }
    *at += length;
    if (code >= 'A' && code <= 'Z') return code + 32;
    // 0xD7 is the multiplication sign and has no lower case; the range stops before 0xDF, which is
    // a small letter already.
    if (code >= 0xC0 && code <= 0xDE && code != 0xD7) return code + 32;     // Latin-1
    // 0x3A2 is unassigned, a gap among the Greek capitals.
    if (code >= 0x391 && code <= 0x3A9 && code != 0x3A2) return code + 32;  // Greek
    if (code >= 0x410 && code <= 0x42F) return code + 32;                   // Cyrillic
    // These capitals lie 80 below their small letters, not 32: 0x401 becomes 0x451.
    if (code >= 0x400 && code <= 0x40F) return code + 80;
    return code;
}

std::vector<uint32_t> Folded(const std::string &text) {
    std::vector<uint32_t> folded;
    // The byte count is an upper bound, since each value takes at least one byte of the text.
    folded.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) folded.push_back(NextFolded(text, &at));
    return folded;
}

// Records that describe the next header and volume labels are no members.
bool IsShownKind(int kind) { return KindRow(kind).isMember; }

// Appends a folder and links it both ways, under its parent and in byPath. The parent is given as
// an index and looked up only after the push_back, which may move the whole vector; for the same
// reason path must not refer to a string inside model->folders.
int32_t AddFolder(FolderModel *model, int32_t parent, const std::string &name, const std::string &path) {
    BrowserFolder folder;
    folder.name = name;
    folder.path = path;
    folder.parent = parent;
    const auto index = static_cast<int32_t>(model->folders.size());
    model->folders.push_back(std::move(folder));
    model->folders[static_cast<size_t>(parent)].folders.push_back(index);
    model->byPath.emplace(path, index);
    return index;
}

// The folder of parts[0..count), made with every folder above it on the
// way where none is yet.
int32_t FolderOfParts(FolderModel *model, const std::vector<std::string> &parts, size_t count) {
    // Starts at the root, which is also the answer when count is 0.
    int32_t folder = 0;
    std::string path;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) path += '/';
        path += parts[i];
        // The path grows by a part each round, "a", "a/b", "a/b/c", and the folder found or made
        // in one round is the parent for the next.
        const auto found = model->byPath.find(path);
        folder = found != model->byPath.end() ? found->second : AddFolder(model, folder, parts[i], path);
    }
    return folder;
}

// Gives the sign by comparing, because subtracting could overflow with INT64_MIN, which SortRows
// passes for a missing time.
int CompareSizes(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// What a folder's row is measured by for the columns that a member has.
const BrowserMember *RowMember(const FolderModel &model, BrowserRow row) {
    if (row.folder >= 0) {
        const int32_t member = model.folders[static_cast<size_t>(row.folder)].member;
        // A folder that is only implied by other paths has no member, so callers must expect null.
        return member >= 0 ? &model.members[static_cast<size_t>(member)] : nullptr;
    }
    return &model.members[static_cast<size_t>(row.member)];
}

void Collect(const FolderModel &model, int32_t folder, const std::vector<uint32_t> &pattern, bool wild, bool deep,
             std::vector<BrowserRow> *found);

bool Contains(const std::vector<uint32_t> &name, const std::vector<uint32_t> &part) {
    // Needed for an empty name: std::search would return begin, which equals end there, and report
    // no match.
    if (part.empty()) return true;
    return std::search(name.begin(), name.end(), part.begin(), part.end()) != name.end();
}

// '*' and '?' over code points, by the one-star backtracking that never
// takes more than name × pattern steps.
bool Globbed(const std::vector<uint32_t> &name, const std::vector<uint32_t> &pattern) {
    size_t n = 0;
    size_t p = 0;
    // SIZE_MAX stands for no star met so far, so a mismatch then ends the match.
    size_t starAt = SIZE_MAX;
    size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            // The star is first tried as an empty run; resume remembers where in the name that run
            // ends.
            resume = n;
        } else if (starAt != SIZE_MAX) {
            // On a mismatch the last star takes one more character and the rest of the pattern
            // starts over. For "abcbd" against "a*bd", the first "b" fails at "c", the run grows
            // to "bc", and "bd" then matches to the end.
            p = starAt + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left over match an empty run; anything else left in the pattern means the name was too
    // short.
    return p == pattern.size();
}

bool IsWild(const std::vector<uint32_t> &pattern) {
    return std::find_if(pattern.begin(), pattern.end(), [](uint32_t c) { return c == '*' || c == '?'; }) !=
           pattern.end();
}

// The pattern must come in already folded, so that a search folds it once and not for each name.
bool FoldedMatch(const std::string &name, const std::vector<uint32_t> &pattern, bool wild) {
    const std::vector<uint32_t> folded = Folded(name);
    return wild ? Globbed(folded, pattern) : Contains(folded, pattern);
}

void Collect(const FolderModel &model, int32_t folder, const std::vector<uint32_t> &pattern, bool wild, bool deep,
             std::vector<BrowserRow> *found) {
    const BrowserFolder &here = model.folders[static_cast<size_t>(folder)];
    // Matches of this folder come first, subfolders before files, and only then those from further
    // down.
    for (const int32_t sub : here.folders) {
        if (FoldedMatch(model.folders[static_cast<size_t>(sub)].name, pattern, wild)) found->push_back({sub, -1});
    }
    for (const int32_t member : here.files) {
        if (FoldedMatch(model.names[static_cast<size_t>(member)], pattern, wild)) found->push_back({-1, member});
    }
    if (!deep) return;
    // Every subfolder is entered, whether or not its own name matched.
    for (const int32_t sub : here.folders) Collect(model, sub, pattern, wild, true, found);
}

void EntriesBelow(const FolderModel &model, int32_t folder, std::vector<int32_t> *members) {
    const BrowserFolder &here = model.folders[static_cast<size_t>(folder)];
    // A directory member is kept on its folder and not in a files list, so it has to be added
    // here.
    if (here.member >= 0) members->push_back(here.member);
    for (const int32_t member : here.files) members->push_back(member);
    for (const int32_t sub : here.folders) EntriesBelow(model, sub, members);
}

}  // namespace

int CompareNames(const std::string &a, const std::string &b) {
    // Folded as it goes, without a copy: sorting a large folder compares
    // names many times over.
    size_t i = 0;
    size_t j = 0;
    // False past the end as well, so the loops over a run of digits stop there without a check of
    // their own.
    const auto digit = [](const std::string &text, size_t at) {
        return at < text.size() && text[at] >= '0' && text[at] <= '9';
    };
    while (i < a.size() && j < b.size()) {
        if (digit(a, i) && digit(b, j)) {
            // Runs of digits by value: leading zeros skipped, then the
            // longer run is the larger, then digit by digit.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            size_t endLeft = i;
            size_t endRight = j;
            while (digit(a, endLeft)) ++endLeft;
            while (digit(b, endRight)) ++endRight;
            // Comparing lengths and then digits avoids converting to a number, so a run of any
            // length cannot overflow. "file10" against "file9" has two digits against one, and
            // "file9" comes first.
            if (endLeft - i != endRight - j) return endLeft - i < endRight - j ? -1 : 1;
            // Moves both positions past the run. "0" and "00" have nothing left here after their
            // zeros and count as equal so far.
            for (; i < endLeft; ++i, ++j) {
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            }
            continue;
        }
        const uint32_t left = NextFolded(a, &i);
        const uint32_t right = NextFolded(b, &j);
        if (left != right) return left < right ? -1 : 1;
    }
    // With all before it equal, the name that goes on is the larger: "a" comes before "ab".
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    // Equal when folded: the bytes decide, so that the order is total.
    return a < b ? -1 : (a > b ? 1 : 0);
}

void BuildFolderModel(FolderModel *model, std::vector<BrowserMember> members) {
    *model = FolderModel();
    // With 4000005 members, beyondLimit becomes 5 and the last five are dropped before anything is
    // placed.
    if (members.size() > static_cast<size_t>(kMostBrowserMembers)) {
        model->beyondLimit = static_cast<int32_t>(members.size() - static_cast<size_t>(kMostBrowserMembers));
        members.resize(static_cast<size_t>(kMostBrowserMembers));
    }
    model->members = std::move(members);
    const size_t count = model->members.size();
    model->names.resize(count);
    // Stays -1 for records, for the root's own entry and for a file that a later one replaces.
    model->folderOf.assign(count, -1);
    model->paths.resize(count);
    // The root has to exist before any member is placed: AddFolder needs a parent to link to, and
    // the "" key lets FindFolder resolve an empty path.
    model->folders.emplace_back();
    model->byPath.emplace(std::string(), 0);
    // Where each path's file is so far: a later member of the path takes it.
    std::unordered_map<std::string, int32_t> fileAt;
    for (size_t i = 0; i < count; ++i) {
        const BrowserMember &member = model->members[i];
        const auto index = static_cast<int32_t>(i);
        if (!IsShownKind(member.kind)) {
            // A record keeps its slot in members, so an index is still the member's position in
            // the archive.
            ++model->records;
            continue;
        }
        const CleanPath clean = CleanMemberPath(member.path);
        // Tested ahead of the other problems, so that an entry for the root is not counted as
        // unplaced.
        if (clean.problem == kPathEmpty) {
            // "./" and the like: the root itself.
            if (member.kind == kMemberDirectory) model->folders[0].member = index;
            continue;
        }
        if (clean.problem != kPathFine) {
            ++model->unplaced;
            // The name is the raw path, while paths[i] stays empty; RowPath takes that as the sign
            // to return the name.
            model->names[i] = member.path;
            model->folderOf[i] = 0;
            model->folders[0].files.push_back(index);
            continue;
        }
        const std::string path = JoinedParts(clean.parts, clean.parts.size());
        model->paths[i] = path;
        if (member.kind == kMemberDirectory) {
            // If files below it came earlier, the folder is already there as an implied one and
            // only gains its member.
            const int32_t folder = FolderOfParts(model, clean.parts, clean.parts.size());
            // Taken after FolderOfParts, which may grow the vector and would leave an older
            // reference dangling.
            BrowserFolder &made = model->folders[static_cast<size_t>(folder)];
            if (made.member >= 0) ++model->replaced;
            // Only the describing member changes; the children gathered so far stay.
            made.member = index;
            model->names[i] = made.name;
            model->folderOf[i] = made.parent;
            continue;
        }
        // All parts but the last are folders: "a/b/c.txt" goes into "a/b".
        const int32_t parent = FolderOfParts(model, clean.parts, clean.parts.size() - 1);
        model->names[i] = clean.parts.back();
        const auto earlier = fileAt.find(path);
        if (earlier != fileAt.end()) {
            ++model->replaced;
            std::vector<int32_t> &files = model->folders[static_cast<size_t>(parent)].files;
            // The same path means the same parent, so the earlier index is in this list.
            // Overwriting it in place keeps a single row for the path.
            std::replace(files.begin(), files.end(), earlier->second, index);
            model->folderOf[static_cast<size_t>(earlier->second)] = -1;
            // Lets a third member of the path find the second and not the first.
            earlier->second = index;
        } else {
            fileAt.emplace(path, index);
            model->folders[static_cast<size_t>(parent)].files.push_back(index);
        }
        model->folderOf[i] = parent;
    }
    for (BrowserFolder &folder : model->folders) {
        // Only the lists of children are reordered. The folders keep their indices, so parent,
        // byPath and folderOf remain valid.
        std::sort(folder.folders.begin(), folder.folders.end(), [&](int32_t a, int32_t b) {
            return CompareNames(model->folders[static_cast<size_t>(a)].name,
                                model->folders[static_cast<size_t>(b)].name) < 0;
        });
        std::sort(folder.files.begin(), folder.files.end(), [&](int32_t a, int32_t b) {
            const int order =
                CompareNames(model->names[static_cast<size_t>(a)], model->names[static_cast<size_t>(b)]);
            // Unplaced members can share a name in the root; the archive's order then decides.
            return order != 0 ? order < 0 : a < b;
        });
    }
}

// Rebuilds path in the form byPath uses as its key: "/a//b\" becomes "a/b". The lookup itself is
// exact, so case matters here, unlike in sorting and searching.
int32_t FindFolder(const FolderModel &model, const std::string &path) {
    std::string joined;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find_first_of("/\\", at);
        if (end == std::string::npos) end = path.size();
        // Drops the empty pieces left by leading, doubled or trailing separators.
        if (end > at) {
            if (!joined.empty()) joined += '/';
            joined.append(path, at, end - at);
        }
        at = end + 1;
    }
    const auto found = model.byPath.find(joined);
    return found == model.byPath.end() ? -1 : found->second;
}

std::vector<BrowserRow> FolderRows(const FolderModel &model, int32_t folder) {
    std::vector<BrowserRow> rows;
    // An index outside the model, such as the -1 of FindFolder, gives an empty listing.
    if (folder < 0 || static_cast<size_t>(folder) >= model.folders.size()) return rows;
    const BrowserFolder &here = model.folders[static_cast<size_t>(folder)];
    rows.reserve(here.folders.size() + here.files.size());
    for (const int32_t sub : here.folders) rows.push_back({sub, -1});
    for (const int32_t member : here.files) rows.push_back({-1, member});
    return rows;
}

bool RowIsFolder(BrowserRow row) { return row.folder >= 0; }

// The reference points into model and is good only until the model is rebuilt. A row that is no
// folder must have a valid member.
const std::string &RowName(const FolderModel &model, BrowserRow row) {
    return row.folder >= 0 ? model.folders[static_cast<size_t>(row.folder)].name
                           : model.names[static_cast<size_t>(row.member)];
}

std::string RowPath(const FolderModel &model, BrowserRow row) {
    if (row.folder >= 0) return model.folders[static_cast<size_t>(row.folder)].path;
    const std::string &path = model.paths[static_cast<size_t>(row.member)];
    // Empty for an unplaced member, whose name is its path as the archive has it.
    return path.empty() ? model.names[static_cast<size_t>(row.member)] : path;
}

void SortRows(const FolderModel &model, std::vector<BrowserRow> *rows, int sort, bool descending,
              const RowTypes *types) {
    std::vector<std::string> typeTexts;
    if (sort == kSortByType && types != nullptr && types->typeOf != nullptr) {
        // Asked once per row, not once per comparison.
        typeTexts.reserve(rows->size());
        for (size_t i = 0; i < rows->size(); ++i) {
            typeTexts.push_back(types->typeOf(types->context, model, (*rows)[i]));
        }
    }
    // Positions are sorted in place of the rows, so that typeTexts[i] still belongs to (*rows)[i]
    // while the order changes.
    std::vector<size_t> order(rows->size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto compare = [&](size_t a, size_t b) {
        const BrowserRow left = (*rows)[a];
        const BrowserRow right = (*rows)[b];
        // Returns before descending is looked at, which keeps folders on top in both directions.
        if (RowIsFolder(left) != RowIsFolder(right)) return RowIsFolder(left);
        int order = 0;
        const BrowserMember *l = RowMember(model, left);
        const BrowserMember *r = RowMember(model, right);
        switch (sort) {
        case kSortBySize:
            // Folders all count as -1 here, so they tie and fall through to name order.
            order = CompareSizes(l != nullptr && !RowIsFolder(left) ? l->size : -1,
                                 r != nullptr && !RowIsFolder(right) ? r->size : -1);
            break;
        case kSortByModified:
            // A row without a time counts as the oldest: first when ascending, last among its kind
            // when descending.
            order = CompareSizes(l != nullptr && l->hasTime ? l->mtime : INT64_MIN,
                                 r != nullptr && r->hasTime ? r->mtime : INT64_MIN);
            break;
        case kSortByType:
            // Without texts the order stays 0 and the rows sort by name.
            if (!typeTexts.empty()) order = CompareNames(typeTexts[a], typeTexts[b]);
            break;
        case kSortByLink:
            order = CompareNames(l != nullptr ? l->link : std::string(), r != nullptr ? r->link : std::string());
            break;
        default:
            break;
        }
        if (order == 0) order = CompareNames(RowName(model, left), RowName(model, right));
        // Rows with identical names are told apart by index, so the result does not depend on how
        // std::sort treats ties.
        if (order == 0) order = CompareSizes(left.folder, right.folder);
        if (order == 0) order = CompareSizes(left.member, right.member);
        // Strict in both directions. Merely negating the ascending answer would make equal rows
        // come before each other, which std::sort does not allow.
        return descending ? order > 0 : order < 0;
    };
    std::sort(order.begin(), order.end(), compare);
    std::vector<BrowserRow> sorted;
    sorted.reserve(rows->size());
    for (const size_t i : order) sorted.push_back((*rows)[i]);
    *rows = std::move(sorted);
}

int32_t MatchTypedName(const FolderModel &model, const std::vector<BrowserRow> &rows, const std::string &typed,
                       int32_t start) {
    if (rows.empty() || typed.empty()) return -1;
    const std::vector<uint32_t> want = Folded(typed);
    const auto count = static_cast<int32_t>(rows.size());
    // A start outside the rows, such as one past the last, begins again at the top.
    if (start < 0 || start >= count) start = 0;
    for (int32_t step = 0; step < count; ++step) {
        // With five rows and start 3 the order is 3, 4, 0, 1, 2. The start row itself is tried
        // first, so moving on to the next match means passing the row after the current one.
        const int32_t at = (start + step) % count;
        const std::vector<uint32_t> name = Folded(RowName(model, rows[static_cast<size_t>(at)]));
        // The size test must come first, since std::equal reads as many values from name as want
        // holds.
        if (name.size() >= want.size() && std::equal(want.begin(), want.end(), name.begin())) return at;
    }
    return -1;
}

bool NameMatches(const std::string &name, const std::string &pattern) {
    const std::vector<uint32_t> folded = Folded(pattern);
    return FoldedMatch(name, folded, IsWild(folded));
}

std::vector<BrowserRow> SearchRows(const FolderModel &model, int32_t folder, const std::string &pattern,
                                   bool wholeArchive) {
    std::vector<BrowserRow> found;
    // Has to be caught here, because Contains finds an empty part in every name.
    if (pattern.empty()) return found;
    // Set before the range check, so folder may be anything when the whole archive is searched.
    if (wholeArchive) folder = 0;
    if (folder < 0 || static_cast<size_t>(folder) >= model.folders.size()) return found;
    const std::vector<uint32_t> folded = Folded(pattern);
    Collect(model, folder, folded, IsWild(folded), wholeArchive, &found);
    return found;
}

std::vector<int32_t> EntriesOfRows(const FolderModel &model, const std::vector<BrowserRow> &rows) {
    std::vector<int32_t> members;
    for (const BrowserRow row : rows) {
        if (row.folder >= 0) {
            // Selecting a folder together with something inside it collects that member twice; the
            // duplicates go at the end.
            EntriesBelow(model, row.folder, &members);
        } else if (row.member >= 0) {
            members.push_back(row.member);
        }
    }
    std::vector<int32_t> entries;
    entries.reserve(members.size());
    for (const int32_t member : members) {
        const int32_t entry = model.members[static_cast<size_t>(member)].entry;
        if (entry >= 0) entries.push_back(entry);
    }
    // std::unique removes only neighbours that are equal, so the numbers must be sorted first: 7,
    // 3, 7 becomes 3, 7, 7 and then 3, 7.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}
