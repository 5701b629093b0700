// xz.cpp - xz streams through liblzma's multi-threaded decoder, and lzma_alone and lzip
// through its decoders for them.
#include "codecs.h"

#include <stdlib.h>
#include <string.h>

#include <lzma.h>

namespace {

// --- xz ------------------------------------------------------------------

// One stream; what follows it is the caller's (no LZMA_CONCATENATED), so
// that padding and garbage are judged alike for every format.  Made of
// several blocks (xz -T), a stream decodes on codec->threads threads while
// their memory stays under the limit, else on this thread alone.
bool XzStart(Codec *codec, lzma_stream *stream, CodecFailure *failure) {
    lzma_mt mt;
    memset(&mt, 0, sizeof mt);
    mt.flags = 0;
    mt.threads = codec->threads > 0 ? static_cast<uint32_t>(codec->threads) : 1;
    mt.timeout = 0;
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

int XzRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    auto *stream = static_cast<lzma_stream *>(codec->state);
    stream->next_in = buffers->in;
    stream->avail_in = buffers->inLeft;
    stream->next_out = buffers->out;
    stream->avail_out = buffers->outLeft;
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

}  // namespace

const CodecOps kXz = {XzOpen, XzReset, XzRun, XzClose};
const CodecOps kLzmaAlone = {LzmaAloneOpen, LzmaAloneReset, XzRun, XzClose};
const CodecOps kLzip = {LzipOpen, LzipReset, XzRun, XzClose};
