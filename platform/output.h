/*
 * output.h - the buffering both platform layers share for an extraction's
 * output file; each layer supplies only the raw write.
 */
#ifndef TARREADER_PLATFORM_OUTPUT_H
#define TARREADER_PLATFORM_OUTPUT_H

#include <stdint.h>

#include "platform/platform.h"

// Writes all count bytes to the open file; 1 on success.  Per platform.
int32_t OutputRawWrite(intptr_t handle, const unsigned char *bytes, int32_t count);
// Asks the file system to set aside length bytes from offset without
// changing the file's size.  A hint; per platform, and may do nothing.
void OutputRawReserve(intptr_t handle, int64_t offset, int64_t length);

// Gives the file its buffer and the size its member claims; 1 on success.
int32_t OutputAttachBuffer(OutputFile *file, int32_t expected);
// Writes what the buffer holds; 1 unless this or an earlier write failed.
int32_t OutputFlush(OutputFile *file);
void OutputReleaseBuffer(OutputFile *file);

#endif
