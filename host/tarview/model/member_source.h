/*
 * member_source.h - where the browser's members come from: the one place
 * that turns what the host read of an archive into BrowserMember records:
 * every header of the whole archive as the module lists it, window by
 * window, and the host's walk over the same headers (one EntryFacts per
 * entry, by the archive's entry number).
 */
#ifndef TARVIEW_MEMBER_SOURCE_H
#define TARVIEW_MEMBER_SOURCE_H

#include <stdint.h>

#include <vector>

#include "folder_model.h"
#include "entry_facts.h"
#include "tarreader.h"

// archiveBytes is the archive's length as read (decoded, when compressed),
// or -1 when unknown: a member whose data run past it is marked cut.
std::vector<BrowserMember> MembersOfListing(const std::vector<EntryInfo> &entries,
                                            const std::vector<EntryFacts> &facts, int64_t archiveBytes);

#endif
