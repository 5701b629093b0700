// portable.cpp - the platform layer on POSIX systems: texts compiled in from
// the same source as the Windows string table, local time through the C
// library, and extraction files through open/write/rename.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/calendar.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "resources/strings.h"

const PlatformNaming kPlatformNaming = {'/', false};

namespace {

// Shared libraries have no start notification; a constructor runs at load
// time instead and names the module by an address inside it.
__attribute__((constructor)) void StartModule() {
    static const char marker = 0;
    ModuleStartNotification(const_cast<char *>(&marker));
}

}  // namespace

int32_t OutputRawWrite(intptr_t handle, const unsigned char *bytes, int32_t count) {
    while (count > 0) {
        const ssize_t written = write(static_cast<int>(handle), bytes, static_cast<size_t>(count));
        if (written < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        bytes += written;
        count -= static_cast<int32_t>(written);
    }
    return 1;
}

int32_t PlatformLoadText(void *instance, int32_t id, char *buffer, int32_t size) {
    (void)instance;
    const char *text = id == TR_TEXT_CAPTION_ID ? TR_TEXT_CAPTION
                       : id == TR_TEXT_WARNING_ID ? TR_TEXT_WARNING
                                                  : "";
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

int32_t PlatformCreateOutput(const char *targetPath, int32_t size, OutputFile *file) {
    memset(file, 0, sizeof *file);
    file->handle = -1;
    const char *slash = strrchr(targetPath, '/');
    const int directoryLength = slash != nullptr ? static_cast<int>(slash - targetPath + 1) : 0;

    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned seed = static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        const int written = snprintf(file->temporaryPath, sizeof file->temporaryPath,
                                     "%.*s.tarreader-%08x.part", directoryLength, targetPath, seed);
        if (written < 0 || written >= kTemporaryPathSize) return 0;
        // O_EXCL with O_NOFOLLOW: a name someone else put there, file or
        // link, is never opened.
        const int fd = open(file->temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
        if (fd >= 0) {
            file->handle = fd;
            break;
        }
        if (errno != EEXIST) return 0;
    }
    if (file->handle < 0) return 0;

    if (OutputAttachBuffer(file, size) == 0) {
        close(static_cast<int>(file->handle));
        unlink(file->temporaryPath);
        return 0;
    }
    return 1;
}

void OutputRawReserve(intptr_t handle, int64_t offset, int64_t length) {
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

int32_t PlatformCommitOutput(OutputFile *file, const char *targetPath) {
    const bool flushed = OutputFlush(file) != 0;
    OutputReleaseBuffer(file);
    const bool closed = close(static_cast<int>(file->handle)) == 0;
    file->handle = -1;
    // rename replaces the target itself, never what a link there points to.
    if (flushed && closed && rename(file->temporaryPath, targetPath) == 0) return 1;
    unlink(file->temporaryPath);
    return 0;
}

void PlatformDiscardOutput(OutputFile *file) {
    OutputReleaseBuffer(file);
    if (file->handle >= 0) close(static_cast<int>(file->handle));
    file->handle = -1;
    unlink(file->temporaryPath);
}
