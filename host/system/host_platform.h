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
#ifndef TARREADER_HOST_SYSTEM_HOST_PLATFORM_H
#define TARREADER_HOST_SYSTEM_HOST_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

constexpr size_t kHostErrorSize = 512;

// The system's text for an error code (errno; on Windows a DWORD, without
// the line break and full stop it ends with), so that it reads as a
// message's tail.  The one such text of each system.  A shortage of
// descriptors is named as such: "Too many open files (EMFILE: the process
// may have 32 open)", "Too many open files in system (ENFILE)".
void HostSystemError(char *error, unsigned long code);

// Where a host looks for the module when it is not told: kHostModuleFileName
// in the executable's own directory (a build tree, the Win32 zip); when that
// is not there, kHostInstalledModule from that directory (where the install
// rules put it: a package, an unpacked archive, a moved prefix); when
// neither is, kHostModuleSoname through the system's library search (a copy
// of the executable elsewhere).  The last two are empty on Windows, where
// the module is only ever beside the executable.
extern const char kHostModuleFileName[];
extern const char kHostInstalledModule[];
extern const char kHostModuleSoname[];

// Loads the module from the first of those places that has it, with what
// was loaded in path.  Null with the reason in error: every place tried,
// when none had it, or the loader's message for the one that did.
void *HostLoadDefaultModule(const char *argv0, char *path, size_t pathSize, char *error);

// The loaded module, or null with the loader's message in error.
void *HostLoadModule(const char *path, char *error);
// The address of an exported function, or null.
void *HostFindFunction(void *module, const char *name);
void HostUnloadModule(void *module);

// An archive file opened for reading, or a temporary file.
struct HostFile {
    intptr_t handle;
    int64_t size;
    int64_t modified;  // when opened: its modification time, in the system's own units
};

// Marks file as not open, so that HostCloseFile leaves it alone.
void HostNoFile(HostFile *file);

enum HostOpenResult {
    kHostOpened = 0,
    kHostOpenFailed = 1,  // error holds the system's reason
    kHostNotAFile = 2     // error says what it is: "a directory", "a FIFO", ...
};
// Opens a regular file for reading.  The open never waits: a FIFO without
// a writer or a device is recognised and refused at once.
int HostOpenFile(const char *path, HostFile *file, char *error);
void HostCloseFile(HostFile *file);
// An open file's size and modification time as they are now, to compare
// with those it had when it was opened; false when the system does not say.
bool HostFileNow(HostFile *file, int64_t *size, int64_t *modified);

// Reads up to count bytes from offset without moving any file position.
// Answers the bytes read (fewer only at the file's end), or -1 with the
// reason in error.
int32_t HostReadAt(HostFile *file, int64_t offset, void *buffer, int32_t count, char *error);

// A new file for reading and writing that has no name in any directory,
// so that nothing is left behind however the process ends.  1, or 0 with
// the reason in error.
int HostCreateTemporary(HostFile *file, char *error);
// Where HostCreateTemporary makes its file and what chose that place, for
// a message: "/var/tmp (TMPDIR)", "/tmp (TMPDIR is not set)".
void HostDescribeTemporaryDirectory(char *text, size_t size);
// Writes count bytes at offset; 1, or 0 with the reason in error.
int HostWriteAt(HostFile *file, int64_t offset, const void *buffer, int32_t count, char *error);

// Reads up to count bytes of standard input, in binary.  Answers the bytes
// read, 0 at its end, or -1 with the reason in error.
int32_t HostReadStandardInput(void *buffer, int32_t count, char *error);

enum HostDirectoryResult {
    kHostIsDirectory = 1,  // a directory tarhost may create files in
    kHostNotDirectory = 0,
    kHostNoSuchPath = -1,
    kHostNotWritable = -2
};
// Each answer but kHostIsDirectory fills error with the system's reason.
int HostCheckDirectory(const char *path, char *error);

// What keeps a file of size bytes from being written as fileName in
// directory, as the system shows it after the attempt failed.  The causes
// are looked for in the order an extraction meets them: the directory takes
// no new file, the name is too long, there is no room, then the target's
// name is held by something that cannot be replaced.
enum HostWriteCause {
    kWriteCauseUnknown = 0,
    kWriteCauseNotWritable = 1,         // the directory takes no new file: detail says why
    kWriteCauseDirectoryImmutable = 2,  // the directory is immutable or append-only
    kWriteCauseNameTooLong = 3,         // the file name is longer than limit bytes
    kWriteCausePathTooLong = 4,         // the whole path is longer than limit characters
    kWriteCauseNoSpace = 5,             // available bytes are free, fewer than needed
    kWriteCauseNoFileSlots = 6,         // the file system has no inode left for a file
    kWriteCauseDirectoryInWay = 7,      // a directory has the target's name
    kWriteCauseImmutable = 8,           // the target is immutable or append-only (detail: which)
    kWriteCauseOtherOwner = 9,          // the target is owner's, in a sticky directory
    kWriteCauseReadOnly = 10            // the target has the read-only attribute
};

struct HostWriteFailure {
    int cause = kWriteCauseUnknown;
    int64_t available = 0;
    int64_t needed = 0;
    int64_t limit = 0;
    int64_t length = 0;
    long long owner = 0;
    char detail[kHostErrorSize] = {};
};

void HostFindWriteFailure(const char *directory, const char *fileName, int64_t size, HostWriteFailure *found);

// Whether the process cannot open one more file now because it or the
// system has no descriptor left; error then says which, as
// HostSystemError.  Asked when a write failed and nothing else shows why.
bool HostOutOfDescriptors(char *error);
// How the process's ANSI code page spells names, as a
// tarformat::NameCodePage (0 single bytes, 1 UTF-8): Windows judges a
// device name after converting it.  0 on POSIX.
int HostNameCodePage();
// Whether the system takes fileName as a file name at all, beyond the
// module's rules (Windows refuses < > " | ? * and control characters).
bool HostFileNameUsable(const char *fileName);
// Whether two file names name the same file in one directory (Windows
// compares them after the ANSI code page's conversion, without case).
bool HostSameFileName(const char *one, const char *other);
// A key under which names that are one file in a directory are one, for
// tables of names: the bytes themselves on POSIX; on Windows the name in
// UTF-16 after the ANSI code page's conversion, each unit in upper case.
std::string HostFoldedName(const char *name);

// Whether a write to standard output that failed with the C runtime's
// errno code failed because its reader went away: EPIPE, and on Windows
// the pipe's own errors.  Asked right after the failed write.
bool HostOutputClosed(int code);

// 1 when standard input, or standard error, is an interactive terminal (a
// console on Windows, where _isatty would also say yes for NUL).
int HostStdinIsTerminal();
int HostStderrIsTerminal();

// Names are printed as the archive's bytes.  Where the process's ANSI code
// page is UTF-8 (tarhost.exe's manifest asks for it), a Windows console is
// switched to UTF-8 output too, so that it shows those bytes as the names
// the files got, and switched back when the process exits.  Nothing on
// POSIX, where the terminal takes the bytes as they are.
void HostConsoleShowsNames();

// How many processors the process may run on at once (its affinity, not
// the machine's count); at least 1.
int32_t HostProcessorCount();

// Interruptions: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break
// and closing the console window on Windows.  From HostCatchInterruptions
// on, the first of them sets *stop, the run's stop flag, which makes every
// read of the run's streams fail, so that the module discards the file in
// progress through its own path and the run ends by itself; a read of
// standard input that waits on its writer is cut short too, on whichever
// thread it waits.  A second ends the process at once, with
// HostInterruptedExit of it.
void HostCatchInterruptions(std::atomic<bool> *stop);
// What interrupted the run: 0 for nothing yet, else its number, which the
// exit code adds to 128 (the signal's number; on Windows 2 for Ctrl-C, 21
// for Ctrl-Break, 1 for closing the console, as the C runtime's SIGINT and
// SIGBREAK and POSIX's SIGHUP number them).
int HostInterruption();
// Its name for a message: "SIGINT", "Ctrl-C", "the console's closing".
const char *HostInterruptionName(int interruption);
// The exit code of a run ended by an interruption: 128 + its number.
constexpr int HostInterruptedExit(int interruption) { return 128 + interruption; }
// The run has ended and is about to exit.  Windows ends a process whose
// console closes as soon as the handler returns; the handler waits for this
// (up to the few seconds Windows gives it) so that the run can finish
// discarding its files first.
void HostRunEnded();

// The window that owns the module's warning box, or null for none.
void *HostOwnerWindow();

// How the module joins the extraction directory and the file name, and
// whether it names files by the Windows rules (tarformat/names.h).
extern const char kHostSeparator;
extern const bool kHostWindowsNames;
// The quote that makes a word of a command the system's shell takes back
// as it stands: ' on POSIX, " on Windows.
extern const char kHostShellQuote;

#endif
