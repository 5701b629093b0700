// decompress.cpp - the decoded source: a thread that reads the compressed
// input, decodes member after member through the codecs and writes into a
// ring; and the reader's side, which waits for the bytes it asks for.
//
// The ring holds the decoded bytes [ringStart, ringEnd).  The decoder writes
// after ringEnd while there is room; when there is none, it takes room from
// the bytes the reader has passed (those before wanted), a piece at a time,
// so that what the reader passed stays as long as nothing needs its room: a
// reader that goes back a little (a rewind right after the first header, a
// header read again) finds it still there.  Only the decoder moves ringEnd
// and ringStart, only the reader moves wanted, all under one lock; the bytes
// themselves are written and read outside it, the decoder's only where the
// reader may not look and the reader's only where the decoder may not write.
#include "decompress.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "decompress/codecs.h"
#include "decompress/parallel.h"

namespace {

// The ring: a few MiB ahead of the reader, as a pipe from a gzip process
// would be, and the same whatever the archive's size.
constexpr int64_t kRingSize = INT64_C(4) * 1024 * 1024;
// The most the decoder writes before the reader may see it.
constexpr size_t kPiece = 256 * 1024;
// Less room than this is worth waiting for.
constexpr int64_t kLeastRoom = 64 * 1024;
// Compressed bytes read at once.
constexpr int32_t kInputSize = 256 * 1024;
static_assert(kInputSize > static_cast<int32_t>(kLongestSignature), "room for a whole signature");

}  // namespace

struct DecodedSource {
    CompressedInput *input;
    int compression;
    DecodeOptions options;
    unsigned char *ring;
    unsigned char *inputBuffer;  // the decoder's alone

    std::mutex lock;
    std::condition_variable dataReady;  // the reader waits here
    std::condition_variable roomMade;   // the decoder waits here
    int64_t ringStart = 0;
    int64_t ringEnd = 0;
    int64_t wanted = 0;
    bool stop = false;
    bool done = false;
    bool readerWaiting = false;
    bool decoderWaiting = false;
    // The reader asked for what cannot be had; every later call fails.
    bool broken = false;
    DecodeStatus status;
    std::atomic<int64_t> compressedRead{0};

    std::thread thread;
    bool running = false;
};

namespace {


// --- the decoder's thread ------------------------------------------------

// What the decoder holds of the compressed input: the bytes
// [inStart, inEnd) of inputBuffer, which begins at inputOffset.
struct Pass {
    Codec codec;
    unsigned char *input;
    size_t inStart;
    size_t inEnd;
    int64_t inputOffset;
    bool inputEnded;
    bool inMember;
    int64_t members;  // begun so far
    // Decoded bytes of the current member to drop: the parallel decoder
    // handed them on before it gave the member back (decompress/parallel.h).
    int64_t discard;
    unsigned char *scratch;  // where dropped bytes are decoded
    ParallelDecoder *parallel;
    int64_t serialAt;     // the member the parallel decoder gave back, or -1
    int64_t serialUntil;  // members that begin before it decode here alone
};

int64_t InputPosition(const Pass &pass) { return pass.inputOffset + static_cast<int64_t>(pass.inStart); }
int64_t InputEnd(const Pass &pass) { return pass.inputOffset + static_cast<int64_t>(pass.inEnd); }

// Ends the decoding with result; message is the line the reader gets.
void Conclude(DecodedSource *source, int result, int64_t offset, const char *message) {
    std::lock_guard<std::mutex> guard(source->lock);
    if (!source->done) {
        source->status.result = result;
        source->status.offset = offset;
        source->status.finished = 1;
        snprintf(source->status.message, sizeof source->status.message, "%s", message != nullptr ? message : "");
        source->done = true;
    }
    source->dataReady.notify_all();
}

void ConcludeFailure(DecodedSource *source, int result, int64_t offset, const char *detail) {
    const FormatRow &format = FormatOf(source->compression);
    char message[kDecodeMessageSize];
    const auto at = static_cast<long long>(offset);
    switch (result) {
    case kDecodeCutOff:
        snprintf(message, sizeof message, "%s: compressed data cut off at byte %lld, inside a %s",
                 format.facts.name, at, format.member);
        break;
    case kDecodeTooLarge:
        snprintf(message, sizeof message,
                 "%s: decompresses to more than %lld bytes (at byte %lld of the compressed "
                 "data)",
                 format.facts.name, static_cast<long long>(source->options.largest), at);
        break;
    case kDecodeMemoryLimit:
        snprintf(message, sizeof message, "%s: refused at byte %lld of the compressed data: %s", format.facts.name,
                 at, detail);
        break;
    case kDecodeReadFailed:
        snprintf(message, sizeof message, "%s: cannot read the compressed data at byte %lld: %s", format.facts.name,
                 at, detail);
        break;
    case kDecodeNoMemory:
    case kDecodeNoThread:
        snprintf(message, sizeof message, "%s: %s", format.facts.name, detail);
        break;
    default:
        snprintf(message, sizeof message, "%s: %s at byte %lld of the compressed data", format.facts.name, detail,
                 at);
        break;
    }
    Conclude(source, result, offset, message);
}

// Keeps the unread input and reads more after it.  False when decoding
// must end: a read failed (concluded here) or the source is stopping.
bool Refill(DecodedSource *source, Pass *pass) {
    const size_t left = pass->inEnd - pass->inStart;
    if (pass->inStart > 0) {
        memmove(pass->input, pass->input + pass->inStart, left);
        pass->inputOffset += static_cast<int64_t>(pass->inStart);
        pass->inStart = 0;
        pass->inEnd = left;
    }
    if (pass->inputEnded || pass->inEnd == static_cast<size_t>(kInputSize)) return true;
    char error[kHostErrorSize] = {};
    const int64_t offset = pass->inputOffset + static_cast<int64_t>(pass->inEnd);
    const int32_t got = source->input->read(source->input, offset, pass->input + pass->inEnd,
                                            kInputSize - static_cast<int32_t>(pass->inEnd), error);
    if (got < 0) {
        ConcludeFailure(source, kDecodeReadFailed, offset, error);
        return false;
    }
    if (got == 0) pass->inputEnded = true;
    pass->inEnd += static_cast<size_t>(got);
    source->compressedRead.store(offset + got, std::memory_order_relaxed);
    return true;
}

// Reads until at least count bytes are held or the input ends.
bool HoldAtLeast(DecodedSource *source, Pass *pass, size_t count) {
    while (pass->inEnd - pass->inStart < count && !pass->inputEnded) {
        if (!Refill(source, pass)) return false;
    }
    return true;
}

// Where the decoder may write next, and how much: null when it is to stop.
unsigned char *Room(DecodedSource *source, size_t *length) {
    std::unique_lock<std::mutex> guard(source->lock);
    for (;;) {
        if (source->stop) return nullptr;
        const int64_t held = source->ringEnd - source->ringStart;
        int64_t free = kRingSize - held;
        if (free < kLeastRoom) {
            // Room from what the reader has passed, a piece at a time.
            int64_t passed =
                (source->wanted < source->ringEnd ? source->wanted : source->ringEnd) - source->ringStart;
            if (passed > static_cast<int64_t>(kPiece)) passed = static_cast<int64_t>(kPiece);
            if (passed > 0) {
                source->ringStart += passed;
                free += passed;
            }
        }
        if (free >= kLeastRoom || (free > 0 && source->wanted >= source->ringEnd)) break;
        source->decoderWaiting = true;
        source->roomMade.wait(guard);
        source->decoderWaiting = false;
    }
    const int64_t physical = source->ringEnd % kRingSize;
    int64_t room = kRingSize - (source->ringEnd - source->ringStart);
    if (room > kRingSize - physical) room = kRingSize - physical;
    if (room > static_cast<int64_t>(kPiece)) room = static_cast<int64_t>(kPiece);
    *length = static_cast<size_t>(room);
    return source->ring + physical;
}

// Shows the reader count more decoded bytes.  False when they go beyond
// the largest archive (concluded here, the bytes within it kept).
bool Publish(DecodedSource *source, size_t count, int64_t compressedAt) {
    bool tooLarge = false;
    {
        std::lock_guard<std::mutex> guard(source->lock);
        int64_t end = source->ringEnd + static_cast<int64_t>(count);
        if (end > source->options.largest) {
            end = source->options.largest;
            tooLarge = true;
        }
        source->ringEnd = end;
        source->status.decoded = end;
        if (source->readerWaiting && end > source->wanted) source->dataReady.notify_one();
    }
    if (tooLarge) ConcludeFailure(source, kDecodeTooLarge, compressedAt, "");
    return !tooLarge;
}

// After the last member: counts what follows to the input's end and names
// it, unless it is all zero bytes (padding, which gzip ignores too).
void ConcludeAfterMembers(DecodedSource *source, Pass *pass) {
    for (;;) {
        while (pass->inStart < pass->inEnd && pass->input[pass->inStart] == 0) ++pass->inStart;
        if (pass->inStart < pass->inEnd) break;
        if (pass->inputEnded) {
            Conclude(source, kDecodeOk, InputPosition(*pass), nullptr);
            return;
        }
        if (!Refill(source, pass)) return;
    }
    const int64_t garbageAt = InputPosition(*pass);
    int64_t end = source->input->size;
    if (end < 0) {
        // Standard input: its length is known only by reading it.
        while (!pass->inputEnded) {
            pass->inStart = pass->inEnd;
            if (!Refill(source, pass)) return;
        }
        end = pass->inputOffset + static_cast<int64_t>(pass->inEnd);
    }
    source->compressedRead.store(end, std::memory_order_relaxed);
    const FormatRow &format = FormatOf(source->compression);
    {
        std::lock_guard<std::mutex> guard(source->lock);
        source->status.garbageOffset = garbageAt;
        source->status.garbageBytes = end - garbageAt;
        snprintf(source->status.garbage, sizeof source->status.garbage,
                 "%s: %lld bytes of trailing garbage after the last %s, from byte %lld, ignored", format.facts.name,
                 static_cast<long long>(end - garbageAt), format.member, static_cast<long long>(garbageAt));
    }
    Conclude(source, kDecodeOk, garbageAt, nullptr);
}

// Between members: starts the next one, or ends the decoding.  False when
// decoding has ended.
bool StartMember(DecodedSource *source, Pass *pass) {
    if (!HoldAtLeast(source, pass, kLongestSignature)) return false;
    const unsigned char *at = pass->input + pass->inStart;
    const size_t held = pass->inEnd - pass->inStart;
    const int variant = MemberSignature(source->compression, at, held);
    if (variant == 0) {
        if (pass->members == 0) {
            // The caller saw the signature: fewer bytes than one are a cut input.
            if (pass->inputEnded && held < kLongestSignature) {
                ConcludeFailure(source, kDecodeCutOff, InputEnd(*pass), "");
                return false;
            }
            char detail[64];
            snprintf(detail, sizeof detail, "not %s data", FormatOf(source->compression).facts.name);
            ConcludeFailure(source, kDecodeCorrupt, InputPosition(*pass), detail);
            return false;
        }
        if (held > 0 && at[0] == 0) {
            // Zero padding: xz may put it between streams too.
            while (pass->inStart < pass->inEnd && pass->input[pass->inStart] == 0) ++pass->inStart;
            if (pass->inStart < pass->inEnd || !pass->inputEnded) return true;
        }
        ConcludeAfterMembers(source, pass);
        return false;
    }
    const CodecOps *ops = CodecFor(source->compression, variant, source->options.gzipThroughZlib != 0);
    CodecFailure failure = {};
    if (ops == nullptr) {
        ConcludeFailure(source, kDecodeUnsupported, InputPosition(*pass), "a kind this build does not decode");
        return false;
    }
    if (pass->codec.ops != ops) {
        if (pass->codec.ops != nullptr) pass->codec.ops->close(&pass->codec);
        pass->codec.ops = nullptr;
        if (!ops->open(&pass->codec, &failure)) {
            ConcludeFailure(source, failure.result, InputPosition(*pass), failure.detail);
            return false;
        }
        pass->codec.ops = ops;
    }
    if (!ops->reset(&pass->codec, &failure)) {
        ConcludeFailure(source, failure.result, InputPosition(*pass), failure.detail);
        return false;
    }
    pass->inMember = true;
    ++pass->members;
    return true;
}

unsigned char *SinkRoom(void *context, size_t *length) {
    return Room(static_cast<DecodedSource *>(context), length);
}

bool SinkPublish(void *context, size_t count, int64_t compressedAt) {
    return Publish(static_cast<DecodedSource *>(context), count, compressedAt);
}

// At a member's start: units on several threads for as long as the input
// has them.  False when decoding has ended; else the pass stands at the
// member where serial decoding goes on.
bool DecodeUnits(DecodedSource *source, Pass *pass) {
    const int64_t at = InputPosition(*pass);
    if (at == pass->serialAt || at < pass->serialUntil) return true;
    if (pass->parallel == nullptr) {
        pass->parallel = ParallelDecoderOpen(source->compression, source->options);
        if (pass->parallel == nullptr) {
            // No threads or memory to spare: this thread decodes it all.
            pass->serialUntil = INT64_MAX;
            return true;
        }
    }
    UnitSink sink = {source, SinkRoom, SinkPublish, &source->compressedRead};
    const UnitsOutcome outcome = ParallelDecode(pass->parallel, source->input, at, &sink);
    if (outcome.ended) return false;
    int64_t resumeAt = outcome.resumeAt;
    pass->members += outcome.members;
    pass->serialAt = resumeAt;
    pass->serialUntil = outcome.serialUntil;
    pass->discard = outcome.discard;
    if (outcome.fromStart) {
        // Everything again, as one thread alone would have read it.
        resumeAt = 0;
        pass->members = 0;
        pass->serialUntil = INT64_MAX;
        std::lock_guard<std::mutex> guard(source->lock);
        pass->discard = source->ringEnd;
    }
    if (resumeAt != at) {
        pass->inputOffset = resumeAt;
        pass->inStart = 0;
        pass->inEnd = 0;
        pass->inputEnded = false;
    }
    if (pass->discard > 0 && pass->scratch == nullptr) {
        pass->scratch = static_cast<unsigned char *>(malloc(kPiece));
        if (pass->scratch == nullptr) {
            ConcludeFailure(source, kDecodeNoMemory, resumeAt, "no memory to decode on");
            return false;
        }
    }
    return true;
}

bool Stopping(DecodedSource *source) {
    std::lock_guard<std::mutex> guard(source->lock);
    return source->stop;
}

// Decodes until the input ends, decoding fails or the source stops.
void Decode(DecodedSource *source, Pass *pass) {
    const bool units = ParallelDecodingApplies(source->compression, source->input, source->options);
    for (;;) {
        if (!pass->inMember) {
            if (units && !DecodeUnits(source, pass)) return;
            if (!StartMember(source, pass)) return;
            continue;
        }
        size_t roomLength = 0;
        unsigned char *room = nullptr;
        const bool dropping = pass->discard > 0;
        if (dropping) {
            // Decoded again where the parallel decoder gave up: the bytes
            // handed on already are dropped.
            if (Stopping(source)) return;
            room = pass->scratch;
            roomLength = pass->discard < static_cast<int64_t>(kPiece) ? static_cast<size_t>(pass->discard) : kPiece;
        } else {
            room = Room(source, &roomLength);
        }
        if (room == nullptr) return;
        CodecBuffers buffers = {pass->input + pass->inStart, pass->inEnd - pass->inStart, room, roomLength};
        CodecFailure failure = {};
        const int answer = pass->codec.ops->run(&pass->codec, &buffers, pass->inputEnded, &failure);
        const size_t consumed = static_cast<size_t>(buffers.in - (pass->input + pass->inStart));
        const size_t produced = roomLength - buffers.outLeft;
        pass->inStart += consumed;
        if (dropping) {
            pass->discard -= static_cast<int64_t>(produced);
        } else if (produced > 0 && !Publish(source, produced, InputPosition(*pass))) {
            return;
        }
        if (answer == kCodecFailed) {
            // A cut input is cut where it ends, whatever the codec took of it.
            const bool atEnd = failure.result == kDecodeCutOff || failure.inputTakenUnknown;
            ConcludeFailure(source, failure.result, atEnd ? InputEnd(*pass) : InputPosition(*pass), failure.detail);
            return;
        }
        if (answer == kCodecMemberEnd) {
            pass->inMember = false;
            continue;
        }
        if (consumed == 0 && produced == 0) {
            if (pass->inputEnded) {
                ConcludeFailure(source, kDecodeCutOff, InputEnd(*pass), "");
                return;
            }
            if (pass->inStart == 0 && pass->inEnd == static_cast<size_t>(kInputSize)) {
                // A codec that takes nothing from a full buffer never will.
                ConcludeFailure(source, kDecodeCorrupt, InputPosition(*pass), "data that cannot be decoded");
                return;
            }
            if (!Refill(source, pass)) return;
        } else if (pass->inStart == pass->inEnd && !pass->inputEnded) {
            if (!Refill(source, pass)) return;
        }
    }
}

void RunDecoder(DecodedSource *source) {
    Pass pass = {};
    pass.input = source->inputBuffer;
    pass.codec.threads = source->options.threads;
    pass.codec.memoryLimit = source->options.memoryLimit;
    pass.serialAt = -1;
    pass.serialUntil = -1;
    Decode(source, &pass);
    if (pass.codec.ops != nullptr) pass.codec.ops->close(&pass.codec);
    ParallelDecoderClose(pass.parallel);
    free(pass.scratch);
    // Stopped rather than ended: nobody waits for the verdict.
    Conclude(source, kDecodeOk, InputPosition(pass), nullptr);
}

// Starts the decoder from the input's first byte; false with status set
// when the system gives no thread.  Called with the lock held or before
// anyone else sees the source.
bool StartDecoder(DecodedSource *source) {
    source->ringStart = 0;
    source->ringEnd = 0;
    source->stop = false;
    source->done = false;
    source->status = DecodeStatus{};
    source->compressedRead.store(0, std::memory_order_relaxed);
    try {
        source->thread = std::thread(RunDecoder, source);
        source->running = true;
        return true;
    } catch (const std::system_error &) {
        source->running = false;
        source->done = true;
        source->status.result = kDecodeNoThread;
        source->status.finished = 1;
        snprintf(source->status.message, sizeof source->status.message, "%s: cannot start a thread to decode on",
                 FormatOf(source->compression).facts.name);
        return false;
    }
}

// Ends the decoder's thread; the caller holds guard, which is given up
// meanwhile.
void StopDecoder(DecodedSource *source, std::unique_lock<std::mutex> *guard) {
    if (!source->running) return;
    source->stop = true;
    source->roomMade.notify_all();
    guard->unlock();
    source->thread.join();
    guard->lock();
    source->running = false;
}

// How long a reader waits for the decoder before it looks whether the run
// was interrupted: a signal handler cannot wake a condition variable, and
// the decoder may itself wait long on its input.
constexpr std::chrono::milliseconds kInterruptionLook{10};

// Waits until the decoder published more or ended; false, with nothing
// waited for, once the run is interrupted.
bool WaitForDecoder(DecodedSource *source, std::unique_lock<std::mutex> *guard) {
    if (HostInterruption() != 0) return false;
    source->readerWaiting = true;
    source->dataReady.wait_for(*guard, kInterruptionLook);
    source->readerWaiting = false;
    return true;
}

void Break(DecodedSource *source, const char *message) {
    source->broken = true;
    source->status.result = kDecodeCannotRestart;
    source->status.finished = 1;
    snprintf(source->status.message, sizeof source->status.message, "%s: %s",
             FormatOf(source->compression).facts.name, message);
}

// --- the inputs ----------------------------------------------------------

int32_t ReadFile(CompressedInput *input, int64_t offset, void *buffer, int32_t count, char *error) {
    return HostReadAt(input->file, offset, buffer, count, error);
}

int32_t ReadStandardInput(CompressedInput *input, int64_t offset, void *buffer, int32_t count, char *error) {
    if (offset < input->prefixLength) {
        int32_t piece = input->prefixLength - static_cast<int32_t>(offset);
        if (piece > count) piece = count;
        memcpy(buffer, input->prefix + offset, static_cast<size_t>(piece));
        return piece;
    }
    return HostReadStandardInput(buffer, count, error);
}

}  // namespace

void CompressedInputFromFile(CompressedInput *input, HostFile *file) {
    *input = CompressedInput{};
    input->read = ReadFile;
    input->size = file->size;
    input->restartable = 1;
    input->anyOffset = 1;
    input->file = file;
}

void CompressedInputFromStandardInput(CompressedInput *input, const unsigned char *prefix, int32_t prefixLength) {
    *input = CompressedInput{};
    input->read = ReadStandardInput;
    input->size = -1;
    input->restartable = 0;
    input->prefix = prefix;
    input->prefixLength = prefixLength;
}

int DecodedSourceOpen(CompressedInput *input, int compression, const DecodeOptions &options, DecodedSource **source,
                      char *error) {
    *source = nullptr;
    const FormatRow &format = FormatOf(compression);
    if (format.facts.name == nullptr || !format.facts.decodable) {
        snprintf(error, kHostErrorSize, "%s is not decoded by this build",
                 format.facts.what != nullptr ? format.facts.what : "this data");
        return kDecodeUnsupported;
    }
    auto *made = new (std::nothrow) DecodedSource;
    if (made != nullptr) {
        made->ring = static_cast<unsigned char *>(malloc(static_cast<size_t>(kRingSize)));
        made->inputBuffer = static_cast<unsigned char *>(malloc(kInputSize));
    }
    if (made == nullptr || made->ring == nullptr || made->inputBuffer == nullptr) {
        if (made != nullptr) {
            free(made->ring);
            free(made->inputBuffer);
        }
        delete made;
        snprintf(error, kHostErrorSize, "no memory to decode %s", format.facts.what);
        return kDecodeNoMemory;
    }
    made->input = input;
    made->compression = compression;
    made->options = options;
    if (!StartDecoder(made)) {
        snprintf(error, kHostErrorSize, "%s", made->status.message);
        DecodedSourceClose(made);
        return kDecodeNoThread;
    }
    *source = made;
    return kDecodeOk;
}

int32_t DecodedSourcePeek(DecodedSource *source, int64_t position, const unsigned char **bytes) {
    std::unique_lock<std::mutex> guard(source->lock);
    if (source->broken || position < 0) return -1;
    if (position < source->ringStart) {
        // Gone from the ring: decoded again from the start.
        if (!source->input->restartable) {
            Break(source, "the compressed input cannot be read again from its start");
            return -1;
        }
        StopDecoder(source, &guard);
        if (!StartDecoder(source)) return -1;
    }
    source->wanted = position;
    if (source->decoderWaiting && position > source->ringStart) source->roomMade.notify_one();
    while (source->ringEnd <= position && !source->done) {
        if (!WaitForDecoder(source, &guard)) return -1;
    }
    if (source->ringEnd > position) {
        const int64_t physical = position % kRingSize;
        int64_t count = source->ringEnd - position;
        if (count > kRingSize - physical) count = kRingSize - physical;
        *bytes = source->ring + physical;
        return static_cast<int32_t>(count);
    }
    return source->status.result == kDecodeOk ? 0 : -1;
}

int32_t DecodedSourceRead(DecodedSource *source, int64_t position, void *buffer, int32_t count) {
    auto *out = static_cast<unsigned char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        const unsigned char *bytes = nullptr;
        const int32_t got = DecodedSourcePeek(source, position + done, &bytes);
        if (got < 0) return done > 0 ? done : -1;
        if (got == 0) break;
        const int32_t piece = got < count - done ? got : count - done;
        memcpy(out + done, bytes, static_cast<size_t>(piece));
        done += piece;
    }
    return done;
}

int DecodedSourceFinish(DecodedSource *source) {
    std::unique_lock<std::mutex> guard(source->lock);
    if (source->broken) return source->status.result;
    source->wanted = INT64_MAX;
    if (source->decoderWaiting) source->roomMade.notify_one();
    while (!source->done) {
        if (!WaitForDecoder(source, &guard)) return source->status.result;
    }
    return source->status.result;
}

void DecodedSourceStatus(DecodedSource *source, DecodeStatus *status) {
    std::lock_guard<std::mutex> guard(source->lock);
    *status = source->status;
    status->compressedRead = source->compressedRead.load(std::memory_order_relaxed);
}

int64_t DecodedSourceCompressedRead(DecodedSource *source) {
    return source->compressedRead.load(std::memory_order_relaxed);
}

void DecodedSourceClose(DecodedSource *source) {
    if (source == nullptr) return;
    {
        std::unique_lock<std::mutex> guard(source->lock);
        StopDecoder(source, &guard);
    }
    free(source->ring);
    free(source->inputBuffer);
    delete source;
}
