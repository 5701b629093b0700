/*
 * tar_headers.h - what tarhost reads of the archive itself, where the
 * module's answers stop: whether the archive's first block looks like TAR
 * at all (so that a compressed file or a text file is named and refused
 * before the module sees it), and, for each listed entry, the header facts
 * the five operations do not report (its type, where its data lies), so
 * that a refused extraction can be explained.
 *
 * The headers are walked the way the module counts them: every header is
 * one entry, each is followed by its data rounded up to whole 512-byte
 * blocks (none for the header-only types), and the walk ends at a header
 * that begins with a zero byte, at a size field the module refuses, or where
 * the archive ends, a block cut short included.  An entry's facts are trusted only where the header
 * found at its place carries the name the module listed.
 */
#ifndef TARHOST_TAR_HEADERS_H
#define TARHOST_TAR_HEADERS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "decompress.h"
#include "file_stream.h"
#include "tarreader.h"

enum ArchiveStartKind {
    kStartTar = 0,         // a TAR header, or a block of the extended layout
    kStartEmpty = 1,       // no bytes, or only zero bytes: no entries
    kStartCompressed = 2,  // a compression's signature; what names it
    kStartOtherArchive = 3,
    kStartNotTar = 4
};

struct ArchiveStart {
    int kind;
    const char *what;     // "gzip-compressed data", "a zip archive"; else null
    const char *command;  // for compressions: how to decompress to stdout
    int compression;      // for compressions: which (decompress.h), else kCompressionNone
};

// Judges the archive's first length bytes (at most one block; fewer only
// when the archive is that short).
ArchiveStart JudgeArchiveStart(const unsigned char *block, int32_t length);

struct EntryFacts {
    bool known = false;         // a header with the entry's listed name was found at its place
    unsigned char type = '0';   // the standard layout's type byte; '0' in the extended layout
    bool directory = false;     // type '5', or an old-style header whose name ends in '/'
    int64_t dataOffset = 0;     // where its data begins
    int64_t size = 0;           // what its size field says
    std::string linkTarget;     // for hard and symbolic links, as tar reads it (see path)
    // The member's path as tar reads it, as bytes: a pax path record before
    // it (or a global one), else a GNU long-name record, else the ustar
    // prefix and name; in the extended layout its long name field.
    std::string path;
    uint32_t mode = 0;          // the header's permission and set-ID bits ...
    bool hasMode = false;       // ... when its mode field holds a number
    int64_t mtime = 0;          // seconds since 1970 UTC, a pax mtime first ...
    bool hasTime = false;       // ... when there is one
    int32_t describes = -1;     // for a record: the listed entry it describes, else -1
    bool sparse = false;        // pax GNU.sparse records: the data is a sparse file's map and pieces
    // Why no module may have this member (2 GiB or more, a record before it
    // refused), as a message says it; empty for every other.
    std::string refusal;
};

struct ArchiveWalk {
    bool done = false;                // the walk has run
    bool everyHeader = false;         // ... to the archive's end
    std::vector<EntryFacts> entries;  // one for each listed entry
    int64_t headers = 0;              // every header the walk met, listed or not
};

// Walks the archive once through the stream and fills walk for the listed
// entries.  With everyHeader it walks on to the end, so that walk.headers
// counts every header the archive holds; without, it stops after the last
// listed entry, which is all a run that needs no count reads.
void WalkHeaders(FileStream *stream, const std::vector<EntryInfo> &listed, ArchiveWalk *walk,
                 bool everyHeader = true);

// A header block as the module's scan takes it, judged before the module
// sees it: kUndamaged with the data the scan passes over after it, or the
// damage the module would warn about and stop at (kSizeNotANumber,
// kSizeTooLarge, with the size claimed).  at is where the block lies.
struct HeaderVerdict {
    int kind = kUndamaged;
    int64_t size = 0;  // what the size field says
    int64_t data = 0;  // the member's data bytes (none for the header-only types)
};
HeaderVerdict JudgeHeader(const unsigned char *block, int64_t at);

// Where the data of the last listed entry end, rounded up to whole blocks:
// extracting any listed entry reads nothing beyond it.  -1 when the headers
// found on the way do not carry the listed names.
int64_t ListedEntriesEnd(FileStream *stream, const std::vector<EntryInfo> &listed);
// Where each listed entry's header begins, and last where the last one's
// data end (listed.size() + 1 offsets).  False, like ListedEntriesEnd's
// -1, when the headers do not carry the listed names.
bool ListedHeaderOffsets(FileStream *stream, const std::vector<EntryInfo> &listed, std::vector<int64_t> *offsets);

// "a symbolic link", "a FIFO", ... for the header-only types that are not
// directories; null for every other type.
const char *DatalessKind(unsigned char type);
// "a sparse file; its holes cannot be rebuilt", ... for the types whose data
// the module passes over but does not write, since they are not the file's
// contents; null for every other type.
const char *StoredNotAsFile(unsigned char type);
// pax headers and GNU long-name records: headers that describe the header
// after them and hold no member of their own.
bool IsExtensionRecord(unsigned char type);

#endif
