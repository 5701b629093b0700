// entry_info.cpp - one directory entry in the host's record.
//
// A host lists by asking for every entry in turn, so this runs once per
// entry on the listing's hot path; the text is put together by hand rather
// than through the formatted-print machinery, which cost more than the whole
// header scan.
#include <string.h>

#include "interface/interface.h"

namespace {

// What "%.2d" prints for a value of 0 or more: at least two digits,
// zero-filled.  Answers the position after the digits.
char *PutNumber(char *at, int32_t value) {
    char digits[10];
    int32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    if (count < 2) digits[count++] = '0';
    while (count > 0) *at++ = digits[--count];
    return at;
}

}  // namespace

extern "C" int32_t TR_CALL GetEntryInfo(ArchiveHandle *handle, int32_t index, EntryInfo *info) {
    if (handle == nullptr || info == nullptr || index < 0 || index >= handle->entryCount) {
        return TR_BAD_INDEX;
    }
    const EntryRecord *entry = &ListEntries(handle->list)[index];
    // The stored name always ends within its field.
    const size_t length = strnlen(entry->name, sizeof entry->name - 1);
    memcpy(info->name, entry->name, length);
    info->name[length] = '\0';
    info->size = entry->size;
    // Only the month tells whether a date was stored.
    if (entry->month == kNoDate) {
        info->dateText[0] = '\0';
        return TR_OK;
    }
    // Month first, then day and the four-digit year, then a 24-hour time.
    // The scan keeps years within 1 to 9999, so the 16 characters and the
    // zero always fit the field.
    char *at = info->dateText;
    at = PutNumber(at, entry->month);
    *at++ = '/';
    at = PutNumber(at, entry->day);
    *at++ = '/';
    at = PutNumber(at, entry->year);
    *at++ = ' ';
    at = PutNumber(at, entry->hour);
    *at++ = ':';
    at = PutNumber(at, entry->minute);
    *at = '\0';
    return TR_OK;
}
