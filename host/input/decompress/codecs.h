/*
 * codecs.h - one decoder per library behind one operation table, for
 * decompress.cpp: each decodes a member (a gzip member, a bzip2 or xz
 * stream, a zstd or lz4 frame) from its first byte and says where it ends;
 * what comes after a member is decompress.cpp's to judge.  Each library's
 * decoder is a file of its own (zlib.cpp, isal.cpp, bzip2.cpp, xz.cpp,
 * zstd.cpp, lz4.cpp), built only where the build links that library, and
 * every fact of a compression is one row of formats.cpp's table.
 */
#ifndef TARREADER_HOST_INPUT_DECOMPRESS_CODECS_H
#define TARREADER_HOST_INPUT_DECOMPRESS_CODECS_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "decompress.h"
#include "libraries.h"

struct CodecBuffers {
    const unsigned char *in;
    size_t inLeft;
    unsigned char *out;
    size_t outLeft;
};

enum CodecAnswer {
    kCodecGoOn = 0,       // give it more input or more room
    kCodecMemberEnd = 1,  // the member ended; in points just after it
    kCodecFailed = 2      // failure says what
};

struct CodecFailure {
    int result;        // a DecodeResult
    char detail[160];  // in the library's terms: "CRC mismatch", "invalid block type"
    // The library does not say how much of its input it took before it
    // failed (libzstd, liblz4's frames): the failure is then placed where
    // the input handed to it ends, the same whatever the output's room was.
    bool inputTakenUnknown;
};

struct Codec;

struct CodecOps {
    // Prepares to decode a member; false with failure filled.
    bool (*open)(Codec *codec, CodecFailure *failure);
    // Prepares for the next member after kCodecMemberEnd.
    bool (*reset)(Codec *codec, CodecFailure *failure);
    // Decodes from buffers, moving in and out; inputEnded: nothing follows
    // what in holds.  A call that moves neither with the input ended means
    // the member is cut off.
    int (*run)(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure);
    void (*close)(Codec *codec);
};

struct Codec {
    const CodecOps *ops;
    void *state;
    int32_t threads;
    int64_t memoryLimit;
};

// For the library files: a failure in the library's words, and a move past
// what a library took and wrote.
inline void Fail(CodecFailure *failure, int result, const char *detail) {
    failure->result = result;
    snprintf(failure->detail, sizeof failure->detail, "%s", detail);
}

inline void Advance(CodecBuffers *buffers, size_t consumed, size_t produced) {
    buffers->in += consumed;
    buffers->inLeft -= consumed;
    buffers->out += produced;
    buffers->outLeft -= produced;
}

// A codec's library, loaded when its first member is met (libraries.h);
// false with the reason as the failure.
inline bool LoadCodecLibrary(int library, CodecFailure *failure) {
    char why[sizeof failure->detail];
    if (CodecLibraryLoad(library, why, sizeof why)) return true;
    Fail(failure, kDecodeUnsupported, why);
    return false;
}

// The libraries count in unsigned int; the buffers here are far smaller,
// but nothing relies on that.
inline unsigned int Clamp32(size_t count) { return count > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(count); }

// The decoders, one for each library file.
extern const CodecOps kZlibGzip;
extern const CodecOps kIsalGzip;
extern const CodecOps kBzip2;
extern const CodecOps kXz;
extern const CodecOps kZstd;
extern const CodecOps kLz4FrameOps;
extern const CodecOps kLz4LegacyOps;
extern const CodecOps kLzmaAlone;  // xz.cpp: liblzma's lzma_alone and lzip decoders
extern const CodecOps kLzip;

// The longest member signature of any compression.
constexpr size_t kLongestSignature = 6;

// A signature a member of the compression begins with; variant tells the
// codec which kind of member follows (lz4's frames and its legacy format).
struct MemberStart {
    int variant;  // 0 ends a row's list
    unsigned char bytes[kLongestSignature];
    size_t length;
    unsigned char firstMask;  // skippable frames use sixteen magic numbers
};

constexpr int kMostStarts = 3;

// Everything the host knows of one compression.
struct FormatRow {
    CompressionFacts facts;
    const char *member;    // what the format calls one of the things it concatenates
    const char *patterns;  // the names its archives are given, for an Open dialog: "*.tar.gz;*.tgz"
    MemberStart starts[kMostStarts];
    // The codec of a member that begins with variant, or null where this
    // build decodes none.
    const CodecOps *(*codec)(int variant, bool gzipThroughZlib);
};

// The row of a compression (kCompressionNone's for any other number).
const FormatRow &FormatOf(int compression);

// Which signature of compression's members the bytes begin with: 0 for
// none (fewer bytes than a signature's count as none), else a variant that
// CodecFor takes.
int MemberSignature(int compression, const unsigned char *bytes, size_t length);

// The codec of a member that begins with signature variant of compression,
// or null where this build decodes no such member.
const CodecOps *CodecFor(int compression, int variant, bool gzipThroughZlib);

#endif
