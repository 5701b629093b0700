// win32.cpp - the platform layer on 32-bit Windows: the module start
// notification, the DLL's own string table, local time through the C
// runtime's 64-bit functions, and extraction files through CreateFileA and
// MoveFileExA.
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "platform/calendar.h"
#include "platform/output.h"
#include "platform/platform.h"

const PlatformNaming kPlatformNaming = {'\\', true};

namespace {

HANDLE AsHandle(const OutputFile *file) { return reinterpret_cast<HANDLE>(file->handle); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reason;
    (void)reserved;
    return ModuleStartNotification(instance) != 0 ? TRUE : FALSE;
}

int32_t OutputRawWrite(intptr_t handle, const unsigned char *bytes, int32_t count) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), bytes, static_cast<DWORD>(count), &written,
                       nullptr) ||
            written == 0) {
            return 0;
        }
        bytes += written;
        count -= static_cast<int32_t>(written);
    }
    return 1;
}

int32_t PlatformLoadText(void *instance, int32_t id, char *buffer, int32_t size) {
    const int length = LoadStringA(static_cast<HINSTANCE>(instance), static_cast<UINT>(id), buffer, size);
    if (length <= 0) buffer[0] = '\0';
    return length > 0 ? length : 0;
}

void PlatformPrepareLocalTime() { _tzset(); }

bool PlatformLocalTime(int64_t seconds, CalendarTime *out) {
    const __time64_t moment = seconds;
    struct tm local;
    if (_localtime64_s(&local, &moment) != 0) return false;
    CalendarFromTm(local, out);
    return true;
}

int32_t PlatformCreateOutput(const char *targetPath, int32_t size, OutputFile *file) {
    memset(file, 0, sizeof *file);
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    // Windows takes either slash between directories.
    const char *slash = strrchr(targetPath, '\\');
    const char *forward = strrchr(targetPath, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    const int directoryLength = slash != nullptr ? static_cast<int>(slash - targetPath + 1) : 0;

    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        const int written = snprintf(file->temporaryPath, sizeof file->temporaryPath,
                                     "%.*s~tarreader-%08x.part", directoryLength, targetPath, seed);
        if (written < 0 || written >= MAX_PATH) return 0;
        // CREATE_NEW never opens a file or link that is already there.
        HANDLE handle = CreateFileA(file->temporaryPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file->handle = reinterpret_cast<intptr_t>(handle);
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    }
    if (AsHandle(file) == INVALID_HANDLE_VALUE) return 0;

    if (OutputAttachBuffer(file, size) == 0) {
        CloseHandle(AsHandle(file));
        DeleteFileA(file->temporaryPath);
        return 0;
    }
    return 1;
}

// Left to NTFS, which extends a file's allocation in large runs as it grows;
// setting it ahead would need calls the oldest supported systems lack.
void OutputRawReserve(intptr_t handle, int64_t offset, int64_t length) {
    (void)handle;
    (void)offset;
    (void)length;
}

int32_t PlatformCommitOutput(OutputFile *file, const char *targetPath) {
    const bool flushed = OutputFlush(file) != 0;
    OutputReleaseBuffer(file);
    const bool closed = CloseHandle(AsHandle(file)) != 0;
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    if (flushed && closed && MoveFileExA(file->temporaryPath, targetPath, MOVEFILE_REPLACE_EXISTING)) {
        return 1;
    }
    DeleteFileA(file->temporaryPath);
    return 0;
}

void PlatformDiscardOutput(OutputFile *file) {
    OutputReleaseBuffer(file);
    if (AsHandle(file) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(file));
    file->handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    DeleteFileA(file->temporaryPath);
}
