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
    int32_t Read(int64_t offset, unsigned char *block) { return FileStreamReadAt(&stream, offset, block, kTarBlock); }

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

}  // namespace
