// win32.cpp - the platform layer on 32-bit Windows: the module start
// notification, the DLL's own string table, local time through the C
// runtime's 64-bit functions, and the raw file operations of an
// extraction's output (output.cpp holds the protocol).  File names go to the
// ANSI functions as the archive holds them, byte for byte.
#include <windows.h>

#include <time.h>

#include "platform/calendar.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "tarformat/names.h"

const PlatformNaming kPlatformNaming = {'\\', true};

int32_t PlatformNameCodePage() { return GetACP() == CP_UTF8 ? tarformat::kNamesUtf8 : tarformat::kNamesSingleByte; }

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reason;
    (void)reserved;
    return ModuleStartNotification(instance) != 0 ? TRUE : FALSE;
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

// Windows has no file without a name; the named one is deleted with its
// handle instead.
RawCreate OutputRawCreateAnonymous(OutputSystem *, const char *directory, intptr_t *handle) {
    (void)directory;
    (void)handle;
    return RawCreate::Unsupported;
}

RawCreate OutputRawCreateNamed(OutputSystem *, const char *path, intptr_t *handle) {
    // CREATE_NEW never opens a file or link that is already there.  DELETE
    // access is what the disposition and the move below need; no sharing
    // keeps anyone else from opening the file while it is written.
    HANDLE file = CreateFileA(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        *handle = reinterpret_cast<intptr_t>(file);
        return RawCreate::Created;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? RawCreate::Exists : RawCreate::Failed;
}

// The disposition, unlike FILE_FLAG_DELETE_ON_CLOSE, can be taken back, so
// the file is marked right after its creation and kept only once it is
// complete.  The system deletes a marked file when its last handle closes,
// which it does for a process that is terminated too.
bool OutputRawDeleteOnClose(OutputSystem *, intptr_t handle, bool deleteOnClose) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = deleteOnClose ? TRUE : FALSE;
    return SetFileInformationByHandle(AsHandle(handle), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool OutputRawWrite(OutputSystem *, intptr_t handle, const unsigned char *bytes, int32_t count) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(AsHandle(handle), bytes, static_cast<DWORD>(count), &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<int32_t>(written);
    }
    return true;
}

// Left to NTFS, which extends a file's allocation in large runs as it grows;
// setting it ahead would need calls the oldest supported systems lack.
void OutputRawReserve(OutputSystem *, intptr_t handle, int64_t offset, int64_t length) {
    (void)handle;
    (void)offset;
    (void)length;
}

bool OutputRawFlush(OutputSystem *, intptr_t handle) { return FlushFileBuffers(AsHandle(handle)) != 0; }

void OutputRawSetModified(OutputSystem *, intptr_t handle, int64_t seconds) {
    // FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    constexpr int64_t kStepsPerSecond = 10000000;
    const uint64_t steps = static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kStepsPerSecond;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
    written.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    (void)SetFileTime(AsHandle(handle), nullptr, nullptr, &written);
}

// Never asked for: no file here is without a name.
RawLink OutputRawLink(OutputSystem *, intptr_t handle, const char *path) {
    (void)handle;
    (void)path;
    return RawLink::Failed;
}

// Never asked for either: only a file without a name is copied.
bool OutputRawCopy(OutputSystem *, intptr_t from, intptr_t to, int64_t length) {
    (void)from;
    (void)to;
    (void)length;
    return false;
}

bool OutputRawExists(OutputSystem *, const char *path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool OutputRawMoveOpen(OutputSystem *, intptr_t handle, const char *to, bool replace) {
    // What MoveFileExA does after opening the file by its name, done on the
    // handle the file was written through.  The name goes to UTF-16 through
    // the code page of the ANSI file calls, so it is the name MoveFileExA
    // would give it, and a relative one is taken from the current
    // directory as there.
    struct {
        FILE_RENAME_INFO info;
        WCHAR rest[kTemporaryPathSize];
    } rename{};
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int length = MultiByteToWideChar(codePage, 0, to, -1, rename.info.FileName, kTemporaryPathSize);
    if (length <= 1) return false;  // the terminating zero counts
    rename.info.ReplaceIfExists = replace ? TRUE : FALSE;
    rename.info.RootDirectory = nullptr;
    rename.info.FileNameLength = static_cast<DWORD>((length - 1) * sizeof(WCHAR));
    return SetFileInformationByHandle(AsHandle(handle), FileRenameInfo, &rename, sizeof rename) != 0;
}

bool OutputRawMove(OutputSystem *, const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool OutputRawRemove(OutputSystem *, const char *path) { return DeleteFileA(path) != 0; }

bool OutputRawClose(OutputSystem *, intptr_t handle) { return CloseHandle(AsHandle(handle)) != 0; }

uint32_t OutputRawSeed(OutputSystem *) { return GetTickCount() ^ (GetCurrentProcessId() << 16); }
