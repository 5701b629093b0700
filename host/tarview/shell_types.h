/*
 * shell_types.h - the system's icon and type name for a member's name, as
 * Explorer shows them: SHGetFileInfo with SHGFI_USEFILEATTRIBUTES, which
 * asks by the name's extension and never touches the disk.  The answers
 * are kept per extension, since a folder of thousands of .c files asks
 * the same question thousands of times.
 */
#ifndef TARVIEW_SHELL_TYPES_H
#define TARVIEW_SHELL_TYPES_H

#include <windows.h>

#include <commctrl.h>

#include <map>
#include <string>

struct ShellType {
    int icon = 0;           // in the system's small image list
    std::wstring typeName;  // "Text Document", "File folder", ...
};

// At most this many extensions are kept; the rest are asked each time.
constexpr size_t kMostKeptTypes = 2048;

struct ShellTypes {
    std::map<std::wstring, ShellType> byExtension;
    bool folderKnown = false;
    ShellType folder;
    bool plainKnown = false;
    ShellType plain;  // a name without an extension
};

// The system's small icons, shared by every window (never destroyed).
HIMAGELIST SystemSmallIcons();
// The extension (".txt", lower case) of a name, "" when it has none that
// the shell would take (none, a leading dot only, or longer than 32).
std::wstring ExtensionOf(const std::wstring &name);
const ShellType &ShellTypeOf(ShellTypes *types, const std::wstring &name, bool folder);

#endif
