/*
 * refusals.h - the texts for archives our hosts refuse before the module
 * sees them, and why: a file that cannot be opened or is not a file, one of
 * 2 GiB or more (the module's positions are 32-bit), and a first block that
 * is no TAR header (compressed data, another kind of archive, or anything
 * else).  Each text names the archive by the label the front end gives it
 * and leaves out what only one front end can say (how to feed tarhost a
 * decompressed archive on standard input, say).
 */
#ifndef TARREADER_HOST_SESSION_REFUSALS_H
#define TARREADER_HOST_SESSION_REFUSALS_H

#include <string>

struct ArchiveBytes;
struct ArchiveDamage;
struct ArchiveStart;
struct CompressionFacts;

// Why ArchiveBytesOpen, ArchiveBytesOpenStandardInput or FileStreamOpen
// answered opened (not kStreamReady, and not kStreamTerminal, which only a
// front end reading standard input can explain): the bytes and the error
// text they left.  For kStreamNotAFile the text ends with what the file is,
// so that a front end may add how to go on.
std::string StreamRefusal(int opened, const char *label, bool standardInput, const ArchiveBytes &bytes,
                          const char *error);

// The first block could not be read.
std::string ReadRefusal(const char *label, const char *reason);

// Why the first block's verdict is refused, or empty when the host takes
// the archive (TAR, or nothing at all).  decodedFrom is the compression the
// archive was decoded from when start judges what it decoded to, else null;
// a host that decodes what this build decodes (ArchiveSourceOpen) says so
// of a compression the build leaves out ("this build reads gzip only").
// For compressed data wayRound says how to decompress it and go on, e.g.
// "gzip -dc x.tar.gz | tarhost list -" (with decodedFrom's command).
std::string StartRefusal(const ArchiveStart &start, const CompressionFacts *decodedFrom, bool hostDecodes,
                         const char *label, const std::string &wayRound);

// The one line for a compressed archive whose decoding ended in damage, or
// that holds garbage after its last member: the decoder's own line, after
// the label.  One of 2 GiB or more gets the reason why that cannot be read.
std::string DecodingRefusal(const char *label, int result, const char *message);

// What the stream found wrong with the archive, as one line naming it by
// label: "a.tar: damaged header at byte 1536 (entry 2): its size field is
// not a number; the entries before it are listed", or "a.tar: ends inside
// entry 1 at byte 2632 (only 2120 of its 5000 bytes are there)".  Empty for
// an undamaged archive.
std::string DamageReport(const ArchiveDamage &damage, const char *label);

// The directory an extraction was to write into cannot take files; error
// is HostCheckDirectory's reason.
std::string DirectoryRefusal(const char *directory, const char *error);

#endif
