// Extraction of members whose names try to leave the directory or to name
// something other than a plain file there.  Whatever the name, nothing may be
// created or changed outside the directory the host gave; which names are
// written and which refused follows the platform's naming rules.
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/scan_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// The directory given to the extraction is base/a/out.  Its sibling
// base/a/outside holds files named like the places hostile names aim at;
// base itself holds nothing but a.
class HostileNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        level = scratch.path() / "a";
        out = level / "out";
        outside = level / "outside";
        fs::create_directories(out);
        fs::create_directories(outside);
        for (const char *name : kOutsideFiles) WriteFile(outside / name, OutsideContents(name));
    }

    static std::string OutsideContents(const std::string &name) { return "outside file " + name; }

    // Nothing beside the directory was created, removed or changed.
    void ExpectNothingOutside() {
        EXPECT_EQ(ScratchNames(scratch.path()), std::vector<std::string>{"a"});
        EXPECT_EQ(ScratchNames(level), (std::vector<std::string>{"out", "outside"}));
        std::vector<std::string> expected(std::begin(kOutsideFiles), std::end(kOutsideFiles));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ScratchNames(outside), expected);
        for (const char *name : kOutsideFiles) {
            EXPECT_FALSE(fs::is_symlink(outside / name)) << name;
            EXPECT_EQ(ReadFile(outside / name), OutsideContents(name)) << name;
        }
    }

    static std::vector<std::string> ScratchNames(const fs::path &directory) {
        std::vector<std::string> names;
        for (const auto &item : fs::directory_iterator(directory)) names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    int32_t Extract(ArchiveHandle *handle, int32_t index) {
        return ExtractEntry(handle, index, out.string().c_str(), 0, 0);
    }

    static constexpr const char *kOutsideFiles[] = {"x", "path", "victim"};

    ScratchDir scratch;
    fs::path level;
    fs::path out;
    fs::path outside;
};

struct HostileCase {
    const char *name;
    // The file the member lands in, or nullptr when the extraction is refused.
    const char *posixFile;
    const char *windowsFile;
};

TEST_F(HostileNamesTest, NamesNeverReachOutsideTheDirectory) {
    const HostileCase cases[] = {
        {"../../x", "x", "x"},
        {"../outside/x", "x", "x"},
        {"/abs/path", "path", "path"},
        {"C:\\x", "x", "x"},
        {"a\\..\\..\\x", "x", "x"},
        {"\\\\server\\share\\x", "x", "x"},
        {"..", nullptr, nullptr},
        {".", nullptr, nullptr},
        {"x/..", nullptr, nullptr},
        {"x/.", nullptr, nullptr},
        {"dir/", nullptr, nullptr},
        {"..\\", nullptr, nullptr},
        {"CON", "CON", nullptr},
        {"nul.txt", "nul.txt", nullptr},
        {"COM1", "COM1", nullptr},
        {"lpt3.log", "lpt3.log", nullptr},
        {"COM0", "COM0", nullptr},
        {"lpt0.txt", "lpt0.txt", nullptr},
        {"CONIN$", "CONIN$", nullptr},
        {"conout$.x", "conout$.x", nullptr},
        // A leading drive is left out, as a directory before it would be.
        {"a:stream", "a:stream", "stream"},
        {"C:", "C:", nullptr},
        {"x::$DATA", "x::$DATA", nullptr},
        {"dots...", "dots...", nullptr},
        {"space ", "space ", nullptr},
        {"mixed. .", "mixed. .", nullptr},
        {"a/..\\..\\x", "..\\..\\x", nullptr},
        {"top/..\\outside\\victim", "..\\outside\\victim", nullptr},
    };
    ArchiveBuilder builder;
    for (const HostileCase &c : cases) builder.Add({c.name, std::string("member ") + c.name});
    OpenedArchive archive(builder.End().bytes());
    ASSERT_EQ(GetEntryCount(archive.handle), static_cast<int32_t>(std::size(cases)));

    const bool windows = kPlatformNaming.windowsRules;
    for (int32_t index = 0; index < static_cast<int32_t>(std::size(cases)); ++index) {
        const HostileCase &c = cases[index];
        const char *file = windows ? c.windowsFile : c.posixFile;
        EXPECT_EQ(Extract(archive.handle, index), file != nullptr ? 0 : 1) << c.name;
        if (file != nullptr) {
            EXPECT_EQ(ScratchNames(out), std::vector<std::string>{file}) << c.name;
            EXPECT_EQ(ReadFile(out / file), std::string("member ") + c.name) << c.name;
        } else {
            EXPECT_TRUE(ScratchNames(out).empty()) << c.name;
        }
        ExpectNothingOutside();
        for (const std::string &name : ScratchNames(out)) fs::remove(out / name);
    }
    std::error_code ignored;
    EXPECT_FALSE(fs::exists("/abs/path", ignored));
}

TEST_F(HostileNamesTest, ExistingDirectoryOfTheSameNameStays) {
    fs::create_directories(out / "sub");
    WriteFile(out / "sub" / "inner", "inner");
    OpenedArchive archive(ArchiveBuilder().Add({"elsewhere/sub", "member"}).End().bytes());
    EXPECT_EQ(Extract(archive.handle, 0), TR_FAILED);
    EXPECT_EQ(ScratchNames(out), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_directory(out / "sub"));
    EXPECT_EQ(ReadFile(out / "sub" / "inner"), "inner");
    ExpectNothingOutside();
}

// A link in the directory named like a member is replaced by the member's
// file; what it points to stays as it was, whether a file, a directory or
// nothing yet.
TEST_F(HostileNamesTest, LinksInTheDirectoryAreReplacedNotFollowed) {
    if (kPlatformNaming.windowsRules) GTEST_SKIP() << "links are a POSIX case";
    struct LinkCase {
        const char *name;
        fs::path target;
    };
    const LinkCase links[] = {
        {"to-file", fs::path("..") / "outside" / "victim"},
        {"to-absolute-file", outside / "victim"},
        {"to-directory", fs::path("..") / "outside"},
        {"to-nothing", fs::path("..") / "outside" / "created"},
    };
    ArchiveBuilder builder;
    for (const LinkCase &link : links) {
        std::error_code error;
        fs::create_symlink(link.target, out / link.name, error);
        if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
        builder.Add({std::string("any/") + link.name, std::string("member ") + link.name});
    }
    OpenedArchive archive(builder.End().bytes());
    for (int32_t index = 0; index < static_cast<int32_t>(std::size(links)); ++index) {
        const LinkCase &link = links[index];
        EXPECT_EQ(Extract(archive.handle, index), TR_OK) << link.name;
        EXPECT_FALSE(fs::is_symlink(out / link.name)) << link.name;
        EXPECT_TRUE(fs::is_regular_file(out / link.name)) << link.name;
        EXPECT_EQ(ReadFile(out / link.name), std::string("member ") + link.name) << link.name;
        ExpectNothingOutside();
    }
}

}  // namespace
