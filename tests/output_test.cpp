// The output file of an extraction, in both the forms the protocol takes: a
// file without a name where the system can make one, and the named
// temporary that other file systems get.  Either way the target's name shows
// the old file or the whole new one, and nothing else is left behind.
#include <string.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/output.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr ModificationTime kNoTime = {false, 0};

struct FormCase {
    const char *label;
    bool anonymousAllowed;
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << c.label; }

class OutputTest : public ::testing::TestWithParam<FormCase> {
protected:
    std::string Target(const std::string &name) const {
        return scratch.str() + kPlatformNaming.separator + name;
    }
    // An output file for the target holding data, not yet committed,
    // filled in the chunks an extraction copies.
    bool Write(const std::string &target, const std::string &data) {
        if (!OutputCreate(target.c_str(), static_cast<int32_t>(data.size()), GetParam().anonymousAllowed, &file)) {
            return false;
        }
        for (size_t done = 0; done < data.size();) {
            const size_t chunk = std::min<size_t>(2000, data.size() - done);
            unsigned char *room = PlatformOutputRoom(&file, static_cast<int32_t>(chunk));
            if (room == nullptr) {
                PlatformDiscardOutput(&file);
                return false;
            }
            memcpy(room, data.data() + done, chunk);
            PlatformOutputFilled(&file, static_cast<int32_t>(chunk));
            done += chunk;
        }
        return true;
    }
    // Whether the file being written has a name in the directory: only the
    // anonymous form, where the system makes one, has none.
    bool UnnamedWhileWritten() const {
#if defined(O_TMPFILE)
        if (!GetParam().anonymousAllowed) return false;
        const int fd = open(scratch.str().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        close(fd);
        return true;
#else
        return false;
#endif
    }

    ScratchDir scratch;
    OutputFile file;
};

TEST_P(OutputTest, NewFileAppearsWholeOnCommit) {
    const std::string data(kOutputBufferUsual + 300000, 'n');  // more than one buffer's worth
    ASSERT_TRUE(Write(Target("new.bin"), std::string(data)));
    const std::vector<std::string> during = scratch.Listing();
    EXPECT_FALSE(fs::exists(scratch.path() / "new.bin"));
    if (UnnamedWhileWritten()) {
        EXPECT_TRUE(during.empty()) << "the file being written has a name: " << during.front();
    } else {
        EXPECT_EQ(during.size(), 1u);
    }
    // Windows is told to delete the named temporary with its handle, which
    // it also closes for a process that is killed.
    if (kPlatformNaming.windowsRules) {
        EXPECT_TRUE(file.deletedOnClose);
    }
    ASSERT_TRUE(PlatformCommitOutput(&file, Target("new.bin").c_str(), kNoTime));
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"new.bin"});
    EXPECT_EQ(ReadFile(scratch.path() / "new.bin"), data);
}

TEST_P(OutputTest, ExistingFileIsReplacedOnlyOnCommit) {
    WriteFile(scratch.path() / "old.txt", "old contents");
    ASSERT_TRUE(Write(Target("old.txt"), "new"));
    EXPECT_EQ(ReadFile(scratch.path() / "old.txt"), "old contents");
    ASSERT_TRUE(PlatformCommitOutput(&file, Target("old.txt").c_str(), kNoTime));
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(ReadFile(scratch.path() / "old.txt"), "new");
}

TEST_P(OutputTest, ModificationTimeIsKeptForNewAndReplacedFiles) {
    WriteFile(scratch.path() / "replaced.txt", "old contents");
    for (const char *name : {"new.txt", "replaced.txt"}) {
        ASSERT_TRUE(Write(Target(name), std::string(kOutputBufferUsual + 300000, 't')));
        ASSERT_TRUE(PlatformCommitOutput(&file, Target(name).c_str(), {true, 946684800})) << name;
        EXPECT_EQ(ModifiedSeconds(scratch.path() / name), 946684800) << name;
    }
}

TEST_P(OutputTest, DiscardLeavesTheDirectoryAsItWas) {
    WriteFile(scratch.path() / "kept.txt", "kept");
    for (const char *name : {"kept.txt", "never.txt"}) {
        ASSERT_TRUE(Write(Target(name), std::string(kOutputBufferUsual + 300000, 'd')));
        PlatformDiscardOutput(&file);
        EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"kept.txt"}) << name;
        EXPECT_EQ(ReadFile(scratch.path() / "kept.txt"), "kept") << name;
    }
}

TEST_P(OutputTest, DirectoryOfTheTargetsNameStaysAndNothingIsLeft) {
    fs::create_directories(scratch.path() / "sub");
    WriteFile(scratch.path() / "sub" / "inner", "inner");
    ASSERT_TRUE(Write(Target("sub"), "member"));
    EXPECT_FALSE(PlatformCommitOutput(&file, Target("sub").c_str(), kNoTime));
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"sub"});
    EXPECT_EQ(ReadFile(scratch.path() / "sub" / "inner"), "inner");
}

TEST_P(OutputTest, LinkAtTheTargetIsReplacedNotFollowed) {
    if (kPlatformNaming.windowsRules) GTEST_SKIP() << "links are a POSIX case";
    WriteFile(scratch.path() / "victim", "victim");
    for (const char *pointsTo : {"victim", "nothing-yet"}) {
        std::error_code error;
        fs::create_symlink(pointsTo, scratch.path() / "link", error);
        if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
        ASSERT_TRUE(Write(Target("link"), "member"));
        ASSERT_TRUE(PlatformCommitOutput(&file, Target("link").c_str(), kNoTime)) << pointsTo;
        EXPECT_FALSE(fs::is_symlink(scratch.path() / "link")) << pointsTo;
        EXPECT_EQ(ReadFile(scratch.path() / "link"), "member") << pointsTo;
        EXPECT_EQ(ReadFile(scratch.path() / "victim"), "victim") << pointsTo;
        EXPECT_EQ(scratch.Listing(), (std::vector<std::string>{"link", "victim"})) << pointsTo;
        fs::remove(scratch.path() / "link");
    }
}

TEST_P(OutputTest, DirectoryThatDoesNotExistCreatesNothing) {
    EXPECT_FALSE(OutputCreate(Target("missing/x").c_str(), 1, GetParam().anonymousAllowed, &file));
    EXPECT_EQ(file.handle, kNoOutputHandle);
    EXPECT_TRUE(scratch.Listing().empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, OutputTest,
                         ::testing::Values(FormCase{"AnonymousWhereTheSystemCan", true},
                                           FormCase{"NamedTemporary", false}),
                         [](const ::testing::TestParamInfo<FormCase> &info) {
                             return std::string(info.param.label);
                         });

}  // namespace
