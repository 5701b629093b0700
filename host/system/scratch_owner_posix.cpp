// scratch_owner_posix.cpp - scratch directories' owners on POSIX: the
// process id and its start time in clock ticks since boot, from
// /proc/PID/stat; without /proc no owner can be told and nothing is removed.
#include "scratch_owner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// When process started, or -1 when it is gone; -2 when this system does not
// say (no /proc).
long long StartOf(long long process) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%lld/stat", process);
    FILE *stat = fopen(path, "re");
    if (stat == nullptr) {
        if (errno != ENOENT) return -2;
        return access("/proc/self/stat", R_OK) == 0 ? -1 : -2;
    }
    char line[1024];
    const size_t got = fread(line, 1, sizeof line - 1, stat);
    fclose(stat);
    line[got] = '\0';
    // The command name in parentheses may hold spaces and parentheses; the
    // fields after the last ')' are numbered from 3, and the start time is 22.
    const char *at = strrchr(line, ')');
    if (at == nullptr) return -2;
    ++at;
    for (int field = 3; field < 22; ++field) {
        at = strchr(at + 1, ' ');
        if (at == nullptr) return -2;
    }
    return strtoll(at + 1, nullptr, 10);
}

long long OwnStart() {
    static const long long start = StartOf(static_cast<long long>(getpid()));
    return start;
}

// The owner a scratch directory's name gives, or false for a name that is
// none of ours.
bool OwnerOf(const char *name, long long *process, long long *start) {
    if (strncmp(name, kScratchPrefix, sizeof kScratchPrefix - 1) != 0) return false;
    int attempt = 0;
    char end = 0;
    return sscanf(name + sizeof kScratchPrefix - 1, "%lld-%lld-%d%c", process, start, &attempt, &end) == 3;
}

// Removes the files in the scratch directory name and then it; false when
// it holds anything else, or a step fails.
bool RemoveScratchDirectory(int parent, const char *name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return false;
    }
    bool emptied = true;
    while (dirent *entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        struct stat status;
        if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            unlinkat(fd, entry->d_name, 0) != 0) {
            emptied = false;
        }
    }
    closedir(listing);
    return emptied && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

void ScratchName(char *name, size_t size, int attempt) {
    snprintf(name, size, "%s%lld-%lld-%d", kScratchPrefix, static_cast<long long>(getpid()), OwnStart(), attempt);
}

void RemoveStaleScratch(const HostTreeDirectory &directory, std::vector<StaleScratch> *removed) {
    const int fd = openat(static_cast<int>(directory.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR *listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return;
    }
    std::vector<StaleScratch> stale;
    while (dirent *entry = readdir(listing)) {
        long long process = 0;
        long long start = 0;
        if (!OwnerOf(entry->d_name, &process, &start)) continue;
        const long long now = StartOf(process);
        // Alive under the same start, or nothing to tell by: left alone.
        if (now == -2 || now == start) continue;
        stale.push_back(StaleScratch{entry->d_name, process});
    }
    for (const StaleScratch &found : stale) {
        if (RemoveScratchDirectory(static_cast<int>(directory.handle), found.name.c_str()))
            removed->push_back(found);
    }
    closedir(listing);
}
