/*
 * archive_input.h - what an open archive's bytes are to the session: the
 * source they come from, decoded when compressed, the spool, the run's own
 * stream over them, and the damage the walk found.  The front ends see an
 * OpenArchive's input only through archive.h's operations; this header
 * needs input/, which only the session (and its tests) links.
 */
#ifndef TARREADER_HOST_SESSION_ARCHIVE_INPUT_H
#define TARREADER_HOST_SESSION_ARCHIVE_INPUT_H

#include "archive_source.h"
#include "file_stream.h"

struct ArchiveInput {
    ArchiveSource source;  // where bytes come from, decoded when compressed
    bool sourceOpen = false;
    ArchiveBytes bytes{};
    bool bytesOpen = false;
    FileStream stream{};  // the run's own, over bytes
    bool streamOpen = false;
    ArchiveDamage damage{};  // what the walk found wrong, for the run's last line
};

#endif  // TARREADER_HOST_SESSION_ARCHIVE_INPUT_H
