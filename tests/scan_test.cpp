// The header scan over archives built in the test: layouts, the size field,
// skipping, dates, the end of an archive and a stream that fails.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarformat/header.h"
#include "tests/support/scan_fixture.h"

namespace {

// Lays out three bare headers, so `probe` starts at 512 and `after` at 1024 with no data between
// them. Only the probe takes the given layout and raw field. The size the scan reads from that
// field therefore decides whether `after` is met as a header or jumped over.
std::vector<unsigned char> WithSizeField(const std::string &field, Layout layout = Layout::Standard) {
    Block header = MakeHeader({"first", "", 1700000000, Layout::Standard});
    Block probe = MakeHeader({"probe", "", 1700000000, layout});
    Poke(probe, SizeOffset(layout), field);
    return ArchiveBuilder().AddRaw(header).AddRaw(probe).AddRaw(MakeHeader({"after"})).End().bytes();
}

// The label also becomes the suffix of the generated test name, so GoogleTest needs it unique
// within the suite and made of letters, digits or underscores.
struct SizeCase {
    const char *label;
    std::string field;  // exactly 12 bytes
    int32_t size;       // expected size of the probe; -1: the warning
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.label; }

class SizeFieldTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeFieldTest, ParsesOrWarns) {
    const SizeCase &c = GetParam();
    // Guards the table itself: many fields hold zero bytes and state their length by hand. A field
    // of another length would spill into the neighbouring field or leave old digits standing
    // behind it.
    ASSERT_EQ(c.field.size(), 12u);
    for (Layout layout : {Layout::Standard, Layout::Extended}) {
        // The probe claims no data blocks, so its size decides only what is listed.
        std::vector<unsigned char> bytes = WithSizeField(c.field, layout);
        OpenedArchive archive(bytes, {}, -1, reinterpret_cast<void *>(0x1234));
        // A corrupted size is not a failed open. The scan warns once, stops at that header and
        // keeps the entries it has, while a failing stream gives TR_OPEN_FAILED and no handle.
        ASSERT_EQ(archive.result, TR_OK);
        const auto entries = archive.Entries();
        if (c.size < 0) {
            EXPECT_EQ(archive.Warnings(), 1);
            EXPECT_EQ(RecordedWarningsSeen()->lastOwner, reinterpret_cast<void *>(0x1234));
            EXPECT_STREQ(RecordedWarningsSeen()->lastCaption, "Veltrane TAR speed reader");
            EXPECT_STREQ(RecordedWarningsSeen()->lastText, "WARNING: corrupted file");
            ASSERT_EQ(entries.size(), 1u) << "the entry before the corrupted header stays";
            EXPECT_EQ(entries[0].name, "first");
        } else {
            EXPECT_EQ(archive.Warnings(), 0);
            // Only a lower bound, because the count depends on the size. Size 0 leads on to
            // `after` at 1024 and lists three entries; size 1000 takes two blocks, so the scan
            // goes on at 2048, past `after`, and lists two.
            ASSERT_GE(entries.size(), 2u);
            EXPECT_EQ(entries[1].name, "probe");
            EXPECT_EQ(entries[1].size, c.size);
        }
    }
}

// Sizes are octal: 1750 is 512 + 448 + 40 = 1000. 20000000000 is 2^31, one more than an int32_t
// holds. 17777777777 is 2147483647 and does fit, but rounding the data up to whole blocks takes
// the next header past the largest position. Fields with zero bytes pass an explicit length, since
// a plain literal would end at the first one. Some literals are split because an escape such as
// \x80 or \0 would otherwise swallow the digits after it.
INSTANTIATE_TEST_SUITE_P(
    Fields, SizeFieldTest,
    ::testing::Values(SizeCase{"ZeroPadded", std::string("00000001750\0", 12), 1000},
                      SizeCase{"SpacePadded", std::string("    1750 \0\0\0", 12), 1000},
                      // A zero byte ends the number before it began, as in every other
                      // reader: the digits after it are not the member's size.
                      SizeCase{"LeadingZeroBytes",
                               std::string("\0\0\0\0\0\0\0"
                                           "1750\0",
                                           12),
                               0},
                      SizeCase{"SpacesThenDigitsThenSpace", std::string("     1750 \0", 12), 1000},
                      SizeCase{"TwelveDigitsStopAtFieldEnd", "000000001750", 1000},
                      SizeCase{"AllZeroBytes", std::string(12, '\0'), 0},
                      SizeCase{"AllSpaces", std::string(12, ' '), 0},
                      SizeCase{"Zero", std::string("00000000000\0", 12), 0},
                      SizeCase{"Digit8", std::string("00000001780\0", 12), -1},
                      SizeCase{"Digit9", std::string("00000009000\0", 12), -1},
                      SizeCase{"Letter", std::string("0000000a750\0", 12), -1},
                      SizeCase{"HighByte",
                               std::string("0000000\x80"
                                           "750\0",
                                           12),
                               -1},
                      SizeCase{"BaseTwoFiftySix", std::string("\x80\0\0\0\0\0\0\0\0\0\x03\xe8", 12), -1},
                      SizeCase{"ByteAfterZeroStillTested", std::string("1750\0\0\0\0\0\0\0x", 12), -1},
                      SizeCase{"TwoGibibytes", std::string("20000000000\0", 12), -1},
                      SizeCase{"LargestOctal", "777777777777", -1},
                      SizeCase{"EndsPastLargestPosition", std::string("17777777777\0", 12), -1}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return std::string(info.param.label); });

// Padding of zero bytes in front of digits: the member is empty, so the
// header that follows at once is the next member and must be listed, and
// the empty member extracts as an empty file.
TEST(ScanTest, ZeroBytesBeforeDigitsHideNoHeader) {
    // Octal 0016 is 14, which would claim one data block and move the scan to 1024, past the
    // header of `next` at 512. Read as 0, the first seek goes to 512 and both members are listed.
    Block empty = MakeHeader({"empty", ""});
    Poke(empty, SizeOffset(Layout::Standard),
         std::string("\0\0\0\0\0\0\0"
                     "0016\0",
                     12));
    OpenedArchive archive(ArchiveBuilder().AddRaw(empty).Add({"next", "next data"}).End().bytes());
    ASSERT_EQ(archive.result, TR_OK);
    EXPECT_EQ(archive.Warnings(), 0);
    const auto entries = archive.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "empty");
    EXPECT_EQ(entries[0].size, 0);
    EXPECT_EQ(entries[1].name, "next");
    EXPECT_EQ(entries[1].size, 9);
    ASSERT_GE(archive.stream.calls().seekTargets.size(), 1u);
    EXPECT_EQ(archive.stream.calls().seekTargets[0], 512);
}

// The next header is due at 512 plus the size rounded up to whole blocks. 512 bytes fill one block
// exactly and give 1024, while 513 need a second one and give 1536. Size 0 still makes a seek, to
// 512, where the stream already stands.
TEST(ScanTest, SkipsWholeDataBlocks) {
    struct SkipCase {
        int32_t size;
        int32_t nextHeader;
    };
    for (const SkipCase c : {SkipCase{0, 512}, SkipCase{512, 1024}, SkipCase{513, 1536}}) {
        auto bytes = ArchiveBuilder()
                         .Add({"data", std::string(static_cast<size_t>(c.size), 'd')})
                         .Add({"next", "n"})
                         .End()
                         .bytes();
        OpenedArchive archive(bytes);
        ASSERT_EQ(archive.result, TR_OK);
        const auto entries = archive.Entries();
        ASSERT_EQ(entries.size(), 2u) << "size " << c.size;
        EXPECT_EQ(entries[0].size, c.size);
        EXPECT_EQ(entries[1].name, "next");
        ASSERT_GE(archive.stream.calls().seekTargets.size(), 1u);
        EXPECT_EQ(archive.stream.calls().seekTargets[0], c.nextHeader);
        // Data is passed over, never read: one header read per member and
        // the read that meets the end.
        EXPECT_EQ(archive.stream.calls().reads, 3);
    }
}

// The layout is decided header by header: an extended member followed by a standard one shows that
// the choice does not carry over to the next header.
TEST(ScanTest, ExtendedLayoutMovesSizeAndTime) {
    ZoneGuard zone("UTC0");
    auto bytes = ArchiveBuilder()
                     .Add({"ext.bin", std::string(700, 'e'), 946684800 /* 2000-01-01 */, Layout::Extended})
                     .Add({"std.bin", "s", 1700000000})
                     .End()
                     .bytes();
    // The standard size and time places of the extended header hold other,
    // plausible digits that must not be read.
    Poke(*reinterpret_cast<Block *>(bytes.data()), SizeOffset(Layout::Standard), std::string("00000000077\0", 12));
    // Both decoys would show. Octal 77 is 63, a single data block, so the scan would land at 1024
    // inside the 700 bytes of `e`, which take two blocks. A time of 1 would give a date in 1970.
    Poke(*reinterpret_cast<Block *>(bytes.data()), TimeOffset(Layout::Standard), std::string("00000000001\0", 12));
    OpenedArchive archive(bytes);
    ASSERT_EQ(archive.result, TR_OK);
    const auto entries = archive.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "ext.bin");
    EXPECT_EQ(entries[0].size, 700);
    EXPECT_EQ(entries[0].date, "01/01/2000 00:00");
    EXPECT_EQ(entries[1].name, "std.bin");
    EXPECT_EQ(entries[1].date, "11/14/2023 22:13");
}

TEST(ScanTest, MarkerMustMatchWhole) {
    Block header = MakeHeader({"almost", std::string(10, 'a')});
    // A ustar header has its magic just before the marker's place; a marker
    // with one byte wrong is no marker either.
    std::string marker = "Quorvendalix - Extended TAR Format";
    // Index 33 is the last of the marker's 34 characters, so a comparison that stops even one byte
    // early would take this header for an extended one. It would then read 1000 from the extended
    // size place instead of the 10 in the standard one.
    marker[33] = 'x';
    Poke(header, tarformat::extended::kMarker.offset, marker);
    Poke(header, SizeOffset(Layout::Extended), std::string("00000001750\0", 12));
    OpenedArchive archive(ArchiveBuilder().AddRaw(header, 1).End().bytes());
    ASSERT_EQ(archive.Entries().size(), 1u);
    EXPECT_EQ(archive.Entries()[0].size, 10);
}

// The listed name is "..." and the last 47 characters, 50 in all. Because the tail is what
// remains, a name read on into the marker would end in the marker's letters instead of `n`.
TEST(ScanTest, ExtendedNameEndsWhereTheMarkerBegins) {
    MemberSpec member{std::string(260, 'n'), "", 1700000000, Layout::Extended};
    OpenedArchive archive(ArchiveBuilder().Add(member).End().bytes());
    ASSERT_EQ(archive.Entries().size(), 1u);
    EXPECT_EQ(archive.Entries()[0].name, "..." + std::string(47, 'n'));
}

// TZ counts offsets westward, so -5:30 lies east of UTC: 22:13 becomes 03:43 on the next day. The
// 10 lies west and gives 12:13 on the same day.
TEST(ScanTest, LocalDatesFollowTheZone) {
    struct ZoneCase {
        const char *zone;
        const char *date;
    };
    // 2023-11-14 22:13:20 UTC
    for (const ZoneCase c :
         {ZoneCase{"UTC0", "11/14/2023 22:13"}, ZoneCase{TEST_ZONE("<+0530>-5:30", "IST-5:30"), "11/15/2023 03:43"},
          ZoneCase{TEST_ZONE("<-10>10", "HST10"), "11/14/2023 12:13"}}) {
        // Declared before the archive and so destroyed after it: opening and listing both run in
        // this zone, and the old one is back before the next case.
        ZoneGuard zone(c.zone);
        OpenedArchive archive(ArchiveBuilder().Add({"f", "x", 1700000000}).End().bytes());
        ASSERT_EQ(archive.Entries().size(), 1u);
        EXPECT_EQ(archive.Entries()[0].date, c.date) << c.zone;
    }
}

// Cut to a signed 32-bit value, this time would turn into -2080835656 and fall in the year 1904.
TEST(ScanTest, DatesAfter2038AreShown) {
    ZoneGuard zone("UTC0");
    // 2040-02-29 12:34 UTC needs more than 31 bits.
    OpenedArchive archive(ArchiveBuilder().Add({"future", "", 2214131640}).End().bytes());
    ASSERT_EQ(archive.Entries().size(), 1u);
    EXPECT_EQ(archive.Entries()[0].date, "02/29/2040 12:34");
}

TEST(ScanTest, TimeWithoutDigitsIsNoDateAndNeverAnEarlierOne) {
    ZoneGuard zone("UTC0");
    // The member with a valid date comes first, so that a date left over from it would show up in
    // the entries behind it.
    Block dated = MakeHeader({"dated", "", 1700000000});
    Block blank = MakeHeader({"blank", "", 0});
    Poke(blank, TimeOffset(Layout::Standard), std::string(12, '\0'));
    Block lettered = MakeHeader({"lettered", "", 0});
    Poke(lettered, TimeOffset(Layout::Standard), "zzzzzzzzzzz");
    // Twelve sevens would not be enough: 68719476735 seconds reach only about the year 4147. The
    // thirteenth makes it 549755813887, some 17,400 years after 1970.
    Block huge = MakeHeader({"huge", "", 0});
    // Thirteen digits run on into the checksum field: beyond year 9999.
    Poke(huge, TimeOffset(Layout::Standard), "7777777777777");
    // A zero byte first: the digits of 2001-09-09 01:46:40 after it are no
    // time.
    Block zeroFirst = MakeHeader({"zero-first", "", 0});
    // Octal 7346545000 is 1000000000. The zero byte stands in a literal of its own because "\0"
    // followed by 73 would be read as the single escape \073.
    Poke(zeroFirst, TimeOffset(Layout::Standard),
         std::string("\0"
                     "7346545000"
                     "\0",
                     12));
    OpenedArchive archive(
        ArchiveBuilder().AddRaw(dated).AddRaw(blank).AddRaw(lettered).AddRaw(huge).AddRaw(zeroFirst).End().bytes());
    const auto entries = archive.Entries();
    // Unlike a bad size, a bad time does not stop the scan: the member is listed with an empty
    // date.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].date, "11/14/2023 22:13");
    EXPECT_EQ(entries[1].date, "");
    EXPECT_EQ(entries[2].date, "");
    EXPECT_EQ(entries[3].date, "");
    EXPECT_EQ(entries[3].name, "huge");
    EXPECT_EQ(entries[4].date, "");
    EXPECT_EQ(entries[4].name, "zero-first");
}

// A moment converted once serves the entries after it that carry the same
// one; every other moment, and one that shows no date, still gets its own.
TEST(ScanTest, RepeatedMomentsKeepTheirOwnDates) {
    // The order matters. `a3` returns to a moment after `b` replaced it, the second `beyond`
    // repeats a moment without a date, and `a4` follows one that had no digits, so an empty result
    // must not stick either.
    ZoneGuard zone("UTC0");
    Block beyond = MakeHeader({"beyond", "", 0});
    Poke(beyond, TimeOffset(Layout::Standard), "7777777777777");  // converts, but past year 9999
    Block blank = MakeHeader({"blank", "", 0});
    Poke(blank, TimeOffset(Layout::Standard), std::string(12, ' '));
    ArchiveBuilder builder;
    builder.Add({"a1", "", 1700000000}).Add({"a2", "", 1700000000}).Add({"b", "", 946684800});
    builder.Add({"a3", "", 1700000000}).AddRaw(beyond).AddRaw(beyond).AddRaw(blank);
    // 1700000000 is 22:13:20. 39 seconds later it is 22:13:59, still the same text, and one more
    // second gives 22:14:00. Reusing a converted date across a whole minute is therefore right
    // only up to the minute's edge.
    builder.Add({"a4", "", 1700000000}).Add({"a5", "", 1700000039}).Add({"c", "", 1700000040});
    OpenedArchive archive(builder.End().bytes());
    std::vector<std::string> dates;
    for (const ListedEntry &entry : archive.Entries()) dates.push_back(entry.date);
    const std::string a = "11/14/2023 22:13";
    EXPECT_EQ(dates, (std::vector<std::string>{a, a, "01/01/2000 00:00", a, "", "", "", a, a, "11/14/2023 22:14"}));
}

// The trailing slash stays in the listed name, and with size 0 the header of `dir/file` follows
// directly.
TEST(ScanTest, DirectoryHeadersAreEntries) {
    OpenedArchive archive(ArchiveBuilder().Add({"dir/"}).Add({"dir/file", "abc"}).End().bytes());
    const auto entries = archive.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "dir/");
    EXPECT_EQ(entries[0].size, 0);
}

TEST(ScanTest, ArchiveEndsAtZeroBlockOrWhenReadsStop) {
    // The end blocks stand before `hidden`, so a complete and valid header behind them must stay
    // unlisted.
    auto bytes = ArchiveBuilder().Add({"one", "1"}).End().Add({"hidden", "h"}).bytes();
    OpenedArchive zeroBlock(bytes);
    EXPECT_EQ(zeroBlock.Entries().size(), 1u);

    // Without end blocks, the read after the last member delivers nothing. That counts as a normal
    // end with both entries kept, not as a failure.
    auto unterminated = ArchiveBuilder().Add({"one", "1"}).Add({"two", "2"}).bytes();
    OpenedArchive noEnd(unterminated);
    EXPECT_EQ(noEnd.result, TR_OK);
    EXPECT_EQ(noEnd.Entries().size(), 2u);

    // An archive without entries still gets a handle, but its list stays null, so code that uses
    // the list must check for that; GetEntryCount answers 0.
    OpenedArchive empty(std::vector<unsigned char>{});
    EXPECT_EQ(empty.result, TR_OK);
    EXPECT_EQ(GetEntryCount(empty.handle), 0);
    EXPECT_EQ(empty.handle->list, nullptr);
}

// A stream may deliver less than was asked for at any read: the scan asks
// again until the header block is full.
TEST(ScanTest, HeaderReadsAreCompleted) {
    ZoneGuard zone("UTC0");
    ArchiveBuilder builder;
    for (int i = 0; i < 20; ++i) {
        builder.Add(
            {"member-" + std::to_string(i), std::string(static_cast<size_t>(600 + i), 'd'), 1700000000 + 60LL * i});
    }
    const auto bytes = builder.End().bytes();
    // A limit of 1 needs 512 reads per header, 100 needs five full reads and one of 12 bytes, and
    // 511 leaves a single byte for a second read. Each continued read has to land behind the bytes
    // already there, or name, size and date come out wrong.
    for (int64_t most : {1, 100, 511}) {
        OpenedArchive archive(bytes, {ReadsAtMost(most)});
        ASSERT_EQ(archive.result, TR_OK) << most;
        const auto entries = archive.Entries();
        ASSERT_EQ(entries.size(), 20u) << most;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, "member-" + std::to_string(i)) << most;
            EXPECT_EQ(entries[i].size, static_cast<int32_t>(600 + i)) << most;
        }
        EXPECT_EQ(entries[19].date, "11/14/2023 22:32") << most;
    }
}

// A block the stream cannot fill is where the archive ends, as where it
// delivers nothing: no entry for it, whatever bytes it holds and whatever a
// header before it said.
TEST(ScanTest, AHeaderCutShortEndsTheArchive) {
    const auto member = ArchiveBuilder().Add({"first-name", std::string(600, 'x')}).bytes();
    const Block next = MakeHeader({"second", "2"});
    // One byte holds only the start of the name, 10 hold all of `second`, 200 take in the size and
    // time fields too, and 511 lack a single byte. Even a block that already looks usable must not
    // become an entry.
    for (size_t cut : {size_t{1}, size_t{10}, size_t{200}, size_t{511}}) {
        auto bytes = member;
        bytes.insert(bytes.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(cut));
        OpenedArchive archive(bytes);
        ASSERT_EQ(archive.result, TR_OK) << cut;
        EXPECT_EQ(archive.Warnings(), 0) << cut;
        const auto entries = archive.Entries();
        ASSERT_EQ(entries.size(), 1u) << cut;
        EXPECT_EQ(entries[0].name, "first-name");
        EXPECT_EQ(entries[0].size, 600);
    }
    // Cut in the first header: an archive without entries.
    OpenedArchive cutFirst(std::vector<unsigned char>(next.begin(), next.begin() + 300));
    EXPECT_EQ(cutFirst.result, TR_OK);
    EXPECT_EQ(GetEntryCount(cutFirst.handle), 0);
    EXPECT_EQ(cutFirst.handle->list, nullptr);
}

// The list stops at 1000 entries, but the scan does not: it still reads and passes the last five
// members. The capped list counts as complete, without an error.
TEST(ScanTest, ManyMembersListTheFirstThousandAndWalkToTheEnd) {
    ZoneGuard zone("UTC0");
    ArchiveBuilder builder;
    for (int i = 0; i < 1005; ++i) {
        builder.Add({"m" + std::to_string(i), std::string(static_cast<size_t>(i % 3), 'q'), 1700000000 + 60LL * i});
    }
    OpenedArchive archive(builder.End().bytes());
    ASSERT_EQ(archive.result, TR_OK);
    ASSERT_EQ(GetEntryCount(archive.handle), 1000);
    EXPECT_EQ(archive.handle->list->state, kListComplete);
    const auto entries = archive.Entries();
    EXPECT_EQ(entries[999].name, "m999");
    EXPECT_EQ(entries[999].size, 999 % 3);
    // Each entry keeps its own minute: 999 minutes after 22:13 is 14:52 next day.
    EXPECT_EQ(entries[999].date, "11/15/2023 14:52");
    EXPECT_EQ(entries[0].date, "11/14/2023 22:13");
    // One seek per member, including the empty ones and the five that are not listed.
    EXPECT_EQ(archive.stream.calls().seeks, 1005);
}

struct StreamFailureCase {
    const char *label;
    StreamCues cues;
};

void PrintTo(const StreamFailureCase &c, std::ostream *os) { *os << c.label; }

class StreamFailureTest : public ::testing::TestWithParam<StreamFailureCase> {};

// The live count is read while the archive object still exists, so the failed open itself must
// have released the handle and the list, not the destructor.
TEST_P(StreamFailureTest, OpenFailsAndKeepsNothing) {
    auto bytes = ArchiveBuilder().Add({"a", "1"}).Add({"b", "2"}).Add({"c", "3"}).End().bytes();
    OpenedArchive archive(bytes, GetParam().cues);
    EXPECT_EQ(archive.result, TR_OPEN_FAILED);
    EXPECT_EQ(archive.handle, nullptr);
    EXPECT_EQ(archive.counting.live, 0);
}

// Calls count from 0: SeekFails(2) hits the skip over the data of `c`, and ReadFails(1) the header
// of `b`. ReadFails answers -1, an error, whereas a read that delivers 0 bytes merely ends the
// archive. TellOff(-512) puts every answer one block too low.
INSTANTIATE_TEST_SUITE_P(Cues, StreamFailureTest,
                         ::testing::Values(StreamFailureCase{"RewindFails", {RewindFails()}},
                                           StreamFailureCase{"FirstSeekFails", {SeekFails(0)}},
                                           StreamFailureCase{"LaterSeekFails", {SeekFails(2)}},
                                           StreamFailureCase{"TellNegative", {TellAnswers(0, -1)}},
                                           StreamFailureCase{"TellBehindTheHeader", {TellOff(-512)}},
                                           StreamFailureCase{"ReadFails", {ReadFails(1)}}),
                         [](const ::testing::TestParamInfo<StreamFailureCase> &info) {
                             return std::string(info.param.label);
                         });

int32_t TR_CALL TellAlwaysZero(HostStream *) { return 0; }

TEST(ScanTest, TellThatGoesBackCannotMakeTheScanLoop) {
    // A stream whose tell always answers the start would send every seek back
    // to the first header.
    auto bytes = ArchiveBuilder().Add({"a", ""}).Add({"b", ""}).End().bytes();
    MemoryStream stream(bytes);
    // The copy keeps the working slots of the MemoryStream, and only tell is replaced. The module
    // then calls through a record that is not the stream's own, which would be noted as a broken
    // rule without AcceptRecord.
    HostStream stuck = *stream.host();
    stuck.tell = TellAlwaysZero;
    stream.AcceptRecord(&stuck);
    CountingServices counting;
    SetupCountingServices(&counting);
    ArchiveHandle *handle = nullptr;
    // Opened directly because OpenedArchive passes on the record of its own stream. The scan has
    // to end with a failure here, and a regression would show as a test that hangs.
    EXPECT_EQ(OpenArchiveWith(&counting.services, &stuck, nullptr, 0, &handle), TR_OPEN_FAILED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(counting.live, 0);
}

TEST(ScanTest, OutOfMemoryPathsLeaveNothingAllocated) {
    ArchiveBuilder builder;
    for (int i = 0; i < 40; ++i) builder.Add({"m" + std::to_string(i), "x"});
    const auto bytes = builder.End().bytes();
    struct MemoryCase {
        int32_t failAt;
        int32_t result;
    };
    // Request 0 is the handle, 1 the first list block, 2 the growth at 31.
    for (const MemoryCase c : {MemoryCase{0, 2}, MemoryCase{1, 6}, MemoryCase{2, 6}}) {
        OpenedArchive archive(bytes, {}, c.failAt);
        EXPECT_EQ(archive.result, c.result) << "failing request " << c.failAt;
        EXPECT_EQ(archive.handle, nullptr);
        EXPECT_EQ(archive.counting.live, 0);
    }
    OpenedArchive fine(bytes);
    EXPECT_EQ(fine.result, TR_OK);
    // Ties the cases above to the code: a successful open makes exactly three requests, so 0, 1
    // and 2 cover them all. If the list's growth changes, this count and the table must change
    // together.
    EXPECT_EQ(fine.counting.requests, 3);
}

// Extracting the first member ends the scan there: its data follows the header directly, so no
// seek is needed, and the stream is finished once.
TEST(ScanTest, ExtractionAtIndexZeroReadsNoOtherHeader) {
    auto bytes = ArchiveBuilder().Add({"first", "hello"}).Add({"second", "world"}).End().bytes();
    MemoryStream stream(bytes);
    MemoryServices services;
    SetupMemoryServices(&services, 1);
    EntryList *list = reinterpret_cast<EntryList *>(&services);  // must be cleared
    const std::string target = std::string(TARREADER_TEST_SCRATCH) + "-index-zero";
    EXPECT_EQ(ScanArchive(nullptr, &services, stream.host(), &list, 0, target.c_str()), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(stream.calls().reads, 2);  // the header, then the five data bytes
    EXPECT_EQ(stream.calls().seeks, 0);
    EXPECT_EQ(stream.calls().finishes, 1);
    // The checks above are EXPECT, not ASSERT, so this cleanup is reached even when one of them
    // fails.
    remove(target.c_str());
}

}  // namespace
