// write_failure.cpp - the words for what HostFindWriteFailure finds.
#include "write_failure.h"

#include <stdio.h>

#include "host_platform.h"

namespace {

std::string Number(long long value) { return std::to_string(value); }

}  // namespace

// Asks HostFindWriteFailure for the cause, then words it from the fields of found that belong to
// that cause, so a case may read only what the finder fills in for it.
std::string WriteFailureCause(const char *directory, const char *fileName, int64_t size, const char *shown) {
    HostWriteFailure found;
    HostFindWriteFailure(directory, fileName, size, &found);
    // Only after the lookup, which needs the real path; from here on directory serves the wording
    // alone.
    if (shown != nullptr) directory = shown;
    // Neither directory nor fileName may be null here, since both go into a std::string.
    const std::string target = std::string(directory) + kHostSeparator + fileName;
    switch (found.cause) {
    case kWriteCauseNotWritable:
        return std::string(directory) + " takes no new file: " + found.detail;
    case kWriteCauseDirectoryImmutable:
        return std::string(directory) + " is " + found.detail + ": no file can be made in it";
    case kWriteCauseNameTooLong:
        // With length 300 and limit 255 this reads "its file name is 300 bytes, more than the 255
        // its file system takes".
        return "its file name is " + Number(found.length) + " bytes, more than the " + Number(found.limit) +
               " its file system takes";
    case kWriteCausePathTooLong:
        return "the path of its file would be " + Number(found.length) + " characters, more than the system's " +
               Number(found.limit);
    case kWriteCauseNoSpace:
        return "there is no room for it: the file system of " + std::string(directory) + " has " +
               Number(found.available) + " bytes free, and it takes " + Number(found.needed);
    case kWriteCauseNoFileSlots:
        return "the file system of " + std::string(directory) + " has no room for another file (no inode is free)";
    case kWriteCauseDirectoryInWay:
        return target + " is a directory, which a file does not replace";
    case kWriteCauseImmutable:
        return target + " is " + found.detail + ", so it cannot be replaced";
    case kWriteCauseOtherOwner:
        return target + " belongs to another user (uid " + Number(found.owner) +
               ") in a sticky directory, where only its owner may replace it";
    case kWriteCauseReadOnly:
        return target + " is read-only, so it cannot be replaced";
    // A cause without a case above ends here too, and the empty string tells the caller that there
    // is nothing to add.
    default:
        return std::string();
    }
}
