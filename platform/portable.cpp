// portable.cpp - the platform layer on POSIX systems: texts compiled in from
// the same source as the Windows string table, local time through the C
// library, and the raw file operations of an extraction's output
// (output.cpp holds the protocol).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/calendar.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "resources/strings.h"
#include "tarformat/names.h"

const PlatformNaming kPlatformNaming = {'/', false};

int32_t PlatformNameCodePage() { return tarformat::kNamesSingleByte; }

namespace {

// Shared libraries have no start notification; a constructor runs at load
// time instead and names the module by an address inside it.
__attribute__((constructor)) void StartModule() {
    static const char marker = 0;
    ModuleStartNotification(const_cast<char *>(&marker));
}

}  // namespace

int32_t PlatformLoadText(void *instance, int32_t id, char *buffer, int32_t size) {
    (void)instance;
    const char *text = id == TR_TEXT_CAPTION_ID ? TR_TEXT_CAPTION : id == TR_TEXT_WARNING_ID ? TR_TEXT_WARNING : "";
    const int written = snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return written < size ? written : size - 1;
}

void PlatformPrepareLocalTime() { tzset(); }

bool PlatformLocalTime(int64_t seconds, CalendarTime *out) {
    const auto moment = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(moment) != seconds) return false;
    struct tm local;
    // localtime_r does not look the zone up again; tzset above did, once.
    if (localtime_r(&moment, &local) == nullptr) return false;
    CalendarFromTm(local, out);
    return true;
}

RawCreate OutputRawCreateAnonymous(OutputSystem *, const char *directory, intptr_t *handle) {
#if defined(O_TMPFILE)
    // Readable too, for the copy that a system which will not link it needs.
    const int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *handle = fd;
        return RawCreate::Created;
    }
    // File systems without anonymous files answer EOPNOTSUPP; kernels
    // before 3.11 see only O_DIRECTORY in the flag and answer EISDIR.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return RawCreate::Unsupported;
    return RawCreate::Failed;
#else
    (void)directory;
    (void)handle;
    return RawCreate::Unsupported;
#endif
}

RawCreate OutputRawCreateNamed(OutputSystem *, const char *path, intptr_t *handle) {
    // O_EXCL with O_NOFOLLOW: a name someone else put there, file or link,
    // is never opened.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *handle = fd;
        return RawCreate::Created;
    }
    return errno == EEXIST ? RawCreate::Exists : RawCreate::Failed;
}

// A name cannot be tied to its descriptor here; the anonymous file is how
// this system keeps a dead process from leaving one behind.
bool OutputRawDeleteOnClose(OutputSystem *, intptr_t handle, bool deleteOnClose) {
    (void)handle;
    (void)deleteOnClose;
    return false;
}

bool OutputRawWrite(OutputSystem *, intptr_t handle, const unsigned char *bytes, int32_t count) {
    while (count > 0) {
        const ssize_t written = write(static_cast<int>(handle), bytes, static_cast<size_t>(count));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<int32_t>(written);
    }
    return true;
}

void OutputRawReserve(OutputSystem *, intptr_t handle, int64_t offset, int64_t length) {
#if defined(__linux__)
    // Without it ext4 and others set room aside block by block on every
    // write; KEEP_SIZE leaves the file as long as what was written.
    (void)fallocate(static_cast<int>(handle), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length));
#else
    (void)handle;
    (void)offset;
    (void)length;
#endif
}

bool OutputRawFlush(OutputSystem *, intptr_t handle) { return fsync(static_cast<int>(handle)) == 0; }

void OutputRawSetModified(OutputSystem *, intptr_t handle, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays the time of writing
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    if (static_cast<int64_t>(times[1].tv_sec) != seconds) return;
    (void)futimens(static_cast<int>(handle), times);
}

RawLink OutputRawLink(OutputSystem *, intptr_t handle, const char *path) {
#if defined(O_TMPFILE)
    // linkat never replaces: a name that is taken, a dangling link too,
    // answers EEXIST.  AT_EMPTY_PATH links the descriptor itself; Linux 6.10
    // allows that to the process that opened the file, earlier kernels only
    // with privilege (ENOENT otherwise).  Through /proc any process may link
    // its own file, at the price of a walk through /proc for every file.
    const int fd = static_cast<int>(handle);
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return RawLink::Linked;
    if (errno != ENOENT) return errno == EEXIST ? RawLink::Exists : RawLink::Failed;
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return RawLink::Linked;
    if (errno == EEXIST) return RawLink::Exists;
    // ENOENT may name either path: when the descriptor's own entry is
    // missing, there is no /proc (a chroot, a sandbox), and no file of this
    // process can be linked; otherwise the target's directory went away.
    struct stat status;
    if (errno == ENOENT && lstat(self, &status) != 0 && errno == ENOENT) return RawLink::Refused;
    return RawLink::Failed;
#else
    (void)handle;
    (void)path;
    return RawLink::Failed;
#endif
}

bool OutputRawCopy(OutputSystem *, intptr_t from, intptr_t to, int64_t length) {
    const int in = static_cast<int>(from);
    off_t offset = 0;
#if defined(__linux__)
    // In the kernel, without the bytes coming up here; on a file system
    // that shares blocks (btrfs, XFS) without copying them at all.  Kernels
    // before 4.5, some file systems and some sandboxes refuse it; whatever
    // it leaves, for any reason, goes through a buffer below.
    while (offset < length) {
        const int64_t left = length - offset;
        const auto step = static_cast<size_t>(left < kOutputBufferSize ? left : kOutputBufferSize);
        const ssize_t copied = copy_file_range(in, &offset, static_cast<int>(to), nullptr, step, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) break;
    }
#endif
    if (offset >= length) return true;
    auto *buffer = static_cast<unsigned char *>(malloc(static_cast<size_t>(kOutputBufferUsual)));
    if (buffer == nullptr) return false;
    bool copied = true;
    while (copied && offset < length) {
        const int64_t left = length - offset;
        const auto step = static_cast<size_t>(left < kOutputBufferUsual ? left : kOutputBufferUsual);
        const ssize_t got = pread(in, buffer, step, offset);
        if (got < 0 && errno == EINTR) continue;
        copied = got > 0 && OutputRawWrite(nullptr, to, buffer, static_cast<int32_t>(got));
        if (copied) offset += got;
    }
    free(buffer);
    return copied;
}

bool OutputRawExists(OutputSystem *, const char *path) {
    struct stat status;
    return lstat(path, &status) == 0;
}

// Never asked for: no file here is marked for deletion (see
// OutputRawDeleteOnClose), and a descriptor cannot be renamed.
bool OutputRawMoveOpen(OutputSystem *, intptr_t handle, const char *to, bool replace) {
    (void)handle;
    (void)to;
    (void)replace;
    return false;
}

// rename replaces the target itself, never what a link there points to.
bool OutputRawMove(OutputSystem *, const char *from, const char *to) { return rename(from, to) == 0; }

bool OutputRawRemove(OutputSystem *, const char *path) { return unlink(path) == 0; }

bool OutputRawClose(OutputSystem *, intptr_t handle) { return close(static_cast<int>(handle)) == 0; }

uint32_t OutputRawSeed(OutputSystem *) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 16);
}
