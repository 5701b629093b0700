/*
 * archive_listing.h - listing an archive of any size through the module,
 * window by window, as soon as each window's bytes are read.
 *
 * The walk (archive_map.h) reads the headers; each window it completes
 * (archive_windows.h) is handed to the module over a WindowStream that
 * serves the header blocks the walk just read, so the module's scan reads
 * nothing from the archive again and a decoder that only goes forward is
 * never asked to go back.  The module's entries are checked against the
 * walk (their number, and each member's name as the module shows it), and
 * handed to the caller with the window's members.  Headers no module window
 * holds (a member behind a made header, or one the module never sees) are
 * described by the host, in the same record.
 */
#ifndef HOSTTAR_ARCHIVE_LISTING_H
#define HOSTTAR_ARCHIVE_LISTING_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive_map.h"
#include "archive_windows.h"
#include "listed_names.h"
#include "tar_headers.h"
#include "tarreader.h"

struct ArchiveDamage;
struct ArchiveReader;

// One header of the archive as a listing shows it.
struct ListedEntry {
    EntryInfo info;    // as the module lists it, or as the host reads it where no module does
    int64_t size = 0;  // info.size without its 32-bit bound
    bool fromModule = false;
    bool known = false;  // the host has the header's block: type says what it is
    uint8_t type = 0;    // the header's type byte ('0' in the extended layout)
};

// One window's members and every header they have, in archive order.
struct ListedPart {
    const ArchiveWindow *window = nullptr;
    const WalkedMember *members = nullptr;
    int32_t memberCount = 0;
    int64_t firstEntry = 0;  // the archive's number of entries[0]
    const ListedEntry *entries = nullptr;
    int32_t entryCount = 0;
};

enum ListingEnd {
    kListingWhole = 0,        // every member, to the archive's end
    kListingDamaged = 1,      // the walk met damage (ArchiveListing::damage); what lies before it is listed
    kListingReadFailed = 2,   // the archive could not be read; the reader's owner says why
    kListingModuleFault = 3,  // the module refused a window or listed it otherwise (problem says how)
    kListingStopped = 4       // the caller, or the stop flag, ended it
};

// What a listing's window spans before it is listed: the first one a
// member or two, so the first line comes as soon as its header is read,
// then twice as much each window up to a few members of a megabyte, decoded
// in tens of milliseconds.  Small members fill a window by its headers
// first, so their listing keeps its thousand-entry windows and the module's
// opens stay as few.
constexpr int64_t kListingFirstWindowSpan = 64 * 1024;
constexpr int64_t kListingWindowSpan = 4 * 1024 * 1024;

struct ArchiveListing {
    const ReaderInterface *table = nullptr;
    ArchiveReader *reader = nullptr;
    void *owner = nullptr;                       // the module's warning box's owner
    const std::atomic<bool> *stop = nullptr;     // may be null
    int32_t windowEntries = kWindowMostEntries;  // at most kWindowMostEntries
    // A window is listed once it spans this many bytes (WindowCutter::span),
    // so the first lines of an archive of large members come as soon as
    // their headers are read, not after a thousand members have decoded.
    int64_t firstWindowSpan = kListingFirstWindowSpan;
    int64_t windowSpan = kListingWindowSpan;
    // Whether the parts carry their headers as the module lists them: a
    // listing of paths alone shows nothing the module says, and leaves the
    // module out (entryCount 0).
    bool withEntries = true;
    // Called for each window in order; false ends the listing (kListingStopped).
    bool (*part)(void *context, const ListedPart &part) = nullptr;
    void *context = nullptr;
    // What the listing found.
    WalkDamage damage;
    int64_t members = 0;
    int64_t entries = 0;
    int64_t windows = 0;  // handed to the module
    std::string problem;  // kListingModuleFault: what the module did
};

// Lists the archive as above; a ListingEnd.
int ListByWindows(ArchiveListing *listing);

// The whole archive as an extraction plans it: the map, and for each of
// the archive's headers, by its number, what the module lists of it (its
// name and size; the whole record too unless withInfo is cleared first)
// and the host's facts.
struct MappedArchive {
    ArchiveMap map;
    bool withInfo = true;
    ListedNames names;
    std::vector<EntryInfo> entries;  // withInfo only
    std::vector<EntryFacts> facts;
};

// Lists the archive as ListByWindows does (listing's part and context are
// set here) into mapped; a ListingEnd.
int MapByWindows(ArchiveListing *listing, MappedArchive *mapped);

// The walk's damage in the words every host uses for it (DamageReport).
ArchiveDamage DamageOfWalk(const WalkDamage &walk);

// The module's date text for a time, "MM/DD/YYYY HH:MM" in local time, or
// empty where the module shows none (before 1970, or past its 32 bits).
void LocalDateText(int64_t seconds, char *text, size_t size);
// The same text for any time the system converts (before 1970 too): the
// host's reading where the module lists no date.
void HostDateText(int64_t seconds, char *text, size_t size);

#endif
