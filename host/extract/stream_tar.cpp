// stream_tar.cpp - the walk over a stream, and a header's verdict as the
// stream's damage.
#include "stream_tar.h"

namespace {

int32_t ReadStreamAt(void *source, int64_t offset, void *buffer, int32_t count) {
    return FileStreamReadAt(static_cast<FileStream *>(source), offset, buffer, count);
}

static_assert(static_cast<int>(kHeaderSound) == kUndamaged && static_cast<int>(kHeaderSizeNotANumber) == kSizeNotANumber &&
                  static_cast<int>(kHeaderSizeTooLarge) == kSizeTooLarge,
              "a header's fault is the stream's damage of the same name");

}  // namespace

TarRead ReadThrough(FileStream *stream) { return TarRead{ReadStreamAt, stream}; }

HeaderJudgment JudgeTarHeader(const unsigned char *block, int64_t at) {
    const HeaderVerdict verdict = JudgeHeader(block, at);
    return HeaderJudgment{verdict.fault, verdict.size, verdict.data};
}
