// The directory list: creation, growth steps, the limit, display names and
// the out-of-memory answers.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "scan/scan.h"
#include "tests/support/counting_services.h"

namespace {

// A header buffer whose leading text is name (zero-terminated when it fits).
struct HeaderBuffer {
    unsigned char bytes[512] = {};
    explicit HeaderBuffer(const std::string &name) {
        memcpy(bytes, name.data(), std::min<size_t>(name.size(), sizeof bytes));
    }
};

// Tests append through AppendEntry, which gets the address of list because creating or growing the
// list can replace the block. TearDown releases the final block and expects none live, so a block
// lost on the way fails the test.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override { SetupCountingServices(&counting); }
    void TearDown() override {
        // list is still null after NoMemoryForTheFirstBlock, so release has to accept null without
        // upsetting the live count.
        counting.services.release(&counting.services, list);
        EXPECT_EQ(counting.live, 0);
    }
    int32_t Append(const std::string &name, int32_t size = 7, int32_t nameLimit = 100) {
        HeaderBuffer header(name);
        return AppendEntry(&counting.services, &list, header.bytes, nameLimit, size);
    }
    // Entries named and sized after their position.
    void AppendMany(int32_t n) {
        // appended outlives the call, so numbering continues: after 30 entries the next is file30
        // with size 30. A failed ASSERT leaves only this helper, not the calling test.
        for (int32_t i = 0; i < n; ++i, ++appended) {
            ASSERT_EQ(Append("file" + std::to_string(appended), appended), 0);
        }
    }

    CountingServices counting;
    EntryList *list = nullptr;
    int32_t appended = 0;
};

TEST_F(ListTest, FirstEntryCreatesListOfThirty) {
    ASSERT_EQ(Append("a.txt", 42), 0);
    ASSERT_NE(list, nullptr);
    // 30 entries of 64 bytes plus 80 make 2000, the same sum that the growth test checks at its
    // last step.
    EXPECT_EQ(counting.lastSize, 2000u);
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(list->capacity, 30);
    EXPECT_EQ(list->state, kListScanning);
    EXPECT_EQ(list->longestName, 5);
    const EntryRecord &entry = ListEntries(list)[0];
    EXPECT_STREQ(entry.name, "a.txt");
    EXPECT_EQ(entry.size, 42);
    // No date until the scan stores one.
    EXPECT_EQ(entry.year, -1);
    // 255 is outside the range of all four fields, whereas 0 would be a valid hour and minute.
    EXPECT_EQ(entry.month, 255);
    EXPECT_EQ(entry.day, 255);
    EXPECT_EQ(entry.hour, 255);
    EXPECT_EQ(entry.minute, 255);
}

TEST_F(ListTest, GrowsInStepsUpToTheLimit) {
    struct Step {
        int32_t entries;
        int32_t capacity;
    };
    // Capacity rises by 30 up to 120, then by 100. Pairs such as 30 and 31, or 920 and 921, sit on
    // both sides of a growth. The last step reaches 1020, though only 1000 entries are accepted.
    const Step steps[] = {{30, 30},   {31, 60},   {60, 60},   {61, 90},    {91, 120},
                          {121, 220}, {221, 320}, {920, 920}, {921, 1020}, {1000, 1020}};
    for (const Step &step : steps) {
        // Steps give totals, so only the difference is appended: 30, then 1, then 29.
        AppendMany(step.entries - appended);
        EXPECT_EQ(list->count, step.entries);
        EXPECT_EQ(list->capacity, step.capacity) << "after " << step.entries << " entries";
    }
    // Every growth asks for the capacity's entries plus header and one spare.
    EXPECT_EQ(counting.lastSize, static_cast<size_t>(1020 * 64 + 80));
    // Reaching 1020 takes twelve growths after the first block, and each must carry the earlier
    // entries over intact.
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(ListEntries(list)[i].size, i);
        ASSERT_EQ(ListEntries(list)[i].name, "file" + std::to_string(i));
    }
}

TEST_F(ListTest, EntriesBeyondTheLimitAreRefusedQuietly) {
    AppendMany(1000);
    // The capacity is 1020 here, so there is room left and the refusal comes from the count. It
    // answers 0 like a success, and the unchanged request count shows that no memory was asked
    // for.
    const int32_t requests = counting.requests;
    // A copy, not a reference, since a reference would compare the slot with itself.
    const EntryRecord last = ListEntries(list)[999];
    EXPECT_EQ(Append("one-too-many", 5), 0);
    EXPECT_EQ(Append("and-another", 6), 0);
    EXPECT_EQ(list->count, 1000);
    EXPECT_EQ(counting.requests, requests);
    const EntryRecord &now = ListEntries(list)[999];
    EXPECT_STREQ(now.name, last.name);
    EXPECT_EQ(now.size, last.size);
    EXPECT_EQ(now.year, last.year);
    EXPECT_EQ(now.month, last.month);
    EXPECT_EQ(now.minute, last.minute);
}

TEST_F(ListTest, LongNamesKeepTheirEnd) {
    const std::string fifty(50, 'f');
    // One character over the limit costs four: "Xaaa" gives way to three dots, and 3 + 47 is 50
    // again.
    const std::string fiftyOne = "X" + std::string(3, 'a') + std::string(47, 'b');
    const std::string ninety = std::string(43, 'c') + std::string(47, 'd');
    ASSERT_EQ(Append(fifty), 0);
    ASSERT_EQ(Append(fiftyOne), 0);
    ASSERT_EQ(Append(ninety), 0);
    EXPECT_EQ(ListEntries(list)[0].name, fifty);
    EXPECT_EQ(ListEntries(list)[1].name, "..." + std::string(47, 'b'));
    EXPECT_EQ(ListEntries(list)[2].name, "..." + std::string(47, 'd'));
    EXPECT_EQ(strlen(ListEntries(list)[2].name), 50u);
}

TEST_F(ListTest, LongestNameIsCappedAtFifty) {
    ASSERT_EQ(Append(std::string(10, 'a')), 0);
    ASSERT_EQ(Append(std::string(20, 'b')), 0);
    EXPECT_EQ(list->longestName, 20);
    // The 70 characters count as 50, the length of the shortened name. The shorter name after it
    // must not lower the maximum.
    ASSERT_EQ(Append(std::string(70, 'c')), 0);
    ASSERT_EQ(Append(std::string(20, 'd')), 0);
    EXPECT_EQ(list->longestName, 50);
}

TEST_F(ListTest, NameEndsAtItsFieldWhenItFillsIt) {
    // A 100-character name has no zero byte in its field; the mode digits
    // that follow in a real header are not part of it.
    HeaderBuffer header(std::string(53, 'p') + std::string(47, 'q') + "0000644");
    // Reading on to the first zero byte would take 107 characters, and the kept 47 would be 40 q's
    // and "0000644".
    ASSERT_EQ(AppendEntry(&counting.services, &list, header.bytes, 100, 1), 0);
    EXPECT_EQ(ListEntries(list)[0].name, "..." + std::string(47, 'q'));
}

TEST_F(ListTest, NameWithoutAnyZeroByteStaysInsideItsLimit) {
    HeaderBuffer header("");
    memset(header.bytes, 'z', sizeof header.bytes);
    // With no zero byte in all 512, only the limit of 260 ends the name.
    ASSERT_EQ(AppendEntry(&counting.services, &list, header.bytes, 260, 1), 0);
    EXPECT_EQ(ListEntries(list)[0].name, "..." + std::string(47, 'z'));
    EXPECT_EQ(list->longestName, 50);
}

TEST_F(ListTest, NoMemoryForTheFirstBlock) {
    // failAt counts requests from 0, so this refuses the very first one.
    counting.failAt = 0;
    EXPECT_EQ(Append("a"), kAppendNoMemory);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ListTest, NoMemoryToGrowKeepsTheOldList) {
    AppendMany(30);
    EntryList *before = list;
    // The number of requests so far is the index of the next one, which is the growth that the
    // 31st entry needs.
    counting.failAt = counting.requests;
    EXPECT_EQ(Append("thirty-first"), kAppendNoMemory);
    // The old pointer must survive the failure, or the 30 entries would be lost and TearDown could
    // not release their block.
    EXPECT_EQ(list, before);
    EXPECT_EQ(list->count, 30);
    EXPECT_EQ(list->capacity, 30);
    EXPECT_STREQ(ListEntries(list)[29].name, "file29");
}

TEST(MemoryServicesTest, ClosedRecordHandsOutNothing) {
    MemoryServices services;
    SetupMemoryServices(&services, 1);
    EXPECT_EQ(services.state, 2);
    void *block = services.allocate(&services, 16);
    ASSERT_NE(block, nullptr);
    services.release(&services, block);
    // Setting up with 0 closes the same record in place, so the block is released beforehand,
    // while the record is still open.
    EXPECT_EQ(SetupMemoryServices(&services, 0), &services);
    EXPECT_EQ(services.state, 0);
    EXPECT_EQ(services.allocate(&services, 16), nullptr);
    EXPECT_EQ(services.allocateZeroed(&services, 1, 16), nullptr);
    // For realloc a null block means a new allocation, so resize must refuse here just as the
    // other two do.
    EXPECT_EQ(services.resize(&services, nullptr, 16), nullptr);
}

}  // namespace
