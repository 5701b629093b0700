/*
 * listing.h - the listing as tarhost prints it: aligned columns with names
 * escaped so that each entry keeps to one line, or a JSON array.
 */
#ifndef TARREADER_HOST_TARHOST_LISTING_H
#define TARREADER_HOST_TARHOST_LISTING_H

#include <string>
#include <vector>

#include "archive_listing.h"
#include "names.h"
#include "tar_headers.h"
#include "tarreader.h"

// Bytes as a UTF-8 terminal shows them, and as a name pasted back from it
// arrives: U+FFFD for each byte that belongs to no well-formed sequence.
std::string ShownAsUtf8(const char *bytes);
bool IsUtf8(const char *bytes);
// A name's bytes in hexadecimal, as --name-hex takes them.
std::string NameHex(const char *bytes);

// One line per entry: index, date (16 blanks when there is none), size and
// name, the columns as wide as their widest value.
std::string FormatListing(const std::vector<EntryInfo> &entries);
// list -l: the same columns, then from tarhost's own reading of the headers
// the type and permission bits as `tar -tv` shows them, the full path, and
// "-> target" for links (facts has one element per entry).
std::string FormatLongListing(const std::vector<EntryInfo> &entries, const std::vector<EntryFacts> &facts);
// An array of {index, name, [name_hex,] date, size}; name_hex holds the
// name's bytes when name is not valid UTF-8 and shows U+FFFD for them.
// With facts, every entry the host could read also has type (the letter of
// -l), mode (four octal digits, or null), path (and path_hex) and link
// (and link_hex; null for what is no link).
std::string FormatJson(const std::vector<EntryInfo> &entries, const std::vector<EntryFacts> *facts = nullptr);

// The listing of an archive of any size, one window at a time, as
// ListByWindows hands the windows over.
enum ListingForm {
    kFormPaths = 0,       // list: each member's path, as tar -tf prints it
    kFormLong = 1,        // list -l: type and mode, size, date, path and -> target, as tar -tvf
    kFormEntries = 2,     // list --entries: every header as the module lists it, by the archive's number
    kFormJson = 3,        // list --json: an object per member
    kFormEntriesJson = 4  // list --entries --json: an object per header
};

struct ListingText {
    int form = kFormPaths;
    bool first = true;  // nothing was listed yet
    std::string text;   // what to write out now
};

// Appends what the form shows of part (and for JSON the array's opening
// before the first) to listing->text.
void AppendListedPart(ListingText *listing, const ListedPart &part);
// Appends what ends the listing (the JSON array's end).
void AppendListingEnd(ListingText *listing);

#endif
