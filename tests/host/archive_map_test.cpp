// archive_map_test.cpp - the host's walk over the archive: each case is an
// archive made here, each member it finds written out as one line, and how
// the walk ended.  Then the walk's bounds (records too large, malformed,
// cut), the map it fills, and the base-256 numbers it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_map.h"
#include "archive_reader.h"
#include "stream_tar.h"
#include "map_archive.h"
#include "member_facts.h"
#include "names.h"
#include "tarformat/base256.h"
#include "tarreader.h"

namespace {

using map_test::Member;
using map_test::Tar;

// Any value other than the two named here prints as "host", so a view added later would pass for a
// host-only member in the expected lines until it has a case of its own.
const char *ViewName(uint8_t view) {
    switch (view) {
    case kViewPlain:
        return "plain";
    case kViewMadeHeader:
        return "made";
    default:
        return "host";
    }
}

// "path [-> link] T size/stored view [refused N] @entry(+records) [time]"
std::string Line(const WalkedMember &member, bool withTime) {
    const MemberRecord &r = member.record;
    std::string line = member.path;
    if (!member.link.empty()) line += " -> " + member.link;
    // A type byte of 0 would put a NUL into the middle of the line; '~' keeps it visible and lets
    // it be compared with a plain literal.
    line += std::string(" ") + static_cast<char>(r.type == 0 ? '~' : r.type);
    line += " " + std::to_string(r.size) + "/" + std::to_string(r.stored) + " " + ViewName(r.view);
    // The refusal is printed as its bare number, so the expected lines depend on the constants'
    // values. In the cases below 1 goes with a record over the limit, 2 with a malformed record or
    // value, and 3 with a member of 2 GiB or more.
    if (r.refusal != kNotRefused) line += " refused " + std::to_string(r.refusal);
    // Entries count headers, those of a member's records included. "@2+2" says that headers 2 and
    // 3 are records and that the member's own header is entry 4.
    line += " @" + std::to_string(r.firstEntry);
    if (r.records > 0) line += "+" + std::to_string(r.records);
    if ((r.flags & kFlagSparse) != 0) line += " sparse";
    if (withTime) {
        line += " t" + ((r.flags & kFlagHasTime) != 0 ? std::to_string(r.mtime) : std::string("none"));
        // The digits after the point are a plain count of nanoseconds, not padded to nine places:
        // one nanosecond shows as ".1" and half a second as ".500000000".
        if (r.nanoseconds != 0) line += "." + std::to_string(r.nanoseconds);
    }
    return line;
}

// The problems are the texts of those members that have one, in walk order, so an index into them
// is not an index into the lines. The end stays -1 until the walk's last step is stored.
struct Walked {
    std::vector<std::string> lines;
    int end = -1;
    WalkDamage damage;
    std::vector<std::string> problems;
};

// A reader that does not know its size, as one over a decoder before it
// has found the end.
int64_t NoSize(ArchiveReader *reader) {
    (void)reader;
    return -1;
}

// Runs one walk to its end and gathers what the tests compare. One WalkedMember serves all steps,
// so its line and its problem are copied out before the next step fills it again.
Walked WalkAll(const std::vector<unsigned char> &bytes, bool withTime = false, bool sizeless = false) {
    MemoryReader memory;
    MemoryReaderOpen(&memory, bytes.data(), static_cast<int64_t>(bytes.size()));
    // The size function is swapped after the reader is opened and before the walk starts, so the
    // walk meets the reader without a size from its first step on.
    if (sizeless) memory.reader.size = NoSize;
    TarWalk walk;
    TarWalkStart(&walk, ReadThrough(&memory.reader));
    Walked walked;
    WalkedMember member;
    int step;
    while ((step = TarWalkNext(&walk, &member)) == kWalkMember) {
        walked.lines.push_back(Line(member, withTime));
        if (!member.problem.empty()) walked.problems.push_back(member.problem);
    }
    walked.end = step;
    // Copied before the extra step below, so the damage compared is what the walk had stored when
    // it first ended.
    walked.damage = walk.damage;
    EXPECT_EQ(TarWalkNext(&walk, &member), step) << "an ended walk answers the same again";
    return walked;
}

// The type is left at Member's default, which the expected lines show as '0'.
Member File(const std::string &name, const std::string &data) {
    Member member;
    member.name = name;
    member.data = data;
    return member;
}

// Carries no data, so such a member prints as "0/0" unless a case sets its size field by hand.
Member Typed(char type, const std::string &name, const std::string &link = "") {
    Member member;
    member.type = type;
    member.name = name;
    member.link = link;
    return member;
}

// 130 bytes: 60 + 1 + 60 + 1 + 8. That is more than the 100 bytes of a header's name field, so the
// whole name can only come from a record before the member.
const std::string kLong = std::string(60, 'd') + "/" + std::string(60, 'e') + "/file.txt";

// The lines are in the form Line writes without times, and their order is the order of the members
// in the archive.
struct Case {
    const char *what;
    std::vector<unsigned char> archive;
    std::vector<std::string> lines;
};

// Each case builds its own archive, so its entry numbers start again at 0. The text in front names
// the failing case through the trace in the test below.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"ustar members, the prefix joined to the name, links and directories",
                     Tar()
                         .Add(Typed('5', "dir/"))
                         .Add(File("dir/a.txt", "hello"))
                         .Add([] {
                             // The two header fields hold "deep/down" and "name.txt". Neither has
                             // a slash at the joint, so the walk has to put it there itself.
                             Member m = File("name.txt", "xy");
                             m.prefix = "deep/down";
                             return m;
                         }())
                         .Add(Typed('2', "dir/link", "a.txt"))
                         .Add(Typed('1', "dir/hard", "dir/a.txt"))
                         .End()
                         .bytes(),
                     {"dir/ 5 0/0 plain @0", "dir/a.txt 0 5/5 plain @1", "deep/down/name.txt 0 2/2 plain @2",
                      "dir/link -> a.txt 2 0/0 plain @3", "dir/hard -> dir/a.txt 1 0/0 plain @4"}});
    // Each long-name or long-link header counts as one record of the member after it. The second
    // member has one of both kinds, and both apply: its line starts at entry 2 with two records,
    // and neither the name "ln/short" nor the link "short" from its header survives.
    cases.push_back({"GNU long names and long link names",
                     Tar()
                         .Long('L', kLong)
                         .Add([] {
                             // The header holds the first 100 of the name's 130 bytes: 60 'd', the
                             // slash and 39 'e'. The cut falls on a letter and not on a slash, so
                             // the module can still be given this header and the view stays plain.
                             Member m = File(kLong.substr(0, 100), "data");
                             m.gnu = true;
                             return m;
                         }())
                         .Long('K', "target/" + std::string(120, 't'))
                         .Long('L', "ln/" + std::string(110, 'l'))
                         .Add(Typed('2', "ln/short", "short"))
                         .End()
                         .bytes(),
                     {kLong + " 0 4/4 plain @0+1", "ln/" + std::string(110, 'l') + " -> target/" +
                                                       std::string(120, 't') + " 2 0/0 plain @2+2"}});
    // Two pax headers in a row are not merged. "own/name" has one with a path and then one with
    // just a time; the later one replaces the earlier, so the path falls back to the header's own,
    // while both still count in "@2+2". An empty value takes the key away, which is why
    // "taken/away" keeps its header name.
    cases.push_back({"pax path and linkpath; the last of several pax headers counts as a whole",
                     Tar()
                         .Pax({{"path", "pax/" + std::string(150, 'p')}})
                         .Add(File("short", "abc"))
                         .Pax({{"path", "first/choice"}})
                         .Pax({{"mtime", "1600000000"}})
                         .Add(File("own/name", "z"))
                         .Pax({{"linkpath", "far/" + std::string(120, 'k')}})
                         .Add(Typed('2', "sym", "near"))
                         .Pax({{"path", ""}})
                         .Add(File("taken/away", ""))
                         .End()
                         .bytes(),
                     {"pax/" + std::string(150, 'p') + " 0 3/3 plain @0+1", "own/name 0 1/1 plain @2+2",
                      "sym -> far/" + std::string(120, 'k') + " 2 0/0 plain @5+1", "taken/away 0 0/0 plain @7+1"}});
    // A global header is counted as a record of the member right after it, hence "@0+1" for the
    // first. A member's own path wins for that member alone, and the next one is back to
    // "global/one". The second global header has no path, yet it replaces the first as a whole, so
    // "d" shows its own name.
    cases.push_back({"global pax headers speak for every member after them until the next",
                     Tar()
                         .Pax({{"path", "global/one"}}, 'g')
                         .Add(File("a", "1"))
                         .Pax({{"path", "own"}})
                         .Add(File("b", "2"))
                         .Add(File("c", "3"))
                         .Pax({{"comment", "none"}}, 'g')
                         .Add(File("d", "4"))
                         .End()
                         .bytes(),
                     {"global/one 0 1/1 plain @0+1", "own 0 1/1 plain @2+1", "global/one 0 1/1 plain @4",
                      "d 0 1/1 plain @5+1"}});
    // A pax size is not enough to need a made header: "same" has one that agrees with its header
    // field and stays plain. The made header is for "sized", where the two differ.
    cases.push_back({"a pax size that differs from the header's is the size, and only a made header shows it",
                     Tar()
                         .Pax({{"size", "999"}})
                         .Add([] {
                             Member m = File("sized", std::string(999, 's'));
                             // The header claims 684 bytes while 999 follow. Both round up to two
                             // blocks of 512, so the next header lies at the same place either
                             // way, and it is the 999/999 in the line that shows which size was
                             // taken.
                             m.sizeField = 684;
                             return m;
                         }())
                         .Pax({{"size", "5"}})
                         .Add(File("same", "12345"))
                         .Add(File("after", "ok"))
                         .End()
                         .bytes(),
                     {"sized 0 999/999 made @0+1", "same 0 5/5 plain @2+1", "after 0 2/2 plain @4"}});
    // The value 700 would fit the octal digits easily. It is the encoding of the field, not the
    // size of the number, that leads to the made header here.
    cases.push_back({"a base-256 size is read, and the module is handed a made header",
                     Tar()
                         .Add([] {
                             Member m = File("big-field", std::string(700, 'b'));
                             m.base256Size = true;
                             m.gnu = true;
                             return m;
                         }())
                         .Add(File("next", "n"))
                         .End()
                         .bytes(),
                     {"big-field 0 700/700 made @0", "next 0 1/1 plain @1"}});
    // By an old tar custom, a plain file entry whose name ends in '/' stands for a directory. With
    // 99 letters the slash is the hundredth byte, the last that fits the name field. "real-dir/"
    // has the directory type as well, so its slash misleads nobody and it stays plain.
    cases.push_back({"a file whose header name ends in '/' (a long name cut at a slash) gets a made header",
                     Tar()
                         .Long('L', std::string(99, 'x') + "/file")
                         .Add([] {
                             Member m = File(std::string(99, 'x') + "/", "content");
                             m.gnu = true;
                             return m;
                         }())
                         .Add(Typed('5', "real-dir/"))
                         .End()
                         .bytes(),
                     {std::string(99, 'x') + "/file 0 7/7 made @0+1", "real-dir/ 5 0/0 plain @2"}});
    // The first number is the file's full size and the second the bytes stored: 1048576 against
    // 1024. Extension blocks are not headers, so the next member is entry 1 although three of them
    // came before it.
    cases.push_back({"GNU sparse extension blocks lie between header and data; the members after them are found",
                     Tar()
                         .Add([] {
                             Member m = File("sparse.img", std::string(1024, 'q'));
                             m.type = 'S';
                             m.gnu = true;
                             m.realSize = 1 << 20;
                             // Three blocks of 512 push the data to 2048 bytes after the header's
                             // start and the next header to 3072. A walk that took the data to
                             // begin right after the header would look for the next header 1536
                             // bytes too early.
                             m.extensionBlocks = 3;
                             return m;
                         }())
                         .Add([] {
                             Member m = File("plain-sparse", "x");
                             m.type = 'S';
                             m.gnu = true;
                             m.realSize = 4096;
                             return m;
                         }())
                         .Add(File("after/sparse", "tail"))
                         .End()
                         .bytes(),
                     {"sparse.img S 1048576/1024 host @0 sparse", "plain-sparse S 4096/1 plain @1 sparse",
                      "after/sparse 0 4/4 plain @2"}});
    // The name and the full size come from the records; the header holds a placeholder name and
    // the 1536 bytes stored. The data are just letters and no sparse map, so the line depends on
    // the records alone.
    cases.push_back({"pax sparse files: their real name and size",
                     Tar()
                         .Pax({{"GNU.sparse.major", "1"},
                               {"GNU.sparse.minor", "0"},
                               {"GNU.sparse.name", "real/name.img"},
                               {"GNU.sparse.realsize", "65536"}})
                         .Add(File("GNUSparseFile.0/name.img", std::string(1536, 'm')))
                         .End()
                         .bytes(),
                     {"real/name.img 0 65536/1536 plain @0+1 sparse"}});
    cases.push_back({"members of 2 GiB or more are listed and kept from the module; the walk goes on after them",
                     [] {
                         // The data are not there: the size alone is read,
                         // and the walk ends where the archive does.
                         Tar tar;
                         // The size lies above 2^31 (2147483648) but below 2^32, so it would still
                         // fit an unsigned 32-bit number. The refusal shows that the bound is the
                         // signed one.
                         tar.Pax({{"size", "3435973837"}}).Add(File("huge.bin", ""));
                         return tar.bytes();
                     }(),
                     {"huge.bin 0 3435973837/3435973837 host refused 3 @0+1"}});
    // A directory has no data, whatever its size field says. The field's 4096 is printed as the
    // size, the stored count is 0, and the next header is looked for directly after this one,
    // where "f" is found as entry 1.
    cases.push_back({"header-only members with sizes the module misreads need no window",
                     Tar()
                         .Add([] {
                             Member m = Typed('5', "dir/");
                             m.base256Size = true;
                             m.sizeField = 4096;
                             return m;
                         }())
                         .Add(File("f", "1"))
                         .End()
                         .bytes(),
                     {"dir/ 5 4096/0 host @0", "f 0 1/1 plain @1"}});
    return cases;
}

TEST(ArchiveWalk, FindsEveryMemberAsTarReadsIt) {
    for (const Case &c : Cases()) {
        // The cases share one test, so without the trace a wrong line would not tell which archive
        // it came from.
        SCOPED_TRACE(c.what);
        const Walked walked = WalkAll(c.archive);
        EXPECT_EQ(walked.lines, c.lines);
    }
}

TEST(ArchiveWalk, EndsAtZeroBlocksAtTheEndOfTheBytesAndWithoutEndBlocks) {
    EXPECT_EQ(WalkAll({}).end, kWalkEnd);
    // Two zero blocks of 512 are tar's end mark; here nothing comes before them.
    EXPECT_EQ(WalkAll(std::vector<unsigned char>(1024, 0)).end, kWalkEnd);
    Tar noEnd;
    noEnd.Add(File("a", "1"));
    const Walked walked = WalkAll(noEnd.bytes());
    EXPECT_EQ(walked.end, kWalkEnd);
    EXPECT_EQ(walked.lines.size(), 1u);
    // A record with no member after it is no member.
    Tar dangling;
    // The pax header is entry 1 and the end mark follows it. The walk ends normally, with neither
    // a member nor damage made of the record left over.
    dangling.Add(File("a", "1")).Pax({{"path", "nothing"}}).End();
    EXPECT_EQ(WalkAll(dangling.bytes()).lines.size(), 1u);
}

// Where the cut falls decides whether the member is still listed. Cut data leave the member in the
// list, since its header was whole; a cut in a header, in a record or in the extension blocks
// comes before the member is complete, and it is not listed.
TEST(ArchiveWalk, DamageEndsTheWalkAndSaysWhere) {
    struct DamageCase {
        const char *what;
        std::vector<unsigned char> archive;
        size_t members;
        // The values are written in the order kind, entry, at, present, expected. For the cut
        // archives, "at" is the length of the bytes that are left.
        WalkDamage damage;
    };
    std::vector<DamageCase> cases;
    {
        Tar tar;
        tar.Add(File("a", "1")).Add([] {
            Member m = File("bad", "2");
            // The digit 9 is not octal. The explicit length of 12 keeps the closing NUL, so the
            // text fills the size field exactly. The first member takes 1024 bytes, header and one
            // data block, which puts the bad header at byte 1024.
            m.rawSize = std::string("00000000009\0", 12);
            return m;
        }());
        tar.End();
        cases.push_back({"a size field that is no number", tar.bytes(), 1, {kWalkSizeNotANumber, 1, 1024, 0, 0}});
    }
    {
        Tar tar;
        tar.Add(File("a", "1")).Add(File("b", std::string(5000, 'b')));
        std::vector<unsigned char> bytes = tar.bytes();
        // One whole member (1024), the second header (512) and 1000 of its 5000 bytes of data:
        // 2536 in all, which is where the damage is reported.
        bytes.resize(1024 + 512 + 1000);
        cases.push_back({"data cut short", bytes, 2, {kWalkDataCut, 1, 2536, 1000, 5000}});
    }
    {
        Tar tar;
        tar.Add(File("a", "1")).Add(File("b", "2"));
        std::vector<unsigned char> bytes = tar.bytes();
        // Leaves 300 of the second header's 512 bytes.
        bytes.resize(1024 + 300);
        cases.push_back({"a header cut short", bytes, 1, {kWalkHeaderCut, 1, 1324, 300, 512}});
    }
    {
        Tar tar;
        // The record is "3011 path=", the 3000 letters and a newline. Its length counts its own
        // four digits: 4 + 1 + 5 + 3000 + 1 = 3011, the number of bytes expected below.
        tar.Pax({{"path", std::string(3000, 'p')}}).Add(File("a", "1"));
        std::vector<unsigned char> bytes = tar.bytes();
        bytes.resize(512 + 2000);
        cases.push_back({"a record's data cut short", bytes, 0, {kWalkDataCut, 0, 2512, 2000, 3011}});
    }
    {
        Tar tar;
        tar.Add([] {
            Member m = File("sparse", "d");
            m.type = 'S';
            m.gnu = true;
            m.realSize = 100;
            m.extensionBlocks = 2;
            return m;
        }());
        std::vector<unsigned char> bytes = tar.bytes();
        // The header and the first extension block are whole, and 100 bytes of the second remain.
        // The kind is a cut header and not cut data, since extension blocks continue the header.
        bytes.resize(512 + 512 + 100);
        cases.push_back({"sparse extension blocks cut short", bytes, 0, {kWalkHeaderCut, 0, 1124, 100, 512}});
    }
    for (const DamageCase &c : cases) {
        // When the reader gives its size, a cut can be found by comparing numbers; without it, the
        // end shows up in reading. Both ways must report the same figures.
        for (const bool sizeless : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (sizeless ? ", the reader's size unknown" : ""));
            const Walked walked = WalkAll(c.archive, false, sizeless);
            EXPECT_EQ(walked.end, kWalkDamaged);
            EXPECT_EQ(walked.lines.size(), c.members);
            EXPECT_EQ(walked.damage.kind, c.damage.kind);
            EXPECT_EQ(walked.damage.entry, c.damage.entry);
            EXPECT_EQ(walked.damage.at, c.damage.at);
            EXPECT_EQ(walked.damage.present, c.damage.present);
            EXPECT_EQ(walked.damage.expected, c.damage.expected);
        }
    }
}

TEST(ArchiveWalk, RefusesTheMemberOfARecordItWillNotTakeAndGoesOn) {
    Tar tar;
    // The record comes to 7 + 1 + 5 + 1048586 + 1 = 1048600 bytes, the figure in the first
    // problem. The limit applies to the whole record and not to the path's length.
    tar.Pax({{"path", std::string(kWalkRecordLimit + 10, 'p')}})
        .Add(File("too-large-record", "1"))
        .Record('x', "PaxHeaders/m", "12 path=ab\n")  // its length says 12, it has 11
        .Add(File("malformed", "2"))
        .Pax({{"size", "12x"}})
        .Add(File("size-not-a-number", "3"))
        .Pax({{"mtime", ""}})
        .Add(File("empty-time", "4"))
        .Add(File("fine", "5"))
        .End();
    const Walked walked = WalkAll(tar.bytes());
    EXPECT_EQ(walked.end, kWalkEnd);
    // A refused member keeps its entry, its size and its records, but the name is the header's,
    // and its view is the host's, so it does not reach the module. "fine" at entry 8 shows that
    // nothing carries over from a refused record to a later member.
    const std::vector<std::string> expected = {"too-large-record 0 1/1 host refused 1 @0+1",
                                               "malformed 0 1/1 host refused 2 @2+1",
                                               "size-not-a-number 0 1/1 host refused 2 @4+1",
                                               "empty-time 0 1/1 host refused 2 @6+1", "fine 0 1/1 plain @8"};
    EXPECT_EQ(walked.lines, expected);
    // Four of the five members are refused and each brings one problem; "fine" adds none.
    // Asserted, because the checks below index into the list.
    ASSERT_EQ(walked.problems.size(), 4u);
    EXPECT_EQ(walked.problems[0],
              "its pax header at byte 0 (entry 0) holds 1048600 bytes, more than the 1048576 a "
              "record may have");
    // The first pax header takes 512 bytes plus 1048600 rounded up to 1049088, so its member
    // starts at 1049600. That member, the malformed record and the member after it take 1024 bytes
    // each, which gives 1052672.
    EXPECT_EQ(walked.problems[2],
              "its pax header at byte 1052672 (entry 4) holds \"size=12x\", which is not a number");
    EXPECT_NE(walked.problems[1].find("not \"LENGTH key=value\""), std::string::npos) << walked.problems[1];
}

// "path uid:gid user:group" as MemberFacts hands them to restore: each id
// or name the records give, over the header's own fields (1000 and 1000,
// and a user name where the member has one).
std::vector<std::string> OwnerLines(const std::vector<unsigned char> &bytes) {
    // Unlike WalkAll, this goes one step further, through MemberFacts, so the lines show the owner
    // after the records and the header fields have been put together. An id that is not given
    // would show as "-".
    MemoryReader memory;
    MemoryReaderOpen(&memory, bytes.data(), static_cast<int64_t>(bytes.size()));
    TarWalk walk;
    TarWalkStart(&walk, ReadThrough(&memory.reader));
    std::vector<std::string> lines;
    WalkedMember member;
    while (TarWalkNext(&walk, &member) == kWalkMember) {
        EntryFacts facts;
        MemberFacts(member, &facts);
        // A refused record would leave the header's owner in place and could look like a correct
        // fallback, so a refusal is reported on its own.
        EXPECT_EQ(member.record.refusal, kNotRefused) << member.path;
        lines.push_back(facts.path + " " + (facts.hasUserId ? std::to_string(facts.userId) : "-") + ":" +
                        (facts.hasGroupId ? std::to_string(facts.groupId) : "-") + " " + facts.userName + ":" +
                        facts.groupName);
    }
    EXPECT_EQ(walk.endStep, kWalkEnd);
    return lines;
}

TEST(ArchiveWalk, TakesTheOwnerFromPaxRecordsOverTheHeaderFields) {
    // Forty characters do not fit ustar's 32-byte fields for user and group names.
    const std::string longUser(40, 'u');
    const std::string longGroup(40, 'g');
    Member named = File("own-name-taken-away", "");
    named.userName = "header-user";
    // Same header user, other name: one copy meets an empty user name in its own pax header, the
    // other just the global header.
    Member namedAgain = named;
    namedAgain.name = "own-name-under-global";
    Tar tar;
    // An octal field of seven digits ends at 2097151, so 3000000 has to come from a record.
    // 4294967295 is 2^32 - 1, the largest id taken; one more is refused in the next test.
    tar.Pax({{"uid", "3000000"}, {"gid", "3000001"}})
        .Add(File("ids-beyond-ustar", ""))
        .Pax({{"uname", longUser}, {"gname", longGroup}})
        .Add(File("names-beyond-ustar", ""))
        .Pax({{"uid", "4294967295"}, {"gid", "0"}})
        .Add(File("largest-and-smallest", ""))
        .Pax({{"uid", "1"}})
        .Pax({{"gname", "later"}})
        .Add(File("the-later-header-as-a-whole", ""))
        .Pax({{"uid", "5000000"}, {"uname", "global-user"}}, 'g')
        .Add(File("global", ""))
        .Pax({{"uid", "6000000"}, {"gid", "6000001"}})
        .Add(File("own-over-global", ""))
        .Pax({{"uname", ""}})
        .Add(named)
        .Add(namedAgain)
        .Pax({{"comment", "no owner"}}, 'g')
        .Add(File("global-replaced", ""))
        .End();
    // Own records go over the global ones key by key: "own-over-global" has its own ids but still
    // the global user name. Two own headers in a row do not combine, so the uid 1 is lost and 1000
    // returns. An empty user name hides the global name as well and brings back the header's,
    // while the global uid stays. The last global header has no owner keys, which ends the effect
    // of the one before it.
    const std::vector<std::string> expected = {
        "ids-beyond-ustar 3000000:3000001 :",
        "names-beyond-ustar 1000:1000 " + longUser + ":" + longGroup,
        "largest-and-smallest 4294967295:0 :",
        "the-later-header-as-a-whole 1000:1000 :later",
        "global 5000000:1000 global-user:",
        "own-over-global 6000000:6000001 global-user:",
        "own-name-taken-away 5000000:1000 header-user:",
        "own-name-under-global 5000000:1000 global-user:",
        "global-replaced 1000:1000 :",
    };
    EXPECT_EQ(OwnerLines(tar.bytes()), expected);
}

TEST(ArchiveWalk, NamesTheRecordItRefuses) {
    // The record under test is put first in the archive, so this beginning is the same for each
    // case.
    const std::string where = "its pax header at byte 0 (entry 0) holds ";
    const std::string notARecord = "a record that is not \"LENGTH key=value\" at byte ";
    struct RefusalCase {
        const char *what;
        std::string data;  // the pax header's
        std::string problem;
    };
    // A key is named where one can be read: after a number or some other text, a space, and before
    // an '='. In "13 uname=a.txtX" the thirteenth byte is 'x' and not a newline, and the record
    // starts at byte 9, after the nine bytes of "9 path=a" and its newline. The records
    // "10path=ab", "9 pathab" and "9 =value" have correct lengths, so it is the missing space, '='
    // or key that refuses them.
    const std::vector<RefusalCase> cases = {
        {"a uid that is no number", map_test::PaxData({{"uid", "abc"}}),
         where + "\"uid=abc\", which is not a number"},
        {"a negative gid", map_test::PaxData({{"gid", "-1"}}), where + "\"gid=-1\", which is not a number"},
        {"a uid beyond 32 bits", map_test::PaxData({{"path", "p"}, {"uid", "4294967296"}}),
         where + "\"uid=4294967296\", which is not a number"},
        {"an empty gid", map_test::PaxData({{"gid", ""}}), where + "\"gid=\", which is not a number"},
        {"a uid followed by a space", map_test::PaxData({{"uid", "12 "}}),
         where + "\"uid=12 \", which is not a number"},
        {"control characters in the value are shown escaped", map_test::PaxData({{"uid", "\x1b[2J"}}),
         where + "\"uid=\\033[2J\", which is not a number"},
        {"a length past the data, its key named", "99 path=c.txt\n",
         where + notARecord + "0 of its data (key \"path\": its length runs past the end of the header's data)"},
        {"no newline where the length ends, after a good record",
         map_test::PaxData({{"path", "a"}}) + "13 uname=a.txtX",
         where + notARecord + "9 of its data (key \"uname\": its length does not end at a newline)"},
        {"a length that is no number, its key named", "x path=a\n",
         where + notARecord + "0 of its data (key \"path\": its length is not a number)"},
        {"a key's control characters are shown escaped", "99 pa\x01th=c\n",
         where + notARecord +
             "0 of its data (key \"pa\\001th\": its length runs past the end of the header's data)"},
        {"no space after the length: no key to name", "10path=ab\n", where + notARecord + "0 of its data"},
        {"no '=': no key to name", "9 pathab\n", where + notARecord + "0 of its data"},
        {"an empty key: none to name", "9 =value\n", where + notARecord + "0 of its data"},
        {"a newline before the '=': no key to name", "99 pa\nth=c\n", where + notARecord + "0 of its data"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.what);
        Tar tar;
        tar.Record('x', "PaxHeaders/m", c.data).Add(File("refused", "1")).Add(File("next", "2")).End();
        const Walked walked = WalkAll(tar.bytes());
        EXPECT_EQ(walked.end, kWalkEnd);
        // The refusal covers one member. The next is listed as usual, at entry 2 after the pax
        // header and the refused member.
        const std::vector<std::string> lines = {"refused 0 1/1 host refused 2 @0+1", "next 0 1/1 plain @2"};
        EXPECT_EQ(walked.lines, lines);
        ASSERT_EQ(walked.problems.size(), 1u);
        EXPECT_EQ(walked.problems[0], c.problem);
    }
}

TEST(ArchiveWalk, TakesTimesFromPaxWithTheirFractionAndFromBase256) {
    Tar tar;
    tar.Pax({{"mtime", "1700000000.123456789"}})
        .Add(File("fraction", ""))
        .Pax({{"mtime", "-1.25"}})
        .Add(File("before-1970", ""));
    Member base256 = File("base256-time", "");
    base256.gnu = true;
    tar.Add(base256);
    // A reference to the archive's own bytes: the header is changed in place, before End adds the
    // closing blocks.
    std::vector<unsigned char> &bytes = tar.bytes();
    // -86400 in base 256 in the last member's time field.
    unsigned char *time = bytes.data() + bytes.size() - 512 + tarformat::standard::kTime.offset;
    // A negative base-256 number is filled with ones from the left, and a first byte of 0xff marks
    // it as one. The loop then writes the low eight bytes, the lowest last; -86400 ends in fe ae
    // 80.
    memset(time, 0xff, 12);
    const int64_t minusDay = -86400;
    for (int i = 0; i < 8; ++i)
        time[11 - i] = static_cast<unsigned char>((static_cast<uint64_t>(minusDay) >> (8 * i)) & 0xff);
    // The checksum covers the time field, so it has to be made again after the change or the
    // header would no longer match it.
    map_test::SetChecksum(bytes.data() + bytes.size() - 512);
    tar.End();
    const Walked walked = WalkAll(tar.bytes(), true);
    // The fraction is counted upwards from the whole second below: -1.25 is -2 plus 750000000
    // nanoseconds. The base-256 time leaves the view plain, unlike a base-256 size.
    const std::vector<std::string> expected = {"fraction 0 0/0 plain @0+1 t1700000000.123456789",
                                               "before-1970 0 0/0 plain @2+1 t-2.750000000",
                                               "base256-time 0 0/0 plain @4 t-86400"};
    EXPECT_EQ(walked.lines, expected);
}

TEST(ArchiveWalk, ReadsEveryFormOfAPaxTime) {
    struct TimeCase {
        const char *mtime;
        const char *time;  // as Line shows it; "refused" where the record is refused
    };
    // A sign or a digit must come first, and a point needs a digit before it but none after it.
    // "-0.5" becomes -1 plus half a second, while "-3.000" has no fraction to borrow for and stays
    // -3. The largest 64-bit value ends in 807; the bound accepted here lies eight below it, at
    // 799, and 800 is refused.
    const std::vector<TimeCase> cases = {
        {"1700000000", "t1700000000"},
        {"1700000000.5", "t1700000000.500000000"},
        {"1700000000.", "t1700000000"},
        {"1700000000.000000000", "t1700000000"},
        {"1700000000.1234567891", "t1700000000.123456789"},  // digits past the ninth dropped
        {"1700000000.000000001", "t1700000000.1"},
        {"-0.5", "t-1.500000000"},
        {"-3", "t-3"},
        {"-3.000", "t-3"},
        {"0", "t0"},
        {"999999999999999999", "t999999999999999999"},    // eighteen digits
        {"9223372036854775799", "t9223372036854775799"},  // the last nineteen that pass the check
        {"9223372036854775800", "refused"},               // beyond it
        {"92233720368547758000", "refused"},
        {"", "refused"},
        {"-", "refused"},
        {".5", "refused"},
        {"1.5x", "refused"},
        {"1.2.3", "refused"},
        {"+1", "refused"},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.mtime);
        Tar tar;
        tar.Pax({{"mtime", c.mtime}}).Add(File("timed", "")).End();
        const Walked walked = WalkAll(tar.bytes(), true);
        ASSERT_EQ(walked.lines.size(), 1u);
        const std::string &line = walked.lines[0];
        if (std::string(c.time) == "refused") {
            // The number is looked for with its spaces on both sides, so it has to be the whole
            // refusal and not the start of a longer one.
            EXPECT_NE(line.find(" refused 2 "), std::string::npos) << line;
        } else {
            // The time is the last part of the line and contains no space, so what follows the
            // last space is the time alone.
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), c.time) << line;
        }
    }
}

TEST(ListedName, EscapesEachByteThatNeedsItWhereverItFalls) {
    // Each byte at every place across the first chunks a name is scanned in.
    struct EscapeCase {
        std::string bytes;
        std::string shown;
    };
    // Control bytes and the backslash become a backslash and octal digits, or a doubled backslash.
    // The bytes c2 80 to c2 9f are the UTF-8 form of further control characters, so c2 9b is
    // escaped as a pair; c2 a0, the no-break space just past that range, stays as it is. A c2 with
    // no such byte after it is left alone too.
    const std::vector<EscapeCase> cases = {
        {"\\", "\\\\"},
        {"\n", "\\012"},
        {"\x01", "\\001"},
        {"\x1f", "\\037"},
        {"\x7f", "\\177"},
        {"\xc2\x9b", "\\302\\233"},
        {"\xc2\x80", "\\302\\200"},
        {"\xc2\xa0", "\xc2\xa0"},
        {"\xc2", "\xc2"},
        {" ", " "},
        {"\xff", "\xff"},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const EscapeCase &c : cases) {
        for (size_t at = 0; at <= 20; ++at) {
            SCOPED_TRACE(std::to_string(at) + ": " + ListedName(c.bytes.c_str()));
            const std::string before(at, 'a');
            // At every third place the bytes end the name, so a lone c2 is also met with nothing
            // but the closing NUL behind it. At the other places one to eight letters follow: one
            // at place 10, two at place 20.
            const std::string after = at % 3 == 0 ? std::string() : std::string(at % 9, 'z');
            EXPECT_EQ(ListedName((before + c.bytes + after).c_str()), before + c.shown + after);
        }
    }
    EXPECT_EQ(ListedName(""), "");
    // Three escapes in one name, at bytes 8, 17 and 25, with plain runs between them that must
    // come through whole.
    EXPECT_EQ(ListedName("abcdefgh\\ijklmnop\x01qrstuvw\x7f"), "abcdefgh\\\\ijklmnop\\001qrstuvw\\177");
}

TEST(ArchiveWalk, MoreRecordsThanAWindowHoldsGoThroughAMadeHeader) {
    Tar tar;
    // With its own header the member would need one entry more than a window may hold. The made
    // header stands in for all of them, so the member can still be read by the module.
    for (int i = 0; i < TR_MAX_ENTRIES; ++i) tar.Pax({{"comment", std::to_string(i)}});
    tar.Add(File("many-records", "m")).Add(File("next", "n")).End();
    const Walked walked = WalkAll(tar.bytes());
    // The records are entries 0 to 999 and the member's header is entry 1000, so the next member
    // is entry 1001.
    const std::vector<std::string> expected = {"many-records 0 1/1 made @0+1000", "next 0 1/1 plain @1001"};
    EXPECT_EQ(walked.lines, expected);
}

TEST(ArchiveMapTest, KeepsEachMemberCompactlyAndFindsItByEntry) {
    Tar tar;
    tar.Add(File("a", "1"))
        .Long('L', kLong)
        .Add(File("cut", "2"))
        .Pax({{"path", "p"}})
        .Add(Typed('2', "l", "t"))
        .End();
    MemoryReader memory;
    MemoryReaderOpen(&memory, tar.bytes().data(), static_cast<int64_t>(tar.bytes().size()));
    TarWalk walk;
    TarWalkStart(&walk, ReadThrough(&memory.reader));
    ArchiveMap map;
    WalkedMember member;
    while (TarWalkNext(&walk, &member) == kWalkMember) ASSERT_TRUE(ArchiveMapAdd(&map, member));
    // Six headers would be wrong here: the archive has five, one for "a" and two for each of the
    // others, and they make three members.
    ASSERT_EQ(map.members.size(), 3u);
    EXPECT_EQ(map.entries, 5);
    EXPECT_EQ(MemberPath(map, map.members[1]), kLong);
    EXPECT_EQ(MemberPath(map, map.members[2]), "p");
    EXPECT_EQ(MemberLink(map, map.members[2]), "t");
    // An entry that is a record belongs to the member it speaks for, so entries 1 and 2 both give
    // member 1. Numbers past the last entry, and the -1 below, give -1.
    const int64_t expected[] = {0, 1, 1, 2, 2, -1, -1};
    for (int64_t entry = 0; entry < 7; ++entry) EXPECT_EQ(MemberOfEntry(map, entry), expected[entry]) << entry;
    EXPECT_EQ(MemberOfEntry(map, -1), -1);
    // A field added to the record can break this bound; the cost is paid once for each member of
    // an archive.
    EXPECT_LE(sizeof(MemberRecord), 96u) << "a compact record per member";
}

TEST(Base256, ReadsWhatGnuTarWrites) {
    struct NumberCase {
        std::vector<unsigned char> field;
        bool read;
        int64_t value;
    };
    // The top bit of the first byte marks the encoding. 0x02 0xbc is 2 * 256 + 188 = 700. Byte 4
    // is the highest of the low eight, so a 2 there is 2 << 56, and 0x80 there would reach the
    // sign bit. 0x81 is the mark plus a bit far above 63. The last field is octal text with no
    // mark, so it is not read as base 256.
    const std::vector<NumberCase> cases = {
        {{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0xbc}, true, 700},
        {{0x80, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, true, INT64_C(2) << 56},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, true, -2},
        {{0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}, false, 0},  // beyond 63 bits
        {{0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},     // beyond 63 bits
        {{'0', '0', '0', '0', '0', '0', '0', '1', '7', '5', '0', 0}, false, 0},
    };
    for (const NumberCase &c : cases) {
        int64_t value = 0;
        EXPECT_EQ(tarformat::ParseBase256(c.field.data(), 12, &value), c.read);
        // The value is compared just for fields that were read; what a refused field leaves in it
        // is not relied on.
        if (c.read) {
            EXPECT_EQ(value, c.value);
        }
    }
    int64_t octal = 0;
    // The octal field has to stay last in the table. ParseNumberField takes both forms: 1750 in
    // octal is 512 + 448 + 40 = 1000.
    ASSERT_TRUE(tarformat::ParseNumberField(cases.back().field.data(), 12, &octal));
    EXPECT_EQ(octal, 1000);
}

}  // namespace
