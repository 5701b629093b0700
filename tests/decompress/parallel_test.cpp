// parallel_test.cpp - decoding on several threads gives what decoding on
// one gives, byte for byte and failure for failure, over inputs made of
// units (bgzip's members, pzstd's frames, bzip2's blocks and streams),
// intact, damaged past their first unit, cut, and followed by garbage; and
// the splitters find the units those tools wrote.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decompress.h"
#include "decompress/units.h"
#include "fixtures.h"
#include "host_platform.h"

namespace {

struct Decoded {
    bool opened = false;
    std::vector<unsigned char> bytes;
    int lastRead = 0;
    int finish = kDecodeOk;
    DecodeStatus status;
    int64_t size = 0;  // of the compressed file
};

Decoded DecodeFile(const char *name, int compression, int32_t threads) {
    Decoded decoded;
    HostFile file{};
    char error[kHostErrorSize] = {};
    if (HostOpenFile(FixturePath(name).c_str(), &file, error) != kHostOpened) return decoded;
    decoded.size = file.size;
    CompressedInput input;
    CompressedInputFromFile(&input, &file);
    DecodeOptions options;
    options.threads = threads;
    DecodedSource *source = nullptr;
    if (DecodedSourceOpen(&input, compression, options, &source, error) == kDecodeOk) {
        decoded.opened = true;
        // Pieces of an odd size, as the module's reads straddle everything.
        std::vector<unsigned char> piece(70001);
        for (;;) {
            const int32_t got = DecodedSourceRead(source, static_cast<int64_t>(decoded.bytes.size()), piece.data(),
                                                  static_cast<int32_t>(piece.size()));
            if (got <= 0) {
                decoded.lastRead = got;
                break;
            }
            decoded.bytes.insert(decoded.bytes.end(), piece.begin(), piece.begin() + got);
        }
        decoded.finish = DecodedSourceFinish(source);
        DecodedSourceStatus(source, &decoded.status);
        DecodedSourceClose(source);
    }
    HostCloseFile(&file);
    return decoded;
}

struct UnitCase {
    const char *file;
    int compression;
    const char *plain;  // what it decodes to, or null for damage
};

const UnitCase kUnitCases[] = {
    {"bgzf.tar.gz", kCompressionGzip, "sample.tar"},
    {"concat.tar.gz", kCompressionGzip, "sample.tar"},
    {"garbage-units.concat.tar.gz", kCompressionGzip, "sample.tar"},
    {"flipped-units.concat.tar.gz", kCompressionGzip, nullptr},
    {"cut-units.concat.tar.gz", kCompressionGzip, nullptr},
    {"pzstd.tar.zst", kCompressionZstd, "sample.tar"},
    {"frames.tar.zst", kCompressionZstd, "sample.tar"},
    {"window.tar.zst", kCompressionZstd, "sample.tar"},
    {"blocks.tar.bz2", kCompressionBzip2, "sample.tar"},
    {"streams.tar.bz2", kCompressionBzip2, "sample.tar"},
    {"runs.tar.bz2", kCompressionBzip2, "runs.tar"},
    {"garbage-units.bgzf.tar.gz", kCompressionGzip, "sample.tar"},
    {"garbage-units.pzstd.tar.zst", kCompressionZstd, "sample.tar"},
    {"garbage-units.blocks.tar.bz2", kCompressionBzip2, "sample.tar"},
    {"garbage-units.streams.tar.bz2", kCompressionBzip2, "sample.tar"},
    {"flipped-units.bgzf.tar.gz", kCompressionGzip, nullptr},
    {"flipped-units.pzstd.tar.zst", kCompressionZstd, nullptr},
    {"flipped-units.blocks.tar.bz2", kCompressionBzip2, nullptr},
    {"flipped-units.streams.tar.bz2", kCompressionBzip2, nullptr},
    {"cut-units.bgzf.tar.gz", kCompressionGzip, nullptr},
    {"cut-units.pzstd.tar.zst", kCompressionZstd, nullptr},
    {"cut-units.blocks.tar.bz2", kCompressionBzip2, nullptr},
    {"cut-units.streams.tar.bz2", kCompressionBzip2, nullptr},
    // Inputs of one member: nothing to split, decoded serially all the same.
    {"sample.tar.gz", kCompressionGzip, "sample.tar"},
    {"sample.tar.zst", kCompressionZstd, "sample.tar"},
    {"members.tar.gz", kCompressionGzip, "sample.tar"},
    {"check.tar.bz2", kCompressionBzip2, nullptr},
    {"check.tar.zst", kCompressionZstd, nullptr},
    {"cut-header.tar.bz2", kCompressionBzip2, nullptr},
};

bool Decodable(int compression) { return CompressionFactsOf(compression)->decodable != 0; }

TEST(ParallelDecoding, GivesWhatOneThreadGives) {
    for (const UnitCase &c : kUnitCases) {
        if (!Decodable(c.compression)) continue;
        SCOPED_TRACE(c.file);
        const Decoded serial = DecodeFile(c.file, c.compression, 1);
        const Decoded parallel = DecodeFile(c.file, c.compression, 4);
        ASSERT_TRUE(serial.opened && parallel.opened);
        // libzstd hands on a damaged frame's bytes as the room for them comes,
        // so that even one thread delivers more or less of it from one run to
        // the next: there, the shorter must begin the longer.
        if (c.compression != kCompressionZstd || c.plain != nullptr) {
            EXPECT_EQ(parallel.bytes.size(), serial.bytes.size());
        }
        const size_t common = std::min(parallel.bytes.size(), serial.bytes.size());
        const auto differ = std::mismatch(parallel.bytes.begin(),
                                          parallel.bytes.begin() + static_cast<std::ptrdiff_t>(common),
                                          serial.bytes.begin());
        EXPECT_EQ(differ.first - parallel.bytes.begin(), static_cast<std::ptrdiff_t>(common))
            << "the decoded bytes differ from there on";
        EXPECT_EQ(parallel.lastRead, serial.lastRead);
        EXPECT_EQ(parallel.finish, serial.finish);
        EXPECT_EQ(parallel.status.result, serial.status.result);
        EXPECT_EQ(parallel.status.offset, serial.status.offset);
        EXPECT_STREQ(parallel.status.message, serial.status.message);
        EXPECT_EQ(parallel.status.garbageOffset, serial.status.garbageOffset);
        EXPECT_STREQ(parallel.status.garbage, serial.status.garbage);
        EXPECT_EQ(parallel.status.decoded, static_cast<int64_t>(parallel.bytes.size()));
        if (c.plain != nullptr) {
            EXPECT_EQ(parallel.status.compressedRead, parallel.size);
            EXPECT_EQ(parallel.status.result, kDecodeOk) << parallel.status.message;
            EXPECT_TRUE(parallel.bytes == ReadWhole(FixturePath(c.plain)));
        } else {
            EXPECT_NE(parallel.status.result, kDecodeOk);
            EXPECT_NE(parallel.status.message[0], '\0');
        }
    }
}

// The units the splitters find, walked to the end: several, one after the
// other without a gap, up to where the serial decoder is to go on.
TEST(Splitting, FindsTheUnitsTheToolsWrote) {
    struct Case {
        const char *file;
        int compression;
        int64_t leastUnits;
        int64_t members;
        int64_t trailing;  // bytes after the last member: garbage; -1: the last member is no unit
    };
    // bgzip: 9 MiB in members of 64 KiB, batched by the megabyte of input;
    // bzip2 -1: blocks of 100 kB; bzip2 -9 in two streams: 10 blocks.
    const Case cases[] = {
        {"bgzf.tar.gz", kCompressionGzip, 3, 135, 0},
        {"garbage-units.bgzf.tar.gz", kCompressionGzip, 3, 135, 14},
        // Eight gzip members of about 450 kB, cut about every megabyte: the
        // last, which no header follows, is the serial decoder's.
        {"concat.tar.gz", kCompressionGzip, 3, -1, -1},
        {"pzstd.tar.zst", kCompressionZstd, 2, -1, 0},
        {"blocks.tar.bz2", kCompressionBzip2, 80, 1, 0},
        {"streams.tar.bz2", kCompressionBzip2, 10, 2, 0},
        {"garbage-units.streams.tar.bz2", kCompressionBzip2, 10, 2, 14},
    };
    for (const Case &c : cases) {
        if (!Decodable(c.compression)) continue;
        SCOPED_TRACE(c.file);
        HostFile file{};
        char error[kHostErrorSize] = {};
        ASSERT_EQ(HostOpenFile(FixturePath(c.file).c_str(), &file, error), kHostOpened) << error;
        CompressedInput input;
        CompressedInputFromFile(&input, &file);
        UnitSplitter *splitter = UnitSplitterOpen(c.compression, &input, 0);
        ASSERT_NE(splitter, nullptr);
        Unit unit = {};
        int64_t units = 0;
        int64_t members = 0;
        int64_t resumeAt = -1;
        int64_t lastEnd = 0;
        while (UnitSplitterNext(splitter, &unit, &resumeAt) == kSplitUnit) {
            ++units;
            members += unit.members;
            EXPECT_LE(unit.inputLength, UnitSplitterLimits(splitter).input);
            EXPECT_GT(unit.inputEnd, lastEnd);
            lastEnd = unit.inputEnd;
            EXPECT_EQ(unit.firstOfMember, unit.members > 0);
        }
        free(unit.input);
        UnitSplitterClose(splitter);
        HostCloseFile(&file);
        EXPECT_GE(units, c.leastUnits);
        if (c.members >= 0) {
            EXPECT_EQ(members, c.members);
        }
        if (c.trailing >= 0) {
            EXPECT_EQ(lastEnd, file.size - c.trailing);
        } else {
            EXPECT_LT(lastEnd, file.size);
            EXPECT_GT(lastEnd, file.size / 2);
        }
        EXPECT_EQ(resumeAt, lastEnd);
    }
}

// What would make a thread hold more than a unit's worth is no unit: a
// zstd frame whose window is larger than a unit may decode to.
TEST(Splitting, AFrameWithAWindowTooLargeIsNoUnit) {
    if (!Decodable(kCompressionZstd)) return;
    HostFile file{};
    char error[kHostErrorSize] = {};
    ASSERT_EQ(HostOpenFile(FixturePath("window.tar.zst").c_str(), &file, error), kHostOpened) << error;
    CompressedInput input;
    CompressedInputFromFile(&input, &file);
    UnitSplitter *splitter = UnitSplitterOpen(kCompressionZstd, &input, 0);
    ASSERT_NE(splitter, nullptr);
    Unit unit = {};
    int64_t resumeAt = -1;
    EXPECT_EQ(UnitSplitterNext(splitter, &unit, &resumeAt), kSplitEnd);
    EXPECT_EQ(resumeAt, 0);
    free(unit.input);
    UnitSplitterClose(splitter);
    HostCloseFile(&file);
}

// Where a unit cannot be framed, the serial decoder is sent to the start
// of the member it lies in: a stream's start for a bzip2 block.
TEST(Splitting, DamageSendsBackToTheMembersStart) {
    if (!Decodable(kCompressionBzip2)) return;
    HostFile file{};
    char error[kHostErrorSize] = {};
    ASSERT_EQ(HostOpenFile(FixturePath("cut-units.blocks.tar.bz2").c_str(), &file, error), kHostOpened) << error;
    CompressedInput input;
    CompressedInputFromFile(&input, &file);
    UnitSplitter *splitter = UnitSplitterOpen(kCompressionBzip2, &input, 0);
    ASSERT_NE(splitter, nullptr);
    Unit unit = {};
    int64_t units = 0;
    int64_t resumeAt = -1;
    while (UnitSplitterNext(splitter, &unit, &resumeAt) == kSplitUnit) {
        ++units;
        EXPECT_EQ(unit.memberStart, 0);
    }
    free(unit.input);
    UnitSplitterClose(splitter);
    HostCloseFile(&file);
    EXPECT_GT(units, 40);
    EXPECT_EQ(resumeAt, 0);
}

}  // namespace
