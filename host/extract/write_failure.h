/*
 * write_failure.h - why a member whose data are whole could not be written,
 * in words every host of ours shows alike.  The module answers only that
 * nothing was written; what the system shows afterwards of the directory,
 * the target's name and the file system usually tells why, and never
 * blames the archive.
 */
#ifndef TARREADER_HOST_EXTRACT_WRITE_FAILURE_H
#define TARREADER_HOST_EXTRACT_WRITE_FAILURE_H

#include <stdint.h>

#include <string>

// The end of a message about the entry ("cannot extract entry 3 (x) into
// out: ..."), for a member of size bytes that was to become fileName in
// directory; empty when the system shows no cause.  Messages name the
// directory as shown, where the one looked at is not the one the user
// knows (/proc/self/fd/N of a directory of the tree); null: as it is.
std::string WriteFailureCause(const char *directory, const char *fileName, int64_t size,
                              const char *shown = nullptr);

#endif
