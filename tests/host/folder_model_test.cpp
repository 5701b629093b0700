// folder_model_test.cpp - tarview's browser model: the folders built from a
// run of members (each case's tree written out as lines, a folder's path
// with a '/' after it), lookup, sorting, type-ahead, search, the entries a
// selection extracts, and the overwrite question's answers.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "member_kinds.h"
#include "archive_names.h"
#include "folder_model.h"
#include "member_source.h"
#include "overwrite_choice.h"

namespace {

// These tests describe an archive as a short list of Given values, which ModelOf turns into
// numbered members and builds into a FolderModel. The model tests then read it back through
// FolderRows, FindFolder, SortRows, MatchTypedName, SearchRows or EntriesOfRows, and compare paths
// and numbers with literal expectations. Tree and Names turn rows into path strings, so an
// expected result also fixes the order of the rows. The last tests need no model: they drive the
// overwrite choice, ArchiveStem and MembersOfListing directly.
struct Given {
    std::string path;
    int kind = kMemberFile;
    int64_t size = 0;
    int64_t mtime = 0;
};

// Each case gets a model of its own, so nothing carries over between cases. A field left out of a
// Given keeps its default: a plain file, size 0, no time.
FolderModel ModelOf(const std::vector<Given> &given) {
    std::vector<BrowserMember> members;
    int32_t entry = 0;
    for (const Given &one : given) {
        BrowserMember member;
        member.path = one.path;
        member.kind = one.kind;
        member.size = one.size;
        member.mtime = one.mtime;
        // A time of 0 stands for no time at all, so a case cannot describe a member dated exactly
        // 0.
        member.hasTime = one.mtime != 0;
        // Entries are numbered by position, so a member's index and its entry number agree in
        // these models. The expected numbers in the tests count on that.
        member.entry = entry++;
        members.push_back(member);
    }
    FolderModel model;
    BuildFolderModel(&model, members);
    return model;
}

// Walks depth first: a folder's line comes before its contents, and rows stay in the order
// FolderRows gives, so the ordering is tested along with the structure.
void DumpFolder(const FolderModel &model, int32_t folder, std::vector<std::string> *lines) {
    for (const BrowserRow row : FolderRows(model, folder)) {
        if (RowIsFolder(row)) {
            lines->push_back(RowPath(model, row) + "/");
            DumpFolder(model, row.folder, lines);
        } else {
            // A file's line is joined from the path of the folder it was found in and its row
            // name, not from RowPath, so it shows where the model placed the file. In the root the
            // folder path is empty and no '/' is added, which lets "../evil" come out unchanged.
            const std::string &in = model.folders[static_cast<size_t>(folder)].path;
            lines->push_back((in.empty() ? "" : in + "/") + RowName(model, row));
        }
    }
}

// Folder 0 is the root. It gets no line of its own, so an archive holding just "./" would give an
// empty list.
std::vector<std::string> Tree(const FolderModel &model) {
    std::vector<std::string> lines;
    DumpFolder(model, 0, &lines);
    return lines;
}

// Unlike Tree this does not descend: it gives one string for each row passed in, in the same
// order, with full paths so that equal names in different folders can be told apart.
std::vector<std::string> Names(const FolderModel &model, const std::vector<BrowserRow> &rows) {
    std::vector<std::string> names;
    for (const BrowserRow row : rows) names.push_back(RowPath(model, row) + (RowIsFolder(row) ? "/" : ""));
    return names;
}

struct TreeCase {
    const char *what;
    std::vector<Given> members;
    std::vector<std::string> tree;
};

// Whole lists are compared, so a missing, extra or misplaced row fails the case. For example
// "x.txt", "y", "x.txt" must give two lines, and "file10", "File2", "file1" must come out as
// file1, File2, file10, because 2 is less than 10 by value.
TEST(FolderModel, BuildsTheFoldersExtractingMakes) {
    const std::vector<TreeCase> cases = {
        {"folders implied by a path", {{"a/b/c.txt"}}, {"a/", "a/b/", "a/b/c.txt"}},
        {"directory entries and ./",
         {{"./", kMemberDirectory}, {"./docs/", kMemberDirectory}, {"./docs/readme.md"}, {"./src/main.c"}},
         {"docs/", "docs/readme.md", "src/", "src/main.c"}},
        {"records and labels are never rows",
         {{"PaxHeaders/a.txt", kMemberRecord},
          {"a.txt"},
          {"././@LongLink", kMemberRecord},
          {"b.txt"},
          {"label", kMemberVolumeLabel}},
         {"a.txt", "b.txt"}},
        {"folders first, then names without case, digits by value",
         {{"file10"}, {"File2"}, {"file1"}, {"B"}, {"a"}, {"zeta/", kMemberDirectory}, {"Alpha/x"}},
         {"Alpha/", "Alpha/x", "zeta/", "a", "B", "file1", "File2", "file10"}},
        {"a later member of the same path takes the earlier one's place",
         {{"x.txt"}, {"y"}, {"x.txt"}},
         {"x.txt", "y"}},
        {"a leading / and doubled separators, as extracting removes them",
         {{"/etc//passwd"}, {"etc/./group"}},
         {"etc/", "etc/group", "etc/passwd"}},
        {"a path that climbs out stays whole in the root", {{"../evil"}, {"ok"}}, {"../evil", "ok"}},
        {"UTF-8 names whole, folded for their order",
         {{"Документы/Über-uns/Grüße-aus-Köln.txt"}, {"Документы/über-alles.txt"}, {"Документы/ärger.txt"}},
         {"Документы/", "Документы/Über-uns/", "Документы/Über-uns/Grüße-aus-Köln.txt", "Документы/ärger.txt",
          "Документы/über-alles.txt"}},
        {"a directory entry after its files is the same folder",
         {{"d/f"}, {"d/", kMemberDirectory}, {"d/g/", kMemberDirectory}},
         {"d/", "d/g/", "d/f"}},
        {"a long name is never cut",
         {{"google-cloud-sdk/platform/cloud-cli-bigtable-emulator/changelog-of-the-emulator-for-bigtable.md"}},
         {"google-cloud-sdk/", "google-cloud-sdk/platform/",
          "google-cloud-sdk/platform/cloud-cli-bigtable-emulator/",
          "google-cloud-sdk/platform/cloud-cli-bigtable-emulator/changelog-of-the-emulator-for-bigtable.md"}},
    };
    for (const TreeCase &one : cases) {
        EXPECT_EQ(Tree(ModelOf(one.members)), one.tree) << one.what;
    }
}

TEST(FolderModel, CountsWhatItDoesNotShow) {
    // Members are numbered 0 to 4 here: a record, "a" twice, a path that climbs out, and the
    // root's own directory entry. Each of the three counters should catch exactly one of them.
    const FolderModel model =
        ModelOf({{"PaxHeaders/a", kMemberRecord}, {"a"}, {"a"}, {"../b"}, {"./", kMemberDirectory}});
    EXPECT_EQ(model.records, 1);
    EXPECT_EQ(model.replaced, 1);
    // This is "../b". Being counted as unplaced does not hide it: such a path still appears as a
    // row of the root, as the tree cases show.
    EXPECT_EQ(model.unplaced, 1);
    EXPECT_EQ(model.folders[0].member, 4);  // "./" is the root's own entry
    EXPECT_EQ(model.folderOf[1], -1);       // the replaced member
    // The later "a" holds the place, in folder 0, the root.
    EXPECT_EQ(model.folderOf[2], 0);
}

// Lookup forgives separators but not spelling: doubled, trailing and backward slashes are
// accepted, while "A" does not find "a". A path is taken from the root, so "b" alone does not find
// "a/b", and a file's path finds no folder.
TEST(FolderModel, FindsFoldersByPath) {
    const FolderModel model = ModelOf({{"a/b/c.txt"}, {"x/", kMemberDirectory}});
    const struct {
        const char *path;
        const char *found;  // the folder's own path, or null for none
    } cases[] = {{"", ""},         {"/", ""},         {"a", "a"}, {"a/b", "a/b"},
                 {"a//b/", "a/b"}, {"\\a\\b", "a/b"}, {"x", "x"}, {"a/b/c.txt", nullptr},
                 {"b", nullptr},   {"A", nullptr}};
    for (const auto &one : cases) {
        const int32_t folder = FindFolder(model, one.path);
        if (one.found == nullptr) {
            EXPECT_EQ(folder, -1) << one.path;
        } else {
            // Must stop the test before the next line, since -1 cast to size_t would index far
            // outside the folders.
            ASSERT_GE(folder, 0) << one.path;
            EXPECT_EQ(model.folders[static_cast<size_t>(folder)].path, one.found) << one.path;
        }
    }
}

// The folder stays on top in descending order too, although its size of 0 and time of 5 are the
// lowest. When sorting by type, "big" and "small" are both "File", and the tie falls in name
// order.
TEST(FolderModel, SortsByEachColumnWithFoldersFirst) {
    const FolderModel model = ModelOf({{"big", kMemberFile, 300, 30},
                                       {"small", kMemberFile, 10, 20},
                                       {"mid.txt", kMemberFile, 200, 10},
                                       {"sub/", kMemberDirectory, 0, 5}});
    const struct {
        int sort;
        bool descending;
        std::vector<std::string> order;
    } cases[] = {
        {kSortByName, false, {"sub/", "big", "mid.txt", "small"}},
        {kSortByName, true, {"sub/", "small", "mid.txt", "big"}},
        {kSortBySize, false, {"sub/", "small", "mid.txt", "big"}},
        {kSortBySize, true, {"sub/", "big", "mid.txt", "small"}},
        {kSortByModified, false, {"sub/", "mid.txt", "small", "big"}},
        {kSortByType, false, {"sub/", "big", "small", "mid.txt"}},
    };
    RowTypes types;
    // A made-up type column that depends just on a dot in the name, so the expected order does not
    // vary with the types a machine has registered.
    types.typeOf = [](void *, const FolderModel &m, BrowserRow row) {
        const std::string &name = RowName(m, row);
        return std::string(name.find('.') == std::string::npos ? "File" : "Text document");
    };
    for (const auto &one : cases) {
        // SortRows works in place, so each case starts from fresh rows and not from the order the
        // previous case left.
        std::vector<BrowserRow> rows = FolderRows(model, 0);
        SortRows(model, &rows, one.sort, one.descending, &types);
        EXPECT_EQ(Names(model, rows), one.order) << one.sort << " " << one.descending;
    }
}

TEST(FolderModel, TypeAheadMatchesNamesInTheFolder) {
    const FolderModel model = ModelOf({{"myproject/README.md"},
                                       {"myproject/readme-old.txt"},
                                       {"myproject/src/a.c"},
                                       {"myproject/Makefile"},
                                       {"myproject/Übersicht.txt"}});
    const int32_t folder = FindFolder(model, "myproject");
    const std::vector<BrowserRow> rows = FolderRows(model, folder);
    // The cases below give rows by index, so this order has to hold first: 0 is src, 1 Makefile, 2
    // readme-old.txt, 3 README.md, 4 Übersicht.txt.
    ASSERT_EQ(Names(model, rows),
              (std::vector<std::string>{"myproject/src/", "myproject/Makefile", "myproject/readme-old.txt",
                                        "myproject/README.md", "myproject/Übersicht.txt"}));
    // The search includes the starting row and wraps round: "read" from 3 finds 3, but from 4 it
    // passes the end and finds 2. Text is compared with the start of the name, not the path, so
    // "myproject/R" finds nothing, and neither does empty text.
    const struct {
        const char *typed;
        int32_t start;
        int32_t found;
    } cases[] = {{"READ", 0, 2}, {"read", 0, 2}, {"readme.", 0, 3}, {"read", 3, 3},  {"read", 4, 2},
                 {"s", 0, 0},    {"m", 2, 1},    {"übers", 0, 4},   {"ÜBERS", 0, 4}, {"myproject/R", 0, -1},
                 {"zz", 0, -1},  {"", 0, -1}};
    for (const auto &one : cases) {
        EXPECT_EQ(MatchTypedName(model, rows, one.typed, one.start), one.found)
            << one.typed << " from " << one.start;
    }
}

TEST(FolderModel, MatchesNamesBySubstringOrPattern) {
    const struct {
        const char *name;
        const char *pattern;
        bool matches;
    } cases[] = {
        {"README.md", "read", true},
        {"README.md", "ME.M", true},
        {"README.md", "txt", false},
        {"README.md", "*.md", true},
        {"README.md", "*.MD", true},
        {"README.md", "*.m", false},
        {"README.md", "R?ADME.md", true},
        {"README.md", "R?DME.md", false},
        {"README.md", "*", true},
        {"a.tar.gz", "*.tar*", true},
        {"a.tar.gz", "a*z", true},
        {"a.tar.gz", "a*x", false},
        {"Grüße.txt", "GRÜ?E*", true},
        {"Grüße.txt", "gr?e.txt", false},
        {"Grüße.txt", "gr??e.txt", true},
        {"ab", "a**b", true},
        {"", "*", true},
        {"x", "", true},
    };
    for (const auto &one : cases) {
        EXPECT_EQ(NameMatches(one.name, one.pattern), one.matches) << one.name << " ~ " << one.pattern;
    }
}

// Names are tested, not paths, and folders can be found as well as files. "t?xt*" finds text.h but
// not notes.txt, which does not begin with t. An empty pattern finds nothing here, although
// NameMatches accepts it for a name.
TEST(FolderModel, SearchesTheFolderOrTheWholeArchive) {
    const FolderModel model = ModelOf({{"notes.txt"},
                                       {"docs/guide.txt"},
                                       {"docs/img/logo.png"},
                                       {"docs/txt/", kMemberDirectory},
                                       {"src/main.c"},
                                       {"src/text.h"}});
    const int32_t docs = FindFolder(model, "docs");
    const struct {
        int32_t folder;
        const char *pattern;
        bool whole;
        std::vector<std::string> found;
    } cases[] = {
        {0, "txt", false, {"notes.txt"}},
        {0, "txt", true, {"notes.txt", "docs/txt/", "docs/guide.txt"}},
        {docs, "txt", false, {"docs/txt/", "docs/guide.txt"}},
        {docs, "*.png", false, {}},
        {docs, "*.png", true, {"docs/img/logo.png"}},
        {0, "t?xt*", true, {"src/text.h"}},
        {0, "", true, {}},
    };
    for (const auto &one : cases) {
        EXPECT_EQ(Names(model, SearchRows(model, one.folder, one.pattern, one.whole)), one.found)
            << one.pattern << (one.whole ? " everywhere" : " here");
    }
}

TEST(FolderModel, ExtractingAFolderTakesEverythingBelowIt) {
    // Entries: 0 a/ 1 a/x 2 a/b/y 3 z 4 a/b/ 5 c/w
    const FolderModel model =
        ModelOf({{"a/", kMemberDirectory}, {"a/x"}, {"a/b/y"}, {"z"}, {"a/b/", kMemberDirectory}, {"c/w"}});
    // A row holds a folder and a member, with -1 in the one that does not apply: a and c are
    // folder rows, z is the file row of member 3.
    const BrowserRow a = {FindFolder(model, "a"), -1};
    const BrowserRow c = {FindFolder(model, "c"), -1};
    const BrowserRow z = {-1, 3};
    // The folder's own entry 0 and the subfolder's entry 4 are included, although entry 4 comes
    // after the file inside it.
    EXPECT_EQ(EntriesOfRows(model, {a}), (std::vector<int32_t>{0, 1, 2, 4}));
    // No directory entry exists for c, so it contributes just its file, entry 5.
    EXPECT_EQ(EntriesOfRows(model, {z, c}), (std::vector<int32_t>{3, 5}));
    // Entry 1 is selected directly and also lies below a, yet it is listed once.
    EXPECT_EQ(EntriesOfRows(model, {a, {-1, 1}}), (std::vector<int32_t>{0, 1, 2, 4}));
}

TEST(FolderModel, TakesFiftyThousandMembers) {
    std::vector<Given> given;
    for (int i = 0; i < 50000; ++i) {
        // Dividing by 1000 puts a thousand files in each folder: f7000 to f7999 go to d7.
        given.push_back({"tree/d" + std::to_string(i / 1000) + "/f" + std::to_string(i)});
    }
    const FolderModel model = ModelOf(given);
    ASSERT_EQ(model.folders.size(), 52u);  // the root, tree, d0 ... d49
    const int32_t d7 = FindFolder(model, "tree/d7");
    ASSERT_GE(d7, 0);
    const std::vector<BrowserRow> rows = FolderRows(model, d7);
    // Has to hold before front() and back() are used, which are undefined on an empty vector.
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(RowName(model, rows.front()), "f7000");
    EXPECT_EQ(RowName(model, rows.back()), "f7999");
    // The '?' needs exactly one more character, so f49990 to f49999 match, ten in all, and f4999
    // itself does not.
    EXPECT_EQ(SearchRows(model, 0, "f4999?", true).size(), 10u);
}

// In "yes to all" the first file is asked about and kept, the second is answered with yes to all,
// and the last two are replaced without a question, so asked ends at 2. Cancel is remembered the
// same way: later files get kStopRun unasked.
TEST(OverwriteChoice, AnswersToAllAreKept) {
    const struct {
        const char *what;
        std::vector<int> answers;    // given in turn while the question comes
        int files;                   // existing files met
        std::vector<int> decisions;  // for each of them
        int asked;
    } cases[] = {
        {"each asked", {kAnswerYes, kAnswerNo, kAnswerYes}, 3, {kReplaceFile, kKeepFile, kReplaceFile}, 3},
        {"yes to all", {kAnswerNo, kAnswerYesToAll}, 4, {kKeepFile, kReplaceFile, kReplaceFile, kReplaceFile}, 2},
        {"no to all", {kAnswerNoToAll}, 3, {kKeepFile, kKeepFile, kKeepFile}, 1},
        {"cancel stops", {kAnswerYes, kAnswerCancel}, 3, {kReplaceFile, kStopRun, kStopRun}, 2},
        {"a box closed is cancel", {-1}, 2, {kStopRun, kStopRun}, 1},
    };
    for (const auto &one : cases) {
        // The remembered answer lives in this object, so every case needs a new one.
        OverwriteChoice choice;
        std::vector<int> decisions;
        size_t answer = 0;
        for (int file = 0; file < one.files; ++file) {
            if (OverwriteNeedsAsking(choice)) {
                // Keeps the index below in range, and fails a choice that goes on asking after an
                // answer meant for all files.
                ASSERT_LT(answer, one.answers.size()) << one.what;
                decisions.push_back(ApplyOverwriteAnswer(&choice, one.answers[answer++]));
            } else {
                decisions.push_back(OverwriteKeptDecision(choice));
            }
        }
        EXPECT_EQ(decisions, one.decisions) << one.what;
        EXPECT_EQ(choice.asked, one.asked) << one.what;
    }
}

}  // namespace

namespace {

// The longest fitting ending comes off, whatever its case: "photos.TAR.GZ" gives "photos", not
// "photos.TAR". With no fitting pattern just the last extension goes, so "x.tar.bz2" gives
// "x.tar". A name that is nothing but an ending, ".tar", stays as it is.
TEST(ArchiveStem, IsTheNameWithoutWhatSaysItIsAnArchive) {
    const char *patterns = "*.tar;*.tar.gz;*.tgz;*.tar.xz";
    const struct {
        const char *name;
        const char *stem;
    } cases[] = {{"photos.tar.gz", "photos"}, {"photos.TAR.GZ", "photos"},
                 {"a.b.tgz", "a.b"},          {"backup.tar", "backup"},
                 {"data.tar.xz", "data"},     {"notes.zip", "notes"},
                 {"noext", "noext"},          {".tar", ".tar"},
                 {"x.tar.bz2", "x.tar"},      {"", ""}};
    for (const auto &one : cases) EXPECT_EQ(ArchiveStem(one.name, patterns), one.stem) << one.name;
}

// Entries and facts are parallel lists. Where the facts are known, their full path replaces the
// listing's shortened name; where they are not, the member keeps the listing's name and becomes
// kMemberUnread.
TEST(MembersOfListing, TakeWhatTheHostRead) {
    std::vector<EntryInfo> entries(3);
    snprintf(entries[0].name, sizeof entries[0].name, "...long/cut/name.txt");
    entries[0].size = 10;
    snprintf(entries[1].name, sizeof entries[1].name, "link");
    snprintf(entries[2].name, sizeof entries[2].name, "big.bin");
    entries[2].size = 5000;
    std::vector<EntryFacts> facts(3);
    facts[0].known = true;
    facts[0].path = "a/very/long/cut/name.txt";
    facts[0].size = 10;
    facts[0].dataOffset = 512;
    facts[0].mtime = 1700000000;
    facts[0].hasTime = true;
    facts[1].known = true;
    // '2' is the tar type flag for a symbolic link.
    facts[1].type = '2';
    facts[1].path = "link";
    facts[1].linkTarget = "a/very";
    facts[2].known = false;
    // The last argument is the archive's size. The first member's data ends at 512 + 10 = 522,
    // within 1024, so it is not cut.
    const std::vector<BrowserMember> members = MembersOfListing(entries, facts, 1024);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].path, "a/very/long/cut/name.txt");
    EXPECT_EQ(members[0].kind, kMemberFile);
    EXPECT_TRUE(members[0].hasTime);
    EXPECT_FALSE(members[0].cut);
    EXPECT_EQ(members[1].kind, kMemberSymlink);
    EXPECT_EQ(members[1].link, "a/very");
    EXPECT_EQ(members[2].kind, kMemberUnread);
    EXPECT_EQ(members[2].path, "big.bin");
    EXPECT_EQ(members[2].entry, 2);
    // Data running past the archive's end.
    facts[0].dataOffset = 1020;
    // Now the data would end at 1020 + 10 = 1030, six bytes past the 1024 the archive holds.
    EXPECT_TRUE(MembersOfListing(entries, facts, 1024)[0].cut);
}

}  // namespace
