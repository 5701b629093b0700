// shell_types.cpp - the system's icons and type names (shell_types.h).
#include "shell_types.h"

#include <shellapi.h>

namespace {

// Finds the shell's icon and type name for a member's name and keeps the answers in the caller's
// ShellTypes. ShellTypeOf gives folders and names without a usable extension one slot each, and
// looks up the others by the lower-case result of ExtensionOf; Ask runs only when no answer is
// kept. The limit here counts the dot, so 31 characters after it still pass.
constexpr size_t kLongestExtension = 32;

ShellType Ask(const wchar_t *name, DWORD attributes) {
    SHFILEINFOW info = {};
    ShellType type;
    // If the shell gives no answer, the type keeps icon 0 and an empty name, and ShellTypeOf keeps
    // that like any other answer.
    if (SHGetFileInfoW(name, attributes, &info, sizeof info,
                       SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_TYPENAME) != 0) {
        type.icon = info.iIcon;
        type.typeName = info.szTypeName;
    }
    return type;
}

}  // namespace

HIMAGELIST SystemSmallIcons() {
    SHFILEINFOW info = {};
    return reinterpret_cast<HIMAGELIST>(
        SHGetFileInfoW(L"file", FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}

std::wstring ExtensionOf(const std::wstring &name) {
    const size_t dot = name.rfind(L'.');
    // Only the last dot counts: "a.tar.GZ" gives ".gz", while ".profile" and "name." give "".
    if (dot == std::wstring::npos || dot == 0 || name.size() - dot > kLongestExtension || dot + 1 == name.size()) {
        return std::wstring();
    }
    std::wstring extension = name.substr(dot);
    CharLowerBuffW(extension.data(), static_cast<DWORD>(extension.size()));
    return extension;
}

const ShellType &ShellTypeOf(ShellTypes *types, const std::wstring &name, bool folder) {
    if (folder) {
        if (!types->folderKnown) {
            types->folder = Ask(L"folder", FILE_ATTRIBUTE_DIRECTORY);
            types->folderKnown = true;
        }
        return types->folder;
    }
    const std::wstring extension = ExtensionOf(name);
    if (extension.empty()) {
        if (!types->plainKnown) {
            types->plain = Ask(L"file", FILE_ATTRIBUTE_NORMAL);
            types->plainKnown = true;
        }
        return types->plain;
    }
    const auto kept = types->byExtension.find(extension);
    if (kept != types->byExtension.end()) return kept->second;
    // Asking for "file" plus the extension makes the answer fit every name that shares the key.
    const ShellType asked = Ask((L"file" + extension).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (types->byExtension.size() < kMostKeptTypes)
        return types->byExtension.emplace(extension, asked).first->second;
    // Past the bound: the answer is the caller's until the next question.
    static thread_local ShellType passing;
    passing = asked;
    return passing;
}
