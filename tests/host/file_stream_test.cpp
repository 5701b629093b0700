// The host library's stream from inside: its stop flag, and the failure it
// hands over once per module call, over an archive file and with the
// shipped module loaded as our hosts load it.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_stream.h"
#include "host_platform.h"
#include "stream_tar.h"
#include "tar_headers.h"
#include "tarformat/header.h"
#include "tarreader.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tar_builder.h"

namespace {

std::string AsText(const std::vector<unsigned char> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// An archive file in a scratch directory, its bytes opened, and the run's
// stream over them with the run's stop flag.
class RunStream : public ::testing::Test {
protected:
    void Open(const std::vector<unsigned char> &archive) {
        const std::string path = (scratch.path() / "a.tar").string();
        WriteFile(path, AsText(archive));
        char error[kHostErrorSize];
        ASSERT_EQ(ArchiveBytesOpen(&bytes, path.c_str(), error), kStreamReady) << error;
        bytesOpen = true;
        ASSERT_EQ(FileStreamOpen(&stream, &bytes, bytes.size, &stop, error), kStreamReady) << error;
        streamOpen = true;
    }
    void TearDown() override {
        if (streamOpen) FileStreamClose(&stream);
        if (bytesOpen) ArchiveBytesClose(&bytes);
    }
    int32_t Read(int64_t offset, unsigned char *block) {
        return FileStreamReadAt(&stream, offset, block, kTarBlock);
    }

    ScratchDir scratch;
    ArchiveBytes bytes{};
    FileStream stream{};
    std::atomic<bool> stop{false};
    bool bytesOpen = false;
    bool streamOpen = false;
};

TEST_F(RunStream, OnceStoppedEveryReadFailsAsInterrupted) {
    Open(ArchiveBuilder().Add({"one.txt", "first"}).Add({"two.txt", std::string(3000, 't')}).End().bytes());
    ASSERT_EQ(ArchiveBytesRememberHeaders(&bytes, TR_MAX_ENTRIES), 1);
    unsigned char block[kTarBlock];
    ASSERT_EQ(Read(0, block), kTarBlock);  // kept: the next read of it comes from memory
    EXPECT_FALSE(FileStreamTakeFailure(&stream).failed);
    stop = true;
    const struct {
        const char *what;
        int64_t offset;
    } reads[] = {{"a kept header", 0}, {"data in the read-ahead buffer", 512}, {"past the buffer", 1024}};
    for (const auto &read : reads) {
        SCOPED_TRACE(read.what);
        EXPECT_EQ(Read(read.offset, block), -1);
        const ReadFailure failure = FileStreamTakeFailure(&stream);
        EXPECT_TRUE(failure.failed);
        EXPECT_EQ(failure.reason, "interrupted");
    }
    // The module's own reads through the record fail the same way.
    EXPECT_EQ(stream.host.rewind(&stream.host), 1);
    EXPECT_EQ(stream.host.read(&stream.host, block, kTarBlock), -1);
}

TEST_F(RunStream, AWorkerStreamSharesTheRunsFlag) {
    Open(ArchiveBuilder().Add({"one.txt", "first"}).End().bytes());
    ArchiveBytesFreeze(&bytes);
    FileStream worker{};
    char error[kHostErrorSize];
    ASSERT_EQ(FileStreamOpen(&worker, &bytes, bytes.size, stream.stop, error), kStreamReady) << error;
    unsigned char block[kTarBlock];
    EXPECT_EQ(FileStreamReadAt(&worker, 0, block, kTarBlock), kTarBlock);
    stop = true;
    EXPECT_EQ(FileStreamReadAt(&worker, 0, block, kTarBlock), -1);
    EXPECT_EQ(FileStreamTakeFailure(&worker).reason, "interrupted");
    EXPECT_FALSE(FileStreamTakeFailure(&stream).failed);  // each stream's failure is its own
    FileStreamClose(&worker);
}

// Sets the run's stop flag once the module has made so many reads through
// the record, as a signal in the middle of an extraction would, and reads
// on through the stream's own slot.
struct StopLater {
    int32_t(TR_CALL *read)(HostStream *stream, void *buffer, int32_t count);
    std::atomic<bool> *stop;
    int32_t readsLeft;
};
StopLater stopLater;

int32_t TR_CALL ReadThenStop(HostStream *stream, void *buffer, int32_t count) {
    if (stopLater.readsLeft-- == 0) stopLater.stop->store(true);
    return stopLater.read(stream, buffer, count);
}

// The shipped module, loaded as our hosts load it.
class ModuleOverRunStream : public RunStream {
protected:
    void SetUp() override {
        char error[kHostErrorSize];
        library = HostLoadModule(TARHOST_TEST_MODULE, error);
        ASSERT_NE(library, nullptr) << error;
        auto getInterface = reinterpret_cast<GetInterfaceFunction>(HostFindFunction(library, "GetInterface"));
        ASSERT_NE(getInterface, nullptr);
        ASSERT_EQ(getInterface(&table), &table);
    }
    void TearDown() override {
        if (handle != nullptr) table.closeArchive(handle);
        RunStream::TearDown();
        if (library != nullptr) HostUnloadModule(library);
    }
    // One module call, with the stream's failure taken before and after it,
    // as our hosts take it.
    ReadFailure Extract(int32_t index, const std::string &directory, int32_t *result) {
        (void)FileStreamTakeFailure(&stream);
        *result = table.extractEntry(handle, index, directory.c_str(), 0, 0);
        return FileStreamTakeFailure(&stream);
    }

    void *library = nullptr;
    ReaderInterface table{};
    ArchiveHandle *handle = nullptr;
};

TEST_F(ModuleOverRunStream, AStoppedExtractionFailsAndLeavesNothing) {
    // Several times the module's output buffer, so that part of it was
    // written out when the flag is set.
    const std::string big(4 * 1024 * 1024, 'b');
    Open(ArchiveBuilder().Add({"docs/"}).Add({"big.bin", big}).End().bytes());
    ASSERT_EQ(table.openArchive(&stream.host, nullptr, 0, 0, &handle), TR_OK);
    ASSERT_EQ(table.getEntryCount(handle), 2);
    ScratchDir out;
    int32_t result = TR_OK;

    // About 3 MiB into the member, in reads of up to 2,000 bytes.
    stopLater = {stream.host.read, &stop, 1500};
    stream.host.read = ReadThenStop;
    ReadFailure failure = Extract(1, out.str(), &result);
    EXPECT_TRUE(stop);
    EXPECT_EQ(result, TR_FAILED);
    EXPECT_TRUE(failure.failed);
    EXPECT_EQ(failure.reason, "interrupted");
    EXPECT_EQ(out.Listing(), std::vector<std::string>{});

    // The failure went with the call that met it: a later refusal that has
    // nothing to do with reading is not blamed on the stream.
    stop = false;
    failure = Extract(0, out.str(), &result);
    EXPECT_EQ(result, TR_FAILED);  // a directory: nothing to extract
    EXPECT_FALSE(failure.failed) << failure.reason;
    failure = Extract(1, out.str(), &result);
    EXPECT_EQ(result, TR_OK);
    EXPECT_FALSE(failure.failed) << failure.reason;
    EXPECT_EQ(ReadFile(out.path() / "big.bin"), big);
    EXPECT_EQ(out.Listing(), std::vector<std::string>{"big.bin"});
}

TEST_F(ModuleOverRunStream, AWindowIsAnArchiveOfTheMembersInIt) {
    // Sizes that leave every gap between headers, and a link without data,
    // so that a window's first header lies anywhere a header can.
    const std::vector<std::string> data = {"one", std::string(512, 'b'), "", std::string(700, 'd'), "e"};
    ArchiveBuilder builder;
    for (size_t i = 0; i < data.size(); ++i) builder.Add({"m" + std::to_string(i), data[i]});
    Block link = MakeHeader({"link"});
    Poke(link, TypeOffset(), "2");  // a header alone, whatever its size says
    builder.AddRaw(link);
    Open(builder.End().bytes());
    ASSERT_EQ(ArchiveBytesRememberHeaders(&bytes, TR_MAX_ENTRIES), 1);
    ASSERT_EQ(table.openArchive(&stream.host, nullptr, 0, 0, &handle), TR_OK);
    std::vector<EntryInfo> listed(static_cast<size_t>(table.getEntryCount(handle)));
    for (size_t i = 0; i < listed.size(); ++i)
        ASSERT_EQ(table.getEntryInfo(handle, static_cast<int32_t>(i), &listed[i]), TR_OK);
    std::vector<int64_t> offsets;
    ASSERT_TRUE(ListedHeaderOffsets(ReadThrough(&stream), listed, &offsets));
    ASSERT_EQ(offsets.size(), listed.size() + 1);
    ArchiveBytesFreeze(&bytes);

    for (const auto &[first, last] : std::vector<std::pair<size_t, size_t>>{{0, 2}, {1, 4}, {3, 6}, {5, 6}}) {
        SCOPED_TRACE("window " + std::to_string(first) + " to " + std::to_string(last));
        FileStream window{};
        char error[kHostErrorSize];
        ASSERT_EQ(FileStreamOpenWindow(&window, &bytes, offsets[first], offsets[last], &stop, error), kStreamReady);
        ArchiveHandle *windowHandle = nullptr;
        ASSERT_EQ(table.openArchive(&window.host, nullptr, 0, 0, &windowHandle), TR_OK);
        ASSERT_EQ(table.getEntryCount(windowHandle), static_cast<int32_t>(last - first));
        ScratchDir out;
        for (size_t i = first; i < last; ++i) {
            EntryInfo info;
            ASSERT_EQ(table.getEntryInfo(windowHandle, static_cast<int32_t>(i - first), &info), TR_OK);
            EXPECT_STREQ(info.name, listed[i].name);
            if (i >= data.size()) continue;  // the link has no data to write
            EXPECT_EQ(table.extractEntry(windowHandle, static_cast<int32_t>(i - first), out.str().c_str(), 0, 0),
                      TR_OK);
            EXPECT_EQ(ReadFile(out.path() / ("m" + std::to_string(i))), data[i]);
        }
        EXPECT_FALSE(FileStreamTakeFailure(&window).failed);
        table.closeArchive(windowHandle);
        FileStreamClose(&window);
    }
}

// The verdict on a size field, read fast where tar's spelling allows, is
// what tarformat's reading of the field gives, in both layouts.
TEST(JudgeHeader, ReadsEverySizeFieldAsTarformatDoes) {
    const std::vector<std::string> fields = {
        std::string("00000000144\0", 12),
        "00000000144 ",
        std::string("00000000000\0", 12),
        std::string("17777777777\0", 12),  // the largest position: no room for a header after it
        std::string("17777775777\0", 12),
        std::string("20000000000\0", 12),
        std::string("77777777777\0", 12),
        "000000001440",  // twelve digits, no end byte
        std::string("    144\0\0\0\0\0", 12),
        std::string("144\0\0\0\0\0\0\0\0\0", 12),
        std::string(12, '\0'),
        std::string(12, ' '),
        std::string("0000000014\0\0", 12),
        std::string("00000000144\0", 12).replace(3, 1, "8"),
        std::string("00000000144\0", 12).replace(10, 1, "9"),
        std::string("00000000144\0", 12).replace(0, 1, "/"),
        std::string("00000000144\0", 12).replace(5, 1, "\t"),
        "00000000144\n",
        "00000000144x",
        std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12),
        std::string("0000000\0"
                    "1440",
                    12),
        std::string("01234567012\0", 12),
        std::string("76543210765 ", 12),
    };
    for (const Layout layout : {Layout::Standard, Layout::Extended}) {
        for (const std::string &field : fields) {
            SCOPED_TRACE(std::string(layout == Layout::Extended ? "extended " : "standard ") + "\"" + field + "\"");
            Block block = MakeHeader({"m", "", 1700000000, layout});
            Poke(block, SizeOffset(layout), field);
            const tarformat::Layout chosen = tarformat::ChooseLayout(block.data());
            ASSERT_EQ(chosen.extended, layout == Layout::Extended);
            const HeaderVerdict verdict = JudgeHeader(block.data(), 0);
            if (!tarformat::SizeFieldValid(block.data(), chosen)) {
                EXPECT_EQ(verdict.fault, kHeaderSizeNotANumber);
                continue;
            }
            const uint64_t size = tarformat::MemberSize(block.data(), chosen);
            EXPECT_EQ(static_cast<uint64_t>(verdict.size), size);
            const bool fits = size <= static_cast<uint64_t>(tarformat::kLargestPosition) &&
                              tarformat::NextHeaderPosition(kTarBlock, static_cast<int64_t>(size)) <=
                                  tarformat::kLargestPosition;
            EXPECT_EQ(verdict.fault, fits ? kHeaderSound : kHeaderSizeTooLarge);
            if (fits) {
                EXPECT_EQ(static_cast<uint64_t>(verdict.data), size);
            }
        }
    }
}

// Extracting every member one after the other, as --jobs 1 does: each
// extraction makes the module rescan from the first header.
class JudgingStream : public ModuleOverRunStream {
protected:
    void OpenJudged(const std::vector<unsigned char> &archive, bool rememberHeaders) {
        Open(archive);
        if (rememberHeaders) {
            ASSERT_EQ(ArchiveBytesRememberHeaders(&bytes, TR_MAX_ENTRIES), 1);
        }
        FileStreamJudgeTarHeaders(&stream);
        ASSERT_EQ(table.openArchive(&stream.host, nullptr, 0, 0, &handle), TR_OK);
    }
    void ExtractEach(int32_t count, const std::string &directory) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t result = TR_FAILED;
            Extract(i, directory, &result);
            EXPECT_EQ(result, TR_OK) << "entry " << i;
        }
    }
};

TEST_F(JudgingStream, ARescanOverKeptHeadersJudgesNoneAgain) {
    constexpr int32_t kMembers = 40;
    ArchiveBuilder builder;
    for (int32_t i = 0; i < kMembers; ++i) builder.Add({"m" + std::to_string(i), std::string(100 + i * 37, 'a')});
    OpenJudged(builder.End().bytes(), true);
    ASSERT_EQ(table.getEntryCount(handle), kMembers);
    EXPECT_EQ(stream.judgments, kMembers);
    ScratchDir out;
    ExtractEach(kMembers, out.str());
    // Judged once each, not once for every extraction that passes them.
    EXPECT_EQ(stream.judgments, kMembers);
    EXPECT_EQ(stream.damage.kind, kUndamaged);
    EXPECT_EQ(ReadFile(out.path() / "m39"), std::string(100 + 39 * 37, 'a'));
}

TEST_F(JudgingStream, AnArchiveFileReadAgainIsJudgedAgain) {
    // Without kept headers every rescan reads the file again, and a file
    // may change under the run: what it holds then is judged, not what it
    // held.  The member between lies beyond the read-ahead buffer, so that
    // the last header is read anew.
#ifdef _WIN32
    GTEST_SKIP() << "the host opens an archive on Windows sharing it for reading only: no one writes it meanwhile";
#endif
    ArchiveBuilder builder;
    builder.Add({"first", "1"}).Add({"between", std::string(200 * 1024, 'b')}).Add({"last", "3"});
    std::vector<unsigned char> archive = builder.End().bytes();
    OpenJudged(archive, false);
    ASSERT_EQ(table.getEntryCount(handle), 3);
    const size_t last = 3 * kTarBlock + 200 * 1024;
    archive[last + static_cast<size_t>(SizeOffset(Layout::Standard)) + 10] = '9';
    WriteFile((scratch.path() / "a.tar").string(), AsText(archive));
    ASSERT_EQ(ReadFile(scratch.path() / "a.tar"), AsText(archive));
    ScratchDir out;
    int32_t result = TR_OK;
    Extract(2, out.str(), &result);
    EXPECT_EQ(result, TR_FAILED);
    EXPECT_EQ(stream.damage.kind, kSizeNotANumber);
    EXPECT_EQ(stream.damage.at, static_cast<int64_t>(last));
    EXPECT_EQ(stream.damage.entry, 2);
    EXPECT_EQ(out.Listing(), std::vector<std::string>{});
}

TEST_F(JudgingStream, TheHostsOwnReadsAreNotJudged) {
    // A block of data that reads as a damaged header: its size field holds
    // letters.  The module reads it as data; the host reads it at an offset.
    const std::string data(kTarBlock, 'z');
    OpenJudged(ArchiveBuilder().Add({"one", data}).Add({"two", "2"}).End().bytes(), true);
    unsigned char block[kTarBlock];
    ASSERT_EQ(Read(kTarBlock, block), kTarBlock);
    EXPECT_EQ(AsText(std::vector<unsigned char>(block, block + kTarBlock)), data);
    EXPECT_EQ(stream.damage.kind, kUndamaged);
    EXPECT_EQ(stream.headersJudged, 2);
    ScratchDir out;
    ExtractEach(2, out.str());
    EXPECT_EQ(stream.damage.kind, kUndamaged);
    EXPECT_EQ(ReadFile(out.path() / "one"), data);
}

}  // namespace
