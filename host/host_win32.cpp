// host_win32.cpp - tarhost's system layer on Windows: LoadLibraryA, positioned
// ReadFile, file attributes and the console.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "host_platform.h"

const char kHostModuleFileName[] = "tarreader.dll";
const char kHostSeparator = '\\';

namespace {

// The system's text for an error code, without the line break and full stop
// it ends with, so that it reads as the tail of a message.
void SystemError(char *error, DWORD code) {
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, error, static_cast<DWORD>(kHostErrorSize),
                                        nullptr);
    if (length == 0) {
        snprintf(error, kHostErrorSize, "system error %lu", static_cast<unsigned long>(code));
        return;
    }
    size_t end = strlen(error);
    while (end > 0 && (error[end - 1] == '\r' || error[end - 1] == '\n' || error[end - 1] == ' ' ||
                       error[end - 1] == '.')) {
        --end;
    }
    error[end] = '\0';
}

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

int HostModuleBeside(const char *argv0, char *path, size_t pathSize, char *error) {
    (void)argv0;
    char executable[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        SystemError(error, GetLastError());
        return 0;
    }
    const char *slash = strrchr(executable, '\\');
    const char *forward = strrchr(executable, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    const int directoryLength = slash != nullptr ? static_cast<int>(slash - executable) : 0;
    const int written = snprintf(path, pathSize, "%.*s\\%s", directoryLength, executable,
                                 kHostModuleFileName);
    if (written < 0 || static_cast<size_t>(written) >= pathSize) {
        snprintf(error, kHostErrorSize, "the executable's directory name is too long");
        return 0;
    }
    return 1;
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

int HostOpenFile(const char *path, HostFile *file, char *error) {
    memset(file, 0, sizeof *file);
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        snprintf(error, kHostErrorSize, "is a directory");
        return kHostNotAFile;
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SystemError(error, GetLastError());
        return kHostOpenFailed;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        snprintf(error, kHostErrorSize, "not a regular file");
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
    return kHostOpened;
}

void HostCloseFile(HostFile *file) {
    if (AsHandle(file->handle) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(file->handle));
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

int32_t HostReadAt(HostFile *file, int64_t offset, void *buffer, int32_t count, char *error) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        // On a handle opened for synchronous use, the offset in OVERLAPPED
        // makes this a positioned read.
        OVERLAPPED at;
        memset(&at, 0, sizeof at);
        const auto position = static_cast<uint64_t>(offset + done);
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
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

int HostCheckDirectory(const char *path, char *error) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SystemError(error, GetLastError());
        return kHostNoSuchPath;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        snprintf(error, kHostErrorSize, "not a directory");
        return kHostNotDirectory;
    }
    return kHostIsDirectory;
}

int HostStderrIsTerminal() {
    // _isatty answers yes for every character device, NUL included; only a
    // console has a console mode.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) ? 1 : 0;
}

// The console's window owns the warning box, so that it stays in front of
// the window the user started tarhost from.  Null when there is none.
void *HostOwnerWindow() { return reinterpret_cast<void *>(GetConsoleWindow()); }
