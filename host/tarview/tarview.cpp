// tarview.cpp - tarview's entry point: the command line, then the window.
//
//   tarview [ARCHIVE]       opens the window, with ARCHIVE listed in it
//   tarview --version       prints "tarview VERSION"
//   tarview --register      makes TAR archives open with tarview, for this user
//   tarview --unregister    takes that back
//   tarview --help          prints how to call it
//
// tarview is a window program, so Windows gives it no console; what it
// prints goes to the output it was started with (a pipe or a file), else to
// the console of the program that started it, else into a message box.
#include <windows.h>

#include <ole2.h>
#include <shellapi.h>
#include <string.h>

#include <string>
#include <vector>

#include "archive_session.h"
#include "association.h"
#include "main_window.h"

#ifndef TARVIEW_VERSION
#define TARVIEW_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "usage: tarview [ARCHIVE]\n"
    "       tarview --register | --unregister\n"
    "       tarview --help | --version\n";

const char kHelp[] =
    "\n"
    "Shows a TAR archive (plain or compressed) as folders in a window and\n"
    "extracts its members, through the TAR reader module beside tarview.exe.\n"
    "ARCHIVE is opened at the start; File > Open (Ctrl+O) or a file dropped\n"
    "on the window opens another, F5 reads the archive again.  Enter or a\n"
    "double click enters a folder, or opens a file with its program;\n"
    "Backspace goes up, Ctrl+F searches, and the rows' menu (right click,\n"
    "Shift+F10) extracts them.  Extract to... starts from a folder named\n"
    "after the archive; Extract selected (Ctrl+E) and Extract all\n"
    "(Ctrl+Shift+E) ask for the folder, and write the tree of the members'\n"
    "paths as tarhost extract does, from the folder the selection is in;\n"
    "with File > Flat layout, every file goes\n"
    "into the folder itself, as with tarhost's --flat.  View > Archive\n"
    "entries lists every header as the module sees it.\n"
    "\n"
    "--register makes every kind of TAR archive this build reads open with\n"
    "tarview for the current user (no administrator rights needed), and\n"
    "offers it under \"Open with\"; --unregister takes that back.\n";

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

// The extensions of every form of archive this build reads: those of the
// Open dialog's TAR patterns, the first pair of its filter.
std::vector<AssociatedExtension> ReadExtensions() {
    const std::string filter = SessionOpenFilter();
    const size_t description = filter.find('\0');
    if (description == std::string::npos) return {};
    const size_t patterns = description + 1;
    return ExtensionsOfPatterns(filter.substr(patterns, filter.find('\0', patterns) - patterns));
}

int Associate(bool registering) {
    wchar_t program[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
    if (length == 0 || length >= sizeof program / sizeof program[0]) {
        Say("tarview: cannot find its own program file\n", MB_ICONERROR);
        return 1;
    }
    std::wstring problem;
    const std::vector<AssociatedExtension> extensions = ReadExtensions();
    const bool done = registering ? WriteAssociation(program, extensions, &problem)
                                  : RemoveAssociation(extensions, &problem);
    if (!done) {
        std::string words;
        if (!NarrowPath(problem.c_str(), &words)) words = "a key could not be changed";
        Say(std::string("tarview: ") + (registering ? "cannot register: " : "cannot unregister: ") + words + "\n",
            MB_ICONERROR);
        return 1;
    }
    // "opens .tar .tgz ..., and is offered for .gz ...".
    std::string opened;
    std::string offered;
    for (const AssociatedExtension &one : extensions) {
        std::string extension;
        NarrowPath(one.extension.c_str(), &extension);
        std::string &list = one.archiveName ? opened : offered;
        list += (list.empty() ? "" : " ") + extension;
    }
    std::string said = registering ? "tarview now opens " + opened + " files for this user"
                                   : "tarview no longer opens " + opened + " files for this user";
    if (!offered.empty())
        said += registering ? ", and is offered for " + offered : ", nor is offered for " + offered;
    Say(said + "\n", MB_ICONINFORMATION);
    return 0;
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
        } else if (options && (argument == L"--register" || argument == L"--unregister")) {
            if (given.size() != 1) {
                Say(std::string("tarview: --register and --unregister take nothing else\n") + kUsage, MB_ICONERROR);
                return 1;
            }
            return Associate(argument == L"--register");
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
    // OLE too, for dragging files out and putting them on the clipboard.
    const HRESULT com = OleInitialize(nullptr);
    const int code = RunMainWindow(instance, path, show);
    if (SUCCEEDED(com)) OleUninitialize();
    return code;
}
