/*
 * decompress.h - a compressed archive read as the bytes it decompresses to.
 *
 * The compression is told by the input's first bytes, never by its name.
 * A DecodedSource decodes on a thread of its own into a bounded ring a few
 * MiB ahead of whoever reads it, so that decoding and the reader's own work
 * overlap as they do for `tar -z` and its gzip process, and memory stays the
 * same whatever the archive's size.  Reading further on decodes and drops
 * what lies between; reading again from an earlier place decodes again from
 * the input's first byte, unless the ring still holds that place.
 *
 * A file is read the way the tools read it: gzip members, bzip2 and xz
 * streams, zstd and lz4 frames one after another; zero bytes after the last
 * one are padding; anything else there is named and ignored, as gzip does.
 * Damage (a cut-off input, a check that fails, data that cannot be decoded)
 * ends the decoded bytes where it was found, with a one-line message naming
 * the format and the byte offset in the compressed input.
 */
#ifndef TARREADER_HOST_INPUT_DECOMPRESS_H
#define TARREADER_HOST_INPUT_DECOMPRESS_H

#include <stddef.h>
#include <stdint.h>

#include "host_platform.h"

enum Compression {
    kCompressionNone = 0,
    kCompressionGzip = 1,
    kCompressionBzip2 = 2,
    kCompressionXz = 3,
    kCompressionZstd = 4,
    kCompressionLz4 = 5,       // the frame format and lz4 -l's legacy one
    kCompressionCompress = 6,  // .Z: no maintained library decodes it
    kCompressionLzma = 7,      // lzma_alone (.lzma, .tlz), through liblzma
    kCompressionLzip = 8,      // .lz, through liblzma
    // Named by their signatures only: no Debian library decodes them.
    kCompressionLzop = 9,
    kCompressionLrzip = 10,
    kCompressionGrzip = 11
};

struct CompressionFacts {
    int compression;
    const char *name;     // "gzip", as its messages begin
    const char *what;     // "gzip-compressed data"
    const char *command;  // how to decompress it to standard output: "gzip -dc"
    int decodable;        // 1 when this build decodes it
};

// The compression whose signature the input's first length bytes begin
// with, or kCompressionNone.  Whether they are rather a TAR header that
// happens to begin so is the caller's to judge first.
int DetectCompression(const unsigned char *start, int32_t length);
// The facts of a compression DetectCompression answers (kCompressionNone
// included, with null texts).
const CompressionFacts *CompressionFactsOf(int compression);
// Whether no build of ours decodes the compression (compress, lzop, lrzip,
// grzip), so that its refusal never says what this build reads instead.
bool CompressionDecodedByNoBuild(int compression);
// What a build that decodes only some compressions reads, for messages
// about the others: "this build reads gzip only"; empty where it reads all.
const char *DecodableCompressionsNote();
// The names archives of a compression are given, for an Open dialog's
// filter ("*.tar.gz;*.tgz"); null for none.  The archive is judged by its
// bytes all the same.
const char *CompressionPatterns(int compression);

// The compressed bytes, through one operation so that a file, standard
// input or a test's own input read alike.
struct CompressedInput {
    // Reads up to count bytes from offset; offsets only ever grow from 0,
    // and start at 0 again only when restartable.  The bytes read, 0 at the
    // end, or -1 with the reason in error.
    int32_t (*read)(CompressedInput *input, int64_t offset, void *buffer, int32_t count, char *error);
    int64_t size;     // -1 while unknown
    int restartable;  // 1: may be read again from offset 0
    // 1: may be read at any offset, in any order (a file): the parallel
    // decoder (decompress/parallel.h) reads ahead of the decoding and goes
    // back to a member's start.
    int anyOffset;
    HostFile *file;  // the file input's file
    // Standard input's first bytes, which the caller read to judge them;
    // they stay the caller's and must outlive the source.
    const unsigned char *prefix;
    int32_t prefixLength;
};

// An open file, read at offsets: restartable, its size known.
void CompressedInputFromFile(CompressedInput *input, HostFile *file);
// Standard input after its first prefixLength bytes, which prefix holds:
// read once, in order.
void CompressedInputFromStandardInput(CompressedInput *input, const unsigned char *prefix, int32_t prefixLength);

// Positions cross the module boundary as int32_t.
constexpr int64_t kDecodeLargestDefault = INT64_C(2147483647);
// What one decoder may use: xz decodes on more threads only while they fit
// and refuses a stream whose dictionary alone needs more (xz -9 needs 65
// MiB); zstd refuses a larger window.  A crafted header cannot ask for
// gigabytes.
constexpr int64_t kDecoderMemoryLimit = INT64_C(256) * 1024 * 1024;

struct DecodeOptions {
    int64_t largest = kDecodeLargestDefault;  // more decoded bytes than this stop with kDecodeTooLarge
    int32_t threads = 1;                      // for xz made of several blocks
    int64_t memoryLimit = kDecoderMemoryLimit;
    int gzipThroughZlib = 0;  // 1: zlib even in a build with ISA-L
};

enum DecodeResult {
    kDecodeOk = 0,
    kDecodeCutOff = 1,       // the input ends inside a member
    kDecodeChecksum = 2,     // a CRC or checksum does not match
    kDecodeCorrupt = 3,      // data that cannot be decoded
    kDecodeTooLarge = 4,     // decodes to more than DecodeOptions.largest
    kDecodeMemoryLimit = 5,  // would need more memory than its limit
    kDecodeUnsupported = 6,  // a compression this build does not decode
    kDecodeReadFailed = 7,   // the system refused a read of the input
    kDecodeNoMemory = 8,
    kDecodeNoThread = 9,
    kDecodeCannotRestart = 10  // read again from the start of an input that cannot be
};

constexpr size_t kDecodeMessageSize = 320;

// How decoding went so far, or how it ended.
struct DecodeStatus {
    int result = kDecodeOk;
    int64_t offset = 0;          // where in the compressed input a failure was found
    int64_t decoded = 0;         // bytes decoded so far
    int64_t compressedRead = 0;  // compressed bytes read so far
    int finished = 0;            // 1: the input was decoded to its end, or failed
    // Bytes after the last member that begin no member and are not all zero,
    // from garbageOffset; -1 when there are none.
    int64_t garbageOffset = -1;
    int64_t garbageBytes = 0;
    char message[kDecodeMessageSize] = {};  // the failure, naming the format and the offset
    char garbage[kDecodeMessageSize] = {};  // the garbage note, when there is garbage
};

// One thread reads a source at a time; the decoder's thread is its own.
struct DecodedSource;

// Starts decoding input, whose first bytes carry compression's signature.
// kDecodeOk with *source set, or a failure (kDecodeUnsupported,
// kDecodeNoMemory, kDecodeNoThread) with its message in error.
int DecodedSourceOpen(CompressedInput *input, int compression, const DecodeOptions &options, DecodedSource **source,
                      char *error);
// Waits for decoded bytes at position and points *bytes at them: the count
// lying there in one piece (at least 1), 0 when the decoded bytes end before
// position, -1 when decoding failed before it (DecodedSourceStatus says
// why).  Bytes before position may be dropped from then on; those shown
// stay as they are until the next call.
int32_t DecodedSourcePeek(DecodedSource *source, int64_t position, const unsigned char **bytes);
// Copies up to count decoded bytes from position: the count copied (short
// only at the end), or -1 as DecodedSourcePeek.
int32_t DecodedSourceRead(DecodedSource *source, int64_t position, void *buffer, int32_t count);
// Decodes to the end of the input, dropping the bytes, so that a check at
// the end is made too.  kDecodeOk or the failure.
int DecodedSourceFinish(DecodedSource *source);
void DecodedSourceStatus(DecodedSource *source, DecodeStatus *status);
// Compressed bytes read so far, for progress; cheap to ask often.
int64_t DecodedSourceCompressedRead(DecodedSource *source);
// Stops the decoding thread and releases everything.  A read of standard
// input in progress is waited for: the system cannot be asked to end it.
void DecodedSourceClose(DecodedSource *source);

#endif
