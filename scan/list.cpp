// list.cpp - the directory: one record per header, grown in steps, capped at
// a fixed number of entries.
#include <string.h>

#include "scan/scan.h"
#include "tarformat/names.h"

namespace {

// Storage for the first entry: the fixed first block, zero-filled so that
// count and longestName start at 0.
EntryList *CreateList(MemoryServices *services) {
    auto *list = static_cast<EntryList *>(
        services->allocateZeroed(services, static_cast<size_t>(layout::kFirstBlockBytes), 1));
    if (list == nullptr) return nullptr;
    list->capacity = layout::kFirstCapacity;
    list->state = kListScanning;
    return list;
}

// Small steps while the list is small, larger ones after; the last growth
// comes with entry 921 and covers the whole limit.
EntryList *GrowList(MemoryServices *services, EntryList *list) {
    const int32_t step = list->capacity < layout::kGrowthSwitch ? layout::kSmallGrowth : layout::kLargeGrowth;
    const int32_t capacity = list->capacity + step;
    auto *grown = static_cast<EntryList *>(
        services->resize(services, list, static_cast<size_t>(layout::ListBlockBytes(capacity))));
    if (grown == nullptr) return nullptr;
    grown->capacity = capacity;
    return grown;
}

}  // namespace

int32_t AppendEntry(MemoryServices *services, EntryList **listInOut, const unsigned char *header, int32_t nameLimit,
                    int32_t size) {
    EntryList *list = *listInOut;
    if (list == nullptr) {
        list = CreateList(services);
        if (list == nullptr) return kAppendNoMemory;
    } else if (list->count >= layout::kMaxEntries) {
        return TR_OK;
    } else if (list->count == list->capacity) {
        list = GrowList(services, list);
        if (list == nullptr) return kAppendNoMemory;
    }

    EntryRecord *entry = &ListEntries(list)[list->count];
    const size_t length = strnlen(reinterpret_cast<const char *>(header), static_cast<size_t>(nameLimit));
    const int32_t shown = tarformat::ShowName(header, length, entry->name);
    if (shown > list->longestName) list->longestName = shown;
    entry->size = size;
    entry->year = kNoYear;
    entry->month = kNoDate;
    entry->day = kNoDate;
    entry->hour = kNoDate;
    entry->minute = kNoDate;

    list->count += 1;
    *listInOut = list;
    return TR_OK;
}
