/*
 * member_text.h - a member's type and permission bits as our hosts show
 * them to a person, the way the first column of `tar -tv` shows them: one
 * letter for the type, then rwx three times with tar's s, S, t and T for
 * the set-ID and sticky bits.
 */
#ifndef TARREADER_HOST_TAR_MEMBER_TEXT_H
#define TARREADER_HOST_TAR_MEMBER_TEXT_H

#include <stdint.h>

#include <string>

#include "tar_headers.h"

// '-' file, 'd' directory, 'l' symbolic link, 'h' hard link, 'c' and 'b'
// devices, 'p' FIFO; a record, a volume label, a sparse file or a volume's
// continuation by its own type letter; '?' for an entry the host could not
// read.
char TypeLetter(const EntryFacts &facts);

// "rwxr-xr-x" for 0755; "?????????" when the header has no mode.
std::string PermissionText(const EntryFacts &facts);

// Whether the entry is a link and its target is worth showing.
bool ShowsLinkTarget(const EntryFacts &facts);

#endif
