// bzip2.cpp - bzip2 streams through libbz2.
#include "codecs.h"

#include <stdlib.h>
#include <string.h>

#include <bzlib.h>

namespace {

// --- bzip2 ---------------------------------------------------------------

bool Bzip2Start(bz_stream *stream, CodecFailure *failure) {
    memset(stream, 0, sizeof *stream);
    // Quiet, and the fast decoder (the small one saves 2 MiB at half speed).
    if (BZ2_bzDecompressInit(stream, 0, 0) == BZ_OK) return true;
    Fail(failure, kDecodeNoMemory, "no memory for libbz2's decoder");
    return false;
}

bool Bzip2Open(Codec *codec, CodecFailure *failure) {
    if (!LoadCodecLibrary(kLibraryBzip2, failure)) return false;
    auto *stream = static_cast<bz_stream *>(malloc(sizeof(bz_stream)));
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
    BZ2_bzDecompressEnd(stream);
    return Bzip2Start(stream, failure);
}

int Bzip2Run(Codec *codec, CodecBuffers *buffers, bool inputEnded, CodecFailure *failure) {
    (void)inputEnded;
    auto *stream = static_cast<bz_stream *>(codec->state);
    stream->next_in = const_cast<char *>(reinterpret_cast<const char *>(buffers->in));
    stream->avail_in = Clamp32(buffers->inLeft);
    stream->next_out = reinterpret_cast<char *>(buffers->out);
    stream->avail_out = Clamp32(buffers->outLeft);
    const int answer = BZ2_bzDecompress(stream);
    const auto consumed =
        static_cast<size_t>(reinterpret_cast<const unsigned char *>(stream->next_in) - buffers->in);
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

}  // namespace

const CodecOps kBzip2 = {Bzip2Open, Bzip2Reset, Bzip2Run, Bzip2Close};
