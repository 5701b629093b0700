// Archives written by the system tar: what real writers put in the headers
// (ustar prefixes, GNU long-name records, directories, GNU sparse members)
// and a member count past the directory's limit.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarformat/header.h"
#include "tests/support/scan_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

void RunShell(const std::string &command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::vector<unsigned char> Slurp(const fs::path &path) {
    const std::string bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

std::string Shown(const std::string &name) {
    return name.size() > 50 ? "..." + name.substr(name.size() - 47) : name;
}

class SystemTarTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = scratch.path() / "src";
        fs::create_directories(source / "dir" / deep);
        WriteFile(source / "short.txt", std::string(100, 's'));
        WriteFile(source / "dir" / "nested.bin", std::string(513, 'n'));
        WriteFile(source / "dir" / deep / leaf, std::string(2000, 'l'));
        // One moment for everything, so the expected dates are known.
        RunShell("cd '" + source.string() + "' && find . -exec touch -h -d @1700000000 {} +");
    }
    std::vector<ListedEntry> ListWith(const std::string &format) {
        const fs::path archivePath = scratch.path() / (format + ".tar");
        RunShell("cd '" + source.string() + "' && tar --format=" + format + " --sort=name -cf '" +
                 archivePath.string() + "' dir short.txt");
        OpenedArchive archive(Slurp(archivePath));
        EXPECT_EQ(archive.result, TR_OK);
        EXPECT_EQ(archive.Warnings(), 0);
        return archive.Entries();
    }

    ZoneGuard zone{"UTC0"};
    ScratchDir scratch;
    fs::path source;
    const std::string deep = std::string(60, 'p');
    const std::string leaf = std::string(60, 'q') + ".txt";
};

constexpr const char *kDate = "11/14/2023 22:13";

TEST_F(SystemTarTest, UstarListsTheNameFieldOfEveryHeader) {
    // ustar splits a path longer than its name field at a slash: the prefix
    // field is not read, so the entry shows the part in the name field.
    const std::vector<ListedEntry> expected = {
        {"dir/", 0, kDate},         {"dir/nested.bin", 513, kDate}, {Shown("dir/" + deep + "/"), 0, kDate},
        {Shown(leaf), 2000, kDate}, {"short.txt", 100, kDate},
    };
    const auto entries = ListWith("ustar");
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(entries[i].name, expected[i].name) << i;
        EXPECT_EQ(entries[i].size, expected[i].size) << i;
        EXPECT_EQ(entries[i].date, expected[i].date) << i;
    }
}

TEST_F(SystemTarTest, GnuLongNameRecordsAreEntriesOfTheirOwn) {
    // GNU tar stores a name over 100 characters in a record of its own
    // ("././@LongLink", data: the name and a zero byte) and cuts the name
    // in the following header to its field.
    const std::string longPath = "dir/" + deep + "/" + leaf;
    const auto entries = ListWith("gnu");
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].name, "dir/");
    EXPECT_EQ(entries[1].name, "dir/nested.bin");
    EXPECT_EQ(entries[2].name, Shown("dir/" + deep + "/"));
    EXPECT_EQ(entries[3].name, "././@LongLink");
    EXPECT_EQ(entries[3].size, static_cast<int32_t>(longPath.size() + 1));
    EXPECT_EQ(entries[4].name, Shown(longPath.substr(0, 100)));
    EXPECT_EQ(entries[4].size, 2000);
    EXPECT_EQ(entries[4].date, kDate);
    EXPECT_EQ(entries[5].name, "short.txt");
}

// GNU tar's sparse member (type 'S') stores only the data around the holes,
// with a map in its header: its data are not the file's contents.  It is
// listed with the size of what is stored, its data are passed over by that
// size, and extracting it writes nothing.
TEST_F(SystemTarTest, GnuSparseMemberIsListedButNotWritten) {
    constexpr uintmax_t kSparseSize = 4u * 1024 * 1024;
    const fs::path sparse = source / "sparse.img";
    WriteFile(sparse, "begin");
    fs::resize_file(sparse, kSparseSize);
    {
        std::fstream end(sparse, std::ios::in | std::ios::out | std::ios::binary);
        end.seekp(static_cast<std::streamoff>(kSparseSize - 4));
        end << "end\n";
    }
    RunShell("cd '" + source.string() +
             "' && touch -d @1700000000 sparse.img && tar --format=gnu --sparse -cf "
             "../sparse.tar sparse.img short.txt");
    const auto bytes = Slurp(scratch.path() / "sparse.tar");
    ASSERT_GT(bytes.size(), 512u);
    const unsigned char type = bytes[tarformat::standard::kType.offset];
    if (type != tarformat::kTypeGnuSparse) GTEST_SKIP() << "this tar wrote no sparse member (type " << type << ")";

    OpenedArchive archive(bytes);
    ASSERT_EQ(archive.result, TR_OK);
    EXPECT_EQ(archive.Warnings(), 0);
    const auto entries = archive.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "sparse.img");
    EXPECT_GT(entries[0].size, 0);
    EXPECT_LT(static_cast<uintmax_t>(entries[0].size), kSparseSize);  // what is stored, not the file
    EXPECT_EQ(entries[0].date, kDate);
    EXPECT_EQ(entries[1].name, "short.txt");

    const fs::path out = scratch.path() / "out";
    fs::create_directories(out);
    EXPECT_EQ(ExtractEntry(archive.handle, 0, out.string().c_str(), 0, 0), TR_FAILED);
    EXPECT_FALSE(fs::exists(out / "sparse.img"));
    ASSERT_EQ(ExtractEntry(archive.handle, 1, out.string().c_str(), 0, 0), TR_OK);
    EXPECT_EQ(ReadFile(out / "short.txt"), std::string(100, 's'));
}

TEST(SystemTarManyTest, ListsAThousandAndExtractsFirstAndLastByteForByte) {
    ZoneGuard zone("UTC0");
    ScratchDir scratch;
    const fs::path source = scratch.path() / "src";
    fs::create_directories(source);
    std::ofstream names(scratch.path() / "names");
    for (int i = 0; i < 1100; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%04d", i);
        std::string data(static_cast<size_t>((i * 37) % 1500), '\0');
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<char>(k * 31 + i);
        WriteFile(source / name, data);
        names << name << '\n';
    }
    names.close();
    RunShell("cd '" + source.string() +
             "' && touch -d @1700000000 f* && tar --format=gnu -cf ../many.tar -T ../names");
    const fs::path reference = scratch.path() / "reference";
    fs::create_directories(reference);
    RunShell("tar -xf '" + (scratch.path() / "many.tar").string() + "' -C '" + reference.string() +
             "' f0000 f0999");

    OpenedArchive archive(Slurp(scratch.path() / "many.tar"));
    ASSERT_EQ(archive.result, TR_OK);
    ASSERT_EQ(GetEntryCount(archive.handle), 1000);
    const auto entries = archive.Entries();
    EXPECT_EQ(entries[0].name, "f0000");
    EXPECT_EQ(entries[999].name, "f0999");
    EXPECT_EQ(entries[999].size, (999 * 37) % 1500);
    EXPECT_EQ(entries[999].date, kDate);

    const fs::path out = scratch.path() / "out";
    fs::create_directories(out);
    for (int32_t index : {0, 999}) {
        ASSERT_EQ(ExtractEntry(archive.handle, index, out.string().c_str(), 0, 0), TR_OK) << index;
    }
    EXPECT_EQ(ReadFile(out / "f0000"), ReadFile(reference / "f0000"));
    EXPECT_EQ(ReadFile(out / "f0999"), ReadFile(reference / "f0999"));
    EXPECT_EQ(fs::file_size(out / "f0999"), static_cast<uintmax_t>((999 * 37) % 1500));
}

}  // namespace
