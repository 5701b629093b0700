// scratch_owner_win32.cpp - scratch directories' owners on Windows: the
// process id and its creation time (FILETIME, 100 ns units), which
// OpenProcess and GetProcessTimes tell for a process that still runs.
#include "scratch_owner.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

// When process started, or -1 when it is gone; -2 when it runs but its
// times cannot be read (another user's), which counts as alive.
long long StartOf(DWORD process) {
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    // OpenProcess gives ERROR_INVALID_PARAMETER for an id that no process has; another refusal,
    // such as access denied, does not show that the process is gone.
    if (handle == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER ? -1 : -2;
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    DWORD code = 0;
    long long start = -2;
    // A finished process can still be opened while someone holds a handle to it, so its exit code
    // is asked before its times.
    if (GetExitCodeProcess(handle, &code) && code != STILL_ACTIVE) {
        start = -1;
    } else if (GetProcessTimes(handle, &created, &exited, &kernel, &user)) {
        // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
        start = static_cast<long long>((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                                       created.dwLowDateTime);
    }
    CloseHandle(handle);
    return start;
}

bool OwnerOf(const char *name, long long *process, long long *start) {
    if (strncmp(name, kScratchPrefix, sizeof kScratchPrefix - 1) != 0) return false;
    int attempt = 0;
    char end = 0;
    // The %c catches anything after the last number: after the prefix, "12-34-0" converts 3 items,
    // "12-34-0x" 4 and "12-34" only 2.
    return sscanf(name + sizeof kScratchPrefix - 1, "%lld-%lld-%d%c", process, start, &attempt, &end) == 3;
}

bool RemoveScratchDirectory(const std::string &path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    bool emptied = true;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
            const bool plain =
                (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
            // A directory or reparse point is kept and makes the result false, but the plain files
            // beside it still go.
            if (!plain || !DeleteFileA((path + "\\" + found.cFileName).c_str())) emptied = false;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return emptied && RemoveDirectoryA(path.c_str());
}

}  // namespace

void ScratchName(char *name, size_t size, int attempt) {
    // Read once, since the start time cannot change while the process runs.
    static const long long start = StartOf(GetCurrentProcessId());
    snprintf(name, size, "%s%lu-%lld-%d", kScratchPrefix, static_cast<unsigned long>(GetCurrentProcessId()), start,
             attempt);
}

void RemoveStaleScratch(const HostTreeDirectory &directory, std::vector<StaleScratch> *removed) {
    WIN32_FIND_DATAA found;
    const std::string pattern = directory.path + "\\" + kScratchPrefix + "*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<StaleScratch> stale;
    do {
        long long process = 0;
        long long start = 0;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            !OwnerOf(found.cFileName, &process, &start)) {
            continue;
        }
        const long long now = StartOf(static_cast<DWORD>(process));
        // A gone process gives -1, which differs from the start in the name. So does a reused id:
        // a name with start 5000 is stale when that id's process now started at 7000.
        if (now == -2 || now == start) continue;
        stale.push_back(StaleScratch{found.cFileName, process});
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // Removal waits until the search is closed, so the listing is not changed while it is being
    // read. Only directories that really went are reported.
    for (const StaleScratch &entry : stale) {
        if (RemoveScratchDirectory(directory.path + "\\" + entry.name)) removed->push_back(entry);
    }
}
