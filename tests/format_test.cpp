// The TAR header facts of tarformat/, one table per rule.  Blocks are written
// here at the offsets the format descriptions give, as literal numbers, so
// that a wrong entry in the field table fails here and not only in a reader
// that happens to agree with it.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarformat/header.h"
#include "tarformat/names.h"
#include "tarformat/numbers.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies by the string's own length, so zero bytes inside a field survive the conversion; going
// through a C string would cut the field at its first zero.
Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// Spells a field for a failure message. Zero bytes, control characters and everything from 0x7F up
// become a backslash, x and two hex digits, so a zero byte reads \x00 and does not vanish from the
// output.
std::string Printable(const Bytes &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

// One call of ParseOctal. Width is the field's own size and limit is how far digits may run once
// they have begun, so limit is never below width here. When ok is false the value column is not
// used.
struct OctalCase {
    std::string field;  // the field's bytes, and any bytes after it
    int32_t width;
    int32_t limit;
    bool ok;
    uint64_t value;
};

TEST(FormatNumbersTest, ParseOctal) {
    // All twelve places are digits, with no terminator. The two cases that append "17" show the
    // limit at work: with 12 the result is octal 1750, or 512 + 448 + 40 = 1000; with 14 the
    // digits run on to octal 175017, which is 1000 * 64 + 15 = 64015.
    const std::string twelve("000000001750", 12);
    // Each literal with zero bytes needs its length spelled out, since the string constructor
    // would otherwise stop at the first zero. Where a digit follows a zero byte the escape must
    // have all three digits, as in \0001750, or it would swallow the digits of the number.
    const OctalCase cases[] = {
        {std::string("00000001750\0", 12), 12, 12, true, 1000},
        {std::string("     1750 \0\0", 12), 12, 12, true, 1000},
        {std::string("1750\0       ", 12), 12, 12, true, 1000},
        {std::string("\t\n\v\f\r 1750\0\0\0", 12), 12, 12, true, 1000},
        {std::string("0\0\0\0\0\0\0\0\0\0\0\0", 12), 12, 12, true, 0},
        // A zero byte is no padding: the field holds no number.
        {std::string("\0\0\0\0\0\0\0001750\0", 12), 12, 12, false, 0},
        {std::string(12, '\0'), 12, 12, false, 0},
        // A blank field is no number, whatever follows it.
        {std::string(12, ' ') + "1750", 12, 16, false, 0},
        // Digits stop at the first byte that is not one, or at the limit.
        {std::string("0008\0\0\0\0\0\0\0\0", 12), 12, 12, true, 0},
        {std::string("17509\0\0\0\0\0\0\0", 12), 12, 12, true, 01750},
        {std::string("8"), 1, 1, false, 0},
        {std::string("x1750\0\0\0\0\0\0\0", 12), 12, 12, false, 0},
        {twelve + "17", 12, 12, true, 1000},
        {twelve + "17", 12, 14, true, 01750 * 64 + 017},
        // 63 bits and no more.
        {std::string(21, '7'), 21, 21, true, static_cast<uint64_t>(INT64_MAX)},
        {"1" + std::string(21, '0'), 22, 22, false, 0},
    };
    for (const OctalCase &c : cases) {
        const Bytes field = Text(c.field);
        // A marker value that no case expects. The second check below uses it to show that a
        // refused field leaves the caller's variable untouched.
        uint64_t value = 12345;
        EXPECT_EQ(tarformat::ParseOctal(field.data(), c.width, c.limit, &value), c.ok) << Printable(field);
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << Printable(field);
    }
}

TEST(FormatNumbersTest, OctalFieldValid) {
    // Unlike ParseOctal, which stops at the first byte that is no digit, this test looks at the
    // whole field and lets only octal digits, spaces and zero bytes pass. It also accepts fields
    // that hold no number at all, such as all zeros or all spaces, so a valid field is not yet a
    // parsed one.
    const struct {
        std::string field;
        bool valid;
    } cases[] = {
        {std::string("00000001750\0", 12), true},
        {std::string("  1750  \0 \0 ", 12), true},
        {std::string("\0\0\0\0\0 1750 \0\0", 12), true},  // a zero byte does not end the test
        {std::string(12, '\0'), true},
        {std::string(12, ' '), true},
        {std::string("00000001758\0", 12), false},
        {std::string("00000001759\0", 12), false},
        {std::string("1750\0\0\0\0\0\0\0a", 12), false},             // tested to the last byte
        {std::string("\t0000001750\0", 12), false},                  // white space is skipped by the parse only
        {std::string("\x80\0\0\0\0\0\0\0\0\0\x03\xe8", 12), false},  // GNU's base 256
    };
    for (const auto &c : cases) {
        const Bytes field = Text(c.field);
        EXPECT_EQ(tarformat::OctalFieldValid(field.data(), 12), c.valid) << Printable(field);
    }
}

// A block in the layout asked for, with name, size and time fields as given
// and a type byte at 156.
Bytes MakeBlock(bool extended, const std::string &name, const std::string &size, const std::string &time,
                unsigned char type = '0') {
    // Whatever is not written below stays zero, the checksum field included, so these blocks do
    // not carry a matching checksum until WithChecksum fills one in.
    Bytes block(512, 0);
    // The name is not cut to its field: a longer one runs on into the bytes behind it, which the
    // name length test relies on. Fields written later overwrite it where they overlap.
    memcpy(block.data(), name.data(), name.size());
    if (extended) {
        // The marker is 34 bytes long and fills 260 to 293, directly behind the 260 bytes of the
        // name. Size and time then stand next to each other at 332 and 344, twelve bytes apart.
        const std::string marker = "Quorvendalix - Extended TAR Format";
        memcpy(block.data() + 260, marker.data(), marker.size());
        memcpy(block.data() + 332, size.data(), size.size());
        memcpy(block.data() + 344, time.data(), time.size());
    } else {
        memcpy(block.data() + 124, size.data(), size.size());
        memcpy(block.data() + 136, time.data(), time.size());
        // The literal is split because \0 followed by 00 would be read as one octal escape. Joined
        // from two parts it gives the eight bytes wanted: five letters, a zero and two digits.
        memcpy(block.data() + 257,
               "ustar\0"
               "00",
               8);
    }
    // Written in both layouts and after the name. In an extended block this place is inside the
    // name field, so a name longer than 156 bytes would have one of its characters replaced here.
    block[156] = type;
    return block;
}

TEST(FormatHeaderTest, LayoutSizeAndTime) {
    const std::string size1000("00000001750\0", 12);
    // Octal 14524770400 is 1700000000 in decimal. Eleven digits and a zero byte fill the field, so
    // the parse ends inside it.
    const std::string time1700000000("14524770400\0", 12);
    const struct {
        const char *label;
        Bytes block;
        bool extended;
        bool sizeValid;
        uint64_t size;
        bool hasTime;
        uint64_t time;
    } cases[] = {
        {"standard", MakeBlock(false, "a", size1000, time1700000000), false, true, 1000, true, 1700000000},
        {"extended", MakeBlock(true, "a", size1000, time1700000000), true, true, 1000, true, 1700000000},
        // The standard fields of a marked block are no size and no time.
        {"extended ignores 124",
         [&] {
             Bytes b = MakeBlock(true, "a", std::string(12, '\0'), std::string(12, '\0'));
             // A good size of 1000 is put where the standard layout keeps it, while the extended
             // fields hold only zero bytes. Reading the wrong place would give 1000; the right one
             // gives size 0 and no time.
             memcpy(b.data() + 124, size1000.data(), 12);
             return b;
         }(),
         true, true, 0, false, 0},
        {"marker one byte off",
         [&] {
             Bytes b = MakeBlock(false, "a", size1000, time1700000000);
             // Starting at 261, the text also overwrites part of the standard magic at 257 to 264.
             // The block must still count as standard, so that layout does not depend on an intact
             // magic.
             memcpy(b.data() + 261, "Quorvendalix - Extended TAR Format", 34);
             return b;
         }(),
         false, true, 1000, true, 1700000000},
        {"marker cut short",
         [&] {
             Bytes b = MakeBlock(true, "a", size1000, time1700000000);
             // Byte 293 is the marker's last, 260 + 34 - 1, so a comparison that stops early would
             // still take the block for extended. Read as standard, its fields at 124 and 136 are
             // zero bytes, hence size 0 and no time.
             b[293] = 'X';
             return b;
         }(),
         false, true, 0, false, 0},
        {"size with a 9", MakeBlock(false, "a", std::string("00000001790\0", 12), time1700000000), false, false,
         017, true, 1700000000},
        // Twelve digits leave no terminator: the time runs on into the
        // checksum's digits, the size stops at its field.
        {"twelve digits",
         [&] {
             Bytes b = MakeBlock(false, "a", "000000001750", "014524770400");
             // One more digit behind the twelve of the time makes thirteen, and a further octal
             // digit of 0 multiplies by eight: 1700000000 * 8 = 13600000000. That is beyond 32
             // bits, so the time has to be held in 64.
             memcpy(b.data() + 148, "0\0", 2);
             return b;
         }(),
         false, true, 1000, true, 1700000000ull * 8},
        // In the extended layout the time may run on to the block's end and
        // no further.
        {"extended time to the end",
         [&] {
             Bytes b = MakeBlock(true, "a", size1000, "");
             // Bytes 344 to 511 become 168 digits, all 0 but the last. The result is 1 only if the
             // very last byte is read, and the long run of leading zeros must not count as an
             // overflow.
             memset(b.data() + 344, '0', 512 - 344);
             b[511] = '1';
             return b;
         }(),
         true, true, 1000, true, 1},
    };
    for (const auto &c : cases) {
        const tarformat::Layout layout = tarformat::ChooseLayout(c.block.data());
        EXPECT_EQ(layout.extended, c.extended) << c.label;
        // Validity and value are separate answers. For the size with a 9 the field is reported
        // invalid, yet MemberSize still gives the digits before the 9, octal 17 or 15.
        EXPECT_EQ(tarformat::SizeFieldValid(c.block.data(), layout), c.sizeValid) << c.label;
        EXPECT_EQ(tarformat::MemberSize(c.block.data(), layout), c.size) << c.label;
        uint64_t seconds = 0;
        // The seconds are compared only where a time is expected; without one only the return
        // value is checked.
        EXPECT_EQ(tarformat::ModificationTime(c.block.data(), layout, &seconds), c.hasTime) << c.label;
        if (c.hasTime) {
            EXPECT_EQ(seconds, c.time) << c.label;
        }
    }
}

TEST(FormatHeaderTest, NamesEndAtTheirFieldOrTheirZero) {
    // The name is 108 bytes long, so no zero stands at the end of its 100 byte field and the
    // length must stop at the field itself.
    const Bytes full = MakeBlock(false, std::string(100, 'n') + "overflow", "", "");
    EXPECT_EQ(tarformat::NameLength(full.data(), tarformat::ChooseLayout(full.data())), 100u);
    Bytes extended = MakeBlock(true, "", "", "");
    // Done after MakeBlock so that the type byte at 156 is covered too. The marker follows at 260
    // without a zero between, so only the field's width can end the name.
    memset(extended.data(), 'e', 260);
    EXPECT_EQ(tarformat::NameLength(extended.data(), tarformat::ChooseLayout(extended.data())), 260u);
    const Bytes shortName = MakeBlock(false, "short", "", "");
    EXPECT_EQ(tarformat::NameLength(shortName.data(), tarformat::kStandardLayout), 5u);
}

// Which members are their header alone (no data blocks follow), and which
// carry data that are not the file's contents.
TEST(FormatHeaderTest, TypeAndLayoutDecideWhatTheDataAre) {
    // A trailing slash makes a directory only together with the old zero type byte; with '0' the
    // same kind of name is a plain file. 'S' and 'M' are the rows where neither headerOnly nor
    // contents holds: their data must be walked past but are not the file.
    const struct {
        unsigned char type;
        bool extended;
        const char *name;
        bool headerOnly;
        bool contents;
        bool directory;
    } cases[] = {
        {'0', false, "file", false, true, false},
        {'\0', false, "oldfile", false, true, false},
        {'\0', false, "olddir/", true, false, true},
        {'0', false, "slash/", false, true, false},
        {'1', false, "hard", true, false, false},
        {'2', false, "soft", true, false, false},
        {'3', false, "tty", true, false, false},
        {'4', false, "disk", true, false, false},
        {'5', false, "dir", true, false, true},
        {'6', false, "fifo", true, false, false},
        {'7', false, "contiguous", false, true, false},
        {'x', false, "PaxHeaders/file", false, true, false},
        {'g', false, "GlobalHead", false, true, false},
        {'L', false, "././@LongLink", false, true, false},
        {'K', false, "././@LongLink", false, true, false},
        {'S', false, "sparse", false, false, false},
        {'M', false, "continued", false, false, false},
        {'V', false, "label", false, true, false},
        {'D', false, "dumpdir", false, true, false},
        // The extended layout has no type byte: whatever lies at 156 is part
        // of its name field.
        {'5', true, "extended", false, true, false},
        {'S', true, "extended", false, true, false},
        {'\0', true, "extended/", false, true, false},
    };
    for (const auto &c : cases) {
        const Bytes block = MakeBlock(c.extended, c.name, std::string("00000000005\0", 12), "", c.type);
        const tarformat::Layout layout = tarformat::ChooseLayout(block.data());
        // The answers below all depend on the layout, so a wrong one ends the whole test here and
        // the remaining cases are not run.
        ASSERT_EQ(layout.extended, c.extended) << c.name;
        const std::string label = std::string(1, static_cast<char>(c.type)) + " " + c.name;
        EXPECT_EQ(tarformat::HeaderOnly(block.data(), layout), c.headerOnly) << label;
        EXPECT_EQ(tarformat::DataAreFileContents(block.data(), layout), c.contents) << label;
        EXPECT_EQ(tarformat::IsDirectory(block.data(), layout), c.directory) << label;
        // The size field says 5 in every row. A header-only member must answer 0 all the same, or
        // a reader would skip a block that is really the next header.
        EXPECT_EQ(tarformat::StoredDataSize(block.data(), layout, 5), c.headerOnly ? 0 : 5) << label;
        // An extended member is reported as '0', an ordinary file, whatever byte lies at 156.
        EXPECT_EQ(tarformat::TypeOf(block.data(), layout), c.extended ? '0' : c.type) << label;
    }
    for (unsigned char type : {'x', 'g', 'X', 'L', 'K', 'V'})
        EXPECT_TRUE(tarformat::DescribesNextHeader(type)) << type;
    // Types that carry data of their own or stand for a member themselves. 'S', 'M' and 'D' are
    // here because being special does not make them a description of the header that follows.
    for (unsigned char type : {'0', '\0', '1', '5', '7', 'S', 'M', 'D'}) {
        EXPECT_FALSE(tarformat::DescribesNextHeader(type)) << type;
    }
}

TEST(FormatHeaderTest, NextHeaderPosition) {
    // The next header is the start of the data plus the stored size rounded up to whole blocks of
    // 512: 513 bytes take two blocks, so 512 + 1024 = 1536. The last row rounds INT32_MAX up to
    // 2^31, which only 64 bit arithmetic can hold.
    const struct {
        int64_t dataStart;
        int64_t stored;
        int64_t next;
    } cases[] = {
        {512, 0, 512},
        {512, 1, 1024},
        {512, 511, 1024},
        {512, 512, 1024},
        {512, 513, 1536},
        {1024, 1000, 2048},
        {512, INT32_MAX, 512 + (int64_t{1} << 31)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tarformat::NextHeaderPosition(c.dataStart, c.stored), c.next) << c.dataStart << " " << c.stored;
    }
    // The last row above lies beyond this bound, so NextHeaderPosition does not enforce it: a
    // caller has to compare the result itself.
    EXPECT_EQ(tarformat::kLargestPosition, 2147483647);
}

// A checksum field of prefix, the sum (this test's own, over the block with
// the field as spaces) in so many octal digits, and suffix: eight bytes.
Bytes WithChecksum(Bytes block, const std::string &prefix, int digits, const std::string &suffix, int64_t adjust,
                   bool signedSum) {
    // The block is a copy, so the caller's stays as it was. The field must be spaces before the
    // sum is taken, as the eight spaces count in it with 8 * 32 = 256.
    memset(block.data() + 148, ' ', 8);
    int64_t sum = 0;
    for (unsigned char c : block) sum += signedSum ? static_cast<signed char>(c) : c;
    char text[24];
    // The digit count is only a minimum: a sum that needs more digits makes the text longer, and
    // the size check below reports it. The adjustment changes the number written, not the bytes
    // summed, which is how a checksum that is one off is made.
    snprintf(text, sizeof text, "%0*llo", digits, static_cast<long long>(sum + adjust));
    const std::string field = prefix + text + suffix;
    EXPECT_EQ(field.size(), 8u);
    memcpy(block.data() + 148, field.data(), 8);
    return block;
}

TEST(FormatHeaderTest, Checksum) {
    // High bytes in the name, so that the signed and the unsigned sum differ.
    const Bytes plain =
        MakeBlock(false, "caf\xc3\xa9.txt", std::string("00000000005\0", 12), std::string("14524770400\0", 12));
    // What tar writes: six digits, a zero byte and a space.
    const auto usual = [&](int64_t adjust, bool signedSum) {
        return WithChecksum(plain, "", 6, std::string("\0 ", 2), adjust, signedSum);
    };
    const struct {
        const char *label;
        Bytes block;
        bool matches;
    } cases[] = {
        {"unsigned", usual(0, false), true},
        {"signed", usual(0, true), true},
        {"seven digits and a zero", WithChecksum(plain, "", 7, std::string("\0", 1), 0, false), true},
        {"eight digits", WithChecksum(plain, "", 8, "", 0, false), true},
        {"spaces before", WithChecksum(plain, "  ", 5, std::string("\0", 1), 0, false), true},
        {"one off", usual(1, false), false},
        {"signed one off", usual(-1, true), false},
        {"blank",
         [&] {
             Bytes b = usual(0, false);
             // With nothing but spaces the field holds no number, so there is nothing to compare
             // and the block must not match.
             memset(b.data() + 148, ' ', 8);
             return b;
         }(),
         false},
        {"zero bytes",
         [&] {
             Bytes b = usual(0, false);
             memset(b.data() + 148, 0, 8);
             return b;
         }(),
         false},
        {"junk after the digits",
         [&] {
             Bytes b = usual(0, false);
             // The six digits fill 148 to 153, so this replaces the zero byte right behind them.
             // The number is still the right one; the block is refused because the rest of the
             // field is tested too.
             b[154] = 'x';
             return b;
         }(),
         false},
    };
    for (const auto &c : cases) EXPECT_EQ(tarformat::ChecksumMatches(c.block.data()), c.matches) << c.label;

    // Summed with the field as spaces: what stood there before does not count.
    const Bytes signedBlock = usual(0, true);
    const tarformat::ChecksumSums sums = tarformat::SumHeader(signedBlock.data());
    // A byte of 0x80 or more counts 256 less when taken as signed. The name has two of them, 0xC3
    // and 0xA9, so the sums differ by 512.
    EXPECT_EQ(sums.unsignedSum - sums.signedSum, 2 * 256);
}

TEST(FormatNamesTest, DisplayName) {
    const auto shown = [](const std::string &name) {
        char out[tarformat::kDisplayNameMax + 1];
        // Filled with a letter, so that the terminator found by strlen must come from ShowName and
        // not from a buffer that happened to be zero.
        memset(out, 'Z', sizeof out);
        const int32_t length =
            tarformat::ShowName(reinterpret_cast<const unsigned char *>(name.data()), name.size(), out);
        EXPECT_EQ(static_cast<size_t>(length), strlen(out)) << name;
        return std::string(out);
    };
    const std::string fifty(50, 'f');
    // One character over the limit of 50. The shortened form is three dots and the last 47
    // characters, so 51 characters lose their first four.
    const std::string fiftyOne = "x" + fifty;
    EXPECT_EQ(shown(""), "");
    EXPECT_EQ(shown("short.txt"), "short.txt");
    EXPECT_EQ(shown(fifty), fifty);
    EXPECT_EQ(shown(fiftyOne), "..." + fifty.substr(3));
    const std::string path = "deep/" + std::string(90, 'd') + "/the-last-part-of-the-path.txt";
    EXPECT_EQ(shown(path), "..." + path.substr(path.size() - 47));
    EXPECT_EQ(shown(path).size(), 50u);
}

TEST(FormatNamesTest, ExtractedFileName) {
    // A backslash separates only in a name without any slash: dos\style\name.txt gives name.txt,
    // but mixed/part\tail.txt keeps part\tail.txt. A name that ends in a slash gives an empty file
    // name.
    const struct {
        const char *displayName;
        const char *fileName;
    } cases[] = {
        {"top/middle/leaf.txt", "leaf.txt"},
        {"plain.txt", "plain.txt"},
        {"dos\\style\\name.txt", "name.txt"},
        {"mixed/part\\tail.txt", "part\\tail.txt"},
        {"a\\b/c\\d", "c\\d"},
        {"dir/", ""},
        {"...ong/path/with/a/last/component/that/stays.txt", "stays.txt"},
        // A last component longer than 46 characters lost its start, and
        // with it the slash: the whole shortened form is the file name.
        {"...aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-47.bin",
         "...aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-47.bin"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(tarformat::ExtractedFileName(c.displayName), c.fileName) << c.displayName;
    }
}

TEST(FormatNamesTest, FileNamesRefusedOnEachPlatform) {
    // The POSIX rules refuse only the empty name and the one and two dot names. The Windows rules
    // also look at case-blind device names with any extension, so con.txt is refused while CONSOLE
    // and COM10 are ordinary.
    const struct {
        const char *name;
        bool posix;
        bool windows;
    } cases[] = {
        {"file.txt", true, true},     {"", false, false},         {".", false, false},
        {"..", false, false},         {"...", true, false},       {".hidden", true, true},
        {"trailing.", true, false},   {"trailing ", true, false}, {"a:stream", true, false},
        {"C:x", true, false},         {"..\\..\\x", true, false}, {"back\\slash", true, false},
        {"CON", true, false},         {"con.txt", true, false},   {"Nul", true, false},
        {"aux.tar.gz", true, false},  {"PRN .txt", true, false},  {"COM1", true, false},
        {"lpt9.log", true, false},    {"COM0", true, false},      {"lpt0.txt", true, false},
        {"COM10", true, true},        {"CONSOLE", true, true},    {"CONIN$", true, false},
        {"conout$.log", true, false}, {"CONIN", true, true},      {"CONOUT$X", true, true},
        {"icon.png", true, true},
    };
    for (const auto &c : cases) {
        // These names are plain ASCII, so the code page must not change either answer.
        for (int codePage : {tarformat::kNamesSingleByte, tarformat::kNamesUtf8}) {
            EXPECT_EQ(tarformat::FileNameAllowed(c.name, false, codePage), c.posix) << "posix: " << c.name;
            EXPECT_EQ(tarformat::FileNameAllowed(c.name, true, codePage), c.windows) << "windows: " << c.name;
        }
    }
}

// The superscript digits after COM and LPT are a device name as the code
// page spells them, and nothing else is: in code page 1252 one byte each,
// in UTF-8 two, and the other's spelling is an ordinary name.
TEST(FormatNamesTest, SuperscriptDevicesByCodePage) {
    // A hex escape takes in every hex digit that follows it, so a new name here must not have a
    // character from 0 to 9 or a to f directly behind one.
    const struct {
        const char *name;
        bool singleByte;  // refused under code page 1252
        bool utf8;        // refused under UTF-8
    } cases[] = {
        {"COM\xB9", true, false},     {"lpt\xB2.txt", true, false},     {"Com\xB3 .x", true, false},
        {"COM\xC2\xB9", false, true}, {"lpt\xC2\xB2.txt", false, true}, {"COM\xC2\xB3", false, true},
        {"COM\xB4", false, false},    {"COM\xC2\xB4", false, false},    {"COM\xB9\xB9", false, false},
        {"COM\xC2", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tarformat::IsWindowsDeviceName(c.name, tarformat::kNamesSingleByte), c.singleByte) << c.name;
        EXPECT_EQ(tarformat::IsWindowsDeviceName(c.name, tarformat::kNamesUtf8), c.utf8) << c.name;
        // These names break no other rule, so no earlier verdict can hide the device one.
        EXPECT_EQ(tarformat::JudgeFileName(c.name, true, tarformat::kNamesUtf8) == tarformat::kNameDevice, c.utf8);
    }
}

TEST(FormatNamesTest, EachRefusalHasItsVerdict) {
    // Some names break two rules and fix the order of the tests: the two dot name also ends in a
    // dot, but must be reported as empty.
    const struct {
        const char *name;
        int verdict;
    } cases[] = {
        {"", tarformat::kNameEmpty},
        {"..", tarformat::kNameEmpty},
        {"a\\b", tarformat::kNameSeparator},
        {"C:x", tarformat::kNameColon},
        {"x.", tarformat::kNameTrailingDotOrSpace},
        {"nul.tar.gz", tarformat::kNameDevice},
        {"CONOUT$", tarformat::kNameDevice},
        {"plain", tarformat::kNameAllowed},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tarformat::JudgeFileName(c.name, true, tarformat::kNamesSingleByte), c.verdict) << c.name;
    }
}

TEST(FormatNamesTest, ATopLevelDriveIsLeftOutUnderWindowsRules) {
    // One drive letter is dropped, and only from the start of the whole name: C:D:x keeps D:x, and
    // dir/C:x keeps C:x. What is left may be empty or still hold a colon, so it has to be judged
    // as a file name afterwards.
    const struct {
        const char *name;
        const char *posix;
        const char *windows;
    } cases[] = {
        {"C:owned", "C:owned", "owned"}, {"d:s/x", "x", "x"},   {"C:", "C:", ""},
        {"C:D:x", "C:D:x", "D:x"},       {"1:x", "1:x", "1:x"}, {"dir/C:x", "C:x", "C:x"},
        {"plain", "plain", "plain"},     {":x", ":x", ":x"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(tarformat::ExtractedFileName(c.name, false), c.posix) << c.name;
        EXPECT_STREQ(tarformat::ExtractedFileName(c.name, true), c.windows) << c.name;
    }
}

TEST(FormatNamesTest, TargetPathLimit) {
    EXPECT_EQ(tarformat::kTargetPathSize, 260);
    // The path needs both lengths, one separator and the closing zero within 260, even if one part
    // is empty: 259 + 1 + 0 + 1 = 261 is too long. In the last two rows a plain sum would wrap
    // round to a small number and seem to fit.
    const struct {
        size_t directory;
        size_t fileName;
        bool fits;
    } cases[] = {
        {250, 8, true},  // 250 + 1 + 8 = 259 characters and the zero
        {250, 9, false},
        {0, 258, true},
        {258, 0, true},
        {259, 0, false},
        {static_cast<size_t>(-1), 1, false},
        {1, static_cast<size_t>(-1), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tarformat::TargetPathFits(c.directory, c.fileName), c.fits) << c.directory << " + " << c.fileName;
    }
}

}  // namespace
