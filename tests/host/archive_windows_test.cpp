// archive_windows_test.cpp - the map cut into the module's windows, the
// header the host makes for a member the module would misread, and the
// stream over a window, with the shipped module reading through it as our
// hosts load it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive_listing.h"
#include "archive_map.h"
#include "archive_reader.h"
#include "stream_tar.h"
#include "archive_windows.h"
#include "host_platform.h"
#include "map_archive.h"
#include "tarformat/header.h"
#include "tarformat/names.h"
#include "tarformat/pax.h"
#include "tarreader.h"
#include "tests/support/scratch_dir.h"
#include "window_stream.h"

namespace {

using map_test::Member;
using map_test::Tar;

Member File(const std::string &name, const std::string &data) {
    Member member;
    member.name = name;
    member.data = data;
    return member;
}

// The walk's members, its map, and the windows cut from them.
struct Cut {
    // The map holds the compact records the windows are cut from; the members are kept whole
    // beside it, because the tests also need their header blocks and the names the module should
    // see.
    ArchiveMap map;
    std::vector<WalkedMember> members;
    std::vector<ArchiveWindow> windows;
    int end = -1;
};

// Walks, maps and cuts in a single pass, with each member added to the map and to the cutter in
// the same order. That keeps a window's member numbers valid as indexes into the map.
Cut CutArchive(ArchiveReader *reader) {
    Cut cut;
    TarWalk walk;
    TarWalkStart(&walk, ReadThrough(reader));
    WindowCutter cutter;
    WalkedMember member;
    // The step is stored each time round, so after the loop it holds the answer that ended the
    // walk.
    while ((cut.end = TarWalkNext(&walk, &member)) == kWalkMember) {
        EXPECT_TRUE(ArchiveMapAdd(&cut.map, member));
        cut.members.push_back(member);
        // One member can complete two windows: the plain one open before it and the one it has to
        // itself.
        ArchiveWindow out[2];
        const int complete = WindowCutterAdd(&cutter, member.record, out);
        for (int i = 0; i < complete; ++i) cut.windows.push_back(out[i]);
    }
    ArchiveWindow last;
    // The window still open at the end is handed out here; without this call the last members
    // would lie in none.
    if (WindowCutterFinish(&cutter, &last)) cut.windows.push_back(last);
    return cut;
}

// Every member lies in exactly one window, in order, and every window keeps
// to the module's bounds.
void ExpectWindowsCover(const Cut &cut) {
    int64_t nextMember = 0;
    for (const ArchiveWindow &window : cut.windows) {
        EXPECT_EQ(window.firstMember, nextMember);
        nextMember += window.members;
        EXPECT_LE(window.entries, kWindowMostEntries);
        // A host-only window is not opened by the module, and its member may well be larger than
        // the bound, so the length is checked for the other kinds.
        if (window.kind != kWindowHostOnly) {
            EXPECT_LE(WindowLength(window), tarformat::kLargestPosition);
        }
    }
    // Together with the check at each window's start, this rules out a gap, an overlap and members
    // left over at the end.
    EXPECT_EQ(nextMember, static_cast<int64_t>(cut.map.members.size()));
}

// Lays out a member by arithmetic, with no archive behind it: 1024 bytes for each record (a header
// and one data block), then the member's header, then its data. From 2048 with one record and 999
// bytes, the header is at 3072, the data at 3584 and the end at 4608.
MemberRecord Synthetic(int64_t start, int64_t stored, uint32_t records, int64_t firstEntry, uint8_t view) {
    MemberRecord member{};
    member.recordsStart = start;
    member.header = start + static_cast<int64_t>(records) * 1024;
    member.dataStart = member.header + 512;
    member.stored = stored;
    member.size = stored;
    member.firstEntry = firstEntry;
    member.records = records;
    member.view = view;
    return member;
}

// Synthetic records let the cutter be tried on gigabytes without any data. Each start is the end
// of the member before it, as in a real archive.
TEST(WindowCutterTest, WindowsHoldAtMostTheModulesEntriesAndThirtyTwoBitPositions) {
    struct CutCase {
        const char *what;
        std::vector<MemberRecord> members;
        // kind, firstEntry, entries, firstMember, members of each window
        std::vector<std::vector<int64_t>> windows;
    };
    std::vector<CutCase> cases;
    {
        // 2,500 members with a pax header each: 500 to a window.
        std::vector<MemberRecord> members;
        int64_t at = 0;
        for (int i = 0; i < 2500; ++i) {
            // Two headers to a member, so the first entry goes up by two and a window of 1000
            // entries is full after 500 members.
            members.push_back(Synthetic(at, 10, 1, 2 * i, kViewPlain));
            at = MemberEnd(members.back());
        }
        cases.push_back({"pax headers count against the module's entries",
                         members,
                         {{kWindowPlain, 0, 1000, 0, 500},
                          {kWindowPlain, 1000, 1000, 500, 500},
                          {kWindowPlain, 2000, 1000, 1000, 500},
                          {kWindowPlain, 3000, 1000, 1500, 500},
                          {kWindowPlain, 4000, 1000, 2000, 500}}});
    }
    {
        // Members of 1.5 GiB: one to a window, beyond 4 GiB as well.
        std::vector<MemberRecord> members;
        int64_t at = 0;
        for (int i = 0; i < 4; ++i) {
            // 3 << 29 is 1.5 GiB. Two of these would make 3 GiB, more than a window may span, so
            // each gets its own. The last starts beyond 4 GiB, which does no harm because
            // positions count from the window's start.
            members.push_back(Synthetic(at, INT64_C(3) << 29, 0, i, kViewPlain));
            at = MemberEnd(members.back());
        }
        cases.push_back({"positions fit 32 bits from each window's start",
                         members,
                         {{kWindowPlain, 0, 1, 0, 1},
                          {kWindowPlain, 1, 1, 1, 1},
                          {kWindowPlain, 2, 1, 2, 1},
                          {kWindowPlain, 3, 1, 3, 1}}});
    }
    {
        // The member with a made header starts at entry 2 with its record, but its window begins
        // at entry 3 with a single entry, since the module sees the made header in place of both.
        // The host-only member's window has no entries at all: its 3 GiB are not for the module.
        // Entries 5 and 6 are its record and header, so the next window starts at 7.
        std::vector<MemberRecord> members;
        members.push_back(Synthetic(0, 10, 0, 0, kViewPlain));
        members.push_back(Synthetic(1024, 10, 0, 1, kViewPlain));
        members.push_back(Synthetic(2048, 999, 1, 2, kViewMadeHeader));
        members.push_back(Synthetic(4608, 10, 0, 4, kViewPlain));
        members.push_back(Synthetic(5632, INT64_C(3) << 30, 1, 5, kViewHostOnly));
        members.push_back(Synthetic(MemberEnd(members.back()), 0, 0, 7, kViewPlain));
        cases.push_back({"a member the module misreads ends the window before it and has its own",
                         members,
                         {{kWindowPlain, 0, 2, 0, 2},
                          {kWindowMadeHeader, 3, 1, 2, 1},
                          {kWindowPlain, 4, 1, 3, 1},
                          {kWindowHostOnly, 5, 0, 4, 1},
                          {kWindowPlain, 7, 1, 5, 1}}});
    }
    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.what);
        WindowCutter cutter;
        std::vector<ArchiveWindow> windows;
        for (const MemberRecord &member : c.members) {
            ArchiveWindow out[2];
            const int complete = WindowCutterAdd(&cutter, member, out);
            for (int i = 0; i < complete; ++i) windows.push_back(out[i]);
        }
        // As in CutArchive, the last window comes out of the finish and not out of an added
        // member.
        ArchiveWindow last;
        if (WindowCutterFinish(&cutter, &last)) windows.push_back(last);
        ASSERT_EQ(windows.size(), c.windows.size());
        for (size_t i = 0; i < windows.size(); ++i) {
            SCOPED_TRACE(i);
            const std::vector<int64_t> got = {windows[i].kind, windows[i].firstEntry, windows[i].entries,
                                              windows[i].firstMember, windows[i].members};
            EXPECT_EQ(got, c.windows[i]);
            if (windows[i].kind != kWindowHostOnly) {
                EXPECT_LE(WindowLength(windows[i]), tarformat::kLargestPosition);
            }
        }
    }
}

TEST(WindowCutterTest, CutsAWholeMapWithAnyLimitAndFindsTheWindowOfEachEntry) {
    ArchiveMap map;
    int64_t at = 0;
    for (int i = 0; i < 100; ++i) {
        // Entry 2i is a pax header, 2i + 1 the member; member 50 is behind
        // a made header, member 70 no module's.
        const uint8_t view = i == 50 ? kViewMadeHeader : i == 70 ? kViewHostOnly : kViewPlain;
        // Each of these takes 2048 bytes: 1024 for the record, 512 for the header and 512 for the
        // 100 bytes of data.
        map.members.push_back(Synthetic(at, 100, 1, 2 * i, view));
        at = MemberEnd(map.members.back());
    }
    const std::vector<ArchiveWindow> windows = CutWindows(map, 32);
    // 16 members to a window of 32 headers, broken at members 50 and 70.
    std::vector<int64_t> firsts;
    for (const ArchiveWindow &window : windows) firsts.push_back(window.firstMember);
    // A limit of 32 entries gives 16 members to a window. The window from 48 holds two, because
    // member 50 needs its own; counting starts again at 51, stops at 70 for the same reason, and
    // goes on from 71.
    EXPECT_EQ(firsts, (std::vector<int64_t>{0, 16, 32, 48, 50, 51, 67, 70, 71, 87}));
    struct Found {
        int64_t entry;
        int64_t window;
        int32_t index;
    };
    // Entry 100 is the record of member 50, which the made header replaces, so no window holds it;
    // 101 is the member's header and index 0. Entries 140 and 141 belong to the host-only member
    // 70. The last window starts at member 87, entry 174, so entry 199 has index 25. Entry 200 is
    // past the end.
    const Found found[] = {{0, 0, 0},   {31, 0, 31},   {32, 1, 0},    {99, 3, 3},  {100, -1, -1}, {101, 4, 0},
                           {102, 5, 0}, {140, -1, -1}, {141, -1, -1}, {142, 8, 0}, {199, 9, 25},  {200, -1, -1}};
    for (const Found &f : found) {
        SCOPED_TRACE(f.entry);
        const int64_t window = WindowOfEntry(windows, f.entry);
        EXPECT_EQ(window, f.window);
        if (window >= 0) {
            EXPECT_EQ(ModuleIndex(windows[static_cast<size_t>(window)], f.entry), f.index);
        }
    }
}

TEST(MadeHeaderTest, HoldsTheNameAndSizeAsTheModuleReadsThemWithItsChecksumMadeAgain) {
    MemberRecord member{};
    // The stored size is set and the full size stays 0, so the 999 read back below shows that the
    // made header carries the bytes stored.
    member.stored = 999;
    member.mtime = 1600000000;
    member.mode = 0750;
    member.flags = kFlagHasTime | kFlagHasMode;
    struct NameCase {
        std::string path;
        std::string name;
    };
    // The last part of the path is taken, without a slash at its end that would make the file look
    // like a directory. A long name is shortened in front of its extension: 95 letters and ".dat"
    // are 99 bytes, one less than the field holds. Where no usable part is left, as in "/" or
    // "a/..", the name is "file".
    const std::vector<NameCase> names = {
        {"dir/sub/file.txt", "file.txt"},
        {"dir/" + std::string(120, 'n') + ".dat", std::string(95, 'n') + ".dat"},
        {"cut/at/slash/", "slash"},
        {"/", "file"},
        {"a/..", "file"},
    };
    for (const NameCase &c : names) {
        SCOPED_TRACE(c.path);
        unsigned char made[512];
        MakeModuleHeader(member, c.path, made);
        // Read back with the format's own functions and not compared byte by byte, so the test
        // holds the header to what a reader makes of it.
        EXPECT_TRUE(tarformat::ChecksumMatches(made));
        const tarformat::Layout layout = tarformat::ChooseLayout(made);
        EXPECT_FALSE(layout.extended);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(made), tarformat::NameLength(made, layout)), c.name);
        EXPECT_TRUE(tarformat::SizeFieldValid(made, layout));
        EXPECT_EQ(tarformat::MemberSize(made, layout), 999u);
        uint64_t time = 0;
        ASSERT_TRUE(tarformat::ModificationTime(made, layout, &time));
        EXPECT_EQ(time, 1600000000u);
        EXPECT_EQ(tarformat::TypeOf(made, layout), tarformat::kTypeFile);
        uint32_t mode = 0;
        ASSERT_TRUE(tarformat::PermissionBits(made, &mode));
        EXPECT_EQ(mode, 0750u);
    }
}

// A reader over bytes in memory that counts its reads and fails them all
// once told to.
struct CountingReader {
    ArchiveReader reader;  // first: handed back to its slots
    MemoryReader memory;
    int64_t reads = 0;
    bool failing = false;
};

int32_t CountingReadAt(ArchiveReader *reader, int64_t offset, void *buffer, int32_t count) {
    // The function receives the address of the reader field, which is also the address of the
    // whole struct. A field placed before it would make this cast point at the wrong place.
    auto *counting = reinterpret_cast<CountingReader *>(reader);
    ++counting->reads;
    // The count goes up before this check, so a failed read is counted as well.
    if (counting->failing) return -1;
    return ReadAt(&counting->memory.reader, offset, buffer, count);
}

int64_t CountingSize(ArchiveReader *reader) {
    return KnownSize(&reinterpret_cast<CountingReader *>(reader)->memory.reader);
}

// Opens the memory reader and fills the outer function slots; the count and the failing flag are
// left as they are.
void CountingReaderOpen(CountingReader *counting, const std::vector<unsigned char> &bytes) {
    MemoryReaderOpen(&counting->memory, bytes.data(), static_cast<int64_t>(bytes.size()));
    counting->reader.readAt = CountingReadAt;
    counting->reader.size = CountingSize;
}

// Goes through the stream's function table, the same way in that the module has.
int32_t StreamRead(WindowStream *stream, void *buffer, int32_t count) {
    return stream->host.read(&stream->host, buffer, count);
}

TEST(WindowStreamTest, BeginsAtTheWindowEndsAfterItAndServesItsLeadAndKeptBlocks) {
    std::vector<unsigned char> bytes(8192);
    // Each block of 512 is filled with its number plus one, from 1 to 16, so a single byte tells
    // which block was read. Offset 2048 is block 4 and gives 5.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i / 512 + 1);
    CountingReader counting;
    CountingReaderOpen(&counting, bytes);
    ArchiveReader *base = &counting.reader;

    WindowStream stream;
    ASSERT_TRUE(WindowStreamOpen(&stream, base, 2048, 4096));
    HostStream *host = &stream.host;
    ASSERT_EQ(host->rewind(host), 1);
    unsigned char block[600];
    EXPECT_EQ(StreamRead(&stream, block, 512), 512);
    EXPECT_EQ(block[0], 5) << "position 0 is the window's first byte";
    EXPECT_EQ(host->tell(host), 512);
    // Position 1536 in a window that starts at 2048 is byte 3584 of the archive, block 7, filled
    // with 8. The window is 2048 long, so 512 bytes are left for the 600 asked.
    ASSERT_EQ(host->seek(host, 1536, 0), 1);
    EXPECT_EQ(StreamRead(&stream, block, 600), 512) << "nothing after the window's end";
    EXPECT_EQ(block[0], 8);
    EXPECT_EQ(StreamRead(&stream, block, 512), 0);
    // A position before the window's start is refused, although the archive does have bytes there.
    EXPECT_EQ(host->seek(host, -1, 0), 0);

    // A made header before the member's data.
    unsigned char lead[512];
    memset(lead, 'L', sizeof lead);
    // The lead takes positions 0 to 511 and the data from 4096 follow at 512. The read of 600
    // crosses the joint and ends with 88 bytes of block 8, filled with 9. The length is 512 + 1024
    // = 1536.
    ASSERT_TRUE(WindowStreamOpenLed(&stream, base, lead, 4096, 5120));
    ASSERT_EQ(host->rewind(host), 1);
    EXPECT_EQ(StreamRead(&stream, block, 600), 600);
    EXPECT_EQ(block[511], 'L');
    EXPECT_EQ(block[512], 9);
    EXPECT_EQ(stream.length, 1536);

    // Kept header blocks are read from memory, and only header reads.
    ASSERT_TRUE(WindowStreamOpen(&stream, base, 0, 8192));
    std::vector<unsigned char> keptBytes(1024, 'K');
    const int64_t positions[] = {0, 4096};
    // The kept blocks hold 'K', which the archive does not have at these places, so a 'K' can have
    // come from memory alone.
    WindowStreamKeep(&stream, KeptBlocks{positions, keptBytes.data(), 2});
    counting.reads = 0;
    ASSERT_EQ(host->rewind(host), 1);
    EXPECT_EQ(StreamRead(&stream, block, 512), 512);
    EXPECT_EQ(block[0], 'K');
    ASSERT_EQ(host->seek(host, 4096, 0), 1);
    EXPECT_EQ(StreamRead(&stream, block, 512), 512);
    EXPECT_EQ(block[0], 'K');
    EXPECT_EQ(counting.reads, 0);
    // The stream stands at 4608 after the kept block at 4096. That is block 9, filled with 10, and
    // the first read that has to go to the archive.
    EXPECT_EQ(StreamRead(&stream, block, 512), 512) << "data after a header";
    EXPECT_EQ(block[0], 10);
    EXPECT_EQ(counting.reads, 1);

    // A failing reader and a stop flag fail the read, and say so once.
    counting.failing = true;
    // Moves away from the kept blocks first, since a read served from memory would succeed even
    // with a failing reader.
    ASSERT_EQ(host->seek(host, 512, 0), 1);
    EXPECT_EQ(StreamRead(&stream, block, 512), -1);
    char reason[kWindowFailureSize];
    EXPECT_TRUE(WindowStreamTakeFailure(&stream, reason));
    EXPECT_STREQ(reason, "the archive could not be read");
    // Taking the reason clears it, so one failure is not reported a second time for a later call.
    EXPECT_FALSE(WindowStreamTakeFailure(&stream, reason));
    // The reader works again from here, which leaves the stop flag as the one cause the next
    // failure can have.
    counting.failing = false;
    std::atomic<bool> stop{true};
    stream.stop = &stop;
    EXPECT_EQ(StreamRead(&stream, block, 512), -1);
    EXPECT_TRUE(WindowStreamTakeFailure(&stream, reason));
    EXPECT_STREQ(reason, "interrupted");

    // Windows beyond 32 bits are refused; a window far into a large archive is not.
    EXPECT_FALSE(WindowStreamOpen(&stream, base, 0, INT64_C(1) << 31));
    // The start is 5 GiB into the archive and the length is 2147483647. The bound applies to the
    // length, and it is met exactly.
    EXPECT_TRUE(WindowStreamOpen(&stream, base, INT64_C(5) << 30, (INT64_C(5) << 30) + INT32_MAX));
}

// The shipped module, loaded as our hosts load it, reading windows.
class ModuleOverWindows : public ::testing::Test {
protected:
    // Loads the module and has it fill the table. A failed assertion here keeps the test itself
    // from running, so the tests can use the table without checking it.
    void SetUp() override {
        char error[kHostErrorSize];
        library = HostLoadModule(TARHOST_TEST_MODULE, error);
        ASSERT_NE(library, nullptr) << error;
        auto getInterface = reinterpret_cast<GetInterfaceFunction>(HostFindFunction(library, "GetInterface"));
        ASSERT_NE(getInterface, nullptr);
        ASSERT_EQ(getInterface(&table), &table);
    }
    void TearDown() override {
        // The test framework calls this even after a setup that failed, when there may be no
        // library to unload.
        if (library != nullptr) HostUnloadModule(library);
    }
    // Opens the module over window; the stream must outlive the handle.
    ArchiveHandle *Open(WindowStream *stream, ArchiveReader *base, const ArchiveWindow &window, const Cut &cut) {
        if (window.kind == kWindowMadeHeader) {
            const MemberRecord &member = cut.map.members[static_cast<size_t>(window.firstMember)];
            unsigned char made[512];
            // This buffer is gone once the block ends, while the module reads through the stream
            // later on, so the stream must not depend on it after it is opened.
            MakeModuleHeader(member, MemberPath(cut.map, member), made);
            EXPECT_TRUE(WindowStreamOpenLed(stream, base, made, window.start, window.end));
        } else {
            EXPECT_TRUE(WindowStreamOpen(stream, base, window.start, window.end));
        }
        ArchiveHandle *handle = nullptr;
        // Expected and not asserted, since a function that returns a value cannot use a fatal
        // assertion. After a failure the caller gets whatever handle the module left, null at the
        // start.
        EXPECT_EQ(table.openArchive(&stream->host, nullptr, 0, 0, &handle), TR_OK);
        return handle;
    }
    // Takes an entry number of the whole archive, finds the window that holds it and extracts by
    // the index the module uses there. The module is opened afresh for each call, over that window
    // alone.
    std::string Extract(const Cut &cut, ArchiveReader *base, int64_t entry) {
        for (const ArchiveWindow &window : cut.windows) {
            const int32_t index = ModuleIndex(window, entry);
            // A negative index means that the window does not show this entry to the module.
            if (index < 0) continue;
            WindowStream stream;
            ArchiveHandle *handle = Open(&stream, base, window, cut);
            EntryInfo info;
            EXPECT_EQ(table.getEntryInfo(handle, index, &info), TR_OK);
            EXPECT_EQ(table.extractEntry(handle, index, scratch.str().c_str(), 0, 0), TR_OK);
            table.closeArchive(handle);
            // The module may write the file under a name other than the entry's, so the path is
            // built by the same naming function. The file is read after the handle is closed.
            return ReadFile(scratch.path() / tarformat::ExtractedFileName(info.name));
        }
        ADD_FAILURE() << "no window holds entry " << entry;
        return std::string();
    }

    void *library = nullptr;
    ReaderInterface table{};
    ScratchDir scratch;
};

std::string DataOf(int i) {
    // The number makes each member's data different, and the run of letters varies the length from
    // a few bytes to more than one block, so a wrong index or offset shows in the contents.
    return "member " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 700), 'd');
}

TEST_F(ModuleOverWindows, ListsEveryMemberOfTwoAndAHalfThousandAndExtractsPastAWindowsEdge) {
    struct FormCase {
        const char *what;
        bool pax;
        bool gnu;
        int64_t headersPerMember;
    };
    const FormCase forms[] = {{"ustar", false, false, 1}, {"GNU", false, true, 1}, {"pax", true, false, 2}};
    for (const FormCase &form : forms) {
        SCOPED_TRACE(form.what);
        Tar tar;
        for (int i = 0; i < 2500; ++i) {
            const std::string path = "tree/" + std::to_string(i % 7) + "/m" + std::to_string(i);
            if (form.pax) tar.Pax({{"path", path}, {"mtime", "1700000000.5"}});
            Member member = File(path, DataOf(i));
            member.gnu = form.gnu;
            tar.Add(member);
        }
        tar.End();
        CountingReader counting;
        CountingReaderOpen(&counting, tar.bytes());
        const Cut cut = CutArchive(&counting.reader);
        ASSERT_EQ(cut.end, kWalkEnd);
        ASSERT_EQ(cut.map.members.size(), 2500u);
        EXPECT_EQ(cut.map.entries, 2500 * form.headersPerMember);
        ExpectWindowsCover(cut);
        // Rounds up: 2500 headers make 3 windows of at most 1000, and the 5000 of the pax form
        // make 5.
        EXPECT_EQ(cut.windows.size(), static_cast<size_t>(2500 * form.headersPerMember + 999) / 1000);
        // The module lists each window whole, each member's header under the
        // name the walk saw.
        for (const ArchiveWindow &window : cut.windows) {
            WindowStream stream;
            ArchiveHandle *handle = Open(&stream, &counting.reader, window, cut);
            ASSERT_NE(handle, nullptr);
            // The module counts pax headers as entries too, so this is the number of headers in
            // the window and not the number of members.
            EXPECT_EQ(table.getEntryCount(handle), window.entries);
            for (int64_t m = window.firstMember; m < window.firstMember + window.members; ++m) {
                const WalkedMember &member = cut.members[static_cast<size_t>(m)];
                EntryInfo info;
                // The member's own header comes after its records. For the second pax member of a
                // window it is index 3: two headers for the first member, then one record.
                ASSERT_EQ(table.getEntryInfo(handle, ModuleIndex(window, OwnEntry(member.record)), &info), TR_OK);
                EXPECT_EQ(std::string(info.name), member.moduleName);
                EXPECT_EQ(info.size, member.record.size);
            }
            table.closeArchive(handle);
        }
        // Past the first window's edge, by the archive's entry number.
        for (const int i : {0, 999, 1000, 1501, 2499}) {
            const MemberRecord &member = cut.map.members[static_cast<size_t>(i)];
            EXPECT_EQ(Extract(cut, &counting.reader, OwnEntry(member)), DataOf(i)) << i;
        }
    }
}

TEST_F(ModuleOverWindows, WritesTheDataOfMembersItWouldMisreadThroughAMadeHeader) {
    Tar tar;
    Member paxSized = File("pax/sized.bin", std::string(999, 'p'));
    // Read by its header alone, the member would come out 315 bytes short: 684 in place of 999.
    paxSized.sizeField = 684;
    Member base256 = File("base256.bin", std::string(1300, 'b'));
    base256.base256Size = true;
    base256.gnu = true;
    // The name is exactly 100 bytes and ends in the slash, so the module would take this file for
    // a directory if it were given the header as it is.
    Member slash = File(std::string(99, 's') + "/", "the file under a name cut at a slash");
    slash.gnu = true;
    tar.Add(File("first", "1"))
        .Pax({{"size", "999"}})
        .Add(paxSized)
        .Add(base256)
        .Long('L', std::string(99, 's') + "/last-part")
        .Add(slash)
        .Add(File("after", "still found"))
        .End();
    CountingReader counting;
    CountingReaderOpen(&counting, tar.bytes());
    const Cut cut = CutArchive(&counting.reader);
    ASSERT_EQ(cut.end, kWalkEnd);
    ASSERT_EQ(cut.map.members.size(), 5u);
    ExpectWindowsCover(cut);
    ArchiveReader *base = &counting.reader;
    // Members 1, 2 and 3 each have a window of their own behind a made header. Member 4 is plain
    // again and shows that the windows after them still begin at the right place.
    EXPECT_EQ(Extract(cut, base, OwnEntry(cut.map.members[1])), std::string(999, 'p'));
    EXPECT_EQ(Extract(cut, base, OwnEntry(cut.map.members[2])), std::string(1300, 'b'));
    EXPECT_EQ(Extract(cut, base, OwnEntry(cut.map.members[3])), "the file under a name cut at a slash");
    EXPECT_EQ(Extract(cut, base, OwnEntry(cut.map.members[4])), "still found");
    // The made header takes its name from the whole path, so the file is named after the part that
    // the cut header had lost.
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "last-part"));
}

TEST_F(ModuleOverWindows, ListsAWindowFromTheWalksBlocksWithoutReadingTheArchiveAgain) {
    Tar tar;
    for (int i = 0; i < 40; ++i) tar.Add(File("m" + std::to_string(i), DataOf(i)));
    tar.End();
    CountingReader counting;
    CountingReaderOpen(&counting, tar.bytes());
    const Cut cut = CutArchive(&counting.reader);
    // Forty headers fit one window with room to spare, so a single stream covers the whole list.
    ASSERT_EQ(cut.windows.size(), 1u);
    std::vector<int64_t> positions;
    std::vector<unsigned char> blocks;
    for (const WalkedMember &member : cut.members) {
        positions.push_back(member.record.header);
        // The two lists run in step: the block at 512 * i belongs to position i.
        blocks.insert(blocks.end(), member.header, member.header + 512);
    }
    WindowStream stream;
    ASSERT_TRUE(WindowStreamOpen(&stream, &counting.reader, cut.windows[0].start, cut.windows[0].end));
    // The kept blocks are passed as pointers into the two vectors. Both are complete by now;
    // adding to them later could move their storage away from under the stream.
    WindowStreamKeep(&stream, KeptBlocks{positions.data(), blocks.data(), static_cast<int32_t>(positions.size())});
    counting.failing = true;  // any read of the archive fails from here on
    ArchiveHandle *handle = nullptr;
    ASSERT_EQ(table.openArchive(&stream.host, nullptr, 0, 0, &handle), TR_OK);
    EXPECT_EQ(table.getEntryCount(handle), 40);
    // A read that went to the archive would have failed and left a reason here, so this shows that
    // the kept headers were enough for the whole list.
    EXPECT_FALSE(WindowStreamTakeFailure(&stream, nullptr));
    table.closeArchive(handle);
}

// A reader over a decoder: it serves offsets in increasing order only, and
// fails a read that goes back.
struct ForwardReader {
    ArchiveReader reader;  // first: handed back to its slots
    MemoryReader memory;
    int64_t reached = 0;
    bool wentBack = false;
};

int32_t ForwardReadAt(ArchiveReader *reader, int64_t offset, void *buffer, int32_t count) {
    auto *forward = reinterpret_cast<ForwardReader *>(reader);
    // Skipping ahead is allowed, and so is going on exactly where the last read ended. Reading
    // even one byte again is not.
    if (offset < forward->reached) {
        forward->wentBack = true;
        return -1;
    }
    const int32_t got = ReadAt(&forward->memory.reader, offset, buffer, count);
    // Moves past the bytes that were really delivered, so a read at the end that gives nothing
    // leaves the mark where it is.
    if (got > 0) forward->reached = offset + got;
    return got;
}

int64_t ForwardSize(ArchiveReader *reader) {
    return KnownSize(&reinterpret_cast<ForwardReader *>(reader)->memory.reader);
}

// The mark of how far it has read is not reset here; whoever opens the same reader a second time
// has to do that.
void ForwardReaderOpen(ForwardReader *forward, const std::vector<unsigned char> &bytes) {
    MemoryReaderOpen(&forward->memory, bytes.data(), static_cast<int64_t>(bytes.size()));
    forward->reader.readAt = ForwardReadAt;
    forward->reader.size = ForwardSize;
}

// Each part as "kind members entries firstEntry [m]" (m: every entry from
// the module), and the paths in order.
struct Parts {
    std::vector<std::string> parts;
    std::vector<std::string> paths;
    int stopAfter = -1;
};

bool TakePart(void *context, const ListedPart &part) {
    auto *parts = static_cast<Parts *>(context);
    // Starts false for a part without entries, so that such a part is not marked as coming from
    // the module; otherwise a single entry from elsewhere is enough to lose the mark.
    bool module = part.entryCount > 0;
    for (int32_t i = 0; i < part.entryCount; ++i) module = module && part.entries[i].fromModule;
    parts->parts.push_back(std::to_string(part.window->kind) + " " + std::to_string(part.memberCount) + " " +
                           std::to_string(part.entryCount) + " @" + std::to_string(part.firstEntry) +
                           (module ? " m" : ""));
    for (int32_t i = 0; i < part.memberCount; ++i) parts->paths.push_back(part.members[i].path);
    // The part is recorded before this is decided, so a limit of 2 lets two parts through and then
    // stops. The default of -1 sets no limit.
    return parts->stopAfter < 0 || static_cast<int>(parts->parts.size()) < parts->stopAfter;
}

TEST_F(ModuleOverWindows, ListsWindowByWindowReadingTheArchiveOnceAndInOrder) {
    Tar tar;
    std::vector<std::string> expected;
    for (int i = 0; i < 2500; ++i) {
        const std::string path = "pax/" + std::to_string(i);
        tar.Pax({{"path", path}});
        tar.Add(File("m" + std::to_string(i), DataOf(i)));
        expected.push_back(path);
        if (i == 1700) {
            Member sized = File("sized", std::string(999, 'z'));
            // The header says 10 and the pax record 999, which forces a made header in the middle
            // of the archive, behind member 1700.
            sized.sizeField = 10;
            tar.Pax({{"size", "999"}}).Add(sized);
            expected.push_back("sized");
        }
    }
    tar.End();
    ForwardReader forward;
    ForwardReaderOpen(&forward, tar.bytes());
    Parts parts;
    ArchiveListing listing;
    listing.table = &table;
    listing.reader = &forward.reader;
    listing.part = TakePart;
    listing.context = &parts;
    // Cut by their headers alone: no window grows past its bytes' bound.
    listing.windowSpan = 0;
    // The archive has to be walked and listed in one pass. If the module went back to the archive
    // for headers the walk had already read, the forward reader would fail the read.
    ASSERT_EQ(ListByWindows(&listing), kListingWhole) << listing.problem;
    EXPECT_FALSE(forward.wentBack);
    EXPECT_EQ(parts.paths, expected);
    // The 1701 members up to the odd one have 3402 headers: three full windows and one of 201
    // members cut short. The odd member's part counts both its pax header and its own, and has no
    // "m", since the module does not supply them all. The 799 members after it make one full
    // window and one of 299.
    const std::vector<std::string> windows = {"0 500 1000 @0 m",   "0 500 1000 @1000 m", "0 500 1000 @2000 m",
                                              "0 201 402 @3000 m", "1 1 2 @3402",        "0 500 1000 @3404 m",
                                              "0 299 598 @4404 m"};
    EXPECT_EQ(parts.parts, windows);
    EXPECT_EQ(listing.members, 2501);
    EXPECT_EQ(listing.entries, 5002);

    // Stopped by the caller after its second window.
    Parts stopped;
    stopped.stopAfter = 2;
    ForwardReaderOpen(&forward, tar.bytes());
    // Opening again does not put this back, and with the old mark the first read at offset 0 would
    // count as going back.
    forward.reached = 0;
    listing.context = &stopped;
    EXPECT_EQ(ListByWindows(&listing), kListingStopped);
    EXPECT_EQ(stopped.parts.size(), 2u);
}

// Members of 40 KiB: the first window is listed once it spans 64 KiB, and
// each later one may span twice what the one before did, so the first lines
// come as soon as their headers are read and the module still meets few
// windows later on.
TEST_F(ModuleOverWindows, ListsItsFirstLargeMembersAtOnceAndLaterWindowsGrow) {
    // The five windows come to 2 + 4 + 7 + 13 + 14 = 40 members, each taking 41472 bytes with its
    // header.
    Tar tar;
    for (int i = 0; i < 40; ++i) tar.Add(File("big" + std::to_string(i), std::string(40 * 1024, 'b')));
    tar.End();
    ForwardReader forward;
    ForwardReaderOpen(&forward, tar.bytes());
    Parts parts;
    ArchiveListing listing;
    listing.table = &table;
    listing.reader = &forward.reader;
    listing.part = TakePart;
    listing.context = &parts;
    listing.windowSpan = 1024 * 1024;
    ASSERT_EQ(ListByWindows(&listing), kListingWhole) << listing.problem;
    // A window closes with the member that carries it over its bound, and the bound doubles from
    // 64 KiB. Two members (82944) pass 65536, four (165888) pass 131072, seven (290304) pass
    // 262144 and thirteen (539136) pass 524288. The 14 that remain stay below 1 MiB and are handed
    // out at the end.
    const std::vector<std::string> windows = {"0 2 2 @0 m", "0 4 4 @2 m", "0 7 7 @6 m", "0 13 13 @13 m",
                                              "0 14 14 @26 m"};
    EXPECT_EQ(parts.parts, windows);
    EXPECT_EQ(parts.paths.size(), 40u);
}

TEST_F(ModuleOverWindows, ListsWhatLiesBeforeDamageAndSaysWhere) {
    Tar tar;
    for (int i = 0; i < 1200; ++i) tar.Add(File("m" + std::to_string(i), "x"));
    std::vector<unsigned char> bytes = tar.bytes();
    // Each member takes 1024 bytes. Taking off the last data block and 300 bytes more leaves 212
    // bytes of the last header.
    bytes.resize(bytes.size() - 512 - 300);  // the last header cut short
    MemoryReader memory;
    MemoryReaderOpen(&memory, bytes.data(), static_cast<int64_t>(bytes.size()));
    Parts parts;
    ArchiveListing listing;
    listing.table = &table;
    listing.reader = &memory.reader;
    listing.part = TakePart;
    listing.context = &parts;
    ASSERT_EQ(ListByWindows(&listing), kListingDamaged);
    // The members before the cut are handed to the caller although the listing ends in damage,
    // those of the unfinished second window included. Entry numbers start at 0, so the cut header
    // is entry 1199.
    EXPECT_EQ(parts.paths.size(), 1199u);
    EXPECT_EQ(listing.damage.kind, kWalkHeaderCut);
    EXPECT_EQ(listing.damage.entry, 1199);
}

}  // namespace
