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

// One line per entry: index, date (16 blanks when there is none), size and
// name, the columns as wide as their widest value.
std::string FormatListing(const std::vector<EntryInfo> &entries);
// An array of {index, name, [name_hex,] date, size}; name_hex holds the
// name's bytes when name is not valid UTF-8 and shows U+FFFD for them.
std::string FormatJson(const std::vector<EntryInfo> &entries);

#endif
