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

// The protocol itself, with the choice of an anonymous file left to the
// caller: PlatformCreateOutput allows it, and the tests also run the named
// form that file systems without anonymous files get.
bool OutputCreate(const char *targetPath, int32_t size, bool anonymousAllowed, OutputFile *file);

// ---------------------------------------------------------------------------
// Raw operations, per platform.

enum class RawCreate { Created, Exists, Unsupported, Failed };
enum class RawLink { Linked, Exists, Failed };

// A file without a name in directory, open for writing.  Unsupported where
// the system or the file system cannot make one.
RawCreate OutputRawCreateAnonymous(const char *directory, intptr_t *handle);
// A new file at path, open for writing; Exists when the name is taken by
// anything (a file, a directory, a link), which is never opened.
RawCreate OutputRawCreateNamed(const char *path, intptr_t *handle);
// Has the system delete the open file when its handle closes (true), or no
// longer (false).  False when the system cannot.
bool OutputRawDeleteOnClose(intptr_t handle, bool deleteOnClose);
// Writes all count bytes to the open file.
bool OutputRawWrite(intptr_t handle, const unsigned char *bytes, int32_t count);
// Asks the file system to set aside length bytes from offset without
// changing the file's size.  A hint, and may do nothing.
void OutputRawReserve(intptr_t handle, int64_t offset, int64_t length);
// Brings the file's data to the disk.
bool OutputRawFlush(intptr_t handle);
// Sets the open file's modification time, in seconds since 1970 UTC.  A
// file system that cannot hold it keeps what it has.
void OutputRawSetModified(intptr_t handle, int64_t seconds);
// Gives the anonymous file the name path; Exists when the name is taken,
// which is then left as it was.
RawLink OutputRawLink(intptr_t handle, const char *path);
// Whether anything (a file, a directory, a link) has the name path.
bool OutputRawExists(const char *path);
// Moves the closed file from over to, replacing what has that name (a link
// itself, never what it points to).
bool OutputRawMove(const char *from, const char *to);
bool OutputRawRemove(const char *path);
bool OutputRawClose(intptr_t handle);
// A value that differs between processes and between calls, for names.
uint32_t OutputRawSeed();

// ---------------------------------------------------------------------------
// The buffer in front of OutputRawWrite, shared by the protocol.

// Gives the file its buffer and the size its member claims.
bool OutputAttachBuffer(OutputFile *file, int32_t expected);
// Writes what the buffer holds; false when this or an earlier write failed.
bool OutputFlush(OutputFile *file);
void OutputReleaseBuffer(OutputFile *file);

#endif
