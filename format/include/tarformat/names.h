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

// With Windows rules a name that has no directory but begins with a drive
// ("C:owned") is written under what follows the drive, as a name with a
// directory is ("d:s/x" is x): the colon would otherwise name a stream of
// a file C.  One drive only; what is left is judged as any file name.
inline const char *ExtractedFileName(const char *displayName, bool windowsRules) {
    const char *fileName = ExtractedFileName(displayName);
    const char first = fileName[0];
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    if (windowsRules && fileName == displayName && letter && fileName[1] == ':') return fileName + 2;
    return fileName;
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

// How the host's ANSI code page spells a name's bytes, for the one rule
// that depends on it: the superscript digits after COM and LPT are one
// byte each in code page 1252 (B9, B2, B3), two in UTF-8 (C2 B9, ...).
enum NameCodePage { kNamesSingleByte = 0, kNamesUtf8 = 1 };

namespace detail {

// The length of the superscript 1, 2 or 3 at text, 0 when there is none.
inline size_t SuperscriptDigit(const char *text, int codePage) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const size_t lead = codePage == kNamesUtf8 ? 1 : 0;
    if (lead == 1 && bytes[0] != 0xC2) return 0;
    const unsigned char digit = bytes[lead];
    return digit == 0xB9 || digit == 0xB2 || digit == 0xB3 ? lead + 1 : 0;
}

}  // namespace detail

// Windows opens a device, not a file, for these names whatever extension
// follows, whatever spaces end the stem and whatever their case: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, and COM and LPT followed by a digit 0 to 9 or
// a superscript 1, 2 or 3.
inline bool IsWindowsDeviceName(const char *name, int codePage) {
    size_t stem = strcspn(name, ".");
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    static const char *const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : kPlain) {
        if (detail::SameLetters(name, stem, device)) return true;
    }
    if (stem < 4 || !(detail::SameLetters(name, 3, "COM") || detail::SameLetters(name, 3, "LPT"))) return false;
    if (stem == 4 && name[3] >= '0' && name[3] <= '9') return true;
    const size_t superscript = detail::SuperscriptDigit(name + 3, codePage);
    return superscript != 0 && stem == 3 + superscript;
}

// What keeps a file name from naming a file directly inside the directory
// the module is given; kNameAllowed when nothing does.
enum NameVerdict {
    kNameAllowed = 0,
    kNameEmpty = 1,               // nothing, "." or ".."
    kNameSeparator = 2,           // a backslash or slash (Windows reads both)
    kNameColon = 3,               // a drive or a stream
    kNameTrailingDotOrSpace = 4,  // which Windows drops
    kNameDevice = 5               // IsWindowsDeviceName
};

// With Windows rules: separators, colons, a trailing dot or space and the
// device names are refused too, judged in codePage.
inline int JudgeFileName(const char *fileName, bool windowsRules, int codePage) {
    if (fileName[0] == '\0' || strcmp(fileName, ".") == 0 || strcmp(fileName, "..") == 0) return kNameEmpty;
    if (!windowsRules) return kNameAllowed;
    // After a forward slash the name may still hold backslashes, which
    // Windows reads as separators: "a/..\\..\\x" would climb out.
    if (strpbrk(fileName, "\\/") != nullptr) return kNameSeparator;
    if (strchr(fileName, ':') != nullptr) return kNameColon;
    const char last = fileName[strlen(fileName) - 1];
    if (last == '.' || last == ' ') return kNameTrailingDotOrSpace;
    return IsWindowsDeviceName(fileName, codePage) ? kNameDevice : kNameAllowed;
}

// False for a file name that would make the joined path name something
// other than a file directly inside the directory (JudgeFileName).
inline bool FileNameAllowed(const char *fileName, bool windowsRules, int codePage) {
    return JudgeFileName(fileName, windowsRules, codePage) == kNameAllowed;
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
