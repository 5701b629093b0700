// restore_win32.cpp - Windows has no owners or mode bits that tar restores,
// and the module sets a file's time: nothing here changes what a run
// writes.  A directory's time is set as before, in whole seconds.
#include "restore.h"

RestoreRules HostRestoreRules(bool noSameOwner, bool noSamePermissions, bool numericOwner) {
    (void)noSameOwner;
    (void)noSamePermissions;
    RestoreRules rules;
    rules.numericOwner = numericOwner;
    return rules;
}

int64_t HostRestoreUserId(const std::string &name, bool hasNumber, int64_t number, bool numeric) {
    (void)name;
    (void)hasNumber;
    (void)number;
    (void)numeric;
    return -1;
}

int64_t HostRestoreGroupId(const std::string &name, bool hasNumber, int64_t number, bool numeric) {
    return HostRestoreUserId(name, hasNumber, number, numeric);
}

bool HostRestoreChangesOwner(int64_t userId, int64_t groupId) {
    (void)userId;
    (void)groupId;
    return false;
}

int HostRestoreOwner(const HostTreeDirectory &directory, const char *name, int64_t userId, int64_t groupId,
                     char *error) {
    (void)directory;
    (void)name;
    (void)userId;
    (void)groupId;
    (void)error;
    return 1;
}

int HostRestoreTime(const HostTreeDirectory &directory, const char *name, int64_t mtime, int32_t nanoseconds,
                    char *error) {
    (void)nanoseconds;
    if (name == nullptr) return HostTreeSetDirectoryTime(directory, mtime, error);
    return 1;
}
