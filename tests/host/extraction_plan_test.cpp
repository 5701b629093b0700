// extraction_plan_test.cpp - what a run makes of an archive's entries before
// it writes anything: paths cleaned as tar cleans them, the last member of a
// path kept, hard links to the files of the run, and every refusal with its
// reason.  One table of small archives, each plan written out as lines.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extraction_plan.h"

namespace {

// Fields are filled by position, so a row can stop after the path and take an empty link and mode
// 0644. The display name and the path are separate because the planner gets both: the listed name
// ends up in the listing entry, the path in the facts. The pointers are not owned, so whatever
// they point to must live until Make has run.
struct Member {
    const char *listed;  // the module's display name
    char type;
    const char *path;  // as the host reads it
    const char *link = "";
    uint32_t mode = 0644;
};

// The two vectors run in parallel: index i in both is the same member, and that index is the entry
// number that shows up in the plan lines and in the lists of chosen entries.
struct Archive {
    std::vector<EntryInfo> entries;
    std::vector<EntryFacts> facts;
};

// Builds the planner's two inputs straight from the rows, with no archive bytes involved. Every
// member yields one element in each vector, records such as 'x' or 'L' included, so a row's
// position in the table is its entry number.
Archive Make(const std::vector<Member> &members) {
    Archive archive;
    for (const Member &member : members) {
        EntryInfo info{};
        // Cuts a listed name that would not fit the fixed array and still ends it with a zero
        // byte.
        snprintf(info.name, sizeof info.name, "%s", member.listed);
        archive.entries.push_back(info);
        EntryFacts facts;
        // The type '?' stands for a header that could not be read. The planner then has only the
        // listing to go by: "docs/listed" is expected to serve as the path, while
        // "...ortened-name" is refused because its path is not known.
        facts.known = member.type != '?';
        facts.type = static_cast<unsigned char>(member.type);
        // Set from the type byte alone. A row like "old/" with type '0' therefore reaches the
        // planner as no directory, and the "dir 0 old 0700" expected for it has to come from the
        // planner's look at the trailing slash.
        facts.directory = member.type == '5';
        facts.path = member.path;
        facts.linkTarget = member.link;
        facts.mode = member.mode;
        facts.hasMode = true;
        // The same time for every member, and Describe prints no times, so no expected plan line
        // can depend on it.
        facts.mtime = 1709294400;
        facts.hasTime = true;
        archive.facts.push_back(facts);
    }
    return archive;
}

// The separator goes in only once something has been written, so an empty list gives an empty
// string. An empty part in the middle still shows: {"x", "", "y"} becomes "x//y".
std::string Joined(const std::vector<std::string> &parts) {
    std::string joined;
    for (const std::string &part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

// One line per action: what it is, for which entry, where it goes.
std::vector<std::string> Describe(const ExtractionPlan &plan) {
    std::vector<std::string> lines;
    for (const PlanAction &action : plan.actions) {
        // Stays empty unless the action sets a mode, so an expected line without a mode also
        // states that setMode is off. A file that comes out as 0644 is expected without one, while
        // a directory shows it even then, as in "dir 0 d 0644".
        char mode[16] = "";
        if (action.setMode) snprintf(mode, sizeof mode, " %04o", action.mode);
        const std::string where = Joined(action.parts);
        const std::string entry = std::to_string(action.entry);
        switch (action.kind) {
        case kActionFile:
            // The number before the arrow is the entry the file is made for, the one after it the
            // entry whose data it gets. They differ when a hard link receives its target's data:
            // "file 1 <- 0 usr/bin/python3 (as python3.11) 0755". The name after "as" is printed
            // only for a moved file, whose written name differs from the last part of its path.
            lines.push_back("file " + entry + " <- " + std::to_string(action.dataEntry) + " " + where +
                            (action.moved ? " (as " + action.fileName + ")" : "") + mode);
            break;
        case kActionDirectory:
            // A directory with no path parts is the root of the extraction itself, which would
            // otherwise print as nothing; the member "./" gives "dir 0 . 0750".
            lines.push_back("dir " + entry + " " + (where.empty() ? "." : where) + mode);
            break;
        case kActionSymlink:
            lines.push_back("symlink " + entry + " " + where + " -> " + action.linkTarget);
            break;
        case kActionHardLink:
            // linkTo counts actions, not entries, and the two drift apart as soon as an entry
            // yields no action. In "hard 3 h2 = action 0" the target is the first action, which
            // was made for entry 1.
            lines.push_back("hard " + entry + " " + where + " = action " + std::to_string(action.linkTo));
            break;
        case kActionSpecial:
            lines.push_back("special " + entry);
            break;
        default:
            // Any kind without a case above prints as a refusal, so a new action kind needs its
            // own case here before its lines make sense.
            lines.push_back("refused " + entry + ": " + action.refusal);
            break;
        }
    }
    return lines;
}

// One archive, the entries asked for and the full plan. Since an empty choice means the whole
// archive, a run with nothing chosen cannot be written in this table.
struct PlanCase {
    const char *name;
    std::vector<Member> members;
    std::vector<int32_t> chosen;  // empty: --all
    // Compared as a whole, so the order and number of the lines count as much as their text.
    std::vector<std::string> expected;
};

// Entry numbers in the expected lines are positions in the member list, and gaps are meaningful.
// With "notes.txt" at 0 and 2, entry 0 gets no line because entry 2 replaces it; an 'x' record
// under --all gets none either, while an 'L' record chosen by index gets a refusal. The expected
// modes fit a umask of 022: 01777 loses the sticky bit to give 0777, then the umask leaves 0755;
// 0666 becomes 0644. Under another umask these lines would not hold.
const PlanCase kPlanCases[] = {
    {"the ustar tree as it stands",
     {{"docs/", '5', "docs/", "", 0755},
      {"docs/readme.txt", '0', "docs/readme.txt"},
      {"bin/tool", '0', "bin/tool", "", 0755}},
     {},
     {"dir 0 docs 0755", "file 1 <- 1 docs/readme.txt", "file 2 <- 2 bin/tool 0755"}},
    {"an appended update: the last member of a path stays",
     {{"notes.txt", '0', "notes.txt"}, {"other.txt", '0', "other.txt"}, {"notes.txt", '0', "notes.txt"}},
     {},
     {"file 1 <- 1 other.txt", "file 2 <- 2 notes.txt"}},
    {"a path longer than the module's name: the file moves to its own name",
     {{"PaxHeaders/x", 'x', "PaxHeaders/x"},
      {"...rly-financial-report-final-version-approved.pdf", '0',
       "docs/2024-03-01-quarterly-financial-report-final-version-approved.pdf"}},
     {},
     {"file 1 <- 1 docs/2024-03-01-quarterly-financial-report-final-version-approved.pdf "
      "(as ...rly-financial-report-final-version-approved.pdf)"}},
    {"records asked for by index are no members",
     {{"././@LongLink", 'L', "././@LongLink"}, {"deep", '0', "deep/long/name"}},
     {0, 1},
     {"refused 0: it is a record that describes the next header, not a member; nothing to extract",
      "file 1 <- 1 deep/long/name (as deep)"}},
    {"the type byte decides: a file whose listed name GNU tar cut at a slash",
     {{"...aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", '0', "d/aaaaaaaaaaaaaaaaaaaa/file"}},
     {},
     {"refused 0: the module cannot write it: the name it lists, "
      "...aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/, ends in \"/\" and so names no file"}},
    {"tar's old convention: a file type whose full path ends in a slash is a directory",
     {{"old/", '0', "old/", "", 0700}},
     {},
     {"dir 0 old 0700"}},
    {"leading slashes and drive letters go; .. refuses",
     {{"/etc/motd", '0', "/etc/motd"},
      {"../x", '0', "../x"},
      {"a/../../b", '0', "a/../../b"},
      {"C:/win.ini", '0', "C:/win.ini"},
      {"./a//b/./c", '0', "./a//b/./c"}},
     {},
     {"file 0 <- 0 etc/motd", "refused 1: its path has a \"..\" part, and nothing is written outside DIR",
      "refused 2: its path has a \"..\" part, and nothing is written outside DIR", "file 3 <- 3 win.ini",
      "file 4 <- 4 a/b/c"}},
    {"a symbolic link, then a member through it",
     {{"x", '2', "x", "/etc"}, {"x/passwd", '0', "x/passwd"}},
     {},
     {"symlink 0 x -> /etc", "refused 1: x is a symbolic link from entry 0 of this run, not a directory"}},
    {"a file, then a member below it",
     {{"f", '0', "f"}, {"f/g", '0', "f/g"}},
     {},
     {"file 0 <- 0 f", "refused 1: f is a file from entry 0 of this run, not a directory"}},
    {"a file over a directory that other members go into",
     {{"d/", '5', "d/"}, {"d/x", '0', "d/x"}, {"d", '0', "d"}},
     {},
     {"dir 0 d 0644", "file 1 <- 1 d/x", "refused 2: d is a directory that other members of this run go into"}},
    {"a directory replaces a file of the same path",
     {{"d", '0', "d"}, {"d/", '5', "d/", "", 0755}},
     {},
     {"dir 1 d 0755"}},
    {"hard links become links to the run's file",
     {{"bin/", '5', "bin/", "", 0755},
      {"bin/git", '0', "bin/git", "", 0755},
      {"bin/git-upload", '1', "bin/git-upload", "bin/git"},
      {"/bin/git-x", '1', "/bin/git-x", "/bin/git"}},
     {},
     {"dir 0 bin 0755", "file 1 <- 1 bin/git 0755", "hard 2 bin/git-upload = action 1",
      "hard 3 bin/git-x = action 1"}},
    {"a hard link whose file a later member replaces keeps the earlier data",
     {{"p", '0', "p"}, {"h", '1', "h", "p"}, {"p", '0', "p"}, {"h2", '1', "h2", "h"}},
     {},
     {"file 1 <- 0 h (as p)", "file 2 <- 2 p", "hard 3 h2 = action 0"}},
    {"a hard link asked for alone gets its target's data",
     {{"usr/bin/python3.11", '0', "usr/bin/python3.11", "", 0755},
      {"usr/bin/python3", '1', "usr/bin/python3", "usr/bin/python3.11"}},
     {1},
     {"file 1 <- 0 usr/bin/python3 (as python3.11) 0755"}},
    {"a hard link to a file outside the archive has nothing to link to",
     {{"passwd", '1', "passwd", "/etc/passwd"}, {"up", '1', "up", "../etc/passwd"}},
     {},
     {"refused 0: its link target /etc/passwd is no earlier member of the archive, so there is nothing to link "
      "to",
      "refused 1: its link target ../etc/passwd cannot be used: its path has a \"..\" part, and nothing is written "
      "outside DIR"}},
    {"a volume label of the link's name writes nothing, so a link asked for alone is to the file before it",
     {{"data", '0', "data"}, {"data", 'V', "data"}, {"h", '1', "h", "data"}},
     {2},
     {"file 2 <- 0 h (as data)"}},
    {"a hard link to a symbolic link is that link again",
     {{"l", '2', "l", "target"}, {"h", '1', "h", "l"}},
     {},
     {"symlink 0 l -> target", "symlink 1 h -> target"}},
    {"devices and FIFOs are counted and left out",
     {{"dev/null", '3', "dev/null"}, {"dev/sda", '4', "dev/sda"}, {"fifo", '6', "fifo"}},
     {},
     {"special 0", "special 1", "special 2"}},
    {"modes lose the set-ID and sticky bits and what the umask takes",
     {{"s/", '5', "s/", "", 01777}, {"s/su", '0', "s/su", "", 04755}, {"s/w", '0', "s/w", "", 0666}},
     {},
     {"dir 0 s 0755", "file 1 <- 1 s/su 0755", "file 2 <- 2 s/w"}},
    {"the archive's own root takes the directory's mode",
     {{"./", '5', "./", "", 0750}, {"./a", '0', "./a"}},
     {},
     {"dir 0 . 0750", "file 1 <- 1 a"}},
    {"sparse files and continuations are refused",
     {{"sparse", 'S', "sparse"}, {"rest", 'M', "rest"}},
     {},
     {"refused 0: it is a sparse file; its holes cannot be rebuilt",
      "refused 1: it is the rest of a file begun on an earlier volume; its start is not in this archive"}},
    {"entries whose headers could not be read go by the listing",
     {{"...ortened-name", '?', ""}, {"docs/listed", '?', ""}},
     {},
     {"refused 0: tarhost could not read its header, so its path is not known", "file 1 <- 1 docs/listed"}},
};

TEST(ExtractionPlanTest, EachArchiveGivesItsPlan) {
    for (const PlanCase &item : kPlanCases) {
        // Names the case in a failure message. The check in the loop does not stop the test, so
        // one run can report several failing cases.
        SCOPED_TRACE(item.name);
        const Archive archive = Make(item.members);
        PlanRequest request;
        // The name turns up in refusal texts, as in "tarhost could not read its header", so the
        // expected lines depend on it.
        request.program = "tarhost";
        request.all = item.chosen.empty();
        request.chosen = item.chosen;
        // A fresh plan for each case keeps actions and counts from carrying over into the next.
        ExtractionPlan plan;
        PlanExtraction(archive.entries, archive.facts, request, &plan);
        EXPECT_EQ(Describe(plan), item.expected);
    }
}

TEST(ExtractionPlanTest, TheRunsNotesAndCounts) {
    const Archive archive = Make({{"/etc/a", '0', "/etc/a"},
                                  {"//etc/b", '0', "//etc/b"},
                                  {"a", '0', "a"},
                                  {"a", '0', "a"},
                                  {"null", '3', "null"},
                                  {"fifo", '6', "fifo"}});
    PlanRequest request;
    request.all = true;
    ExtractionPlan plan;
    PlanExtraction(archive.entries, archive.facts, request, &plan);
    // The second member loses "//", yet the note for the run is expected to be the "/" of the
    // first, not the longer prefix or both joined.
    EXPECT_EQ(plan.stripped, "/");
    // Two members share the path "a", so one of them is replaced. The paths below etc differ and
    // do not count.
    EXPECT_EQ(plan.replaced, 1);
    // FIFOs have a count of their own: "null" is the one device here, and "fifo" must not add to
    // it.
    EXPECT_EQ(plan.devices, 1);
    EXPECT_EQ(plan.fifos, 1);
}

// Thousands of paths, past where the run's table of them first grows: a
// later member still finds the earlier one of its path, the directory it
// would replace, the file it would go into, and the file it links to.
TEST(ExtractionPlanTest, LaterMembersFindEarlierPathsAmongThousands) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3000; ++i) {
        char path[32];
        // A hundred files go into each directory, and the file number equals the entry number: i =
        // 200 gives "d02/f0200", and the last, 2999, gives "d29/f2999".
        snprintf(path, sizeof path, "d%02d/f%04d", i / 100, i);
        paths.push_back(path);
    }
    std::vector<Member> members;
    // The members point into the strings of paths, so that vector must be complete before this
    // loop starts. Growing it afterwards could move the strings and leave the pointers dangling.
    for (const std::string &path : paths) members.push_back({path.c_str(), '0', path.c_str()});
    // These four become entries 3000 to 3003. The first repeats the path of entry 0 and so
    // replaces it.
    members.push_back({"d00/f0000", '0', "d00/f0000"});
    // No member of type '5' declares d01; it is a directory only because entries 100 to 199 lie
    // below it, and that is enough for a refusal.
    members.push_back({"d01", '0', "d01"});
    members.push_back({"d02/f0200/x", '0', "d02/f0200/x"});
    members.push_back({"h", '1', "h", "d03/f0300"});
    const Archive archive = Make(members);
    PlanRequest request;
    request.all = true;
    ExtractionPlan plan;
    PlanExtraction(archive.entries, archive.facts, request, &plan);
    EXPECT_EQ(plan.replaced, 1);
    const std::vector<std::string> lines = Describe(plan);
    // 3004 members less the replaced one. This has to be an ASSERT, since the lines below index
    // into the vector and would read past the end of a shorter one.
    ASSERT_EQ(lines.size(), 3003u);
    EXPECT_EQ(lines.front(), "file 1 <- 1 d00/f0001");
    // With entry 0 gone, every later entry sits one place earlier among the actions: entry 2999 is
    // at 2998. The hard link's "action 299" below is entry 300 by the same shift.
    EXPECT_EQ(lines[2998], "file 2999 <- 2999 d29/f2999");
    const std::vector<std::string> last(lines.end() - 4, lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{
                        "file 3000 <- 3000 d00/f0000",
                        "refused 3001: d01 is a directory that other members of this run go into",
                        "refused 3002: d02/f0200 is a file from entry 200 of this run, not a directory",
                        "hard 3003 h = action 299"}));
}

// In a flat run the paths play no part in where a file goes: entries of equal file name are kept
// and tied together through sameFileAs instead of replacing one another.
TEST(ExtractionPlanTest, FlatKeepsEveryEntryUnderTheModulesName) {
    const Archive archive = Make({{"a/x", '0', "a/x"},
                                  {"b/x", '0', "b/x"},
                                  {"d/", '5', "d/"},
                                  {"l", '2', "l", "x"},
                                  {"c/x", '0', "c/x"},
                                  {"././@LongLink", 'L', "././@LongLink"}});
    PlanRequest request;
    request.all = true;
    request.flat = true;
    ExtractionPlan plan;
    PlanExtraction(archive.entries, archive.facts, request, &plan);
    // Six entries give four actions, because the directory and the 'L' record yield none. The
    // actions are then for entries 0, 1, 3 and 4, and the indexes below rely on that count.
    ASSERT_EQ(plan.actions.size(), 4u);
    EXPECT_EQ(plan.actions[0].fileName, "x");
    // -1 says that no earlier action has this file name.
    EXPECT_EQ(plan.actions[0].sameFileAs, -1);
    EXPECT_EQ(plan.actions[1].sameFileAs, 0);
    EXPECT_EQ(plan.actions[2].entry, 3);  // the link: the module is asked, as before
    // The link goes to the nearest earlier action of the same name, not to the first: the three
    // "x" files are actions 0, 1 and 3, and they form the chain 3 to 1 to 0.
    EXPECT_EQ(plan.actions[3].sameFileAs, 1);
    for (const PlanAction &action : plan.actions) EXPECT_TRUE(action.parts.empty());
}

TEST(ExtractionPlanTest, AMemberIsFoundByItsPathAsTarFindsIt) {
    // The paths carry a "./" that the listed names lack. Only the facts are handed to MatchPath,
    // so a match on "usr" shows that the paths are compared in cleaned form.
    const Archive archive = Make({{"usr/", '5', "./usr/"},
                                  {"usr/bin/", '5', "./usr/bin/"},
                                  {"usr/bin/git", '0', "./usr/bin/git"},
                                  {"PaxHeaders/notes", 'x', "notes.txt"},
                                  {"notes.txt", '0', "notes.txt"},
                                  {"notes.txt", '0', "notes.txt"},
                                  {"etc/x", '0', "etc/x"},
                                  {"PaxHeaders/only", 'x', "only.txt"}});
    using Found = std::vector<int32_t>;
    struct Expected {
        const char *name;
        // An entry number, or -1 when nothing has exactly this path.
        int32_t exact;
        // Entries at any depth below the path, in archive order and without the exact match: "usr"
        // gives both "usr/bin/" and "usr/bin/git".
        Found below;
    };
    const Expected kExpected[] = {
        {"./usr/", 0, {1, 2}},
        {"usr", 0, {1, 2}},
        {"usr/bin/git", 2, {}},
        // The last member of a name, never the record of the same name.
        {"notes.txt", 5, {}},
        // Below a path no member has, as tar finds them.
        {"etc", -1, {6}},
        {"only.txt", 7, {}},
        {"nothing", -1, {}},
        {"../usr", -1, {}},
    };
    for (const Expected &item : kExpected) {
        SCOPED_TRACE(item.name);
        const PathMatch match = MatchPath(archive.facts, item.name);
        EXPECT_EQ(match.exact, item.exact);
        EXPECT_EQ(match.below, item.below);
    }
}

// One path and what cleaning makes of it. The removed prefix is a result of its own and is
// compared for refused paths too.
struct CleanCase {
    const char *path;
    const char *parts;  // joined with '/'; a problem as "!climbs", "!unusable", "!empty"
    const char *stripped;
};

// Prefixes are removed repeatedly, so "C:D:/x" loses both drive letters. Any ".." part refuses the
// path, even in "a/.." which would not leave the root. Drive letters go on every platform, but the
// backslash separates parts only on Windows; elsewhere "a\..\..\b" is a single odd name and is
// kept. Names such as "dir/CON/x" or "dots./x" are likewise a problem only on Windows.
const CleanCase kCleanCases[] = {
    {"docs/readme.txt", "docs/readme.txt", ""},
    {"/etc/passwd", "etc/passwd", "/"},
    {"///etc//passwd/", "etc/passwd", "///"},
    {"C:/Windows/x", "Windows/x", "C:/"},
    {"C:D:/x", "x", "C:D:/"},
    {"./a/./b/", "a/b", ""},
    {"../x", "!climbs", ""},
    {"a/../../b", "!climbs", ""},
    {"a/..", "!climbs", ""},
    {"./", "!empty", ""},
    {"/", "!empty", "/"},
    {"", "!empty", ""},
#ifdef _WIN32
    {"a\\..\\..\\b", "!climbs", ""},
    {"\\\\server\\share", "server/share", "\\\\"},
    {"dir/CON/x", "!unusable", ""},
    {"ab:c/d", "!unusable", ""},
    {"dots./x", "!unusable", ""},
    {"..a/b..", "!unusable", ""},
#else
    {"..a/b..", "..a/b..", ""},
    {"a\\..\\..\\b", "a\\..\\..\\b", ""},
    {"dir/CON/x", "dir/CON/x", ""},
#endif
};

TEST(CleanMemberPathTest, PathsLoseWhatTarRemovesAndClimbingOnesAreRefused) {
    for (const CleanCase &item : kCleanCases) {
        SCOPED_TRACE(item.path);
        const CleanPath clean = CleanMemberPath(item.path);
        // Turns the problem into the marker used in the table, or null when there is none, so that
        // one comparison covers both cleaned and refused paths.
        const char *problem = clean.problem == kPathClimbs     ? "!climbs"
                              : clean.problem == kPathUnusable ? "!unusable"
                              : clean.problem == kPathEmpty    ? "!empty"
                                                               : nullptr;
        EXPECT_EQ(problem != nullptr ? std::string(problem) : Joined(clean.parts), item.parts);
        // Checked whatever the outcome: "/" is left empty and yet reports "/" as removed.
        EXPECT_EQ(clean.stripped, item.stripped);
    }
    // The explicit length of 7 keeps the bytes after the zero; without it the string would end at
    // "a" and be an ordinary path. The path also contains "..", but the zero byte is what must be
    // reported.
    const CleanPath withZero = CleanMemberPath(std::string("a\0/../b", 7));
    EXPECT_EQ(withZero.problem, kPathUnusable);
}

// An action keeps its path as one string: every cleaned path comes back
// part for part, with its last part, and the keys of different paths
// (parts run together, split elsewhere, one deeper) stay apart.
TEST(PathPartsTest, PathsComeBackPartForPartAndTheirKeysStayApart) {
    // {"a", "bc"}, {"ab", "c"} and {"a", "b", "c"} all run together to "abc", so a key that
    // dropped the borders between parts would mix them up. The empty list and the list with an
    // empty part are there for the round trip alone.
    const std::vector<std::vector<std::string>> paths = {{},
                                                         {"a"},
                                                         {"a", "b"},
                                                         {"ab"},
                                                         {"a", "bc"},
                                                         {"ab", "c"},
                                                         {"a", "b", "c"},
                                                         {"dir-0000", "a-name-longer-than-a-short-string.txt"},
                                                         {"x", "", "y"}};
    std::vector<std::string> keys;
    for (const std::vector<std::string> &parts : paths) {
        SCOPED_TRACE(Joined(parts));
        const PathParts kept = MakePathParts(parts);
        EXPECT_EQ(kept.size(), parts.size());
        EXPECT_EQ(kept.empty(), parts.empty());
        EXPECT_EQ(static_cast<std::vector<std::string>>(kept), parts);
        EXPECT_EQ(LastPathPart(kept), parts.empty() ? std::string() : parts.back());
        // The text form must give an empty string for a path without parts; a null pointer would
        // fail this comparison.
        EXPECT_STREQ(LastPathPartText(kept), parts.empty() ? "" : parts.back().c_str());
        // Leaves the empty path and paths with an empty part out of the key comparison, so nothing
        // is claimed here about their keys.
        if (parts.empty() || std::find(parts.begin(), parts.end(), std::string()) != parts.end()) continue;
        keys.push_back(FoldedPathKey(parts, parts.size()));
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        // Compares each pair once. The printed numbers are positions in keys, and since the empty
        // path was skipped, key 0 belongs to {"a"}, the second path of the list.
        for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " and " << j;
    }
    const std::vector<std::string> deep = {"a", "b", "c"};
    // The count limits the key to the leading parts, so the key of a parent can be taken from the
    // parts of a deeper path and equals the one made from the parent itself.
    EXPECT_EQ(FoldedPathKey(deep, 2), FoldedPathKey({"a", "b"}, 2));
}

}  // namespace
