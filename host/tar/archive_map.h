/*
 * archive_map.h - the host's walk over the archive, which is its map: every
 * member as tar reads it, with where its headers and its data lie, so that
 * the module can be handed any part of the archive through a stream of its
 * own (archive_windows.h).
 *
 * The walk reads header blocks in order through a read function (TarRead)
 * at 64-bit positions and never reads a member's data, only the data of the records
 * that describe the member after them, each up to kWalkRecordLimit bytes.
 * It takes what GNU tar and bsdtar take:
 * - pax records ('x', Solaris' 'X'): path, linkpath, mtime with its
 *   fraction, size, the owner (uid, gid, uname, gname), and GNU tar's
 *   sparse keys.  Of several 'x' headers in a row the last one counts as a
 *   whole; keys only an earlier one held are dropped.  An empty path,
 *   linkpath or name of the owner takes the key away, so the header's own
 *   field counts again.  Global headers ('g') speak for every member after
 *   them until the next 'g' replaces them, each key under the member's
 *   own;
 * - GNU long names and long link names ('L', 'K');
 * - sizes and times in base 256;
 * - the extension blocks of an old GNU sparse header ('S'), which lie
 *   between its header and its data.
 *
 * Every step moves forward by a block at least, so no archive makes it loop
 * or go back, and it keeps nothing of a member but one compact record and
 * its path and link (ArchiveMap), and only when asked to: a listing prints
 * a member and forgets it.
 *
 * A record the walk will not take (larger than it reads, or not a pax
 * record) does not end the walk: the member it describes is refused, with
 * the record named, and never taken under another name.  The walk ends at a
 * header that begins with a zero byte (where the module ends too), where the
 * archive ends, and at damage: a header cut short, data cut short, a size
 * that is no number.
 */
#ifndef HOSTTAR_ARCHIVE_MAP_H
#define HOSTTAR_ARCHIVE_MAP_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "tar_headers.h"
#include "tarformat/header.h"

// A record before a member (its pax data, its long name, its sparse
// extension blocks) is read up to this many bytes.  A name of a few KiB is
// long for any system; a record beyond this is refused, not read.
constexpr int64_t kWalkRecordLimit = INT64_C(1) << 20;

// How the module can be handed a member.
enum ModuleView : uint8_t {
    // Its headers read as the module reads them: any window may hold it.
    kViewPlain = 0,
    // The module would read its size or its name otherwise than tar: only
    // through a header the host makes for it, in a window of its own (a
    // pax or base-256 size, a file whose header name ends in '/', more
    // records before it than a window holds).
    kViewMadeHeader = 1,
    // Never through the module: 2 GiB or more, GNU sparse extension blocks
    // between its header and its data, a record the walk refused.
    kViewHostOnly = 2
};

// Why a member is refused before any module sees it.
enum MemberRefusal : uint8_t {
    kNotRefused = 0,
    kRefusalRecordTooLarge = 1,    // a record before it is larger than kWalkRecordLimit
    kRefusalRecordMalformed = 2,   // a pax record that is not "LEN key=value\n", or a number that is not one
    kRefusalTooLargeForModule = 3  // its data are 2 GiB or more
};

enum MemberFlagBit : uint8_t {
    kFlagHasMode = 1,
    kFlagHasTime = 2,
    kFlagDirectory = 4,  // type '5', 'D', or a v7 name ending in '/'
    kFlagSparse = 8      // a GNU sparse file, old ('S') or pax form: its data are not the file's contents
};

// One member, compactly: what the map keeps of it.
struct MemberRecord {
    int64_t recordsStart;  // where its first header lies: a record before it, else its own
    int64_t header;        // its own header block
    int64_t dataStart;     // its data: after its header, and after sparse extension blocks
    int64_t stored;        // data bytes the archive holds for it (0 for a header alone)
    int64_t size;          // its size as tar lists it: a pax size, a sparse file's real size
    int64_t mtime;         // seconds since 1970 UTC (kFlagHasTime)
    int64_t firstEntry;    // its first header's number among all the archive's headers
    uint32_t records;      // headers before its own: its own is entry firstEntry + records
    uint32_t nanoseconds;  // of a pax mtime
    uint32_t mode;         // permission and set-ID bits (kFlagHasMode)
    uint32_t pathAt;       // its path and link in ArchiveMap::names
    uint32_t pathLength;
    uint32_t linkLength;  // the link follows the path
    uint8_t type;         // the type byte; '0' in the extended layout
    uint8_t view;         // ModuleView
    uint8_t refusal;      // MemberRefusal
    uint8_t flags;        // MemberFlag
};

// Where a member's stored data end, padding included: the next header.
constexpr int64_t MemberEnd(const MemberRecord &member) {
    return tarformat::NextHeaderPosition(member.dataStart, member.stored);
}
constexpr int64_t OwnEntry(const MemberRecord &member) { return member.firstEntry + member.records; }

// A member's owner as its pax records give it: each key from its own pax
// header, else from the global one.  What they do not give, the member's
// header fields give (MemberFacts).
struct RecordOwner {
    bool hasUserId = false;
    int64_t userId = 0;
    bool hasGroupId = false;
    int64_t groupId = 0;
    // An empty name takes the key away, as an empty path does.
    bool hasUserName = false;
    std::string userName;
    bool hasGroupName = false;
    std::string groupName;
};

// The largest user or group id a pax record may give: the systems that
// restore owners have 32-bit ids, and GNU tar refuses any beyond.
constexpr int64_t kLargestOwnerId = INT64_C(4294967295);

// A member as the walk hands it over.
struct WalkedMember {
    MemberRecord record{};                             // pathAt is the map's to set
    std::string path;                                  // as tar reads it, bytes
    std::string link;                                  // a link's target, else empty
    RecordOwner owner;                                 // what its records say of its owner
    unsigned char header[tarformat::kBlockSize] = {};  // its own header block as it stands
    // The name the module lists for its own header, and whether that name
    // ends in '/' on a member that holds a file's data.
    std::string moduleName;
    std::string problem;  // a refused member: the record that was refused, for a message
};

enum WalkStep {
    kWalkMember = 0,     // member holds the next member
    kWalkEnd = 1,        // the archive's end: a zero header, or nothing more
    kWalkDamaged = 2,    // damage (TarWalk::damage); nothing after it is read
    kWalkReadFailed = 3  // the reader failed; its owner says why
};

// The same numbers as the host's other damage kinds, where they are one.
enum WalkDamageKind {
    kWalkSizeNotANumber = 1,  // a size field that is neither octal text nor base 256
    kWalkSizeBeyondAll = 2,   // a size no archive can hold (beyond 2^62 bytes)
    kWalkHeaderCut = 3,       // the archive ends inside a header block or an extension block
    kWalkDataCut = 4,         // the archive ends inside a member's data or a record's
    // Where tar finds the archive cut though every member before is whole:
    // inside the padding after the last member's data, inside the end
    // blocks, right after records that describe a member it does not hold,
    // before its first header is whole; and a block that begins with a zero
    // byte where the end would be but is not all zeros.
    kWalkPaddingCut = 5,
    kWalkEndCut = 6,
    kWalkRecordWithoutMember = 7,
    kWalkShorterThanHeader = 8,
    kWalkEndNotEmpty = 9
};

struct WalkDamage {
    int kind = 0;
    int64_t entry = 0;     // the damaged header's number, or the member's own whose data are cut
    int64_t at = 0;        // the header's place, or where the archive ends
    int64_t present = 0;   // cut: the bytes that are there
    int64_t expected = 0;  // cut: the bytes there should be
};

// What the records since the last member say about the next one.
struct PaxValues {
    bool hasPath = false;  // with an empty path: taken away
    std::string path;
    bool hasLink = false;
    std::string link;
    bool hasTime = false;
    int64_t mtime = 0;
    uint32_t nanoseconds = 0;
    bool hasSize = false;
    int64_t size = 0;
    bool sparse = false;
    bool hasSparseName = false;
    std::string sparseName;
    bool hasRealSize = false;
    int64_t realSize = 0;
    RecordOwner owner;
};

struct PendingRecords {
    PaxValues next;    // the last 'x'
    PaxValues global;  // the last 'g'
    bool hasLongName = false;
    std::string longName;
    bool hasLongLink = false;
    std::string longLink;
    int64_t start = -1;   // the first record's header, or -1 before any
    int64_t lastAt = -1;  // the last record's header, and its number
    int64_t lastEntry = -1;
    int64_t firstEntry = 0;
    uint32_t count = 0;
    bool moduleReads = true;  // every record's header is one the module reads as the host does
    uint8_t refusal = kNotRefused;
    std::string problem;
};

struct TarWalk {
    TarRead read{};
    int64_t position = 0;  // the next header
    int64_t entries = 0;   // headers met: the next header's number
    int64_t members = 0;
    bool ended = false;
    int endStep = kWalkEnd;  // what the walk answers once it has ended
    WalkDamage damage;
    PendingRecords pending;
    // The last member's data, to tell a clean end from data cut short.
    int64_t lastOwnEntry = -1;
    int64_t lastDataStart = 0;
    int64_t lastStored = 0;
    std::vector<unsigned char> data;  // a record's data, at most kWalkRecordLimit bytes
    // Told every header block the walk takes (records' and members' own,
    // not extension blocks), with its place and its number among the
    // archive's headers, before the member it belongs to is handed over:
    // a listing keeps them for the module.  May be null.
    void (*headerRead)(void *context, int64_t at, int64_t entry, const unsigned char *block) = nullptr;
    void *headerContext = nullptr;
};

void TarWalkStart(TarWalk *walk, const TarRead &read);
// The next member, or why there is none.  Once it has answered anything but
// kWalkMember it answers the same again.  Every header is read into
// member->header, so after any other answer member holds nothing to use.
int TarWalkNext(TarWalk *walk, WalkedMember *member);

// Every member of the archive, compactly, in archive order.
struct ArchiveMap {
    std::vector<MemberRecord> members;
    std::string names;    // each member's path, then its link
    int64_t entries = 0;  // the archive's headers in all, records included
};

// False when the names would outgrow 32-bit offsets (4 GiB of names).
bool ArchiveMapAdd(ArchiveMap *map, const WalkedMember &member);
std::string_view MemberPath(const ArchiveMap &map, const MemberRecord &member);
std::string_view MemberLink(const ArchiveMap &map, const MemberRecord &member);
// The member whose headers hold the archive's header number entry (a record
// before it, or its own), or -1.
int64_t MemberOfEntry(const ArchiveMap &map, int64_t entry);

#endif
