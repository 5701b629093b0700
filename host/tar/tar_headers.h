/*
 * tar_headers.h - what our hosts read of the archive themselves, where the
 * module's answers stop: for each listed entry, the header facts the five
 * operations do not report (its type, where its data lies), so that a
 * refused extraction can be explained; and the verdict on one header block
 * the module is about to read.  The bytes come through a read function
 * (TarRead), so that nothing here knows what stream they come from.
 *
 * The headers are walked the way the module counts them: every header is
 * one entry, each is followed by its data rounded up to whole 512-byte
 * blocks (none for the header-only types), and the walk ends at a header
 * that begins with a zero byte, at a size field the module refuses, or where
 * the archive ends, a block cut short included.  An entry's facts are trusted only where the header
 * found at its place carries the name the module listed.
 */
#ifndef TARREADER_HOST_TAR_TAR_HEADERS_H
#define TARREADER_HOST_TAR_TAR_HEADERS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "entry_facts.h"
#include "tarreader.h"

// How the walk reads the archive: up to count bytes from offset, as the
// module would see them, but unjudged.  Answers the bytes delivered, or -1.
struct TarRead {
    int32_t (*at)(void *source, int64_t offset, void *buffer, int32_t count);
    void *source;
    // The archive's size once it is known (after a read delivered less than
    // it asked for, at the latest), else -1; null where it never is.
    int64_t (*size)(void *source) = nullptr;
};


struct ArchiveWalk {
    bool done = false;                // the walk has run
    bool everyHeader = false;         // ... to the archive's end
    std::vector<EntryFacts> entries;  // one for each listed entry
    int64_t headers = 0;              // every header the walk met, listed or not
};

// Walks the archive once through read and fills walk for the listed
// entries.  With everyHeader it walks on to the end, so that walk.headers
// counts every header the archive holds; without, it stops after the last
// listed entry, which is all a run that needs no count reads.
void WalkHeaders(const TarRead &read, const std::vector<EntryInfo> &listed, ArchiveWalk *walk,
                 bool everyHeader = true);

// What is wrong with a header block the module's scan would take: nothing,
// or what the module would warn about and stop at.
enum HeaderFault {
    kHeaderSound = 0,
    kHeaderSizeNotANumber = 1,  // a byte of the size field is no octal digit, space or zero byte
    kHeaderSizeTooLarge = 2     // the size field claims 2 GiB or more
};

// A header block as the module's scan takes it, judged before the module
// sees it: kHeaderSound with the data the scan passes over after it, or the
// fault, with the size claimed.  at is where the block lies.
struct HeaderVerdict {
    int fault = kHeaderSound;
    int64_t size = 0;  // what the size field says
    int64_t data = 0;  // the member's data bytes (none for the header-only types)
};
HeaderVerdict JudgeHeader(const unsigned char *block, int64_t at);

// Where each listed entry's header begins, and last where the last one's
// data end (listed.size() + 1 offsets).  False when the headers found on
// the way do not carry the listed names.
bool ListedHeaderOffsets(const TarRead &read, const std::vector<EntryInfo> &listed, std::vector<int64_t> *offsets);

#endif
