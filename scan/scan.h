/*
 * scan.h - reading an archive: the header scan in its listing and extraction
 * modes, the directory it builds, and the guarded heap operations that the
 * directory is allocated through.
 *
 * The HostStream record itself is part of the public contract and lives in
 * tarreader.h; this file adds the thin wrappers that are the only callers of
 * its slots.
 */
#ifndef TARREADER_SCAN_SCAN_H
#define TARREADER_SCAN_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include "tarreader.h"
#include "platform/platform.h"
#include "scan/layout.h"

// One directory entry.  The date fields hold 255 (year -1) until a date was
// converted.
struct EntryRecord {
    int32_t size;
    int32_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    char name[layout::kEntryNameSize];
};
static_assert(sizeof(EntryRecord) == layout::kEntryRecordSize, "EntryRecord is 64 bytes");
static_assert(offsetof(EntryRecord, size) == 0, "EntryRecord.size at 0");
static_assert(offsetof(EntryRecord, year) == 4, "EntryRecord.year at 4");
static_assert(offsetof(EntryRecord, month) == 8, "EntryRecord.month at 8");
static_assert(offsetof(EntryRecord, minute) == 11, "EntryRecord.minute at 11");
static_assert(offsetof(EntryRecord, name) == 12, "EntryRecord.name at 12");

constexpr uint8_t kNoDate = 255;
constexpr int32_t kNoYear = -1;

constexpr uint8_t kListScanning = 3;
constexpr uint8_t kListComplete = 5;

// The directory header; the entries follow it in the same heap block (see
// ListEntries), so the whole list is released with one free.  Nothing in the
// module reads longestName or state after the scan; they are kept because
// the directory's layout is fixed, and tools that inspect a handle's list
// (a debugger, a host's diagnostics) find both where the layout puts them.
struct EntryList {
    int32_t count;
    int32_t capacity;
    int32_t longestName;
    uint8_t state;
    uint8_t padding[3];
};
static_assert(sizeof(EntryList) == layout::kListHeaderSize, "EntryList header is 16 bytes");
static_assert(offsetof(EntryList, state) == 12, "EntryList.state at 12");

inline EntryRecord *ListEntries(EntryList *list) {
    return reinterpret_cast<EntryRecord *>(reinterpret_cast<unsigned char *>(list) + layout::kListHeaderSize);
}
inline const EntryRecord *ListEntries(const EntryList *list) {
    return reinterpret_cast<const EntryRecord *>(reinterpret_cast<const unsigned char *>(list) +
                                                 layout::kListHeaderSize);
}

// Heap operations behind a state check, so that a record that was closed can
// no longer hand out memory.  Blocks come from malloc, so a list may also be
// released with free directly.
struct MemoryServices;
using AllocateOperation = void *(*)(MemoryServices *services, size_t size);
using AllocateZeroedOperation = void *(*)(MemoryServices *services, size_t count, size_t size);
using ReleaseOperation = void (*)(MemoryServices *services, void *block);
using ResizeOperation = void *(*)(MemoryServices *services, void *block, size_t size);

constexpr int32_t kServicesOpen = 2;
constexpr int32_t kServicesClosed = 0;

struct MemoryServices {
    int32_t state;
    AllocateOperation allocate;
    AllocateZeroedOperation allocateZeroed;
    ReleaseOperation release;
    ResizeOperation resize;
};

// enable != 0: open the record and fill its operations; 0: close it.
MemoryServices *SetupMemoryServices(MemoryServices *services, int32_t enable);

// Adds one entry for the header block just read.  The name is the text at the
// block's start, ending at its first zero byte or after nameLimit bytes.
// Answers 0 when the entry was added or refused at the limit, 98 when no
// storage was obtained; *listInOut then still holds the old list.
int32_t AppendEntry(MemoryServices *services, EntryList **listInOut, const unsigned char *header, int32_t nameLimit,
                    int32_t size);

// AppendEntry's answer when no storage was obtained; the scan turns it into
// kScanNoMemory and never lets it reach a host.
constexpr int32_t kAppendNoMemory = 98;

// Scan results beyond the public codes.
constexpr int32_t kScanOk = 0;
constexpr int32_t kScanStreamFailure = 1;
constexpr int32_t kScanNoMemory = 2;

// Walks the archive from its first byte.  index < 0 lists: *listOut receives
// the directory (null when the archive has no header).  index >= 0 extracts the
// member at that position among all headers into targetPath; the result is
// then 0 only when the file was written whole, and 1 otherwise, including
// when the position was never reached, a corrupted header came first, or the
// member's data are not a file's contents: a link, device, directory or
// FIFO, which has none, or a GNU sparse member or a continuation from an
// earlier volume.  The archive ends at a header that begins with a zero
// byte, or at a block the stream cannot fill.
int32_t ScanArchive(void *ownerWindow, MemoryServices *services, HostStream *stream, EntryList **listOut,
                    int32_t index, const char *targetPath);

// Moves the stream from position (just after a header) past size bytes of
// member data.  0 when it stands at the next header, 1 when it cannot move.
int32_t SkipMemberData(HostStream *stream, int32_t position, int32_t size);

// Copies size bytes from the stream into a new file at targetPath, which
// then takes the modification time modified when that is known.  The file
// appears under that name only once all of it was written; 0 then, else 1.
int32_t WriteMember(const char *targetPath, int32_t size, ModificationTime modified, HostStream *stream);

// The only callers of the host's slots.  StreamRead answers -1 for an answer
// no stream may give (negative, or more than was asked for).
int32_t StreamRewind(HostStream *stream);
int32_t StreamRead(HostStream *stream, void *buffer, int32_t count);
int32_t StreamSeek(HostStream *stream, int32_t position);
int32_t StreamTell(HostStream *stream);
void StreamFinish(HostStream *stream);

#endif
