// stream_rules_gtest.cpp - the main of every GoogleTest program of ours
// (tarreader_gtest_main): a MemoryStream whose rules the module broke fails
// the test that handed it over.  Being the main, it is in every program that
// links the library, which a reporter that only installed itself would not
// be: a static library's object that nothing refers to is left out.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/memory_stream.h"

namespace {

void ReportBrokenRule(const char *rule) { ADD_FAILURE() << "the module broke a rule of stream use: " << rule; }

}  // namespace

// Here, so that every program of ours shows that its reporter is in place.
TEST(StreamRulesTest, ABrokenRuleFailsTheTestThatHandedTheStreamOver) {
    EXPECT_NONFATAL_FAILURE(
        {
            MemoryStream stream(std::vector<unsigned char>(512));
            unsigned char byte = 0;
            stream.host()->read(stream.host(), &byte, 1);  // before any rewind
        },
        "the module broke a rule of stream use: the stream was used before its rewind");
}

int main(int argc, char **argv) {
    MemoryStream::SetRuleReporter(ReportBrokenRule);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
