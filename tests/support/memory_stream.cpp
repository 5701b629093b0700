#include "tests/support/memory_stream.h"

#include <string.h>

// The host words are the host's own: they carry the way back to the object.
MemoryStream::MemoryStream(std::vector<unsigned char> bytes, StreamCues cues)
    : bytes_(std::move(bytes)), cues_(cues) {
    MemoryStream *self = this;
    static_assert(sizeof self <= sizeof host_.hostWords, "a pointer fits the host words");
    memcpy(host_.hostWords, &self, sizeof self);
    host_.rewind = Rewind;
    host_.read = Read;
    host_.seek = Seek;
    host_.tell = Tell;
    host_.finish = Finish;
}

MemoryStream *MemoryStream::Self(HostStream *stream) {
    MemoryStream *self = nullptr;
    memcpy(&self, stream->hostWords, sizeof self);
    return self;
}

int32_t TR_CALL MemoryStream::Rewind(HostStream *stream) {
    MemoryStream *self = Self(stream);
    self->calls_.rewinds += 1;
    if (self->cues_.failRewind) return 0;
    self->position_ = 0;
    return 1;
}

int32_t TR_CALL MemoryStream::Read(HostStream *stream, void *buffer, int32_t count) {
    MemoryStream *self = Self(stream);
    const int32_t call = self->calls_.reads++;
    if (call == self->cues_.failReadAt) return -1;
    int64_t available = static_cast<int64_t>(self->bytes_.size()) - self->position_;
    if (available < 0) available = 0;
    if (self->cues_.dryAfterBytes >= 0) {
        const int64_t left = self->cues_.dryAfterBytes - self->calls_.bytesDelivered;
        if (left < available) available = left < 0 ? 0 : left;
    }
    int64_t n = count < available ? count : available;
    if (self->cues_.maxPerRead > 0 && n > self->cues_.maxPerRead) n = self->cues_.maxPerRead;
    if (n > 0) memcpy(buffer, self->bytes_.data() + self->position_, static_cast<size_t>(n));
    self->position_ += static_cast<int32_t>(n);
    self->calls_.bytesDelivered += n;
    return static_cast<int32_t>(n);
}

int32_t TR_CALL MemoryStream::Seek(HostStream *stream, int32_t position, int32_t origin) {
    MemoryStream *self = Self(stream);
    const int32_t call = self->calls_.seeks++;
    self->calls_.seekTargets.push_back(position);
    if (call == self->cues_.failSeekAt || origin != 0 || position < 0) return 0;
    self->position_ = position;
    return 1;
}

int32_t TR_CALL MemoryStream::Tell(HostStream *stream) {
    MemoryStream *self = Self(stream);
    self->calls_.tells += 1;
    if (self->cues_.tellNegative) return -1;
    return self->position_ + self->cues_.tellBias;
}

int32_t TR_CALL MemoryStream::Finish(HostStream *stream) {
    Self(stream)->calls_.finishes += 1;
    return 1;
}
