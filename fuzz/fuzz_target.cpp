// fuzz_target.cpp - the libFuzzer entry points around the driver.  Each
// process extracts into a scratch directory of its own, under
// $TARREADER_FUZZ_SCRATCH or the system's temporary directory, removed at
// exit and when a sanitizer ends the process.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <sanitizer/common_interface_defs.h>

#include "fuzz/driver.h"

namespace {

FuzzScratch scratch;

void RemoveScratch() { RemoveFuzzScratch(scratch); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    (void)argc;
    (void)argv;
    // Dates then depend on the input alone.
    setenv("TZ", "UTC0", 1);
    tzset();
    const char *base = getenv("TARREADER_FUZZ_SCRATCH");
    std::error_code error;
    const std::filesystem::path where = base != nullptr ? std::filesystem::path(base)
                                                        : std::filesystem::temp_directory_path(error);
    if (!PrepareFuzzScratch(where, &scratch)) {
        fprintf(stderr, "cannot make a scratch directory under %s\n", where.string().c_str());
        exit(1);
    }
    atexit(RemoveScratch);
    __sanitizer_set_death_callback(RemoveScratch);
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
