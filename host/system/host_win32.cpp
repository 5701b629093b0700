// host_win32.cpp - tarhost's system layer on Windows: LoadLibraryA, positioned
// ReadFile and WriteFile, file attributes, temporary files deleted on close,
// the module's file name rules, the console and threads.
#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host_platform.h"

const char kHostModuleFileName[] = "tarreader.dll";
// The zip keeps the DLL beside tarhost.exe, as the build does.
const char kHostInstalledModule[] = "";
const char kHostModuleSoname[] = "";
const char kHostShellQuote = '"';
const char kHostSeparator = '\\';
const bool kHostWindowsNames = true;

void HostSystemError(char *error, unsigned long code) {
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, error, static_cast<DWORD>(kHostErrorSize), nullptr);
    if (length == 0) {
        snprintf(error, kHostErrorSize, "system error %lu", static_cast<unsigned long>(code));
        return;
    }
    size_t end = strlen(error);
    while (end > 0 &&
           (error[end - 1] == '\r' || error[end - 1] == '\n' || error[end - 1] == ' ' || error[end - 1] == '.')) {
        --end;
    }
    error[end] = '\0';
}

namespace {

void SystemError(char *error, DWORD code) { HostSystemError(error, code); }

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// On a handle opened for synchronous use, the offset in OVERLAPPED makes
// ReadFile and WriteFile positioned, leaving the file pointer alone.
OVERLAPPED At(int64_t position) {
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    const auto offset = static_cast<uint64_t>(position);
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

void *HostLoadDefaultModule(const char *argv0, char *path, size_t pathSize, char *error) {
    (void)argv0;
    char executable[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        SystemError(error, GetLastError());
        path[0] = '\0';
        return nullptr;
    }
    const char *slash = strrchr(executable, '\\');
    const char *forward = strrchr(executable, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    const int directoryLength = slash != nullptr ? static_cast<int>(slash - executable) : 0;
    const int written = snprintf(path, pathSize, "%.*s\\%s", directoryLength, executable, kHostModuleFileName);
    if (written < 0 || static_cast<size_t>(written) >= pathSize) {
        snprintf(error, kHostErrorSize, "the executable's directory name is too long");
        path[0] = '\0';
        return nullptr;
    }
    // Only beside the executable, by its full path: the system's search
    // would also try the current directory and PATH, where anyone may have
    // put a DLL.  A missing one is the loader's "module not found" for it.
    return HostLoadModule(path, error);
}

void *HostLoadModule(const char *path, char *error) {
    // A module that is missing a dependency would otherwise stop the run with
    // a dialog; the message below says the same on the console.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path);
    const DWORD code = GetLastError();
    SetErrorMode(previous);
    if (module == nullptr) SystemError(error, code);
    return reinterpret_cast<void *>(module);
}

void *HostFindFunction(void *module, const char *name) {
    FARPROC function = GetProcAddress(static_cast<HMODULE>(module), name);
    // FARPROC and the object pointer have the same size here; the caller
    // turns it back into the function type it expects.
    void *address = nullptr;
    static_assert(sizeof address == sizeof function, "function and object pointers differ");
    memcpy(&address, &function, sizeof address);
    return address;
}

void HostUnloadModule(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

void HostNoFile(HostFile *file) {
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    file->size = 0;
    file->modified = 0;
}

int HostOpenFile(const char *path, HostFile *file, char *error) {
    HostNoFile(file);
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        snprintf(error, kHostErrorSize, "a directory");
        return kHostNotAFile;
    }
    // Opening a pipe or a device does not wait here; what it is shows below.
    HANDLE handle =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SystemError(error, GetLastError());
        return kHostOpenFailed;
    }
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        CloseHandle(handle);
        snprintf(error, kHostErrorSize, "%s",
                 type == FILE_TYPE_PIPE   ? "a pipe"
                 : type == FILE_TYPE_CHAR ? "a character device"
                                          : "not a regular file");
        return kHostNotAFile;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) {
        SystemError(error, GetLastError());
        CloseHandle(handle);
        return kHostOpenFailed;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    file->size = size.QuadPart;
    int64_t ignored = 0;
    if (!HostFileNow(file, &ignored, &file->modified)) file->modified = 0;
    return kHostOpened;
}

// Windows has no per-process limit a run of ours meets.
bool HostOutOfDescriptors(char *error) {
    (void)error;
    return false;
}

bool HostFileNow(HostFile *file, int64_t *size, int64_t *modified) {
    const HANDLE handle = AsHandle(file->handle);
    LARGE_INTEGER now;
    FILETIME written;
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &now) ||
        !GetFileTime(handle, nullptr, nullptr, &written)) {
        return false;
    }
    *size = now.QuadPart;
    *modified = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return true;
}

void HostCloseFile(HostFile *file) {
    if (AsHandle(file->handle) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(file->handle));
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

int32_t HostReadAt(HostFile *file, int64_t offset, void *buffer, int32_t count, char *error) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        OVERLAPPED at = At(offset + done);
        DWORD got = 0;
        if (!ReadFile(AsHandle(file->handle), bytes + done, static_cast<DWORD>(count - done), &got, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            SystemError(error, code);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

void HostDescribeTemporaryDirectory(char *text, size_t size) {
    char directory[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length > MAX_PATH) snprintf(directory, sizeof directory, "%s", "the temporary directory");
    // GetTempPathA takes TMP, else TEMP, else the user's profile directory.
    const char *tmp = getenv("TMP");
    const char *temp = getenv("TEMP");
    const char *from = tmp != nullptr && tmp[0] != '\0'     ? "TMP"
                       : temp != nullptr && temp[0] != '\0' ? "TEMP"
                                                            : "neither TMP nor TEMP is set";
    snprintf(text, size, "%.400s (%s)", directory, from);
}

int HostCreateTemporary(HostFile *file, char *error) {
    HostNoFile(file);
    char directory[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length > MAX_PATH) {
        SystemError(error, GetLastError());
        return 0;
    }
    // GetTempFileNameA makes the file; it is opened again to be deleted when
    // its last handle closes, which the system does even for a killed
    // process.
    char path[MAX_PATH];
    if (GetTempFileNameA(directory, "thp", 0, path) == 0) {
        SystemError(error, GetLastError());
        return 0;
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SystemError(error, GetLastError());
        DeleteFileA(path);
        return 0;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    return 1;
}

int HostWriteAt(HostFile *file, int64_t offset, const void *buffer, int32_t count, char *error) {
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        OVERLAPPED at = At(offset + done);
        DWORD put = 0;
        if (!WriteFile(AsHandle(file->handle), bytes + done, static_cast<DWORD>(count - done), &put, &at)) {
            SystemError(error, GetLastError());
            return 0;
        }
        done += static_cast<int32_t>(put);
    }
    if (offset + count > file->size) file->size = offset + count;
    return 1;
}

namespace {

// The thread that waits in a read of standard input, for the console
// handler to cut the read short (CancelSynchronousIo); null while none does.
std::atomic<HANDLE> standardInputReader{nullptr};

HANDLE ThisThreadForCancelling() {
    thread_local HANDLE self = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    return self;
}

}  // namespace

int32_t HostReadStandardInput(void *buffer, int32_t count, char *error) {
    DWORD got = 0;
    if (HostInterruption() != 0) {
        snprintf(error, kHostErrorSize, "interrupted");
        return -1;
    }
    standardInputReader.store(ThisThreadForCancelling());
    const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(count), &got, nullptr);
    standardInputReader.store(nullptr);
    if (HostInterruption() != 0) {
        snprintf(error, kHostErrorSize, "interrupted");
        return -1;
    }
    if (!read) {
        const DWORD code = GetLastError();
        // The writer's end of a pipe closed: that is the end of the input.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        SystemError(error, code);
        return -1;
    }
    return static_cast<int32_t>(got);
}

int HostCheckDirectory(const char *path, char *error) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SystemError(error, GetLastError());
        return kHostNoSuchPath;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SystemError(error, ERROR_DIRECTORY);
        return kHostNotDirectory;
    }
    // The read-only attribute of a directory says nothing about creating
    // files in it; only trying says whether that is allowed.  The probe is
    // deleted when its handle closes.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        char probe[MAX_PATH + 32];
        const int written = snprintf(probe, sizeof probe, "%s\\~th%lx%x.tmp", path,
                                     static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        if (written < 0 || static_cast<size_t>(written) >= sizeof probe) return kHostIsDirectory;
        HANDLE handle = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                    nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return kHostIsDirectory;
        }
        const DWORD code = GetLastError();
        // A directory whose name leaves no room for the probe's may still
        // take shorter names; the extraction will tell.
        if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME) {
            return kHostIsDirectory;
        }
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            SystemError(error, code);
            return kHostNotWritable;
        }
    }
    return kHostIsDirectory;
}

void HostFindWriteFailure(const char *directory, const char *fileName, int64_t size, HostWriteFailure *found) {
    *found = HostWriteFailure{};
    char error[kHostErrorSize];
    if (HostCheckDirectory(directory, error) != kHostIsDirectory) {
        found->cause = kWriteCauseNotWritable;
        snprintf(found->detail, sizeof found->detail, "%s", error);
        return;
    }
    char target[MAX_PATH * 2];
    const int written = snprintf(target, sizeof target, "%s\\%s", directory, fileName);
    // Without the \\?\ form the ANSI calls take no longer path, and a
    // relative one counts as the full path it stands for.
    char full[MAX_PATH * 2];
    const DWORD fullLength = written > 0 && static_cast<size_t>(written) < sizeof target
                                 ? GetFullPathNameA(target, sizeof full, full, nullptr)
                                 : 0;
    if (fullLength == 0 || fullLength >= MAX_PATH) {
        found->cause = kWriteCausePathTooLong;
        found->limit = MAX_PATH - 1;
        found->length = fullLength > 0 ? static_cast<int64_t>(fullLength) : static_cast<int64_t>(sizeof target);
        return;
    }
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExA(directory, &available, nullptr, nullptr)) {
        const auto free = static_cast<int64_t>(available.QuadPart);
        // Whole clusters of 4 KiB, as NTFS gives them by default.
        const int64_t needed = (size + 4095) / 4096 * 4096;
        if (free < needed) {
            found->cause = kWriteCauseNoSpace;
            found->available = free;
            found->needed = size;
            return;
        }
    }
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        found->cause = kWriteCauseDirectoryInWay;
    } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        found->cause = kWriteCauseReadOnly;
    }
}

int HostNameCodePage() { return GetACP() == CP_UTF8 ? 1 : 0; }

bool HostFileNameUsable(const char *fileName) {
    for (const char *p = fileName; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || strchr("<>\"|?*", c) != nullptr) return false;
    }
    return true;
}

namespace {

// The name as the ANSI calls hand it to the file system: converted from the
// ANSI code page.  Empty when it cannot be converted.
std::wstring WideName(const char *name) {
    const int units = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide.data(), units);
    wide.resize(static_cast<size_t>(units - 1));
    return wide;
}

}  // namespace

bool HostSameFileName(const char *one, const char *other) {
    // Compared the way the file system compares names: after the code page's
    // conversion, without case, for every letter and not only A to Z, so
    // that "\xC4rger.txt" and "\xE4rger.txt" (CP1252) are one file here too.
    const std::wstring a = WideName(one);
    const std::wstring b = WideName(other);
    if (a.empty() || b.empty()) return strcmp(one, other) == 0;
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

std::string HostFoldedName(const char *name) {
    std::wstring wide = WideName(name);
    if (wide.empty()) return std::string(name);
    // CharUpperBuffW folds with the same table the file system uses, for
    // every script, whatever the user's locale.
    CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return std::string(reinterpret_cast<const char *>(wide.data()), wide.size() * sizeof(wchar_t));
}

bool HostOutputClosed(int code) {
    // The C runtime maps none of the pipe's errors to EPIPE (msvcrt says
    // EINVAL); the system's own code is still there right after the failed
    // write.  Windows answers a write to a pipe whose reader closed its end
    // with ERROR_NO_DATA, Wine with ERROR_PIPE_NOT_CONNECTED.
    const DWORD last = GetLastError();
    return code == EPIPE || last == ERROR_NO_DATA || last == ERROR_BROKEN_PIPE || last == ERROR_PIPE_NOT_CONNECTED;
}

int HostStdinIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ? 1 : 0;
}

int HostStderrIsTerminal() {
    // _isatty answers yes for every character device, NUL included; only a
    // console has a console mode.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) ? 1 : 0;
}

namespace {

// The console's output code page before the run changed it; 0 when it did not.
UINT consoleCodePageBefore = 0;

void RestoreConsoleCodePage() {
    if (consoleCodePageBefore != 0) SetConsoleOutputCP(consoleCodePageBefore);
}

std::atomic<bool> *interruptFlag = nullptr;
std::atomic<int> interruptedBy{0};
HANDLE runEnded = nullptr;

// The numbers the C runtime gives SIGINT and SIGBREAK, and POSIX SIGHUP.
constexpr int kCtrlC = 2;
constexpr int kCtrlBreak = 21;
constexpr int kConsoleClosed = 1;
// Windows ends the process about five seconds after the close event.
constexpr DWORD kCloseWait = 4500;

// A read of standard input that waits on its writer is cancelled.  The
// reader may be between its look at the flag and the read itself, where
// there is nothing to cancel yet: tried again for a while, as long as some
// thread is in a read.
constexpr int kCancelTries = 20;
constexpr DWORD kCancelPause = 5;

void CutStandardInputShort() {
    for (int attempt = 0; attempt < kCancelTries; ++attempt) {
        const HANDLE reader = standardInputReader.load();
        if (reader == nullptr) return;
        if (CancelSynchronousIo(reader)) return;
        Sleep(kCancelPause);
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int interruption = 0;
    switch (event) {
    case CTRL_C_EVENT:
        interruption = kCtrlC;
        break;
    case CTRL_BREAK_EVENT:
        interruption = kCtrlBreak;
        break;
    case CTRL_CLOSE_EVENT:
        interruption = kConsoleClosed;
        break;
    default:
        return FALSE;
    }
    int none = 0;
    if (!interruptedBy.compare_exchange_strong(none, interruption)) {
        // Told once already: the user means now.
        ExitProcess(static_cast<UINT>(HostInterruptedExit(interruption)));
    }
    if (interruptFlag != nullptr) interruptFlag->store(true);
    CutStandardInputShort();
    // The process ends when this returns from a close event: wait for the
    // run to discard its files and end by itself.
    if (event == CTRL_CLOSE_EVENT && runEnded != nullptr) WaitForSingleObject(runEnded, kCloseWait);
    return TRUE;
}

}  // namespace

void HostConsoleShowsNames() {
    if (GetACP() != CP_UTF8) return;
    // No console (output to a file or a pipe only): 0, and nothing to do.
    const UINT before = GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8) return;
    if (SetConsoleOutputCP(CP_UTF8)) {
        consoleCodePageBefore = before;
        atexit(RestoreConsoleCodePage);
    }
}

void HostCatchInterruptions(std::atomic<bool> *stop) {
    interruptFlag = stop;
    if (runEnded == nullptr) runEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int HostInterruption() { return interruptedBy.load(); }

const char *HostInterruptionName(int interruption) {
    switch (interruption) {
    case kCtrlC:
        return "Ctrl-C";
    case kCtrlBreak:
        return "Ctrl-Break";
    case kConsoleClosed:
        return "the console's closing";
    default:
        return "an interruption";
    }
}

void HostRunEnded() {
    if (runEnded != nullptr) SetEvent(runEnded);
}

// The console's window owns the warning box, so that it stays in front of
// the window the user started tarhost from.  Null when there is none.
void *HostOwnerWindow() { return reinterpret_cast<void *>(GetConsoleWindow()); }

int32_t HostProcessorCount() {
    // The processors the process may run on (start /affinity, a job
    // object), not all the machine has.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        int32_t count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
}
