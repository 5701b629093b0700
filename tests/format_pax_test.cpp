// format_pax_test.cpp - tarformat's rules for a member's full path: pax
// records read as the standard spells them (and refused where they are
// not), pax times, the ustar prefix only under the POSIX magic, GNU long
// names.  Tables of byte strings, each with what a reader must make of it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "tarformat/pax.h"

namespace {

// Only casts the pointer and copies nothing, so the string must outlive its use. A C string passed
// here becomes a temporary that lasts to the end of the full expression: long enough for one
// parser call, not for keeping the pointer.
const unsigned char *Bytes(const std::string &text) { return reinterpret_cast<const unsigned char *>(text.data()); }

struct PaxCase {
    const char *name;
    std::string data;
    std::vector<std::string> records;  // "key=value" for each record read
    int end;                           // how the reading ends
};

// A record's leading number counts the whole record: its own digits, the space, the key, the
// equals sign, the value and the newline. For 19 path=docs/a.txt that is 2 + 1 + 15 + 1 = 19. The
// length alone bounds the value, which is why newlines, equals signs and zero bytes can stand
// inside it.
const PaxCase kPaxCases[] = {
    {"one record", "19 path=docs/a.txt\n", {"path=docs/a.txt"}, tarformat::kPaxRecordsEnd},
    {"several, as GNU tar writes them",
     "30 mtime=1709294400.123456789\n20 atime=1709294400\n",
     {"mtime=1709294400.123456789", "atime=1709294400"},
     tarformat::kPaxRecordsEnd},
    {"a value with a newline and an equals sign",
     std::string("18 path=a\nb=c.txt\n"),
     {"path=a\nb=c.txt"},
     tarformat::kPaxRecordsEnd},
    {"a value with a zero byte",
     std::string("12 path=a\0b\n", 12),
     {std::string("path=a\0b", 8)},
     tarformat::kPaxRecordsEnd},
    {"an empty value", "9 uname=\n", {"uname="}, tarformat::kPaxRecordsEnd},
    {"zero bytes after the records", std::string("11 path=ab\n\0\0\0", 14), {"path=ab"}, tarformat::kPaxRecordsEnd},
    {"a length too long for the data", "99 path=docs\n", {}, tarformat::kPaxMalformed},
    {"a length too short", "5 path=docs\n", {}, tarformat::kPaxMalformed},
    {"no space after the length", "12path=docs\n", {}, tarformat::kPaxMalformed},
    {"no newline at the record's end", "12 path=docsX", {}, tarformat::kPaxMalformed},
    {"no equals sign", "11 pathxyz\n", {}, tarformat::kPaxMalformed},
    {"an empty key", "9 =value\n", {}, tarformat::kPaxMalformed},
    {"no length", " path=x\n", {}, tarformat::kPaxMalformed},
    {"a good record, then a bad one", "11 path=ab\nzz\n", {"path=ab"}, tarformat::kPaxMalformed},
    {"a length of more digits than any archive", "99999999999999999999999 path=x\n", {}, tarformat::kPaxMalformed},
};

TEST(PaxRecordsTest, RecordsAreReadAsTheStandardSpellsThem) {
    for (const PaxCase &item : kPaxCases) {
        SCOPED_TRACE(item.name);
        std::vector<std::string> read;
        // The reading position, carried from one call to the next; it starts at 0 and must be left
        // alone between calls.
        size_t at = 0;
        tarformat::PaxRecord record{};
        int result = tarformat::kPaxRecordRead;
        // The result is declared outside the loop so that the reason for stopping can be checked
        // after it, along with any records read before a malformed one.
        while ((result = tarformat::NextPaxRecord(Bytes(item.data), item.data.size(), &at, &record)) ==
               tarformat::kPaxRecordRead) {
            // Must come before the strings are built: a value reaching past the data would make
            // them read out of bounds, and the assertion leaves the test first.
            ASSERT_LE(record.value + record.valueLength, Bytes(item.data) + item.data.size());
            read.push_back(std::string(reinterpret_cast<const char *>(record.key), record.keyLength) + "=" +
                           std::string(reinterpret_cast<const char *>(record.value), record.valueLength));
        }
        EXPECT_EQ(read, item.records);
        EXPECT_EQ(result, item.end);
    }
}

TEST(PaxRecordsTest, KeysAreComparedWhole) {
    // Both lengths are true, 3 + 9 + 1 = 13 and 3 + 15 + 1 = 19, so only the key comparison is on
    // trial. The key pathx must not pass for kPaxPath, and matching the sparse prefix must not
    // count as being the sparse name.
    const std::string data = "13 pathx=abc\n19 GNU.sparse.map=\n";
    size_t at = 0;
    tarformat::PaxRecord record{};
    ASSERT_EQ(tarformat::NextPaxRecord(Bytes(data), data.size(), &at, &record), tarformat::kPaxRecordRead);
    EXPECT_FALSE(tarformat::PaxKeyIs(record, tarformat::kPaxPath));
    ASSERT_EQ(tarformat::NextPaxRecord(Bytes(data), data.size(), &at, &record), tarformat::kPaxRecordRead);
    EXPECT_TRUE(tarformat::PaxKeyStartsWith(record, tarformat::kPaxGnuSparsePrefix));
    EXPECT_FALSE(tarformat::PaxKeyIs(record, tarformat::kPaxGnuSparseName));
}

struct TimeCase {
    const char *text;
    bool valid;
    int64_t seconds;
};

// Rounding goes towards minus infinity: -1.5 gives -2, while the fraction of -1.000 is zero and
// leaves -1. A digit must come before the point but none need follow it, and twenty nines exceed
// an int64_t.
const TimeCase kTimeCases[] = {
    {"1709294400", true, 1709294400},
    {"1709294400.5", true, 1709294400},
    {"0", true, 0},
    {"-1", true, -1},
    {"-1.5", true, -2},
    {"-1.000", true, -1},
    {"12.", true, 12},
    {"", false, 0},
    {"-", false, 0},
    {".5", false, 0},
    {"12a", false, 0},
    {"1 2", false, 0},
    {"99999999999999999999", false, 0},
};

TEST(PaxRecordsTest, TimesAreWholeSecondsRoundedDown) {
    for (const TimeCase &item : kTimeCases) {
        SCOPED_TRACE(item.text);
        // No valid case expects 77, so finding it afterwards shows that a refused text left the
        // output unwritten.
        int64_t seconds = 77;
        EXPECT_EQ(tarformat::ParsePaxTime(Bytes(item.text), strlen(item.text), &seconds), item.valid);
        EXPECT_EQ(seconds, item.valid ? item.seconds : 77);
    }
}

struct ExactTimeCase {
    const char *text;
    bool valid;
    int64_t seconds;
    // Counts forward from the seconds even before 1970, so -1.25 is -2 seconds plus 750000000
    // nanoseconds.
    int32_t nanoseconds;
};

const ExactTimeCase kExactTimes[] = {
    {"1700000000.75", true, 1700000000, 750000000},
    {"1700000000", true, 1700000000, 0},
    {"-1.25", true, -2, 750000000},
    {"-315619200", true, -315619200, 0},
    {"0.123456789123", true, 0, 123456789},  // past the ninth digit: dropped
    {"-0.0000000001", true, 0, 0},           // nothing left to round down to
    {"1.", true, 1, 0},
    {"", false, 0, 0},
    {"-", false, 0, 0},
    {"1.2.3", false, 0, 0},
};

TEST(PaxRecordsTest, ExactTimesKeepTheirFraction) {
    for (const ExactTimeCase &item : kExactTimes) {
        SCOPED_TRACE(item.text);
        int64_t seconds = 77;
        int32_t nanoseconds = 77;
        EXPECT_EQ(tarformat::ParsePaxTimeExact(Bytes(item.text), strlen(item.text), &seconds, &nanoseconds),
                  item.valid);
        if (!item.valid) continue;
        EXPECT_EQ(seconds, item.seconds);
        EXPECT_EQ(nanoseconds, item.nanoseconds);
        // The whole seconds as before, rounded down.
        int64_t whole = 0;
        ASSERT_TRUE(tarformat::ParsePaxTime(Bytes(item.text), strlen(item.text), &whole));
        // In this table the two parsers differ only on -0.0000000001: the exact one drops the
        // tenth digit and gets 0, while ParsePaxTime still counts the nonzero fraction and rounds
        // down to -1.
        EXPECT_EQ(whole, strcmp(item.text, "-0.0000000001") == 0 ? -1 : item.seconds);
    }
}

// Unlike a time, a decimal takes no sign, so -1 is refused, as are empty text, a trailing letter
// and a number beyond int64_t.
TEST(PaxRecordsTest, DecimalNumbersAreDigitsOnly) {
    int64_t number = 0;
    EXPECT_TRUE(tarformat::ParsePaxDecimal(Bytes("5000"), 4, &number));
    EXPECT_EQ(number, 5000);
    EXPECT_FALSE(tarformat::ParsePaxDecimal(Bytes(""), 0, &number));
    EXPECT_FALSE(tarformat::ParsePaxDecimal(Bytes("12x"), 3, &number));
    EXPECT_FALSE(tarformat::ParsePaxDecimal(Bytes("-1"), 2, &number));
    EXPECT_FALSE(tarformat::ParsePaxDecimal(Bytes("99999999999999999999"), 20, &number));
}

TEST(NumbersTest, Base256AsGnuTarWritesIt) {
    struct Case {
        unsigned char field[12];
        bool valid;
        int64_t value;
    };
    // The high bit of the first byte marks this form, and octal digits never have it set. In the
    // positive case the marker is left out and 0x10 0x00 gives 16 * 256 = 4096. In the third case
    // 0x80 has seven bytes after it, which makes 2^63, one more than an int64_t holds.
    const Case cases[] = {
        // 1960-01-01: -315619200 in twelve bytes of two's complement.
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xed, 0x30, 0x08, 0x80}, true, -315619200},
        {{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00}, true, 4096},
        {{0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}, false, 0},                  // beyond 63 bits
        {{'0', '0', '0', '0', '0', '0', '0', '0', '0', '1', '0', 0}, false, 0},  // octal text
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(&item - cases);
        int64_t value = 77;
        EXPECT_EQ(tarformat::ParseBase256(item.field, 12, &value), item.valid);
        EXPECT_EQ(value, item.valid ? item.value : 77);
    }
}

// A header block with name, prefix and magic as given.
std::vector<unsigned char> Block(const std::string &name, const std::string &prefix, const char *magic,
                                 size_t magicLength) {
    // Starts as all zeros, so fields not given read as empty. No checksum is filled in, so the
    // block suits only functions that do not verify one.
    std::vector<unsigned char> block(tarformat::kBlockSize, 0);
    memcpy(block.data(), name.data(), name.size());
    memcpy(block.data() + tarformat::standard::kPrefix.offset, prefix.data(), prefix.size());
    memcpy(block.data() + tarformat::standard::kMagic.offset, magic, magicLength);
    return block;
}

struct PathCase {
    const char *name;
    std::string field;
    std::string prefix;
    const char *magic;
    // Given separately because the magics contain zero bytes, where strlen would stop.
    size_t magicLength;
    std::string path;
};

// Fills the name field to its last byte, so no zero ends the name there. It must stay above
// kPathCases, which copies it: objects in one file are initialised in the order they are defined.
const std::string kHundred(100, 'n');

// The POSIX magic is written as two adjoining literals because an octal escape takes up to three
// digits: joined, the zero and the two digit characters would become a single zero byte.
const PathCase kPathCases[] = {
    {"ustar with a prefix", "file.txt", "some/deep/dir",
     "ustar\0"
     "00",
     8, "some/deep/dir/file.txt"},
    {"ustar without one", "file.txt", "",
     "ustar\0"
     "00",
     8, "file.txt"},
    {"a name of all 100 bytes", kHundred, "p",
     "ustar\0"
     "00",
     8, "p/" + kHundred},
    {"a prefix of all 155 bytes", "f", std::string(155, 'p'),
     "ustar\0"
     "00",
     8, std::string(155, 'p') + "/f"},
    {"GNU's magic: those bytes are no prefix", "file.txt", "junk", "ustar  \0", 8, "file.txt"},
    {"v7: no magic at all", "file.txt", "junk", "\0\0\0\0\0\0", 6, "file.txt"},
};

TEST(HeaderPathTest, ThePrefixCountsOnlyUnderThePosixMagic) {
    for (const PathCase &item : kPathCases) {
        SCOPED_TRACE(item.name);
        const std::vector<unsigned char> block = Block(item.field, item.prefix, item.magic, item.magicLength);
        char path[tarformat::kHeaderPathMax + 1];
        const size_t length = tarformat::HeaderPath(block.data(), path);
        EXPECT_EQ(std::string(path, length), item.path);
        EXPECT_EQ(path[length], '\0');
    }
    // GNU's magic begins with the same five letters as the POSIX one, so the check has to look
    // past them.
    EXPECT_TRUE(tarformat::HasGnuMagic(Block("x", "", "ustar  \0", 8).data()));
    EXPECT_FALSE(tarformat::HasUstarMagic(Block("x", "", "ustar  \0", 8).data()));
}

TEST(HeaderPathTest, TheExtendedLayoutsNameRunsUpToItsMarker) {
    // Longer than a ustar path: found by fuzzing, where the buffer was sized
    // for ustar alone.
    std::vector<unsigned char> block(tarformat::kBlockSize, 0);
    memset(block.data(), 'n', static_cast<size_t>(tarformat::extended::kName.width));
    memcpy(block.data() + tarformat::extended::kMarker.offset, tarformat::extended::kMarkerText,
           static_cast<size_t>(tarformat::extended::kMarker.width));
    // Guards the set-up: unless the marker is recognised, the path check below would not be
    // testing the extended layout.
    ASSERT_TRUE(tarformat::HasExtendedMarker(block.data()));
    char path[tarformat::kHeaderPathMax + 1];
    const size_t length = tarformat::HeaderPath(block.data(), path);
    EXPECT_EQ(std::string(path, length), std::string(static_cast<size_t>(tarformat::extended::kName.width), 'n'));
    EXPECT_EQ(path[length], '\0');
}

TEST(HeaderPathTest, TheRecordsAndTheirData) {
    EXPECT_TRUE(tarformat::IsPaxRecord('x'));
    EXPECT_TRUE(tarformat::IsPaxRecord('X'));
    EXPECT_TRUE(tarformat::IsPaxRecord('g'));
    EXPECT_TRUE(tarformat::IsGnuLongRecord('L'));
    EXPECT_TRUE(tarformat::IsGnuLongRecord('K'));
    for (const unsigned char type : {'0', '5', '1', 'V', 'S'}) {
        EXPECT_FALSE(tarformat::IsPaxRecord(type) || tarformat::IsGnuLongRecord(type)) << type;
    }
    // Nine characters, a zero and four more make 14; the length stops at the zero, so the bytes
    // after it are left out.
    const std::string longName("deep/name\0junk", 14);
    EXPECT_EQ(tarformat::LongNameLength(Bytes(longName), longName.size()), 9u);
    EXPECT_EQ(tarformat::LongNameLength(Bytes(longName), 4), 4u);  // never beyond the data
    EXPECT_EQ(tarformat::LongNameLength(nullptr, 0), 0u);          // an empty record's data may have no buffer
}

TEST(HeaderPathTest, PermissionBitsFromTheModeField) {
    std::vector<unsigned char> block = Block("x", "",
                                             "ustar\0"
                                             "00",
                                             8);
    // Seven octal digits and the literal's own zero fill the eight bytes. 0104755 is 0100000, the
    // type of a regular file, plus 04755, and only the latter may come back, its set-user-ID bit
    // included.
    memcpy(block.data() + tarformat::standard::kMode.offset, "0104755", 8);
    uint32_t mode = 0;
    ASSERT_TRUE(tarformat::PermissionBits(block.data(), &mode));
    EXPECT_EQ(mode, 04755u);  // the file type bits some writers add are not permissions
    // Blanks hold no digit, so the field must be refused rather than read as mode 0.
    memset(block.data() + tarformat::standard::kMode.offset, ' ', 8);
    EXPECT_FALSE(tarformat::PermissionBits(block.data(), &mode));
}

}  // namespace
