// parallel.cpp - the units' threads and the order they are
// handed on in.
//
// Units are numbered as the splitter gives them: filled counts those given
// to the threads, taken those a thread has begun, handed those passed on.
// A unit's slot is slots[number % slotCount]; only the decoder's thread
// fills and hands on, and a slot is filled again only once handed on.
#include "parallel.h"

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "codecs.h"
#include "units.h"

namespace {

// More threads than this add little: the decoder's own thread, which splits
// and copies, becomes the limit.
constexpr int32_t kMostWorkers = 8;
constexpr int kMostSlots = kMostWorkers + 2;
// What the units in flight may hold at most, their input and the most they
// may decode to: bzip2's 10 units of 2.4 and 6 MiB, pzstd's 5 of 9 and 9,
// gzip's 6 of 4 and 12.
// A unit holds only what it needs, mostly far less (a bzip2 block of text
// decodes to about 900 kB).
constexpr size_t kUnitsMemory = 96 * 1024 * 1024;

enum SlotState { kSlotFree, kSlotQueued, kSlotTaken, kSlotDecoded, kSlotFailed, kSlotTooLarge };

struct Slot {
    Unit unit;
    unsigned char *output;
    size_t outputLength;
    size_t outputCapacity;
    int state;
};

struct Worker {
    Codec codec;
    std::thread thread;
    bool running;
};

}  // namespace

struct ParallelDecoder {
    int compression;
    DecodeOptions options;
    const CodecOps *ops;
    UnitLimits limits;
    int slotCount;
    Slot slots[kMostSlots];
    int32_t workerCount;
    Worker workers[kMostWorkers];
    Codec own;  // the decoder thread's, for a unit too large to hold

    std::mutex lock;
    std::condition_variable work;     // threads wait here for a unit
    std::condition_variable decoded;  // the decoder's thread waits here
    int64_t filled;
    int64_t taken;
    bool quit;
};

namespace {

bool GrowOutput(Slot *slot, size_t wanted) {
    if (wanted <= slot->outputCapacity) return true;
    auto *grown = static_cast<unsigned char *>(realloc(slot->output, wanted));
    if (grown == nullptr) return false;
    slot->output = grown;
    slot->outputCapacity = wanted;
    return true;
}

// Decodes slot's unit, member after member, into its output; the state it
// ends in.
int DecodeUnit(Codec *codec, const UnitLimits &limits, Slot *slot) {
    size_t hint = slot->unit.outputHint < 64 * 1024 ? 64 * 1024 : slot->unit.outputHint;
    if (hint > limits.output) hint = limits.output;
    if (!GrowOutput(slot, hint)) return kSlotFailed;
    CodecBuffers buffers = {slot->unit.input, slot->unit.inputLength, slot->output, slot->outputCapacity};
    CodecFailure failure = {};
    while (buffers.inLeft > 0) {
        if (!codec->ops->reset(codec, &failure)) return kSlotFailed;
        for (;;) {
            const size_t inBefore = buffers.inLeft;
            const size_t outBefore = buffers.outLeft;
            const int answer = codec->ops->run(codec, &buffers, true, &failure);
            if (answer == kCodecFailed) return kSlotFailed;
            if (answer == kCodecMemberEnd) break;
            if (buffers.outLeft == 0) {
                const size_t length = slot->outputCapacity;
                if (length >= limits.output) return kSlotTooLarge;
                const size_t wanted = length * 2 < limits.output ? length * 2 : limits.output;
                if (!GrowOutput(slot, wanted)) return kSlotFailed;
                buffers.out = slot->output + length;
                buffers.outLeft = slot->outputCapacity - length;
            } else if (buffers.inLeft == inBefore && buffers.outLeft == outBefore) {
                return kSlotFailed;  // cut off inside the unit
            }
        }
    }
    slot->outputLength = slot->outputCapacity - buffers.outLeft;
    return kSlotDecoded;
}

void RunWorker(ParallelDecoder *decoder, Worker *worker) {
    std::unique_lock<std::mutex> guard(decoder->lock);
    for (;;) {
        while (!decoder->quit && decoder->taken == decoder->filled) decoder->work.wait(guard);
        if (decoder->quit) return;
        Slot *slot = &decoder->slots[decoder->taken % decoder->slotCount];
        ++decoder->taken;
        slot->state = kSlotTaken;
        guard.unlock();
        const int state = DecodeUnit(&worker->codec, decoder->limits, slot);
        guard.lock();
        slot->state = state;
        decoder->decoded.notify_all();
    }
}

// Hands count bytes from bytes on to the sink; false when it ends.
bool HandOn(UnitSink *sink, const unsigned char *bytes, size_t count, int64_t compressedAt) {
    while (count > 0) {
        size_t length = 0;
        unsigned char *room = sink->room(sink->context, &length);
        if (room == nullptr) return false;
        const size_t piece = length < count ? length : count;
        memcpy(room, bytes, piece);
        if (!sink->publish(sink->context, piece, compressedAt)) return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

enum Streamed { kStreamedWhole, kStreamedFailed, kStreamedEnded };

// A unit that decodes to more than a slot holds: decoded here, straight
// into the sink, as the serial decoder would.  *handed counts what went on.
int StreamUnit(ParallelDecoder *decoder, const Unit &unit, UnitSink *sink, int64_t *handed) {
    Codec *codec = &decoder->own;
    CodecFailure failure = {};
    if (codec->ops == nullptr) {
        if (!decoder->ops->open(codec, &failure)) return kStreamedFailed;
        codec->ops = decoder->ops;
    }
    CodecBuffers buffers = {unit.input, unit.inputLength, nullptr, 0};
    while (buffers.inLeft > 0) {
        if (!codec->ops->reset(codec, &failure)) return kStreamedFailed;
        for (;;) {
            size_t length = 0;
            unsigned char *room = sink->room(sink->context, &length);
            if (room == nullptr) return kStreamedEnded;
            buffers.out = room;
            buffers.outLeft = length;
            const size_t inBefore = buffers.inLeft;
            const int answer = codec->ops->run(codec, &buffers, true, &failure);
            const size_t produced = length - buffers.outLeft;
            // What a failing unit decoded before its failure is what the
            // serial decoder decodes too: it stays handed on, and dropped
            // when the serial decoder goes over it again.
            if (produced > 0) {
                if (!sink->publish(sink->context, produced, unit.inputEnd)) return kStreamedEnded;
                *handed += static_cast<int64_t>(produced);
            }
            if (answer == kCodecFailed) return kStreamedFailed;
            if (answer == kCodecMemberEnd) break;
            if (produced == 0 && buffers.inLeft == inBefore) return kStreamedFailed;
        }
    }
    return kStreamedWhole;
}

// Takes back what the threads were given and have not begun, and waits for
// those they have: the slots are the decoder's again.
void Drain(ParallelDecoder *decoder, int64_t handed) {
    std::unique_lock<std::mutex> guard(decoder->lock);
    decoder->filled = decoder->taken;
    for (int64_t number = handed; number < decoder->taken; ++number) {
        Slot *slot = &decoder->slots[number % decoder->slotCount];
        while (slot->state == kSlotTaken) decoder->decoded.wait(guard);
    }
    for (Slot &slot : decoder->slots) slot.state = kSlotFree;
    decoder->filled = 0;
    decoder->taken = 0;
}

void StopWorkers(ParallelDecoder *decoder) {
    {
        std::lock_guard<std::mutex> guard(decoder->lock);
        decoder->quit = true;
        decoder->work.notify_all();
    }
    for (int32_t i = 0; i < decoder->workerCount; ++i) {
        Worker &worker = decoder->workers[i];
        if (worker.running) worker.thread.join();
        worker.running = false;
    }
}

}  // namespace

bool ParallelDecodingApplies(int compression, const CompressedInput *input, const DecodeOptions &options) {
    return options.threads > 1 && input->anyOffset != 0 && SplitsIntoUnits(compression) &&
           CodecFor(compression, 1, options.gzipThroughZlib != 0) != nullptr;
}

ParallelDecoder *ParallelDecoderOpen(int compression, const DecodeOptions &options) {
    auto *decoder = new (std::nothrow) ParallelDecoder{};
    if (decoder == nullptr) return nullptr;
    decoder->compression = compression;
    decoder->options = options;
    decoder->ops = CodecFor(compression, 1, options.gzipThroughZlib != 0);
    decoder->own.threads = 1;
    decoder->own.memoryLimit = options.memoryLimit;
    // The limits are the splitter's, the same for every splitter of one
    // compression.
    CompressedInput none = {};
    UnitSplitter *probe = UnitSplitterOpen(compression, &none, 0);
    if (probe == nullptr || decoder->ops == nullptr) {
        UnitSplitterClose(probe);
        delete decoder;
        return nullptr;
    }
    decoder->limits = UnitSplitterLimits(probe);
    UnitSplitterClose(probe);
    decoder->workerCount = options.threads < kMostWorkers ? options.threads : kMostWorkers;
    decoder->slotCount = decoder->workerCount + 2;
    const size_t perSlot = decoder->limits.input + decoder->limits.output;
    const auto affordable = static_cast<int>(kUnitsMemory / perSlot);
    if (decoder->slotCount > affordable) decoder->slotCount = affordable > 2 ? affordable : 2;
    if (decoder->workerCount >= decoder->slotCount) decoder->workerCount = decoder->slotCount - 1;
    // A unit decodes to no more than its limit, nor needs a larger window;
    // one that asks for more fails here and is the serial decoder's, under
    // the whole limit.
    const auto unitMemory = static_cast<int64_t>(decoder->limits.output);
    for (int32_t i = 0; i < decoder->workerCount; ++i) {
        Worker &worker = decoder->workers[i];
        worker.codec.threads = 1;
        worker.codec.memoryLimit = unitMemory < options.memoryLimit ? unitMemory : options.memoryLimit;
        CodecFailure failure = {};
        if (!decoder->ops->open(&worker.codec, &failure)) {
            decoder->workerCount = i;
            ParallelDecoderClose(decoder);
            return nullptr;
        }
        worker.codec.ops = decoder->ops;
    }
    for (int32_t i = 0; i < decoder->workerCount; ++i) {
        Worker &worker = decoder->workers[i];
        try {
            worker.thread = std::thread(RunWorker, decoder, &worker);
            worker.running = true;
        } catch (const std::system_error &) {
            ParallelDecoderClose(decoder);
            return nullptr;
        }
    }
    return decoder;
}

UnitsOutcome ParallelDecode(ParallelDecoder *decoder, CompressedInput *input, int64_t offset, UnitSink *sink) {
    UnitsOutcome outcome = {offset, 0, 0, false, false, -1};
    UnitSplitter *splitter = UnitSplitterOpen(decoder->compression, input, offset);
    if (splitter == nullptr) return outcome;
    int64_t handed = 0;
    bool more = true;
    int64_t resumeAt = offset;
    // The member the last unit handed on lies in, and its bytes handed on.
    int64_t member = -1;
    int64_t memberBytes = 0;
    bool memberCounted = false;
    for (;;) {
        while (more && decoder->filled - handed < decoder->slotCount) {
            Slot *slot = &decoder->slots[decoder->filled % decoder->slotCount];
            if (UnitSplitterNext(splitter, &slot->unit, &resumeAt) != kSplitUnit) {
                more = false;
                break;
            }
            int64_t read = sink->compressedRead->load(std::memory_order_relaxed);
            if (slot->unit.inputEnd > read)
                sink->compressedRead->store(slot->unit.inputEnd, std::memory_order_relaxed);
            std::lock_guard<std::mutex> guard(decoder->lock);
            slot->state = kSlotQueued;
            slot->outputLength = 0;
            ++decoder->filled;
            decoder->work.notify_one();
        }
        if (handed == decoder->filled) break;
        Slot *slot = &decoder->slots[handed % decoder->slotCount];
        int state;
        {
            std::unique_lock<std::mutex> guard(decoder->lock);
            while (slot->state == kSlotQueued || slot->state == kSlotTaken) decoder->decoded.wait(guard);
            state = slot->state;
        }
        const Unit &unit = slot->unit;
        if (state == kSlotFailed) {
            resumeAt = unit.memberStart;
            outcome.fromStart = decoder->compression == kCompressionZstd;
            outcome.serialUntil = unit.inputEnd;
            break;
        }
        if (unit.firstOfMember) {
            member = unit.memberStart;
            memberBytes = 0;
            memberCounted = false;
        }
        if (state == kSlotTooLarge) {
            const int streamed = StreamUnit(decoder, unit, sink, &memberBytes);
            if (streamed == kStreamedEnded) {
                outcome.ended = true;
                break;
            }
            if (streamed == kStreamedFailed) {
                resumeAt = unit.memberStart;
                outcome.fromStart = decoder->compression == kCompressionZstd;
                outcome.serialUntil = unit.inputEnd;
                break;
            }
        } else {
            if (!HandOn(sink, slot->output, slot->outputLength, unit.inputEnd)) {
                outcome.ended = true;
                break;
            }
            memberBytes += static_cast<int64_t>(slot->outputLength);
        }
        outcome.members += unit.members;
        if (unit.firstOfMember) memberCounted = true;
        {
            std::lock_guard<std::mutex> guard(decoder->lock);
            slot->state = kSlotFree;
        }
        ++handed;
    }
    Drain(decoder, handed);
    UnitSplitterClose(splitter);
    outcome.resumeAt = resumeAt;
    outcome.discard = resumeAt == member ? memberBytes : 0;
    // The serial decoder begins that member again.
    if (resumeAt == member && memberCounted) --outcome.members;
    return outcome;
}

void ParallelDecoderClose(ParallelDecoder *decoder) {
    if (decoder == nullptr) return;
    StopWorkers(decoder);
    for (int32_t i = 0; i < decoder->workerCount; ++i) {
        Worker &worker = decoder->workers[i];
        if (worker.codec.ops != nullptr) worker.codec.ops->close(&worker.codec);
    }
    if (decoder->own.ops != nullptr) decoder->own.ops->close(&decoder->own);
    for (Slot &slot : decoder->slots) {
        free(slot.unit.input);
        free(slot.output);
    }
    delete decoder;
}
