/*
 * tree_platform.h - the system's part in writing an archive's tree below the
 * extraction directory: each directory on the way opened without following a
 * link (and created where it is missing), and links, renames, modes and
 * times, each named relative to a directory the host opened itself.
 * tree_posix.cpp and tree_win32.cpp implement it side by side; safe_tree.cpp
 * builds the walk from the root on top of it.
 *
 * On POSIX a HostTreeDirectory holds a descriptor, and every later step
 * names things relative to it (openat, mkdirat, symlinkat, linkat,
 * renameat), so a name that is swapped for a link after it was checked
 * changes nothing.  Windows has no such calls in its ANSI interface; there a
 * directory is checked to be no reparse point, and the handle that checked
 * it stays open without FILE_SHARE_DELETE, so that the directory cannot be
 * renamed or removed while the run works below it: its path keeps naming
 * the directory that was checked.
 *
 * Every operation that can fail fills a buffer of kHostErrorSize bytes with
 * the system's own words for why.
 */
#ifndef TARREADER_HOST_SYSTEM_TREE_PLATFORM_H
#define TARREADER_HOST_SYSTEM_TREE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host_platform.h"

struct HostTreeDirectory {
    intptr_t handle = -1;  // a descriptor, or a HANDLE; -1 while nothing is open
    std::string path;      // how the system names it: the root as given, then its parts
    // Which directory it is (device and inode; volume and file index), so
    // that one opened again by its name can be told from another put there.
    uint64_t device = 0;
    uint64_t node = 0;
};

// What a name in a directory is, looked at without following a link.
enum HostEntryKind {
    kHostEntryMissing = 0,
    kHostEntryFile = 1,
    kHostEntryDirectory = 2,
    kHostEntryLink = 3,  // a symbolic link; on Windows any reparse point
    kHostEntryOther = 4  // a device, a FIFO, a socket
};

// The results of opening a directory below another.
enum HostStepResult {
    kHostStepOpened = 0,
    kHostStepLink = 1,          // a symbolic link (Windows: a reparse point) is in the way
    kHostStepNotDirectory = 2,  // something that is no directory is in the way
    kHostStepFailed = 3         // the system refused; error says why
};

// Opens the directory the user named as the root of the tree, following a
// link there as tar's -C does: the user chose it.  1, or 0 with error.
int HostTreeOpenRoot(const char *path, HostTreeDirectory *root, char *error);

// Whether two opened directories are the same one.
inline bool HostTreeSameDirectory(const HostTreeDirectory &a, const HostTreeDirectory &b) {
    return a.device == b.device && a.node == b.node;
}

// Opens name, one part of a path, inside parent without following a link,
// creating it first when it is missing and create is set (with every
// permission the umask leaves, as tar makes the directories on the way).
// *created says whether it was made now.  A HostStepResult.
int HostTreeOpenChild(const HostTreeDirectory &parent, const char *name, bool create, HostTreeDirectory *child,
                      bool *created, char *error);

void HostTreeClose(HostTreeDirectory *directory);

// What name in directory is, without following a link.
int HostTreeEntryKind(const HostTreeDirectory &directory, const char *name);

// The directory the module is to write into, as text.  On Linux
// /proc/self/fd/N of the descriptor, when the root check found that form to
// name the very directory opened (withProc): the module then writes into
// exactly what was checked, and a path of any depth stays short.  Else the
// directory's path.  False when that does not fit size bytes.
bool HostTreeModuleTarget(const HostTreeDirectory &directory, bool withProc, char *target, size_t size);

// Whether /proc/self/fd/N names the directory behind root's descriptor.
bool HostTreeProcWorks(const HostTreeDirectory &root);

// A symbolic link name -> target in directory.  A file or link already
// there is replaced in one step, as tar replaces it; a directory there is
// refused (kHostStepNotDirectory is not used: 0 with error).  1, or 0.
// *unsupported is set when the system cannot make symbolic links here at
// all (Windows without the privilege or developer mode).
int HostTreeSymlink(const HostTreeDirectory &directory, const char *name, const char *target, bool *unsupported,
                    char *error);

// A hard link toName in to, to the file fromName in from; what is at toName
// is replaced in one step (never a directory).  1, or 0 with error.
int HostTreeHardLink(const HostTreeDirectory &from, const char *fromName, const HostTreeDirectory &to,
                     const char *toName, char *error);

// Moves fromName in from to toName in to in one step, replacing a file or
// link there; both directories lie on one file system.  1, or 0 with error.
int HostTreeRename(const HostTreeDirectory &from, const char *fromName, const HostTreeDirectory &to,
                   const char *toName, char *error);

// Removes the file or link name in directory (never a directory).  1, or 0.
int HostTreeRemove(const HostTreeDirectory &directory, const char *name, char *error);

// Gives the file name in directory the permission bits mode, without
// following a link there.  On Windows only the owner's write bit counts: a
// missing one becomes the read-only attribute.  1, or 0 with error.
int HostTreeSetFileMode(const HostTreeDirectory &directory, const char *name, uint32_t mode, char *error);

// A directory's own permission bits (not on Windows, where there are none to
// set), and its modification time in seconds since 1970 UTC.
int HostTreeSetDirectoryMode(const HostTreeDirectory &directory, uint32_t mode, char *error);
int HostTreeSetDirectoryTime(const HostTreeDirectory &directory, int64_t mtime, char *error);

// The modification time of the link name itself.  1, or 0 with error (also
// where the system cannot set a link's time).
int HostTreeSetLinkTime(const HostTreeDirectory &directory, const char *name, int64_t mtime, char *error);

// A new empty directory inside directory, under a name of its own that
// begins with ".tarhost-" and has at most kHostScratchNameMax bytes, opened
// as child; *name is that name.  1, or 0.
constexpr size_t kHostScratchNameMax = 48;
int HostTreeMakeScratch(const HostTreeDirectory &directory, HostTreeDirectory *child, std::string *name,
                        char *error);
// Removes the empty directory name inside directory; 1, or 0 (not empty).
int HostTreeRemoveDirectory(const HostTreeDirectory &directory, const char *name);

// Lets the process have as many open files as the system allows it, not
// only the usual 1,024: the more directories a run can keep open, the
// fewer it opens again.
void HostTreeRaiseOpenLimit();

// How many files the process may have open at once now (RLIMIT_NOFILE's
// soft limit); on Windows, where handles are not counted against a small
// limit, kHostTreeHandles.  At most kHostTreeHandles either way.
constexpr int64_t kHostTreeHandles = 1 << 20;
int64_t HostTreeOpenLimit();

// Whether a directory's name keeps naming the directory checked only while
// the directories above it are held open too.  On POSIX each step names
// things relative to a descriptor, and a directory is named by its
// descriptor alone; on Windows a path is given, and the handles that keep
// each directory on it from being renamed must stay open beside it.
extern const bool kHostTreeHoldsAbove;

// The permission bits new files and directories do not get (the umask);
// read once, before any thread starts.  0 on Windows.
uint32_t HostTreeCreationMask();

// The permission bits the module's files get by themselves: what it asks
// for, masked by the umask.
uint32_t HostTreeModuleFileMode();

// Whether a backslash separates the parts of a path here (Windows).
extern const bool kHostBackslashSeparates;
// The one rule for what ends a part of a path here.
inline bool HostIsSeparator(char c) { return c == '/' || (kHostBackslashSeparates && c == '\\'); }

// What kHostEntryLink and kHostStepLink are called here: "a symbolic link",
// on Windows "a reparse point (a symbolic link or junction)".
extern const char kHostLinkKind[];

#endif
