// decompress_codecs.cpp - the libraries, each behind CodecOps: ISA-L's
// inflate or zlib for gzip, libbz2, liblzma's multi-threaded decoder, libzstd
// and liblz4 (its frame decoder, and its block decoder for lz4 -l's legacy
// format, which is a magic number and blocks each after its size).
//
// A build decodes gzip always; HOSTCORE_ALL_COMPRESSIONS adds the other
// four, and HOSTCORE_WITH_ISAL puts gzip through ISA-L.
#include "decompress_codecs.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zlib.h>

#ifdef HOSTCORE_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#ifdef HOSTCORE_ALL_COMPRESSIONS
#include <bzlib.h>
#include <lz4.h>
#define LZ4F_STATIC_LINKING_ONLY  // for LZ4F_getErrorCode, which the shared library exports
#include <lz4frame.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>
#endif

namespace {

// Recognises compressed data by its first bytes and decodes it one member at a time through
// interchangeable tables of functions. One signature table serves both DetectCompression, which
// finds the format, and MemberSignature, which finds the variant within a known format; CodecFor
// turns that pair into a CodecOps. StartMember opens a codec when the kind changes and resets it
// before each member, the first included; Decode then calls run until it answers kCodecMemberEnd
// or kCodecFailed. A run function moves the CodecBuffers past what it took and wrote, so the next
// signature is looked for right where the member ended.
struct MemberStart {
    int compression;
    int variant;
    unsigned char bytes[kLongestSignature];
    size_t length;
    // Applied to the first input byte before it is compared. With 0xf0 a first byte of 0x5a
    // becomes 0x50 and matches a skippable frame; with 0xff the byte must match exactly.
    unsigned char firstMask;  // skippable frames use sixteen magic numbers
};

// A variant must not be 0, which MemberSignature answers for no match. Only lz4 has two that need
// different decoders; the other formats use 1.
constexpr int kLz4Frame = 1;
constexpr int kLz4Legacy = 2;

// In the order DetectCompression tries them: a skippable frame at the start
// of a file is taken for zstd's, which writes them far more often.
const MemberStart kMemberStarts[] = {
    {kCompressionGzip, 1, {0x1f, 0x8b}, 2, 0xff},
    {kCompressionBzip2, 1, {'B', 'Z', 'h'}, 3, 0xff},
    {kCompressionXz, 1, {0xfd, '7', 'z', 'X', 'Z', 0x00}, 6, 0xff},
    {kCompressionZstd, 1, {0x28, 0xb5, 0x2f, 0xfd}, 4, 0xff},
    {kCompressionZstd, 1, {0x50, 0x2a, 0x4d, 0x18}, 4, 0xf0},
    {kCompressionLz4, kLz4Frame, {0x04, 0x22, 0x4d, 0x18}, 4, 0xff},
    {kCompressionLz4, kLz4Frame, {0x50, 0x2a, 0x4d, 0x18}, 4, 0xf0},
    {kCompressionLz4, kLz4Legacy, {0x02, 0x21, 0x4c, 0x18}, 4, 0xff},
    {kCompressionCompress, 1, {0x1f, 0x9d}, 2, 0xff},
    // lzma_alone has no magic number: its properties byte as every lzma
    // writer leaves it by default (lc=3 lp=0 pb=2), and the low bytes of a
    // dictionary size that is a multiple of 64 KiB, as every preset's is;
    // file(1) tells it so.
    {kCompressionLzma, 1, {0x5d, 0x00, 0x00}, 3, 0xff},
    {kCompressionLzip, 1, {'L', 'Z', 'I', 'P'}, 4, 0xff},
    {kCompressionLzop, 1, {0x89, 'L', 'Z', 'O', 0x00, 0x0d}, 6, 0xff},
    {kCompressionLrzip, 1, {'L', 'R', 'Z', 'I'}, 4, 0xff},
    {kCompressionGrzip, 1, {'G', 'R', 'Z', 'i', 'p', 'I'}, 6, 0xff},
};

// The length test comes first, so a short or empty input is answered without reading a byte of it.
// The mask applies to the first byte alone; the rest must be equal. The row's first byte must have
// no bits outside its mask, or the row could never match.
bool Begins(const MemberStart &start, const unsigned char *bytes, size_t length) {
    if (length < start.length) return false;
    if ((bytes[0] & start.firstMask) != start.bytes[0]) return false;
    return memcmp(bytes + 1, start.bytes + 1, start.length - 1) == 0;
}

// Copies the text, cut to fit, so detail may be a local buffer or a library's string. It must not
// be failure->detail itself, since snprintf may not read from what it writes. inputTakenUnknown is
// left as the caller set it.
void Fail(CodecFailure *failure, int result, const char *detail) {
    failure->result = result;
    snprintf(failure->detail, sizeof failure->detail, "%s", detail);
}

// Moves past what a library took and wrote.
void Advance(CodecBuffers *buffers, size_t consumed, size_t produced) {
    // All four fields move together: Decode takes the consumed count from how far in moved and the
    // produced count from what outLeft lost. A codec that skipped this would look as if it had
    // made no progress.
    buffers->in += consumed;
    buffers->inLeft -= consumed;
    buffers->out += produced;
    buffers->outLeft -= produced;
}

// The libraries count in unsigned int; the buffers here are far smaller,
// but nothing relies on that.
unsigned int Clamp32(size_t count) { return count > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(count); }

// --- gzip through zlib ---------------------------------------------------

bool ZlibOpen(Codec *codec, CodecFailure *failure) {
    // Zeroed memory matters: null allocator fields make zlib use its own, and next_in must be set
    // before inflateInit2 reads it. On failure z is freed here, because codec->ops is still null
    // then and close will not be called.
    auto *z = static_cast<z_stream *>(calloc(1, sizeof(z_stream)));
    // 16 + 15: a gzip wrapper (never zlib's or raw deflate), any window.
    if (z == nullptr || inflateInit2(z, 16 + MAX_WBITS) != Z_OK) {
        free(z);
        Fail(failure, kDecodeNoMemory, "no memory for zlib's inflate");
        return false;
    }
    codec->state = z;
    return true;
}

// Keeps the window and the gzip wrapper setting chosen in ZlibOpen, so a file of many small
// members does not allocate anew for each one.
bool ZlibReset(Codec *codec, CodecFailure *failure) {
    if (inflateReset(static_cast<z_stream *>(codec->state)) == Z_OK) return true;
    Fail(failure, kDecodeNoMemory, "zlib's inflate cannot start again");
    return false;
}

// A cut-off input is not reported from here: inflate answers Z_BUF_ERROR, nothing is consumed or
// produced, and Decode concludes kDecodeCutOff once the input has ended. That is why inputEnded
// can be ignored.
int ZlibRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    auto *z = static_cast<z_stream *>(codec->state);
    z->next_in = const_cast<Bytef *>(buffers->in);
    z->avail_in = Clamp32(buffers->inLeft);
    z->next_out = buffers->out;
    z->avail_out = Clamp32(buffers->outLeft);
    const int answer = inflate(z, Z_NO_FLUSH);
    // Counted from the pointers and not from avail_in, which Clamp32 may have made smaller than
    // inLeft. Whatever was clamped away simply stays in the buffers for the next call.
    const size_t consumed = static_cast<size_t>(z->next_in - buffers->in);
    const size_t produced = static_cast<size_t>(z->next_out - buffers->out);
    Advance(buffers, consumed, produced);
    switch (answer) {
    case Z_STREAM_END:
        // inflate says this only after the gzip trailer has been read and its CRC and length
        // compared. next_in then stands on the byte after the trailer, where the next member may
        // begin.
        return kCodecMemberEnd;
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible now: more input is wanted
        return kCodecGoOn;
    case Z_MEM_ERROR:
        Fail(failure, kDecodeNoMemory, "no memory for zlib's inflate");
        return kCodecFailed;
    case Z_NEED_DICT:
        Fail(failure, kDecodeCorrupt, "data that need a preset dictionary");
        return kCodecFailed;
    default: {
        const char *message = z->msg != nullptr ? z->msg : "data that cannot be decoded";
        // zlib has one code, Z_DATA_ERROR, for all damage, so its message text is what separates a
        // failed check from broken data. If the wording did not match, the failure would still be
        // reported, but as kDecodeCorrupt with zlib's own message.
        if (strcmp(message, "incorrect data check") == 0) {
            Fail(failure, kDecodeChecksum, "CRC mismatch");
        } else if (strcmp(message, "incorrect length check") == 0) {
            Fail(failure, kDecodeChecksum, "length mismatch");
        } else {
            Fail(failure, kDecodeCorrupt, message);
        }
        return kCodecFailed;
    }
    }
}

// Accepts a null state. inflateEnd releases what zlib allocated inside the stream, and must come
// before the stream itself is freed.
void ZlibClose(Codec *codec) {
    auto *z = static_cast<z_stream *>(codec->state);
    if (z != nullptr) inflateEnd(z);
    free(z);
    codec->state = nullptr;
}

const CodecOps kZlibGzip = {ZlibOpen, ZlibReset, ZlibRun, ZlibClose};

// --- gzip through ISA-L --------------------------------------------------

#ifdef HOSTCORE_WITH_ISAL
void IsalStart(inflate_state *state) {
    // Header and trailer parsed, the CRC and the length checked.
    state->crc_flag = ISAL_GZIP;
}

bool IsalOpen(Codec *codec, CodecFailure *failure) {
    auto *state = static_cast<inflate_state *>(malloc(sizeof(inflate_state)));
    if (state == nullptr) {
        Fail(failure, kDecodeNoMemory, "no memory for ISA-L's inflate");
        return false;
    }
    // The memory comes from malloc, so it has no defined content until this call. IsalStart must
    // follow it, since a freshly initialised state expects raw deflate without a gzip header.
    isal_inflate_init(state);
    IsalStart(state);
    codec->state = state;
    return true;
}

// The flag is set again after the reset, so that every member starts from the same settings
// whatever the reset leaves in place.
bool IsalReset(Codec *codec, CodecFailure *failure) {
    (void)failure;
    auto *state = static_cast<inflate_state *>(codec->state);
    isal_inflate_reset(state);
    IsalStart(state);
    return true;
}

// Works as ZlibRun does: the buffers go in clamped, the counts come back from the pointers, and an
// input that ends too early is left for Decode to notice by the lack of progress.
int IsalRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    auto *state = static_cast<inflate_state *>(codec->state);
    state->next_in = const_cast<uint8_t *>(buffers->in);
    state->avail_in = Clamp32(buffers->inLeft);
    state->next_out = buffers->out;
    state->avail_out = Clamp32(buffers->outLeft);
    const int answer = isal_inflate(state);
    const size_t consumed = static_cast<size_t>(state->next_in - buffers->in);
    const size_t produced = static_cast<size_t>(state->next_out - buffers->out);
    Advance(buffers, consumed, produced);
    switch (answer) {
    case ISAL_DECOMP_OK:
    case ISAL_END_INPUT:
    case ISAL_OUT_OVERFLOW:
        // These codes tell why the call returned, not whether the member is complete. Only
        // block_state does, so a call that stopped for want of input or room is still a member's
        // end if the state has reached ISAL_BLOCK_FINISH.
        return state->block_state == ISAL_BLOCK_FINISH ? kCodecMemberEnd : kCodecGoOn;
    case ISAL_INCORRECT_CHECKSUM:
        Fail(failure, kDecodeChecksum, "CRC or length mismatch");
        return kCodecFailed;
    case ISAL_INVALID_WRAPPER:
        Fail(failure, kDecodeCorrupt, "incorrect header");
        return kCodecFailed;
    case ISAL_UNSUPPORTED_METHOD:
        Fail(failure, kDecodeCorrupt, "unknown compression method");
        return kCodecFailed;
    case ISAL_NEED_DICT:
        Fail(failure, kDecodeCorrupt, "data that need a preset dictionary");
        return kCodecFailed;
    case ISAL_INVALID_LOOKBACK:
        Fail(failure, kDecodeCorrupt, "invalid distance too far back");
        return kCodecFailed;
    case ISAL_INVALID_SYMBOL:
        Fail(failure, kDecodeCorrupt, "invalid code");
        return kCodecFailed;
    default:
        Fail(failure, kDecodeCorrupt, "invalid block");
        return kCodecFailed;
    }
}

void IsalClose(Codec *codec) {
    // The inflate_state is one block with its tables inside it, so there is nothing else to
    // release.
    free(codec->state);
    codec->state = nullptr;
}

const CodecOps kIsalGzip = {IsalOpen, IsalReset, IsalRun, IsalClose};
#endif

#ifdef HOSTCORE_ALL_COMPRESSIONS

// --- bzip2 ---------------------------------------------------------------

bool Bzip2Start(bz_stream *stream, CodecFailure *failure) {
    // Null allocator fields make libbz2 use malloc and free. Clearing also drops the state pointer
    // of a decoder already ended, so if the init below fails, a later BZ2_bzDecompressEnd finds no
    // state and only returns an error code.
    memset(stream, 0, sizeof *stream);
    // Quiet, and the fast decoder (the small one saves 2 MiB at half speed).
    if (BZ2_bzDecompressInit(stream, 0, 0) == BZ_OK) return true;
    Fail(failure, kDecodeNoMemory, "no memory for libbz2's decoder");
    return false;
}

bool Bzip2Open(Codec *codec, CodecFailure *failure) {
    auto *stream = static_cast<bz_stream *>(malloc(sizeof(bz_stream)));
    // Order matters: the null test must come before Bzip2Start, which writes to the stream. If the
    // start fails, libbz2 holds nothing and freeing the struct is enough.
    if (stream == nullptr || !Bzip2Start(stream, failure)) {
        free(stream);
        Fail(failure, kDecodeNoMemory, "no memory for libbz2's decoder");
        return false;
    }
    codec->state = stream;
    return true;
}

// A stream that ended takes no more input: the next one needs a decoder of
// its own.
bool Bzip2Reset(Codec *codec, CodecFailure *failure) {
    auto *stream = static_cast<bz_stream *>(codec->state);
    // Must come before Bzip2Start, whose memset would otherwise lose the only pointer to the old
    // decoder's memory. It runs before the first stream too, where it ends the decoder Bzip2Open
    // has just made.
    BZ2_bzDecompressEnd(stream);
    return Bzip2Start(stream, failure);
}

// When the input runs out inside a stream, libbz2 still answers BZ_OK with nothing taken or
// written; Decode then reads more or, at the input's end, concludes the cut-off.
int Bzip2Run(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    auto *stream = static_cast<bz_stream *>(codec->state);
    stream->next_in = const_cast<char *>(reinterpret_cast<const char *>(buffers->in));
    stream->avail_in = Clamp32(buffers->inLeft);
    stream->next_out = reinterpret_cast<char *>(buffers->out);
    stream->avail_out = Clamp32(buffers->outLeft);
    const int answer = BZ2_bzDecompress(stream);
    const auto consumed = static_cast<size_t>(reinterpret_cast<const unsigned char *>(stream->next_in) - buffers->in);
    const auto produced = static_cast<size_t>(reinterpret_cast<unsigned char *>(stream->next_out) - buffers->out);
    Advance(buffers, consumed, produced);
    switch (answer) {
    case BZ_STREAM_END:
        return kCodecMemberEnd;
    case BZ_OK:
        return kCodecGoOn;
    case BZ_MEM_ERROR:
        Fail(failure, kDecodeNoMemory, "no memory for libbz2's decoder");
        return kCodecFailed;
    case BZ_DATA_ERROR_MAGIC:
        Fail(failure, kDecodeCorrupt, "not bzip2 data");
        return kCodecFailed;
    default:
        // libbz2 says BZ_DATA_ERROR alike for a block or stream CRC that does
        // not match and for data that break the format.
        Fail(failure, kDecodeCorrupt, "damaged data (a CRC or the data do not check out)");
        return kCodecFailed;
    }
}

void Bzip2Close(Codec *codec) {
    auto *stream = static_cast<bz_stream *>(codec->state);
    if (stream != nullptr) BZ2_bzDecompressEnd(stream);
    free(stream);
    codec->state = nullptr;
}

const CodecOps kBzip2 = {Bzip2Open, Bzip2Reset, Bzip2Run, Bzip2Close};

// --- xz ------------------------------------------------------------------

// One stream; what follows it is the caller's (no LZMA_CONCATENATED), so
// that padding and garbage are judged alike for every format.  Made of
// several blocks (xz -T), a stream decodes on codec->threads threads while
// their memory stays under the limit, else on this thread alone.
bool XzStart(Codec *codec, lzma_stream *stream, CodecFailure *failure) {
    // Fields not set here must be zero for liblzma to use its defaults, hence the memset. The
    // stream must hold LZMA_STREAM_INIT or an earlier decoder, since liblzma reads it to decide
    // what it can reuse.
    lzma_mt mt;
    memset(&mt, 0, sizeof mt);
    mt.flags = 0;
    // liblzma refuses a thread count of 0, so 0 or a negative option becomes 1.
    mt.threads = codec->threads > 0 ? static_cast<uint32_t>(codec->threads) : 1;
    mt.timeout = 0;
    // Two limits with one value but different effects: passing the threading limit makes liblzma
    // use fewer threads, while passing the stop limit ends decoding with LZMA_MEMLIMIT_ERROR,
    // which XzRun reports.
    mt.memlimit_threading = static_cast<uint64_t>(codec->memoryLimit);
    mt.memlimit_stop = static_cast<uint64_t>(codec->memoryLimit);
    const lzma_ret answer = lzma_stream_decoder_mt(stream, &mt);
    if (answer == LZMA_OK) return true;
    Fail(failure, answer == LZMA_MEM_ERROR ? kDecodeNoMemory : kDecodeUnsupported,
         answer == LZMA_MEM_ERROR ? "no memory for liblzma's decoder" : "liblzma refuses its decoder's options");
    return false;
}

bool XzOpen(Codec *codec, CodecFailure *failure) {
    auto *stream = static_cast<lzma_stream *>(malloc(sizeof(lzma_stream)));
    if (stream == nullptr) {
        Fail(failure, kDecodeNoMemory, "no memory for liblzma's decoder");
        return false;
    }
    *stream = LZMA_STREAM_INIT;
    if (!XzStart(codec, stream, failure)) {
        // A failed start may already have allocated inside the stream, so lzma_end comes before
        // free. codec->state is set only on success, as no close follows a failed open.
        lzma_end(stream);
        free(stream);
        return false;
    }
    codec->state = stream;
    return true;
}

// Starting again on the same lzma_stream keeps what it allocated.
bool XzReset(Codec *codec, CodecFailure *failure) {
    return XzStart(codec, static_cast<lzma_stream *>(codec->state), failure);
}

// Unlike the other libraries' run functions, this one passes inputEnded on. The counts need no
// clamping because liblzma's are size_t.
int XzRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    auto *stream = static_cast<lzma_stream *>(codec->state);
    stream->next_in = buffers->in;
    stream->avail_in = buffers->inLeft;
    stream->next_out = buffers->out;
    stream->avail_out = buffers->outLeft;
    // LZMA_FINISH promises that avail_in is all there will ever be. inputEnded is set only after a
    // read returned 0, so the buffer then holds the whole rest of the input and the promise holds.
    const lzma_ret answer = lzma_code(stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
    const auto consumed = static_cast<size_t>(stream->next_in - buffers->in);
    const auto produced = static_cast<size_t>(stream->next_out - buffers->out);
    Advance(buffers, consumed, produced);
    switch (answer) {
    case LZMA_STREAM_END:
        return kCodecMemberEnd;
    case LZMA_OK:
        return kCodecGoOn;
    case LZMA_BUF_ERROR:
        // With LZMA_FINISH: the input ended inside the stream.
        if (inputEnded) {
            Fail(failure, kDecodeCutOff, "cut off");
            return kCodecFailed;
        }
        // Not fatal to liblzma: the same stream goes on once there is more input. Decode sees that
        // nothing moved and refills before the next call.
        return kCodecGoOn;
    case LZMA_MEMLIMIT_ERROR: {
        // The multi-threaded decoder's lzma_memusage() is what it holds, not
        // what the refused block asks for, so no figure of need is given.
        char detail[sizeof failure->detail];
        snprintf(detail, sizeof detail, "needs more memory to decode than the limit of %lld MiB",
                 static_cast<long long>(codec->memoryLimit >> 20));
        Fail(failure, kDecodeMemoryLimit, detail);
        return kCodecFailed;
    }
    case LZMA_MEM_ERROR:
        Fail(failure, kDecodeNoMemory, "no memory for liblzma's decoder");
        return kCodecFailed;
    case LZMA_FORMAT_ERROR:
        Fail(failure, kDecodeCorrupt, "not xz data");
        return kCodecFailed;
    case LZMA_OPTIONS_ERROR:
        Fail(failure, kDecodeCorrupt, "options this liblzma does not know");
        return kCodecFailed;
    default:
        // LZMA_DATA_ERROR: liblzma says so alike for damaged data and for an
        // integrity check that does not match.
        Fail(failure, kDecodeCorrupt, "compressed data are corrupt (or fail their check)");
        return kCodecFailed;
    }
}

void XzClose(Codec *codec) {
    auto *stream = static_cast<lzma_stream *>(codec->state);
    if (stream != nullptr) lzma_end(stream);
    free(stream);
    codec->state = nullptr;
}

const CodecOps kXz = {XzOpen, XzReset, XzRun, XzClose};

// --- lzma_alone and lzip, through liblzma ----------------------------------

// One .lzma stream, or one lzip member (what follows it is the caller's,
// as for xz), under the same memory limit; liblzma checks an lzip member's
// CRC and sizes itself.
bool LzmaAloneStart(Codec *codec, lzma_stream *stream, CodecFailure *failure) {
    const lzma_ret answer = lzma_alone_decoder(stream, static_cast<uint64_t>(codec->memoryLimit));
    if (answer == LZMA_OK) return true;
    Fail(failure, answer == LZMA_MEM_ERROR ? kDecodeNoMemory : kDecodeUnsupported,
         answer == LZMA_MEM_ERROR ? "no memory for liblzma's decoder" : "liblzma refuses its decoder's options");
    return false;
}

bool LzipStart(Codec *codec, lzma_stream *stream, CodecFailure *failure) {
    const lzma_ret answer = lzma_lzip_decoder(stream, static_cast<uint64_t>(codec->memoryLimit), 0);
    if (answer == LZMA_OK) return true;
    Fail(failure, answer == LZMA_MEM_ERROR ? kDecodeNoMemory : kDecodeUnsupported,
         answer == LZMA_MEM_ERROR ? "no memory for liblzma's decoder" : "liblzma refuses its decoder's options");
    return false;
}

bool LzmaOpenWith(Codec *codec, CodecFailure *failure, bool (*start)(Codec *, lzma_stream *, CodecFailure *)) {
    auto *stream = static_cast<lzma_stream *>(malloc(sizeof(lzma_stream)));
    if (stream == nullptr) {
        Fail(failure, kDecodeNoMemory, "no memory for liblzma's decoder");
        return false;
    }
    *stream = LZMA_STREAM_INIT;
    if (!start(codec, stream, failure)) {
        lzma_end(stream);
        free(stream);
        return false;
    }
    codec->state = stream;
    return true;
}

bool LzmaAloneOpen(Codec *codec, CodecFailure *failure) { return LzmaOpenWith(codec, failure, LzmaAloneStart); }
bool LzmaAloneReset(Codec *codec, CodecFailure *failure) {
    return LzmaAloneStart(codec, static_cast<lzma_stream *>(codec->state), failure);
}
bool LzipOpen(Codec *codec, CodecFailure *failure) { return LzmaOpenWith(codec, failure, LzipStart); }
bool LzipReset(Codec *codec, CodecFailure *failure) {
    return LzipStart(codec, static_cast<lzma_stream *>(codec->state), failure);
}

const CodecOps kLzmaAlone = {LzmaAloneOpen, LzmaAloneReset, XzRun, XzClose};
const CodecOps kLzip = {LzipOpen, LzipReset, XzRun, XzClose};

// --- zstd ----------------------------------------------------------------

// The largest window the limit allows, as zstd -d allows 128 MiB unless told
// more.
int WindowLogFor(int64_t memoryLimit) {
    // Finds the largest power of two within the limit, kept between 10 and 31. The default of 256
    // MiB gives 28, since 2^28 fits and 2^29 does not; 100 MiB gives 26, a window of 64 MiB. A
    // limit under 2 KiB still gives 10.
    int log = 10;
    while (log < 31 && (INT64_C(1) << (log + 1)) <= memoryLimit) ++log;
    return log;
}

bool ZstdOpen(Codec *codec, CodecFailure *failure) {
    ZSTD_DStream *stream = ZSTD_createDStream();
    if (stream == nullptr) {
        Fail(failure, kDecodeNoMemory, "no memory for libzstd's decoder");
        return false;
    }
    (void)ZSTD_initDStream(stream);
    // Set once here and kept for all frames, because ZstdReset clears the session only. A frame
    // with a larger window then fails with frameParameter_windowTooLarge before its window is
    // allocated.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, WindowLogFor(codec->memoryLimit)))) {
        ZSTD_freeDStream(stream);
        Fail(failure, kDecodeUnsupported, "libzstd refuses its decoder's window limit");
        return false;
    }
    codec->state = stream;
    return true;
}

bool ZstdReset(Codec *codec, CodecFailure *failure) {
    (void)failure;
    (void)ZSTD_DCtx_reset(static_cast<ZSTD_DStream *>(codec->state), ZSTD_reset_session_only);
    return true;
}

// libzstd counts from the pos fields, which start at 0 in each call, so in.pos and out.pos are
// exactly what this call took and wrote.
int ZstdRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    ZSTD_inBuffer in = {buffers->in, buffers->inLeft, 0};
    ZSTD_outBuffer out = {buffers->out, buffers->outLeft, 0};
    const size_t answer = ZSTD_decompressStream(static_cast<ZSTD_DStream *>(codec->state), &out, &in);
    Advance(buffers, in.pos, out.pos);
    // An answer of 0 means the frame is decoded and fully written out. Any other number that is no
    // error is only a hint for the next read's size, so it just means go on.
    if (!ZSTD_isError(answer)) return answer == 0 ? kCodecMemberEnd : kCodecGoOn;
    // After an error in.pos does not say where the damage lies. With this set, Decode names the
    // end of the input it holds instead of a position that looks more exact than it is.
    failure->inputTakenUnknown = true;
    switch (ZSTD_getErrorCode(answer)) {
    case ZSTD_error_checksum_wrong:
        Fail(failure, kDecodeChecksum, "checksum mismatch");
        break;
    case ZSTD_error_frameParameter_windowTooLarge: {
        char detail[sizeof failure->detail];
        snprintf(detail, sizeof detail, "a frame whose window needs more memory than the limit of %lld MiB",
                 static_cast<long long>(codec->memoryLimit >> 20));
        Fail(failure, kDecodeMemoryLimit, detail);
        break;
    }
    case ZSTD_error_memory_allocation:
        Fail(failure, kDecodeNoMemory, "no memory for libzstd's decoder");
        break;
    default:
        Fail(failure, kDecodeCorrupt, ZSTD_getErrorName(answer));
        break;
    }
    return kCodecFailed;
}

void ZstdClose(Codec *codec) {
    ZSTD_freeDStream(static_cast<ZSTD_DStream *>(codec->state));
    codec->state = nullptr;
}

const CodecOps kZstd = {ZstdOpen, ZstdReset, ZstdRun, ZstdClose};

// --- lz4 frames ----------------------------------------------------------

bool Lz4Open(Codec *codec, CodecFailure *failure) {
    LZ4F_dctx *context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) {
        Fail(failure, kDecodeNoMemory, "no memory for liblz4's decoder");
        return false;
    }
    codec->state = context;
    return true;
}

bool Lz4Reset(Codec *codec, CodecFailure *failure) {
    (void)failure;
    // Keeps the context and its buffers for the next frame. It is also what makes a context usable
    // again when a frame was left unfinished.
    LZ4F_resetDecompressionContext(static_cast<LZ4F_dctx *>(codec->state));
    return true;
}

int Lz4Run(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    // Both are sizes on the way in and counts on the way out: LZ4F_decompress gets the room and
    // the input at hand through them, and puts what it wrote and took in their place.
    size_t produced = buffers->outLeft;
    size_t consumed = buffers->inLeft;
    const size_t answer =
        LZ4F_decompress(static_cast<LZ4F_dctx *>(codec->state), buffers->out, &produced, buffers->in, &consumed, nullptr);
    Advance(buffers, consumed, produced);
    if (!LZ4F_isError(answer)) return answer == 0 ? kCodecMemberEnd : kCodecGoOn;
    // As in ZstdRun, the consumed count is no guide to where the damage is, so Decode reports the
    // end of the held input.
    failure->inputTakenUnknown = true;
    switch (LZ4F_getErrorCode(answer)) {
    case LZ4F_ERROR_contentChecksum_invalid:
        Fail(failure, kDecodeChecksum, "content checksum mismatch");
        break;
    case LZ4F_ERROR_blockChecksum_invalid:
        Fail(failure, kDecodeChecksum, "block checksum mismatch");
        break;
    case LZ4F_ERROR_headerChecksum_invalid:
        Fail(failure, kDecodeChecksum, "header checksum mismatch");
        break;
    case LZ4F_ERROR_allocation_failed:
        Fail(failure, kDecodeNoMemory, "no memory for liblz4's decoder");
        break;
    case LZ4F_ERROR_decompressionFailed:
    case LZ4F_ERROR_frameSize_wrong:
        Fail(failure, kDecodeCorrupt, "a block that cannot be decoded");
        break;
    case LZ4F_ERROR_maxBlockSize_invalid:
    case LZ4F_ERROR_blockMode_invalid:
    case LZ4F_ERROR_contentChecksumFlag_invalid:
    case LZ4F_ERROR_headerVersion_wrong:
    case LZ4F_ERROR_reservedFlag_set:
    case LZ4F_ERROR_frameType_unknown:
        Fail(failure, kDecodeCorrupt, "a frame header that lz4 does not know");
        break;
    default: {
        // What is left is the library's to name; its names are
        // identifiers, so they are marked as its own words.
        char detail[sizeof failure->detail];
        snprintf(detail, sizeof detail, "damaged data (liblz4 says %s)", LZ4F_getErrorName(answer));
        Fail(failure, kDecodeCorrupt, detail);
        break;
    }
    }
    return kCodecFailed;
}

void Lz4Close(Codec *codec) {
    LZ4F_freeDecompressionContext(static_cast<LZ4F_dctx *>(codec->state));
    codec->state = nullptr;
}

const CodecOps kLz4FrameOps = {Lz4Open, Lz4Reset, Lz4Run, Lz4Close};

// --- lz4 -l's legacy format ----------------------------------------------

// Its blocks decode to 8 MiB each, the last to less; each follows its
// compressed size as four bytes, little-endian.  Nothing marks the end: the
// input ends, or the next four bytes are no block's size (another frame's
// magic number, zero padding, or what the caller will call garbage).
constexpr int32_t kLegacyBlock = 8 * 1024 * 1024;
constexpr uint32_t kLegacyMagic = 0x184C2102;
constexpr uint32_t kLz4FrameMagic = 0x184D2204;
constexpr uint32_t kSkippableMagic = 0x184D2A50;  // the low four bits vary

// The phases run magic, size, gather, serve, and then back to size for the next block. The phase
// lives in LegacyState because a run can stop in any of them for want of input or room and must
// resume there.
enum LegacyPhase { kLegacyMagicPhase, kLegacySize, kLegacyGather, kLegacyServe };

// One allocation of each buffer serves all blocks. gathered never passes blockSize, which never
// passes LegacyBound, the size of block; served never passes decodedSize, which is at most
// kLegacyBlock.
struct LegacyState {
    int phase;
    unsigned char *block;    // a compressed block gathered across reads
    unsigned char *decoded;  // its decoded bytes
    uint32_t blockSize;
    uint32_t gathered;
    // Needed only to judge an input that ends where a size should be: after a block that is a
    // normal end, before the first one it may be a cut.
    int64_t blocks;  // decoded so far
    size_t decodedSize;
    size_t served;
};

// Built byte by byte, so neither the host's byte order nor the input's alignment matters: 02 21 4c
// 18 gives 0x184C2102.
uint32_t LittleEndian32(const unsigned char *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The most that 8 MiB can take when compressed badly: 8388608 + 8388608 / 255 + 16 = 8421520
// bytes. It is both the size of the block buffer and the largest block size accepted, and the two
// must stay the same.
uint32_t LegacyBound() { return static_cast<uint32_t>(LZ4_compressBound(kLegacyBlock)); }

bool LegacyOpen(Codec *codec, CodecFailure *failure) {
    auto *state = static_cast<LegacyState *>(calloc(1, sizeof(LegacyState)));
    // calloc leaves both pointers null, so the cleanup below can free them whichever allocation
    // failed.
    if (state != nullptr) {
        state->block = static_cast<unsigned char *>(malloc(LegacyBound()));
        state->decoded = static_cast<unsigned char *>(malloc(kLegacyBlock));
    }
    if (state == nullptr || state->block == nullptr || state->decoded == nullptr) {
        if (state != nullptr) {
            free(state->block);
            free(state->decoded);
        }
        free(state);
        Fail(failure, kDecodeNoMemory, "no memory for an lz4 block");
        return false;
    }
    codec->state = state;
    return true;
}

bool LegacyReset(Codec *codec, CodecFailure *failure) {
    (void)failure;
    auto *state = static_cast<LegacyState *>(codec->state);
    // blockSize needs no reset, as the size phase writes it before anything reads it. The two
    // buffers are kept.
    state->phase = kLegacyMagicPhase;
    state->gathered = 0;
    state->blocks = 0;
    state->decodedSize = 0;
    state->served = 0;
    return true;
}

// Goes round the phases until input or room runs out, so one call may finish a block and start on
// the next. Decode must call again while decoded bytes remain, even with no input left, since a
// whole block may wait here to be served.
int LegacyRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    auto *state = static_cast<LegacyState *>(codec->state);
    for (;;) {
        switch (state->phase) {
        case kLegacyMagicPhase:
            // The caller saw the whole magic number before choosing this codec.
            if (buffers->inLeft < 4) return kCodecGoOn;
            // The magic number is taken here because MemberSignature only looked at it and left it
            // in the input.
            Advance(buffers, 4, 0);
            state->phase = kLegacySize;
            break;
        case kLegacySize: {
            if (buffers->inLeft < 4) {
                if (!inputEnded) return kCodecGoOn;
                // Fewer than four bytes at the end: no block, so what came
                // before was the last one; without one before, the first
                // block's size was cut off.
                if (buffers->inLeft > 0 && state->blocks == 0) {
                    Fail(failure, kDecodeCutOff, "cut off");
                    return kCodecFailed;
                }
                // Bytes left over stay unread, so StartMember judges them as padding or garbage.
                // With no bytes left and no block either, the magic number alone counts as an
                // empty member.
                return kCodecMemberEnd;
            }
            const uint32_t size = LittleEndian32(buffers->in);
            // The four bytes are not consumed when they are no size, so StartMember can read them
            // again as a signature: 02 21 4c 18 starts another legacy member, zeros are padding.
            // The bound also guarantees that the block fits its buffer and the int that liblz4
            // takes.
            if (size == 0 || size > LegacyBound() || size == kLegacyMagic || size == kLz4FrameMagic ||
                (size & 0xFFFFFFF0u) == kSkippableMagic) {
                return kCodecMemberEnd;
            }
            Advance(buffers, 4, 0);
            state->blockSize = size;
            state->gathered = 0;
            state->phase = kLegacyGather;
            break;
        }
        case kLegacyGather: {
            const unsigned char *from = nullptr;
            // Only when nothing has been gathered yet, or the block's beginning would be missing.
            // Input is held 256 KiB at a time, so larger blocks always take the other branch.
            if (state->gathered == 0 && buffers->inLeft >= state->blockSize) {
                // All of it at hand: decoded from the input itself.
                from = buffers->in;
                Advance(buffers, state->blockSize, 0);
            } else {
                // For a block of 100000 bytes with 60000 at hand, 60000 are copied and the call
                // returns; after a refill the next call copies 40000 and decodes. Taking each
                // piece at once keeps the input buffer from filling up with a block larger than
                // itself.
                const size_t want = state->blockSize - state->gathered;
                const size_t piece = buffers->inLeft < want ? buffers->inLeft : want;
                // If the input has ended here, the lack of progress makes Decode report a cut-off
                // inside the member.
                if (piece == 0) return kCodecGoOn;
                memcpy(state->block + state->gathered, buffers->in, piece);
                Advance(buffers, piece, 0);
                state->gathered += static_cast<uint32_t>(piece);
                if (state->gathered < state->blockSize) return kCodecGoOn;
                from = state->block;
            }
            // Decodes into the codec's own buffer and not the ring, because a block needs up to 8
            // MiB in one piece while Room offers at most 256 KiB. Output beyond kLegacyBlock makes
            // liblz4 answer a negative number.
            const int decoded = LZ4_decompress_safe(reinterpret_cast<const char *>(from),
                                                    reinterpret_cast<char *>(state->decoded),
                                                    static_cast<int>(state->blockSize), kLegacyBlock);
            if (decoded < 0) {
                Fail(failure, kDecodeCorrupt, "a block that cannot be decoded");
                return kCodecFailed;
            }
            state->decodedSize = static_cast<size_t>(decoded);
            state->served = 0;
            ++state->blocks;
            state->phase = kLegacyServe;
            break;
        }
        default: {
            // A full block of 8 MiB leaves in at least 32 calls of up to 256 KiB each. A block
            // that decoded to nothing passes straight on to the next size.
            const size_t left = state->decodedSize - state->served;
            const size_t piece = buffers->outLeft < left ? buffers->outLeft : left;
            memcpy(buffers->out, state->decoded + state->served, piece);
            Advance(buffers, 0, piece);
            state->served += piece;
            if (state->served < state->decodedSize) return kCodecGoOn;
            state->phase = kLegacySize;
            break;
        }
        }
    }
}

// Accepts a null state, and frees the two buffers before the struct that points to them.
void LegacyClose(Codec *codec) {
    auto *state = static_cast<LegacyState *>(codec->state);
    if (state != nullptr) {
        free(state->block);
        free(state->decoded);
    }
    free(state);
    codec->state = nullptr;
}

const CodecOps kLz4LegacyOps = {LegacyOpen, LegacyReset, LegacyRun, LegacyClose};

#endif  // HOSTCORE_ALL_COMPRESSIONS

}  // namespace

// Looks at the rows of one compression only, so a skippable frame inside an lz4 file stays lz4's
// although DetectCompression would call it zstd's. Answers 0 when nothing matches or when too few
// bytes are given.
int MemberSignature(int compression, const unsigned char *bytes, size_t length) {
    for (const MemberStart &start : kMemberStarts) {
        if (start.compression == compression && Begins(start, bytes, length)) return start.variant;
    }
    return 0;
}

const CodecOps *CodecFor(int compression, int variant, bool gzipThroughZlib) {
    if (variant == 0) return nullptr;
    switch (compression) {
    case kCompressionGzip:
#ifdef HOSTCORE_WITH_ISAL
        if (!gzipThroughZlib) return &kIsalGzip;
#endif
        (void)gzipThroughZlib;
        return &kZlibGzip;
#ifdef HOSTCORE_ALL_COMPRESSIONS
    case kCompressionBzip2:
        return &kBzip2;
    case kCompressionXz:
        return &kXz;
    case kCompressionZstd:
        return &kZstd;
    case kCompressionLz4:
        return variant == kLz4Legacy ? &kLz4LegacyOps : &kLz4FrameOps;
    case kCompressionLzma:
        return &kLzmaAlone;
    case kCompressionLzip:
        return &kLzip;
#endif
    default:
        return nullptr;
    }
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
                              static_cast<uint32_t>(start[at + 6]) << 16 | static_cast<uint32_t>(start[at + 7]) << 24;
        if (size > have - at - 8) return kCompressionZstd;
        at += 8 + size;
    }
    for (const MemberStart &member : kMemberStarts) {
        if ((member.compression == kCompressionZstd || member.compression == kCompressionLz4) &&
            member.firstMask == 0xff && Begins(member, start + at, have - at)) {
            return member.compression;
        }
    }
    return kCompressionZstd;
}

}  // namespace

int DetectCompression(const unsigned char *start, int32_t length) {
    const size_t have = length > 0 ? static_cast<size_t>(length) : 0;
    for (const MemberStart &member : kMemberStarts) {
        if (!Begins(member, start, have)) continue;
        if (member.firstMask != 0xff) return AfterSkippableFrames(start, have);
        return member.compression;
    }
    return kCompressionNone;
}
