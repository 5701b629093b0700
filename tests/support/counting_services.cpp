/*
 * Serves memory requests from the C heap while counting the requests made and the blocks still
 * live. Allocations and resizes pass through Refuse first, which makes one chosen request answer
 * null without touching the heap. SetupCountingServices fills the slots and resets the counts, so
 * it has to run before the record is used.
 */
#include "tests/support/counting_services.h"

#include <stdlib.h>

namespace {

CountingServices *Self(MemoryServices *services) { return reinterpret_cast<CountingServices *>(services); }

bool Refuse(CountingServices *self, size_t size) {
    self->lastSize = size;
    // Compares the count before raising it, so failAt 0 refuses the first request and -1 matches
    // none.
    return self->requests++ == self->failAt;
}

void *Allocate(MemoryServices *services, size_t size) {
    CountingServices *self = Self(services);
    if (Refuse(self, size)) return nullptr;
    void *block = malloc(size);
    if (block != nullptr) self->live += 1;
    return block;
}

void *AllocateZeroed(MemoryServices *services, size_t count, size_t size) {
    CountingServices *self = Self(services);
    if (Refuse(self, count * size)) return nullptr;
    void *block = calloc(count, size);
    if (block != nullptr) self->live += 1;
    return block;
}

void Release(MemoryServices *services, void *block) {
    if (block == nullptr) return;
    Self(services)->live -= 1;
    free(block);
}

void *Resize(MemoryServices *services, void *block, size_t size) {
    CountingServices *self = Self(services);
    // The old block stays valid and live after a refusal, so the caller must still release it.
    if (Refuse(self, size)) return nullptr;
    return realloc(block, size);
}

}  // namespace

void SetupCountingServices(CountingServices *counting, int32_t failAt) {
    *counting = CountingServices{};
    counting->failAt = failAt;
    counting->services.state = kServicesOpen;
    counting->services.allocate = Allocate;
    counting->services.allocateZeroed = AllocateZeroed;
    counting->services.release = Release;
    counting->services.resize = Resize;
}
