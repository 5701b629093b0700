/*
 * archive_source.h - where a host's archive comes from: a file or standard
 * input, as it is or compressed.  The input's first block is judged before
 * anything more is read (archive_start.h); a compression this build
 * decodes is decoded (decompress.h) into the bytes the module reads
 * (file_stream.h), by its signature, whatever the file is called.
 *
 * How depends on what reads it.  A listing reads the archive once, in
 * order: the bytes flow from the decoder to the module as they decode, and
 * nothing is written anywhere.  An extraction rescans from the first header
 * for every member, on several threads: the archive is decoded once and
 * spooled as standard input is, then read like any archive.  For a single
 * member, decoding twice (the open's scan, then the rescan up to the member)
 * costs more the further on the member lies, and where it lies is known only
 * once the archive is decoded; over the first and the last member together
 * it is slower than decoding once into the spool, whose writes overlap the
 * decoding on its own thread (bench/run's one-member groups).  An
 * extraction always spools.
 */
#ifndef TARREADER_HOST_INPUT_ARCHIVE_SOURCE_H
#define TARREADER_HOST_INPUT_ARCHIVE_SOURCE_H

#include <stdint.h>

#include "decompress.h"
#include "file_stream.h"
#include "host_platform.h"
#include "archive_start.h"

enum ArchiveUse {
    kArchiveListed = 0,    // read once, in order
    kArchiveExtracted = 1  // scanned again and again
};

struct ArchiveSource {
    bool standardInput = false;
    // The verdict on the input's first block, and that block (standard
    // input's are read before the rest and served again).
    ArchiveStart start{};
    unsigned char first[kTarBlock] = {};
    int32_t firstLength = 0;
    // Set when the input is decoded: what it is compressed with (the facts
    // of start.compression), its size (-1 for standard input), and how
    // decoding went once it ended.
    const CompressionFacts *compressed = nullptr;
    int64_t compressedSize = -1;
    DecodeStatus status;
    // While the input decodes.
    HostFile compressedFile{};
    CompressedInput input{};
    DecodedSource *decoder = nullptr;
};

// Opens path, or standard input when path is null, into bytes as above;
// progress (may be null) is told the compressed bytes read while an
// extraction's archive is spooled.  Answers a FileStreamResult, with the
// reason in error as ArchiveBytesOpen's (a decoder that cannot start is
// kStreamOpenFailed); kStreamTooLarge only for an archive read as it is.
// Whether start is an archive the module should see is the caller's to
// judge (a compression this build does not decode stays as it is).
int ArchiveSourceOpen(ArchiveSource *source, ArchiveBytes *bytes, const char *path, int use,
                      SpoolProgress *progress, char *error);

// Once the module has read what it wanted: decodes what is left of an
// archive that decodes as it is read, so that the check at its end is made
// too, and notes damage in bytes.  The status says how decoding went (kept
// in source->status); an archive read as it is has always kDecodeOk.
const DecodeStatus &ArchiveSourceFinish(ArchiveSource *source, ArchiveBytes *bytes);

// For a decoded archive whose first block is judged no TAR archive: whether
// decoding failed at or soon after it, so that the failure is reported
// rather than the noise it decoded to (a damaged bzip2 block decodes to
// noise before its CRC is checked at the block's end).  A listing's decoder
// is given up to kDamageLookAhead bytes more to fail; an extraction's spool
// has decoded everything.  true with the failure in source->status.
constexpr int64_t kDamageLookAhead = INT64_C(4) * 1024 * 1024;
bool ArchiveSourceDamagedAtStart(ArchiveSource *source);

// Ends the decoder and closes the compressed file; the bytes must be
// closed first.
void ArchiveSourceClose(ArchiveSource *source);

#endif
