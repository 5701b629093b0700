/*
 * units.h - where a compressed input falls into pieces that decode without
 * each other, found from the format's own framing and never by decoding:
 * gzip members as bgzip writes them (each names its length in a "BC" extra
 * field), zstd frames (walked block header by block header, as pzstd and
 * concatenated zstd output are made of several), and bzip2 blocks (each
 * begins with a 48-bit magic number at any bit, as lbzip2 finds them; each
 * is taken into a stream of one block of its own, whose stream check is
 * that block's own check).  gzip members one after another without bgzip's
 * field (cat, gzip of several files) are cut where a member's header seems
 * to begin; the thread that decodes a unit finds out whether it did, since
 * the unit must end a member at its last byte.
 *
 * A unit is bytes that one codec decodes whole, member after member, to its
 * last byte.  What a splitter cannot frame (another kind of member, a frame
 * too large to hold, damage, the input's end) ends the units there: the
 * caller decodes on from that member's start one member at a time, so that
 * the bytes and any damage named are the serial decoder's own.
 */
#ifndef TARREADER_HOST_INPUT_DECOMPRESS_UNITS_H
#define TARREADER_HOST_INPUT_DECOMPRESS_UNITS_H

#include <stddef.h>
#include <stdint.h>

#include "decompress.h"

// What a unit may hold, so that the units in flight bound the memory: the
// compressed bytes and the most they may decode to.
struct UnitLimits {
    size_t input;
    size_t output;
};

struct Unit {
    unsigned char *input;  // the codec's input, whole members
    size_t inputLength;
    size_t inputCapacity;
    // The decoded size can be bounded from the framing: the room the
    // decoder starts with.  It grows, up to UnitLimits.output, where the
    // framing said less than the truth (a bzip2 block's runs).
    size_t outputHint;
    int variant;  // the codec's, as MemberSignature answers
    // Where the serial decoder would start again for this unit: the input
    // offset of the member it lies in.  A unit that begins that member has
    // firstOfMember set; the others are later blocks of the same stream.
    int64_t memberStart;
    bool firstOfMember;
    int64_t members;   // members this unit begins
    int64_t inputEnd;  // input offset just after the unit's bytes
};

enum SplitAnswer {
    kSplitUnit = 0,  // *unit filled
    kSplitEnd = 1    // no unit here: decode on serially from *resumeAt
};

struct UnitSplitter;

// Whether compression's inputs may fall into units.
bool SplitsIntoUnits(int compression);
// The splitter for compression over input from offset, which must be a
// member's start; null without memory.
UnitSplitter *UnitSplitterOpen(int compression, CompressedInput *input, int64_t offset);
// The limits of this splitter's units.
UnitLimits UnitSplitterLimits(const UnitSplitter *splitter);
// Fills unit (its buffer of inputCapacity, grown by the splitter where
// needed, is the caller's) with the next unit, or says where serial
// decoding resumes: at a member's start, in front of which every unit has
// been given.
int UnitSplitterNext(UnitSplitter *splitter, Unit *unit, int64_t *resumeAt);
void UnitSplitterClose(UnitSplitter *splitter);

#endif
