// formats.cpp - the compressions, one row each: their names, what their
// members begin with, the names their archives are given and their codecs.
// A build decodes gzip always; HOSTCORE_ALL_COMPRESSIONS adds the other
// four, and HOSTCORE_WITH_ISAL puts gzip through ISA-L.
#include "codecs.h"

#include <string.h>

namespace {

#ifdef HOSTCORE_ALL_COMPRESSIONS
constexpr int kAllDecodable = 1;
#else
constexpr int kAllDecodable = 0;
#endif

constexpr int kLz4Frame = 1;
constexpr int kLz4Legacy = 2;

const CodecOps *GzipCodec(int variant, bool gzipThroughZlib) {
    (void)variant;
#ifdef HOSTCORE_WITH_ISAL
    if (!gzipThroughZlib) return &kIsalGzip;
#endif
    (void)gzipThroughZlib;
    return &kZlibGzip;
}

#ifdef HOSTCORE_ALL_COMPRESSIONS
const CodecOps *Bzip2Codec(int, bool) { return &kBzip2; }
const CodecOps *XzCodec(int, bool) { return &kXz; }
const CodecOps *ZstdCodec(int, bool) { return &kZstd; }
const CodecOps *Lz4Codec(int variant, bool) { return variant == kLz4Legacy ? &kLz4LegacyOps : &kLz4FrameOps; }
#else
constexpr auto Bzip2Codec = nullptr;
constexpr auto XzCodec = nullptr;
constexpr auto ZstdCodec = nullptr;
constexpr auto Lz4Codec = nullptr;
#endif

// Indexed by Compression, and in the order DetectCompression tries the
// signatures: a skippable frame at the start of a file is taken for
// zstd's, which writes them far more often.
constexpr FormatRow kFormats[] = {
    {{kCompressionNone, nullptr, nullptr, nullptr, 0}, nullptr, nullptr, {}, nullptr},
    {{kCompressionGzip, "gzip", "gzip-compressed data", "gzip -dc", 1}, "member", "*.tar.gz;*.tgz",
     {{1, {0x1f, 0x8b}, 2, 0xff}}, GzipCodec},
    {{kCompressionBzip2, "bzip2", "bzip2-compressed data", "bzip2 -dc", kAllDecodable}, "stream",
     "*.tar.bz2;*.tbz2;*.tbz", {{1, {'B', 'Z', 'h'}, 3, 0xff}}, Bzip2Codec},
    {{kCompressionXz, "xz", "xz-compressed data", "xz -dc", kAllDecodable}, "stream", "*.tar.xz;*.txz",
     {{1, {0xfd, '7', 'z', 'X', 'Z', 0x00}, 6, 0xff}}, XzCodec},
    {{kCompressionZstd, "zstd", "zstd-compressed data", "zstd -dc", kAllDecodable}, "frame", "*.tar.zst;*.tzst",
     {{1, {0x28, 0xb5, 0x2f, 0xfd}, 4, 0xff}, {1, {0x50, 0x2a, 0x4d, 0x18}, 4, 0xf0}}, ZstdCodec},
    {{kCompressionLz4, "lz4", "lz4-compressed data", "lz4 -dc", kAllDecodable}, "frame", "*.tar.lz4",
     {{kLz4Frame, {0x04, 0x22, 0x4d, 0x18}, 4, 0xff},
      {kLz4Frame, {0x50, 0x2a, 0x4d, 0x18}, 4, 0xf0},
      {kLz4Legacy, {0x02, 0x21, 0x4c, 0x18}, 4, 0xff}},
     Lz4Codec},
    // .Z: no maintained library decodes it.
    {{kCompressionCompress, "compress", "compress'd data (.Z)", "uncompress -c", 0}, nullptr, nullptr,
     {{1, {0x1f, 0x9d}, 2, 0xff}}, nullptr},
};
constexpr int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);
static_assert(kFormatCount == kCompressionCompress + 1, "one row for each compression, in order");

constexpr bool RowsInOrder() {
    for (int i = 0; i < kFormatCount; ++i) {
        if (kFormats[i].facts.compression != i) return false;
        // A build decodes a compression exactly where it has its codec.
        if ((kFormats[i].codec != nullptr) != (kFormats[i].facts.decodable != 0)) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "each compression's row at its own index, decodable where it has a codec");

bool Begins(const MemberStart &start, const unsigned char *bytes, size_t length) {
    if (length < start.length) return false;
    if ((bytes[0] & start.firstMask) != start.bytes[0]) return false;
    return memcmp(bytes + 1, start.bytes + 1, start.length - 1) == 0;
}

}  // namespace

const FormatRow &FormatOf(int compression) {
    return kFormats[compression >= 0 && compression < kFormatCount ? compression : 0];
}

int MemberSignature(int compression, const unsigned char *bytes, size_t length) {
    for (const MemberStart &start : FormatOf(compression).starts) {
        if (start.variant != 0 && Begins(start, bytes, length)) return start.variant;
    }
    return 0;
}

const CodecOps *CodecFor(int compression, int variant, bool gzipThroughZlib) {
    const FormatRow &format = FormatOf(compression);
    if (variant == 0 || format.codec == nullptr) return nullptr;
    return format.codec(variant, gzipThroughZlib);
}

int DetectCompression(const unsigned char *start, int32_t length) {
    const size_t have = length > 0 ? static_cast<size_t>(length) : 0;
    for (const FormatRow &format : kFormats) {
        for (const MemberStart &member : format.starts) {
            if (member.variant != 0 && Begins(member, start, have)) return format.facts.compression;
        }
    }
    return kCompressionNone;
}

const CompressionFacts *CompressionFactsOf(int compression) { return &FormatOf(compression).facts; }

const char *DecodableCompressionsNote() { return kAllDecodable ? "" : "this build reads gzip only"; }

const char *CompressionPatterns(int compression) { return FormatOf(compression).patterns; }
