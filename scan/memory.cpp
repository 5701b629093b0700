// memory.cpp - guarded heap operations.  A record that was closed answers
// null and releases nothing, so a late call through a stale record cannot
// reach the heap.
#include <stdlib.h>

#include "scan/scan.h"

namespace {

bool IsOpen(const MemoryServices *services) { return services->state == kServicesOpen; }

void *HeapAllocate(MemoryServices *services, size_t size) { return IsOpen(services) ? malloc(size) : nullptr; }

void *HeapAllocateZeroed(MemoryServices *services, size_t count, size_t size) {
    return IsOpen(services) ? calloc(count, size) : nullptr;
}

void HeapRelease(MemoryServices *services, void *block) {
    if (IsOpen(services)) free(block);
}

void *HeapResize(MemoryServices *services, void *block, size_t size) {
    return IsOpen(services) ? realloc(block, size) : nullptr;
}

}  // namespace

MemoryServices *SetupMemoryServices(MemoryServices *services, int32_t enable) {
    if (enable != 0) {
        services->state = kServicesOpen;
        services->allocate = HeapAllocate;
        services->allocateZeroed = HeapAllocateZeroed;
        services->release = HeapRelease;
        services->resize = HeapResize;
    } else {
        services->state = kServicesClosed;
    }
    return services;
}
