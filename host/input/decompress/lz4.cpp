// lz4.cpp - lz4 frames through liblz4's frame decoder, and lz4 -l's legacy
// format (a magic number, then blocks each after its size) through its block
// decoder.
#include "codecs.h"

#include <stdlib.h>
#include <string.h>

#include <lz4.h>
#define LZ4F_STATIC_LINKING_ONLY  // for LZ4F_getErrorCode, which the shared library exports
#include <lz4frame.h>

namespace {

// --- lz4 frames ----------------------------------------------------------

bool Lz4Open(Codec *codec, CodecFailure *failure) {
    if (!LoadCodecLibrary(kLibraryLz4, failure)) return false;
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
    LZ4F_resetDecompressionContext(static_cast<LZ4F_dctx *>(codec->state));
    return true;
}

int Lz4Run(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    size_t produced = buffers->outLeft;
    size_t consumed = buffers->inLeft;
    const size_t answer = LZ4F_decompress(static_cast<LZ4F_dctx *>(codec->state), buffers->out, &produced,
                                          buffers->in, &consumed, nullptr);
    Advance(buffers, consumed, produced);
    if (!LZ4F_isError(answer)) return answer == 0 ? kCodecMemberEnd : kCodecGoOn;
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

}  // namespace

const CodecOps kLz4FrameOps = {Lz4Open, Lz4Reset, Lz4Run, Lz4Close};

namespace {

// --- lz4 -l's legacy format ----------------------------------------------

// Its blocks decode to 8 MiB each, the last to less; each follows its
// compressed size as four bytes, little-endian.  Nothing marks the end: the
// input ends, or the next four bytes are no block's size (another frame's
// magic number, zero padding, or what the caller will call garbage).
constexpr int32_t kLegacyBlock = 8 * 1024 * 1024;
constexpr uint32_t kLegacyMagic = 0x184C2102;
constexpr uint32_t kLz4FrameMagic = 0x184D2204;
constexpr uint32_t kSkippableMagic = 0x184D2A50;  // the low four bits vary

enum LegacyPhase { kLegacyMagicPhase, kLegacySize, kLegacyGather, kLegacyServe };

struct LegacyState {
    int phase;
    unsigned char *block;    // a compressed block gathered across reads
    unsigned char *decoded;  // its decoded bytes
    uint32_t blockSize;
    uint32_t gathered;
    int64_t blocks;  // decoded so far
    size_t decodedSize;
    size_t served;
};

uint32_t LittleEndian32(const unsigned char *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t LegacyBound() { return static_cast<uint32_t>(LZ4_compressBound(kLegacyBlock)); }

bool LegacyOpen(Codec *codec, CodecFailure *failure) {
    if (!LoadCodecLibrary(kLibraryLz4, failure)) return false;
    auto *state = static_cast<LegacyState *>(calloc(1, sizeof(LegacyState)));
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
    state->phase = kLegacyMagicPhase;
    state->gathered = 0;
    state->blocks = 0;
    state->decodedSize = 0;
    state->served = 0;
    return true;
}

int LegacyRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    auto *state = static_cast<LegacyState *>(codec->state);
    for (;;) {
        switch (state->phase) {
        case kLegacyMagicPhase:
            // The caller saw the whole magic number before choosing this codec.
            if (buffers->inLeft < 4) return kCodecGoOn;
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
                return kCodecMemberEnd;
            }
            const uint32_t size = LittleEndian32(buffers->in);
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
            if (state->gathered == 0 && buffers->inLeft >= state->blockSize) {
                // All of it at hand: decoded from the input itself.
                from = buffers->in;
                Advance(buffers, state->blockSize, 0);
            } else {
                const size_t want = state->blockSize - state->gathered;
                const size_t piece = buffers->inLeft < want ? buffers->inLeft : want;
                if (piece == 0) return kCodecGoOn;
                memcpy(state->block + state->gathered, buffers->in, piece);
                Advance(buffers, piece, 0);
                state->gathered += static_cast<uint32_t>(piece);
                if (state->gathered < state->blockSize) return kCodecGoOn;
                from = state->block;
            }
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

void LegacyClose(Codec *codec) {
    auto *state = static_cast<LegacyState *>(codec->state);
    if (state != nullptr) {
        free(state->block);
        free(state->decoded);
    }
    free(state);
    codec->state = nullptr;
}

}  // namespace

const CodecOps kLz4LegacyOps = {LegacyOpen, LegacyReset, LegacyRun, LegacyClose};
