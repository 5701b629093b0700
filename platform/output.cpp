// output.cpp - how an extraction's output file comes into being, once for
// both platforms; the platform layers do only the raw operations.
//
// The promise is that the target's name shows either what was there before
// or the whole member, never a part, and that nothing else is left in the
// directory, even when the host is killed in the middle:
//
//  - Where the system can, the file is made without a name (O_TMPFILE), so
//    a process that dies takes it along.  Otherwise it gets a temporary name
//    beside the target, which on Windows the system is told to delete with
//    the handle; only a file system without either keeps a named temporary
//    after a crash.
//  - Writes go through a large buffer, so a member costs a few system calls,
//    not one per copied chunk.
//  - When the member is complete the file takes the target's place in one
//    step.  A new file needs nothing more: if the system crashes before its
//    data reach the disk, nothing was lost that was there before.  A file
//    that replaces another is flushed first, since renaming it before its
//    data are on disk could leave an empty file where the old one was.
//
// A process killed outright (SIGKILL, TerminateProcess) still leaves a
// temporary file in three short windows, each between two system calls
// that follow each other directly; none can be closed with the calls the
// systems offer:
//
//  - POSIX, over an existing file: between linking the finished file to its
//    temporary name and renaming that over the target (Linux has no link
//    that replaces), a whole .part.
//  - Windows: between creating the temporary file and marking it for
//    deletion, an empty one (the mark that is set at creation,
//    FILE_FLAG_DELETE_ON_CLOSE, can never be lifted again); and, over an
//    existing file, between lifting the mark and the move through the same
//    handle, a whole one (moved while still marked, the file would take the
//    old one down with it if the process died before the mark came off).  A
//    new file takes its name still marked, so it has no such window.
//
// The target itself is never harmed in any of them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "platform/output.h"
#include "scan/layout.h"

namespace {

// Keeps room set aside ahead of the data: once half of it is used, up to
// four times what arrived, never beyond what the member claims, and nothing
// once all of it arrived.  Each step asks only for the new range, so a large
// member takes about ten calls and one that fits the buffer none.
constexpr int64_t kReserveAhead = 4;

// A temporary name is the target's directory, the prefix, eight hex digits
// and the suffix.  Any target path that fits the interface's 260-byte path
// buffer leaves room for it.
constexpr char kTemporaryPrefix[] = ".tarreader-";
constexpr char kTemporarySuffix[] = ".part";
constexpr int32_t kTemporaryNameLength = sizeof kTemporaryPrefix - 1 + 8 + sizeof kTemporarySuffix - 1;
constexpr int32_t kNamingAttempts = 100;
static_assert(layout::kPathSize + kTemporaryNameLength <= kTemporaryPathSize,
              "a temporary name fits beside any target path");

void GrowReservation(OutputFile *file) {
    if (file->written >= file->expected || file->expected <= file->reserved ||
        file->written * 2 <= file->reserved) {
        return;
    }
    const int64_t wanted = file->written * kReserveAhead;
    const int64_t next = wanted < file->expected ? wanted : file->expected;
    file->system->reserve(file->system, file->handle, file->reserved, next - file->reserved);
    file->reserved = next;
}

// Length of the directory part of path, its last separator included; 0
// when it has none.  Windows takes either slash between directories.
int32_t DirectoryLength(const char *path) {
    const char *cut = strrchr(path, '/');
    if (kPlatformNaming.windowsRules) {
        const char *backslash = strrchr(path, '\\');
        if (backslash != nullptr && (cut == nullptr || backslash > cut)) cut = backslash;
    }
    return cut != nullptr ? static_cast<int32_t>(cut - path + 1) : 0;
}

// The names tried one after the other come from a simple generator seeded
// per process and moment: they only need to differ from what is there.
struct Namer {
    bool seeded;
    uint32_t state;
};

bool NextTemporaryName(OutputSystem *system, Namer *namer, const char *targetPath, int32_t directoryLength,
                       char *path) {
    if (!namer->seeded) {
        namer->state = system->seed(system);
        namer->seeded = true;
    }
    namer->state = namer->state * 1103515245u + 12345u;
    const int written = snprintf(path, static_cast<size_t>(kTemporaryPathSize), "%.*s%s%08x%s", directoryLength,
                                 targetPath, kTemporaryPrefix, namer->state, kTemporarySuffix);
    return written > 0 && written < kTemporaryPathSize;
}

bool LinkRefused(OutputSystem *system) {
    return std::atomic_ref<bool>(system->linkRefused).load(std::memory_order_relaxed);
}

void RememberLinkRefused(OutputSystem *system) {
    std::atomic_ref<bool>(system->linkRefused).store(true, std::memory_order_relaxed);
}

bool CreateNamed(OutputFile *file, const char *targetPath, int32_t directoryLength) {
    OutputSystem *system = file->system;
    Namer namer{};
    for (int32_t attempt = 0; attempt < kNamingAttempts; ++attempt) {
        if (!NextTemporaryName(system, &namer, targetPath, directoryLength, file->temporaryPath)) break;
        const RawCreate created = system->createNamed(system, file->temporaryPath, &file->handle);
        if (created == RawCreate::Created) {
            // At once: until the mark is set, a process that dies leaves
            // the file behind.
            file->deletedOnClose = system->deleteOnClose(system, file->handle, true);
            return true;
        }
        file->handle = kNoOutputHandle;
        if (created != RawCreate::Exists) break;
    }
    file->temporaryPath[0] = '\0';
    return false;
}

// The anonymous file needs a name of its own before it can be renamed over
// an existing target.
RawLink LinkUnderTemporaryName(OutputFile *file, const char *targetPath) {
    OutputSystem *system = file->system;
    const int32_t directoryLength = DirectoryLength(targetPath);
    Namer namer{};
    for (int32_t attempt = 0; attempt < kNamingAttempts; ++attempt) {
        if (!NextTemporaryName(system, &namer, targetPath, directoryLength, file->temporaryPath)) break;
        const RawLink linked = system->link(system, file->handle, file->temporaryPath);
        if (linked == RawLink::Linked) {
            file->anonymous = false;
            return linked;
        }
        if (linked != RawLink::Exists) {
            file->temporaryPath[0] = '\0';
            return linked;
        }
    }
    file->temporaryPath[0] = '\0';
    return RawLink::Failed;
}

bool CommitNamed(OutputFile *file, const char *targetPath) {
    OutputSystem *system = file->system;
    const bool replacing = system->exists(system, targetPath);
    if (replacing && !system->flush(system, file->handle)) {
        PlatformDiscardOutput(file);
        return false;
    }
    if (file->deletedOnClose && !replacing && system->moveOpen(system, file->handle, targetPath, false)) {
        // A new target: the file takes its name still marked, and the mark
        // comes off after, so a process that dies between the two leaves
        // nothing (the system deletes the file under its new name).  Not
        // over an existing target, which such a death would take along; a
        // name taken meanwhile, or a system that will not move a marked
        // file, refuses the move and takes the way below.
        file->temporaryPath[0] = '\0';
        if (!system->deleteOnClose(system, file->handle, false)) {
            PlatformDiscardOutput(file);  // the mark takes it along
            return false;
        }
        file->deletedOnClose = false;
        system->close(system, file->handle);
        file->handle = kNoOutputHandle;
        return true;
    }
    if (file->deletedOnClose) {
        // The mark comes off the complete file only, and the move through
        // the same handle follows at once: closing the file first and moving
        // it by its name would leave it, whole and unmarked, under its
        // temporary name for two more calls.
        if (!system->deleteOnClose(system, file->handle, false)) {
            PlatformDiscardOutput(file);
            return false;
        }
        file->deletedOnClose = false;
        if (!system->moveOpen(system, file->handle, targetPath, true)) {
            PlatformDiscardOutput(file);
            return false;
        }
        file->temporaryPath[0] = '\0';
        system->close(system, file->handle);  // it has the target's name already
        file->handle = kNoOutputHandle;
        return true;
    }
    const bool closed = system->close(system, file->handle);
    file->handle = kNoOutputHandle;
    if (closed && system->move(system, file->temporaryPath, targetPath)) {
        file->temporaryPath[0] = '\0';
        return true;
    }
    PlatformDiscardOutput(file);
    return false;
}

// The system will not give the finished anonymous file a name, so its
// bytes go into a named temporary file, which is committed as one; from
// now on files are named from the start (OutputCreate).
bool CommitCopy(OutputFile *file, const char *targetPath, ModificationTime modified) {
    OutputSystem *system = file->system;
    RememberLinkRefused(system);
    const intptr_t anonymous = file->handle;
    file->handle = kNoOutputHandle;
    file->anonymous = false;
    const bool copied = CreateNamed(file, targetPath, DirectoryLength(targetPath)) &&
                        system->copy(system, anonymous, file->handle, file->written);
    system->close(system, anonymous);  // which takes the anonymous file along
    if (!copied) {
        PlatformDiscardOutput(file);
        return false;
    }
    if (modified.known) system->setModified(system, file->handle, modified.seconds);
    return CommitNamed(file, targetPath);
}

bool CommitAnonymous(OutputFile *file, const char *targetPath, ModificationTime modified) {
    OutputSystem *system = file->system;
    // Linking fails rather than replace what is there, so a new file goes
    // straight to its name and a crash at any moment leaves either nothing
    // or the whole file.
    RawLink linked = system->link(system, file->handle, targetPath);
    if (linked == RawLink::Linked) {
        file->anonymous = false;
        const bool closed = system->close(system, file->handle);
        file->handle = kNoOutputHandle;
        // A file system that reports a failed write only at close (NFS)
        // must not leave a short file under the target's name.
        if (!closed) system->remove(system, targetPath);
        return closed;
    }
    if (linked == RawLink::Exists) {
        // Flushed before it gets its temporary name, so that the name and
        // the rename over the target follow each other directly.
        if (!system->flush(system, file->handle)) {
            PlatformDiscardOutput(file);
            return false;
        }
        linked = LinkUnderTemporaryName(file, targetPath);
        if (linked == RawLink::Linked) {
            if (!system->move(system, file->temporaryPath, targetPath)) {
                PlatformDiscardOutput(file);
                return false;
            }
            file->temporaryPath[0] = '\0';
            system->close(system, file->handle);  // the data are on disk already
            file->handle = kNoOutputHandle;
            return true;
        }
    }
    if (linked == RawLink::Refused) return CommitCopy(file, targetPath, modified);
    PlatformDiscardOutput(file);
    return false;
}

}  // namespace

OutputSystem *OutputProcessSystem() {
    static OutputSystem process = {
        OutputRawCreateAnonymous,
        OutputRawCreateNamed,
        OutputRawDeleteOnClose,
        OutputRawWrite,
        OutputRawReserve,
        OutputRawFlush,
        OutputRawSetModified,
        OutputRawLink,
        OutputRawCopy,
        OutputRawExists,
        OutputRawMoveOpen,
        OutputRawMove,
        OutputRawRemove,
        OutputRawClose,
        OutputRawSeed,
        false,
    };
    return &process;
}

bool OutputCreate(OutputSystem *system, const char *targetPath, int32_t size, OutputFile *file) {
    memset(file, 0, sizeof *file);
    file->system = system;
    file->handle = kNoOutputHandle;
    const int32_t directoryLength = DirectoryLength(targetPath);
    if (directoryLength + kTemporaryNameLength >= kTemporaryPathSize) return false;

    bool created = false;
    if (!LinkRefused(system)) {
        // The directory on its own, "." for a bare file name.
        if (directoryLength == 0) {
            memcpy(file->temporaryPath, ".", 2);
        } else {
            memcpy(file->temporaryPath, targetPath, static_cast<size_t>(directoryLength));
            file->temporaryPath[directoryLength] = '\0';
        }
        const RawCreate made = system->createAnonymous(system, file->temporaryPath, &file->handle);
        file->temporaryPath[0] = '\0';
        if (made == RawCreate::Created) {
            file->anonymous = true;
            created = true;
        } else {
            file->handle = kNoOutputHandle;
            if (made != RawCreate::Unsupported) return false;
        }
    }
    if (!created && !CreateNamed(file, targetPath, directoryLength)) return false;

    if (!OutputAttachBuffer(file, size)) {
        PlatformDiscardOutput(file);
        return false;
    }
    return true;
}

bool PlatformCreateOutput(const char *targetPath, int32_t size, OutputFile *file) {
    return OutputCreate(OutputProcessSystem(), targetPath, size, file);
}

bool PlatformCommitOutput(OutputFile *file, const char *targetPath, ModificationTime modified) {
    const bool flushed = OutputFlush(file);
    OutputReleaseBuffer(file);
    if (!flushed) {
        PlatformDiscardOutput(file);
        return false;
    }
    // After the last write, which would set the time again.  The data are
    // whole whether or not the time could be kept.
    if (modified.known) file->system->setModified(file->system, file->handle, modified.seconds);
    return file->anonymous ? CommitAnonymous(file, targetPath, modified) : CommitNamed(file, targetPath);
}

void PlatformDiscardOutput(OutputFile *file) {
    OutputSystem *system = file->system;
    OutputReleaseBuffer(file);
    // A file marked for deletion goes with its handle; a named one that is
    // not loses its name once the handle is closed (Windows cannot remove
    // a file that is open without sharing).
    const bool goesWithHandle = file->anonymous || (file->deletedOnClose && file->handle != kNoOutputHandle);
    if (file->handle != kNoOutputHandle) system->close(system, file->handle);
    file->handle = kNoOutputHandle;
    if (!goesWithHandle && file->temporaryPath[0] != '\0') system->remove(system, file->temporaryPath);
    file->temporaryPath[0] = '\0';
}

bool OutputAttachBuffer(OutputFile *file, int32_t expected) {
    // As large as a small member, so that it costs a small block from the
    // heap rather than a fresh mapping; never below one copy chunk, which
    // is what a caller may ask room for at once.
    int32_t capacity = expected > kLargeMember         ? kOutputBufferSize
                       : expected < kOutputBufferUsual ? expected
                                                       : kOutputBufferUsual;
    if (capacity < layout::kCopyChunk) capacity = layout::kCopyChunk;
    file->buffer = static_cast<unsigned char *>(malloc(static_cast<size_t>(capacity)));
    if (file->buffer == nullptr) return false;
    file->capacity = capacity;
    file->used = 0;
    file->expected = expected;
    return true;
}

bool OutputFlush(OutputFile *file) {
    if (!file->failed && file->used > 0) {
        if (!file->system->write(file->system, file->handle, file->buffer, file->used)) {
            file->failed = true;
        } else {
            file->written += file->used;
            GrowReservation(file);
        }
    }
    file->used = 0;
    return !file->failed;
}

void OutputReleaseBuffer(OutputFile *file) {
    free(file->buffer);
    file->buffer = nullptr;
    file->capacity = 0;
    file->used = 0;
}

unsigned char *PlatformOutputRoom(OutputFile *file, int32_t count) {
    if (file->failed || count < 0 || count > file->capacity) return nullptr;
    if (count > file->capacity - file->used && !OutputFlush(file)) return nullptr;
    return file->buffer + file->used;
}

void PlatformOutputFilled(OutputFile *file, int32_t count) { file->used += count; }
