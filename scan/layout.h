/*
 * layout.h - the module's own numbers: the directory's record layout, its
 * growth and its limits, the copy chunk and the text buffers.  What a TAR
 * header holds and where is in tarformat/ (format/), shared with the hosts
 * and the tools; nothing here is known outside the module.
 */
#ifndef TARREADER_SCAN_LAYOUT_H
#define TARREADER_SCAN_LAYOUT_H

#include <stdint.h>

#include "tarformat/names.h"
#include "tarreader.h"

namespace layout {

// Directory limits; the two that hosts see are published in tarreader.h.
constexpr int32_t kMaxEntries = TR_MAX_ENTRIES;
constexpr int32_t kEntryNameSize = 52;  // name field of an EntryRecord
constexpr int32_t kFirstCapacity = 30;
constexpr int32_t kFirstBlockBytes = 2000;  // a new list: capacity 30
constexpr int32_t kSmallGrowth = 30;        // while capacity < kGrowthSwitch
constexpr int32_t kLargeGrowth = 100;
constexpr int32_t kGrowthSwitch = 100;
constexpr int32_t kListHeaderSize = 16;
constexpr int32_t kEntryRecordSize = 64;
static_assert(kEntryNameSize >= tarformat::kDisplayNameMax + 1, "a display name and its zero fit an entry");

// Copying a member goes through one buffer of this size.
constexpr int32_t kCopyChunk = 2000;

// A target path, with its terminating zero, fits this many bytes.
constexpr int32_t kPathSize = tarformat::kTargetPathSize;

// Warning texts load into buffers of this size.
constexpr int32_t kTextBufferSize = 128;

// Bytes a list block needs for a given capacity: the header, the entries and
// room for one entry more.
constexpr int32_t ListBlockBytes(int32_t capacity) {
    return capacity * kEntryRecordSize + kListHeaderSize + kEntryRecordSize;
}
static_assert(ListBlockBytes(kFirstCapacity) == kFirstBlockBytes, "first block is 2000 bytes");

}  // namespace layout

#endif
