/*
 * output.h - an extraction's output file.  output.cpp holds the protocol
 * both platforms share (naming, retries, the order of flush, link, rename
 * and cleanup); each platform layer supplies only the raw operations below,
 * each of which does one thing with the system.
 */
#ifndef TARREADER_PLATFORM_OUTPUT_H
#define TARREADER_PLATFORM_OUTPUT_H

#include <stdint.h>

#include "platform/platform.h"

// The buffer in front of the file: as large as the member, up to
// kOutputBufferUsual, and kOutputBufferSize for a member larger than
// kLargeMember.  Large writes let the system keep a new file's data in
// large pieces of memory: a gigabyte written in 1 MiB writes took a sixth
// less time than in 256 KiB ones (larger writes were no faster again), but
// a fresh 1 MiB buffer costs its pages, which for a single member of 1 MiB
// cost more than the larger writes gained.
constexpr int32_t kOutputBufferUsual = 256 * 1024;
constexpr int32_t kOutputBufferSize = 1024 * 1024;
constexpr int32_t kLargeMember = 8 * 1024 * 1024;

// Neither an open file descriptor nor a Windows file handle is ever -1:
// both systems spell "no file" that way.
constexpr intptr_t kNoOutputHandle = -1;

// ---------------------------------------------------------------------------
// Raw operations, per platform.

enum class RawCreate { Created, Exists, Unsupported, Failed };
// Refused: the system will not give a file made without a name any name, in
// this directory or another (an ordinary user's linkat on kernels before
// 6.10, in a process without /proc).
enum class RawLink { Linked, Exists, Refused, Failed };

// The system an output file is made on: its raw operations, each of which
// does one thing with the system and is called with the record first, and
// what the protocol learnt of it on the way.  The product has one for the
// process (OutputProcessSystem); tests wrap it to make the system refuse, or
// die, on cue.
struct OutputSystem {
    // A file without a name in directory, open for reading and writing.
    // Unsupported where the system or the file system cannot make one.
    RawCreate (*createAnonymous)(OutputSystem *system, const char *directory, intptr_t *handle);
    // A new file at path, open for writing; Exists when the name is taken by
    // anything (a file, a directory, a link), which is never opened.
    RawCreate (*createNamed)(OutputSystem *system, const char *path, intptr_t *handle);
    // Has the system delete the open file when its handle closes (true), or
    // no longer (false).  False when the system cannot.
    bool (*deleteOnClose)(OutputSystem *system, intptr_t handle, bool deleteOnClose);
    // Writes all count bytes to the open file.
    bool (*write)(OutputSystem *system, intptr_t handle, const unsigned char *bytes, int32_t count);
    // Asks the file system to set aside length bytes from offset without
    // changing the file's size.  A hint, and may do nothing.
    void (*reserve)(OutputSystem *system, intptr_t handle, int64_t offset, int64_t length);
    // Brings the file's data to the disk.
    bool (*flush)(OutputSystem *system, intptr_t handle);
    // Sets the open file's modification time, in seconds since 1970 UTC.  A
    // file system that cannot hold it keeps what it has.
    void (*setModified)(OutputSystem *system, intptr_t handle, int64_t seconds);
    // Gives the anonymous file the name path; Exists when the name is taken,
    // which is then left as it was.
    RawLink (*link)(OutputSystem *system, intptr_t handle, const char *path);
    // Appends the first length bytes of the anonymous file from to the new
    // file to.
    bool (*copy)(OutputSystem *system, intptr_t from, intptr_t to, int64_t length);
    // Whether anything (a file, a directory, a link) has the name path.
    bool (*exists)(OutputSystem *system, const char *path);
    // Moves the open file that deleteOnClose marked to the name to.  With
    // replace, once the mark is off, replacing what has that name (a link
    // itself, never what it points to); without, mark and all, and false
    // when anything has that name.
    bool (*moveOpen)(OutputSystem *system, intptr_t handle, const char *to, bool replace);
    // The same for a closed file, by its name from.
    bool (*move)(OutputSystem *system, const char *from, const char *to);
    bool (*remove)(OutputSystem *system, const char *path);
    bool (*close)(OutputSystem *system, intptr_t handle);
    // A value that differs between processes and between calls, for names.
    uint32_t (*seed)(OutputSystem *system);

    // Set once link answered Refused, and never cleared: it would refuse
    // every later file too, so they are made with a name from the start
    // rather than written twice.  Read and set atomically, since several
    // threads may extract at once.
    bool linkRefused;
};

// The process's system: the platform's raw operations below, and what the
// protocol has learnt of them since the module was loaded.  What it learns
// is a fact about the system the process runs on (its kernel, whether it
// has /proc), the same for every archive and every handle, so it is kept
// once for the process like the instance handle, not per archive.
OutputSystem *OutputProcessSystem();

// The protocol itself, on a given system: PlatformCreateOutput passes the
// process's.
bool OutputCreate(OutputSystem *system, const char *targetPath, int32_t size, OutputFile *file);

// The platform's raw operations, one for each of OutputSystem's, which they
// fill in.  They take the system only to fit the record, and ignore it.
RawCreate OutputRawCreateAnonymous(OutputSystem *system, const char *directory, intptr_t *handle);
RawCreate OutputRawCreateNamed(OutputSystem *system, const char *path, intptr_t *handle);
bool OutputRawDeleteOnClose(OutputSystem *system, intptr_t handle, bool deleteOnClose);
bool OutputRawWrite(OutputSystem *system, intptr_t handle, const unsigned char *bytes, int32_t count);
void OutputRawReserve(OutputSystem *system, intptr_t handle, int64_t offset, int64_t length);
bool OutputRawFlush(OutputSystem *system, intptr_t handle);
void OutputRawSetModified(OutputSystem *system, intptr_t handle, int64_t seconds);
RawLink OutputRawLink(OutputSystem *system, intptr_t handle, const char *path);
bool OutputRawCopy(OutputSystem *system, intptr_t from, intptr_t to, int64_t length);
bool OutputRawExists(OutputSystem *system, const char *path);
bool OutputRawMoveOpen(OutputSystem *system, intptr_t handle, const char *to, bool replace);
bool OutputRawMove(OutputSystem *system, const char *from, const char *to);
bool OutputRawRemove(OutputSystem *system, const char *path);
bool OutputRawClose(OutputSystem *system, intptr_t handle);
uint32_t OutputRawSeed(OutputSystem *system);

// ---------------------------------------------------------------------------
// The buffer in front of OutputRawWrite, shared by the protocol.

// Gives the file its buffer and the size its member claims.
bool OutputAttachBuffer(OutputFile *file, int32_t expected);
// Writes what the buffer holds; false when this or an earlier write failed.
bool OutputFlush(OutputFile *file);
void OutputReleaseBuffer(OutputFile *file);

#endif
