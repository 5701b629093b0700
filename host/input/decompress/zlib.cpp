// zlib.cpp - gzip through zlib, which every build has.
#include "codecs.h"

#include <string.h>

#include <zlib.h>

namespace {

// --- gzip through zlib ---------------------------------------------------

bool ZlibOpen(Codec *codec, CodecFailure *failure) {
    // Zeroed memory matters: inflateInit2 reads zalloc, zfree, opaque, next_in and avail_in, and
    // null there selects zlib's own allocator and no input yet.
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

// Keeps the window and the gzip-only setting that ZlibOpen chose, so the next member needs no new
// allocation.
bool ZlibReset(Codec *codec, CodecFailure *failure) {
    if (inflateReset(static_cast<z_stream *>(codec->state)) == Z_OK) return true;
    Fail(failure, kDecodeNoMemory, "zlib's inflate cannot start again");
    return false;
}

int ZlibRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    auto *z = static_cast<z_stream *>(codec->state);
    z->next_in = const_cast<Bytef *>(buffers->in);
    // zlib counts in 32-bit uInt, so a larger buffer is offered in part; consumed comes from the
    // pointers, and the rest waits for a later call.
    z->avail_in = Clamp32(buffers->inLeft);
    z->next_out = buffers->out;
    z->avail_out = Clamp32(buffers->outLeft);
    const int answer = inflate(z, Z_NO_FLUSH);
    const size_t consumed = static_cast<size_t>(z->next_in - buffers->in);
    const size_t produced = static_cast<size_t>(z->next_out - buffers->out);
    Advance(buffers, consumed, produced);
    switch (answer) {
    // Reached only once the trailer's CRC and length have matched; input after the trailer is not
    // consumed.
    case Z_STREAM_END:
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
        // zlib returns Z_DATA_ERROR for a failed trailer check and for damaged data alike, so only
        // its exact message text separates kDecodeChecksum from kDecodeCorrupt.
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

// inflateEnd releases zlib's inner state but not the z_stream, hence the free after it; a null
// state is accepted.
void ZlibClose(Codec *codec) {
    auto *z = static_cast<z_stream *>(codec->state);
    if (z != nullptr) inflateEnd(z);
    free(z);
    codec->state = nullptr;
}

}  // namespace

const CodecOps kZlibGzip = {ZlibOpen, ZlibReset, ZlibRun, ZlibClose};
