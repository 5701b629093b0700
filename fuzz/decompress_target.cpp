// decompress_target.cpp - the libFuzzer target over the decompressing
// stream: an input is a compressed archive, intact or damaged, decoded by
// the host library through the real libraries and read by the module as
// tarhost reads it: listed as it decodes, then decoded again into the
// spool, listed from there, and its first and last entries extracted.
//
// Beyond the sanitizers' own findings (a crash, a leak, a hang), it holds
// the host to what it promises: both readings (the spool's through the
// parallel decoder where the input falls into units) give the same
// verdict, the same decoded size and the same entries; an extraction that needs bytes
// beyond damage fails and leaves no file; one that succeeds leaves a file
// of the entry's size.  Decoded bytes beyond kFuzzLargestDecoded stop as
// an archive of 2 GiB does, so that no input decodes for long.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decompress.h"
#include "file_stream.h"
#include "fuzz/driver.h"
#include "fuzz/target_process.h"
#include "interface/interface.h"
#include "member_kinds.h"
#include "stream_tar.h"
#include "tar_headers.h"
#include "tarreader.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFuzzLargestDecoded = INT64_C(8) * 1024 * 1024;
// Far below tarhost's: a fuzz process must stay within libFuzzer's limit.
constexpr int64_t kFuzzDecoderMemory = INT64_C(64) * 1024 * 1024;

FuzzScratch scratch;

void RemoveScratch() { RemoveFuzzScratch(scratch); }

// The input held in memory, read at offsets like a file.
struct MemoryInput {
    CompressedInput input;  // first: the decoder hands this address back
    const uint8_t *data;
    size_t size;
};

int32_t ReadMemory(CompressedInput *input, int64_t offset, void *buffer, int32_t count, char *error) {
    (void)error;
    auto *memory = reinterpret_cast<MemoryInput *>(input);
    const auto size = static_cast<int64_t>(memory->size);
    if (offset >= size) return 0;
    const int64_t left = size - offset;
    const int32_t piece = left < count ? static_cast<int32_t>(left) : count;
    memcpy(buffer, memory->data + offset, static_cast<size_t>(piece));
    return piece;
}

struct Entry {
    std::string name;
    int32_t size;
    bool operator==(const Entry &other) const { return name == other.name && size == other.size; }
};

struct Listing {
    int32_t result = TR_OK;
    std::vector<Entry> entries;
    std::vector<EntryInfo> infos;
};

[[noreturn]] void Broken(const char *what) {
    fprintf(stderr, "tarreader decompress fuzz: %s\n", what);
    abort();
}

// Opens the module over stream and keeps what it lists; the handle stays
// open in *handle when the open succeeded.
Listing List(const ReaderInterface &table, FileStream *stream, ArchiveHandle **handle) {
    Listing listing;
    *handle = nullptr;
    listing.result = table.openArchive(&stream->host, nullptr, 0, 0, handle);
    if (listing.result != TR_OK) return listing;
    const int32_t count = table.getEntryCount(*handle);
    if (count < 0 || count > TR_MAX_ENTRIES) Broken("the module lists a count outside its limit");
    for (int32_t index = 0; index < count; ++index) {
        EntryInfo info{};
        if (table.getEntryInfo(*handle, index, &info) != TR_OK) Broken("a listed entry has no information");
        info.name[sizeof info.name - 1] = '\0';
        listing.entries.push_back({info.name, info.size});
        listing.infos.push_back(info);
    }
    return listing;
}

DecodedSource *OpenDecoder(MemoryInput *input, int compression) {
    DecodeOptions options;
    options.largest = kFuzzLargestDecoded;
    options.threads = 2;
    options.memoryLimit = kFuzzDecoderMemory;
    DecodedSource *source = nullptr;
    char error[kHostErrorSize];
    if (DecodedSourceOpen(&input->input, compression, options, &source, error) != kDecodeOk) {
        Broken("the decoder did not start");
    }
    return source;
}

// Extracts entry index of what stream's bytes hold, and checks what it left.
void ExtractAndCheck(const ReaderInterface &table, ArchiveHandle *handle, FileStream *stream,
                     const Listing &listing, const ArchiveWalk &walk, int32_t index) {
    const EntryInfo &info = listing.infos[static_cast<size_t>(index)];
    const std::string out = scratch.out.string();
    const int32_t result = table.extractEntry(handle, index, out.c_str(), 0, 0);
    (void)FileStreamTakeFailure(stream);
    std::error_code error;
    std::vector<fs::path> left;
    for (const auto &item : fs::directory_iterator(scratch.out, error)) left.push_back(item.path());
    const EntryFacts &facts = walk.entries[static_cast<size_t>(index)];
    const bool pastDamage = stream->bytes->damaged && facts.known &&
                            facts.dataOffset + facts.size > stream->bytes->size;
    if (result == TR_OK) {
        if (pastDamage && DatalessKind(facts.type) == nullptr && !facts.directory) {
            Broken("an extraction that needs bytes beyond the damage succeeded");
        }
        for (const fs::path &file : left) {
            if (fs::is_regular_file(file, error) &&
                fs::file_size(file, error) != static_cast<uintmax_t>(info.size)) {
                Broken("an extracted file does not have the entry's size");
            }
        }
    } else if (!left.empty()) {
        Broken("a failed extraction left a file");
    }
    for (const fs::path &file : left) fs::remove_all(file, error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    StartFuzzTargetProcess(&scratch, RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int compression = DetectCompression(data, static_cast<int32_t>(size < 512 ? size : 512));
    // What the host would not decode is not this target's to keep.
    if (compression == kCompressionNone || CompressionFactsOf(compression)->decodable == 0) return -1;
    ReaderInterface table{};
    if (GetInterface(&table) == nullptr) Broken("no interface");
    MemoryInput input = {};
    input.input.read = ReadMemory;
    input.input.size = static_cast<int64_t>(size);
    input.input.restartable = 1;
    input.data = data;
    input.size = size;
    char error[kHostErrorSize];

    // As a listing reads it: streamed from the decoder.
    DecodedSource *streamed = OpenDecoder(&input, compression);
    ArchiveBytes bytes;
    ArchiveBytesOpenDecoded(&bytes, streamed);
    FileStream stream;
    if (FileStreamOpen(&stream, &bytes, kLargestArchive, nullptr, error) != kStreamReady) Broken("no stream");
    ArchiveHandle *handle = nullptr;
    const Listing first = List(table, &stream, &handle);
    if (handle != nullptr) table.closeArchive(handle);
    FileStreamClose(&stream);
    ArchiveBytesClose(&bytes);
    (void)DecodedSourceFinish(streamed);
    DecodeStatus streamedStatus;
    DecodedSourceStatus(streamed, &streamedStatus);
    DecodedSourceClose(streamed);

    // As an extraction reads it: decoded once into the spool, here by the
    // parallel decoder where the input falls into units, which must decode
    // it as the serial one did.
    input.input.anyOffset = 1;
    DecodedSource *spooled = OpenDecoder(&input, compression);
    ArchiveBytes spool;
    if (ArchiveBytesSpoolDecoded(&spool, spooled, nullptr, error) != kStreamReady) Broken(error);
    DecodeStatus spooledStatus;
    DecodedSourceStatus(spooled, &spooledStatus);
    DecodedSourceClose(spooled);
    if (spooledStatus.result != streamedStatus.result || spooledStatus.decoded != streamedStatus.decoded ||
        spooledStatus.garbageOffset != streamedStatus.garbageOffset) {
        Broken("streaming and spooling (one thread and several) decode the input differently");
    }
    if (spool.size != spooledStatus.decoded || spool.damaged != (spooledStatus.result != kDecodeOk)) {
        Broken("the spool does not hold what was decoded");
    }
    if (FileStreamOpen(&stream, &spool, spool.size, nullptr, error) != kStreamReady) Broken("no stream");
    const Listing second = List(table, &stream, &handle);
    if (second.result != first.result || second.entries != first.entries) {
        Broken("the spool lists other entries than the stream");
    }
    if (handle != nullptr && !second.entries.empty()) {
        spool.endsAtDamage = false;
        ArchiveWalk walk;
        WalkHeaders(ReadThrough(&stream), second.infos, &walk);
        ExtractAndCheck(table, handle, &stream, second, walk, 0);
        const auto last = static_cast<int32_t>(second.entries.size() - 1);
        if (last > 0) ExtractAndCheck(table, handle, &stream, second, walk, last);
    }
    if (handle != nullptr) table.closeArchive(handle);
    FileStreamClose(&stream);
    ArchiveBytesClose(&spool);
    return 0;
}
