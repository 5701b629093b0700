// recording_box.cpp - see recording.h.
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"
#include "platform/recording.h"

namespace {
// Static storage starts zeroed, so count is 0 even before the first reset.
RecordedWarnings recorded;
}

RecordedWarnings *RecordedWarningsSeen() { return &recorded; }

void ResetRecordedWarnings() { memset(&recorded, 0, sizeof recorded); }

void PlatformMessageBox(void *ownerWindow, const char *text, const char *caption) {
    recorded.count += 1;
    recorded.lastOwner = ownerWindow;
    // Copied, so the record doesn't depend on the caller's buffer afterwards; text beyond 127
    // bytes is cut, still zero-terminated.
    snprintf(recorded.lastText, sizeof recorded.lastText, "%s", text);
    snprintf(recorded.lastCaption, sizeof recorded.lastCaption, "%s", caption);
}
