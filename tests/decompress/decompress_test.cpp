// decompress_test.cpp - the decoded source over inputs that gzip, pigz,
// bzip2, xz, zstd and lz4 made of one TAR archive (make_fixtures.py), intact
// and damaged, and over inputs of the test's own that fail on cue.  A Win32
// build without the other four libraries (DECOMPRESS_GZIP_ONLY) decodes
// gzip only: there the other rows check the refusal.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decompress.h"
#include "fixtures.h"
#include "host_platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Read from disk on the first call and kept for the rest of the run, so the tests share one copy
// of the archive that decoded bytes are compared with.
const std::vector<unsigned char> &Sample() {
    static const std::vector<unsigned char> sample = ReadWhole(FixturePath("sample.tar"));
    return sample;
}

// The tests ask the build's own table instead of repeating the preprocessor condition, so one list
// of fixtures serves full and gzip-only builds alike.
bool Decodable(int compression) { return CompressionFactsOf(compression)->decodable != 0; }

// What decoding one input gave.
struct Decoded {
    std::vector<unsigned char> bytes;
    int lastRead = 0;  // what the read that ended it answered: 0 or -1
    int finish = kDecodeOk;
    // Tests read this after DecodedSourceClose, so what it holds has to outlive the source.
    DecodeStatus status;
};

// Reads everything in pieces of an odd size, so that reads straddle the
// ring's end and the decoder's pieces.
Decoded DecodeAll(DecodedSource *source) {
    Decoded decoded;
    // Full reads start at 0, 10007, 20014 and so on, which keeps them off the round boundaries a
    // buffer is likely to have.
    std::vector<unsigned char> piece(10007);
    for (;;) {
        // The position asked for is the number of bytes collected so far, so the reads follow each
        // other without gap or overlap, even after a short one.
        const int32_t got = DecodedSourceRead(source, static_cast<int64_t>(decoded.bytes.size()), piece.data(),
                                              static_cast<int32_t>(piece.size()));
        // Zero and negative answers both end the loop; lastRead keeps them apart, since 0 is the
        // end of the data and -1 a failure.
        if (got <= 0) {
            decoded.lastRead = got;
            break;
        }
        decoded.bytes.insert(decoded.bytes.end(), piece.begin(), piece.begin() + got);
    }
    // Finish comes before the status is taken, so that the status also holds whatever finishing
    // settled. Tests on damaged input require the two results to agree.
    decoded.finish = DecodedSourceFinish(source);
    DecodedSourceStatus(source, &decoded.status);
    return decoded;
}

// A fixture file opened as the compressed input.
class FileInput {
public:
    // A failed open is recorded as a test failure but does not leave the test, because a fatal
    // gtest assertion cannot be used in a constructor. A test that must stop there asserts
    // opened() itself.
    explicit FileInput(const char *name) {
        char error[kHostErrorSize];
        opened_ = HostOpenFile(FixturePath(name).c_str(), &file_, error) == kHostOpened;
        // The streamed values are evaluated only when the check fails, so error is not read after
        // a successful open.
        EXPECT_TRUE(opened_) << name << ": " << error;
        if (opened_) CompressedInputFromFile(&input_, &file_);
    }
    // The tests close their source before this object leaves its scope, so the file stays open for
    // as long as the decoder may read from it.
    ~FileInput() {
        if (opened_) HostCloseFile(&file_);
    }
    // A copy would close the same file a second time, and its input_ would have been set up with
    // the address of the other object's file_.
    FileInput(const FileInput &) = delete;
    FileInput &operator=(const FileInput &) = delete;

    bool opened() const { return opened_; }
    CompressedInput *input() { return &input_; }
    int64_t size() const { return file_.size; }

private:
    HostFile file_{};
    CompressedInput input_{};
    bool opened_ = false;
};

// Compressed bytes held in memory: read once in order like standard input
// (restartable 0), and failing past failAt with the system's words.
struct MemoryInput {
    CompressedInput input;  // first: the source hands this address back
    std::vector<unsigned char> bytes;
    // A negative value turns the planned failure off; 0 would already fail the first read that
    // asks for anything.
    int64_t failAt = -1;
    // The offset the next read has to start at.
    int64_t readTo = 0;
};

// Serves the source from memory and holds it to reading in order: each call must start where the
// previous one ended. Answers the bytes copied, 0 at the end, or -1 with a text in error.
int32_t ReadMemory(CompressedInput *input, int64_t offset, void *buffer, int32_t count, char *error) {
    // This cast relies on input being the first member; with another member ahead of it, bytes,
    // failAt and readTo would be looked up at wrong addresses.
    auto *memory = reinterpret_cast<MemoryInput *>(input);
    EXPECT_EQ(offset, memory->readTo) << "an input read once must be read in order";
    // The whole requested range is judged, and a read that would cross failAt delivers nothing.
    // With failAt 1000000, a read of 65536 bytes at 983040 would end at 1048576 and fails,
    // although 16960 of its bytes lie before the mark.
    if (memory->failAt >= 0 && offset + count > memory->failAt) {
        snprintf(error, kHostErrorSize, "the disk is on fire");
        return -1;
    }
    const auto size = static_cast<int64_t>(memory->bytes.size());
    // At or past the end this is 0 instead of negative. With 100 bytes held, a read of 10 at
    // offset 96 finds 4 left and answers 4; the next one, at 100, answers 0.
    const int64_t left = offset < size ? size - offset : 0;
    const int32_t piece = left < count ? static_cast<int32_t>(left) : count;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (piece > 0) memcpy(buffer, memory->bytes.data() + offset, static_cast<size_t>(piece));
    // Advances by what was delivered, not by what was asked for, so the caller has to continue
    // right after a short read.
    memory->readTo = offset + piece;
    return piece;
}

// Leaves failAt and readTo alone, so it belongs on a fresh MemoryInput: after earlier reads,
// readTo would not match a source that starts at 0.
void MakeMemoryInput(MemoryInput *memory, const char *name) {
    memory->bytes = ReadWhole(FixturePath(name));
    memory->input = CompressedInput{};
    memory->input.read = ReadMemory;
    // The length is withheld although bytes knows it, so the source has to find the end by
    // reading, as with a pipe.
    memory->input.size = -1;
    memory->input.restartable = 0;
}

// Opens a decoded source, failing the test where it cannot.
DecodedSource *Open(CompressedInput *input, int compression, const DecodeOptions &options = DecodeOptions{}) {
    // Stays null when opening fails. The check below does not stop the test, so callers assert on
    // the returned pointer before they use it. A source that is returned is the caller's to close.
    DecodedSource *source = nullptr;
    char error[kHostErrorSize] = {};
    EXPECT_EQ(DecodedSourceOpen(input, compression, options, &source, error), kDecodeOk) << error;
    return source;
}

bool StartsWith(const std::string &text, const std::string &start) {
    // A text shorter than start compares as different, so no length check is needed.
    return text.compare(0, start.size(), start) == 0;
}

// --- the signatures ----------------------------------------------------------

TEST(Detection, SignaturesNameTheCompression) {
    struct Case {
        const char *bytes;
        // Given explicitly because the bytes may contain zeros: strlen would answer 3 for the four
        // bytes of the first row.
        int32_t length;
        int compression;
    };
    // The xz rows split their literal after the first byte because a hex escape takes in every hex
    // digit that follows, and the 7 would join it. In the 23-byte row, a skippable frame of 8 + 2
    // bytes and one of 8 + 0 lead to the lz4 signature at offset 18. The 10-byte row announces 255
    // bytes of content but holds 2, so what follows the frame cannot be seen.
    const Case cases[] = {
        {"\x1f\x8b\x08\x00", 4, kCompressionGzip},
        {"BZh91AY&SY", 10, kCompressionBzip2},
        {"\xfd"
         "7zXZ\x00\x00\x04",
         8, kCompressionXz},
        {"\x28\xb5\x2f\xfd\x04", 5, kCompressionZstd},
        // A skippable frame first: zstd's, which writes them far more often.
        {"\x5e\x2a\x4d\x18\x00\x00\x00\x00", 8, kCompressionZstd},
        {"\x04\x22\x4d\x18\x64", 5, kCompressionLz4},
        {"\x02\x21\x4c\x18\x10", 5, kCompressionLz4},  // lz4 -l
        {"\x1f\x9d\x90", 3, kCompressionCompress},
        // Skippable frames, then an lz4 frame: lz4's.
        {"\x50\x2a\x4d\x18\x02\x00\x00\x00xy\x51\x2a\x4d\x18\x00\x00\x00\x00\x04\x22\x4d\x18\x64", 23,
         kCompressionLz4},
        // ... and where they run past the bytes at hand, zstd's.
        {"\x50\x2a\x4d\x18\xff\x00\x00\x00xy", 10, kCompressionZstd},
        {"\x5d\x00\x00\x80\x00", 5, kCompressionLzma},
        {"LZIP\x01\x0c", 6, kCompressionLzip},
        {"\x89LZO\x00\x0d\x0a\x1a\x0a", 9, kCompressionLzop},
        {"LRZI\x00\x06", 6, kCompressionLrzip},
        {"GRZipII\x00\x02\x04:)", 13, kCompressionGrzip},
        // Too short to be a signature, or none at all.
        {"\x1f", 1, kCompressionNone},
        {"\xfd"
         "7zX",
         4, kCompressionNone},
        {"docs/hello.txt", 14, kCompressionNone},
        {"", 0, kCompressionNone},
    };
    for (const Case &c : cases) {
        // The row number comes from the element's address, which works only while the loop
        // variable is a reference into the array.
        EXPECT_EQ(DetectCompression(reinterpret_cast<const unsigned char *>(c.bytes), c.length), c.compression)
            << "the bytes of case " << (&c - cases);
    }
}

TEST(Detection, TheBuildSaysWhatItReads) {
    EXPECT_TRUE(Decodable(kCompressionGzip));
    EXPECT_FALSE(Decodable(kCompressionCompress));
    EXPECT_STREQ(CompressionFactsOf(kCompressionCompress)->what, "compress'd data (.Z)");
    EXPECT_STREQ(CompressionFactsOf(kCompressionXz)->command, "xz -dc");
    // These depend on the build: the gzip-only one must refuse all six and the full one must
    // decode all six, and the note for the user has to match.
    const int others[] = {kCompressionBzip2, kCompressionXz,   kCompressionZstd,
                          kCompressionLz4,   kCompressionLzma, kCompressionLzip};
    // Named only: no build decodes them.
    for (int compression : {kCompressionLzop, kCompressionLrzip, kCompressionGrzip}) {
        EXPECT_FALSE(Decodable(compression)) << compression;
        // Tells a format that no build handles from one that merely this build lacks.
        EXPECT_TRUE(CompressionDecodedByNoBuild(compression)) << compression;
    }
#ifdef DECOMPRESS_GZIP_ONLY
    for (int compression : others) EXPECT_FALSE(Decodable(compression)) << compression;
    EXPECT_STREQ(DecodableCompressionsNote(), "this build reads gzip only");
#else
    for (int compression : others) EXPECT_TRUE(Decodable(compression)) << compression;
    EXPECT_STREQ(DecodableCompressionsNote(), "");
#endif
}

// --- intact inputs -----------------------------------------------------------

struct IntactCase {
    const char *file;
    int compression;
    bool garbage;  // "trailing junk\n" after the last member
};

// Two tests walk this table and share it out by Decodable: a row is either decoded and compared
// with the sample or checked for its refusal. A new fixture needs only a row here.
const IntactCase kIntact[] = {
    {"sample.tar.gz", kCompressionGzip, false},    {"pigz.tar.gz", kCompressionGzip, false},
    {"members.tar.gz", kCompressionGzip, false},   {"zeros.tar.gz", kCompressionGzip, false},
    {"garbage.tar.gz", kCompressionGzip, true},    {"sample.tar.bz2", kCompressionBzip2, false},
    {"streams.tar.bz2", kCompressionBzip2, false}, {"garbage.tar.bz2", kCompressionBzip2, true},
    {"sample.tar.xz", kCompressionXz, false},      {"blocks.tar.xz", kCompressionXz, false},
    {"streams.tar.xz", kCompressionXz, false},     {"garbage.tar.xz", kCompressionXz, true},
    {"sample.tar.zst", kCompressionZstd, false},   {"frames.tar.zst", kCompressionZstd, false},
    {"garbage.tar.zst", kCompressionZstd, true},   {"sample.tar.lz4", kCompressionLz4, false},
    {"legacy.tar.lz4", kCompressionLz4, false},    {"mixed.tar.lz4", kCompressionLz4, false},
    {"garbage.tar.lz4", kCompressionLz4, true},    {"garbage.legacy.tar.lz4", kCompressionLz4, true},
    {"sample.tar.lzma", kCompressionLzma, false},  {"garbage.tar.lzma", kCompressionLzma, true},
    {"sample.tar.lz", kCompressionLzip, false},    {"members.tar.lz", kCompressionLzip, false},
    {"garbage.tar.lz", kCompressionLzip, true},
};
// The letters and the space of "trailing junk" make 13 bytes, and the newline is the fourteenth.
// It has to change together with the text the fixtures carry.
constexpr int64_t kJunkLength = 14;

TEST(Decoding, IntactInputsGiveTheArchive) {
    ASSERT_FALSE(Sample().empty()) << "no sample.tar in " << DECOMPRESS_FIXTURES;
    for (const IntactCase &c : kIntact) {
        SCOPED_TRACE(c.file);
        const std::vector<unsigned char> compressed = ReadWhole(FixturePath(c.file));
        ASSERT_FALSE(compressed.empty());
        // Stands before the Decodable test on purpose: a build must recognise a format even when
        // it cannot decode it. At most 512 bytes are offered, and a shorter file is offered whole.
        EXPECT_EQ(DetectCompression(compressed.data(),
                                    static_cast<int32_t>(compressed.size() < 512 ? compressed.size() : 512)),
                  c.compression);
        if (!Decodable(c.compression)) continue;
        // gzip through both of its libraries where the build has two.
        const int passes = c.compression == kCompressionGzip ? 2 : 1;
        // The pass number doubles as the gzipThroughZlib option, so pass 0 takes the default
        // decoder and pass 1 zlib. Other formats run pass 0 only.
        for (int pass = 0; pass < passes; ++pass) {
            SCOPED_TRACE(pass == 0 ? "the build's gzip decoder" : "zlib");
            DecodeOptions options;
            options.threads = 4;
            options.gzipThroughZlib = pass;
            // Opened anew for each pass, so that the second decoder also starts from an unread
            // file.
            FileInput file(c.file);
            ASSERT_TRUE(file.opened());
            DecodedSource *source = Open(file.input(), c.compression, options);
            ASSERT_NE(source, nullptr);
            const Decoded decoded = DecodeAll(source);
            DecodedSourceClose(source);
            EXPECT_EQ(decoded.lastRead, 0) << decoded.status.message;
            EXPECT_EQ(decoded.finish, kDecodeOk) << decoded.status.message;
            // Comparing inside EXPECT_TRUE makes a mismatch report the two sizes instead of
            // printing elements of the vectors.
            EXPECT_TRUE(decoded.bytes == Sample())
                << "decoded " << decoded.bytes.size() << " bytes of " << Sample().size();
            EXPECT_EQ(decoded.status.decoded, static_cast<int64_t>(Sample().size()));
            // Holds for the rows with garbage too: the junk counts as compressed input that was
            // read, although it adds nothing to the decoded bytes.
            EXPECT_EQ(decoded.status.compressedRead, file.size());
            EXPECT_EQ(decoded.status.finished, 1);
            EXPECT_STREQ(decoded.status.message, "");
            if (c.garbage) {
                // The junk is the last thing in the file, so in a file of 1000 bytes it would
                // start at byte 986.
                const int64_t at = file.size() - kJunkLength;
                EXPECT_EQ(decoded.status.garbageOffset, at);
                EXPECT_EQ(decoded.status.garbageBytes, kJunkLength);
                const std::string expected = std::string(CompressionFactsOf(c.compression)->name) +
                                             ": 14 bytes of "
                                             "trailing garbage after the last ";
                // Only the start of the message and its offset part are compared; the wording
                // between them is left open.
                EXPECT_TRUE(StartsWith(decoded.status.garbage, expected)) << decoded.status.garbage;
                EXPECT_NE(strstr(decoded.status.garbage, ("from byte " + std::to_string(at) + ", ignored").c_str()),
                          nullptr)
                    << decoded.status.garbage;
            } else {
                // An offset of -1 stands for no garbage, since 0 would be a valid position.
                EXPECT_EQ(decoded.status.garbageOffset, -1) << decoded.status.garbage;
                EXPECT_STREQ(decoded.status.garbage, "");
            }
        }
    }
}

TEST(Decoding, WhatTheBuildDoesNotDecodeIsRefused) {
    for (const IntactCase &c : kIntact) {
        if (Decodable(c.compression)) continue;
        SCOPED_TRACE(c.file);
        FileInput file(c.file);
        DecodedSource *source = nullptr;
        char error[kHostErrorSize] = {};
        // A refusal happens at opening and leaves source null, so there is nothing to close. The
        // error must contain the format's description so that the user learns what the input is.
        EXPECT_EQ(DecodedSourceOpen(file.input(), c.compression, DecodeOptions{}, &source, error),
                  kDecodeUnsupported);
        EXPECT_EQ(source, nullptr);
        EXPECT_NE(strstr(error, CompressionFactsOf(c.compression)->what), nullptr) << error;
    }
    FileInput file("sample.tar.gz");
    DecodedSource *source = nullptr;
    char error[kHostErrorSize] = {};
    // In a full build the loop above skips every row, and this call still checks a refusal there.
    // The compression passed in decides, not the content: the file itself is intact gzip.
    EXPECT_EQ(DecodedSourceOpen(file.input(), kCompressionCompress, DecodeOptions{}, &source, error),
              kDecodeUnsupported);
}

// --- damaged inputs ----------------------------------------------------------

enum Damage {
    kCutInHeader,   // the first six bytes only
    kCutInMember,   // the first three quarters
    kBrokenCheck,   // one byte of the check at the end flipped
    kFlippedInside  // one byte in the middle flipped
};

struct DamageCase {
    const char *file;
    int compression;
    // Selects which checks on the offset and on the delivered bytes apply, so it has to match how
    // the fixture was damaged.
    int damage;
    int result;  // -1: any failure
};

// libbz2 and liblzma report a check that does not match as they report
// damaged data, so their broken checks read as corrupt data.
const DamageCase kDamaged[] = {
    {"cut-header.tar.gz", kCompressionGzip, kCutInHeader, kDecodeCutOff},
    {"cut-member.tar.gz", kCompressionGzip, kCutInMember, kDecodeCutOff},
    {"check.tar.gz", kCompressionGzip, kBrokenCheck, kDecodeChecksum},
    {"flipped.tar.gz", kCompressionGzip, kFlippedInside, -1},
    {"cut-header.tar.bz2", kCompressionBzip2, kCutInHeader, kDecodeCutOff},
    {"cut-member.tar.bz2", kCompressionBzip2, kCutInMember, kDecodeCutOff},
    {"check.tar.bz2", kCompressionBzip2, kBrokenCheck, kDecodeCorrupt},
    {"flipped.tar.bz2", kCompressionBzip2, kFlippedInside, -1},
    {"cut-header.tar.xz", kCompressionXz, kCutInHeader, kDecodeCutOff},
    {"cut-member.tar.xz", kCompressionXz, kCutInMember, kDecodeCutOff},
    {"check.tar.xz", kCompressionXz, kBrokenCheck, kDecodeCorrupt},
    {"flipped.tar.xz", kCompressionXz, kFlippedInside, -1},
    {"cut-header.tar.zst", kCompressionZstd, kCutInHeader, kDecodeCutOff},
    {"cut-member.tar.zst", kCompressionZstd, kCutInMember, kDecodeCutOff},
    {"check.tar.zst", kCompressionZstd, kBrokenCheck, kDecodeChecksum},
    {"flipped.tar.zst", kCompressionZstd, kFlippedInside, -1},
    {"cut-header.tar.lz4", kCompressionLz4, kCutInHeader, kDecodeCutOff},
    {"cut-member.tar.lz4", kCompressionLz4, kCutInMember, kDecodeCutOff},
    {"check.tar.lz4", kCompressionLz4, kBrokenCheck, kDecodeChecksum},
    {"flipped.tar.lz4", kCompressionLz4, kFlippedInside, -1},
    {"smashed.tar.lz4", kCompressionLz4, kFlippedInside, kDecodeCorrupt},
    {"cut-header.legacy.tar.lz4", kCompressionLz4, kCutInHeader, kDecodeCutOff},
    {"cut-member.legacy.tar.lz4", kCompressionLz4, kCutInMember, kDecodeCutOff},
    {"cut-header.tar.lzma", kCompressionLzma, kCutInHeader, kDecodeCutOff},
    {"cut-member.tar.lzma", kCompressionLzma, kCutInMember, kDecodeCutOff},
    {"check.tar.lzma", kCompressionLzma, kBrokenCheck, kDecodeCorrupt},
    {"flipped.tar.lzma", kCompressionLzma, kFlippedInside, -1},
    {"cut-header.tar.lz", kCompressionLzip, kCutInHeader, kDecodeCutOff},
    {"cut-member.tar.lz", kCompressionLzip, kCutInMember, kDecodeCutOff},
    {"check.tar.lz", kCompressionLzip, kBrokenCheck, kDecodeCorrupt},
    {"flipped.tar.lz", kCompressionLzip, kFlippedInside, -1},
};

// Whatever the damage, decoding fails with one line naming the format and
// where in the compressed input it found it, and what came before the
// damage arrives first.
TEST(Decoding, DamageIsNamedWithItsOffset) {
    ASSERT_FALSE(Sample().empty());
    for (const DamageCase &c : kDamaged) {
        if (!Decodable(c.compression)) continue;
        const int passes = c.compression == kCompressionGzip ? 2 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            SCOPED_TRACE(std::string(c.file) + (pass == 0 ? "" : " through zlib"));
            DecodeOptions options;
            options.threads = 4;
            options.gzipThroughZlib = pass;
            FileInput file(c.file);
            ASSERT_TRUE(file.opened());
            DecodedSource *source = Open(file.input(), c.compression, options);
            ASSERT_NE(source, nullptr);
            const Decoded decoded = DecodeAll(source);
            DecodedSourceClose(source);
            // The failure must show up in the reads themselves, so that a caller cannot take the
            // shortened data for a complete archive.
            EXPECT_EQ(decoded.lastRead, -1);
            EXPECT_NE(decoded.finish, kDecodeOk);
            EXPECT_EQ(decoded.finish, decoded.status.result);
            if (c.result >= 0) {
                // Rows with -1 skip this, because a flipped byte may upset the structure or only
                // spoil the check, depending on where it lands.
                EXPECT_EQ(decoded.status.result, c.result) << decoded.status.message;
            }
            const std::string message = decoded.status.message;
            EXPECT_TRUE(StartsWith(message, std::string(CompressionFactsOf(c.compression)->name) + ": "))
                << message;
            EXPECT_NE(message.find("at byte " + std::to_string(decoded.status.offset)), std::string::npos)
                << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            // In words, not a library's error identifier.
            EXPECT_EQ(message.find(": ERROR_"), std::string::npos) << message;
            EXPECT_LE(decoded.status.offset, file.size());
            switch (c.damage) {
            case kCutInHeader:
            case kCutInMember:
                // Found where the input ends, everything before it delivered.
                EXPECT_EQ(decoded.status.offset, file.size()) << message;
                break;
            case kBrokenCheck:
                // The check sits at the very end, in gzip for instance in the last 8 bytes, and a
                // decoder may report its start or its end. For a file of 1000 bytes, offsets from
                // 984 to 1000 pass, the upper bound coming from the check above.
                EXPECT_GE(decoded.status.offset, file.size() - 16) << message;
                break;
            default:
                break;
            }
            // A flipped byte can decode to wrong output before the damage is noticed, so a correct
            // beginning can be demanded only of the other kinds.
            if (c.damage != kFlippedInside) {
                // Fatal because std::equal below takes its length from the decoded bytes alone and
                // would run past the end of a shorter sample.
                ASSERT_LE(decoded.bytes.size(), Sample().size());
                EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), Sample().begin()))
                    << "what came before the damage is not the archive's start";
            }
            // lz4 -l's first block holds 8 MiB, all of the archive but its end.
            if (c.damage == kCutInMember && strstr(c.file, "legacy") == nullptr) {
                // Three quarters of the compressed file remain, but compressed and decoded
                // positions do not advance evenly, so only a quarter of the archive is demanded.
                EXPECT_GT(decoded.bytes.size(), Sample().size() / 4) << "the part before the cut was not delivered";
            }
        }
    }
}

// --- the source's own behaviour, on gzip so that every build runs it -------

TEST(Source, SkipsForwardAndGoesBackToTheStart) {
    ASSERT_FALSE(Sample().empty());
    FileInput file("sample.tar.gz");
    DecodedSource *source = Open(file.input(), kCompressionGzip);
    ASSERT_NE(source, nullptr);
    // Far beyond what the ring holds, then back to the start, then to a
    // place just read, then on.
    const int64_t places[] = {6000000, 0, 1000, 2000000, 1999000, 8000000, 512, 0};
    for (int64_t place : places) {
        SCOPED_TRACE(place);
        unsigned char bytes[4096];
        const int32_t got = DecodedSourceRead(source, place, bytes, sizeof bytes);
        // Fatal, since after a short read the comparison below would take in bytes that were not
        // delivered.
        ASSERT_EQ(got, static_cast<int32_t>(sizeof bytes));
        EXPECT_EQ(memcmp(bytes, Sample().data() + place, sizeof bytes), 0);
    }
    const unsigned char *bytes = nullptr;
    // Exactly at the end and far beyond it the answer is 0, an end and not an error, and the
    // finish below must still report success.
    EXPECT_EQ(DecodedSourcePeek(source, static_cast<int64_t>(Sample().size()), &bytes), 0);
    EXPECT_EQ(DecodedSourcePeek(source, static_cast<int64_t>(Sample().size()) + 100000, &bytes), 0);
    EXPECT_EQ(DecodedSourceFinish(source), kDecodeOk);
    DecodedSourceClose(source);
}

TEST(Source, AnInputReadOnceCannotGoBack) {
    ASSERT_FALSE(Sample().empty());
    MemoryInput memory;
    MakeMemoryInput(&memory, "sample.tar.gz");
    DecodedSource *source = Open(&memory.input, kCompressionGzip);
    ASSERT_NE(source, nullptr);
    unsigned char bytes[512];
    ASSERT_EQ(DecodedSourceRead(source, 0, bytes, sizeof bytes), 512);
    // Still in the ring: served again without reading anything again.
    ASSERT_EQ(DecodedSourceRead(source, 0, bytes, sizeof bytes), 512);
    EXPECT_EQ(memcmp(bytes, Sample().data(), sizeof bytes), 0);
    // Moves far enough on that the first bytes are no longer held, so the next read at 0 could be
    // served only by restarting the input.
    ASSERT_EQ(DecodedSourceRead(source, 7000000, bytes, sizeof bytes), 512);
    EXPECT_EQ(DecodedSourceRead(source, 0, bytes, sizeof bytes), -1);
    DecodeStatus status;
    DecodedSourceStatus(source, &status);
    EXPECT_EQ(status.result, kDecodeCannotRestart);
    EXPECT_STREQ(status.message, "gzip: the compressed input cannot be read again from its start");
    // Nothing is served after that.
    EXPECT_EQ(DecodedSourceRead(source, 7000000, bytes, sizeof bytes), -1);
    DecodedSourceClose(source);
}

TEST(Source, AFailedReadOfTheInputIsNamed) {
    MemoryInput memory;
    MakeMemoryInput(&memory, "sample.tar.gz");
    // Lies inside the compressed data, so decoding is under way when the input fails, and the
    // outcome must differ from that of a file cut off there.
    memory.failAt = 1000000;
    DecodedSource *source = Open(&memory.input, kCompressionGzip);
    ASSERT_NE(source, nullptr);
    const Decoded decoded = DecodeAll(source);
    DecodedSourceClose(source);
    EXPECT_EQ(decoded.lastRead, -1);
    EXPECT_EQ(decoded.status.result, kDecodeReadFailed);
    EXPECT_TRUE(StartsWith(decoded.status.message, "gzip: cannot read the compressed data at byte "))
        << decoded.status.message;
    EXPECT_NE(strstr(decoded.status.message, "the disk is on fire"), nullptr) << decoded.status.message;
    // Not an equality: ReadMemory refuses a read as a whole when it would cross failAt, so the
    // failing read may start earlier.
    EXPECT_LE(decoded.status.offset, memory.failAt);
    // What was decoded before the failure must still be the beginning of the archive.
    EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), Sample().begin()));
}

TEST(Source, AnEmptyInputIsCutOff) {
    MemoryInput memory;
    // Set up by hand, because bytes must stay empty and MakeMemoryInput would load a fixture. The
    // first read then answers 0.
    memory.input = CompressedInput{};
    memory.input.read = ReadMemory;
    memory.input.size = -1;
    // Opening must succeed even here; that the input is empty comes out only with the first read.
    DecodedSource *source = Open(&memory.input, kCompressionGzip);
    ASSERT_NE(source, nullptr);
    const Decoded decoded = DecodeAll(source);
    DecodedSourceClose(source);
    EXPECT_EQ(decoded.status.result, kDecodeCutOff);
    EXPECT_STREQ(decoded.status.message, "gzip: compressed data cut off at byte 0, inside a member");
}

// Positions cross the module boundary as 32-bit numbers: decoded bytes
// beyond the largest archive stop with their own message, and an archive of
// exactly that size is no failure.
TEST(Source, DecodingBeyondTheLargestArchiveStops) {
    ASSERT_FALSE(Sample().empty());
    struct Case {
        int64_t largest;
        int result;
    };
    // The last two rows lie on either side of the boundary: one byte less than the archive needs
    // is a failure, exactly its size is not.
    const Case cases[] = {
        {1048576, kDecodeTooLarge},
        {static_cast<int64_t>(Sample().size()) - 1, kDecodeTooLarge},
        {static_cast<int64_t>(Sample().size()), kDecodeOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.largest);
        FileInput file("sample.tar.gz");
        DecodeOptions options;
        options.largest = c.largest;
        DecodedSource *source = Open(file.input(), kCompressionGzip, options);
        ASSERT_NE(source, nullptr);
        const Decoded decoded = DecodeAll(source);
        DecodedSourceClose(source);
        // Holds for failing rows as well: everything up to the limit is delivered before the
        // failure is reported. It also keeps the comparison below within the sample.
        ASSERT_EQ(decoded.bytes.size(), static_cast<size_t>(c.largest));
        EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), Sample().begin()));
        EXPECT_EQ(decoded.status.result, c.result) << decoded.status.message;
        if (c.result == kDecodeTooLarge) {
            EXPECT_TRUE(StartsWith(decoded.status.message,
                                   "gzip: decompresses to more than " + std::to_string(c.largest) + " bytes"))
                << decoded.status.message;
        }
    }
}

#ifndef DECOMPRESS_GZIP_ONLY
// A header may ask for a dictionary or window of any size; the limit
// refuses what it does not allow before anything is allocated for it.
TEST(Source, TheMemoryLimitRefusesLargeWindows) {
    struct Case {
        const char *file;
        int compression;
        int64_t limit;
    };
    // xz -0 asks for a 256 KiB dictionary; zstd -3 for a window of 2 MiB or more here.
    const Case cases[] = {
        {"sample.tar.xz", kCompressionXz, 128 * 1024},
        {"blocks.tar.xz", kCompressionXz, 128 * 1024},
        {"sample.tar.zst", kCompressionZstd, 1024 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        FileInput file(c.file);
        DecodeOptions options;
        options.threads = 4;
        options.memoryLimit = c.limit;
        // Opening succeeds despite the limit; the refusal appears once reading reaches the header
        // that asks for the window.
        DecodedSource *source = Open(file.input(), c.compression, options);
        ASSERT_NE(source, nullptr);
        const Decoded decoded = DecodeAll(source);
        DecodedSourceClose(source);
        EXPECT_EQ(decoded.status.result, kDecodeMemoryLimit) << decoded.status.message;
        // No output at all may precede the refusal.
        EXPECT_TRUE(decoded.bytes.empty());
        EXPECT_NE(strstr(decoded.status.message, "limit of"), nullptr) << decoded.status.message;
    }
}

#endif

#ifndef _WIN32
// Standard input, its first bytes read by the caller to judge them.
TEST(Source, StandardInputAfterItsFirstBytes) {
    ASSERT_FALSE(Sample().empty());
    // Kept so that standard input can be put back for the tests that run after this one.
    const int saved = dup(STDIN_FILENO);
    const int fixture = open(FixturePath("members.tar.gz").c_str(), O_RDONLY);
    ASSERT_GE(fixture, 0);
    ASSERT_EQ(dup2(fixture, STDIN_FILENO), STDIN_FILENO);
    // Descriptor 0 now refers to the same open file, so closing this one does not end the input.
    close(fixture);
    unsigned char prefix[512];
    char error[kHostErrorSize];
    // These bytes are gone from the stream once read. They have to be handed on with the input
    // below, or decoding would begin at byte 512, in the middle of the data.
    const int32_t got = HostReadStandardInput(prefix, sizeof prefix, error);
    ASSERT_EQ(got, 512);
    EXPECT_EQ(DetectCompression(prefix, got), kCompressionGzip);
    CompressedInput input;
    CompressedInputFromStandardInput(&input, prefix, got);
    DecodedSource *source = Open(&input, kCompressionGzip);
    ASSERT_NE(source, nullptr);
    const Decoded decoded = DecodeAll(source);
    DecodedSourceClose(source);
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(decoded.status.result, kDecodeOk) << decoded.status.message;
    EXPECT_TRUE(decoded.bytes == Sample());
    // The 512 bytes read ahead count as well, so the total is the size of the whole file and not
    // of the part the source read itself.
    EXPECT_EQ(decoded.status.compressedRead, static_cast<int64_t>(ReadWhole(FixturePath("members.tar.gz")).size()));
}
#endif

}  // namespace
