/*
 * platform.h - the few things the module needs from the system it runs on:
 * the module instance, its two texts, the warning box, local time and the
 * output file of an extraction.  win32.cpp and portable.cpp implement it side
 * by side; nothing above this layer asks which one it got.
 */
#ifndef TARREADER_PLATFORM_PLATFORM_H
#define TARREADER_PLATFORM_PLATFORM_H

#include <stdint.h>

// The module instance: the reader's one global, kept by the first start
// notification and needed to load the texts.
extern void *moduleInstance;

// Every start notification of the platform (load, unload, thread start and
// end) lands here.  Keeps instance only while none is kept yet; answers 1.
int32_t ModuleStartNotification(void *instance);

// Loads text id of the module's string table into buffer (size bytes, always
// zero-terminated).  Answers the length, 0 when the text is missing.
int32_t PlatformLoadText(void *instance, int32_t id, char *buffer, int32_t size);

// A modal box with one OK button, owned by ownerWindow (null for none), that
// returns once the user dismissed it.
void PlatformMessageBox(void *ownerWindow, const char *text, const char *caption);

// Local calendar time of a moment given in seconds since 1970 UTC.
struct CalendarTime {
    int64_t year;
    int32_t month;  // 1 to 12
    int32_t day;    // 1 to 31
    int32_t hour;
    int32_t minute;
};
// Called once before a run of conversions, so that the time zone is looked up
// once and not for every entry.
void PlatformPrepareLocalTime();
// True when the moment could be converted (out is undefined otherwise).
bool PlatformLocalTime(int64_t seconds, CalendarTime *out);

// How the host's file system spells paths.
struct PlatformNaming {
    char separator;     // between a directory and a file name
    bool windowsRules;  // device names, drive letters, streams, trailing dots
};
extern const PlatformNaming kPlatformNaming;
// How the process's ANSI code page spells names, as a
// tarformat::NameCodePage: Windows judges a device name after converting it.
int32_t PlatformNameCodePage();

// An extraction's output: a new file in the target's directory that no one
// sees under any name until it is complete, written through a large buffer,
// and put in the target's place only then.  Where the system can (O_TMPFILE
// on Linux) it has no name at all while it is written; elsewhere it has a
// temporary name beside the target, which on Windows the system deletes
// with the handle if the process dies.  Either way a host killed in the
// middle leaves nothing behind, but for the short windows output.cpp names.
constexpr int32_t kTemporaryPathSize = 300;
struct OutputSystem;  // output.h: the raw operations the file is made with
struct OutputFile {
    OutputSystem *system;
    intptr_t handle;
    unsigned char *buffer;
    int32_t used;
    int32_t capacity;
    bool failed;                             // a write failed; nothing more is written
    bool anonymous;                          // has no name yet
    bool deletedOnClose;                     // the system removes it when the handle closes
    int32_t expected;                        // the member's size, as far as space is set aside for it
    int64_t written;                         // bytes that reached the file
    int64_t reserved;                        // bytes set aside so far
    char temporaryPath[kTemporaryPathSize];  // its temporary name, "" while it has none
};

// Creates the output file for targetPath in the directory of targetPath,
// exclusively (never opening an existing file or following a link), for a
// member that says it is size bytes long.  The size is only a hint for
// setting disk space aside in large pieces rather than block by block: the
// file grows with what is written, and space is set aside only as data
// arrives (at most four times what was written), so an archive that claims
// a huge member it does not hold reserves nothing.
bool PlatformCreateOutput(const char *targetPath, int32_t size, OutputFile *file);
// Room for count bytes (at most the buffer's size, which is never below one
// copy chunk) at the end of the file's buffer, which is written out first
// when it has less; null once a write failed.  The caller fills up to count
// bytes there and hands them over with PlatformOutputFilled, so that a
// member's bytes go from the stream straight into the buffer without a copy
// in between.
unsigned char *PlatformOutputRoom(OutputFile *file, int32_t count);
void PlatformOutputFilled(OutputFile *file, int32_t count);
// A file's modification time in seconds since 1970 UTC; when it is not
// known, the file keeps the time it was written.
struct ModificationTime {
    bool known;
    int64_t seconds;
};

// Writes out what the buffer holds, gives the file the modification time
// modified (a file system that cannot hold that time keeps the time of
// writing), and puts the file in targetPath's place, replacing an existing
// file (or a link there, never what it points to).  A file it replaces is
// first flushed to disk, so that a crash right after never leaves the old
// file replaced by an empty one.  True on success; on failure the output
// file is gone and targetPath is as it was.
bool PlatformCommitOutput(OutputFile *file, const char *targetPath, ModificationTime modified);
// Closes and removes the output file.
void PlatformDiscardOutput(OutputFile *file);

#endif
