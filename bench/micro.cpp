// micro.cpp - the module alone, without a host process or a file system in
// the way of the scan: archives built in memory and served by the leanest
// stream a host could hand over.  What is left is the module's own cost per
// header, per entry query and per byte extracted.
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "interface/interface.h"
#include "tests/support/tar_builder.h"

namespace {

// A host stream over bytes in memory that does nothing but the work its
// slots name, so that the figures belong to the module.
struct SpanStream {
    HostStream host;
    const unsigned char *bytes;
    int32_t length;
    int32_t position;
};

SpanStream *Self(HostStream *stream) {
    SpanStream *self = nullptr;
    memcpy(&self, stream->hostWords, sizeof self);
    return self;
}

int32_t TR_CALL SpanRewind(HostStream *stream) {
    Self(stream)->position = 0;
    return 1;
}

int32_t TR_CALL SpanRead(HostStream *stream, void *buffer, int32_t count) {
    SpanStream *self = Self(stream);
    const int32_t left = self->length - self->position;
    const int32_t n = count < left ? count : left;
    if (n <= 0) return 0;
    memcpy(buffer, self->bytes + self->position, static_cast<size_t>(n));
    self->position += n;
    return n;
}

int32_t TR_CALL SpanSeek(HostStream *stream, int32_t position, int32_t origin) {
    if (origin != 0 || position < 0) return 0;
    Self(stream)->position = position;
    return 1;
}

int32_t TR_CALL SpanTell(HostStream *stream) { return Self(stream)->position; }

int32_t TR_CALL SpanFinish(HostStream *) { return 1; }

void AttachSpan(SpanStream *stream, const std::vector<unsigned char> &bytes) {
    memset(stream, 0, sizeof *stream);
    SpanStream *self = stream;
    memcpy(stream->host.hostWords, &self, sizeof self);
    stream->host.rewind = SpanRewind;
    stream->host.read = SpanRead;
    stream->host.seek = SpanSeek;
    stream->host.tell = SpanTell;
    stream->host.finish = SpanFinish;
    stream->bytes = bytes.data();
    stream->length = static_cast<int32_t>(bytes.size());
}

// NoDigits: time fields of blanks, which the scan parses and finds empty.
// Distinct: every entry its own moment, a little over three days apart, so
// that the entries cross the zone's daylight-saving changes.  Runs: runs of
// 25 equal moments, as a checkout or a build leaves a tree.
enum class Dates { NoDigits = 0, Distinct = 1, Runs = 2 };
const char *const kDateLabels[] = {"no date digits", "distinct dates", "dates in runs of 25"};

// headers members of memberSize bytes with paths as a packer would write
// them.
std::vector<unsigned char> BuildArchive(int32_t headers, int32_t memberSize, Dates dates) {
    ArchiveBuilder builder;
    const int32_t dataBlocks = (memberSize + 511) / 512;
    const std::string data(static_cast<size_t>(memberSize), 'x');
    for (int32_t i = 0; i < headers; ++i) {
        char name[64];
        snprintf(name, sizeof name, "project/src/module-%06d.dat", i);
        const int32_t step = dates == Dates::Runs ? i / 25 : i;
        Block header = MakeHeader({name, data, 1500000000 + static_cast<int64_t>(step) * 280000});
        if (dates == Dates::NoDigits) Poke(header, TimeOffset(Layout::Standard), std::string(12, ' '));
        builder.AddRaw(header, dataBlocks);
    }
    return builder.End().bytes();
}

void UseZone(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
}

const char *const kZones[] = {"UTC", "Europe/Berlin"};

void ReportPerHeader(benchmark::State &state, int64_t headers) {
    state.SetItemsProcessed(state.iterations() * headers);
    state.counters["per_header"] = benchmark::Counter(
        static_cast<double>(headers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// OpenArchive and CloseArchive of an archive whose every header is listed;
// range(0) picks the zone, range(1) the time fields (see Dates).
void BM_OpenListed(benchmark::State &state) {
    UseZone(kZones[state.range(0)]);
    const auto dates = static_cast<Dates>(state.range(1));
    const std::vector<unsigned char> bytes = BuildArchive(1000, 100, dates);
    SpanStream stream;
    AttachSpan(&stream, bytes);
    for (auto _ : state) {
        ArchiveHandle *handle = nullptr;
        if (OpenArchive(&stream.host, nullptr, 0, 0, &handle) != TR_OK || GetEntryCount(handle) != 1000) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(handle);
        CloseArchive(handle);
    }
    state.SetLabel(std::string(kZones[state.range(0)]) + ", " + kDateLabels[state.range(1)]);
    ReportPerHeader(state, 1000);
}
BENCHMARK(BM_OpenListed)->ArgsProduct({{0, 1}, {0, 1, 2}})->ArgNames({"zone", "dates"});

// The same open over an archive of range(0) headers, all but the first
// thousand past the directory's limit: scanned, never listed.
void BM_OpenPastLimit(benchmark::State &state) {
    UseZone("UTC");
    const auto headers = static_cast<int32_t>(state.range(0));
    const std::vector<unsigned char> bytes = BuildArchive(headers, 100, Dates::Distinct);
    SpanStream stream;
    AttachSpan(&stream, bytes);
    for (auto _ : state) {
        ArchiveHandle *handle = nullptr;
        if (OpenArchive(&stream.host, nullptr, 0, 0, &handle) != TR_OK) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(handle);
        CloseArchive(handle);
    }
    ReportPerHeader(state, headers);
}
BENCHMARK(BM_OpenPastLimit)->Arg(11000)->Arg(101000)->ArgName("headers");

// GetEntryInfo over all thousand entries of an open archive.
void BM_GetEntryInfo(benchmark::State &state) {
    UseZone("Europe/Berlin");
    const auto dates = state.range(0) != 0 ? Dates::Distinct : Dates::NoDigits;
    const std::vector<unsigned char> bytes = BuildArchive(1000, 100, dates);
    SpanStream stream;
    AttachSpan(&stream, bytes);
    ArchiveHandle *handle = nullptr;
    if (OpenArchive(&stream.host, nullptr, 0, 0, &handle) != TR_OK) {
        state.SkipWithError("open failed");
        return;
    }
    EntryInfo info;
    for (auto _ : state) {
        for (int32_t i = 0; i < 1000; ++i) {
            GetEntryInfo(handle, i, &info);
            benchmark::DoNotOptimize(info);
        }
    }
    CloseArchive(handle);
    state.SetLabel(dates == Dates::Distinct ? "with date" : "without date");
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["per_call"] =
        benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetEntryInfo)->Arg(1)->Arg(0)->ArgName("dates");

// The scratch directory extractions write into: TARREADER_BENCH_SCRATCH when
// set (bench/run points it at its own), else a new one under /tmp, removed
// again at the end.
std::string madeScratch;

std::string ScratchDirectory() {
    if (const char *given = getenv("TARREADER_BENCH_SCRATCH")) return given;
    if (madeScratch.empty()) {
        char pattern[] = "/tmp/tarreader-micro-XXXXXX";
        if (mkdtemp(pattern) != nullptr) madeScratch = pattern;
    }
    return madeScratch;
}

// ExtractEntry of the one member of range(0) bytes: the scan to it, the copy
// in the module's chunks, the output buffer and the file it lands in.
void BM_Extract(benchmark::State &state) {
    const auto size = static_cast<int32_t>(state.range(0));
    ArchiveBuilder builder;
    builder.Add({"payload.bin", std::string(static_cast<size_t>(size), 'p')});
    const std::vector<unsigned char> bytes = builder.End().bytes();
    SpanStream stream;
    AttachSpan(&stream, bytes);
    ArchiveHandle *handle = nullptr;
    const std::string directory = ScratchDirectory();
    if (directory.empty() || OpenArchive(&stream.host, nullptr, 0, 0, &handle) != TR_OK) {
        state.SkipWithError("no scratch directory or open failed");
        return;
    }
    const std::string target = directory + "/payload.bin";
    for (auto _ : state) {
        if (ExtractEntry(handle, 0, directory.c_str(), 0, 0) != TR_OK) {
            state.SkipWithError("extract failed");
            break;
        }
        // The next round writes a new file, as a host's user would get.
        state.PauseTiming();
        unlink(target.c_str());
        state.ResumeTiming();
    }
    CloseArchive(handle);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_Extract)->Arg(1 << 20)->Arg(64 << 20)->ArgName("bytes")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!madeScratch.empty()) rmdir(madeScratch.c_str());
    return 0;
}
