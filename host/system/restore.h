/*
 * restore.h - what an extraction restores of a member beyond its data and
 * the permission bits, as GNU tar does by default.
 *
 * Run by root (effective user id 0), tar gives each file, directory and
 * symbolic link the member's owner and group (by name through the system's
 * user database, else by number) and every mode bit, set-user-ID,
 * set-group-ID and sticky included, without the umask; the bits go on
 * after the owner, since changing the owner clears the set-ID bits.  Run by
 * anyone else it does neither: the owner is the user, and the umask takes
 * its bits.  Windows has no such owners or bits, and nothing changes there.
 *
 * Times: the module sets a file's modification time from the header's
 * octal field in whole seconds.  Where the archive says more (a pax mtime
 * with a fraction, a time before 1970, GNU's base-256 form), the host sets
 * the exact time itself once the module's file is in its place, and a
 * directory's and a link's in the same way.
 */
#ifndef TARREADER_HOST_SYSTEM_RESTORE_H
#define TARREADER_HOST_SYSTEM_RESTORE_H

#include <stdint.h>

#include <string>

#include "tree_platform.h"

struct RestoreRules {
    bool owners = false;        // each member's owner and group
    bool allModeBits = false;   // set-ID and sticky bits too, and the umask not applied
    bool numericOwner = false;  // by the archive's numbers, never by the names
};

// What this process restores: as root both, unless told not to
// (noSameOwner, noSamePermissions); as anyone else, and on Windows, neither.
RestoreRules HostRestoreRules(bool noSameOwner, bool noSamePermissions, bool numericOwner);

// The user (group) id the member is given: the one the system's user
// database has for name, unless numeric or there is none by that name; else
// number when hasNumber; else -1, which leaves it as it is.
int64_t HostRestoreUserId(const std::string &name, bool hasNumber, int64_t number, bool numeric);
int64_t HostRestoreGroupId(const std::string &name, bool hasNumber, int64_t number, bool numeric);

// Whether a file this process makes could have other ids than these: a new
// file already has the process's own, and asking the system to give them
// again would only cost a call per member.  (A directory with the
// set-group-ID bit gives new files its group instead; the group is then
// left so, where tar would set it.)
bool HostRestoreChangesOwner(int64_t userId, int64_t groupId);

// The owner and group of name in directory, or of the directory itself when
// name is null, without following a link there (-1: that one unchanged).
// 1, or 0 with the system's reason in error.
int HostRestoreOwner(const HostTreeDirectory &directory, const char *name, int64_t userId, int64_t groupId,
                     char *error);

// The exact modification time of name in directory (or of the directory
// itself), without following a link: seconds since 1970 UTC, perhaps
// negative, and nanoseconds after them.  1, or 0 with error.
int HostRestoreTime(const HostTreeDirectory &directory, const char *name, int64_t mtime, int32_t nanoseconds,
                    char *error);

#endif
