// host_posix.cpp - tarhost's system layer on POSIX: dlopen, pread, stat,
// unnamed temporary files, isatty and threads.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_platform.h"
#include "tarformat/names.h"

const char kHostModuleFileName[] = "libtarreader.so";

#ifndef TARHOST_INSTALLED_MODULE
#define TARHOST_INSTALLED_MODULE "../lib/libtarreader.so.1"
#endif
// Where the install rules put the module, relative to tarhost's directory.
const char kHostInstalledModule[] = TARHOST_INSTALLED_MODULE;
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
    // Beside the executable in a build tree; in an installed tree (a package,
    // cmake --install, an unpacked archive) the library directory, found from
    // the executable's own place so that a moved prefix still works.
    const char *const candidates[] = {kHostModuleFileName, kHostInstalledModule};
    for (const char *candidate : candidates) {
        const int written = snprintf(path, pathSize, "%.*s/%s", directoryLength, executable, candidate);
        if (written < 0 || static_cast<size_t>(written) >= pathSize) {
            snprintf(error, kHostErrorSize, "the executable's directory name is too long");
            return 0;
        }
        if (access(path, F_OK) == 0) return 1;
    }
    snprintf(error, kHostErrorSize, "neither %s nor %s is there in %.*s", kHostModuleFileName,
             kHostInstalledModule, directoryLength > 400 ? 400 : directoryLength, executable);
    return 0;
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

void HostNoFile(HostFile *file) {
    file->handle = -1;
    file->size = 0;
}

namespace {

// What a file that is not a regular one is, for the message that refuses it.
const char *KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

int HostOpenFile(const char *path, HostFile *file, char *error) {
    HostNoFile(file);
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, and some
    // devices wait for their hardware.  Reads from a regular file ignore it.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        // A socket cannot be opened at all; say what it is rather than
        // "No such device or address".
        struct stat status;
        if (code == ENXIO && stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
            snprintf(error, kHostErrorSize, "%s", KindOf(status.st_mode));
            return kHostNotAFile;
        }
        SystemError(error, code);
        return kHostOpenFailed;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        SystemError(error, errno);
        close(fd);
        return kHostOpenFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        snprintf(error, kHostErrorSize, "%s", KindOf(status.st_mode));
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

int HostCreateTemporary(HostFile *file, char *error) {
    HostNoFile(file);
    const char *directory = getenv("TMPDIR");
    if (directory == nullptr || directory[0] == '\0') directory = "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    // Never named at all; file systems without it answer EOPNOTSUPP or
    // EISDIR, and the named way below serves them.
    fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        char path[PATH_MAX];
        const int written = snprintf(path, sizeof path, "%s/tarhost-XXXXXX", directory);
        if (written < 0 || static_cast<size_t>(written) >= sizeof path) {
            snprintf(error, kHostErrorSize, "%s: %s", directory, strerror(ENAMETOOLONG));
            return 0;
        }
        fd = mkostemp(path, O_CLOEXEC);
        if (fd < 0) {
            snprintf(error, kHostErrorSize, "%s: %s", directory, strerror(errno));
            return 0;
        }
        // Named only for this moment.
        unlink(path);
    }
    file->handle = fd;
    return 1;
}

int HostWriteAt(HostFile *file, int64_t offset, const void *buffer, int32_t count, char *error) {
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t put = pwrite(static_cast<int>(file->handle), bytes + done,
                                   static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            SystemError(error, errno);
            return 0;
        }
        done += static_cast<int32_t>(put);
    }
    if (offset + count > file->size) file->size = offset + count;
    return 1;
}

int32_t HostReadStandardInput(void *buffer, int32_t count, char *error) {
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, static_cast<size_t>(count));
        if (got >= 0) return static_cast<int32_t>(got);
        if (errno == EINTR) continue;
        SystemError(error, errno);
        return -1;
    }
}

int HostCheckDirectory(const char *path, char *error) {
    struct stat status;
    if (stat(path, &status) != 0) {
        SystemError(error, errno);
        return kHostNoSuchPath;
    }
    if (!S_ISDIR(status.st_mode)) {
        SystemError(error, ENOTDIR);
        return kHostNotDirectory;
    }
    // Creating a file there needs write and search permission, and a file
    // system that is not mounted read-only (EROFS).
    if (faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) != 0) {
        SystemError(error, errno);
        return kHostNotWritable;
    }
    return kHostIsDirectory;
}

bool HostFileNameAllowed(const char *fileName) { return tarformat::FileNameAllowed(fileName, false); }

// Every byte but '/' and the zero byte may stand in a file name, and a file
// name is what follows the last '/'.
bool HostFileNameUsable(const char *fileName) {
    (void)fileName;
    return true;
}

bool HostSameFileName(const char *one, const char *other) { return strcmp(one, other) == 0; }

int HostStdinIsTerminal() { return isatty(STDIN_FILENO) ? 1 : 0; }

int HostStderrIsTerminal() { return isatty(STDERR_FILENO) ? 1 : 0; }

// A console program has no window for the warning; the module writes it to
// standard error instead.
void *HostOwnerWindow() { return nullptr; }

int32_t HostProcessorCount() {
#ifdef __linux__
    // The processors the process may run on (taskset, a cpuset), not all
    // the machine has.  A set too small for the machine's numbering is
    // refused; the count of those online stands in then.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
#endif
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? (count < INT32_MAX ? static_cast<int32_t>(count) : INT32_MAX) : 1;
}
