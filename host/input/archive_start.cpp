// archive_start.cpp - the first block's verdict.
#include "archive_start.h"

#include <string.h>

#include "decompress.h"
#include "tarformat/header.h"

namespace {

struct Signature {
    const char *bytes;
    int32_t length;
    const char *what;
};

// The other archives people meet in place of a TAR archive, by their first
// bytes; the compressions are decompress.h's.
const Signature kOtherArchives[] = {
    {"PK\x03\x04", 4, "a zip archive"},
    {"PK\x05\x06", 4, "a zip archive"},  // an empty one
    {"PK\x07\x08", 4, "a zip archive"},  // split
    {"7z\xbc\xaf\x27\x1c", 6, "a 7z archive"},
};

}  // namespace

ArchiveStart JudgeArchiveStart(const unsigned char *block, int32_t length) {
    unsigned char padded[tarformat::kBlockSize] = {};
    const int32_t have = length < tarformat::kBlockSize ? length : tarformat::kBlockSize;
    if (have > 0) memcpy(padded, block, static_cast<size_t>(have));
    bool allZero = true;
    for (int32_t i = 0; i < have && allZero; ++i) allZero = padded[i] == 0;
    if (allZero) return {kStartEmpty, nullptr, nullptr, kCompressionNone};
    // A header that checks out is TAR, whatever its first bytes resemble: a
    // member may well be called "PK..." or "BZh...".
    if (tarformat::HasExtendedMarker(padded) || tarformat::ChecksumMatches(padded)) {
        return {kStartTar, nullptr, nullptr, kCompressionNone};
    }
    const int compression = DetectCompression(padded, have);
    if (compression != kCompressionNone) {
        const CompressionFacts *facts = CompressionFactsOf(compression);
        return {kStartCompressed, facts->what, facts->command, compression};
    }
    for (const Signature &signature : kOtherArchives) {
        if (have >= signature.length &&
            memcmp(padded, signature.bytes, static_cast<size_t>(signature.length)) == 0) {
            return {kStartOtherArchive, signature.what, nullptr, kCompressionNone};
        }
    }
    return {kStartNotTar, nullptr, nullptr, kCompressionNone};
}
