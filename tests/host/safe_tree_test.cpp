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
#include <vector>

#include "../support/scratch_dir.h"
#include "safe_tree.h"
#include "tree_platform.h"

namespace fs = std::filesystem;

namespace {

using Parts = std::vector<std::string>;

class SafeTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.path() / "out";
        outside_ = scratch_.path() / "outside";
        fs::create_directories(root_);
        fs::create_directories(outside_);
        char error[kHostErrorSize] = {};
        ASSERT_EQ(SafeTreeOpen(&tree_, root_.string().c_str(), error), 1) << error;
    }
    void TearDown() override { SafeTreeClose(&tree_); }

    TreeDirectory *Reach(const Parts &parts, TreeProblem *problem) {
        return SafeTreeReach(&tree_, parts, parts.size(), problem);
    }
    TreeDirectory *MustReach(const Parts &parts) {
        TreeProblem problem;
        TreeDirectory *directory = Reach(parts, &problem);
        EXPECT_NE(directory, nullptr) << TreeProblemText(tree_, problem);
        return directory;
    }
    // A file written the way the module writes one: by the path it is given.
    static void WriteThrough(const TreeDirectory &directory, const char *name, const std::string &bytes) {
        const std::string path = directory.moduleTarget + kHostSeparator + name;
        FILE *file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
    bool OutsideIsEmpty() const { return fs::is_empty(outside_); }

    ScratchDir scratch_;
    fs::path root_;
    fs::path outside_;
    SafeTree tree_;
};

TEST_F(SafeTreeTest, EachDirectoryIsOpenedOnceAndMadeWhereMissing) {
    fs::create_directories(root_ / "a");
    TreeDirectory *deep = MustReach({"a", "b", "c"});
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "c"));
    EXPECT_EQ(deep->relative, "a/b/c");
    EXPECT_TRUE(deep->created);
    EXPECT_EQ(tree_.opened, 4);  // DIR, a, b, c

    // What is reached stays reached: no directory is opened twice.
    EXPECT_EQ(MustReach({"a", "b", "c"}), deep);
    TreeDirectory *a = MustReach({"a"});
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->created);
    EXPECT_EQ(tree_.opened, 4);
    MustReach({"a", "b", "d"});
    EXPECT_EQ(tree_.opened, 5);
    TreeProblem problem;
    EXPECT_EQ(SafeTreeReach(&tree_, {"a"}, 0, &problem), &tree_.root);
}

TEST_F(SafeTreeTest, TheModuleTargetNamesTheDirectoryThatWasOpened) {
    TreeDirectory *directory = MustReach({"docs", "guides"});
    ASSERT_NE(directory, nullptr);
    WriteThrough(*directory, "readme.txt", "read me");
    EXPECT_EQ(ReadFile(root_ / "docs" / "guides" / "readme.txt"), "read me");
#ifdef __linux__
    EXPECT_TRUE(tree_.withProc);
    EXPECT_EQ(directory->moduleTarget.rfind("/proc/self/fd/", 0), 0u) << directory->moduleTarget;
#endif
}

#ifndef _WIN32

// Once checked, a directory stays the one that was checked: swapping its
// name for a link to elsewhere afterwards leads nothing there.
TEST_F(SafeTreeTest, ASwapAfterTheCheckLeadsNothingOutside) {
    TreeDirectory *directory = MustReach({"x"});
    ASSERT_NE(directory, nullptr);
    ASSERT_TRUE(tree_.withProc) << "needs /proc/self/fd";
    fs::rename(root_ / "x", root_ / "x.moved");
    fs::create_directory_symlink(outside_, root_ / "x");
    WriteThrough(*directory, "passwd", "not for outside");
    char error[kHostErrorSize] = {};
    bool unsupported = false;
    EXPECT_EQ(HostTreeSymlink(directory->directory, "link", "/", &unsupported, error), 1) << error;
    EXPECT_TRUE(OutsideIsEmpty());
    EXPECT_EQ(ReadFile(root_ / "x.moved" / "passwd"), "not for outside");
    EXPECT_TRUE(fs::is_symlink(root_ / "x.moved" / "link"));
}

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
        SafeTreeClose(&tree_);
        fs::remove_all(root_);
        fs::create_directories(root_ / "a");
        item.make(root_ / "a" / "x", outside_);
        tree_ = SafeTree{};
        char error[kHostErrorSize] = {};
        ASSERT_EQ(SafeTreeOpen(&tree_, root_.string().c_str(), error), 1) << error;

        TreeProblem problem;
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
        TreeProblem again;
        EXPECT_EQ(Reach({"a", "x"}, &again), nullptr);
        EXPECT_EQ(again.kind, item.kind);
        EXPECT_EQ(tree_.opened, opened);
        EXPECT_TRUE(OutsideIsEmpty());
        EXPECT_FALSE(fs::exists(root_ / "real" / "passwd-dir"));
    }
}

TEST_F(SafeTreeTest, ALinkAsTheRootIsFollowedAsTheUserChoseIt) {
    SafeTreeClose(&tree_);
    fs::create_directory_symlink(outside_, scratch_.path() / "chosen");
    tree_ = SafeTree{};
    char error[kHostErrorSize] = {};
    ASSERT_EQ(SafeTreeOpen(&tree_, (scratch_.path() / "chosen").string().c_str(), error), 1) << error;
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
    for (const char *name : {"new", "was-a-file", "was-a-link"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(HostTreeSymlink(directory->directory, name, "../target", &unsupported, error), 1) << error;
        EXPECT_TRUE(fs::is_symlink(root_ / "d" / name));
        EXPECT_EQ(fs::read_symlink(root_ / "d" / name), "../target");
    }
    EXPECT_EQ(HostTreeSymlink(directory->directory, "is-a-directory", "../target", &unsupported, error), 0);
    EXPECT_FALSE(unsupported);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root_ / "d" / "is-a-directory")));
    EXPECT_EQ(ReadFile(outside_ / "victim"), "untouched");
    // No temporary name left behind.
    for (const auto &item : fs::directory_iterator(root_ / "d")) {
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
    EXPECT_TRUE(fs::equivalent(root_ / "usr" / "bin" / "tool", root_ / "usr" / "sbin" / "tool"));
    EXPECT_EQ(ReadFile(root_ / "usr" / "sbin" / "tool"), "binary");

    // A link to /etc/passwd is linked as the link it is.
    fs::create_symlink("/etc/passwd", root_ / "usr" / "bin" / "passwd");
    struct stat before;
    ASSERT_EQ(stat("/etc/passwd", &before), 0);
    ASSERT_EQ(HostTreeHardLink(from->directory, "passwd", to->directory, "passwd", error), 1) << error;
    EXPECT_TRUE(fs::is_symlink(root_ / "usr" / "sbin" / "passwd"));
    struct stat after;
    ASSERT_EQ(stat("/etc/passwd", &after), 0);
    EXPECT_EQ(after.st_nlink, before.st_nlink);

    fs::create_directories(root_ / "usr" / "sbin" / "dir");
    EXPECT_EQ(HostTreeHardLink(from->directory, "tool", to->directory, "dir", error), 0);
}

TEST_F(SafeTreeTest, ModesAreSetOnTheNameAndNeverThroughALink) {
    TreeDirectory *directory = MustReach({"bin"});
    ASSERT_NE(directory, nullptr);
    WriteFile(root_ / "bin" / "git", "#!");
    WriteFile(outside_ / "victim", "untouched");
    ASSERT_EQ(chmod((outside_ / "victim").c_str(), 0600), 0);
    fs::create_symlink(outside_ / "victim", root_ / "bin" / "link");
    char error[kHostErrorSize] = {};
    ASSERT_EQ(HostTreeSetFileMode(directory->directory, "git", 0755, error), 1) << error;
    struct stat status;
    ASSERT_EQ(stat((root_ / "bin" / "git").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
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
    const int64_t victimTime = ModifiedSeconds(outside_ / "victim");
    fs::create_symlink(outside_ / "victim", root_ / "old" / "link");
    char error[kHostErrorSize] = {};
    ASSERT_EQ(HostTreeSetLinkTime(directory->directory, "link", 930730500, error), 1) << error;
    ASSERT_EQ(HostTreeSetDirectoryTime(directory->directory, 930730500, error), 1) << error;
    struct stat status;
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
    EXPECT_EQ(SafeTreeScratch(&tree_, directory, &problem), scratch);
    WriteThrough(*scratch, "...short", "new");
    WriteFile(root_ / "docs" / "a-long-name.pdf", "old");
    char error[kHostErrorSize] = {};
    ASSERT_EQ(HostTreeRename(scratch->directory, "...short", directory->directory, "a-long-name.pdf", error), 1)
        << error;
    EXPECT_EQ(ReadFile(root_ / "docs" / "a-long-name.pdf"), "new");
    SafeTreeClose(&tree_);
    // The scratch directory is gone with the tree.
    std::vector<std::string> names;
    for (const auto &item : fs::directory_iterator(root_ / "docs")) names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a-long-name.pdf"});
    tree_ = SafeTree{};
    ASSERT_EQ(SafeTreeOpen(&tree_, root_.string().c_str(), error), 1);
}

#ifdef __linux__
// The module takes at most 259 bytes of path; through /proc the directory
// is short however deep it lies.
TEST_F(SafeTreeTest, DirectoriesDeeperThanTheModulesPathLimitAreReached) {
    Parts parts;
    for (int i = 0; i < 40; ++i) parts.push_back("level-" + std::to_string(i) + "-dir");
    TreeDirectory *deep = MustReach(parts);
    ASSERT_NE(deep, nullptr);
    EXPECT_GT(deep->directory.path.size(), 300u);
    EXPECT_LT(deep->moduleTarget.size(), 32u);
    WriteThrough(*deep, "file", "deep");
    fs::path expected = root_;
    for (const std::string &part : parts) expected /= part;
    EXPECT_EQ(ReadFile(expected / "file"), "deep");
}
#endif

#ifdef _WIN32
// The bytes the ANSI calls turn into text, in whatever code page is active.
std::string Ansi(const wchar_t *text) {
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
    const std::string lower = Ansi(L"\x00E4rger.txt");
    ASSERT_NE(upper, lower);
    EXPECT_EQ(HostFoldedName(upper.c_str()), HostFoldedName(lower.c_str()));
    EXPECT_TRUE(HostSameFileName(upper.c_str(), lower.c_str()));
    EXPECT_FALSE(HostSameFileName(upper.c_str(), Ansi(L"\x00D6rger.txt").c_str()));
#else
    EXPECT_NE(HostFoldedName("README.txt"), HostFoldedName("readme.TXT"));
    EXPECT_FALSE(HostSameFileName("README.txt", "readme.TXT"));
#endif
    EXPECT_NE(HostFoldedName("a"), HostFoldedName("b"));
}

}  // namespace
