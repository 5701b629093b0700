// win32_box.cpp - the warning box on Windows: modal, one OK button, owned by
// the host's window when there is one.
#include <windows.h>

#include "platform/platform.h"

void PlatformMessageBox(void *ownerWindow, const char *text, const char *caption) {
    MessageBoxA(static_cast<HWND>(ownerWindow), text, caption, MB_OK);
}
