// The session's part of an extraction, at its own level: the entries a
// request names or a choice brings, and a run recorded entry by entry, over
// an archive opened as a front end opens it, with the shipped module.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive.h"
#include "extraction_record.h"
#include "listed_names.h"
#include "map_archive.h"
#include "member_lookup.h"
#include "reader.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tar_builder.h"

namespace {

std::string SayNothing(const WayRound *way, const char *command) {
    (void)way;
    return command;
}

class SessionExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        snprintf(reader.path, sizeof reader.path, "%s", TARHOST_TEST_MODULE);
        std::string problem;
        ASSERT_TRUE(LoadReader(&reader, &problem)) << problem;
    }
    void TearDown() override {
        CloseArchive(reader, &archive);
        UnloadReader(&reader);
    }
    void Open(const std::vector<unsigned char> &bytes) {
        const std::filesystem::path path = scratch.path() / "a.tar";
        WriteFile(path, std::string(bytes.begin(), bytes.end()));
        std::string problem;
        ASSERT_EQ(OpenArchiveBytes(&archive, path.string().c_str(), "a.tar", true, nullptr, true, &problem),
                  kOpened)
            << problem;
        const WayRound way = {SayNothing};
        ASSERT_EQ(RefuseArchiveStart(&archive, "a.tar", way), "");
        JudgeHeadersForModule(&archive);
        ASSERT_EQ(ListArchive(reader, &archive, nullptr, "a.tar", &problem), kListed) << problem;
        ExtractPastDamage(&archive);
    }
    // The run's outcomes as "index kind", in their order.
    std::vector<std::string> Record(RecordedRun *run, const std::string &name) {
        const std::filesystem::path directory = scratch.path() / name;
        std::filesystem::create_directories(directory);
        run->directory = directory.string();
        run->program = "the test";
        RecordExtraction(reader, &archive, run);
        std::vector<std::string> told;
        for (const EntryOutcome &outcome : run->outcomes) {
            static const char *const kKinds[] = {"written", "left out", "failed"};
            told.push_back(std::to_string(outcome.index) + " " + kKinds[outcome.kind]);
        }
        return told;
    }

    ScratchDir scratch;
    Reader reader;
    OpenArchive archive;
};

std::vector<unsigned char> Tree() {
    return ArchiveBuilder()
        .Add({"dir/"})
        .Add({"dir/a.txt", "alpha"})
        .Add({"b.txt", "first"})
        .Add({"b.txt", "second"})
        .Add({"other/c.txt", "gamma"})
        .End()
        .bytes();
}

TEST_F(SessionExtractionTest, ARequestFindsTheLastEntryOfItsNameAndWhatLiesBelowIt) {
    Open(Tree());
    const struct {
        const char *name;
        int naming;
        bool tree;
        std::vector<int32_t> found;
    } cases[] = {
        {"b.txt", kNamedByIndexOrName, true, {3}}, {"dir", kNamedByIndexOrName, true, {0, 1}},
        {"dir", kNamedByIndexOrName, false, {0}},  {"0", kNamedByIndexOrName, true, {0, 1}},
        {"0", kNamedByIndexOrName, false, {0}},    {"2", kNamedByIndexOrName, true, {2}},
        {"5", kNamedByIndexOrName, true, {}},      {"0", kNamedByName, true, {}},
        {"other", kNamedByIndexOrName, true, {4}}, {"other", kNamedByIndexOrName, false, {}},
        {"dir/a.txt", kNamedByBytes, true, {1}},   {"missing", kNamedByIndexOrName, true, {}},
    };
    for (const auto &one : cases) {
        EXPECT_EQ(FindEntries(archive, one.name, one.naming, one.tree), one.found)
            << one.name << " naming " << one.naming << (one.tree ? " in the tree" : " flat");
    }
}

TEST_F(SessionExtractionTest, AChoiceBringsWhatLiesBelowADirectoryInTheTreeOnly) {
    Open(Tree());
    std::vector<int32_t> chosen;
    ChooseEntries(archive, {0, 9, -1, 2}, true, &chosen);
    EXPECT_EQ(chosen, (std::vector<int32_t>{0, 1, 2}));
    chosen.clear();
    ChooseEntries(archive, {0, 2}, false, &chosen);
    EXPECT_EQ(chosen, (std::vector<int32_t>{0, 2}));
}

TEST_F(SessionExtractionTest, ARunRecordsEveryEntryItWasAskedForInTheArchivesOrder) {
    Open(Tree());
    {
        RecordedRun run;
        run.all = true;
        EXPECT_EQ(Record(&run, "all"),
                  (std::vector<std::string>{"0 written", "1 written", "2 left out", "3 written", "4 written"}));
        EXPECT_EQ(run.outcomes[2].cause, "a later member of the same path takes its place, as tar extracts them");
        EXPECT_EQ(run.membersDone.load(), run.members.load());
        EXPECT_FALSE(run.cancelled);
    }
    {
        RecordedRun run;
        run.wanted = {0};
        EXPECT_EQ(Record(&run, "chosen"), (std::vector<std::string>{"0 written", "1 written"}));
    }
    {
        // Flat, the second b.txt would land on the first's file.
        RecordedRun run;
        run.flat = true;
        run.wanted = {2, 3};
        EXPECT_EQ(Record(&run, "flat"), (std::vector<std::string>{"2 written", "3 left out"}));
        EXPECT_FALSE(run.outcomes[1].cause.empty());
    }
}

// Every header the module lists, records among them: pax and GNU long-name
// records before members whose paths the module shortens, and a record with
// data of its own.
map_test::Member MapFile(const std::string &name, const std::string &data) {
    map_test::Member member;
    member.name = name;
    member.data = data;
    return member;
}

std::vector<unsigned char> Records() {
    const std::string deep = std::string(70, 'd') + "/" + std::string(60, 'f') + ".txt";
    map_test::Tar tar;
    tar.Pax({{"path", deep}}).Add(MapFile("short-name", "pax member"));
    tar.Long('L', deep + ".gnu").Add(MapFile(std::string(100, 'g'), "gnu member"));
    tar.Add(MapFile("plain.txt", "plain"));
    return tar.End().bytes();
}

// The session keeps the module's names and sizes of every header, and its
// whole records only for a view of them that asks first; an extraction finds
// and writes the same either way.
TEST_F(SessionExtractionTest, EveryHeaderKeepsItsListedNameAndSizeWithOrWithoutTheModulesRecords) {
    Open(Records());
    ASSERT_EQ(archive.names.nameAt.size(), 5u);
    EXPECT_TRUE(archive.entries.empty());
    EXPECT_EQ(archive.walk.headers, 5);

    OpenArchive kept;
    kept.keepEntries = true;
    const std::filesystem::path path = scratch.path() / "a.tar";
    std::string problem;
    ASSERT_EQ(OpenArchiveBytes(&kept, path.string().c_str(), "a.tar", true, nullptr, true, &problem), kOpened);
    ASSERT_EQ(ListArchive(reader, &kept, nullptr, "a.tar", &problem), kListed) << problem;
    ASSERT_EQ(kept.entries.size(), 5u);
    ASSERT_EQ(kept.names.nameAt.size(), 5u);
    const EntryNames names = NamesOf(archive.names);
    const EntryNames records = NamesOf(kept.entries);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(NameOf(names, i), kept.entries[i].name);
        EXPECT_STREQ(NameOf(records, i), kept.entries[i].name);
        EXPECT_EQ(SizeOf(names, i), kept.entries[i].size);
        const EntryInfo info = InfoOf(names, i);
        EXPECT_STREQ(info.name, kept.entries[i].name);
        EXPECT_EQ(info.size, kept.entries[i].size);
    }
    // The shortened names differ from the paths, and a record's size is its
    // data's.
    EXPECT_STREQ(NameOf(names, 1), "short-name");
    EXPECT_EQ(strncmp(NameOf(names, 3), "...", 3), 0);
    EXPECT_EQ(SizeOf(names, 4), 5);
    EXPECT_GT(SizeOf(names, 0), 0);
    CloseArchive(reader, &kept);

    // By the module's name and by index, over the compact names.
    EXPECT_EQ(FindEntries(archive, "plain.txt", kNamedByIndexOrName, true), (std::vector<int32_t>{4}));
    EXPECT_EQ(FindEntries(archive, NameOf(names, 3), kNamedByIndexOrName, true), (std::vector<int32_t>{3}));
    EXPECT_EQ(FindEntries(archive, "1", kNamedByIndexOrName, true), (std::vector<int32_t>{1}));
    RecordedRun run;
    run.all = true;
    EXPECT_EQ(Record(&run, "all"), (std::vector<std::string>{"1 written", "3 written", "4 written"}));
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "all" /
                                        (std::string(70, 'd') + "/" + std::string(60, 'f') + ".txt")));
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "all" /
                                        (std::string(70, 'd') + "/" + std::string(60, 'f') + ".txt.gnu")));
}

TEST_F(SessionExtractionTest, ATestRunRecordsWhatAnExtractionWouldAndKeepsNoFile) {
    Open(Tree());
    RecordedRun run;
    run.all = true;
    run.discard = true;
    EXPECT_EQ(Record(&run, "test"),
              (std::vector<std::string>{"0 written", "1 written", "2 left out", "3 written", "4 written"}));
    EXPECT_EQ(run.membersDone.load(), run.members.load());
    EXPECT_FALSE(run.cancelled);
    // Each file went once it was written; the folders stay for their owner
    // to remove with the run's own.
    std::vector<std::string> left;
    for (const auto &item : std::filesystem::recursive_directory_iterator(scratch.path() / "test"))
        left.push_back(std::filesystem::relative(item.path(), scratch.path() / "test").generic_string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dir", "other"}));
}

}  // namespace
