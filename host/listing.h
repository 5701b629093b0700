/*
 * listing.h - the listing as tarhost prints it: aligned columns with names
 * escaped so that each entry keeps to one line, or a JSON array.
 */
#ifndef TARHOST_LISTING_H
#define TARHOST_LISTING_H

#include <string>
#include <vector>

#include "tarreader.h"

// A name as the text listing prints it.
void AppendListedName(std::string *out, const char *name);
std::string ListedName(const char *name);

std::string FormatListing(const std::vector<EntryInfo> &entries);
std::string FormatJson(const std::vector<EntryInfo> &entries);

#endif
