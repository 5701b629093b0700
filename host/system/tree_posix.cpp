// tree_posix.cpp - the tree's system calls on POSIX: every step relative to
// a directory descriptor, none of them following a link at the name it
// acts on.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replace.h"
#include "tree_platform.h"

#include "scratch_owner.h"

// Opens, creates, inspects, relinks and stamps directory entries for a tree walked one name at a
// time. HostTreeOpenRoot gives the first HostTreeDirectory, HostTreeOpenChild derives further ones
// from it, and HostTreeClose gives their descriptors back. Symbolic and hard links share one path:
// a LinkMaking goes to ReplaceName, which calls back into a make step and a move step. Failures
// leave their text in the caller's error buffer through SystemError. The process-wide state kept
// here is the counter behind temporary names and the umask, read once.
const bool kHostBackslashSeparates = false;
const char kHostLinkKind[] = "a symbolic link";
// An open descriptor does not stop anyone from renaming or removing the directory on POSIX, so
// holding one pins nothing above it.
const bool kHostTreeHoldsAbove = false;

namespace {

// What the module asks for when it creates a file; the umask takes the rest.
constexpr uint32_t kModuleCreationMode = 0666;
// Directories on the way get all the umask leaves, as tar gives them.
constexpr mode_t kNewDirectoryMode = 0777;

void SystemError(char *error, int code) { HostSystemError(error, static_cast<unsigned long>(code)); }

int Descriptor(const HostTreeDirectory &directory) { return static_cast<int>(directory.handle); }

// The open itself refuses a link or a non-directory, so there is no gap between a check and its
// use. O_CLOEXEC keeps the descriptor out of programs started later.
int OpenBelow(int parent, const char *name) {
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// directory takes fd, and which directory it is.  False (fd closed, error
// set) when the system will not say.
bool Hold(int fd, HostTreeDirectory *directory, char *error) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        // The error is written before close, which may change errno.
        SystemError(error, errno);
        close(fd);
        return false;
    }
    // Stored only after fstat succeeded, so on failure the caller's directory keeps its old
    // handle. Device and inode together identify the directory whatever path led to it.
    directory->handle = fd;
    directory->device = static_cast<uint64_t>(status.st_dev);
    directory->node = static_cast<uint64_t>(status.st_ino);
    return true;
}

// A link made in directory, by symlinkat or linkat, and moved over its
// target by renameat.
struct LinkMaking {
    Replacement replacement;  // first: ReplaceName hands this address back
    int directory;
    const char *target;  // symbolic links: what the link says
    int from;            // hard links: the directory and name linked to
    const char *fromName;
    bool *unsupported;
};

// Reads errno, so it must directly follow the system call whose answer it takes. EEXIST becomes
// kStepTaken, which sets a name already in use apart from a real failure; no error text is written
// for it.
int MadeAs(int answer) {
    if (answer == 0) return kStepMade;
    return errno == EEXIST ? kStepTaken : kStepFailed;
}

int MakeSymlink(Replacement *replacement, const char *name, char *error) {
    auto *making = reinterpret_cast<LinkMaking *>(replacement);
    const int step = MadeAs(symlinkat(making->target, making->directory, name));
    if (step == kStepFailed) {
        *making->unsupported = errno == EPERM || errno == ENOTSUP;
        SystemError(error, errno);
    }
    return step;
}

int MakeHardLink(Replacement *replacement, const char *name, char *error) {
    auto *making = reinterpret_cast<LinkMaking *>(replacement);
    // Without AT_SYMLINK_FOLLOW: a link at fromName is linked itself, never
    // what it points to.
    const int step = MadeAs(linkat(making->from, making->fromName, making->directory, name, 0));
    if (step == kStepFailed) SystemError(error, errno);
    return step;
}

int MoveLinkOver(Replacement *replacement, const char *temporary, const char *name, char *error) {
    const int directory = reinterpret_cast<LinkMaking *>(replacement)->directory;
    if (renameat(directory, temporary, directory, name) == 0) return 1;
    // Saved first because unlinkat, which clears away the unused temporary link, may overwrite
    // errno.
    const int code = errno;
    unlinkat(directory, temporary, 0);
    SystemError(error, code);
    return 0;
}

struct timespec *TimesOf(int64_t mtime, struct timespec *times) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // as the module leaves a file's access time
    times[1].tv_sec = static_cast<time_t>(mtime);
    times[1].tv_nsec = 0;
    // The round trip detects a time_t too narrow for mtime: with 32 bits, 4294967296 would come
    // back as 0, and the result is nullptr instead of a wrong date.
    return static_cast<int64_t>(times[1].tv_sec) == mtime ? times : nullptr;
}

}  // namespace

int HostTreeOpenRoot(const char *path, HostTreeDirectory *root, char *error) {
    // No O_NOFOLLOW here, unlike OpenBelow: a root path that is itself a link is followed.
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SystemError(error, errno);
        return 0;
    }
    if (!Hold(fd, root, error)) return 0;
    root->path = path;
    return 1;
}

int HostTreeOpenChild(const HostTreeDirectory &parent, const char *name, bool create, HostTreeDirectory *child,
                      bool *created, char *error) {
    *created = false;
    // Opening comes first, and only ENOENT leads to mkdirat, so an existing directory is used as
    // it is and created stays false. If someone else makes the directory in between, EEXIST is
    // accepted and the second open judges what is there. created can be true even when the result
    // is kHostStepFailed, since the later open or fstat may still fail.
    int fd = OpenBelow(Descriptor(parent), name);
    if (fd < 0 && errno == ENOENT && create) {
        if (mkdirat(Descriptor(parent), name, kNewDirectoryMode) == 0) {
            *created = true;
        } else if (errno != EEXIST) {
            SystemError(error, errno);
            return kHostStepFailed;
        }
        fd = OpenBelow(Descriptor(parent), name);
    }
    if (fd < 0) {
        // Kept because the look in HostTreeEntryKind makes its own system call. If that look finds
        // a directory or nothing, the first error is the one reported.
        const int code = errno;
        // O_NOFOLLOW answers ELOOP for a link, O_DIRECTORY ENOTDIR for the
        // rest; which one a link gets differs between systems, so look.
        if (code == ELOOP || code == ENOTDIR || code == EMLINK) {
            const int kind = HostTreeEntryKind(parent, name);
            if (kind == kHostEntryLink) return kHostStepLink;
            if (kind == kHostEntryFile || kind == kHostEntryOther) return kHostStepNotDirectory;
        }
        SystemError(error, code);
        return kHostStepFailed;
    }
    if (!Hold(fd, child, error)) return kHostStepFailed;
    child->path = parent.path + "/" + name;
    return kHostStepOpened;
}

void HostTreeClose(HostTreeDirectory *directory) {
    if (directory->handle >= 0) close(Descriptor(*directory));
    // Marks the directory as closed, so a second call does nothing and cannot close a descriptor
    // number reused since.
    directory->handle = -1;
}

int HostTreeEntryKind(const HostTreeDirectory &directory, const char *name) {
    struct stat status;
    // Any failure counts as missing, not just ENOENT; a caller cannot tell the two apart.
    if (fstatat(Descriptor(directory), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return kHostEntryMissing;
    if (S_ISLNK(status.st_mode)) return kHostEntryLink;
    if (S_ISDIR(status.st_mode)) return kHostEntryDirectory;
    if (S_ISREG(status.st_mode)) return kHostEntryFile;
    return kHostEntryOther;
}

bool HostTreeModuleTarget(const HostTreeDirectory &directory, bool withProc, char *target, size_t size) {
    const int written = withProc ? snprintf(target, size, "/proc/self/fd/%d", Descriptor(directory))
                                 : snprintf(target, size, "%s", directory.path.c_str());
    // snprintf returns the length it wanted, without the final zero. "/proc/self/fd/7" has 15
    // characters, so size 16 passes and size 15 is reported as too small.
    return written >= 0 && static_cast<size_t>(written) < size;
}

bool HostTreeProcWorks(const HostTreeDirectory &root) {
    char path[64];
    if (!HostTreeModuleTarget(root, true, path, sizeof path)) return false;
    struct stat viaProc;
    struct stat opened;
    // stat follows the /proc entry to the directory behind it; matching device and inode prove
    // that the path reaches the same directory as the descriptor. Without a usable /proc, stat
    // fails and the answer is false.
    return stat(path, &viaProc) == 0 && fstat(Descriptor(root), &opened) == 0 && viaProc.st_dev == opened.st_dev &&
           viaProc.st_ino == opened.st_ino;
}

void HostTemporaryName(char *name, size_t size, const char *what, int attempt) {
    static unsigned counter = 0;
    // The process id separates concurrent runs, and the counter separates calls within one run
    // even when attempt repeats. With what "link", process id 4660, a first call and attempt 0,
    // the name is ".tarhost-link-1234-0-0".
    snprintf(name, size, ".tarhost-%s-%lx-%x-%x", what, static_cast<unsigned long>(getpid()), counter++,
             static_cast<unsigned>(attempt));
}

void HostNameTakenError(char *error) { SystemError(error, EEXIST); }

int HostTreeSymlink(const HostTreeDirectory &directory, const char *name, const char *target, bool *unsupported,
                    char *error) {
    *unsupported = false;
    // Something there is replaced; rename refuses to put a link over a
    // directory.
    LinkMaking making = {
        {MakeSymlink, MoveLinkOver, "link"}, Descriptor(directory), target, -1, nullptr, unsupported};
    return ReplaceName(&making.replacement, name, false, error);
}

int HostTreeHardLink(const HostTreeDirectory &from, const char *fromName, const HostTreeDirectory &to,
                     const char *toName, char *error) {
    // Only fills the field of the shared struct; MakeHardLink does not report through it.
    bool unsupported = false;
    LinkMaking making = {
        {MakeHardLink, MoveLinkOver, "hard"}, Descriptor(to), nullptr, Descriptor(from), fromName, &unsupported};
    return ReplaceName(&making.replacement, toName, false, error);
}

int HostTreeRename(const HostTreeDirectory &from, const char *fromName, const HostTreeDirectory &to,
                   const char *toName, char *error) {
    if (renameat(Descriptor(from), fromName, Descriptor(to), toName) == 0) return 1;
    SystemError(error, errno);
    return 0;
}

int HostTreeRemove(const HostTreeDirectory &directory, const char *name, char *error) {
    // With flags 0 a link is removed itself, not its target; directories go through
    // HostTreeRemoveDirectory.
    if (unlinkat(Descriptor(directory), name, 0) == 0) return 1;
    SystemError(error, errno);
    return 0;
}

int HostTreeSetFileMode(const HostTreeDirectory &directory, const char *name, uint32_t mode, char *error) {
    // AT_SYMLINK_NOFOLLOW: a link that took the name meanwhile is refused,
    // never followed.
    if (fchmodat(Descriptor(directory), name, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) return 1;
    SystemError(error, errno);
    return 0;
}

int HostTreeSetDirectoryMode(const HostTreeDirectory &directory, uint32_t mode, char *error) {
    if (fchmod(Descriptor(directory), static_cast<mode_t>(mode)) == 0) return 1;
    SystemError(error, errno);
    return 0;
}

// Creating, renaming or removing an entry in the directory sets its time anew, so this has to come
// after the last such change.
int HostTreeSetDirectoryTime(const HostTreeDirectory &directory, int64_t mtime, char *error) {
    struct timespec times[2];
    if (TimesOf(mtime, times) == nullptr) {
        SystemError(error, EOVERFLOW);
        return 0;
    }
    if (futimens(Descriptor(directory), times) == 0) return 1;
    SystemError(error, errno);
    return 0;
}

int HostTreeSetLinkTime(const HostTreeDirectory &directory, const char *name, int64_t mtime, char *error) {
    struct timespec times[2];
    if (TimesOf(mtime, times) == nullptr) {
        SystemError(error, EOVERFLOW);
        return 0;
    }
    if (utimensat(Descriptor(directory), name, times, AT_SYMLINK_NOFOLLOW) == 0) return 1;
    SystemError(error, errno);
    return 0;
}

int HostTreeMakeScratch(const HostTreeDirectory &directory, HostTreeDirectory *child, std::string *name,
                        char *error) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        char candidate[kHostScratchNameMax + 1];
        ScratchName(candidate, sizeof candidate, attempt);
        // Mode 0700 keeps other users out from the moment the directory exists. A taken name just
        // moves on to the next attempt; any other error ends the loop.
        if (mkdirat(Descriptor(directory), candidate, 0700) != 0) {
            if (errno == EEXIST) continue;
            SystemError(error, errno);
            return 0;
        }
        const int fd = OpenBelow(Descriptor(directory), candidate);
        if (fd < 0) {
            SystemError(error, errno);
            // Takes back the directory just made, after errno has been reported, so that a failed
            // call leaves no empty scratch directory behind.
            unlinkat(Descriptor(directory), candidate, AT_REMOVEDIR);
            return 0;
        }
        if (!Hold(fd, child, error)) {
            unlinkat(Descriptor(directory), candidate, AT_REMOVEDIR);
            return 0;
        }
        child->path = directory.path + "/" + candidate;
        *name = candidate;
        return 1;
    }
    // Reached only when all kTemporaryAttempts names were taken.
    SystemError(error, EEXIST);
    return 0;
}

int HostTreeRemoveDirectory(const HostTreeDirectory &directory, const char *name) {
    // Succeeds only on an empty directory, and gives no reason when it fails.
    return unlinkat(Descriptor(directory), name, AT_REMOVEDIR) == 0 ? 1 : 0;
}

// Lifts the soft limit to the hard one, which needs no privilege. A failure is ignored and the old
// limit stays; HostTreeOpenLimit sees the raised value only if called afterwards.
void HostTreeRaiseOpenLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

int64_t HostTreeOpenLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // what Linux gives a process by default
    // Infinity is tested by itself, and larger limits are capped, so the cast below only meets
    // values up to kHostTreeHandles.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(kHostTreeHandles)) {
        return kHostTreeHandles;
    }
    return static_cast<int64_t>(limit.rlim_cur);
}

uint32_t HostTreeCreationMask() {
    // umask can only be read by setting it; done once, before any thread
    // creates a file.
    static const mode_t mask = [] {
        // The mask is 022 only until the next line restores it. The result is kept, so a later
        // change of the umask is not seen here.
        const mode_t current = umask(022);
        umask(current);
        return current;
    }();
    return static_cast<uint32_t>(mask);
}

// With a umask of 022, 0666 becomes 0644.
uint32_t HostTreeModuleFileMode() { return kModuleCreationMode & ~HostTreeCreationMask() & 0777u; }
