/*
 * recording.h - a warning box for tests: instead of showing anything, it
 * remembers each warning with its owner window.  Linked in place of the real
 * box, so the module's code is the same in tests and in the product.
 */
#ifndef TARREADER_PLATFORM_RECORDING_H
#define TARREADER_PLATFORM_RECORDING_H

#include <stdint.h>

struct RecordedWarnings {
    int32_t count;
    void *lastOwner;
    char lastText[128];
    char lastCaption[128];
};

// The warnings shown since the last ResetRecordedWarnings.
RecordedWarnings *RecordedWarningsSeen();
void ResetRecordedWarnings();

#endif
