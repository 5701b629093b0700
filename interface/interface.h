/*
 * interface.h - the module's boundary: the archive handle and the five
 * operations handed out through GetInterface.  The table and the records the
 * host shares come from tarreader.h.
 */
#ifndef TARREADER_INTERFACE_INTERFACE_H
#define TARREADER_INTERFACE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "tarreader.h"
#include "scan/scan.h"

// One open archive.  The host sees only a pointer to it.
struct ArchiveHandle {
    int32_t hostValue;   // kept for the host, never read
    HostStream *stream;  // the host's; alive until CloseArchive
    void *ownerWindow;   // owns the warning during the open scan
    EntryList *list;     // null when the archive has no entry
    int32_t entryCount;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ArchiveHandle) == 20, "ArchiveHandle is five 32-bit fields");
static_assert(offsetof(ArchiveHandle, entryCount) == 16, "ArchiveHandle.entryCount at 16");
#endif

extern "C" {
TR_EXPORT ReaderInterface *TR_CALL GetInterface(ReaderInterface *table);
int32_t TR_CALL OpenArchive(HostStream *stream, void *ownerWindow, int32_t hostValue, int32_t reserved,
                            ArchiveHandle **handleOut);
void TR_CALL CloseArchive(ArchiveHandle *handle);
int32_t TR_CALL GetEntryInfo(ArchiveHandle *handle, int32_t index, EntryInfo *info);
int32_t TR_CALL ExtractEntry(ArchiveHandle *handle, int32_t index, const char *directory, int32_t reserved1,
                             int32_t reserved2);
int32_t TR_CALL GetEntryCount(ArchiveHandle *handle);
}

// OpenArchive with the caller's memory services, which must be open; the
// handle and the list both come from them.  Lets a caller see every
// allocation the open makes and refuse any one of them.
int32_t OpenArchiveWith(MemoryServices *services, HostStream *stream, void *ownerWindow, int32_t hostValue,
                        ArchiveHandle **handleOut);

// Joins directory, separator and file name into path (layout::kPathSize
// bytes).  False when the result would not fit (tarformat::TargetPathFits).
// The file name is tarformat::ExtractedFileName of the entry's display name,
// and must be one tarformat::FileNameAllowed allows.
bool JoinTargetPath(char *path, const char *directory, char separator, const char *fileName);

#endif
