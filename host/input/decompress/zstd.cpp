// zstd.cpp - zstd frames through libzstd.
#include "codecs.h"

#include <string.h>

#include <zstd.h>
#include <zstd_errors.h>

namespace {

// --- zstd ----------------------------------------------------------------

// The largest window the limit allows, as zstd -d allows 128 MiB unless told
// more.
int WindowLogFor(int64_t memoryLimit) {
    // Ends as the largest log from 10 to 31 whose window fits the limit: 100 MiB gives 26 (64
    // MiB), since 27 would need 128 MiB. A limit under 2 KiB still gives 10.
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
    // Makes ZstdRun fail on a frame with a larger window, before libzstd allocates it.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, WindowLogFor(codec->memoryLimit)))) {
        ZSTD_freeDStream(stream);
        Fail(failure, kDecodeUnsupported, "libzstd refuses its decoder's window limit");
        return false;
    }
    // Set only on success; the failure paths above leave codec->state as it was.
    codec->state = stream;
    return true;
}

// Resets the session only, so the window limit set in ZstdOpen holds for the next frame too.
bool ZstdReset(Codec *codec, CodecFailure *failure) {
    (void)failure;
    (void)ZSTD_DCtx_reset(static_cast<ZSTD_DStream *>(codec->state), ZSTD_reset_session_only);
    return true;
}

// One step of decoding. As inputEnded is ignored, a frame cut short answers kCodecGoOn, not a
// failure.
int ZstdRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    ZSTD_inBuffer in = {buffers->in, buffers->inLeft, 0};
    ZSTD_outBuffer out = {buffers->out, buffers->outLeft, 0};
    const size_t answer = ZSTD_decompressStream(static_cast<ZSTD_DStream *>(codec->state), &out, &in);
    Advance(buffers, in.pos, out.pos);
    // Zero means the frame is decoded and flushed whole; other values are only a hint for the next
    // input size.
    if (!ZSTD_isError(answer)) return answer == 0 ? kCodecMemberEnd : kCodecGoOn;
    // After an error in.pos need not show how far libzstd read.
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

}  // namespace

// Filled by position, so the order must match the fields of CodecOps.
const CodecOps kZstd = {ZstdOpen, ZstdReset, ZstdRun, ZstdClose};
