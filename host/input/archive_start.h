/*
 * archive_start.h - what the input is, told by its first block before the
 * module sees it: a TAR archive, nothing at all, a compression (named, with
 * the command that decompresses it), another kind of archive, or something
 * else, so that a compressed file or a text file is named and refused
 * rather than read as a broken archive.
 */
#ifndef TARREADER_HOST_INPUT_ARCHIVE_START_H
#define TARREADER_HOST_INPUT_ARCHIVE_START_H

#include <stdint.h>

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

#endif
