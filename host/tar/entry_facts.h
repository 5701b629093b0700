/*
 * entry_facts.h - what the host reads of one entry's header and the records
 * before it: the record the walk (tar_headers.h) fills and the records'
 * rules (member_records.h) complete, kept apart so that neither of the two
 * needs the other's header.
 */
#ifndef TARREADER_HOST_TAR_ENTRY_FACTS_H
#define TARREADER_HOST_TAR_ENTRY_FACTS_H

#include <stdint.h>

#include <string>

struct EntryFacts {
    bool known = false;        // a header with the entry's listed name was found at its place
    unsigned char type = '0';  // the standard layout's type byte; '0' in the extended layout
    bool directory = false;    // type '5', or an old-style header whose name ends in '/'
    int64_t dataOffset = 0;    // where its data begins
    int64_t size = 0;          // what its size field says
    std::string linkTarget;    // for hard and symbolic links, as tar reads it (see path)
    // The member's path as tar reads it, as bytes: a pax path record before
    // it (or a global one), else a GNU long-name record, else the ustar
    // prefix and name; in the extended layout its long name field.
    std::string path;
    uint32_t mode = 0;             // the header's permission and set-ID bits ...
    bool hasMode = false;          // ... when its mode field holds a number
    int64_t mtime = 0;             // seconds since 1970 UTC, a pax mtime first ...
    bool hasTime = false;          // ... when there is one (base 256 and before 1970 too)
    int32_t mtimeNanoseconds = 0;  // a pax mtime's fraction
    bool timeFromField = false;    // the time is the header's octal field, as the module reads and sets it
    // The owner as tar restores it: by name where the user database knows
    // it, else by number (a pax record first, then the header's fields).
    bool hasUserId = false;
    int64_t userId = 0;
    bool hasGroupId = false;
    int64_t groupId = 0;
    std::string userName;
    std::string groupName;
    int64_t realSize = -1;  // a pax size record's, where it is not the size field's; else -1
    // Why the records before it make it a member tarhost refuses (a record
    // larger than it reads, data the archive does not hold); empty if none.
    std::string refused;
    int32_t describes = -1;  // for a record: the listed entry it describes, else -1
    bool sparse = false;     // pax GNU.sparse records: the data is a sparse file's map and pieces
};

#endif  // TARREADER_HOST_TAR_ENTRY_FACTS_H
