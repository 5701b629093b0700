/*
 * names.h - an entry's name as our hosts show it to a person.  Names are the
 * archive's bytes; a control character in one would break the line or the
 * cell it is shown in, so those (and the backslash that introduces them)
 * appear as backslash escapes in octal, as tar writes them.
 */
#ifndef HOSTCORE_NAMES_H
#define HOSTCORE_NAMES_H

#include <string>

// Control characters and the backslash as octal escapes, everything else
// as it is.
void AppendListedName(std::string *out, const char *name);
std::string ListedName(const char *name);

#endif
