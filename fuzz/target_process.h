// target_process.h - what both libFuzzer targets do when their process
// starts: dates that depend on the input alone, and a scratch directory of
// the process's own under $TARREADER_FUZZ_SCRATCH or the system's temporary
// directory, removed at exit and when a sanitizer ends the process.  Only
// the fuzz targets include it: it needs the sanitizer runtime.
#ifndef TARREADER_FUZZ_TARGET_PROCESS_H
#define TARREADER_FUZZ_TARGET_PROCESS_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <system_error>

#include <sanitizer/common_interface_defs.h>

#include "fuzz/driver.h"

// removeScratch removes *scratch; it is called with no argument by atexit
// and the sanitizer, so it names the target's own scratch record.
inline void StartFuzzTargetProcess(FuzzScratch *scratch, void (*removeScratch)()) {
    setenv("TZ", "UTC0", 1);
    tzset();
    const char *base = getenv("TARREADER_FUZZ_SCRATCH");
    std::error_code error;
    const std::filesystem::path where = base != nullptr ? std::filesystem::path(base)
                                                        : std::filesystem::temp_directory_path(error);
    if (!PrepareFuzzScratch(where, scratch)) {
        fprintf(stderr, "cannot make a scratch directory under %s\n", where.string().c_str());
        exit(1);
    }
    atexit(removeScratch);
    __sanitizer_set_death_callback(removeScratch);
}

#endif
