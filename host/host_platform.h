/*
 * host_platform.h - what tarhost needs from the system it runs on: loading
 * the module, reading the archive, a few questions about files and the
 * terminal.  host_posix.cpp and host_win32.cpp implement it side by side;
 * CMake picks one, and nothing else in host/ asks which.
 *
 * Every operation that can fail fills a caller's buffer of kHostErrorSize
 * bytes with the system's own words for why, so that messages can name the
 * cause without knowing where it came from.
 */
#ifndef TARHOST_HOST_PLATFORM_H
#define TARHOST_HOST_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t kHostErrorSize = 512;

// The module file the host looks for beside its own executable.
extern const char kHostModuleFileName[];

// The default module path: kHostModuleFileName in the executable's own
// directory, and on POSIX, when that is not there, the module where the
// install rules put it relative to the executable.  1 on success; 0 with
// the reason in error.
int HostModuleBeside(const char *argv0, char *path, size_t pathSize, char *error);

// The loaded module, or null with the loader's message in error.
void *HostLoadModule(const char *path, char *error);
// The address of an exported function, or null.
void *HostFindFunction(void *module, const char *name);
void HostUnloadModule(void *module);

// An archive file opened for reading.
struct HostFile {
    intptr_t handle;
    int64_t size;
};

enum HostOpenResult {
    kHostOpened = 0,
    kHostOpenFailed = 1,   // error holds the system's reason
    kHostNotAFile = 2      // a directory, device or pipe: no size, no positions
};
int HostOpenFile(const char *path, HostFile *file, char *error);
void HostCloseFile(HostFile *file);

// Reads up to count bytes from offset without moving any file position.
// Answers the bytes read (fewer only at the file's end), or -1 with the
// reason in error.
int32_t HostReadAt(HostFile *file, int64_t offset, void *buffer, int32_t count, char *error);

enum HostDirectoryResult { kHostIsDirectory = 1, kHostNotDirectory = 0, kHostNoSuchPath = -1 };
int HostCheckDirectory(const char *path, char *error);

// 1 when standard error is an interactive terminal (a console on Windows,
// where _isatty would also say yes for NUL).
int HostStderrIsTerminal();

// The window that owns the module's warning box, or null for none.
void *HostOwnerWindow();

// How the module joins the extraction directory and the file name.
extern const char kHostSeparator;

#endif
