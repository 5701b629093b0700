// tree_win32.cpp - the tree's system calls on Windows: paths through the
// ANSI calls, each directory on the way checked to be no reparse point and
// held open so that it cannot be renamed or removed while the run lasts.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "host_platform.h"
#include "replace.h"
#include "tree_platform.h"

#include "scratch_owner.h"

const bool kHostBackslashSeparates = true;
const char kHostLinkKind[] = "a reparse point (a symbolic link or junction)";
const bool kHostTreeHoldsAbove = true;

namespace {


void SystemError(char *error, DWORD code) { HostSystemError(error, code); }

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

void Identify(const BY_HANDLE_FILE_INFORMATION &information, HostTreeDirectory *directory) {
    directory->device = information.dwVolumeSerialNumber;
    directory->node = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

std::string Inside(const HostTreeDirectory &directory, const char *name) { return directory.path + "\\" + name; }

// Opens a directory's own entry, never what a reparse point there leads to.
// Without FILE_SHARE_DELETE, so that nobody renames or removes it while the
// handle is open; FILE_WRITE_ATTRIBUTES, so that its time can be set last.
HANDLE OpenEntry(const std::string &path, DWORD share) {
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, share, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

FILETIME FileTimeOf(int64_t seconds) {
    // FILETIME counts 100-nanosecond steps from 1601-01-01 UTC.
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    constexpr int64_t kStepsPerSecond = 10000000;
    const uint64_t steps = static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kStepsPerSecond;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    return time;
}

bool Exists(DWORD code) { return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS; }

// Puts what made at temporary in place of name in one step.
int MoveOver(const HostTreeDirectory &directory, const char *temporary, const char *name, char *error) {
    const std::string from = Inside(directory, temporary);
    if (MoveFileExA(from.c_str(), Inside(directory, name).c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesA(from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryA(from.c_str());
    } else {
        DeleteFileA(from.c_str());
    }
    SystemError(error, code);
    return 0;
}

// A symbolic link made in directory and moved over its target.
struct SymlinkMaking {
    Replacement replacement;  // first: ReplaceName hands this address back
    const HostTreeDirectory *directory;
    const char *name;  // the target's own name: taken there, it is not replaced
    const std::string *windowsTarget;
    DWORD flags;
    bool *unsupported;
};

int MakeSymlink(Replacement *replacement, const char *name, char *error) {
    auto *making = reinterpret_cast<SymlinkMaking *>(replacement);
    const std::string path = Inside(*making->directory, name);
    BOOLEAN made = CreateSymbolicLinkA(path.c_str(), making->windowsTarget->c_str(), making->flags);
    DWORD code = made ? 0 : GetLastError();
    // Systems before Windows 10 1703 do not know the unprivileged flag.
    if (!made && code == ERROR_INVALID_PARAMETER) {
        made =
            CreateSymbolicLinkA(path.c_str(), making->windowsTarget->c_str(),
                                making->flags & ~static_cast<DWORD>(SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
        code = made ? 0 : GetLastError();
    }
    // Wine answers success and makes nothing: only a link that is there
    // counts as made.
    if (made && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        made = FALSE;
        code = ERROR_NOT_SUPPORTED;
    }
    if (made) return kStepMade;
    if (Exists(code) && name != making->name) return kStepTaken;
    *making->unsupported = code == ERROR_PRIVILEGE_NOT_HELD || code == ERROR_NOT_SUPPORTED ||
                           code == ERROR_CALL_NOT_IMPLEMENTED || code == ERROR_INVALID_FUNCTION;
    SystemError(error, code);
    return kStepFailed;
}

// A hard link to existing made in directory and moved over its target.
struct HardLinkMaking {
    Replacement replacement;  // first: ReplaceName hands this address back
    const HostTreeDirectory *directory;
    const std::string *existing;
};

int MakeHardLink(Replacement *replacement, const char *name, char *error) {
    auto *making = reinterpret_cast<HardLinkMaking *>(replacement);
    if (CreateHardLinkA(Inside(*making->directory, name).c_str(), making->existing->c_str(), nullptr))
        return kStepMade;
    const DWORD code = GetLastError();
    if (Exists(code)) return kStepTaken;
    SystemError(error, code);
    return kStepFailed;
}

int MoveSymlinkOver(Replacement *replacement, const char *temporary, const char *name, char *error) {
    return MoveOver(*reinterpret_cast<SymlinkMaking *>(replacement)->directory, temporary, name, error);
}

int MoveHardLinkOver(Replacement *replacement, const char *temporary, const char *name, char *error) {
    return MoveOver(*reinterpret_cast<HardLinkMaking *>(replacement)->directory, temporary, name, error);
}

}  // namespace

void HostTemporaryName(char *name, size_t size, const char *what, int attempt) {
    static unsigned counter = 0;
    snprintf(name, size, ".tarhost-%s-%lx-%x-%x", what, static_cast<unsigned long>(GetCurrentProcessId()),
             counter++, static_cast<unsigned>(attempt));
}

void HostNameTakenError(char *error) { SystemError(error, ERROR_FILE_EXISTS); }

int HostTreeOpenRoot(const char *path, HostTreeDirectory *root, char *error) {
    // The root is the user's choice: a reparse point there is followed.
    HANDLE handle = CreateFileA(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SystemError(error, GetLastError());
        return 0;
    }
    root->handle = reinterpret_cast<intptr_t>(handle);
    root->path = path;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(handle, &information)) Identify(information, root);
    // One separator between the root and what follows, also after "C:\".
    while (root->path.size() > 1 && (root->path.back() == '\\' || root->path.back() == '/')) root->path.pop_back();
    return 1;
}

int HostTreeOpenChild(const HostTreeDirectory &parent, const char *name, bool create, HostTreeDirectory *child,
                      bool *created, char *error) {
    *created = false;
    const std::string path = Inside(parent, name);
    if (create && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD missing = GetLastError();
        if (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) {
            if (CreateDirectoryA(path.c_str(), nullptr)) {
                *created = true;
            } else if (!Exists(GetLastError())) {
                SystemError(error, GetLastError());
                return kHostStepFailed;
            }
        }
    }
    HANDLE handle = OpenEntry(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle == INVALID_HANDLE_VALUE) {
        SystemError(error, GetLastError());
        return kHostStepFailed;
    }
    // What the handle is, asked of the handle itself, and of the name now
    // that the open handle keeps it on this directory: Wine shows a link
    // only in the attributes of its name.
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) {
        SystemError(error, GetLastError());
        CloseHandle(handle);
        return kHostStepFailed;
    }
    const DWORD named = GetFileAttributesA(path.c_str());
    if (named != INVALID_FILE_ATTRIBUTES) information.dwFileAttributes |= named & FILE_ATTRIBUTE_REPARSE_POINT;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        return kHostStepLink;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return kHostStepNotDirectory;
    }
    child->handle = reinterpret_cast<intptr_t>(handle);
    child->path = path;
    Identify(information, child);
    return kHostStepOpened;
}

void HostTreeClose(HostTreeDirectory *directory) {
    if (directory->handle != -1 && AsHandle(directory->handle) != INVALID_HANDLE_VALUE) {
        CloseHandle(AsHandle(directory->handle));
    }
    directory->handle = -1;
}

int HostTreeEntryKind(const HostTreeDirectory &directory, const char *name) {
    const DWORD attributes = GetFileAttributesA(Inside(directory, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kHostEntryMissing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kHostEntryLink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kHostEntryDirectory;
    return kHostEntryFile;
}

bool HostTreeModuleTarget(const HostTreeDirectory &directory, bool withProc, char *target, size_t size) {
    (void)withProc;
    const int written = snprintf(target, size, "%s", directory.path.c_str());
    return written >= 0 && static_cast<size_t>(written) < size;
}

bool HostTreeProcWorks(const HostTreeDirectory &root) {
    (void)root;
    return false;
}

int HostTreeSymlink(const HostTreeDirectory &directory, const char *name, const char *target, bool *unsupported,
                    char *error) {
    *unsupported = false;
    // Windows reads only backslashes between the parts of a link's target,
    // and must be told whether it leads to a directory.
    std::string windowsTarget(target);
    for (char &c : windowsTarget) {
        if (c == '/') c = '\\';
    }
    const bool absolute = windowsTarget.size() >= 2 && (windowsTarget[0] == '\\' || windowsTarget[1] == ':');
    const std::string resolved = absolute ? windowsTarget : directory.path + "\\" + windowsTarget;
    const DWORD targetAttributes = GetFileAttributesA(resolved.c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (targetAttributes != INVALID_FILE_ATTRIBUTES && (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    const int kind = HostTreeEntryKind(directory, name);
    if (kind == kHostEntryDirectory) {
        snprintf(error, kHostErrorSize, "a directory is there");
        return 0;
    }
    SymlinkMaking making = {
        {MakeSymlink, MoveSymlinkOver, "link"}, &directory, name, &windowsTarget, flags, unsupported};
    return ReplaceName(&making.replacement, name, kind != kHostEntryMissing, error);
}

int HostTreeHardLink(const HostTreeDirectory &from, const char *fromName, const HostTreeDirectory &to,
                     const char *toName, char *error) {
    const std::string existing = Inside(from, fromName);
    HardLinkMaking making = {{MakeHardLink, MoveHardLinkOver, "hard"}, &to, &existing};
    return ReplaceName(&making.replacement, toName, false, error);
}

int HostTreeRename(const HostTreeDirectory &from, const char *fromName, const HostTreeDirectory &to,
                   const char *toName, char *error) {
    if (MoveFileExA(Inside(from, fromName).c_str(), Inside(to, toName).c_str(), MOVEFILE_REPLACE_EXISTING))
        return 1;
    SystemError(error, GetLastError());
    return 0;
}

int HostTreeRemove(const HostTreeDirectory &directory, const char *name, char *error) {
    const std::string path = Inside(directory, name);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A link to a directory is removed as a directory, without touching
    // what it leads to.
    const bool directoryLink = attributes != INVALID_FILE_ATTRIBUTES &&
                               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directoryLink ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str())) return 1;
    SystemError(error, GetLastError());
    return 0;
}

int HostTreeSetFileMode(const HostTreeDirectory &directory, const char *name, uint32_t mode, char *error) {
    // Windows files have no permission bits; the owner's missing write bit
    // is the one that has a counterpart.
    if ((mode & 0200u) != 0) return 1;
    const std::string path = Inside(directory, name);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SystemError(error, GetLastError());
        return 0;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        snprintf(error, kHostErrorSize, "it is a reparse point");
        return 0;
    }
    if (SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY)) return 1;
    SystemError(error, GetLastError());
    return 0;
}

int HostTreeSetDirectoryMode(const HostTreeDirectory &directory, uint32_t mode, char *error) {
    // A directory's read-only attribute does not keep anyone from writing in
    // it (Explorer takes it as a mark of a customised folder): nothing to do.
    (void)directory;
    (void)mode;
    (void)error;
    return 1;
}

int HostTreeSetDirectoryTime(const HostTreeDirectory &directory, int64_t mtime, char *error) {
    const FILETIME written = FileTimeOf(mtime);
    if (SetFileTime(AsHandle(directory.handle), nullptr, nullptr, &written)) return 1;
    SystemError(error, GetLastError());
    return 0;
}

int HostTreeSetLinkTime(const HostTreeDirectory &directory, const char *name, int64_t mtime, char *error) {
    HANDLE handle = OpenEntry(Inside(directory, name), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (handle == INVALID_HANDLE_VALUE) {
        SystemError(error, GetLastError());
        return 0;
    }
    const FILETIME written = FileTimeOf(mtime);
    const BOOL set = SetFileTime(handle, nullptr, nullptr, &written);
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (set) return 1;
    SystemError(error, code);
    return 0;
}

int HostTreeMakeScratch(const HostTreeDirectory &directory, HostTreeDirectory *child, std::string *name,
                        char *error) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        char candidate[kHostScratchNameMax + 1];
        ScratchName(candidate, sizeof candidate, attempt);
        const std::string path = Inside(directory, candidate);
        if (!CreateDirectoryA(path.c_str(), nullptr)) {
            if (Exists(GetLastError())) continue;
            SystemError(error, GetLastError());
            return 0;
        }
        // Hidden like a dot file on POSIX; removed again at the run's end.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
        HANDLE handle = OpenEntry(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (handle == INVALID_HANDLE_VALUE) {
            SystemError(error, GetLastError());
            RemoveDirectoryA(path.c_str());
            return 0;
        }
        child->handle = reinterpret_cast<intptr_t>(handle);
        child->path = path;
        BY_HANDLE_FILE_INFORMATION information;
        if (GetFileInformationByHandle(handle, &information)) Identify(information, child);
        *name = candidate;
        return 1;
    }
    SystemError(error, ERROR_FILE_EXISTS);
    return 0;
}

int HostTreeRemoveDirectory(const HostTreeDirectory &directory, const char *name) {
    return RemoveDirectoryA(Inside(directory, name).c_str()) ? 1 : 0;
}

// Handles are not counted against a small limit here.
void HostTreeRaiseOpenLimit() {}

int64_t HostTreeOpenLimit() { return kHostTreeHandles; }

uint32_t HostTreeCreationMask() { return 0; }

uint32_t HostTreeModuleFileMode() { return 0666; }
