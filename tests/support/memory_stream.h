// memory_stream.h - a HostStream over bytes in memory that can misbehave on
// cue, the way a host's stream over a bad disk or a broken pipe would.
#ifndef TARREADER_TESTS_MEMORY_STREAM_H
#define TARREADER_TESTS_MEMORY_STREAM_H

#include <stdint.h>

#include <vector>

#include "tarreader.h"

struct StreamCues {
    bool failRewind = false;     // rewind answers 0
    int32_t failSeekAt = -1;     // this seek (0 = first) answers 0 and stays
    int32_t maxPerRead = 0;      // deliver at most this many bytes per read (0: all)
    int32_t dryAfterBytes = -1;  // after this many bytes in all, reads deliver nothing
    int32_t failReadAt = -1;     // this read (0 = first) answers -1
    int32_t tellBias = 0;        // tell answers the position plus this
    bool tellNegative = false;   // tell answers -1
};

struct StreamCalls {
    int32_t rewinds = 0;
    int32_t reads = 0;
    int32_t seeks = 0;
    int32_t tells = 0;
    int32_t finishes = 0;
    int64_t bytesDelivered = 0;
    std::vector<int32_t> seekTargets;
};

class MemoryStream {
public:
    explicit MemoryStream(std::vector<unsigned char> bytes, StreamCues cues = {});
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    HostStream *host() { return &host_; }
    const StreamCalls &calls() const { return calls_; }
    StreamCues &cues() { return cues_; }
    // New cues counted from now on, as for a stream handed over afresh.
    void Recue(const StreamCues &cues) {
        cues_ = cues;
        calls_ = StreamCalls{};
    }
    int32_t position() const { return position_; }

private:
    static MemoryStream *Self(HostStream *stream);
    static int32_t TR_CALL Rewind(HostStream *stream);
    static int32_t TR_CALL Read(HostStream *stream, void *buffer, int32_t count);
    static int32_t TR_CALL Seek(HostStream *stream, int32_t position, int32_t origin);
    static int32_t TR_CALL Tell(HostStream *stream);
    static int32_t TR_CALL Finish(HostStream *stream);

    HostStream host_{};
    std::vector<unsigned char> bytes_;
    StreamCues cues_;
    StreamCalls calls_;
    int32_t position_ = 0;
};

#endif
