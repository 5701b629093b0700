// extract.cpp - writing one listed member into the host's directory.
#include <stdio.h>
#include <string.h>

#include "interface/interface.h"
#include "platform/platform.h"
#include "tarformat/names.h"

bool JoinTargetPath(char *path, const char *directory, char separator, const char *fileName) {
    if (!tarformat::TargetPathFits(strlen(directory), strlen(fileName))) return false;
    // One separator even after a directory that already ends in one, as the
    // host's file system takes it.
    const int written =
        snprintf(path, static_cast<size_t>(layout::kPathSize), "%s%c%s", directory, separator, fileName);
    return written >= 0 && written < layout::kPathSize;
}

extern "C" int32_t TR_CALL ExtractEntry(ArchiveHandle *handle, int32_t index, const char *directory,
                                        int32_t reserved1, int32_t reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (handle == nullptr || index < 0 || index >= handle->entryCount) return TR_BAD_INDEX;
    // No directory, or an empty one: the joined path would begin at the
    // root of the file system, a place the host never named.
    if (directory == nullptr || directory[0] == '\0') return TR_FAILED;

    const char *fileName =
        tarformat::ExtractedFileName(ListEntries(handle->list)[index].name, kPlatformNaming.windowsRules);
    if (!tarformat::FileNameAllowed(fileName, kPlatformNaming.windowsRules, PlatformNameCodePage()))
        return TR_FAILED;
    char path[layout::kPathSize];
    if (!JoinTargetPath(path, directory, kPlatformNaming.separator, fileName)) return TR_FAILED;

    // The extraction mode of the scan builds no list, so the services are
    // never asked for memory and there is nothing to release afterwards.
    MemoryServices services;
    SetupMemoryServices(&services, 1);
    EntryList *list = nullptr;
    const int32_t result = ScanArchive(nullptr, &services, handle->stream, &list, index, path);
    SetupMemoryServices(&services, 0);
    return result == kScanOk ? TR_OK : TR_FAILED;
}
