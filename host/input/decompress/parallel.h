/*
 * parallel.h - decoding the units of units.h on
 * several threads, each unit by a codec of its thread's own, and handing
 * the decoded bytes on in the input's order, as the serial decoder would.
 *
 * The decoder's own thread splits the input and passes the decoded units
 * on; the others decode.  At most a few units more than the threads are in
 * flight, each within its splitter's limits and all within 96 MiB, so
 * that memory is bounded by the work in flight and never by the input.  Where a unit fails (damage, a
 * magic number that only looked like one) or the units end, the serial
 * decoder takes over at that member's start, dropping what of it was
 * already handed on: the bytes and the damage it names are its own.
 */
#ifndef TARREADER_HOST_INPUT_DECOMPRESS_PARALLEL_H
#define TARREADER_HOST_INPUT_DECOMPRESS_PARALLEL_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "decompress.h"

// Where the decoded bytes go: the decoded source's ring.
struct UnitSink {
    void *context;
    // Room for decoded bytes and how much; null when decoding is to stop.
    unsigned char *(*room)(void *context, size_t *length);
    // Hands on count bytes written into the room; false when decoding has
    // ended (concluded by the sink).  compressedAt: the input offset they
    // came from, for a message.
    bool (*publish)(void *context, size_t count, int64_t compressedAt);
    std::atomic<int64_t> *compressedRead;
};

struct UnitsOutcome {
    int64_t resumeAt;  // the member's start where the serial decoder goes on
    int64_t discard;   // its decoded bytes already handed on
    int64_t members;   // members begun here
    bool ended;        // the sink ended the decoding: nothing goes on
    // A unit failed where the damage's place depends on how the input was
    // handed to the library (libzstd does not say how much it took): only
    // decoding again from the input's first byte names the same place.
    bool fromStart;
    // After a unit that failed: members that begin before its end are the
    // serial decoder's too, or -1.
    int64_t serialUntil;
};

struct ParallelDecoder;

// Whether an input of compression read with options may decode in
// parallel: one read at any offset (a file), more than one thread, and a
// format that falls into units.
bool ParallelDecodingApplies(int compression, const CompressedInput *input, const DecodeOptions &options);
// The threads start here; null when there is no memory or no thread (the
// serial decoder then does it all).
ParallelDecoder *ParallelDecoderOpen(int compression, const DecodeOptions &options);
// Decodes units from offset, a member's start, for as long as there are.
UnitsOutcome ParallelDecode(ParallelDecoder *decoder, CompressedInput *input, int64_t offset, UnitSink *sink);
void ParallelDecoderClose(ParallelDecoder *decoder);

#endif
