// open.cpp - GetInterface and the handle's life: open, count, close.
#include <stdlib.h>
#include <string.h>

#include "interface/interface.h"

extern "C" ReaderInterface *TR_CALL GetInterface(ReaderInterface *table) {
    if (table == nullptr) return nullptr;
    table->openArchive = OpenArchive;
    table->closeArchive = CloseArchive;
    table->getEntryInfo = GetEntryInfo;
    table->extractEntry = ExtractEntry;
    table->getEntryCount = GetEntryCount;
    return table;
}

int32_t OpenArchiveWith(MemoryServices *services, HostStream *stream, void *ownerWindow, int32_t hostValue,
                        ArchiveHandle **handleOut) {
    // Checked first because the result is cleared next: every later failure leaves the caller a
    // null handle, not an old value.
    if (handleOut == nullptr) return TR_OPEN_FAILED;
    *handleOut = nullptr;
    if (stream == nullptr) return TR_OPEN_FAILED;

    auto *handle = static_cast<ArchiveHandle *>(services->allocate(services, sizeof(ArchiveHandle)));
    if (handle == nullptr) return TR_BAD_INDEX;
    // Zeroed so that list and entryCount are null and 0 until the scan has succeeded.
    memset(handle, 0, sizeof *handle);
    handle->stream = stream;
    handle->ownerWindow = ownerWindow;
    handle->hostValue = hostValue;

    EntryList *list = nullptr;
    // Index -1 and the empty path ask for the listing; ExtractEntry calls the same scan with a
    // real index and a target path.
    if (ScanArchive(ownerWindow, services, stream, &list, -1, "") != kScanOk) {
        // Released while the services are still open: a closed record
        // releases nothing.
        if (list != nullptr) services->release(services, list);
        services->release(services, handle);
        return TR_OPEN_FAILED;
    }
    handle->list = list;
    // An archive without entries still opens, with a null list. The count of 0 makes GetEntryInfo
    // and ExtractEntry refuse every index before they touch that list.
    handle->entryCount = list != nullptr ? list->count : 0;
    *handleOut = handle;
    return TR_OK;
}

extern "C" int32_t TR_CALL OpenArchive(HostStream *stream, void *ownerWindow, int32_t hostValue, int32_t reserved,
                                       ArchiveHandle **handleOut) {
    (void)reserved;
    MemoryServices services;
    SetupMemoryServices(&services, 1);
    const int32_t result = OpenArchiveWith(&services, stream, ownerWindow, hostValue, handleOut);
    // Ends only the services record: the handle and its list live on until CloseArchive frees
    // them.
    SetupMemoryServices(&services, 0);
    return result;
}

// The stream is the host's and is not touched here. A null list is fine, as free ignores null.
extern "C" void TR_CALL CloseArchive(ArchiveHandle *handle) {
    if (handle == nullptr) return;
    // Both blocks came from the heap through the open's memory services.
    free(handle->list);
    free(handle);
}

extern "C" int32_t TR_CALL GetEntryCount(ArchiveHandle *handle) {
    // A null handle counts as empty, so a host's loop over the entries simply does not run.
    return handle != nullptr ? handle->entryCount : 0;
}
