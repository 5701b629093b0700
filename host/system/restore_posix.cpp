// restore_posix.cpp - owners and exact times on POSIX, each relative to a
// directory descriptor and never through a link at the name.
#include "restore.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Works out which owner and modes a member may be given, and sets owners and exact times through
// descriptor-relative calls. The archive's names or numbers become ids, with -1 for one to leave
// alone; that marker passes unchanged through the comparison with the process's own ids and on to
// the chown call. Both setters act on the open directory itself when name is null, else on the
// entry in it, and turn errno into text on failure.
void SystemError(char *error, int code) { snprintf(error, kHostErrorSize, "%s", strerror(code)); }

int Descriptor(const HostTreeDirectory &directory) { return static_cast<int>(directory.handle); }

// What the user database's reentrant calls want as room for a record.
size_t RecordRoom(int name) {
    // sysconf gives -1 where the system sets no fixed size.
    const long room = sysconf(name);
    return room > 0 ? static_cast<size_t>(room) : 16384;
}

bool FitsId(int64_t number) {
    // The round trip refuses numbers uid_t would cut: with 32 bits, 4294967296 would come back as
    // 0, which is root. 4294967295 survives it but equals (uid_t)-1, which chown reads as "leave
    // unchanged".
    return number >= 0 && static_cast<int64_t>(static_cast<uid_t>(number)) == number &&
           static_cast<uid_t>(number) != static_cast<uid_t>(-1);
}

}  // namespace

RestoreRules HostRestoreRules(bool noSameOwner, bool noSamePermissions, bool numericOwner) {
    RestoreRules rules;
    const bool root = geteuid() == 0;
    rules.owners = root && !noSameOwner;
    rules.allModeBits = root && !noSamePermissions;
    rules.numericOwner = numericOwner;
    return rules;
}

int64_t HostRestoreUserId(const std::string &name, bool hasNumber, int64_t number, bool numeric) {
    if (!numeric && !name.empty()) {
        std::vector<char> room(RecordRoom(_SC_GETPW_R_SIZE_MAX));
        struct passwd record;
        struct passwd *found = nullptr;
        // A name nobody has also returns 0, with found left null, so both are tested. The record's
        // strings live in room, so only the id is taken out.
        if (getpwnam_r(name.c_str(), &record, room.data(), room.size(), &found) == 0 && found != nullptr) {
            return static_cast<int64_t>(found->pw_uid);
        }
    }
    return hasNumber && FitsId(number) ? number : -1;
}

int64_t HostRestoreGroupId(const std::string &name, bool hasNumber, int64_t number, bool numeric) {
    if (!numeric && !name.empty()) {
        std::vector<char> room(RecordRoom(_SC_GETGR_R_SIZE_MAX));
        struct group record;
        struct group *found = nullptr;
        if (getgrnam_r(name.c_str(), &record, room.data(), room.size(), &found) == 0 && found != nullptr) {
            return static_cast<int64_t>(found->gr_gid);
        }
    }
    return hasNumber && FitsId(number) ? number : -1;
}

bool HostRestoreChangesOwner(int64_t userId, int64_t groupId) {
    const bool user = userId >= 0 && static_cast<uid_t>(userId) != geteuid();
    const bool group = groupId >= 0 && static_cast<gid_t>(groupId) != getegid();
    return user || group;
}

int HostRestoreOwner(const HostTreeDirectory &directory, const char *name, int64_t userId, int64_t groupId,
                     char *error) {
    const auto user = userId >= 0 ? static_cast<uid_t>(userId) : static_cast<uid_t>(-1);
    const auto group = groupId >= 0 ? static_cast<gid_t>(groupId) : static_cast<gid_t>(-1);
    const int done = name == nullptr ? fchown(Descriptor(directory), user, group)
                                     : fchownat(Descriptor(directory), name, user, group, AT_SYMLINK_NOFOLLOW);
    if (done == 0) return 1;
    SystemError(error, errno);
    return 0;
}

int HostRestoreTime(const HostTreeDirectory &directory, const char *name, int64_t mtime, int32_t nanoseconds,
                    char *error) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // as the module leaves a file's access time
    times[1].tv_sec = static_cast<time_t>(mtime);
    times[1].tv_nsec = nanoseconds;
    // A time_t narrower than 64 bits would change mtime, which the comparison catches before
    // anything is set. Nanoseconds count forward even before 1970: 1.5 seconds before it is -2 and
    // 500000000.
    if (static_cast<int64_t>(times[1].tv_sec) != mtime || nanoseconds < 0 || nanoseconds > 999999999) {
        SystemError(error, EOVERFLOW);
        return 0;
    }
    const int done = name == nullptr ? futimens(Descriptor(directory), times)
                                     : utimensat(Descriptor(directory), name, times, AT_SYMLINK_NOFOLLOW);
    if (done == 0) return 1;
    SystemError(error, errno);
    return 0;
}
