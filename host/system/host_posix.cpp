// host_posix.cpp - tarhost's system layer on POSIX: dlopen, pread, stat,
// unnamed temporary files, isatty and threads.
#include <dlfcn.h>
#include <link.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "host_platform.h"

#ifdef __linux__
#include <linux/fs.h>
#endif

const char kHostModuleFileName[] = "libtarreader.so";

#ifndef TARHOST_INSTALLED_MODULE
#define TARHOST_INSTALLED_MODULE "../lib/libtarreader.so.1"
#endif
#ifndef TARHOST_MODULE_SONAME
#define TARHOST_MODULE_SONAME "libtarreader.so.1"
#endif
// Where the install rules put the module, relative to tarhost's directory,
// and the name the dynamic linker knows it by.
const char kHostInstalledModule[] = TARHOST_INSTALLED_MODULE;
const char kHostModuleSoname[] = TARHOST_MODULE_SONAME;
const char kHostShellQuote = '\'';
const char kHostSeparator = '/';
const bool kHostWindowsNames = false;

void HostSystemError(char *error, unsigned long code) {
    const int number = static_cast<int>(code);
    if (number == EMFILE) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            snprintf(error, kHostErrorSize, "%s (EMFILE: the process may have %llu open)", strerror(number),
                     static_cast<unsigned long long>(limit.rlim_cur));
        } else {
            snprintf(error, kHostErrorSize, "%s (EMFILE)", strerror(number));
        }
        return;
    }
    snprintf(error, kHostErrorSize, number == ENFILE ? "%s (ENFILE)" : "%s", strerror(number));
}

namespace {

void SystemError(char *error, int code) { HostSystemError(error, static_cast<unsigned long>(code)); }

// The directory of the running executable, without its last slash, into
// directory; false when it cannot be told.
bool ExecutableDirectory(const char *argv0, char *directory, size_t size) {
    char executable[PATH_MAX];
    // /proc names the file that is running even when it was started through
    // a link or found on PATH; argv[0] is only a hint of where it came from.
    ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        if (strchr(argv0, '/') == nullptr) return false;
        length = static_cast<ssize_t>(snprintf(executable, sizeof executable, "%s", argv0));
        if (length >= static_cast<ssize_t>(sizeof executable)) length = sizeof executable - 1;
    }
    executable[length] = '\0';
    const char *slash = strrchr(executable, '/');
    const int directoryLength = slash != nullptr ? static_cast<int>(slash - executable) : 0;
    const int written = snprintf(directory, size, "%.*s", directoryLength, executable);
    return written >= 0 && static_cast<size_t>(written) < size;
}

}  // namespace

void *HostLoadDefaultModule(const char *argv0, char *path, size_t pathSize, char *error) {
    char directory[PATH_MAX];
    const bool placed = ExecutableDirectory(argv0, directory, sizeof directory);
    if (placed) {
        const char *const candidates[] = {kHostModuleFileName, kHostInstalledModule};
        for (const char *candidate : candidates) {
            const int written = snprintf(path, pathSize, "%s/%s", directory, candidate);
            if (written < 0 || static_cast<size_t>(written) >= pathSize) {
                snprintf(error, kHostErrorSize, "the executable's directory name is too long");
                path[0] = '\0';
                return nullptr;
            }
            // A module that is there but does not load is reported as it
            // is, not passed over for another.
            if (access(path, F_OK) == 0) return HostLoadModule(path, error);
        }
    }
    // Without a slash, dlopen searches where the system keeps libraries.
    void *module = dlopen(kHostModuleSoname, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
        snprintf(path, pathSize, "%s", kHostModuleSoname);
#ifdef RTLD_DI_LINKMAP
        struct link_map *map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
            map->l_name[0] != '\0') {
            snprintf(path, pathSize, "%s", map->l_name);
        }
#endif
        return module;
    }
    if (placed) {
        snprintf(error, kHostErrorSize,
                 "no %s in %.300s, no %s from there, and the system's library search finds no %s",
                 kHostModuleFileName, directory, kHostInstalledModule, kHostModuleSoname);
    } else {
        snprintf(error, kHostErrorSize,
                 "cannot tell which directory this program runs from, and the system's library search finds no %s",
                 kHostModuleSoname);
    }
    path[0] = '\0';
    return nullptr;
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
    file->modified = 0;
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

namespace {

int64_t ModifiedOf(const struct stat &status) {
    return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(status.st_mtim.tv_nsec);
}

}  // namespace

bool HostOutOfDescriptors(char *error) {
    const int spare = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (spare >= 0) {
        close(spare);
        return false;
    }
    if (errno != EMFILE && errno != ENFILE) return false;
    HostSystemError(error, static_cast<unsigned long>(errno));
    return true;
}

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
    file->modified = ModifiedOf(status);
    return kHostOpened;
}

bool HostFileNow(HostFile *file, int64_t *size, int64_t *modified) {
    struct stat status;
    if (file->handle < 0 || fstat(static_cast<int>(file->handle), &status) != 0) return false;
    *size = static_cast<int64_t>(status.st_size);
    *modified = ModifiedOf(status);
    return true;
}

void HostCloseFile(HostFile *file) {
    if (file->handle >= 0) close(static_cast<int>(file->handle));
    file->handle = -1;
}

int32_t HostReadAt(HostFile *file, int64_t offset, void *buffer, int32_t count, char *error) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t got = pread(static_cast<int>(file->handle), bytes + done, static_cast<size_t>(count - done),
                                  static_cast<off_t>(offset + done));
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

namespace {

// TMPDIR, or /tmp when it is not set or empty.
const char *TemporaryDirectory() {
    const char *directory = getenv("TMPDIR");
    return directory == nullptr || directory[0] == '\0' ? "/tmp" : directory;
}

}  // namespace

void HostDescribeTemporaryDirectory(char *text, size_t size) {
    const char *set = getenv("TMPDIR");
    snprintf(text, size, "%.400s (%s)", TemporaryDirectory(),
             set == nullptr || set[0] == '\0' ? "TMPDIR is not set" : "TMPDIR");
}

int HostCreateTemporary(HostFile *file, char *error) {
    HostNoFile(file);
    const char *directory = TemporaryDirectory();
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
            SystemError(error, ENAMETOOLONG);
            return 0;
        }
        fd = mkostemp(path, O_CLOEXEC);
        if (fd < 0) {
            SystemError(error, errno);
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
        const ssize_t put = pwrite(static_cast<int>(file->handle), bytes + done, static_cast<size_t>(count - done),
                                   static_cast<off_t>(offset + done));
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

namespace {
// Written to once by the first interruption and never read, so that it
// stays readable: a read of standard input that waits for a writer wakes
// on it, whichever thread took the signal.
int interruptPipe[2] = {-1, -1};
}  // namespace

int32_t HostReadStandardInput(void *buffer, int32_t count, char *error) {
    for (;;) {
        if (interruptPipe[0] >= 0) {
            pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {interruptPipe[0], POLLIN, 0}};
            if (poll(waits, 2, -1) < 0 && errno != EINTR) {
                SystemError(error, errno);
                return -1;
            }
            if (HostInterruption() != 0) {
                snprintf(error, kHostErrorSize, "interrupted");
                return -1;
            }
            if (waits[0].revents == 0) continue;
        }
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

namespace {

// Whether the file at path is marked immutable or append-only, which even
// root cannot replace; which one goes into which.
bool MarkedUnchangeable(const char *path, const char **which) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool asked = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    if (!asked) return false;
    if ((flags & FS_IMMUTABLE_FL) != 0) {
        *which = "immutable (chattr +i)";
        return true;
    }
    if ((flags & FS_APPEND_FL) != 0) {
        *which = "append-only (chattr +a)";
        return true;
    }
#else
    (void)path;
    (void)which;
#endif
    return false;
}

}  // namespace

void HostFindWriteFailure(const char *directory, const char *fileName, int64_t size, HostWriteFailure *found) {
    *found = HostWriteFailure{};
    const char *which = nullptr;
    if (MarkedUnchangeable(directory, &which)) {
        found->cause = kWriteCauseDirectoryImmutable;
        snprintf(found->detail, sizeof found->detail, "%s", which);
        return;
    }
    if (faccessat(AT_FDCWD, directory, W_OK | X_OK, AT_EACCESS) != 0) {
        found->cause = kWriteCauseNotWritable;
        SystemError(found->detail, errno);
        return;
    }
    const long nameMax = pathconf(directory, _PC_NAME_MAX);
    if (nameMax > 0 && static_cast<long>(strlen(fileName)) > nameMax) {
        found->cause = kWriteCauseNameTooLong;
        found->limit = nameMax;
        found->length = static_cast<int64_t>(strlen(fileName));
        return;
    }
    struct statvfs system;
    if (statvfs(directory, &system) == 0) {
        // The file takes whole blocks, and a large one a few more for the
        // blocks that map it.
        const auto block = static_cast<int64_t>(system.f_frsize > 0 ? system.f_frsize : system.f_bsize);
        const auto available = static_cast<int64_t>(system.f_bavail) * block;
        const int64_t needed = block > 0 ? (size + block - 1) / block * block + size / 1024 : size;
        if (available < needed) {
            found->cause = kWriteCauseNoSpace;
            found->available = available;
            found->needed = size;
            return;
        }
        // Some file systems report no inode counts at all (0 of 0).
        if (system.f_files > 0 && system.f_favail == 0) {
            found->cause = kWriteCauseNoFileSlots;
            return;
        }
    }
    char target[PATH_MAX];
    const int written = snprintf(target, sizeof target, "%s/%s", directory, fileName);
    if (written < 0 || static_cast<size_t>(written) >= sizeof target) {
        found->cause = kWriteCausePathTooLong;
        found->limit = PATH_MAX - 1;
        found->length = static_cast<int64_t>(strlen(directory) + 1 + strlen(fileName));
        return;
    }
    struct stat status;
    if (lstat(target, &status) != 0) return;
    // Anything else in the way, a FIFO or a link included, is replaced by
    // the rename, as tar replaces it.
    if (S_ISDIR(status.st_mode)) {
        found->cause = kWriteCauseDirectoryInWay;
        return;
    }
    if (MarkedUnchangeable(target, &which)) {
        found->cause = kWriteCauseImmutable;
        snprintf(found->detail, sizeof found->detail, "%s", which);
        return;
    }
    // In a sticky directory only the file's owner, the directory's owner
    // and root may rename over a file.
    struct stat folder;
    const uid_t self = geteuid();
    if (stat(directory, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && self != 0 && status.st_uid != self &&
        folder.st_uid != self) {
        found->cause = kWriteCauseOtherOwner;
        found->owner = static_cast<long long>(status.st_uid);
    }
}

int HostNameCodePage() { return 0; }

// Every byte but '/' and the zero byte may stand in a file name, and a file
// name is what follows the last '/'.
bool HostFileNameUsable(const char *fileName) {
    (void)fileName;
    return true;
}

bool HostSameFileName(const char *one, const char *other) { return strcmp(one, other) == 0; }

std::string HostFoldedName(const char *name) { return std::string(name); }

bool HostOutputClosed(int code) { return code == EPIPE; }

int HostStdinIsTerminal() { return isatty(STDIN_FILENO) ? 1 : 0; }

int HostStderrIsTerminal() { return isatty(STDERR_FILENO) ? 1 : 0; }

namespace {

// What a signal handler may touch: lock-free atomics.  The signal that
// came first is taken by exchange, since two signals may be handled at once
// on two of the run's threads (the mask below holds only within one).
std::atomic<bool> *interruptFlag = nullptr;
std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

const int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void OnInterruption(int signal) {
    int first = 0;
    // The run was told once and did not end yet: the user means now.
    if (!interruptedBy.compare_exchange_strong(first, signal)) _exit(HostInterruptedExit(signal));
    if (interruptFlag != nullptr) interruptFlag->store(true);
    if (interruptPipe[1] >= 0) {
        const char woken = 1;
        (void)!write(interruptPipe[1], &woken, 1);
    }
}

}  // namespace

void HostCatchInterruptions(std::atomic<bool> *stop) {
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only store a lock-free flag");
    interruptFlag = stop;
    if (interruptPipe[0] < 0 && pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        interruptPipe[0] = interruptPipe[1] = -1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterruption;
    sigemptyset(&action.sa_mask);
    for (int signal : kInterruptions) sigaddset(&action.sa_mask, signal);
    // Reads and writes go on after the handler; the flag ends the run.
    action.sa_flags = SA_RESTART;
    for (int signal : kInterruptions) {
        // A signal the shell had ignored (nohup, a background job's SIGINT)
        // stays ignored.
        struct sigaction before;
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

int HostInterruption() { return interruptedBy.load(); }

const char *HostInterruptionName(int interruption) {
    switch (interruption) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

void HostRunEnded() {}

void HostConsoleShowsNames() {}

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
