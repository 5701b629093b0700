// stream.cpp - the only code that calls the host's stream slots.  Keeping them
// here gives one place to see every assumption made about a host stream.
#include "scan/scan.h"

int32_t StreamRewind(HostStream *stream) { return stream->rewind(stream); }

int32_t StreamRead(HostStream *stream, void *buffer, int32_t count) {
    const int32_t delivered = stream->read(stream, buffer, count);
    // A count outside 0..count would have the caller use bytes that were never
    // delivered; such a stream is broken, not at its end.
    if (delivered < 0 || delivered > count) return -1;
    return delivered;
}

int32_t StreamSeek(HostStream *stream, int32_t position) { return stream->seek(stream, position, 0); }

int32_t StreamTell(HostStream *stream) { return stream->tell(stream); }

void StreamFinish(HostStream *stream) { (void)stream->finish(stream); }
