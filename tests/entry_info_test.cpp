// Entry information: the record, its date text and the index checks.
#include <string.h>

#include <gtest/gtest.h>

#include "tests/support/scan_fixture.h"

namespace {

TEST(EntryInfoTest, DateTextIsZeroFilled) {
    // The expected texts are in UTC and come out right only when local time is UTC, so the zone is
    // pinned for the whole test.
    ZoneGuard zone("UTC0");
    struct DateCase {
        int64_t mtime;
        const char *text;
    };
    // 2021-01-05 09:07, 2021-03-05 08:07, 1999-12-31 23:59
    for (const DateCase c : {DateCase{1609837620, "01/05/2021 09:07"}, DateCase{1614931620, "03/05/2021 08:07"},
                             DateCase{946684740, "12/31/1999 23:59"}}) {
        OpenedArchive archive(ArchiveBuilder().Add({"f", "abc", c.mtime}).End().bytes());
        EntryInfo info;
        // Every byte starts as Z, so the string checks pass only if GetEntryInfo writes the
        // terminating zeros itself.
        memset(&info, 'Z', sizeof info);
        ASSERT_EQ(GetEntryInfo(archive.handle, 0, &info), TR_OK);
        EXPECT_STREQ(info.dateText, c.text);
        // Ten characters of date, a space and five of time make 16, however small the month, day
        // or hour.
        EXPECT_EQ(strlen(info.dateText), 16u);
        EXPECT_STREQ(info.name, "f");
        EXPECT_EQ(info.size, 3);
    }
}

TEST(EntryInfoTest, NoDateGivesEmptyTextWithNameAndSize) {
    Block header = MakeHeader({"undated", "12345"});
    // Twelve blanks leave the time field without a digit, so the entry has no date; its name and
    // size must still come through.
    Poke(header, TimeOffset(Layout::Standard), std::string(12, ' '));
    OpenedArchive archive(ArchiveBuilder().AddRaw(header, 1).End().bytes());
    EntryInfo info;
    memset(&info, 'Z', sizeof info);
    ASSERT_EQ(GetEntryInfo(archive.handle, 0, &info), TR_OK);
    EXPECT_STREQ(info.dateText, "");
    EXPECT_STREQ(info.name, "undated");
    EXPECT_EQ(info.size, 5);
}

TEST(EntryInfoTest, IndexOutOfRangeWritesNothing) {
    OpenedArchive archive(ArchiveBuilder().Add({"a"}).Add({"b"}).End().bytes());
    // With two entries the valid indexes are 0 and 1, so -1 and 2 lie just outside and the others
    // far beyond.
    for (int32_t index : {-1, 2, 1000, INT32_MIN}) {
        EntryInfo info;
        memset(&info, 'Z', sizeof info);
        // Kept so that the whole record can be compared: a refused index that still cleared one
        // field would show.
        EntryInfo untouched = info;
        EXPECT_EQ(GetEntryInfo(archive.handle, index, &info), TR_BAD_INDEX) << index;
        EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0);
    }
}

TEST(EntryInfoTest, LongNameComesBackShortened) {
    // The name has 15 + 60 + 4 = 79 characters. The last 47, which are 43 x's and .txt, follow
    // three dots, making 50.
    const std::string name = "very/long/path/" + std::string(60, 'x') + ".txt";
    OpenedArchive archive(ArchiveBuilder().Add({name, "1"}).End().bytes());
    EntryInfo info{};
    ASSERT_EQ(GetEntryInfo(archive.handle, 0, &info), TR_OK);
    EXPECT_EQ(std::string(info.name), "..." + name.substr(name.size() - 47));
}

TEST(EntryInfoTest, AskingTwiceChangesNothing) {
    OpenedArchive archive(ArchiveBuilder().Add({"a", "12"}).Add({"b", "3"}).End().bytes());
    const ArchiveHandle before = *archive.handle;
    // Sized from the capacity rather than the entry count, so the snapshot also covers slots not
    // in use.
    const int32_t bytesBefore = layout::ListBlockBytes(archive.handle->list->capacity);
    std::vector<unsigned char> listBefore(reinterpret_cast<unsigned char *>(archive.handle->list),
                                          reinterpret_cast<unsigned char *>(archive.handle->list) + bytesBefore);
    EntryInfo first{};
    EntryInfo second{};
    ASSERT_EQ(GetEntryInfo(archive.handle, 1, &first), TR_OK);
    ASSERT_EQ(GetEntryInfo(archive.handle, 1, &second), TR_OK);
    EXPECT_EQ(memcmp(&first, &second, sizeof first), 0);
    EXPECT_EQ(memcmp(&before, archive.handle, sizeof before), 0);
    EXPECT_EQ(memcmp(listBefore.data(), archive.handle->list, listBefore.size()), 0);
    EXPECT_EQ(archive.stream.calls().reads, 3);  // only the open read the stream
}

}  // namespace

namespace {

TEST(EntryInfoTest, DateTextMatchesTwoDigitFormatForEveryField) {
    OpenedArchive archive(ArchiveBuilder().Add({"f", "x"}).End().bytes());
    // A reference into the archive's own list: the fields set below are what GetEntryInfo formats,
    // whatever time the header held.
    EntryRecord &entry = ListEntries(archive.handle->list)[0];
    struct Fields {
        int32_t year;
        uint8_t month, day, hour, minute;
    };
    for (const Fields f : {Fields{1970, 1, 1, 0, 0}, Fields{9999, 12, 31, 23, 59}, Fields{2040, 2, 29, 9, 5},
                           Fields{1, 10, 9, 10, 10}, Fields{99, 7, 17, 1, 30}, Fields{100, 3, 3, 3, 3}}) {
        entry.year = f.year;
        entry.month = f.month;
        entry.day = f.day;
        entry.hour = f.hour;
        entry.minute = f.minute;
        char expected[20];
        // The precision is a minimum, not a cut: year 1 gives 10/09/01 10:10, year 100 gives
        // 03/03/100 03:03, and 9999 stays whole.
        snprintf(expected, sizeof expected, "%.2d/%.2d/%.2d %.2d:%.2d", f.month, f.day, f.year, f.hour, f.minute);
        EntryInfo info{};
        ASSERT_EQ(GetEntryInfo(archive.handle, 0, &info), TR_OK);
        EXPECT_STREQ(info.dateText, expected);
    }
}

}  // namespace
