// The fuzz driver in the normal suite: every input that once broke one of
// its promises (tests/regressions), and each kind of stream fault and each
// refused allocation on a small archive, through the same checks the fuzz
// target makes.
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/driver.h"
#include "tests/support/tar_builder.h"

namespace {

namespace fs = std::filesystem;

class FuzzReplayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(PrepareFuzzScratch(fs::temp_directory_path(), &scratch)); }
    void TearDown() override { RemoveFuzzScratch(scratch); }

    std::string Run(const std::vector<unsigned char> &input) {
        return RunFuzzInput(input.data(), input.size(), scratch);
    }

    FuzzScratch scratch;
};

std::vector<unsigned char> Control(uint8_t memory, uint8_t flags, size_t faultByte, uint8_t kind, uint8_t call,
                                   uint16_t amount) {
    std::vector<unsigned char> control(kFuzzControlBytes, 0);
    control[kFuzzMemoryByte] = memory;
    control[kFuzzFlagsByte] = flags;
    // The first three entries, then -1 (one before the first).
    control[kFuzzPicksByte] = 1;
    control[kFuzzPicksByte + 1] = 3;
    control[kFuzzPicksByte + 2] = 0;
    control[faultByte] = kind;
    control[faultByte + 1] = call;
    control[faultByte + 2] = static_cast<uint8_t>(amount & 0xFF);
    control[faultByte + 3] = static_cast<uint8_t>(amount >> 8);
    return control;
}

std::vector<unsigned char> SmallArchive() {
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 11);
    return ArchiveBuilder()
        .Add({"dir/"})
        .Add({"dir/first.bin", data})
        .Add({"second.txt", "second", 946684800, Layout::Extended})
        .Add({std::string(120, 'n'), "long"})
        .End()
        .bytes();
}

std::vector<unsigned char> Input(const std::vector<unsigned char> &control,
                                 const std::vector<unsigned char> &archive) {
    std::vector<unsigned char> input = control;
    input.insert(input.end(), archive.begin(), archive.end());
    return input;
}

TEST_F(FuzzReplayTest, RegressionInputsKeepEveryPromise) {
    // The directory is there even while it holds no input (its README says
    // how inputs are added): a missing one means the suite looks elsewhere.
    ASSERT_TRUE(fs::is_directory(TARREADER_FUZZ_REGRESSIONS)) << TARREADER_FUZZ_REGRESSIONS;
    int32_t replayed = 0;
    for (const auto &item : fs::directory_iterator(TARREADER_FUZZ_REGRESSIONS)) {
        if (item.path().extension() != ".bin") continue;
        std::ifstream in(item.path(), std::ios::binary);
        const std::vector<unsigned char> input((std::istreambuf_iterator<char>(in)),
                                               std::istreambuf_iterator<char>());
        EXPECT_EQ(Run(input), "") << item.path().filename().string();
        ++replayed;
    }
    if (replayed == 0) GTEST_SKIP() << "no fuzz finding to replay yet";
}

TEST_F(FuzzReplayTest, EveryStreamFaultOnEveryEarlyCall) {
    const auto archive = SmallArchive();
    const uint16_t amounts[] = {0, 300, 0x8000 + 700, 0xFFFF};
    for (size_t phase : {kFuzzOpenFaultsByte, kFuzzExtractFaultsByte}) {
        for (uint8_t kind = 1; kind < kFuzzFaultKinds; ++kind) {
            for (uint8_t call = 0; call < 6; ++call) {
                for (uint16_t amount : amounts) {
                    for (int flags : {0, kFuzzFlagExistingTarget | kFuzzFlagTrailingSeparator}) {
                        const auto input =
                            Input(Control(0, static_cast<uint8_t>(flags), phase, kind, call, amount), archive);
                        EXPECT_EQ(Run(input), "") << "phase byte " << phase << ", kind " << int{kind} << ", call "
                                                  << int{call} << ", amount " << amount;
                    }
                }
            }
        }
    }
}

TEST_F(FuzzReplayTest, EveryRefusedAllocationAndTheModulesOwnServices) {
    ArchiveBuilder builder;
    for (int i = 0; i < 1100; ++i) builder.Add({"m" + std::to_string(i), ""});
    const auto many = builder.End().bytes();
    // The growth steps reach the limit after a dozen requests.
    for (uint8_t memory = 0x40; memory < 0x40 + 16; ++memory) {
        EXPECT_EQ(Run(Input(Control(memory, 0, kFuzzOpenFaultsByte, 0, 0, 0), many)), "")
            << "refusing request " << memory - 0x40;
    }
    EXPECT_EQ(Run(Input(Control(0x80, 0, kFuzzOpenFaultsByte, 0, 0, 0), SmallArchive())), "");
}

}  // namespace
