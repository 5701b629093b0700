// member_records_test.cpp - a member's path, link target and time put
// together from its header and the records before it, in the order tar
// gives them precedence.  Each case is a run of headers made here, each
// member's facts written out as one line.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "member_records.h"
#include "tarformat/header.h"

namespace {

namespace standard = tarformat::standard;

// One block of a run. The defaults make a plain POSIX member, so a case names just the fields it
// is about. The link and the prefix have to fit their tar fields, since BlockOf copies them whole;
// the name may be longer and is cut there.
struct Header {
    char type;
    std::string name;  // the name field (a record's data for 'x', 'g', 'L', 'K')
    std::string prefix = "";
    std::string link = "";
    bool gnu = false;  // GNU's magic instead of POSIX ustar's
    uint64_t mtime = 1700000000;
};

// Writes width - 1 digits padded with zeros, and the zero byte snprintf adds fills the last place:
// 0755 in a field of 8 becomes "0000755" and a zero. A value with more digits would lose its last
// ones. The default time just fits a field of 12, as 14524770400 has 11 octal digits.
void Octal(unsigned char *field, int32_t width, uint64_t value) {
    snprintf(reinterpret_cast<char *>(field), static_cast<size_t>(width), "%0*llo", width - 1,
             static_cast<unsigned long long>(value));
}

std::vector<unsigned char> BlockOf(const Header &header) {
    // Fields not written below stay zero bytes, which a reader takes as empty. The owner test
    // counts on that for the user name.
    std::vector<unsigned char> block(tarformat::kBlockSize, 0);
    const bool record = header.type == 'x' || header.type == 'g' || header.type == 'L' || header.type == 'K';
    const std::string name =
        record ? std::string(header.type == 'L' || header.type == 'K' ? "././@LongLink" : "PaxHeaders/x")
               : header.name;
    // A name of 100 bytes or more fills the field and leaves no zero byte after it. Without the
    // cut it would run on into the mode field.
    memcpy(block.data(), name.data(), name.size() < 100 ? name.size() : 100);
    Octal(block.data() + standard::kMode.offset, standard::kMode.width, 0755);
    Octal(block.data() + standard::kTime.offset, standard::kTime.width, header.mtime);
    block[standard::kType.offset] = static_cast<unsigned char>(header.type);
    memcpy(block.data() + standard::kLinkName.offset, header.link.data(), header.link.size());
    // Eight bytes cover the magic and the version after it. The POSIX literal is split because
    // "\0" followed directly by "00" would be read as one octal escape, leaving a literal shorter
    // than the eight bytes copied.
    memcpy(block.data() + standard::kMagic.offset,
           header.gnu ? "ustar  \0"
                      : "ustar\0"
                        "00",
           8);
    memcpy(block.data() + standard::kPrefix.offset, header.prefix.data(), header.prefix.size());
    return block;
}

// Builds the data of a pax header, one "length key=value" line for each pair, in the order given.
// Values may hold zero bytes or be empty, as the strings carry their own lengths.
std::string Pax(const std::vector<std::pair<std::string, std::string>> &records) {
    std::string data;
    for (const auto &record : records) {
        const std::string body = " " + record.first + "=" + record.second + "\n";
        // The length counts its own digits, so it is searched for upwards from one digit. For
        // path=a the body has 8 bytes and 9 fits at once. For path=ab it has 9: 10 would need 2 +
        // 9 = 11 bytes, so the loop moves on to 11, which fits.
        size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length) ++length;
        data += std::to_string(length) + body;
    }
    return data;
}

// "path [-> link] @time [sparse]" for each member of the run.
std::vector<std::string> Walk(const std::vector<Header> &headers) {
    // Kept for the whole run, since a record is read before the member it speaks for and a global
    // one goes on speaking for later members.
    MemberRecords records;
    std::vector<std::string> lines;
    for (const Header &header : headers) {
        const auto type = static_cast<unsigned char>(header.type);
        // A record adds no line of its own. Its data goes in with its size, so zero bytes inside
        // it reach the reader.
        if (IsMemberRecord(type)) {
            TakeRecord(&records, type, reinterpret_cast<const unsigned char *>(header.name.data()),
                       header.name.size());
            continue;
        }
        // Made anew for each member, so what carries over from an earlier one can come from the
        // records alone.
        EntryFacts facts;
        ApplyRecords(&records, BlockOf(header).data(), &facts);
        std::string line = facts.path;
        if (!facts.linkTarget.empty()) line += " -> " + facts.linkTarget;
        line += " @" + (facts.hasTime ? std::to_string(facts.mtime) : std::string("none"));
        if (facts.sparse) line += " sparse";
        // BlockOf gives every member the mode 0755 and no expected line holds "mode?", so a mode
        // lost or misread fails whichever case it happens in.
        if (!facts.hasMode || facts.mode != 0755) line += " mode?";
        lines.push_back(line);
    }
    return lines;
}

// The lines are compared as a whole list, so a member missing, added or out of order fails the
// case too.
struct RecordCase {
    const char *name;
    std::vector<Header> headers;
    std::vector<std::string> members;
};

// 167 bytes, more than the 100 of a name or link field. Where a case also puts its first 100 bytes
// in the field, a reader that used the field would show a cut path. It has to stand before the
// table, which is filled from it when the program starts.
const std::string kLong = "docs/guides/" + std::string(120, 'a') + "/deep-file-with-a-long-name-too.bin";

// The time 1700000000 is Header's default, so seeing it in an expected line means the time came
// from the block and not from a record. Fractions are dropped: 1709294400.25 is expected as
// 1709294400, and 1.5 as 1.
const std::vector<RecordCase> kRecordCases = {
    {"ustar: the prefix and the name",
     {{'0', "file.txt", "some/deep/dir"}},
     {"some/deep/dir/file.txt @1700000000"}},
    {"GNU: a long name before the member",
     {{'L', kLong + std::string(1, '\0')}, {'0', kLong.substr(0, 100), "", "", true}},
     {kLong + " @1700000000"}},
    {"pax: a path record, used up by its member",
     {{'x', Pax({{"path", kLong}, {"mtime", "1709294400.25"}})}, {'0', "short"}, {'0', "next.txt"}},
     {kLong + " @1709294400", "next.txt @1700000000"}},
    {"a global path speaks for every member after it, until replaced",
     {{'g', Pax({{"path", "global.txt"}})},
      {'0', "a.txt"},
      {'x', Pax({{"path", "own.txt"}})},
      {'0', "b.txt"},
      {'0', "c.txt"},
      {'g', Pax({{"comment", "no path"}})},
      {'0', "d.txt"}},
     {"global.txt @1700000000", "own.txt @1700000000", "global.txt @1700000000", "d.txt @1700000000"}},
    {"pax wins over a GNU long name",
     {{'L', std::string("from-L.txt") + '\0'}, {'x', Pax({{"path", "from-pax.txt"}})}, {'0', "field.txt"}},
     {"from-pax.txt @1700000000"}},
    {"link targets: a long link record, a pax linkpath, the field",
     {{'K', kLong + '\0'},
      {'2', "l1", "", kLong.substr(0, 100)},
      {'x', Pax({{"linkpath", "pax/target"}})},
      {'1', "l2", "", "field/target"},
      {'2', "l3", "", "field/target"}},
     {"l1 -> " + kLong + " @1700000000", "l2 -> pax/target @1700000000", "l3 -> field/target @1700000000"}},
    {"GNU's sparse files in pax form keep their real name",
     {{'x', Pax({{"GNU.sparse.major", "1"}, {"GNU.sparse.name", "real/sparse.img"}})},
      {'0', "GNUSparseFile.1/sparse.img"}},
     {"real/sparse.img @1700000000 sparse"}},
    {"names are bytes",
     {{'x', Pax({{"path", std::string("caf\xc3\xa9/\xff\x01.txt")}})}, {'0', "x"}},
     {std::string("caf\xc3\xa9/\xff\x01.txt @1700000000")}},
    {"a malformed record ends the reading; what came before counts",
     {{'x', Pax({{"path", "kept.txt"}}) + "99 path=lost\n"}, {'0', "field.txt"}},
     {"kept.txt @1700000000"}},
    {"a long name without its zero byte ends with its data",
     {{'L', "no-terminator.txt"}, {'0', "n"}},
     {"no-terminator.txt @1700000000"}},
    {"a later pax header replaces an earlier one as a whole",
     {{'x', Pax({{"path", "first.txt"}, {"mtime", "1"}})},
      {'x', Pax({{"path", "second.txt"}})},
      {'0', "own.txt"},
      {'x', Pax({{"path", "dropped.txt"}})},
      {'x', Pax({{"comment", "none"}})},
      {'0', "field.txt"}},
     {"second.txt @1700000000", "field.txt @1700000000"}},
    {"a zero byte inside a value ends it",
     {{'x', Pax({{"path", std::string("ab\0cd", 5)}})}, {'0', "own.txt"}},
     {"ab @1700000000"}},
    {"an empty value removes the key",
     {{'x', Pax({{"path", ""}, {"mtime", ""}})}, {'0', "own.txt"}},
     {"own.txt @1700000000"}},
    {"an empty path removes a global one for its member alone",
     {{'g', Pax({{"path", "global.txt"}})}, {'x', Pax({{"path", ""}})}, {'0', "own.txt"}, {'0', "next.txt"}},
     {"own.txt @1700000000", "global.txt @1700000000"}},
    {"a time before 1970 and one with a fraction",
     {{'x', Pax({{"mtime", "-315619200"}})}, {'0', "old.txt"}, {'x', Pax({{"mtime", "1.5"}})}, {'0', "half.txt"}},
     {"old.txt @-315619200", "half.txt @1"}},
};

// One pax header's data and the problem ReadPaxRecords should report for it. Where no problem is
// expected, the place and the key are not compared.
struct ProblemCase {
    const char *name;
    std::string data;
    // Counted in bytes from the start of the data: "9 path=a" with its newline takes bytes 0 to 8,
    // so a second record begins at 9.
    size_t at;  // where the record at fault begins
    const char *key;
    const char *detail;  // null: no problem
};

// Broken lengths are written by hand, as Pax always makes right ones. In "13 path=a.txtX" the
// thirteenth byte is the last t, where the newline should be. In "10path=ab" the length is right
// and just the space is missing.
const std::vector<ProblemCase> kProblemCases = {
    {"well formed", Pax({{"path", "a"}, {"mtime", "1.5"}, {"size", "12"}}), 0, "", nullptr},
    {"a zero byte in a value is no problem", Pax({{"path", std::string("a\0b", 3)}}), 0, "", nullptr},
    {"an empty path only removes it", Pax({{"path", ""}}), 0, "", nullptr},
    {"a length past the data", "99 path=a\n", 0, "path", "its length runs past the end of the header's data"},
    {"no newline where the length ends", Pax({{"path", "a"}}) + "13 path=a.txtX", 9, "path",
     "its length does not end at a newline"},
    {"a length that is no number", "x path=a\n", 0, "path", "its length is not a number"},
    {"no space after the length", "10path=ab\n", 0, "path", "its length is not followed by a space"},
    {"an empty mtime", Pax({{"path", "a"}, {"mtime", ""}}), 9, "mtime", "its value is empty"},
    {"a size that is no number", Pax({{"size", "12x"}}), 0, "size", "its value is not a number"},
    {"an mtime that is no time", Pax({{"mtime", "soon"}}), 0, "mtime", "its value is not a time"},
};

TEST(MemberRecordsTest, PaxProblemsAreNamedByKeyAndPlace) {
    for (const ProblemCase &item : kProblemCases) {
        SCOPED_TRACE(item.name);
        RecordValues values;
        PaxProblem problem;
        ReadPaxRecords(reinterpret_cast<const unsigned char *>(item.data.data()), item.data.size(), &values,
                       &problem);
        EXPECT_EQ(problem.found, item.detail != nullptr);
        // The remaining checks describe a problem, and these rows have none to describe.
        if (item.detail == nullptr) continue;
        EXPECT_EQ(problem.at, item.at);
        EXPECT_EQ(problem.key, item.key);
        EXPECT_STREQ(problem.detail, item.detail);
    }
}

// One MemberRecords and one EntryFacts serve three members in turn, so the later checks also show
// that nothing of an earlier member stays behind.
TEST(MemberRecordsTest, OwnersSizesAndRecordsTooLarge) {
    MemberRecords records;
    const std::string data = Pax({{"uid", "1234"}, {"gname", "staff"}, {"size", "5000"}});
    TakeRecord(&records, 'x', reinterpret_cast<const unsigned char *>(data.data()), data.size());
    EntryFacts facts;
    ApplyRecords(&records, BlockOf({'0', "file.txt"}).data(), &facts);
    EXPECT_TRUE(facts.hasUserId);
    EXPECT_EQ(facts.userId, 1234);
    EXPECT_EQ(facts.groupName, "staff");
    EXPECT_EQ(facts.userName, "");  // the block's own field is empty
    EXPECT_EQ(facts.realSize, 5000);
    EXPECT_TRUE(facts.refused.empty());
    // A record larger than the walk reads: its member is refused, the next not.
    PassOverRecord(&records, 'x', kLargestRecord + 1);
    ApplyRecords(&records, BlockOf({'0', "after.txt"}).data(), &facts);
    // The number is matched as text, so a different limit in the message needs a change here as
    // well.
    EXPECT_NE(facts.refused.find("more than the 1048576 tarhost reads"), std::string::npos) << facts.refused;
    ApplyRecords(&records, BlockOf({'0', "next.txt"}).data(), &facts);
    EXPECT_TRUE(facts.refused.empty());
    // The first member left 5000 here. A member without a size record has to read -1, not the size
    // of one before it.
    EXPECT_EQ(facts.realSize, -1);
}

TEST(MemberRecordsTest, EachMembersFactsAsTarReadsThem) {
    // A failed comparison does not stop the loop, and the trace adds the case's name to its
    // message.
    for (const RecordCase &item : kRecordCases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(Walk(item.headers), item.members);
    }
}

}  // namespace
