/*
 * Plays a host's stream over a byte vector, with faults on cue and a check on how the module uses
 * it. Callbacks get only the record, so they recover the object from its host words, count the
 * call and, where cues apply, let them bend the answer. A read, seek, tell or finish before the
 * first rewind is misuse. The first rule broken is kept and handed to the reporter when the object
 * is destroyed.
 */
#include "tests/support/memory_stream.h"

#include <string.h>

#include <algorithm>

namespace {

// What the host words after the way back to the object hold, word by word.
constexpr uint32_t kCanary = 0xC0DE0000u;
// Rounds the pointer size up to whole words: 8 bytes give (8 + 3) / 4 = 2, so words 2 to 7 hold
// the pattern; 4 bytes give 1.
constexpr uint32_t kFirstCanaryWord = (sizeof(void *) + 3) / 4;

MemoryStream::RuleReporter ruleReporter = nullptr;

int32_t Clamped(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

}  // namespace

// The host words are the host's own: the first carry the way back to the
// object, the rest a pattern the module must leave alone.
MemoryStream::MemoryStream(std::vector<unsigned char> bytes, StreamCues cues, int32_t readLimit)
    : bytes_(std::move(bytes)), cues_(std::move(cues)), readLimit_(readLimit) {
    MemoryStream *self = this;
    static_assert(sizeof self <= sizeof host_.hostWords, "a pointer fits the host words");
    memcpy(host_.hostWords, &self, sizeof self);
    for (uint32_t i = kFirstCanaryWord; i < 8; ++i) host_.hostWords[i] = kCanary + i;
    host_.rewind = Rewind;
    host_.read = Read;
    host_.unused = nullptr;
    host_.seek = Seek;
    host_.tell = Tell;
    host_.finish = Finish;
}

MemoryStream::~MemoryStream() {
    if (broken_ != nullptr && ruleReporter != nullptr) ruleReporter(broken_);
}

void MemoryStream::SetRuleReporter(RuleReporter reporter) { ruleReporter = reporter; }

// A broken rule outlives this reset and is still reported. The rewind count returns to 0, so the
// next operation has to rewind again.
void MemoryStream::Recue(StreamCues cues, int32_t readLimit) {
    cues_ = std::move(cues);
    readLimit_ = readLimit;
    calls_ = StreamCalls{};
    position_ = 0;
    lastSeek_ = -1;
}

bool MemoryStream::HostWordsKept() const {
    MemoryStream *self = nullptr;
    memcpy(&self, host_.hostWords, sizeof self);
    if (self != this) return false;
    for (uint32_t i = kFirstCanaryWord; i < 8; ++i) {
        if (host_.hostWords[i] != kCanary + i) return false;
    }
    return true;
}

// A copied record carries the same words and so leads to this object too; that is why the
// callbacks also compare the record's address.
MemoryStream *MemoryStream::Self(HostStream *stream) {
    MemoryStream *self = nullptr;
    memcpy(&self, stream->hostWords, sizeof self);
    return self;
}

void MemoryStream::Break(const char *rule) {
    // The first breach stays, since later ones may only follow from it. The pointer alone is kept,
    // so the text must outlive the stream, as literals do.
    if (broken_ == nullptr) broken_ = rule;
}

// Every slot but rewind must wait for the rewind that starts an operation.
void MemoryStream::NoteCall(HostStream *stream) {
    if (stream != &host_ && stream != alias_) Break("a stream call got another record than the host's");
    if (calls_.rewinds == 0) Break("the stream was used before its rewind");
}

int32_t TR_CALL MemoryStream::Rewind(HostStream *stream) {
    MemoryStream *self = Self(stream);
    if (stream != &self->host_ && stream != self->alias_) {
        self->Break("a stream call got another record than the host's");
    }
    // Counted before a cue can fail it, so a failed rewind still satisfies the check in NoteCall.
    self->calls_.rewinds += 1;
    for (const StreamFault &f : self->cues_) {
        if (f.kind == StreamFaultKind::kRewindFails) return 0;
    }
    self->position_ = 0;
    self->lastSeek_ = -1;
    return 1;
}

int32_t TR_CALL MemoryStream::Read(HostStream *stream, void *buffer, int32_t count) {
    MemoryStream *self = Self(stream);
    self->NoteCall(stream);
    const int32_t call = self->calls_.reads++;
    if (buffer == nullptr) {
        self->Break("read into no buffer");
        return 0;
    }
    if (count <= 0 || count > self->readLimit_) {
        self->Break("read asked for a count outside its operation's range");
        return 0;
    }
    const int64_t left = static_cast<int64_t>(self->bytes_.size()) - self->position_;
    // A seek may have landed past the end; left is then negative and the read delivers 0 bytes.
    int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, left));
    // Cues apply in list order. Those that return at once leave the position and the delivered
    // count unchanged; the others only narrow n.
    for (const StreamFault &f : self->cues_) {
        switch (f.kind) {
        case StreamFaultKind::kReadAnswers:
            if (call == f.call) return Clamped(f.amount);
            break;
        case StreamFaultKind::kReadShort:
            // The remainder is below count: for an amount of 700 and a count of 512, at most 188
            // bytes come.
            if (call == f.call) n = std::min<int64_t>(n, f.amount % count);
            break;
        case StreamFaultKind::kReadOverclaims:
            // Claims bytes it never wrote: the module must not use them.
            if (call == f.call) return Clamped(count + f.amount);
            break;
        case StreamFaultKind::kReadsAtMost:
            if (call >= f.call) n = std::min<int64_t>(n, f.amount);
            break;
        case StreamFaultKind::kDryAtPosition:
            // With amount 600 and position 512, a read of 512 yields at most 88 bytes, and the
            // next one none.
            n = std::max<int64_t>(0, std::min(n, f.amount - self->position_));
            break;
        case StreamFaultKind::kDryAfterBytes:
            // Measured by bytes handed out, which neither a seek nor a rewind resets.
            n = std::max<int64_t>(0, std::min(n, f.amount - self->calls_.bytesDelivered));
            break;
        default:
            break;
        }
    }
    if (n > 0) memcpy(buffer, self->bytes_.data() + self->position_, static_cast<size_t>(n));
    self->position_ += n;
    self->calls_.bytesDelivered += n;
    return static_cast<int32_t>(n);
}

int32_t TR_CALL MemoryStream::Seek(HostStream *stream, int32_t position, int32_t origin) {
    MemoryStream *self = Self(stream);
    self->NoteCall(stream);
    const int32_t call = self->calls_.seeks++;
    self->calls_.seekTargets.push_back(position);
    if (origin != 0) {
        self->Break("seek with a relative origin");
        return 0;
    }
    if (position < 0) {
        self->Break("seek to a negative position");
        return 0;
    }
    // A repeated or backward target is noted but still carried out. Seeks to 512 and then 1024
    // pass; a second 1024 is noted.
    if (position <= self->lastSeek_) self->Break("seek went back or stood still");
    self->lastSeek_ = position;
    int64_t landing = position;
    for (const StreamFault &f : self->cues_) {
        if (call != f.call) continue;
        if (f.kind == StreamFaultKind::kSeekFails) return 0;
        if (f.kind == StreamFaultKind::kSeekStays) return 1;
        if (f.kind == StreamFaultKind::kSeekLandsOff) landing = std::max<int64_t>(0, landing + f.amount);
    }
    self->position_ = landing;
    return 1;
}

int32_t TR_CALL MemoryStream::Tell(HostStream *stream) {
    MemoryStream *self = Self(stream);
    self->NoteCall(stream);
    const int32_t call = self->calls_.tells++;
    // Keeps the true position, whatever the cues make of the answer.
    self->calls_.toldAt = self->position_;
    int64_t answer = self->position_;
    for (const StreamFault &f : self->cues_) {
        if (f.kind == StreamFaultKind::kTellOff && call == f.call) answer += f.amount;
        if (f.kind == StreamFaultKind::kTellOffFrom && call >= f.call) answer += f.amount;
        if (f.kind == StreamFaultKind::kTellAnswers && call == f.call) return Clamped(f.amount);
    }
    return Clamped(answer);
}

int32_t TR_CALL MemoryStream::Finish(HostStream *stream) {
    MemoryStream *self = Self(stream);
    self->NoteCall(stream);
    self->calls_.finishes += 1;
    return -7;  // ignored by the module whatever it is
}
