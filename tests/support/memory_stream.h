// memory_stream.h - the HostStream of the tests and the fuzz driver: bytes in
// memory behind the host's slots, misbehaving on cue the way a host's stream
// over a bad disk or a broken pipe would, and watching how the module uses
// it.  A host relies on the module keeping a few rules with its stream:
// every call gets the host's own record, nothing comes before the rewind
// that starts an operation, reads ask for a count the operation can need,
// seeks are absolute and go strictly forward, and the host words stay the
// host's.  The stream notes the first rule broken; the main of every test
// program (stream_rules_gtest.cpp) installs a reporter, so that every test
// that hands the module a MemoryStream fails when the module breaks one.
#ifndef TARREADER_TESTS_MEMORY_STREAM_H
#define TARREADER_TESTS_MEMORY_STREAM_H

#include <stdint.h>

#include <vector>

#include "tarreader.h"

// What goes wrong, on which call of its kind (0 = the first since the stream
// was handed over or recued), by how much.
enum class StreamFaultKind : uint8_t {
    kRewindFails,     // every rewind answers 0
    kReadAnswers,     // read `call` answers `amount` and delivers nothing
    kReadShort,       // read `call` delivers at most amount % count bytes
    kReadOverclaims,  // read `call` claims count + amount bytes, delivering none
    kReadsAtMost,     // from read `call` on, at most `amount` bytes a read
    kDryAtPosition,   // nothing is delivered from position `amount` on
    kDryAfterBytes,   // after `amount` bytes delivered in all, nothing more
    kSeekFails,       // seek `call` answers 0 and stays
    kSeekStays,       // seek `call` answers 1 but does not move
    kSeekLandsOff,    // seek `call` lands `amount` bytes off its target (never before 0)
    kTellOff,         // tell `call` answers `amount` off the position
    kTellOffFrom,     // from tell `call` on, every tell answers `amount` off
    kTellAnswers,     // tell `call` answers `amount`
};

struct StreamFault {
    StreamFaultKind kind;
    int32_t call = 0;
    int64_t amount = 0;
};

// Faults in the order they are applied to a call; for a read that several
// faults hit, the first that ends the call decides.
using StreamCues = std::vector<StreamFault>;

// The cues most tests need, spelled as they read.
inline StreamFault RewindFails() { return {StreamFaultKind::kRewindFails}; }
inline StreamFault ReadFails(int32_t call) { return {StreamFaultKind::kReadAnswers, call, -1}; }
inline StreamFault ReadsAtMost(int64_t bytes) { return {StreamFaultKind::kReadsAtMost, 0, bytes}; }
inline StreamFault DryAfterBytes(int64_t bytes) { return {StreamFaultKind::kDryAfterBytes, 0, bytes}; }
inline StreamFault SeekFails(int32_t call) { return {StreamFaultKind::kSeekFails, call}; }
inline StreamFault TellOff(int64_t bias) { return {StreamFaultKind::kTellOffFrom, 0, bias}; }
inline StreamFault TellAnswers(int32_t call, int64_t answer) {
    return {StreamFaultKind::kTellAnswers, call, answer};
}

struct StreamCalls {
    int32_t rewinds = 0;
    int32_t reads = 0;
    int32_t seeks = 0;
    int32_t tells = 0;
    int32_t finishes = 0;
    int64_t bytesDelivered = 0;
    std::vector<int32_t> seekTargets;
    int64_t toldAt = -1;  // where the stream really stood at the last tell

    int32_t Total() const { return rewinds + reads + seeks + tells + finishes; }
};

// The largest read an operation of the module asks for: a header while
// listing, a copy chunk while extracting.
constexpr int32_t kStreamReadLimit = 2000;

class MemoryStream {
public:
    explicit MemoryStream(std::vector<unsigned char> bytes, StreamCues cues = {},
                          int32_t readLimit = kStreamReadLimit);
    ~MemoryStream();
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    HostStream *host() { return &host_; }
    const StreamCalls &calls() const { return calls_; }
    const std::vector<unsigned char> &bytes() const { return bytes_; }
    int64_t position() const { return position_; }

    // New cues and counts, as for a stream handed over afresh: the module
    // must rewind it before anything else.
    void Recue(StreamCues cues, int32_t readLimit = kStreamReadLimit);

    // A test that wraps the host's record in one of its own hands the module
    // that record instead; calls through it are the host's too.
    void AcceptRecord(const HostStream *record) { alias_ = record; }

    // The first rule of stream use the module broke, or null.
    const char *broken() const { return broken_; }
    // Whether the host words still hold what the stream put there.
    bool HostWordsKept() const;

    // Called from the destructor of a stream whose rule was broken; null (the
    // default) leaves it to the owner to ask broken().
    using RuleReporter = void (*)(const char *rule);
    static void SetRuleReporter(RuleReporter reporter);

private:
    static MemoryStream *Self(HostStream *stream);
    void Break(const char *rule);
    void NoteCall(HostStream *stream);
    static int32_t TR_CALL Rewind(HostStream *stream);
    static int32_t TR_CALL Read(HostStream *stream, void *buffer, int32_t count);
    static int32_t TR_CALL Seek(HostStream *stream, int32_t position, int32_t origin);
    static int32_t TR_CALL Tell(HostStream *stream);
    static int32_t TR_CALL Finish(HostStream *stream);

    HostStream host_{};
    std::vector<unsigned char> bytes_;
    StreamCues cues_;
    int32_t readLimit_;
    StreamCalls calls_;
    int64_t position_ = 0;
    int64_t lastSeek_ = -1;  // target of the last seek since the rewind
    const HostStream *alias_ = nullptr;
    const char *broken_ = nullptr;
};

#endif
