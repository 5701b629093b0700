/*
 * host_platform.h - what tarhost needs from the system it runs on: loading
 * the module, reading the archive, a few questions about files, file names
 * and the terminal, and how many processors there are to extract on.
 * host_posix.cpp and host_win32.cpp implement it side by side; CMake picks
 * one, and nothing else in host/ asks which.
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
// Where an installed tarhost finds the module, relative to its own
// directory; empty where the module is only ever beside it (Windows).
extern const char kHostInstalledModule[];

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

// An archive file opened for reading, or a temporary file.
struct HostFile {
    intptr_t handle;
    int64_t size;
};

// Marks file as not open, so that HostCloseFile leaves it alone.
void HostNoFile(HostFile *file);

enum HostOpenResult {
    kHostOpened = 0,
    kHostOpenFailed = 1,   // error holds the system's reason
    kHostNotAFile = 2      // error says what it is: "a directory", "a FIFO", ...
};
// Opens a regular file for reading.  The open never waits: a FIFO without
// a writer or a device is recognised and refused at once.
int HostOpenFile(const char *path, HostFile *file, char *error);
void HostCloseFile(HostFile *file);

// Reads up to count bytes from offset without moving any file position.
// Answers the bytes read (fewer only at the file's end), or -1 with the
// reason in error.
int32_t HostReadAt(HostFile *file, int64_t offset, void *buffer, int32_t count, char *error);

// A new file for reading and writing that has no name in any directory,
// so that nothing is left behind however the process ends.  1, or 0 with
// the reason in error.
int HostCreateTemporary(HostFile *file, char *error);
// Writes count bytes at offset; 1, or 0 with the reason in error.
int HostWriteAt(HostFile *file, int64_t offset, const void *buffer, int32_t count, char *error);

// Reads up to count bytes of standard input, in binary.  Answers the bytes
// read, 0 at its end, or -1 with the reason in error.
int32_t HostReadStandardInput(void *buffer, int32_t count, char *error);

enum HostDirectoryResult {
    kHostIsDirectory = 1,    // a directory tarhost may create files in
    kHostNotDirectory = 0,
    kHostNoSuchPath = -1,
    kHostNotWritable = -2
};
// Each answer but kHostIsDirectory fills error with the system's reason.
int HostCheckDirectory(const char *path, char *error);

// Whether the module takes fileName (the last part of an entry's name) as
// the name of a file to write on this system: tarformat::FileNameAllowed,
// with the Windows rules on Windows.
bool HostFileNameAllowed(const char *fileName);
// Whether the system takes fileName as a file name at all, beyond the
// module's rules (Windows refuses < > " | ? * and control characters).
bool HostFileNameUsable(const char *fileName);
// Whether two file names name the same file in one directory (Windows
// compares letters without their case).
bool HostSameFileName(const char *one, const char *other);

// 1 when standard input, or standard error, is an interactive terminal (a
// console on Windows, where _isatty would also say yes for NUL).
int HostStdinIsTerminal();
int HostStderrIsTerminal();

// How many processors the process may run on at once (its affinity, not
// the machine's count); at least 1.
int32_t HostProcessorCount();

// The window that owns the module's warning box, or null for none.
void *HostOwnerWindow();

// How the module joins the extraction directory and the file name.
extern const char kHostSeparator;

#endif
