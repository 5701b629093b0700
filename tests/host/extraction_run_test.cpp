// The extraction run at its own layer: the plan carried out by the shipped
// module, loaded as our hosts load it, on one thread and shared out among
// workers.  Whatever the number of threads, the run tells the same events
// in the same order and leaves the same files.
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_listing.h"
#include "extraction_plan.h"
#include "extraction_run.h"
#include "file_stream.h"
#include "file_stream_reader.h"
#include "host_platform.h"
#include "stream_tar.h"
#include "tar_headers.h"
#include "tarreader.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tar_builder.h"

namespace {

// What the run told, in its order.
struct Told {
    std::vector<std::string> events;
    int32_t lastDone = 0;
};

void OnWritten(void *context, int32_t entry, const std::string &to) {
    (void)to;
    static_cast<Told *>(context)->events.push_back("written " + std::to_string(entry));
}
void OnRefused(void *context, int32_t entry, const std::string &why) {
    static_cast<Told *>(context)->events.push_back("refused " + std::to_string(entry) + ": " + why);
}
void OnLeftOut(void *context, int32_t entry, int32_t earlier, const std::string &to) {
    (void)to;
    static_cast<Told *>(context)->events.push_back("left out " + std::to_string(entry) + " for " +
                                                   std::to_string(earlier));
}
void OnProgress(void *context, int32_t done, int64_t bytes) {
    (void)bytes;
    static_cast<Told *>(context)->lastDone = done;
}

// One archive file opened as a front end opens it for an extraction: its
// bytes, the run's stream, and the archive mapped by the host's walk with
// the module's listing of each window.
class ExtractionRunTest : public ::testing::Test {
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
        Close();
        if (library != nullptr) HostUnloadModule(library);
    }
    void Open(const std::vector<unsigned char> &archive) {
        const std::filesystem::path path = scratch.path() / "a.tar";
        WriteFile(path, std::string(archive.begin(), archive.end()));
        char error[kHostErrorSize];
        ASSERT_EQ(ArchiveBytesOpen(&bytes, path.string().c_str(), error), kStreamReady) << error;
        bytesOpen = true;
        ASSERT_EQ(FileStreamOpen(&stream, &bytes, bytes.size, &stop, error), kStreamReady) << error;
        streamOpen = true;
        FileStreamReader reader;
        FileStreamReaderOpen(&reader, &stream);
        ArchiveListing listing;
        listing.table = &table;
        listing.reader = &reader.reader;
        ASSERT_EQ(MapByWindows(&listing, &mapped), kListingWhole) << listing.problem;
        entries = std::move(mapped.entries);
        walk.done = true;
        walk.entries = std::move(mapped.facts);
    }
    void Close() {
        if (streamOpen) FileStreamClose(&stream);
        streamOpen = false;
        if (bytesOpen) ArchiveBytesClose(&bytes);
        bytesOpen = false;
    }
    // Every member into a directory of its own, on jobs threads.
    ExtractionOutcome Run(const std::string &name, int32_t jobs, bool flat, Told *told) {
        const std::filesystem::path directory = scratch.path() / name;
        std::filesystem::create_directories(directory);
        PlanRequest request;
        request.all = true;
        request.flat = flat;
        ExtractionPlan plan;
        PlanExtraction(entries, walk.entries, request, &plan);
        ExtractionSetup setup;
        setup.table = &table;
        setup.bytes = &bytes;
        setup.map = &mapped.map;
        setup.stop = &stop;
        setup.entries = &entries;
        setup.walk = &walk;
        const std::string shown = directory.string();
        setup.directory = shown.c_str();
        setup.flat = flat;
        setup.jobs = jobs;
        ExtractionEvents events;
        events.context = told;
        events.written = OnWritten;
        events.refused = OnRefused;
        events.leftOut = OnLeftOut;
        events.progress = OnProgress;
        ExtractionOutcome outcome;
        RunExtraction(setup, plan, events, &outcome);
        return outcome;
    }

    ScratchDir scratch;
    void *library = nullptr;
    ReaderInterface table{};
    ArchiveBytes bytes{};
    bool bytesOpen = false;
    FileStream stream{};
    bool streamOpen = false;
    std::atomic<bool> stop{false};
    MappedArchive mapped;
    std::vector<EntryInfo> entries;
    ArchiveWalk walk;
};

// Enough members for several windows and every worker, in a few
// directories, two of them of one path (the later one stays).
std::vector<unsigned char> ManyMembers() {
    ArchiveBuilder builder;
    for (int i = 0; i < 150; ++i) {
        builder.Add({"d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt",
                     std::string(static_cast<size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26))});
    }
    builder.Add({"d1/f6.txt", "the later one"});
    return builder.End().bytes();
}

TEST_F(ExtractionRunTest, WorkersTellAndLeaveWhatOneThreadDoes) {
    Open(ManyMembers());
    struct Way {
        const char *name;
        int32_t jobs;
    } const ways[] = {{"one", 1}, {"four", 4}, {"eight", 8}};
    std::vector<std::string> expected;
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        Told told;
        const ExtractionOutcome outcome = Run(way.name, way.jobs, false, &told);
        ASSERT_TRUE(outcome.opened) << outcome.error;
        EXPECT_EQ(outcome.written, 150);
        EXPECT_EQ(outcome.refused, 0);
        EXPECT_EQ(told.lastDone, 150);
        if (expected.empty()) expected = told.events;
        EXPECT_EQ(told.events, expected);
        const std::filesystem::path root = scratch.path() / way.name;
        for (int i = 0; i < 150; ++i) {
            const std::filesystem::path file =
                root / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i) + ".txt");
            const std::string data =
                i == 6 ? "the later one"
                       : std::string(static_cast<size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26));
            EXPECT_EQ(ReadFile(file), data) << file;
        }
    }
}

TEST_F(ExtractionRunTest, FlatLeavesOutWhatAnEarlierEntryWrote) {
    Open(ArchiveBuilder().Add({"a/x.txt", "first"}).Add({"b/x.txt", "second"}).Add({"y.txt", "y"}).End().bytes());
    for (const int32_t jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        Told told;
        const ExtractionOutcome outcome = Run("flat" + std::to_string(jobs), jobs, true, &told);
        EXPECT_EQ(outcome.written, 2);
        EXPECT_EQ(outcome.leftOut, 1);
        EXPECT_EQ(told.events, (std::vector<std::string>{"written 0", "left out 1 for 0", "written 2"}));
        EXPECT_EQ(ReadFile(scratch.path() / ("flat" + std::to_string(jobs)) / "x.txt"), "first");
    }
}

TEST_F(ExtractionRunTest, AStoppedRunStartsNothingMore) {
    Open(ManyMembers());
    stop = true;
    Told told;
    const ExtractionOutcome outcome = Run("stopped", 4, false, &told);
    EXPECT_EQ(outcome.written, 0);
    for (const std::string &event : told.events) EXPECT_EQ(event.rfind("written", 0), std::string::npos) << event;
    stop = false;
}

}  // namespace
