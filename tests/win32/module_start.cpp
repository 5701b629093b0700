// module_start.cpp - in the test program the module's code is linked into an
// .exe, which the loader never sends a start notification.  Delivered here
// once, as the loader delivers it to tarreader.dll, so that the texts load
// through the same DllMain and the same string table (tarreader.rc is linked
// into the test program too).
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {
const BOOL started = DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_ATTACH, nullptr);
}
