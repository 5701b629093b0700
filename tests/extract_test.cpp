// Member extraction: the joined path, names and paths that are refused, and
// the file appearing whole or not at all.
#include <string.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/output.h"
#include "platform/platform.h"
#include "tests/support/scan_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

// The file name and the names refused are tarformat's (format_test.cpp);
// here, how the module joins the path and writes the file.
TEST(JoinTargetPathTest, OneSeparatorAndNeverCut) {
    char path[TR_TARGET_PATH_SIZE];
    ASSERT_TRUE(JoinTargetPath(path, "C:\\out", '\\', "leaf.txt"));
    EXPECT_STREQ(path, "C:\\out\\leaf.txt");
    ASSERT_TRUE(JoinTargetPath(path, "C:\\out\\", '\\', "leaf.txt"));
    EXPECT_STREQ(path, "C:\\out\\\\leaf.txt");
    // 250 + 1 + 8 = 259 characters and the zero fit; one more does not.
    const std::string directory(250, 'd');
    EXPECT_TRUE(JoinTargetPath(path, directory.c_str(), '/', "12345678"));
    EXPECT_EQ(strlen(path), 259u);
    EXPECT_FALSE(JoinTargetPath(path, directory.c_str(), '/', "123456789"));
}

class ExtractTest : public ::testing::Test {
protected:
    void Open(const std::vector<unsigned char> &bytes, StreamCues cues = {}) {
        archive = std::make_unique<OpenedArchive>(bytes);
        ASSERT_EQ(archive->result, TR_OK);
        archive->stream.Recue(cues);  // faults only for the extraction
    }
    int32_t Extract(int32_t index) { return ExtractEntry(archive->handle, index, scratch.str().c_str(), 0, 0); }

    ScratchDir scratch;
    std::unique_ptr<OpenedArchive> archive;
};

TEST_F(ExtractTest, WritesTheMemberUnderItsLastComponent) {
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    Open(ArchiveBuilder().Add({"one/two/three.bin", data}).Add({"empty", ""}).End().bytes());
    EXPECT_EQ(Extract(0), TR_OK);
    EXPECT_EQ(ReadFile(scratch.path() / "three.bin"), data);
    EXPECT_EQ(Extract(1), TR_OK);
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "empty"));
    EXPECT_EQ(std::filesystem::file_size(scratch.path() / "empty"), 0u);
    EXPECT_EQ(scratch.Listing(), (std::vector<std::string>{"empty", "three.bin"}));
    EXPECT_EQ(archive->stream.calls().finishes, 2);
}

TEST_F(ExtractTest, FindsTheMemberByPositionAmongAllHeaders) {
    Open(ArchiveBuilder().Add({"a/same", "first"}).Add({"b/same", "second"}).End().bytes());
    EXPECT_EQ(Extract(1), TR_OK);
    EXPECT_EQ(ReadFile(scratch.path() / "same"), "second");
}

// Reads shorter than a header too: the scan completes each header block,
// and the copy asks again for the rest of each chunk.
TEST_F(ExtractTest, CopiesThroughShortReads) {
    const std::string data(4500, 'r');
    const auto bytes =
        ArchiveBuilder().Add({"before.bin", std::string(600, 'b')}).Add({"short.bin", data}).End().bytes();
    for (int64_t most : {700, 100, 1}) {
        Open(bytes, {ReadsAtMost(most)});
        EXPECT_EQ(Extract(1), TR_OK) << most;
        EXPECT_EQ(ReadFile(scratch.path() / "short.bin"), data) << most;
        EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"short.bin"}) << most;
        std::filesystem::remove(scratch.path() / "short.bin");
    }
}

// Members larger than the output buffer (kOutputBufferUsual, and
// kOutputBufferSize beyond kLargeMember) are read into it in chunks that do
// not divide it, so the buffer goes out while the member is still coming and
// every byte must land in its place; every byte differs from its neighbours
// so that a chunk out of place shows.
TEST_F(ExtractTest, MembersBeyondTheOutputBufferArriveWhole) {
    struct Case {
        size_t size;
        int32_t maxPerRead;
    };
    const size_t usual = 2 * static_cast<size_t>(kOutputBufferUsual) + 88001;
    const size_t large = static_cast<size_t>(kLargeMember) + 2 * static_cast<size_t>(kOutputBufferSize) + 88001;
    for (const Case c : {Case{usual, 0}, Case{usual, 1999}, Case{usual, 777}, Case{large, 0}, Case{large, 1999}}) {
        const int32_t maxPerRead = c.maxPerRead;
        std::string data(c.size, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
        const StreamCues trickle = maxPerRead > 0 ? StreamCues{ReadsAtMost(maxPerRead)} : StreamCues{};
        Open(ArchiveBuilder().Add({"big.bin", data}).End().bytes(), trickle);
        EXPECT_EQ(Extract(0), TR_OK) << maxPerRead;
        const std::string written = ReadFile(scratch.path() / "big.bin");
        EXPECT_EQ(written.size(), data.size()) << maxPerRead;
        EXPECT_TRUE(written == data)
            << maxPerRead << ": first difference at "
            << std::mismatch(written.begin(), written.end(), data.begin(), data.end()).first - written.begin();
        EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"big.bin"}) << maxPerRead;
        // Cut short: the file set aside for the whole member must not stay.
        StreamCues cut = trickle;
        cut.push_back(DryAfterBytes(512 + static_cast<int64_t>(c.size) - 100000));
        Open(ArchiveBuilder().Add({"cut.bin", data}).End().bytes(), cut);
        EXPECT_EQ(Extract(0), TR_FAILED) << maxPerRead;
        EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"big.bin"}) << maxPerRead;
        std::filesystem::remove(scratch.path() / "big.bin");
    }
}

#ifndef _WIN32
// Watches the disk space taken in the scratch directory at every read of an
// extraction: a stream that stalls inside a member is when a claimed size
// could hold disk space that no data backs.
struct DiskWatch {
    HostStream host;
    MemoryStream *inner;
    std::filesystem::path directory;
    int64_t mostAllocated = 0;
};

int32_t TR_CALL WatchedRead(HostStream *stream, void *buffer, int32_t count) {
    auto *watch = reinterpret_cast<DiskWatch *>(stream);
    for (const auto &item : std::filesystem::directory_iterator(watch->directory)) {
        struct stat status;
        if (lstat(item.path().c_str(), &status) == 0) {
            watch->mostAllocated = std::max<int64_t>(watch->mostAllocated, int64_t{status.st_blocks} * 512);
        }
    }
    return watch->inner->host()->read(watch->inner->host(), buffer, count);
}

TEST_F(ExtractTest, ClaimedSizeSetsNoSpaceAsideBeforeTheDataArrives) {
    // The header claims a gigabyte; the archive holds a little more than two
    // output buffers of it, so that the file grows while the data come.
    Block header = MakeHeader({"claims.bin", ""});
    Poke(header, SizeOffset(Layout::Standard), std::string("10000000000\0", 12));
    std::vector<unsigned char> bytes(header.begin(), header.end());
    const int64_t held = 2 * int64_t{kOutputBufferSize} + 400000;
    bytes.insert(bytes.end(), static_cast<size_t>(held), 'c');
    archive = std::make_unique<OpenedArchive>(bytes);
    ASSERT_EQ(GetEntryCount(archive->handle), 1);
    DiskWatch watch{*archive->stream.host(), &archive->stream, scratch.path()};
    watch.host.read = WatchedRead;
    archive->stream.AcceptRecord(&watch.host);
    archive->handle->stream = &watch.host;
    EXPECT_EQ(Extract(0), TR_FAILED);
    archive->handle->stream = archive->stream.host();
    // What was written, and at most a few times that set aside ahead of it.
    EXPECT_LE(watch.mostAllocated, 4 * held + 512 * 1024);
    EXPECT_TRUE(scratch.Listing().empty());
}
#endif

// The extracted file keeps the member's time, the one the listing shows as
// its date, whether it is new or replaces a file; a member listed without a
// date keeps the time of extraction, which is no earlier than that of a file
// written just before it.
TEST_F(ExtractTest, FileKeepsTheMembersModificationTime) {
    ZoneGuard zone("UTC0");
    constexpr int64_t kTimeOfExtraction = -1;
    struct TimeCase {
        const char *label;
        int64_t mtime;
        std::string field;  // written over the time field unless empty
        int64_t kept;
    };
    const TimeCase cases[] = {
        {"recent", 1700000000, "", 1700000000},
        {"after 2038", 2214131640, "", 2214131640},
        {"the epoch", 0, "", 0},
        {"no digits", 0, std::string(12, ' '), kTimeOfExtraction},
        {"zero byte first", 0,
         std::string("\0"
                     "7346545000"
                     "\0",
                     12),
         kTimeOfExtraction},
        {"beyond year 9999", 0, "7777777777777", kTimeOfExtraction},
    };
    for (const TimeCase &c : cases) {
        Block header = MakeHeader({"timed.bin", "timed", c.mtime});
        if (!c.field.empty()) Poke(header, TimeOffset(Layout::Standard), c.field);
        std::vector<unsigned char> bytes(header.begin(), header.end());
        const std::string data = "timed";
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.resize(bytes.size() + 512 - data.size() + 1024, 0);
        for (bool existing : {false, true}) {
            Open(bytes);
            if (existing) WriteFile(scratch.path() / "timed.bin", "old contents");
            WriteFile(scratch.path() / "before", "written just before");
            ASSERT_EQ(Extract(0), TR_OK) << c.label;
            EXPECT_EQ(ReadFile(scratch.path() / "timed.bin"), "timed") << c.label;
            const int64_t modified = ModifiedSeconds(scratch.path() / "timed.bin");
            if (c.kept == kTimeOfExtraction) {
                EXPECT_GE(modified, ModifiedSeconds(scratch.path() / "before")) << c.label;
            } else {
                EXPECT_EQ(modified, c.kept) << c.label << (existing ? ", replacing a file" : "");
            }
            std::filesystem::remove(scratch.path() / "timed.bin");
            std::filesystem::remove(scratch.path() / "before");
        }
    }
}

TEST_F(ExtractTest, BadIndexWritesNothing) {
    Open(ArchiveBuilder().Add({"a", "1"}).End().bytes());
    EXPECT_EQ(Extract(-1), TR_BAD_INDEX);
    EXPECT_EQ(Extract(1), TR_BAD_INDEX);
    EXPECT_TRUE(scratch.Listing().empty());
    EXPECT_EQ(ExtractEntry(nullptr, 0, scratch.str().c_str(), 0, 0), TR_BAD_INDEX);
}

TEST_F(ExtractTest, ReplacesAnExistingFileOnSuccess) {
    WriteFile(scratch.path() / "target", "old contents that are longer");
    Open(ArchiveBuilder().Add({"target", "new"}).End().bytes());
    EXPECT_EQ(Extract(0), TR_OK);
    EXPECT_EQ(ReadFile(scratch.path() / "target"), "new");
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"target"});
}

TEST_F(ExtractTest, FailureLeavesNoFileAndTheOldOneAsItWas) {
    struct FailureCase {
        const char *label;
        StreamCues cues;
    };
    const std::string data(6000, 'm');
    const auto bytes = ArchiveBuilder().Add({"skip", "x"}).Add({"target", data}).End().bytes();
    const FailureCase cases[] = {
        {"dry mid-member", {DryAfterBytes(512 + 512 + 3000)}},
        {"read fails mid-member", {ReadFails(3)}},
        {"rewind fails", {RewindFails()}},
        {"seek fails", {SeekFails(0)}},
    };
    for (const FailureCase &c : cases) {
        for (bool existing : {false, true}) {
            if (existing) WriteFile(scratch.path() / "target", "keep me");
            Open(bytes, c.cues);
            EXPECT_EQ(Extract(1), TR_FAILED) << c.label;
            if (existing) {
                EXPECT_EQ(ReadFile(scratch.path() / "target"), "keep me") << c.label;
                EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"target"}) << c.label;
            } else {
                EXPECT_TRUE(scratch.Listing().empty()) << c.label;
            }
            std::filesystem::remove(scratch.path() / "target");
        }
    }
}

TEST_F(ExtractTest, CorruptedHeaderOnTheWayWritesNothing) {
    Block bad = MakeHeader({"bad", "x"});
    Poke(bad, SizeOffset(Layout::Standard), "00000000008");
    // The corruption lies after the listed entries: the stream changes
    // between open and extraction, as a file rewritten meanwhile would.
    const auto good = ArchiveBuilder().Add({"a", "1"}).Add({"b", "2"}).End().bytes();
    auto changed = ArchiveBuilder().Add({"a", "1"}).AddRaw(bad, 1).End().bytes();
    archive = std::make_unique<OpenedArchive>(good);
    ASSERT_EQ(GetEntryCount(archive->handle), 2);
    MemoryStream replacement(changed);
    archive->handle->stream = replacement.host();
    ResetRecordedWarnings();
    EXPECT_EQ(Extract(1), TR_FAILED);
    EXPECT_EQ(RecordedWarningsSeen()->count, 1);
    EXPECT_EQ(RecordedWarningsSeen()->lastOwner, nullptr);
    EXPECT_TRUE(scratch.Listing().empty());
    archive->handle->stream = archive->stream.host();
}

TEST_F(ExtractTest, PositionNoLongerReachedIsAFailure) {
    const auto longer = ArchiveBuilder().Add({"a", "1"}).Add({"b", "2"}).End().bytes();
    const auto shorter = ArchiveBuilder().Add({"a", "1"}).End().bytes();
    archive = std::make_unique<OpenedArchive>(longer);
    MemoryStream replacement(shorter);
    archive->handle->stream = replacement.host();
    EXPECT_EQ(Extract(1), TR_FAILED);
    EXPECT_TRUE(scratch.Listing().empty());
    archive->handle->stream = archive->stream.host();
}

TEST_F(ExtractTest, RefusedNamesWriteNothing) {
    // Only the names every platform refuses; the Windows-only ones are
    // covered by the rule table and by the Windows suite.
    Open(ArchiveBuilder().Add({"dir/"}).Add({"a/.."}).Add({"."}).End().bytes());
    for (int32_t index = 0; index < 3; ++index) EXPECT_EQ(Extract(index), TR_FAILED) << index;
    EXPECT_TRUE(scratch.Listing().empty());
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path()));
}

// Windows hosts spell the directory with either slash and often end it with
// one; the module adds its backslash after whatever it was given.  Each
// spelling must reach the same directory, and the temporary file made beside
// the target must go with the rename.
TEST_F(ExtractTest, EveryWindowsSpellingOfTheDirectoryReachesIt) {
    if (!kPlatformNaming.windowsRules) GTEST_SKIP() << "Windows paths";
    std::string backslashes = scratch.str();
    std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
    std::string slashes = backslashes;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    Open(ArchiveBuilder().Add({"sub/leaf.txt", "leaf"}).End().bytes());
    for (const std::string &directory : {backslashes, backslashes + "\\", slashes, slashes + "/"}) {
        EXPECT_EQ(ExtractEntry(archive->handle, 0, directory.c_str(), 0, 0), TR_OK) << directory;
        EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"leaf.txt"}) << directory;
        EXPECT_EQ(ReadFile(scratch.path() / "leaf.txt"), "leaf") << directory;
        std::filesystem::remove(scratch.path() / "leaf.txt");
    }
}

// A directory the joined path cannot be made from names no place the host
// gave: too long for the path, none at all, or empty, which would put the
// file at the root of the file system.
TEST_F(ExtractTest, DirectoriesThatNameNoPlaceAreRefused) {
    const std::string name = "tarreader-extract-test-no-directory.txt";
    const std::filesystem::path atRoot = std::filesystem::path("/") / name;
    ASSERT_FALSE(std::filesystem::exists(atRoot)) << atRoot;
    Open(ArchiveBuilder().Add({name, "1"}).End().bytes());
    const std::string tooLong = scratch.str() + "/" + std::string(260, 'd');
    EXPECT_EQ(ExtractEntry(archive->handle, 0, tooLong.c_str(), 0, 0), TR_FAILED);
    EXPECT_EQ(ExtractEntry(archive->handle, 0, nullptr, 0, 0), TR_FAILED);
    EXPECT_EQ(ExtractEntry(archive->handle, 0, "", 0, 0), TR_FAILED);
    const bool wroteAtRoot = std::filesystem::exists(atRoot);
    std::error_code ignored;
    std::filesystem::remove(atRoot, ignored);
    EXPECT_FALSE(wroteAtRoot) << atRoot;
    EXPECT_TRUE(scratch.Listing().empty());
    // Nothing was written, so the stream was never even rewound.
    EXPECT_EQ(archive->stream.calls().rewinds, 0);
}

TEST_F(ExtractTest, ExtractionLeavesTheHandleAsItWas) {
    Open(ArchiveBuilder().Add({"a", "1"}).Add({"b", "2"}).End().bytes());
    const ArchiveHandle before = *archive->handle;
    EntryRecord first = ListEntries(archive->handle->list)[0];
    EXPECT_EQ(Extract(1), TR_OK);
    EXPECT_EQ(memcmp(&before, archive->handle, sizeof before), 0);
    EXPECT_EQ(memcmp(&first, &ListEntries(archive->handle->list)[0], sizeof first), 0);
}

}  // namespace
