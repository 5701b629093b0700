// stream_rules_gtest.cpp - linked straight into every GoogleTest program (a
// static library would drop it, since nothing refers to it): a MemoryStream
// whose rules the module broke fails the test that handed it over.
#include <gtest/gtest.h>

#include "tests/support/memory_stream.h"

namespace {

void ReportBrokenRule(const char *rule) { ADD_FAILURE() << "the module broke a rule of stream use: " << rule; }

const bool installed = (MemoryStream::SetRuleReporter(ReportBrokenRule), true);

}  // namespace
