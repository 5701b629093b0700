// safe_tree_test.cpp - the extraction tree against a scratch directory: each
// directory reached once, nothing ever written through a link, whatever the
// directory held before or the run put there, and the steps that follow
// (links, renames, modes, times) acting on the names themselves.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../support/scratch_dir.h"
#include "safe_tree.h"
#include "tree_platform.h"

namespace fs = std::filesystem;

namespace {

using Parts = std::vector<std::string>;

// Each test gets two neighbouring directories: "out", opened as the tree, and "outside", which
// stands for whatever a link might lead to. Tests that change what "out" is before opening close
// the tree, clear it and open it again, so that TearDown finds an open one.
class SafeTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.path() / "out";
        outside_ = scratch_.path() / "outside";
        fs::create_directories(root_);
        fs::create_directories(outside_);
        char error[kHostErrorSize] = {};
        // A fatal failure here keeps the test body from running on a tree that did not open.
        ASSERT_EQ(SafeTreeOpen(&tree_, root_.string().c_str(), error), 1) << error;
    }
    void TearDown() override { SafeTreeClose(&tree_); }

    // Reaches the full depth of the parts. Tests that want a shorter part of the path call
    // SafeTreeReach with a smaller count.
    TreeDirectory *Reach(const Parts &parts, TreeProblem *problem) {
        return SafeTreeReach(&tree_, parts, parts.size(), problem);
    }
    // Googletest's ASSERT macros need a function that returns nothing, so a failure is recorded
    // with EXPECT and null is returned. Callers check for null before they use the directory.
    TreeDirectory *MustReach(const Parts &parts) {
        TreeProblem problem;
        TreeDirectory *directory = Reach(parts, &problem);
        EXPECT_NE(directory, nullptr) << TreeProblemText(tree_, problem);
        return directory;
    }
    // A file written the way the module writes one: by the path it is given.
    static void WriteThrough(const TreeDirectory &directory, const char *name, const std::string &bytes) {
        // The system resolves this path when the file is opened, so the directory has to be open
        // at that moment: a closed one has an empty moduleTarget, and the file would be looked for
        // at the root of the file system.
        const std::string path = directory.moduleTarget + kHostSeparator + name;
        FILE *file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
    // True just while nothing at all lies there, so it suits tests that put no file of their own
    // outside.
    bool OutsideIsEmpty() const { return fs::is_empty(outside_); }

    ScratchDir scratch_;
    fs::path root_;
    fs::path outside_;
    SafeTree tree_;
};

TEST_F(SafeTreeTest, EachDirectoryIsOpenedOnceAndMadeWhereMissing) {
    // Just a exists beforehand, so the walk has to accept one directory and make two.
    fs::create_directories(root_ / "a");
    TreeDirectory *deep = MustReach({"a", "b", "c"});
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "c"));
    EXPECT_EQ(deep->relative, "a/b/c");
    // Tells a directory the run made from one that was there before, which a below shows with
    // false.
    EXPECT_TRUE(deep->created);
    EXPECT_EQ(tree_.opened, 4);  // DIR, a, b, c

    // What is reached stays reached: no directory is opened twice.
    EXPECT_EQ(MustReach({"a", "b", "c"}), deep);
    TreeDirectory *a = MustReach({"a"});
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->created);
    EXPECT_EQ(tree_.opened, 4);
    // Adds one to the count, from 4 to 5, because a and b are taken from what was reached before
    // and just d is new.
    MustReach({"a", "b", "d"});
    EXPECT_EQ(tree_.opened, 5);
    TreeProblem problem;
    // With a count of 0 the parts are not walked, and the answer is the tree's own root, not a
    // copy. A name that lies directly in the root has its directory found this way.
    EXPECT_EQ(SafeTreeReach(&tree_, {"a"}, 0, &problem), &tree_.root);
}

TEST_F(SafeTreeTest, TheModuleTargetNamesTheDirectoryThatWasOpened) {
    TreeDirectory *directory = MustReach({"docs", "guides"});
    ASSERT_NE(directory, nullptr);
    // Written by the module's path and read back by the ordinary one, which shows that both name
    // the same directory.
    WriteThrough(*directory, "readme.txt", "read me");
    EXPECT_EQ(ReadFile(root_ / "docs" / "guides" / "readme.txt"), "read me");
#ifdef __linux__
    EXPECT_TRUE(tree_.withProc);
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the target begins with the prefix.
    EXPECT_EQ(directory->moduleTarget.rfind("/proc/self/fd/", 0), 0u) << directory->moduleTarget;
#endif
}

#ifndef _WIN32

// Once checked, a directory stays the one that was checked: swapping its
// name for a link to elsewhere afterwards leads nothing there.
TEST_F(SafeTreeTest, ASwapAfterTheCheckLeadsNothingOutside) {
    TreeDirectory *directory = MustReach({"x"});
    ASSERT_NE(directory, nullptr);
    // The point of the test is a path that goes through a descriptor. A path made of names would
    // be resolved again on each use and follow the new link.
    ASSERT_TRUE(tree_.withProc) << "needs /proc/self/fd";
    // Renaming leaves the directory itself as it was, so the open descriptor goes on naming it as
    // x.moved, while the name x now leads outside.
    fs::rename(root_ / "x", root_ / "x.moved");
    fs::create_directory_symlink(outside_, root_ / "x");
    WriteThrough(*directory, "passwd", "not for outside");
    char error[kHostErrorSize] = {};
    bool unsupported = false;
    // The new link's target is "/", which is stored as text and not visited. The link has to
    // appear in x.moved, as the file did.
    EXPECT_EQ(HostTreeSymlink(directory->directory, "link", "/", &unsupported, error), 1) << error;
    EXPECT_TRUE(OutsideIsEmpty());
    EXPECT_EQ(ReadFile(root_ / "x.moved" / "passwd"), "not for outside");
    EXPECT_TRUE(fs::is_symlink(root_ / "x.moved" / "link"));
}

// Something that stands where the walk expects a directory, and the kind of problem it should
// cause. The makers are plain function pointers, so the lambdas cannot capture and get both paths
// as arguments.
struct InTheWay {
    const char *name;
    void (*make)(const fs::path &at, const fs::path &outside);
    int kind;
};

const InTheWay kInTheWay[] = {
    {"link to a directory outside",
     [](const fs::path &at, const fs::path &outside) { fs::create_directory_symlink(outside, at); },
     kTreeLinkInTheWay},
    {"link to a directory inside",
     [](const fs::path &at, const fs::path &) {
         fs::create_directories(at.parent_path() / "real");
         // The target is read from the link's own directory, so a/x leads to a/real. A link is
         // refused even when it stays inside the tree.
         fs::create_directory_symlink("real", at);
     },
     kTreeLinkInTheWay},
    {"dangling link",
     [](const fs::path &at, const fs::path &outside) { fs::create_symlink(outside / "missing", at); },
     kTreeLinkInTheWay},
    {"link to /etc", [](const fs::path &at, const fs::path &) { fs::create_directory_symlink("/etc", at); },
     kTreeLinkInTheWay},
    {"file", [](const fs::path &at, const fs::path &) { WriteFile(at, "a file"); }, kTreeNotADirectory},
    {"FIFO", [](const fs::path &at, const fs::path &) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
     kTreeNotADirectory},
};

TEST_F(SafeTreeTest, ALinkOrANonDirectoryInTheWayIsRefusedWithItsCause) {
    for (const InTheWay &item : kInTheWay) {
        SCOPED_TRACE(item.name);
        // Each case starts from an empty root and a new SafeTree. A tree remembers what it
        // refused, so reusing one would repeat the answer of the case before.
        SafeTreeClose(&tree_);
        fs::remove_all(root_);
        fs::create_directories(root_ / "a");
        item.make(root_ / "a" / "x", outside_);
        tree_ = SafeTree{};
        char error[kHostErrorSize] = {};
        ASSERT_EQ(SafeTreeOpen(&tree_, root_.string().c_str(), error), 1) << error;

        TreeProblem problem;
        // Asks for a directory below the obstacle. The problem has to name a/x, where the walk
        // stopped, and not the longer path that was asked for.
        EXPECT_EQ(Reach({"a", "x", "passwd-dir"}, &problem), nullptr);
        EXPECT_EQ(problem.kind, item.kind);
        EXPECT_EQ(problem.where, "a/x");
        const std::string text = TreeProblemText(tree_, problem);
        EXPECT_NE(text.find(root_.string() + "/a/x is "), std::string::npos) << text;
        EXPECT_NE(text.find(item.kind == kTreeLinkInTheWay ? "symbolic link" : "not a directory"),
                  std::string::npos)
            << text;
        // Asked again, the same answer, without looking again.
        const int64_t opened = tree_.opened;
        // This time the obstacle itself is the last part. The unchanged count shows that no
        // directory was opened to answer.
        TreeProblem again;
        EXPECT_EQ(Reach({"a", "x"}, &again), nullptr);
        EXPECT_EQ(again.kind, item.kind);
        EXPECT_EQ(tree_.opened, opened);
        EXPECT_TRUE(OutsideIsEmpty());
        EXPECT_FALSE(fs::exists(root_ / "real" / "passwd-dir"));
    }
}

TEST_F(SafeTreeTest, ALinkAsTheRootIsFollowedAsTheUserChoseIt) {
    // SetUp has already opened a tree on "out", which has to be closed before tree_ is used for
    // another root.
    SafeTreeClose(&tree_);
    fs::create_directory_symlink(outside_, scratch_.path() / "chosen");
    tree_ = SafeTree{};
    char error[kHostErrorSize] = {};
    ASSERT_EQ(SafeTreeOpen(&tree_, (scratch_.path() / "chosen").string().c_str(), error), 1) << error;
    // Links are refused below the root, not at it: "sub" is made in the directory that the chosen
    // link leads to.
    ASSERT_NE(MustReach({"sub"}), nullptr);
    EXPECT_TRUE(fs::is_directory(outside_ / "sub"));
}

TEST_F(SafeTreeTest, ASymbolicLinkReplacesAFileOrALinkButNeverADirectory) {
    TreeDirectory *directory = MustReach({"d"});
    ASSERT_NE(directory, nullptr);
    WriteFile(outside_ / "victim", "untouched");
    WriteFile(root_ / "d" / "was-a-file", "old");
    fs::create_symlink(outside_ / "victim", root_ / "d" / "was-a-link");
    fs::create_directories(root_ / "d" / "is-a-directory");
    char error[kHostErrorSize] = {};
    bool unsupported = false;
    // Three states of the name: nothing there, a file, and a link to a file outside. The results
    // are the same, and the last must not touch the file the old link led to.
    for (const char *name : {"new", "was-a-file", "was-a-link"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(HostTreeSymlink(directory->directory, name, "../target", &unsupported, error), 1) << error;
        EXPECT_TRUE(fs::is_symlink(root_ / "d" / name));
        EXPECT_EQ(fs::read_symlink(root_ / "d" / name), "../target");
    }
    // Here the call fails with 0 and leaves unsupported false, so a caller can tell a name that is
    // taken from a place that has no symbolic links.
    EXPECT_EQ(HostTreeSymlink(directory->directory, "is-a-directory", "../target", &unsupported, error), 0);
    EXPECT_FALSE(unsupported);
    // Asks about the name itself without following it, so a link that leads to a directory would
    // not pass for the directory.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root_ / "d" / "is-a-directory")));
    EXPECT_EQ(ReadFile(outside_ / "victim"), "untouched");
    // No temporary name left behind.
    for (const auto &item : fs::directory_iterator(root_ / "d")) {
        // A link put in place of an old name may go through a temporary one first. One left over
        // would begin with this prefix at position 0.
        EXPECT_NE(item.path().filename().string().rfind(".tarhost-", 0), 0u) << item.path();
    }
}

TEST_F(SafeTreeTest, AHardLinkSharesTheFileAndNeverWhatALinkLeadsTo) {
    TreeDirectory *from = MustReach({"usr", "bin"});
    TreeDirectory *to = MustReach({"usr", "sbin"});
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    WriteFile(root_ / "usr" / "bin" / "tool", "binary");
    WriteFile(root_ / "usr" / "sbin" / "tool", "older");
    char error[kHostErrorSize] = {};
    ASSERT_EQ(HostTreeHardLink(from->directory, "tool", to->directory, "tool", error), 1) << error;
    // Compares the files themselves, not their bytes, so a copy with the same content would fail
    // here.
    EXPECT_TRUE(fs::equivalent(root_ / "usr" / "bin" / "tool", root_ / "usr" / "sbin" / "tool"));
    EXPECT_EQ(ReadFile(root_ / "usr" / "sbin" / "tool"), "binary");

    // A link to /etc/passwd is linked as the link it is.
    fs::create_symlink("/etc/passwd", root_ / "usr" / "bin" / "passwd");
    // If the link were followed, /etc/passwd would gain another name and its count would rise by
    // one. The count before and after shows that it did not.
    struct stat before;
    ASSERT_EQ(stat("/etc/passwd", &before), 0);
    ASSERT_EQ(HostTreeHardLink(from->directory, "passwd", to->directory, "passwd", error), 1) << error;
    EXPECT_TRUE(fs::is_symlink(root_ / "usr" / "sbin" / "passwd"));
    struct stat after;
    ASSERT_EQ(stat("/etc/passwd", &after), 0);
    EXPECT_EQ(after.st_nlink, before.st_nlink);

    fs::create_directories(root_ / "usr" / "sbin" / "dir");
    // A file in the way is replaced, as "older" was above, but a directory is not.
    EXPECT_EQ(HostTreeHardLink(from->directory, "tool", to->directory, "dir", error), 0);
}

TEST_F(SafeTreeTest, ModesAreSetOnTheNameAndNeverThroughALink) {
    TreeDirectory *directory = MustReach({"bin"});
    ASSERT_NE(directory, nullptr);
    WriteFile(root_ / "bin" / "git", "#!");
    WriteFile(outside_ / "victim", "untouched");
    // Set to a known mode, unlike the 0777 tried below, so that a change made through the link
    // would show whatever the umask is.
    ASSERT_EQ(chmod((outside_ / "victim").c_str(), 0600), 0);
    fs::create_symlink(outside_ / "victim", root_ / "bin" / "link");
    char error[kHostErrorSize] = {};
    ASSERT_EQ(HostTreeSetFileMode(directory->directory, "git", 0755, error), 1) << error;
    struct stat status;
    ASSERT_EQ(stat((root_ / "bin" / "git").c_str(), &status), 0);
    // The mask drops the bits for the type of file and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    // A link is reported as a failure, not passed over as done.
    EXPECT_EQ(HostTreeSetFileMode(directory->directory, "link", 0777, error), 0);
    ASSERT_EQ(stat((outside_ / "victim").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    ASSERT_EQ(HostTreeSetDirectoryMode(directory->directory, 0750, error), 1) << error;
    ASSERT_EQ(stat((root_ / "bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
}

TEST_F(SafeTreeTest, TimesLandOnTheDirectoryAndOnTheLinkItself) {
    TreeDirectory *directory = MustReach({"old"});
    ASSERT_NE(directory, nullptr);
    WriteFile(outside_ / "victim", "untouched");
    // Taken before any time is set, to compare with at the end.
    const int64_t victimTime = ModifiedSeconds(outside_ / "victim");
    fs::create_symlink(outside_ / "victim", root_ / "old" / "link");
    char error[kHostErrorSize] = {};
    ASSERT_EQ(HostTreeSetLinkTime(directory->directory, "link", 930730500, error), 1) << error;
    // Comes after the link was made, since adding a name to a directory moves its time to the
    // present.
    ASSERT_EQ(HostTreeSetDirectoryTime(directory->directory, 930730500, error), 1) << error;
    struct stat status;
    // Reads the link's own time, where stat would read that of the file it leads to.
    ASSERT_EQ(lstat((root_ / "old" / "link").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 930730500);
    EXPECT_EQ(ModifiedSeconds(root_ / "old"), 930730500);
    EXPECT_EQ(ModifiedSeconds(outside_ / "victim"), victimTime);
}

#endif  // !_WIN32

TEST_F(SafeTreeTest, ARenameReplacesTheTargetInOneStep) {
    TreeDirectory *directory = MustReach({"docs"});
    ASSERT_NE(directory, nullptr);
    TreeProblem problem;
    TreeDirectory *scratch = SafeTreeScratch(&tree_, directory, &problem);
    ASSERT_NE(scratch, nullptr) << TreeProblemText(tree_, problem);
    // Asking again gives the same scratch directory, so files for one directory share one.
    EXPECT_EQ(SafeTreeScratch(&tree_, directory, &problem), scratch);
    WriteThrough(*scratch, "...short", "new");
    WriteFile(root_ / "docs" / "a-long-name.pdf", "old");
    char error[kHostErrorSize] = {};
    // The target already holds "old". The rename replaces it, and no step removes it beforehand.
    ASSERT_EQ(HostTreeRename(scratch->directory, "...short", directory->directory, "a-long-name.pdf", error), 1)
        << error;
    EXPECT_EQ(ReadFile(root_ / "docs" / "a-long-name.pdf"), "new");
    SafeTreeClose(&tree_);
    // The scratch directory is gone with the tree.
    std::vector<std::string> names;
    for (const auto &item : fs::directory_iterator(root_ / "docs"))
        names.push_back(item.path().filename().string());
    // One name is expected, so the order in which the directory lists its entries does not matter.
    EXPECT_EQ(names, std::vector<std::string>{"a-long-name.pdf"});
    // TearDown closes the tree once more, so an open one is put back.
    tree_ = SafeTree{};
    ASSERT_EQ(SafeTreeOpen(&tree_, root_.string().c_str(), error), 1);
}

#ifdef __linux__
// The module takes at most 259 bytes of path; through /proc the directory
// is short however deep it lies.
TEST_F(SafeTreeTest, DirectoriesDeeperThanTheModulesPathLimitAreReached) {
    Parts parts;
    // The parts have 11 or 12 characters, 470 in all, and 509 with the 39 separators between them,
    // so the path is far past the limit even before the root is added.
    for (int i = 0; i < 40; ++i) parts.push_back("level-" + std::to_string(i) + "-dir");
    TreeDirectory *deep = MustReach(parts);
    ASSERT_NE(deep, nullptr);
    EXPECT_GT(deep->directory.path.size(), 300u);
    // "/proc/self/fd/" has 14 characters and the descriptor's number adds a few, whatever the
    // depth.
    EXPECT_LT(deep->moduleTarget.size(), 32u);
    WriteThrough(*deep, "file", "deep");
    fs::path expected = root_;
    for (const std::string &part : parts) expected /= part;
    EXPECT_EQ(ReadFile(expected / "file"), "deep");
}
#endif

// The tree within its budget: what nobody holds is closed, oldest first,
// and opened again through the same walk when it is asked for.

bool IsOpen(const TreeDirectory &directory) { return directory.directory.handle != -1; }

// Counts what is not a directory, at any depth. It is used where a case has made directories
// outside on purpose, so that an empty "outside" cannot be asked for. Links to directories are not
// entered and not counted.
int FilesUnder(const fs::path &directory) {
    int files = 0;
    for (const auto &item : fs::recursive_directory_iterator(directory)) files += item.is_directory() ? 0 : 1;
    return files;
}

TEST_F(SafeTreeTest, WhatNobodyHoldsIsClosedOldestFirstAndWhatIsHeldStaysOpen) {
    // DIR counts as one of the three. Reaching a and b fills the budget, so reaching c closes a,
    // the one used longest ago.
    SafeTreeSetBudget(&tree_, 3);  // DIR and two more
    TreeDirectory *a = MustReach({"a"});
    TreeDirectory *b = MustReach({"b"});
    TreeDirectory *c = MustReach({"c"});
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    EXPECT_FALSE(IsOpen(*a));
    EXPECT_TRUE(IsOpen(*b));
    EXPECT_TRUE(IsOpen(*c));
    EXPECT_TRUE(a->moduleTarget.empty());  // a /proc/self/fd/N would name another
    EXPECT_EQ(tree_.open, 3);
    // The highest count so far is still 3, so room is made before the next directory is opened,
    // not after.
    EXPECT_EQ(tree_.mostOpen, 3);

    // b held last is kept over c: c goes when a comes back.
    TreeProblem problem;
    // Holding b and letting it go makes it the one used last. Without this b would be older than
    // c, and would be the one closed for a.
    ASSERT_TRUE(SafeTreeHold(&tree_, b, &problem));
    SafeTreeRelease(&tree_, b);
    ASSERT_TRUE(SafeTreeHold(&tree_, a, &problem)) << TreeProblemText(tree_, problem);
    // Counted apart from opened, which stays the number of different directories reached.
    EXPECT_EQ(tree_.reopened, 1);
    EXPECT_TRUE(IsOpen(*b));
    EXPECT_FALSE(IsOpen(*c));
    WriteThrough(*a, "note", "in a");
    EXPECT_EQ(ReadFile(root_ / "a" / "note"), "in a");

    // Held directories are never closed, even past the budget; let go,
    // the tree is back within it.
    ASSERT_TRUE(SafeTreeHold(&tree_, b, &problem));
    ASSERT_TRUE(SafeTreeHold(&tree_, c, &problem));
    EXPECT_EQ(tree_.open, 4);
    TreeDirectory *d = MustReach({"d"});
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(IsOpen(*a));
    EXPECT_TRUE(IsOpen(*b));
    EXPECT_TRUE(IsOpen(*c));
    // The files show that the targets still name the right directories, not just that the handles
    // look open.
    WriteThrough(*a, "a", "a");
    WriteThrough(*b, "b", "b");
    WriteThrough(*c, "c", "c");
    // The budget is met again when the holds are let go, without waiting for another directory to
    // be asked for.
    for (TreeDirectory *held : {a, b, c}) SafeTreeRelease(&tree_, held);
    EXPECT_EQ(tree_.open, 3);
    EXPECT_EQ(ReadFile(root_ / "b" / "b"), "b");
    EXPECT_EQ(ReadFile(root_ / "c" / "c"), "c");
    // Opened again, a directory is the one reached before: no new one.
    EXPECT_EQ(tree_.opened, 5);  // DIR, a, b, c, d
}

TEST_F(SafeTreeTest, ADirectoryDeepBelowIsOpenedAgainPartByPartFromDir) {
    // Leaves room for DIR and one more, so a deep path cannot stay open as a whole and has to be
    // walked again.
    SafeTreeSetBudget(&tree_, 2);
    const Parts parts = {"p", "q", "r", "s"};
    TreeDirectory *s = MustReach(parts);
    // r was passed on the way to s, so it is known already and the count stays at 5: DIR, p, q, r
    // and s.
    TreeDirectory *r = MustReach({"p", "q", "r"});
    ASSERT_TRUE(s != nullptr && r != nullptr);
    EXPECT_EQ(tree_.opened, 5);
    // A sibling of s takes the room s had.
    TreeDirectory *t = MustReach({"p", "q", "r", "t"});
    ASSERT_NE(t, nullptr);
    TreeProblem problem;
    ASSERT_TRUE(SafeTreeHold(&tree_, s, &problem)) << TreeProblemText(tree_, problem);
    // s alone makes one. How many directories above it are opened again as well is left open here.
    EXPECT_GE(tree_.reopened, 1);
    WriteThrough(*s, "leaf", "deep");
    EXPECT_EQ(ReadFile(root_ / "p" / "q" / "r" / "s" / "leaf"), "deep");
    SafeTreeRelease(&tree_, s);
    // Some platforms keep the directories above an open one open too, and there the count grows
    // with the depth. Elsewhere one more than the budget of 2 is allowed for while the path is
    // walked.
    if (!kHostTreeHoldsAbove) {
        // Nothing above s needs to stay open for it.
        EXPECT_LE(tree_.mostOpen, 3);
    }
    // t is the sixth. Opening s again adds nothing here.
    EXPECT_EQ(tree_.opened, 6);
}

#ifndef _WIN32

// What a directory closed by the tree may have become before it is asked
// for again, and what the tree says then.
struct Swap {
    const char *name;
    Parts reach;  // reached and closed before the swap
    // Gets the root and the outside directory as arguments, since a plain function pointer cannot
    // capture them.
    void (*make)(const fs::path &root, const fs::path &outside);
    int kind;
    // The first part of the path that is no longer what it was. For a/b/c with a swapped this is
    // "a", although c was asked for.
    const char *where;
};

// Each maker moves the old directory aside. In the last case nothing takes its place, and the tree
// has to report that and not make the directory anew, as a first reach would.
const Swap kSwaps[] = {
    {"the directory for a link outside",
     {"x"},
     [](const fs::path &root, const fs::path &outside) {
         fs::rename(root / "x", root / "x.moved");
         fs::create_directory_symlink(outside, root / "x");
     },
     kTreeLinkInTheWay,
     "x"},
    {"the directory for a link to its own copy inside",
     {"x"},
     [](const fs::path &root, const fs::path &) {
         // The link leads to the very directory that was reached before, so a check of where the
         // name ends up would find nothing wrong. It is refused for being a link.
         fs::rename(root / "x", root / "x.moved");
         fs::create_directory_symlink("x.moved", root / "x");
     },
     kTreeLinkInTheWay,
     "x"},
    {"a directory above for a link to one with the same names",
     {"a", "b", "c"},
     [](const fs::path &root, const fs::path &outside) {
         // The same names exist behind the link, so a walk that followed it would reach a c and
         // find nothing missing.
         fs::create_directories(outside / "b" / "c");
         fs::rename(root / "a", root / "a.moved");
         fs::create_directory_symlink(outside, root / "a");
     },
     kTreeLinkInTheWay,
     "a"},
    {"the directory for another directory",
     {"x"},
     [](const fs::path &root, const fs::path &) {
         // Moved and not removed, so the old directory still exists and the new one cannot be
         // given its inode number. Name and type are the same as before, and just the identity
         // differs.
         fs::rename(root / "x", root / "x.moved");
         fs::create_directory(root / "x");
     },
     kTreeReplaced,
     "x"},
    {"the directory for a file",
     {"x"},
     [](const fs::path &root, const fs::path &) {
         fs::rename(root / "x", root / "x.moved");
         WriteFile(root / "x", "a file");
     },
     kTreeNotADirectory,
     "x"},
    {"the directory removed",
     {"x"},
     [](const fs::path &root, const fs::path &) { fs::rename(root / "x", root / "x.moved"); },
     kTreeSystemRefused,
     "x"},
};

TEST_F(SafeTreeTest, ADirectorySwappedWhileClosedIsRefusedWhenAskedForAgain) {
    for (const Swap &swap : kSwaps) {
        SCOPED_TRACE(swap.name);
        SafeTreeClose(&tree_);
        fs::remove_all(root_);
        // Cleared as well, because one case makes directories there.
        fs::remove_all(outside_);
        fs::create_directories(root_);
        fs::create_directories(outside_);
        tree_ = SafeTree{};
        char error[kHostErrorSize] = {};
        ASSERT_EQ(SafeTreeOpen(&tree_, root_.string().c_str(), error), 1) << error;
        SafeTreeSetBudget(&tree_, 2);

        TreeDirectory *directory = MustReach(swap.reach);
        ASSERT_NE(directory, nullptr);
        // Others take the room, until everything on the path is closed.
        MustReach({"other"});
        // With room for one directory beside DIR, these two push out what the case reached, even a
        // path of three parts.
        MustReach({"other", "one"});
        for (size_t depth = 1; depth <= swap.reach.size(); ++depth) {
            TreeProblem ignored;
            // Reaching a known directory returns it without opening it again, so this look does
            // not disturb what it checks. Opening again is left to SafeTreeHold.
            const TreeDirectory *on = SafeTreeReach(&tree_, swap.reach, depth, &ignored);
            ASSERT_NE(on, nullptr);
            // The swap has to happen while everything on the path is closed. A directory still
            // open would be used through its descriptor, and the swap would go unnoticed.
            ASSERT_FALSE(IsOpen(*on)) << on->relative;
        }
        swap.make(root_, outside_);

        TreeProblem problem;
        EXPECT_FALSE(SafeTreeHold(&tree_, directory, &problem));
        EXPECT_EQ(problem.kind, swap.kind);
        EXPECT_EQ(problem.where, swap.where);
        const std::string text = TreeProblemText(tree_, problem);
        EXPECT_NE(text.find(root_.string() + "/" + swap.where), std::string::npos) << text;
        if (swap.kind == kTreeLinkInTheWay) {
            EXPECT_NE(text.find("symbolic link"), std::string::npos) << text;
        }
        if (swap.kind == kTreeReplaced) {
            EXPECT_NE(text.find("was replaced"), std::string::npos) << text;
        }
        EXPECT_FALSE(IsOpen(*directory));
        // It stays refused, and so does everything below it.
        TreeProblem again;
        // The refusal is remembered with its kind, so a second try gives the same answer.
        EXPECT_FALSE(SafeTreeHold(&tree_, directory, &again));
        EXPECT_EQ(again.kind, swap.kind);
        Parts below = swap.reach;
        below.push_back("new");
        // A new directory below must be neither made nor reached, since its path goes through the
        // part that was refused.
        EXPECT_EQ(SafeTreeReach(&tree_, below, below.size(), &again), nullptr);
        EXPECT_EQ(again.kind, swap.kind);
        // Counts files, because the case with a swapped parent leaves b and c outside.
        EXPECT_EQ(FilesUnder(outside_), 0);
        // The rest of the tree goes on.
        TreeDirectory *other = MustReach({"other", "two"});
        ASSERT_NE(other, nullptr);
        // With so small a budget a reached directory may be closed again at any later call, so it
        // is held while the file is written.
        ASSERT_TRUE(SafeTreeHold(&tree_, other, &again));
        WriteThrough(*other, "still", "here");
        SafeTreeRelease(&tree_, other);
        EXPECT_EQ(ReadFile(root_ / "other" / "two" / "still"), "here");
    }
}

// A directory swapped for a link while it is open is no concern: it is
// named by its descriptor until it is closed, and checked again when it is
// opened again.
TEST_F(SafeTreeTest, ASwapWhileHeldLeadsNothingOutsideAndIsCaughtOnceClosed) {
    SafeTreeSetBudget(&tree_, 2);
    TreeDirectory *x = MustReach({"x"});
    ASSERT_NE(x, nullptr);
    TreeProblem problem;
    // Held from before the swap until after the write. Without the hold, reaching y would close x
    // and the write would have no target.
    ASSERT_TRUE(SafeTreeHold(&tree_, x, &problem));
    fs::rename(root_ / "x", root_ / "x.moved");
    fs::create_directory_symlink(outside_, root_ / "x");
    MustReach({"y"});
    MustReach({"z"});
    EXPECT_TRUE(IsOpen(*x));
    // Goes through the descriptor to x.moved, although the name x is a link to the outside by now.
    WriteThrough(*x, "passwd", "not for outside");
    SafeTreeRelease(&tree_, x);
    // Takes the room x had. Opening x again then starts from its name, and finds the link.
    MustReach({"w"});
    EXPECT_FALSE(IsOpen(*x));
    EXPECT_FALSE(SafeTreeHold(&tree_, x, &problem));
    EXPECT_EQ(problem.kind, kTreeLinkInTheWay);
    EXPECT_TRUE(OutsideIsEmpty());
    EXPECT_EQ(ReadFile(root_ / "x.moved" / "passwd"), "not for outside");
}

#endif  // !_WIN32

// Threads that hold directories the tree keeps closing and opening again:
// every file lands in its own directory.
TEST_F(SafeTreeTest, ThreadsHoldingDirectoriesWithinASmallBudgetWriteWhereTheyShould) {
    constexpr int kThreads = 4;
    constexpr int kDirectories = 12;
    constexpr int kRounds = 20;
    std::vector<TreeDirectory *> directories;
    for (int i = 0; i < kDirectories; ++i) {
        // Spreads the twelve over three parents: d0/e0, d1/e1, d2/e2, then d0/e3 and so on. With
        // DIR that makes 16 directories, so threads also meet in the parents when they open them
        // again.
        directories.push_back(MustReach({"d" + std::to_string(i % 3), "e" + std::to_string(i)}));
        ASSERT_NE(directories.back(), nullptr);
    }
    // Room for DIR, one directory for each of the four threads and one more, 6 for 16 directories.
    // It is set after they were all reached, so the threads start with pointers to known
    // directories, many of them closed.
    SafeTreeSetBudget(&tree_, kThreads + 2);
    // Sized before the threads start, with a place for each, so they need no lock among
    // themselves. The messages are checked after the join.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // 7 and 12 have no common factor, so twelve rounds take a thread through all
                // twelve directories. The offsets 0, 5, 10 and 3 keep the threads on different
                // ones within the same round number.
                const int at = (t * 5 + round * 7) % kDirectories;
                TreeDirectory *directory = directories[static_cast<size_t>(at)];
                TreeProblem problem;
                // The hold comes before moduleTarget is read and lasts until the file is closed.
                // Otherwise another thread could have the directory closed in between, and its
                // descriptor number could come to name a different one. A failed hold returns
                // without a release.
                if (!SafeTreeHold(&tree_, directory, &problem)) {
                    failures[static_cast<size_t>(t)] = TreeProblemText(tree_, problem);
                    return;
                }
                // Thread and round make each name unique, so no file replaces another and the
                // count at the end is exact.
                const std::string path = directory->moduleTarget + kHostSeparator + "t" + std::to_string(t) + "-" +
                                         std::to_string(round);
                FILE *file = fopen(path.c_str(), "wb");
                if (file == nullptr) {
                    failures[static_cast<size_t>(t)] = "cannot write " + path;
                } else {
                    // The file says where it belongs, so one that landed elsewhere gives itself
                    // away when it is read below.
                    fputs(directory->relative.c_str(), file);
                    fclose(file);
                }
                SafeTreeRelease(&tree_, directory);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (const std::string &failure : failures) EXPECT_EQ(failure, "");
    EXPECT_LE(tree_.open, kThreads + 2);
    // Makes sure the test did what it is for: with nothing opened again, the threads would not
    // have met the closing at all.
    EXPECT_GT(tree_.reopened, 0);
    int files = 0;
    for (const auto &item : fs::recursive_directory_iterator(root_)) {
        if (!item.is_regular_file()) continue;
        ++files;
        // Written with forward slashes on every platform, as the tree's relative paths are.
        const std::string relative = fs::relative(item.path().parent_path(), root_).generic_string();
        EXPECT_EQ(ReadFile(item.path()), relative) << item.path();
    }
    // 4 threads of 20 rounds make 80 files.
    EXPECT_EQ(files, kThreads * kRounds);
}

TEST(DescriptorShareTest, ThreadsAndDirectoriesFitTheLimit) {
    struct Case {
        int64_t limit;
        // The threads asked for. The share may give fewer, as with a limit of 32, where nine
        // wanted become three.
        int32_t wanted;
        int32_t threads;
        int64_t directories;
    };
    // The first two rows show the trade: two threads fewer leave six directories more, three for
    // each thread. From 64 on all nine threads are granted and directories take what remains, up
    // to kMostDirectoriesHeld.
    const Case cases[] = {
        {32, 9, 3, 7},  // ulimit -n 32: two workers beside the caller
        {32, 1, 1, 13},
        {64, 9, 9, 21},
        {1024, 9, 9, 981},
        {1 << 20, 9, 9, kMostDirectoriesHeld},
        {8, 9, 1, 1 + kDirectoriesBesideThreads},  // below what a run needs: the system will say so
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.limit);
        const DescriptorShare share = ShareDescriptors(item.limit, item.wanted);
        EXPECT_EQ(share.threads, item.threads);
        EXPECT_EQ(share.directories, item.directories);
        // Below 32 the share keeps one thread and a least number of directories even if they do
        // not fit, so the sum is checked from 32 up.
        if (item.limit >= 32) {
            EXPECT_LE(kDescriptorsBeside + share.threads * kDescriptorsPerThread + share.directories, item.limit);
        }
    }
}

#ifdef _WIN32
// The bytes the ANSI calls turn into text, in whatever code page is active.
std::string Ansi(const wchar_t *text) {
    // Filled with zeros, so a failed conversion gives an empty string. The length -1 makes the
    // call convert up to and including the closing zero, and the result with it has to fit 64
    // bytes.
    char bytes[64] = {};
    WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    return bytes;
}
#endif

TEST(HostFoldedNameTest, NamesThatAreOneFileHereShareAKey) {
#ifdef _WIN32
    EXPECT_EQ(HostFoldedName("README.txt"), HostFoldedName("readme.TXT"));
    EXPECT_TRUE(HostSameFileName("README.txt", "readme.TXT"));
    // Beyond A to Z too: the file system folds every letter.
    const std::string upper = Ansi(L"\x00C4rger.txt");
    // A hex escape takes in every hex digit that follows it. The r after the letter is none, so
    // the escape ends where it should.
    const std::string lower = Ansi(L"\x00E4rger.txt");
    // If the code page turned both letters into the same byte, the comparisons below would hold
    // without any folding.
    ASSERT_NE(upper, lower);
    EXPECT_EQ(HostFoldedName(upper.c_str()), HostFoldedName(lower.c_str()));
    EXPECT_TRUE(HostSameFileName(upper.c_str(), lower.c_str()));
    // Two different letters stay different, so the match above comes from case and not from
    // treating all letters beyond Z alike.
    EXPECT_FALSE(HostSameFileName(upper.c_str(), Ansi(L"\x00D6rger.txt").c_str()));
#else
    // Here the two spellings are two files, so sharing a key would make one member pass for the
    // other.
    EXPECT_NE(HostFoldedName("README.txt"), HostFoldedName("readme.TXT"));
    EXPECT_FALSE(HostSameFileName("README.txt", "readme.TXT"));
#endif
    // Holds on every platform, and rules out a key that is the same for all names.
    EXPECT_NE(HostFoldedName("a"), HostFoldedName("b"));
}

}  // namespace
