// extract.cpp - writing one listed member into the host's directory.
#include <stdio.h>
#include <string.h>

#include "interface/interface.h"
#include "platform/platform.h"

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(const char *text, size_t length, const char *upper) {
    if (strlen(upper) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (Upper(text[i]) != upper[i]) return false;
    }
    return true;
}

// Windows opens a device, not a file, for these names whatever extension
// follows and whatever spaces end the stem.  COM and LPT also take the
// superscript digits 1, 2 and 3 of the single-byte code page.
bool IsDeviceName(const char *name) {
    size_t stem = strcspn(name, ".");
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    static const char *const kPlain[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char *device : kPlain) {
        if (SameLetters(name, stem, device)) return true;
    }
    if (stem == 4 && (SameLetters(name, 3, "COM") || SameLetters(name, 3, "LPT"))) {
        const auto digit = static_cast<unsigned char>(name[3]);
        return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

}  // namespace

const char *ExtractionFileName(const char *displayName) {
    // A forward slash wins even when a backslash follows it.
    if (const char *slash = strrchr(displayName, '/')) return slash + 1;
    if (const char *backslash = strrchr(displayName, '\\')) return backslash + 1;
    return displayName;
}

bool FileNameAllowed(const char *fileName, bool windowsRules) {
    if (fileName[0] == '\0' || strcmp(fileName, ".") == 0 || strcmp(fileName, "..") == 0) return false;
    if (!windowsRules) return true;
    // After a forward slash the name may still hold backslashes, which
    // Windows reads as separators: "a/..\\..\\x" would climb out.
    if (strpbrk(fileName, ":\\/") != nullptr) return false;
    const char last = fileName[strlen(fileName) - 1];
    if (last == '.' || last == ' ') return false;
    return !IsDeviceName(fileName);
}

bool JoinTargetPath(char *path, const char *directory, char separator, const char *fileName) {
    // One separator even after a directory that already ends in one, as the
    // host's file system takes it.
    const int written =
        snprintf(path, static_cast<size_t>(layout::kPathSize), "%s%c%s", directory, separator, fileName);
    return written >= 0 && written < layout::kPathSize;
}

extern "C" int32_t TR_CALL ExtractEntry(ArchiveHandle *handle, int32_t index, const char *directory,
                                        int32_t reserved1, int32_t reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (handle == nullptr || index < 0 || index >= handle->entryCount) return TR_BAD_INDEX;
    if (directory == nullptr) return TR_FAILED;

    const char *fileName = ExtractionFileName(ListEntries(handle->list)[index].name);
    if (!FileNameAllowed(fileName, kPlatformNaming.windowsRules)) return TR_FAILED;
    char path[layout::kPathSize];
    if (!JoinTargetPath(path, directory, kPlatformNaming.separator, fileName)) return TR_FAILED;

    // The extraction mode of the scan builds no list, so the services are
    // never asked for memory and there is nothing to release afterwards.
    MemoryServices services;
    SetupMemoryServices(&services, 1);
    EntryList *list = nullptr;
    const int32_t result = ScanArchive(nullptr, &services, handle->stream, &list, index, path);
    SetupMemoryServices(&services, 0);
    return result == kScanOk ? TR_OK : TR_FAILED;
}
