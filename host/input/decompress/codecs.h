/*
 * codecs.h - one decoder per library behind one operation table,
 * for decompress.cpp: each decodes a member (a gzip member, a bzip2 or xz
 * stream, a zstd or lz4 frame) from its first byte and says where it ends;
 * what comes after a member is decompress.cpp's to judge.
 */
#ifndef TARREADER_HOST_INPUT_DECOMPRESS_CODECS_H
#define TARREADER_HOST_INPUT_DECOMPRESS_CODECS_H

#include <stddef.h>
#include <stdint.h>

#include "decompress.h"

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
    int result;          // a DecodeResult
    char detail[160];    // in the library's terms: "CRC mismatch", "invalid block type"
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

// Which signature of compression's members the bytes begin with: 0 for
// none (fewer bytes than a signature's count as none), else a variant that
// CodecFor takes.
int MemberSignature(int compression, const unsigned char *bytes, size_t length);
// The longest member signature of any compression.
constexpr size_t kLongestSignature = 6;

// The codec of a member that begins with signature variant of compression,
// or null where this build decodes no such member.
const CodecOps *CodecFor(int compression, int variant, bool gzipThroughZlib);

#endif
