/*
 * names.h - what becomes of a member's name: the display name the module
 * lists, the file name an extraction writes, the file names refused on each
 * platform, and how long the joined target path may be.  The module applies
 * these rules; a host that explains or plans an extraction applies the same
 * ones, so both must come from here.
 */
#ifndef TARFORMAT_NAMES_H
#define TARFORMAT_NAMES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tarreader.h"

namespace tarformat {

// Names longer than the display width keep their end, which is where a path
// is most telling: "..." and the last characters.
constexpr int32_t kDisplayNameMax = TR_DISPLAY_NAME_MAX;
constexpr char kEllipsis[] = "...";
constexpr int32_t kEllipsisLength = sizeof kEllipsis - 1;
constexpr int32_t kShortenedTail = kDisplayNameMax - kEllipsisLength;
static_assert(kShortenedTail == 47, "a shortened name keeps its last 47 characters");

// Writes the display name of the length bytes at name, and its terminating
// zero, into shown (kDisplayNameMax + 1 bytes at least).  Answers its length.
inline int32_t ShowName(const unsigned char *name, size_t length, char *shown) {
    if (length > static_cast<size_t>(kDisplayNameMax)) {
        memcpy(shown, kEllipsis, static_cast<size_t>(kEllipsisLength));
        memcpy(shown + kEllipsisLength, name + length - kShortenedTail, static_cast<size_t>(kShortenedTail));
        shown[kDisplayNameMax] = '\0';
        return kDisplayNameMax;
    }
    memcpy(shown, name, length);
    shown[length] = '\0';
    return static_cast<int32_t>(length);
}

// The file an entry is extracted into: the part of its display name after
// the last '/', else after the last '\\', else all of it.  A forward slash
// wins even when a backslash follows it.
inline const char *ExtractedFileName(const char *displayName) {
    if (const char *slash = strrchr(displayName, '/')) return slash + 1;
    if (const char *backslash = strrchr(displayName, '\\')) return backslash + 1;
    return displayName;
}

namespace detail {

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool SameLetters(const char *text, size_t length, const char *upper) {
    if (strlen(upper) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (Upper(text[i]) != upper[i]) return false;
    }
    return true;
}

}  // namespace detail

// Windows opens a device, not a file, for these names whatever extension
// follows and whatever spaces end the stem.  COM and LPT also take the
// superscript digits 1, 2 and 3 of the single-byte code page.
inline bool IsWindowsDeviceName(const char *name) {
    size_t stem = strcspn(name, ".");
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    static const char *const kPlain[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char *device : kPlain) {
        if (detail::SameLetters(name, stem, device)) return true;
    }
    if (stem == 4 && (detail::SameLetters(name, 3, "COM") || detail::SameLetters(name, 3, "LPT"))) {
        const auto digit = static_cast<unsigned char>(name[3]);
        return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

// False for a file name that would make the joined path name something
// other than a file directly inside the directory: empty, "." or "..", and
// with Windows rules also a separator, a colon (a drive or a stream), a
// trailing dot or space (which Windows drops), or a device name.
inline bool FileNameAllowed(const char *fileName, bool windowsRules) {
    if (fileName[0] == '\0' || strcmp(fileName, ".") == 0 || strcmp(fileName, "..") == 0) return false;
    if (!windowsRules) return true;
    // After a forward slash the name may still hold backslashes, which
    // Windows reads as separators: "a/..\\..\\x" would climb out.
    if (strpbrk(fileName, ":\\/") != nullptr) return false;
    const char last = fileName[strlen(fileName) - 1];
    if (last == '.' || last == ' ') return false;
    return !IsWindowsDeviceName(fileName);
}

// The module joins the directory, one separator and the file name into a
// path of this many bytes with its terminating zero, and refuses a longer
// one rather than cut it: a cut path would name a place the host never gave.
constexpr int32_t kTargetPathSize = TR_TARGET_PATH_SIZE;

constexpr bool TargetPathFits(size_t directoryLength, size_t fileNameLength) {
    constexpr auto size = static_cast<size_t>(kTargetPathSize);
    return directoryLength < size && fileNameLength < size && directoryLength + 1 + fileNameLength < size;
}

}  // namespace tarformat

#endif
