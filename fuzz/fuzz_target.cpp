// fuzz_target.cpp - the libFuzzer entry points around the driver; the
// process itself is set up as every fuzz target's is (target_process.h).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "fuzz/driver.h"
#include "fuzz/target_process.h"

namespace {

FuzzScratch scratch;

void RemoveScratch() { RemoveFuzzScratch(scratch); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    StartFuzzTargetProcess(&scratch, RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Not worth keeping: the driver would not run it.
    if (size > kFuzzMaxInputBytes) return -1;
    const std::string broken = RunFuzzInput(data, size, scratch);
    if (!broken.empty()) {
        fprintf(stderr, "tarreader fuzz: %s\n", broken.c_str());
        abort();
    }
    return 0;
}
