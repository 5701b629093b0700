/*
 * member_lookup.h - the entries a front end's user asks for, by name or by
 * choosing them, as tar finds members: the last entry of a name (a member
 * before the records that describe one), and in the tree a directory with
 * everything below it.  tarhost looks names up; tarview's choices are
 * entries already, and bring what lies below them the same way.
 */
#ifndef TARREADER_HOST_SESSION_MEMBER_LOOKUP_H
#define TARREADER_HOST_SESSION_MEMBER_LOOKUP_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive.h"

// How a request names its entries.
enum EntryNaming {
    kNamedByIndexOrName = 0,  // an index when all digits, else a name
    kNamedByName = 1,         // a name even when all digits
    kNamedByBytes = 2         // the name's bytes exactly, never its listed form
};

// Whether text is one or more digits and nothing else: an index.
bool IsAllDigits(const char *text);

// The entries a request names in the walked archive: an index; or the last
// entry whose name is the request, raw or (unless by bytes) as the listing
// prints it, or whose path is, as tar finds members.  In the tree (not
// flat) what it names brings what lies below it (ChooseEntries), and a
// path no member has the members below it.  Empty when none.
std::vector<int32_t> FindEntries(const OpenArchive &archive, const std::string &name, int naming, bool tree);

// The entries a choice of them brings, appended to chosen: each, and in
// the tree a directory with every member below its path.  An index outside
// the archive brings nothing.
void ChooseEntries(const OpenArchive &archive, const std::vector<int32_t> &indexes, bool tree,
                   std::vector<int32_t> *chosen);

#endif
