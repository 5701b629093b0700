// host_posix.cpp - tarhost's system layer on POSIX: dlopen, pread, stat and
// isatty.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_platform.h"

const char kHostModuleFileName[] = "libtarreader.so";
const char kHostSeparator = '/';

namespace {

void SystemError(char *error, int code) { snprintf(error, kHostErrorSize, "%s", strerror(code)); }

}  // namespace

int HostModuleBeside(const char *argv0, char *path, size_t pathSize, char *error) {
    char executable[PATH_MAX];
    // /proc names the file that is running even when it was started through
    // a link or found on PATH; argv[0] is only a hint of where it came from.
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        if (strchr(argv0, '/') == nullptr) {
            snprintf(error, kHostErrorSize, "cannot tell which directory tarhost runs from");
            return 0;
        }
        length = static_cast<ssize_t>(snprintf(executable, sizeof executable, "%s", argv0));
        if (length >= static_cast<ssize_t>(sizeof executable)) length = sizeof executable - 1;
    }
    executable[length] = '\0';
    const char *slash = strrchr(executable, '/');
    const int directoryLength = slash != nullptr ? static_cast<int>(slash - executable) : 0;
    const int written = snprintf(path, pathSize, "%.*s/%s", directoryLength, executable,
                                 kHostModuleFileName);
    if (written < 0 || static_cast<size_t>(written) >= pathSize) {
        snprintf(error, kHostErrorSize, "the executable's directory name is too long");
        return 0;
    }
    return 1;
}

void *HostLoadModule(const char *path, char *error) {
    // dlopen takes a name without a slash as a library to look for on the
    // search path; a user who names a file means that file.
    char local[PATH_MAX + 3];
    if (strchr(path, '/') == nullptr) {
        snprintf(local, sizeof local, "./%s", path);
        path = local;
    }
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *reason = dlerror();
        snprintf(error, kHostErrorSize, "%s", reason != nullptr ? reason : "unknown loader error");
    }
    return module;
}

void *HostFindFunction(void *module, const char *name) { return dlsym(module, name); }

void HostUnloadModule(void *module) { dlclose(module); }

int HostOpenFile(const char *path, HostFile *file, char *error) {
    memset(file, 0, sizeof *file);
    file->handle = -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SystemError(error, errno);
        return kHostOpenFailed;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        SystemError(error, errno);
        close(fd);
        return kHostOpenFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        snprintf(error, kHostErrorSize, "%s", S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file");
        close(fd);
        return kHostNotAFile;
    }
    file->handle = fd;
    file->size = static_cast<int64_t>(status.st_size);
    return kHostOpened;
}

void HostCloseFile(HostFile *file) {
    if (file->handle >= 0) close(static_cast<int>(file->handle));
    file->handle = -1;
}

int32_t HostReadAt(HostFile *file, int64_t offset, void *buffer, int32_t count, char *error) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t got = pread(static_cast<int>(file->handle), bytes + done,
                                  static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            SystemError(error, errno);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int HostCheckDirectory(const char *path, char *error) {
    struct stat status;
    if (stat(path, &status) != 0) {
        SystemError(error, errno);
        return kHostNoSuchPath;
    }
    if (!S_ISDIR(status.st_mode)) {
        snprintf(error, kHostErrorSize, "not a directory");
        return kHostNotDirectory;
    }
    return kHostIsDirectory;
}

int HostStderrIsTerminal() { return isatty(STDERR_FILENO) ? 1 : 0; }

// A console program has no window for the warning; the module writes it to
// standard error instead.
void *HostOwnerWindow() { return nullptr; }
