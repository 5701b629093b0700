/*
 * archive_formats.h - what this build reads, as a front end tells its user:
 * the names archives of the formats it decodes are given (an Open dialog's
 * patterns, the file name endings a folder is named without), the
 * compressions it decodes, and the bounds of a run (memory before the
 * spool goes to a file, threads).  The formats' facts themselves are the
 * compressions' table (input/decompress/formats.cpp).
 */
#ifndef TARREADER_HOST_SESSION_ARCHIVE_FORMATS_H
#define TARREADER_HOST_SESSION_ARCHIVE_FORMATS_H

#include <stdint.h>

#include <string>
#include <vector>

// The names of the archives this build reads, plain TAR first, then the
// compressions Windows users download most, then any other it decodes in
// the table's order: "*.tar;*.tar.gz;*.tgz;...".
std::string ArchivePatterns();

// The file name endings a list of such patterns names, in its order:
// "*.tar;*.tar.gz;*.tgz" gives ".tar", ".tar.gz", ".tgz".  A pattern of any
// other form (a wildcard or a path separator after its "*.") names none.
std::vector<std::string> PatternEndings(const std::string &patterns);

// "this build reads gzip, bzip2, xz, zstd and lz4", or for a build that
// decodes only some of them, "this build reads gzip only".
std::string CompressionsReadText();
// Whether this build decodes every compression a build of ours can.
bool ReadsEveryCompression();

// How much of a spooled archive stays in memory before the rest goes to a
// temporary file.
int64_t SpoolMemoryBytes();
// The most threads a run may be asked for, and the most it starts by
// itself (one for each processor, at most this many).
int32_t MostJobsAsked();
int32_t MostJobs();

#endif  // TARREADER_HOST_SESSION_ARCHIVE_FORMATS_H
