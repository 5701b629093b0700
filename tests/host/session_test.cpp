// The session layer at its own level: an archive opened as a front end
// opens it (its bytes, decoded when compressed, and the refusal of what is
// no TAR archive before the module sees it), and the sentences of the
// refusals themselves.
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "archive.h"
#include "archive_input.h"
#include "refusals.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tar_builder.h"

namespace {

std::string AsText(const std::vector<unsigned char> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// bytes as gzip writes them.
std::string Gzipped(const std::string &bytes) {
    // Zero-initialising leaves zalloc, zfree and opaque null, which deflateInit2 reads; null makes
    // zlib use its own allocator.
    z_stream stream{};
    // A window of 15 bits is zlib's largest; the added 16 asks for a gzip header and trailer in
    // place of the zlib wrapper.
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can take the whole
    // input and no output loop is needed. It must come after deflateInit2, whose settings it uses.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The buffer was sized for the worst case; without this cut the result would carry trailing
    // zeros after the gzip data. total_out is read before deflateEnd releases the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The front end's way round, as a fixed text naming the command.
std::string SayFixed(const WayRound *way, const char *command) {
    (void)way;
    // The command ends up inside a refusal: for "gzip -dc" this gives "run gzip -dc", the words
    // the twice-compressed case expects in its parentheses.
    return std::string("run ") + command;
}
const WayRound kWayRound = {SayFixed};

// Stays above kStartCases: both are initialised at run time, in their order in this source, and
// the cases copy or compress this string.
const std::string kTar = AsText(ArchiveBuilder().Add({"a.txt", "alpha"}).Add({"b.txt", "beta"}).End().bytes());

struct StartCase {
    const char *name;
    std::string bytes;
    // kArchiveListed or kArchiveExtracted; the test passes OpenArchiveBytes true as its fourth
    // argument for the latter only.
    int use;
    // The refusal, after "x: "; empty: taken.
    std::string refusal;
    bool decoded;  // taken as what it decodes to
};

// A refused input can still have decoded set: gzip-compressed text is decoded first and then
// judged by what came out. Only one layer is undone, so the twice-compressed archive is refused as
// gzip data. Empty input and 1024 zero bytes, two blocks of 512, are taken as archives.
const StartCase kStartCases[] = {
    {"a TAR archive", kTar, kArchiveListed, "", false},
    {"a TAR archive to extract from", kTar, kArchiveExtracted, "", false},
    {"nothing at all", "", kArchiveListed, "", false},
    {"zero blocks only", std::string(1024, '\0'), kArchiveListed, "", false},
    {"a gzip-compressed TAR archive", Gzipped(kTar), kArchiveListed, "", true},
    {"the same, spooled for an extraction", Gzipped(kTar), kArchiveExtracted, "", true},
    {"a zip archive", std::string("PK\x03\x04", 4) + std::string(600, 'z'), kArchiveListed,
     "a zip archive, not a TAR archive", false},
    {"text", std::string(700, 't'), kArchiveListed, "does not look like a TAR archive", false},
    {"gzip-compressed text", Gzipped(std::string(700, 't')), kArchiveListed,
     "gzip-compressed data that decompresses to data that do not look like a TAR archive", true},
    {"a TAR archive compressed twice", Gzipped(Gzipped(kTar)), kArchiveListed,
     "gzip-compressed data that decompresses to gzip-compressed data, not a TAR archive; decompress it first (run "
     "gzip -dc)",
     true},
};

class SessionArchiveTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early. The reader is never loaded here, and the archive
    // may be unopened or have failed to open, so CloseArchive has to accept those states.
    void TearDown() override { CloseArchive(reader, &archive); }

    ScratchDir scratch;
    Reader reader;
    OpenArchive archive;
};

TEST_F(SessionArchiveTest, EachInputIsTakenOrRefusedBeforeTheModuleSeesIt) {
    for (const StartCase &item : kStartCases) {
        SCOPED_TRACE(item.name);
        const std::filesystem::path path = scratch.path() / "x";
        WriteFile(path, item.bytes);
        // A new archive for each row keeps one input's state from reaching the next; it is closed
        // at the end of the row, before the same path is written again.
        OpenArchive opened;
        std::string problem;
        ASSERT_EQ(OpenArchiveBytes(&opened, path.string().c_str(), "x", item.use == kArchiveExtracted, nullptr,
                                   true, &problem),
                  kOpened)
            << problem;
        // Checked before the refusal, since decoding is settled on opening, whatever the start of
        // the data turns out to be.
        EXPECT_EQ(opened.input->source.compressed != nullptr, item.decoded);
        const std::string refusal = RefuseArchiveStart(&opened, "x", kWayRound);
        // The zip row, for example, expects "x: a zip archive, not a TAR archive".
        EXPECT_EQ(refusal, item.refusal.empty() ? "" : "x: " + item.refusal);
        // Every compressed row holds a complete gzip stream, so there is nothing to tell about
        // decoding even where the content is refused.
        EXPECT_TRUE(DecodingLines(opened, "x").empty());
        CloseArchive(reader, &opened);
    }
}

TEST_F(SessionArchiveTest, AFileThatCannotBeOpenedIsNamedWithTheSystemsReason) {
    std::string problem;
    const std::string missing = (scratch.path() / "missing.tar").string();
    EXPECT_EQ(OpenArchiveBytes(&archive, missing.c_str(), "missing.tar", false, nullptr, false, &problem),
              kOpenRefused);
    // rfind from position 0 can match only at the start, making this a prefix check; the rest is
    // the system's own wording, which varies by platform.
    EXPECT_EQ(problem.rfind("missing.tar: cannot open: ", 0), 0u) << problem;
}

TEST_F(SessionArchiveTest, ADirectoryIsNoArchive) {
    std::string problem;
    const std::string directory = scratch.path().string();
    // A directory has its own result, distinct from the kOpenRefused a missing file gives.
    EXPECT_EQ(OpenArchiveBytes(&archive, directory.c_str(), "d", false, nullptr, false, &problem), kOpenNotAFile);
    EXPECT_EQ(problem.rfind("d: cannot read it as an archive: it is ", 0), 0u) << problem;
}

TEST_F(SessionArchiveTest, ACutGzipArchiveIsNamedOnceAfterTheRest) {
    const std::string whole = Gzipped(kTar);
    const std::filesystem::path path = scratch.path() / "cut.tar.gz";
    // A gzip trailer is 8 bytes, so dropping 12 removes it and the last 4 bytes of compressed data
    // too.
    WriteFile(path, whole.substr(0, whole.size() - 12));
    std::string problem;
    ASSERT_EQ(OpenArchiveBytes(&archive, path.string().c_str(), "cut.tar.gz", true, nullptr, true, &problem),
              kOpened)
        << problem;
    // The cut doesn't stop the opening or the start from being accepted; it shows only in
    // DecodingLines.
    EXPECT_EQ(RefuseArchiveStart(&archive, "cut.tar.gz", kWayRound), "");
    const std::vector<std::string> lines = DecodingLines(archive, "cut.tar.gz");
    // An ASSERT, because lines[0] is read next and would be out of range if no line came back.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("cut.tar.gz: gzip: ", 0), 0u) << lines[0];
}

struct DamageCase {
    const char *name;
    ArchiveDamage damage;
    const char *report;
};

// The damage fields are given by position: kind, entry, byte offset, bytes present, bytes needed,
// claimed size. {kHeaderCut, 2, 1100, 76, 512, 0} thus reads as entry 2 at byte 1100 with 76 of
// its 512 bytes there. Only the too-large case sets the last field.
const DamageCase kDamageCases[] = {
    {"undamaged", {kUndamaged, 0, 0, 0, 0, 0}, ""},
    {"a size that is no number",
     {kSizeNotANumber, 3, 2048, 0, 0, 0},
     "a.tar: damaged header at byte 2048 (entry 3): its size field is not a number; the entries before it are "
     "listed"},
    {"a size too large",
     {kSizeTooLarge, 0, 0, 0, 0, INT64_C(3000000000)},
     "a.tar: damaged header at byte 0 (entry 0): its size field claims 3000000000 bytes, 2 GiB or more; the "
     "entries "
     "before it are listed"},
    {"a header cut short",
     {kHeaderCut, 2, 1100, 76, 512, 0},
     "a.tar: ends inside entry 2 at byte 1100 (only 76 of its 512 bytes are there)"},
    {"data cut short",
     {kDataCut, 1, 1500, 100, 900, 0},
     "a.tar: ends inside entry 1 at byte 1500 (only 100 of its 900 bytes are there)"},
};

TEST(RefusalsTest, EachDamageIsOneLineNamingWhereItIs) {
    for (const DamageCase &item : kDamageCases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(DamageReport(item.damage, "a.tar"), item.report);
    }
}

TEST(RefusalsTest, TheStreamsRefusalsNameTheArchive) {
    // Archives of any size are read: only one beyond the host's 62-bit
    // positions is too large.
    ArchiveBytes bytes{};
    // Above 2^62, which is 4611686018427387904, yet still within a signed 64-bit integer.
    bytes.size = INT64_C(5000000000000000000);
    EXPECT_EQ(StreamRefusal(kStreamTooLarge, "big.tar", false, bytes, ""),
              "big.tar: too large (5000000000000000000 bytes): more than the host's positions reach");
    // With the standard input flag set, the same bytes.size goes unmentioned and the sentence
    // gives the limit instead.
    EXPECT_EQ(
        StreamRefusal(kStreamTooLarge, "standard input", true, bytes, ""),
        "standard input: too large (more than 4611686018427387904 bytes): more than the host's positions reach");
    EXPECT_EQ(StreamRefusal(kStreamOpenFailed, "a.tar", false, bytes, "why"), "a.tar: cannot open: why");
    // The flag also changes the verb: standard input is not opened by name, so the failure is told
    // as one of reading.
    EXPECT_EQ(StreamRefusal(kStreamOpenFailed, "standard input", true, bytes, "why"),
              "standard input: cannot read it: why");
    EXPECT_EQ(ReadRefusal("a.tar", "why"), "a.tar: cannot read it: why");
    EXPECT_EQ(DirectoryRefusal("out", "why"), "out: cannot extract into it: why");
    // The decoder's own sentence is kept whole between the archive's name and the reason.
    EXPECT_EQ(
        DecodingRefusal("a.tar.gz", kDecodeTooLarge, "gzip: decompresses to more than 4611686018427387904 bytes"),
        "a.tar.gz: gzip: decompresses to more than 4611686018427387904 bytes: more than the host's positions "
        "reach");
}

}  // namespace
