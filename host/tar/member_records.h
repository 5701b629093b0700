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
    bool hasTime = false;
    int64_t mtime = 0;
    bool sparse = false;  // GNU.sparse.* records: the member is a sparse file
};

struct MemberRecords {
    RecordValues next;    // 'x' and 'X': for the next member
    RecordValues global;  // 'g': for every member after them
    bool hasLongName = false;
    std::string longName;  // 'L'
    bool hasLongLink = false;
    std::string longLink;  // 'K'
};

// A record's data are read up to this many bytes; a longer record is
// passed over, as one no tar writes.
constexpr int64_t kLargestRecord = INT64_C(1) << 20;

// Whether a header of this type is a record TakeRecord takes.
bool IsMemberRecord(unsigned char type);

// Takes the size bytes of data of a record of the given type.
void TakeRecord(MemberRecords *records, unsigned char type, const unsigned char *data, size_t size);

// Fills facts' path, link target, mode and time from a header block alone:
// what a record's own header says of itself.
void OwnFacts(const unsigned char *block, EntryFacts *facts);

// Fills facts' path, link target, mode, time and sparse mark from a
// member's header block and the records before it, and uses up the records
// that were for it alone.
void ApplyRecords(MemberRecords *records, const unsigned char *block, EntryFacts *facts);

#endif
