// tarview.cpp - tarview's entry point: the command line, then the window.
//
//   tarview [ARCHIVE]       opens the window, with ARCHIVE listed in it
//   tarview --version       prints "tarview VERSION"
//   tarview --help          prints how to call it
//
// tarview is a window program, so Windows gives it no console; what it
// prints goes to the output it was started with (a pipe or a file), else to
// the console of the program that started it, else into a message box.
#include <windows.h>

#include <shellapi.h>
#include <string.h>

#include <string>
#include <vector>

#include "main_window.h"

#ifndef TARVIEW_VERSION
#define TARVIEW_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: tarview [ARCHIVE]\n"
    "       tarview --help | --version\n";

const char kHelp[] =
    "\n"
    "Shows the entries of a TAR archive (plain or compressed) in a window\n"
    "and extracts them into a folder, through the TAR reader module beside\n"
    "tarview.exe.  ARCHIVE is opened at the start; File > Open (Ctrl+O) or a\n"
    "file dropped on the window opens another, F5 reads the archive again.\n"
    "Extract selected (Ctrl+E, or Enter on a selection) and Extract all\n"
    "(Ctrl+Shift+E) ask for the folder, and write the tree of the members'\n"
    "paths as tarhost extract does; with File > Flat layout, every file goes\n"
    "into the folder itself, as with tarhost's --flat.\n";

// Where the text went: 0 printed, -1 nowhere to print to.
int Print(const std::string &text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    bool attached = false;
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return -1;
        attached = true;
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            FreeConsole();
            return -1;
        }
    }
    DWORD written = 0;
    const bool ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
    if (attached) {
        CloseHandle(out);
        FreeConsole();
    }
    return ok ? 0 : -1;
}

void Say(const std::string &text, UINT icon) {
    if (Print(text) != 0) MessageBoxA(nullptr, text.c_str(), "tarview", MB_OK | icon);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> given;
    for (int i = 1; i < count; ++i) given.emplace_back(arguments[i]);
    LocalFree(arguments);

    std::wstring archive;
    bool options = true;
    for (const std::wstring &argument : given) {
        if (options && argument == L"--") {
            options = false;
        } else if (options && argument == L"--version") {
            Say(std::string("tarview ") + TARVIEW_VERSION + "\n", MB_ICONINFORMATION);
            return 0;
        } else if (options && (argument == L"--help" || argument == L"-h")) {
            Say(std::string(kUsage) + kHelp, MB_ICONINFORMATION);
            return 0;
        } else if (options && argument.size() > 1 && argument[0] == L'-') {
            std::string option;
            NarrowPath(argument.c_str(), &option);
            Say("tarview: unknown option " + option + "\n" + kUsage, MB_ICONERROR);
            return 1;
        } else if (archive.empty()) {
            archive = argument;
        } else {
            Say(std::string("tarview: one archive at a time\n") + kUsage, MB_ICONERROR);
            return 1;
        }
    }
    std::string path;
    if (!archive.empty() && !NarrowPath(archive.c_str(), &path)) {
        Say("tarview: the archive's path cannot be given to the module in this system's code page\n", MB_ICONERROR);
        return 1;
    }
    // The folder picker and the shell's dialogs are COM objects of this
    // thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const int code = RunMainWindow(instance, path, show);
    if (SUCCEEDED(com)) CoUninitialize();
    return code;
}
