// counting_services.h - MemoryServices over the heap that count what is
// live and refuse the n-th request on cue: the out-of-memory paths.
#ifndef TARREADER_TESTS_COUNTING_SERVICES_H
#define TARREADER_TESTS_COUNTING_SERVICES_H

#include <stddef.h>
#include <stdint.h>

#include "scan/scan.h"

struct CountingServices {
    MemoryServices services;  // first, so the module's record leads back here
    int32_t failAt = -1;      // this request (0 = first) answers null
    int32_t requests = 0;     // allocate, allocateZeroed and resize calls
    int32_t live = 0;         // blocks handed out and not released
    size_t lastSize = 0;      // bytes asked for by the last request
};

// Opens the record with counting operations.
void SetupCountingServices(CountingServices *counting, int32_t failAt = -1);

#endif
