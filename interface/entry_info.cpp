// entry_info.cpp - one directory entry in the host's record.
#include <stdio.h>
#include <string.h>

#include "interface/interface.h"

extern "C" int32_t TR_CALL GetEntryInfo(ArchiveHandle *handle, int32_t index, EntryInfo *info) {
    if (handle == nullptr || info == nullptr || index < 0 || index >= handle->entryCount) {
        return TR_BAD_INDEX;
    }
    const EntryRecord *entry = &ListEntries(handle->list)[index];
    snprintf(info->name, sizeof info->name, "%s", entry->name);
    info->size = entry->size;
    // Only the month tells whether a date was stored.
    if (entry->month == kNoDate) {
        info->dateText[0] = '\0';
        return TR_OK;
    }
    // Month first, then day and the four-digit year, then a 24-hour time;
    // "%.2d" zero-fills to two digits and leaves the year whole.  The scan
    // keeps years within 1 to 9999, so the text always fits.
    snprintf(info->dateText, sizeof info->dateText, "%.2d/%.2d/%.2d %.2d:%.2d", entry->month,
             entry->day, entry->year, entry->hour, entry->minute);
    return TR_OK;
}
