// Members described by their header alone (links, devices, directories,
// FIFOs): writers often fill their size field anyway, but no data follows
// them, so the next header is read at the very next block.  And members
// whose data blocks are no file's contents (GNU sparse members, a file's
// continuation from an earlier volume): walked past by their size, listed,
// but never written as a file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scan_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

struct TypeCase {
    const char *label;
    std::string name;
    char type;
    Layout layout;
    bool headerOnly;  // no data blocks follow the header
    bool contents;    // the data blocks are the file's contents: it is written
};

const std::vector<TypeCase> &TypeCases() {
    static const std::vector<TypeCase> cases = {
        {"HardLink", "links/hard", '1', Layout::Standard, true, false},
        {"SymbolicLink", "links/soft", '2', Layout::Standard, true, false},
        {"CharacterDevice", "dev/tty", '3', Layout::Standard, true, false},
        {"BlockDevice", "dev/disk", '4', Layout::Standard, true, false},
        {"Directory", "tree", '5', Layout::Standard, true, false},
        {"Fifo", "pipes/fifo", '6', Layout::Standard, true, false},
        {"OldStyleDirectory", "olddir/", '\0', Layout::Standard, true, false},
        // The cases around them still carry the data their size claims.
        {"OldStyleFile", "oldfile", '\0', Layout::Standard, false, true},
        {"FileNamedLikeADirectory", "slash/", '0', Layout::Standard, false, true},
        {"Contiguous", "contiguous", '7', Layout::Standard, false, true},
        {"ExtendedWithDirectoryByte", "extended", '5', Layout::Extended, false, true},
        // Data, but not the file's: the holes are missing, or its start.
        {"GnuSparse", "sparse/disk.img", 'S', Layout::Standard, false, false},
        {"GnuContinuation", "volume/rest.bin", 'M', Layout::Standard, false, false},
        {"ExtendedWithSparseByte", "extended-sparse", 'S', Layout::Extended, false, true},
    };
    return cases;
}

const std::string kClaimed = "12345";  // what every size field below says: 5 bytes
const std::string kRegularData = "the regular member after them";

// The header of a case: size field 5, the case's type byte at the standard
// layout's place (in the extended layout that byte is no type).
Block CaseHeader(const TypeCase &c) {
    Block header = MakeHeader({c.name, kClaimed, 1700000000, c.layout});
    Poke(header, TypeOffset(), std::string(1, c.type));
    return header;
}

// Every case in turn, header-only ones without data, then a regular member.
std::vector<unsigned char> AllCasesThenARegularMember() {
    ArchiveBuilder builder;
    for (const TypeCase &c : TypeCases()) {
        if (c.headerOnly) {
            builder.AddRaw(CaseHeader(c));
        } else {
            builder.AddRaw(CaseHeader(c), 1);
        }
    }
    return builder.Add({"regular.txt", kRegularData}).End().bytes();
}

TEST(HeaderOnlyTest, NextHeaderFollowsAtOnceAndEveryEntryIsListed) {
    OpenedArchive archive(AllCasesThenARegularMember());
    ASSERT_EQ(archive.result, TR_OK);
    EXPECT_EQ(archive.Warnings(), 0);
    const auto entries = archive.Entries();
    const auto &cases = TypeCases();
    ASSERT_EQ(entries.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(entries[i].name, cases[i].name) << cases[i].label;
        // Listed with the size its field holds, data or not.
        EXPECT_EQ(entries[i].size, 5) << cases[i].label;
    }
    EXPECT_EQ(entries.back().name, "regular.txt");
    EXPECT_EQ(entries.back().size, static_cast<int32_t>(kRegularData.size()));
    // Still one tell and one seek per header; a header-only member's seek
    // lands on the very next block.
    const auto &seeks = archive.stream.calls().seekTargets;
    ASSERT_EQ(seeks.size(), cases.size() + 1);
    int32_t next = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        next += 512 + (cases[i].headerOnly ? 0 : 512);
        EXPECT_EQ(seeks[i], next) << cases[i].label;
    }

    ScratchDir scratch;
    archive.stream.Recue({});
    const auto last = static_cast<int32_t>(cases.size());
    EXPECT_EQ(ExtractEntry(archive.handle, last, scratch.str().c_str(), 0, 0), TR_OK);
    EXPECT_EQ(ReadFile(scratch.path() / "regular.txt"), kRegularData);
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"regular.txt"});
}

// A header-only member has nothing to write, and a sparse member or a
// continuation nothing that is the file: the extraction answers 1 and
// creates nothing, and a file of that name stays as it was.  The members
// around them, empty ones too, are written as before.
TEST(HeaderOnlyTest, ExtractingOneWritesNothingAndAnswersOne) {
    const auto &cases = TypeCases();
    ArchiveBuilder builder;
    for (const TypeCase &c : cases) builder.AddRaw(CaseHeader(c), c.headerOnly ? 0 : 1);
    builder.Add({"empty.txt", ""});
    OpenedArchive archive(builder.End().bytes());
    ASSERT_EQ(GetEntryCount(archive.handle), static_cast<int32_t>(cases.size() + 1));

    ScratchDir scratch;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TypeCase &c = cases[i];
        const auto index = static_cast<int32_t>(i);
        const std::string fileName = c.name.substr(c.name.rfind('/') + 1);
        if (c.contents) {
            archive.stream.Recue({});
            if (fileName.empty()) {
                EXPECT_EQ(ExtractEntry(archive.handle, index, scratch.str().c_str(), 0, 0), TR_FAILED) << c.label;
            } else {
                EXPECT_EQ(ExtractEntry(archive.handle, index, scratch.str().c_str(), 0, 0), TR_OK) << c.label;
                EXPECT_EQ(ReadFile(scratch.path() / fileName), std::string(5, 'x')) << c.label;
                std::filesystem::remove(scratch.path() / fileName);
            }
            continue;
        }
        for (bool existing : {false, true}) {
            if (existing && !fileName.empty()) WriteFile(scratch.path() / fileName, "old bytes");
            archive.stream.Recue({});
            EXPECT_EQ(ExtractEntry(archive.handle, index, scratch.str().c_str(), 0, 0), TR_FAILED)
                << c.label << (existing ? " over an existing file" : "");
            if (existing && !fileName.empty()) {
                EXPECT_EQ(scratch.Listing(), std::vector<std::string>{fileName}) << c.label;
                EXPECT_EQ(ReadFile(scratch.path() / fileName), "old bytes") << c.label;
                std::filesystem::remove(scratch.path() / fileName);
            } else {
                EXPECT_TRUE(scratch.Listing().empty()) << c.label;
            }
            // Nothing was written, so the stream is not told that a member was.
            EXPECT_EQ(archive.stream.calls().finishes, 0) << c.label;
        }
    }

    archive.stream.Recue({});
    EXPECT_EQ(ExtractEntry(archive.handle, static_cast<int32_t>(cases.size()), scratch.str().c_str(), 0, 0), TR_OK);
    EXPECT_EQ(scratch.Listing(), std::vector<std::string>{"empty.txt"});
    EXPECT_EQ(ReadFile(scratch.path() / "empty.txt"), "");
}

}  // namespace
