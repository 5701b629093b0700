/*
 * archive_change.h - whether the archive file changed under the run: cut
 * shorter, or written to (its modification time moved) since it was opened.
 * A member whose data then cannot be read whole, or reads as something the
 * headers never described, is the archive's doing, not the target's, and
 * the run's messages say so.  Spooled and decoded archives belong to the
 * run alone and never change.
 */
#ifndef TARREADER_HOST_INPUT_ARCHIVE_CHANGE_H
#define TARREADER_HOST_INPUT_ARCHIVE_CHANGE_H

#include <string>

#include "file_stream.h"

// Empty while the archive is as it was opened; else the end of a message:
// "the archive changed while it was read (it is now 100 bytes, 200 when it
// was opened)", "... (it was written to)".
std::string ArchiveChange(ArchiveBytes *bytes);

#endif
