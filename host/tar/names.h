/*
 * names.h - an entry's name as our hosts show it to a person.  Names are the
 * archive's bytes; a control character in one would break the line or the
 * cell it is shown in, so those (and the backslash that introduces them)
 * appear as backslash escapes in octal, as tar writes them.
 */
#ifndef TARREADER_HOST_TAR_NAMES_H
#define TARREADER_HOST_TAR_NAMES_H

#include <string>

// Control characters and the backslash as octal escapes, everything else
// as it is.  The C1 controls U+0080 to U+009F count too: in UTF-8 they are
// 0xC2 and a byte of 0x80 to 0x9F, and a terminal obeys them as it obeys
// ESC (U+009B alone starts a command, as ESC [ does); they are escaped as
// both of their bytes.
void AppendListedName(std::string *out, const char *name);
std::string ListedName(const char *name);

// Whether a C1 control in UTF-8 starts at p.
bool IsC1Control(const char *p);

#endif
