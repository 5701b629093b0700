/*
 * member_records.h - a member's path, link target and time as tar reads
 * them: from its own header, and from the records before it (tarformat/pax.h
 * says what each record is).  The walk over the headers hands every record's
 * data to TakeRecord, and every member's header to ApplyRecords.
 *
 * What wins, as GNU tar and Python's tarfile take it: a pax record for the
 * member ('x'), then one of the global records ('g', which speak for every
 * member after them until another 'g' says otherwise), then a GNU long name
 * or long link name ('L', 'K'), then the header's own fields (the ustar
 * prefix and name, the link name field).  Records that describe one member
 * are used up by it; names are bytes throughout.
 */
#ifndef TARREADER_HOST_TAR_MEMBER_RECORDS_H
#define TARREADER_HOST_TAR_MEMBER_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "entry_facts.h"

// What one set of pax records says.
struct RecordValues {
    bool hasPath = false;
    std::string path;
    bool hasLink = false;
    std::string link;
    // An empty path or linkpath: the key removed, a global one's included.
    bool pathRemoved = false;
    bool linkRemoved = false;
    bool hasTime = false;
    int64_t mtime = 0;
    int32_t mtimeNanoseconds = 0;  // the fraction after mtime (rounded down)
    bool sparse = false;           // GNU.sparse.* records: the member is a sparse file
    bool hasSize = false;          // the member's real size, where its size field cannot hold it
    int64_t size = 0;
    bool hasUserId = false;
    int64_t userId = 0;
    bool hasGroupId = false;
    int64_t groupId = 0;
    bool hasUserName = false;
    std::string userName;
    bool hasGroupName = false;
    std::string groupName;
};

// The first record of a pax header tar cannot read, or takes no value of.
struct PaxProblem {
    bool found = false;
    size_t at = 0;    // where in the header's data the record begins
    std::string key;  // as far as it can be told
    const char *detail = nullptr;
};

// A record of a pax header's data that is not one, as tar would say it.
struct MalformedPax {
    const char *detail = nullptr;  // "its length runs past the end of the header's data", ...
    // Its key as far as it goes: after its first space (else after its
    // length) up to an '=', a newline, a zero byte or the data's end, at
    // most kMalformedKeyReach bytes, and the space no further than that
    // from the record's start.
    size_t keyStart = 0;
    size_t keyEnd = 0;
    // Whether that key is one: a space before it and an '=' after it.
    bool keyRead = false;
};
constexpr size_t kMalformedKeyReach = 40;

// Why the record at data[at] of the size bytes of a pax header's data is
// not one (NextPaxRecord found it malformed), and its key.
MalformedPax DescribeMalformedPax(const unsigned char *data, size_t size, size_t at);

// Reads the size bytes of a pax header's data into values, record by
// record.  A record that cannot be read ends the reading there, as tar
// stops at one; what came before it counts.  An empty value removes the
// key (values says nothing of it), and a number that is empty or no number
// is passed over; problem, when not null, tells the first of these.  A
// zero byte inside a value ends it, as GNU tar and bsdtar read it.
void ReadPaxRecords(const unsigned char *data, size_t size, RecordValues *values, PaxProblem *problem);

struct MemberRecords {
    RecordValues next;    // 'x' and 'X': for the next member
    RecordValues global;  // 'g': for every member after them
    bool hasLongName = false;
    std::string longName;  // 'L'
    bool hasLongLink = false;
    std::string longLink;  // 'K'
    // A record for the next member was larger than kLargestRecord: what it
    // says is not known, so that member is refused.
    int64_t tooLarge = -1;  // its size, else -1
};

// A record's data are read up to this many bytes; a longer record is
// passed over, as one no tar writes.
constexpr int64_t kLargestRecord = INT64_C(1) << 20;

// Whether a header of this type is a record TakeRecord takes.
bool IsMemberRecord(unsigned char type);

// A record of this type and size the walk does not read (larger than
// kLargestRecord): the member it describes is refused.
void PassOverRecord(MemberRecords *records, unsigned char type, int64_t size);

// Takes the size bytes of data of a record of the given type.  A later pax
// header for the next member replaces an earlier one as a whole, as GNU tar
// and bsdtar read them.
void TakeRecord(MemberRecords *records, unsigned char type, const unsigned char *data, size_t size);

// Fills facts' path, link target, mode and time from a header block alone:
// what a record's own header says of itself.
void OwnFacts(const unsigned char *block, EntryFacts *facts);

// Fills facts' path, link target, mode, time and sparse mark from a
// member's header block and the records before it, and uses up the records
// that were for it alone.
void ApplyRecords(MemberRecords *records, const unsigned char *block, EntryFacts *facts);

#endif
