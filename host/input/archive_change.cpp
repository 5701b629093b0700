// archive_change.cpp - noticing an archive file that changed under the run.
#include "archive_change.h"

#include <stdint.h>

// Compares the file's present size and modification time with those kept from opening. Archives
// marked unchanging or held in memory skip the check, and a failed query also answers empty, so
// empty doesn't prove the file unchanged.
std::string ArchiveChange(ArchiveBytes *bytes) {
    if (bytes->unchanging || bytes->memory != nullptr) return std::string();
    int64_t size = 0;
    int64_t modified = 0;
    if (!HostFileNow(&bytes->file, &size, &modified)) return std::string();
    const std::string said = "the archive changed while it was read";
    if (size < bytes->file.size) {
        return said + " (it is now " + std::to_string(size) + " bytes, " + std::to_string(bytes->file.size) +
               " when it was opened)";
    }
    // Growth lands here too: 100 bytes grown to 200 gives no sizes.
    if (size != bytes->file.size || modified != bytes->file.modified) return said + " (it was written to)";
    return std::string();
}
