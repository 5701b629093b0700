/*
 * folder_model.h - an archive as folders, the way tarview's browser shows
 * it: built once from the members the host read, with every folder a path
 * implies (an archive need not hold a directory entry for each), the
 * children of each folder in the order a person expects (folders first,
 * names without regard to case, runs of digits by their value), lookup by
 * path, type-ahead and search.  No window code: the model is plain data, so
 * it is tested on every system the hosts build on.
 *
 * Paths are cleaned as an extraction cleans them (CleanMemberPath), so the
 * folders shown are the folders extracting makes; a later member of the
 * same path takes the earlier one's place, as it does on the disk.  Records
 * that only describe the next header and volume labels are never shown.
 *
 * Names are the archive's bytes, taken as UTF-8 where they are.  Case is
 * folded for ASCII, Latin-1, Greek and Cyrillic letters; bytes that are not
 * UTF-8 compare as they are.
 */
#ifndef TARVIEW_FOLDER_MODEL_H
#define TARVIEW_FOLDER_MODEL_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

// One member as the host read it, before the model places it.
struct BrowserMember {
    std::string path;  // as tar reads it, bytes
    int kind = 0;      // MemberType (extraction_plan.h)
    int64_t size = 0;
    int64_t mtime = 0;     // seconds since 1970 UTC ...
    bool hasTime = false;  // ... when the header has a time
    uint32_t mode = 0;     // permission bits ...
    bool hasMode = false;  // ... when the header has a mode
    std::string link;      // a link's target
    int32_t entry = -1;    // its number in the module's listing, -1 beyond it
    bool cut = false;      // the archive ends inside its data
};

struct BrowserFolder {
    std::string name;              // its own last part; "" for the archive's root
    std::string path;              // its parts joined by '/'; "" for the root
    int32_t parent = -1;           // -1 for the root
    int32_t member = -1;           // its own directory member, -1 when only implied
    std::vector<int32_t> folders;  // subfolders, sorted
    std::vector<int32_t> files;    // members that are not folders, sorted
};

// A row of a listing: a folder (folder >= 0) or a member.
struct BrowserRow {
    int32_t folder = -1;
    int32_t member = -1;
};

// The most members a model takes; the rest are counted in beyondLimit.  A
// browser of that many rows is past use, and the bound keeps the memory
// explicit.
constexpr int32_t kMostBrowserMembers = 4000000;

struct FolderModel {
    std::vector<BrowserMember> members;
    std::vector<std::string> names;                   // per member: the name its row shows
    std::vector<int32_t> folderOf;                    // per member: the folder that shows it, -1 when none
    std::vector<std::string> paths;                   // per member: its cleaned path ("" when it has none)
    std::vector<BrowserFolder> folders;               // [0] is the root
    std::unordered_map<std::string, int32_t> byPath;  // a folder's path to its index
    int32_t records = 0;                              // members never shown: records and volume labels
    int32_t replaced = 0;                             // members a later one of the same path took the place of
    int32_t unplaced = 0;     // members whose path climbs out or cannot name a file: shown in the root
    int32_t beyondLimit = 0;  // members past kMostBrowserMembers, not taken
};

// Builds model from members (taken over), in the archive's order.
void BuildFolderModel(FolderModel *model, std::vector<BrowserMember> members);

// The folder at path ("" or "/" is the root; separators may be doubled or
// end the path), -1 when there is none.
int32_t FindFolder(const FolderModel &model, const std::string &path);

// A folder's rows: its subfolders, then its files, each in name order.
std::vector<BrowserRow> FolderRows(const FolderModel &model, int32_t folder);

const std::string &RowName(const FolderModel &model, BrowserRow row);
// The row's path in the archive, parts joined by '/'.
std::string RowPath(const FolderModel &model, BrowserRow row);
bool RowIsFolder(BrowserRow row);

// How rows sort; folders come before files whatever the order.
enum BrowserSort {
    kSortByName = 0,
    kSortBySize = 1,
    kSortByModified = 2,
    kSortByType = 3,  // by the text types gives, then by name
    kSortByLink = 4
};
struct RowTypes {
    void *context = nullptr;
    std::string (*typeOf)(void *context, const FolderModel &model, BrowserRow row) = nullptr;
};
void SortRows(const FolderModel &model, std::vector<BrowserRow> *rows, int sort, bool descending,
              const RowTypes *types);

// Name order: case folded, runs of digits by their value; <0, 0 or >0.
int CompareNames(const std::string &a, const std::string &b);

// Type-ahead: the first row from start on (wrapping round) whose name
// begins with typed, without regard to case; -1 when none does.
int32_t MatchTypedName(const FolderModel &model, const std::vector<BrowserRow> &rows, const std::string &typed,
                       int32_t start);

// Whether name matches pattern: with '*' or '?' in it, the whole name
// against the pattern ('*' any run of characters, '?' one); else a part of
// the name equal to it.  Case is folded.
bool NameMatches(const std::string &name, const std::string &pattern);

// The rows whose names match pattern: of folder itself, or of every folder
// of the archive (wholeArchive), in the tree's order.  An empty pattern
// matches nothing.
std::vector<BrowserRow> SearchRows(const FolderModel &model, int32_t folder, const std::string &pattern,
                                   bool wholeArchive);

// The module's entry numbers of what extracting rows takes: the members
// themselves, and for a folder everything below it (its own entry too, when
// it has one), in the archive's order, each once; members beyond the
// module's listing have none and are not given.
std::vector<int32_t> EntriesOfRows(const FolderModel &model, const std::vector<BrowserRow> &rows);

#endif
