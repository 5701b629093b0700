/*
 * listing.h - the listing as tarhost prints it: aligned columns with names
 * escaped so that each entry keeps to one line, or a JSON array.
 */
#ifndef TARHOST_LISTING_H
#define TARHOST_LISTING_H

#include <string>
#include <vector>

#include "names.h"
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
// An array of {index, name, [name_hex,] date, size}; name_hex holds the
// name's bytes when name is not valid UTF-8 and shows U+FFFD for them.
std::string FormatJson(const std::vector<EntryInfo> &entries);

#endif
