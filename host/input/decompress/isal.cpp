// isal.cpp - gzip through ISA-L's inflate, where Debian builds it (x86-64).
#include "codecs.h"

#include <string.h>

#include <isa-l/igzip_lib.h>

namespace {

// --- gzip through ISA-L --------------------------------------------------

void IsalStart(inflate_state *state) {
    // Header and trailer parsed, the CRC and the length checked.
    state->crc_flag = ISAL_GZIP;
}

// Loads the library before anything else because both isal_inflate_init and IsalStart's setting
// serve only a decoder that can run. Until the last step codec->state is left as it was, so a
// failed open hands over no half-made state.
bool IsalOpen(Codec *codec, CodecFailure *failure) {
    if (!LoadCodecLibrary(kLibraryIsal, failure)) return false;
    auto *state = static_cast<inflate_state *>(malloc(sizeof(inflate_state)));
    if (state == nullptr) {
        Fail(failure, kDecodeNoMemory, "no memory for ISA-L's inflate");
        return false;
    }
    isal_inflate_init(state);
    IsalStart(state);
    codec->state = state;
    return true;
}

bool IsalReset(Codec *codec, CodecFailure *failure) {
    (void)failure;
    // The same allocation serves the next member; IsalStart then sets crc_flag again, so opening
    // and resetting leave the same gzip setting.
    auto *state = static_cast<inflate_state *>(codec->state);
    isal_inflate_reset(state);
    IsalStart(state);
    return true;
}

// ISA-L's failures as the damage line names them; any other is a block it
// could not decode.
struct IsalFailure {
    // What isal_inflate returned, compared for equality in IsalRun.
    int answer;
    // The DecodeResult the caller gets, which keeps a checksum mismatch apart from corrupt data.
    int code;
    const char *text;
};
constexpr IsalFailure kIsalFailures[] = {
    {ISAL_INCORRECT_CHECKSUM, kDecodeChecksum, "CRC or length mismatch"},
    {ISAL_INVALID_WRAPPER, kDecodeCorrupt, "incorrect header"},
    {ISAL_UNSUPPORTED_METHOD, kDecodeCorrupt, "unknown compression method"},
    {ISAL_NEED_DICT, kDecodeCorrupt, "data that need a preset dictionary"},
    {ISAL_INVALID_LOOKBACK, kDecodeCorrupt, "invalid distance too far back"},
    {ISAL_INVALID_SYMBOL, kDecodeCorrupt, "invalid code"},
};

int IsalRun(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    auto *state = static_cast<inflate_state *>(codec->state);
    state->next_in = const_cast<uint8_t *>(buffers->in);
    // Only what fits in 32 bits is offered; the rest stays counted in inLeft for a later call.
    state->avail_in = Clamp32(buffers->inLeft);
    state->next_out = buffers->out;
    state->avail_out = Clamp32(buffers->outLeft);
    const int answer = isal_inflate(state);
    // The pointers' movement gives the counts: 60 bytes taken from 100 leave inLeft at 40. Advance
    // runs before the answer is judged, so a failure too leaves the buffers where ISA-L stopped.
    const size_t consumed = static_cast<size_t>(state->next_in - buffers->in);
    const size_t produced = static_cast<size_t>(state->next_out - buffers->out);
    Advance(buffers, consumed, produced);
    if (answer == ISAL_DECOMP_OK || answer == ISAL_END_INPUT || answer == ISAL_OUT_OVERFLOW) {
        // None of these three answers says that the member is over, so block_state decides.
        return state->block_state == ISAL_BLOCK_FINISH ? kCodecMemberEnd : kCodecGoOn;
    }
    for (const IsalFailure &known : kIsalFailures) {
        if (known.answer == answer) {
            Fail(failure, known.code, known.text);
            return kCodecFailed;
        }
    }
    Fail(failure, kDecodeCorrupt, "invalid block");
    return kCodecFailed;
}

void IsalClose(Codec *codec) {
    free(codec->state);
    codec->state = nullptr;
}

}  // namespace

// Filled by position, in the order CodecOps declares its pointers.
const CodecOps kIsalGzip = {IsalOpen, IsalReset, IsalRun, IsalClose};
