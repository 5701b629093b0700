// formats.cpp - the compressions, one row each: their names, what their
// members begin with, the names their archives are given and their codecs.
// A build decodes gzip always; HOSTCORE_ALL_COMPRESSIONS adds the other
// four, and HOSTCORE_WITH_ISAL puts gzip through ISA-L.
#include "codecs.h"

#include <string.h>

#include <initializer_list>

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
const CodecOps *LzmaCodec(int, bool) { return &kLzmaAlone; }
const CodecOps *LzipCodec(int, bool) { return &kLzip; }
#else
constexpr auto Bzip2Codec = nullptr;
constexpr auto XzCodec = nullptr;
constexpr auto ZstdCodec = nullptr;
constexpr auto Lz4Codec = nullptr;
constexpr auto LzmaCodec = nullptr;
constexpr auto LzipCodec = nullptr;
#endif

// Indexed by Compression, and in the order DetectCompression tries the
// signatures: a skippable frame at the start of a file is taken for
// zstd's, which writes them far more often.
constexpr FormatRow kFormats[] = {
    {{kCompressionNone, nullptr, nullptr, nullptr, 0}, nullptr, nullptr, {}, nullptr},
    {{kCompressionGzip, "gzip", "gzip-compressed data", "gzip -dc", 1},
     "member",
     "*.tar.gz;*.tgz",
     {{1, {0x1f, 0x8b}, 2, 0xff}},
     GzipCodec},
    {{kCompressionBzip2, "bzip2", "bzip2-compressed data", "bzip2 -dc", kAllDecodable},
     "stream",
     "*.tar.bz2;*.tbz2;*.tbz",
     {{1, {'B', 'Z', 'h'}, 3, 0xff}},
     Bzip2Codec},
    {{kCompressionXz, "xz", "xz-compressed data", "xz -dc", kAllDecodable},
     "stream",
     "*.tar.xz;*.txz",
     {{1, {0xfd, '7', 'z', 'X', 'Z', 0x00}, 6, 0xff}},
     XzCodec},
    {{kCompressionZstd, "zstd", "zstd-compressed data", "zstd -dc", kAllDecodable},
     "frame",
     "*.tar.zst;*.tzst",
     {{1, {0x28, 0xb5, 0x2f, 0xfd}, 4, 0xff}, {1, {0x50, 0x2a, 0x4d, 0x18}, 4, 0xf0}},
     ZstdCodec},
    {{kCompressionLz4, "lz4", "lz4-compressed data", "lz4 -dc", kAllDecodable},
     "frame",
     "*.tar.lz4",
     {{kLz4Frame, {0x04, 0x22, 0x4d, 0x18}, 4, 0xff},
      {kLz4Frame, {0x50, 0x2a, 0x4d, 0x18}, 4, 0xf0},
      {kLz4Legacy, {0x02, 0x21, 0x4c, 0x18}, 4, 0xff}},
     Lz4Codec},
    // .Z: no maintained library decodes it.
    {{kCompressionCompress, "compress", "compress'd data (.Z)", "uncompress -c", 0},
     nullptr,
     nullptr,
     {{1, {0x1f, 0x9d}, 2, 0xff}},
     nullptr},
    // liblzma's other two.  lzma_alone has no magic number: its properties
    // byte as every lzma writer leaves it by default (lc=3 lp=0 pb=2), and
    // the low bytes of a dictionary size that is a multiple of 64 KiB, as
    // every preset's is; file(1) tells it so.
    {{kCompressionLzma, "lzma", "lzma-compressed data", "xz --format=lzma -dc", kAllDecodable},
     "stream",
     "*.tar.lzma;*.tlz",
     {{1, {0x5d, 0x00, 0x00}, 3, 0xff}},
     LzmaCodec},
    {{kCompressionLzip, "lzip", "lzip-compressed data", "lzip -dc", kAllDecodable},
     "member",
     "*.tar.lz",
     {{1, {'L', 'Z', 'I', 'P'}, 4, 0xff}},
     LzipCodec},
    // Named by their signatures only: no Debian library decodes them.
    {{kCompressionLzop, "lzop", "lzop-compressed data", "lzop -dc", 0},
     nullptr,
     nullptr,
     {{1, {0x89, 'L', 'Z', 'O', 0x00, 0x0d}, 6, 0xff}},
     nullptr},
    {{kCompressionLrzip, "lrzip", "lrzip-compressed data", "lrzcat", 0},
     nullptr,
     nullptr,
     {{1, {'L', 'R', 'Z', 'I'}, 4, 0xff}},
     nullptr},
    // grzip reads standard input only: "grzip -d < x.tar.grz".
    {{kCompressionGrzip, "grzip", "grzip-compressed data", "grzip -d <", 0},
     nullptr,
     nullptr,
     {{1, {'G', 'R', 'Z', 'i', 'p', 'I'}, 6, 0xff}},
     nullptr},
};
constexpr int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);
static_assert(kFormatCount == kCompressionGrzip + 1, "one row for each compression, in order");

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

namespace {

// zstd and lz4 share the skippable frames' magic numbers, and either may
// begin with some: the frame after the skippable ones tells which it is.
// Where they run past the bytes at hand, zstd, which writes them far more
// often.
int AfterSkippableFrames(const unsigned char *start, size_t have) {
    size_t at = 0;
    while (have - at >= 8 && (start[at] & 0xf0) == 0x50 && memcmp(start + at + 1, "\x2a\x4d\x18", 3) == 0) {
        const uint32_t size = static_cast<uint32_t>(start[at + 4]) | static_cast<uint32_t>(start[at + 5]) << 8 |
                              static_cast<uint32_t>(start[at + 6]) << 16 |
                              static_cast<uint32_t>(start[at + 7]) << 24;
        if (size > have - at - 8) return kCompressionZstd;
        at += 8 + size;
    }
    for (const int compression : {kCompressionZstd, kCompressionLz4}) {
        for (const MemberStart &member : FormatOf(compression).starts) {
            if (member.variant != 0 && member.firstMask == 0xff && Begins(member, start + at, have - at)) {
                return compression;
            }
        }
    }
    return kCompressionZstd;
}

}  // namespace

int DetectCompression(const unsigned char *start, int32_t length) {
    const size_t have = length > 0 ? static_cast<size_t>(length) : 0;
    for (const FormatRow &format : kFormats) {
        for (const MemberStart &member : format.starts) {
            if (member.variant == 0 || !Begins(member, start, have)) continue;
            if (member.firstMask != 0xff) return AfterSkippableFrames(start, have);
            return format.facts.compression;
        }
    }
    return kCompressionNone;
}

bool CompressionDecodedByNoBuild(int compression) {
    return compression == kCompressionCompress || compression == kCompressionLzop ||
           compression == kCompressionLrzip || compression == kCompressionGrzip;
}

const CompressionFacts *CompressionFactsOf(int compression) { return &FormatOf(compression).facts; }

const char *DecodableCompressionsNote() { return kAllDecodable ? "" : "this build reads gzip only"; }

const char *CompressionPatterns(int compression) { return FormatOf(compression).patterns; }
