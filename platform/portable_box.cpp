// portable_box.cpp - the warning box where there are no windows: caption and
// text as one line on standard error, which a console host's user sees.
#include <stdio.h>

#include "platform/platform.h"

void PlatformMessageBox(void *ownerWindow, const char *text, const char *caption) {
    (void)ownerWindow;
    fprintf(stderr, "%s: %s\n", caption, text);
    fflush(stderr);
}
