// Archives no careful writer makes, and files that are no archive at all:
// what the open answers, what it lists and warns about, and what an
// extraction then writes.  The size-field spellings, a corrupted first
// header, zero blocks and the stream failures of the open are in
// scan_test.cpp and interface_test.cpp.
#include <string.h>

#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tarformat/header.h"
#include "tests/support/scan_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Files = std::map<std::string, std::string>;

void Append(Bytes &bytes, const std::string &text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

std::string Shown(const std::string &name) {
    return name.size() > 50 ? "..." + name.substr(name.size() - 47) : name;
}

// One extraction and the directory's whole contents after it.
struct Extraction {
    int32_t index;
    int32_t result;
    Files files;
};

struct MalformedCase {
    const char *label;
    std::function<Bytes()> build;
    StreamCues cues;  // for the open and again for each extraction
    int32_t openResult;
    std::vector<ListedEntry> entries;  // dates are not compared when empty here
    int32_t warnings;
    std::vector<Extraction> extractions;
};

void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.label; }

const std::string kHello = "hello";

Bytes FirstMember() { return ArchiveBuilder().Add({"first.txt", kHello}).bytes(); }

std::string Filler(size_t size, char seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 13);
    return data;
}

const std::string kSecond = Filler(2000, 'S');

Bytes TruncatedInHeader() {
    Bytes bytes = FirstMember();
    const auto second = ArchiveBuilder().Add({"second.bin", kSecond}).bytes();
    bytes.insert(bytes.end(), second.begin(), second.begin() + 100);
    return bytes;
}

Bytes TruncatedInData() {
    Bytes bytes = FirstMember();
    const auto second = ArchiveBuilder().Add({"second.bin", kSecond}).bytes();
    bytes.insert(bytes.end(), second.begin(), second.begin() + 512 + 700);
    return bytes;
}

Bytes SizePastTheEnd() {
    Block huge = MakeHeader({"huge.bin", ""});
    Poke(huge, SizeOffset(Layout::Standard), std::string("07777777777\0", 12));
    Bytes bytes = FirstMember();
    const Block &raw = huge;
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    Append(bytes, std::string(300, 'h'));
    return bytes;
}

// Every byte of the block is text: the name runs into the other fields, and
// the size and time fields end in a space, not a zero byte.
Block NameWithoutZero(Layout kind) {
    Block block;
    block.fill('n');
    if (kind == Layout::Extended)
        Poke(block, tarformat::extended::kMarker.offset, tarformat::extended::kMarkerText);
    Poke(block, SizeOffset(kind), "00000000012 ");
    Poke(block, TimeOffset(kind), "14524770400 ");  // 1700000000
    return block;
}

Bytes WithNameWithoutZero(Layout layout) {
    return ArchiveBuilder().AddRaw(NameWithoutZero(layout), 1).Add({"after.txt", "after"}).End().bytes();
}

Bytes Filled(unsigned char byte, bool memberBefore) {
    Bytes bytes = memberBefore ? FirstMember() : Bytes{};
    bytes.insert(bytes.end(), 512, byte);
    Append(bytes, "more bytes of the same kind");
    return bytes;
}

Bytes TwelveDigits() {
    Block header = MakeHeader({"twelve.bin", ""});
    // 1750 octal is 1000; the digits fill the field and touch the time field.
    Poke(header, SizeOffset(Layout::Standard), "000000001750");
    const std::string data = Filler(1000, 'T');
    Bytes bytes = ArchiveBuilder().AddRaw(header).bytes();
    Append(bytes, data);
    bytes.insert(bytes.end(), 24 + 1024, 0);
    return bytes;
}

// A size field without digits but a member's data after it: the member is
// empty, so its data block is read as the next header.
Bytes BlankSizeBeforeData(const std::string &field) {
    Block header = MakeHeader({"blank.bin", ""});
    Poke(header, SizeOffset(Layout::Standard), field);
    return ArchiveBuilder().AddRaw(header, 1).Add({"after.txt", "after"}).End().bytes();
}

// Empty members a, b, c, d: a tell that answers two blocks too far sends
// the seek after a to d, and the one after d past the end.
Bytes FourEmptyMembers() { return ArchiveBuilder().Add({"a"}).Add({"b"}).Add({"c"}).Add({"d"}).bytes(); }

const std::string kLongName = "long/" + std::string(150, 'p') + ".txt";

Bytes GnuLongName() {
    Block record = MakeHeader({"././@LongLink", kLongName + '\0'});
    Poke(record, TypeOffset(), "L");
    const std::string payload = kLongName + '\0';
    Bytes bytes = ArchiveBuilder().AddRaw(record).bytes();
    Append(bytes, payload);
    bytes.insert(bytes.end(), 512 - payload.size() % 512, 0);
    const auto member = ArchiveBuilder().Add({kLongName.substr(0, 100), "data"}).End().bytes();
    bytes.insert(bytes.end(), member.begin(), member.end());
    return bytes;
}

std::string PaxRecord() {
    // "<length> path=<name>\n", the length counting itself.
    const std::string body = " path=" + kLongName + "\n";
    return std::to_string(body.size() + 3) + body;
}

Bytes PaxHeader() {
    Block extended = MakeHeader({"./PaxHeaders.1/file", PaxRecord()});
    Poke(extended, TypeOffset(), "x");
    Bytes bytes = ArchiveBuilder().AddRaw(extended).bytes();
    const std::string record = PaxRecord();
    Append(bytes, record);
    bytes.insert(bytes.end(), 512 - record.size() % 512, 0);
    const auto member = ArchiveBuilder().Add({"file", "data"}).End().bytes();
    bytes.insert(bytes.end(), member.begin(), member.end());
    return bytes;
}

// What zipfile.ZipFile(out, "w", ZIP_STORED).writestr(ZipInfo("hello.txt",
// (2023, 11, 14, 22, 13, 20)), b"hello from zipfile\n") writes: 135 bytes,
// less than a header, so that alone is an archive without entries.  Padded
// to a whole block, offset 124 holds '7' and ':'.
const unsigned char kZip[] = {
    0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0xaa, 0xb1, 0x6e, 0x57, 0xd1, 0xfa, 0xa9,
    0xda, 0x13, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x68, 0x65, 0x6c, 0x6c,
    0x6f, 0x2e, 0x74, 0x78, 0x74, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x20, 0x66, 0x72, 0x6f, 0x6d, 0x20, 0x7a,
    0x69, 0x70, 0x66, 0x69, 0x6c, 0x65, 0x0a, 0x50, 0x4b, 0x01, 0x02, 0x14, 0x03, 0x14, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xaa, 0xb1, 0x6e, 0x57, 0xd1, 0xfa, 0xa9, 0xda, 0x13, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00,
    0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x2e, 0x74, 0x78, 0x74, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x37, 0x00, 0x00, 0x00, 0x3a, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The signature and the IHDR chunk of a one-pixel image, followed by zero
// bytes up to a whole block (PngBlock).  The name is the signature up to the
// chunk length's zero byte; size and time are zeros.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89,
};
const std::string kPngName = "\x89PNG\r\n\x1a\n";

// Bytes padded with zero bytes to a whole block.
Bytes OneBlock(const unsigned char *bytes, size_t size) {
    Bytes block(bytes, bytes + size);
    block.resize(tarformat::kBlockSize, 0);
    return block;
}

Bytes PngBlock() { return OneBlock(kPng, sizeof kPng); }

Bytes RandomBytes() {
    // mt19937's output is the same everywhere; a distribution's is not.
    std::mt19937 engine(1234);
    Bytes bytes(8192);
    for (unsigned char &byte : bytes) byte = static_cast<unsigned char>(engine() & 0xFF);
    return bytes;
}

std::vector<MalformedCase> Cases() {
    return {
        {"TruncatedInAHeader",
         TruncatedInHeader,
         {},
         TR_OK,
         // A header cut short is where the archive ends: no entry for it.
         {{"first.txt", 5, ""}},
         0,
         {{1, TR_BAD_INDEX, {}}, {0, TR_OK, {{"first.txt", kHello}}}}},
        {"TruncatedInMemberData",
         TruncatedInData,
         {},
         TR_OK,
         {{"first.txt", 5, ""}, {"second.bin", 2000, ""}},
         0,
         {{1, TR_FAILED, {}}, {0, TR_OK, {{"first.txt", kHello}}}}},
        {"SizePointsPastTheEnd",
         SizePastTheEnd,
         {},
         TR_OK,
         {{"first.txt", 5, ""}, {"huge.bin", 1073741823, ""}},
         0,
         {{1, TR_FAILED, {}}, {0, TR_OK, {{"first.txt", kHello}}}}},
        {"NameWithoutAnyZeroByte",
         [] { return WithNameWithoutZero(Layout::Standard); },
         {},
         TR_OK,
         {{Shown(std::string(100, 'n')), 10, "11/14/2023 22:13"}, {"after.txt", 5, ""}},
         0,
         {{0, TR_OK, {{Shown(std::string(100, 'n')), std::string(10, 'x')}}}}},
        {"ExtendedNameWithoutAnyZeroByte",
         [] { return WithNameWithoutZero(Layout::Extended); },
         {},
         TR_OK,
         {{Shown(std::string(260, 'n')), 10, "11/14/2023 22:13"}, {"after.txt", 5, ""}},
         0,
         {{0, TR_OK, {{Shown(std::string(260, 'n')), std::string(10, 'x')}}}}},
        {"AllBytesFF", [] { return Filled(0xFF, false); }, {}, TR_OK, {}, 1, {{0, TR_BAD_INDEX, {}}}},
        {"AllBytesAAfterAMember",
         [] { return Filled('A', true); },
         {},
         TR_OK,
         {{"first.txt", 5, ""}},
         1,
         {{0, TR_OK, {{"first.txt", kHello}}}}},
        {"TwelveDigitsWithoutTerminator",
         TwelveDigits,
         {},
         TR_OK,
         {{"twelve.bin", 1000, ""}},
         0,
         {{0, TR_OK, {{"twelve.bin", Filler(1000, 'T')}}}}},
        {"SizeAllSpacesBeforeData",
         [] { return BlankSizeBeforeData(std::string(12, ' ')); },
         {},
         TR_OK,
         {{"blank.bin", 0, ""}},
         1,
         {{0, TR_OK, {{"blank.bin", ""}}}}},
        {"SizeAllZeroBytesBeforeData",
         [] { return BlankSizeBeforeData(std::string(12, '\0')); },
         {},
         TR_OK,
         {{"blank.bin", 0, ""}},
         1,
         {{0, TR_OK, {{"blank.bin", ""}}}}},
        {"TellOneByteTooSmall", FourEmptyMembers, {TellOff(-1)}, TR_OPEN_FAILED, {}, 0, {}},
        {"TellTwoBlocksTooLarge",
         FourEmptyMembers,
         {TellOff(1024)},
         TR_OK,
         {{"a", 0, ""}, {"d", 0, ""}},
         0,
         {{1, TR_OK, {{"d", ""}}}, {0, TR_OK, {{"a", ""}, {"d", ""}}}}},
        {"GnuLongNameRecord",
         GnuLongName,
         {},
         TR_OK,
         {{"././@LongLink", static_cast<int32_t>(kLongName.size() + 1), ""},
          {Shown(kLongName.substr(0, 100)), 4, ""}},
         0,
         {{0, TR_OK, {{"@LongLink", kLongName + '\0'}}},
          {1, TR_OK, {{"@LongLink", kLongName + '\0'}, {Shown(kLongName.substr(0, 100)), "data"}}}}},
        // Both entries end in "file": the member replaces its own pax record.
        {"PaxHeader",
         PaxHeader,
         {},
         TR_OK,
         {{"./PaxHeaders.1/file", static_cast<int32_t>(PaxRecord().size()), ""}, {"file", 4, ""}},
         0,
         {{0, TR_OK, {{"file", PaxRecord()}}}, {1, TR_OK, {{"file", "data"}}}}},
        {"ZipFile",
         [] { return Bytes(std::begin(kZip), std::end(kZip)); },
         {},
         TR_OK,
         {},
         0,
         {{0, TR_BAD_INDEX, {}}}},
        {"ZipFileFillingABlock",
         [] { return OneBlock(kZip, sizeof kZip); },
         {},
         TR_OK,
         {},
         1,
         {{0, TR_BAD_INDEX, {}}}},
        {"PngHeader", PngBlock, {}, TR_OK, {{kPngName, 0, ""}}, 0, {}},
        {"PngHeaderAlone", [] { return Bytes(std::begin(kPng), std::end(kPng)); }, {}, TR_OK, {}, 0, {}},
        {"RandomBytes", RandomBytes, {}, TR_OK, {}, 1, {{0, TR_BAD_INDEX, {}}}},
    };
}

class MalformedArchiveTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedArchiveTest, OpensListsAndExtractsAsExpected) {
    ZoneGuard zone("UTC0");
    const MalformedCase &c = GetParam();
    OpenedArchive archive(c.build(), c.cues);
    ASSERT_EQ(archive.result, c.openResult);
    EXPECT_EQ(archive.Warnings(), c.warnings);
    if (c.openResult != TR_OK) {
        EXPECT_EQ(archive.handle, nullptr);
        EXPECT_EQ(archive.counting.live, 0);
        return;
    }
    const auto entries = archive.Entries();
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, c.entries[i].name) << i;
        EXPECT_EQ(entries[i].size, c.entries[i].size) << i;
        if (!c.entries[i].date.empty()) {
            EXPECT_EQ(entries[i].date, c.entries[i].date) << i;
        }
    }
    ScratchDir scratch;
    for (const Extraction &x : c.extractions) {
        archive.stream.Recue(c.cues);
        EXPECT_EQ(ExtractEntry(archive.handle, x.index, scratch.str().c_str(), 0, 0), x.result)
            << "extracting " << x.index;
        Files found;
        for (const std::string &name : scratch.Listing()) found[name] = ReadFile(scratch.path() / name);
        EXPECT_EQ(found, x.files) << "after extracting " << x.index;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, MalformedArchiveTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MalformedCase> &info) {
                             return std::string(info.param.label);
                         });

// An image's first bytes in the header's place list as one entry named by
// the signature itself.  Whether such a name can be written is the file
// system's business, so only the platform without name rules is asked to.
TEST(MalformedArchiveNameTest, PngSignatureIsWrittenWhereNamesHaveNoRules) {
    if (kPlatformNaming.windowsRules) GTEST_SKIP() << "control characters in a Windows name";
    OpenedArchive archive(PngBlock());
    ASSERT_EQ(GetEntryCount(archive.handle), 1);
    ScratchDir scratch;
    EXPECT_EQ(ExtractEntry(archive.handle, 0, scratch.str().c_str(), 0, 0), TR_OK);
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{kPngName});
}

TEST(MalformedArchiveSizeTest, HundredThousandMembersListAThousandAndWalkToTheEnd) {
    constexpr int32_t kMembers = 100000;
    ArchiveBuilder builder;
    char name[16];
    for (int32_t i = 0; i < kMembers; ++i) {
        snprintf(name, sizeof name, "m%06d", i);
        builder.Add({name, ""});
    }
    const auto &bytes = builder.End().bytes();
    OpenedArchive archive(bytes);
    ASSERT_EQ(archive.result, TR_OK);
    EXPECT_EQ(archive.Warnings(), 0);
    ASSERT_EQ(GetEntryCount(archive.handle), 1000);
    EXPECT_EQ(archive.counting.live, 2);
    // Every header was read and passed over, the last one too: the zero
    // block after it ended the walk.
    EXPECT_EQ(archive.stream.calls().seeks, kMembers);
    EXPECT_EQ(archive.stream.calls().reads, kMembers + 1);
    EXPECT_EQ(archive.stream.position(), kMembers * 512 + 512);
    const auto entries = archive.Entries();
    EXPECT_EQ(entries[999].name, "m000999");
    ScratchDir scratch;
    archive.stream.Recue({});
    EXPECT_EQ(ExtractEntry(archive.handle, 999, scratch.str().c_str(), 0, 0), TR_OK);
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"m000999"});
    // The extraction stops at its member.
    EXPECT_EQ(archive.stream.calls().seeks, 999);
}

}  // namespace
