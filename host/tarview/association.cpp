// association.cpp - tarview's per-user file association (association.h).
#include "association.h"

#include <windows.h>

#include <shlobj.h>

#include "archive_formats.h"

// Registers tarview as a handler of archive files in the current user's registry classes, and
// takes that registration back. ExtensionsOfPatterns turns the Open dialog's patterns into a list
// of extensions, and the same list goes to WriteAssociation, RemoveAssociation and
// AssociationWritten. The registry is the state they share: writing saves an extension's earlier
// default before replacing it, and removing restores that saved value. Writing and removing both
// end by telling the shell, since either may have changed keys even when part of the work failed.
const wchar_t kTarviewProgId[] = L"tarreader.tarview.archive";

namespace {

// Ends in a backslash so that an extension or the ProgID can be appended as it is: ".tar" gives
// Software\Classes\.tar.
const wchar_t kClasses[] = L"Software\\Classes\\";
const wchar_t kApplication[] = L"Software\\Classes\\Applications\\tarview.exe";
// Holds one value per extension: its name is the extension, its data the default that extension
// had before.
const wchar_t kKeptDefaults[] = L"Software\\tarreader\\tarview\\Association";
const wchar_t kTypeName[] = L"TAR archive";

std::wstring SystemWords(LONG code) {
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // A code the system has no text for still gives a message, such as "error 1234".
    std::wstring words = text != nullptr ? text : L"error " + std::to_wstring(code);
    if (text != nullptr) LocalFree(text);
    // System messages end in a line break, which would split the line the caller builds around
    // them.
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
        words.pop_back();
    return words;
}

// Writes a string value (name null: the key's default) under HKCU\key.
bool SetString(const std::wstring &key, const wchar_t *name, const std::wstring &value, std::wstring *problem) {
    HKEY opened = nullptr;
    LONG code =
        RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (code == ERROR_SUCCESS) {
        // The size is in bytes and counts the terminator: "open" is written as 5 characters, 10
        // bytes.
        code = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(opened);
    }
    if (code == ERROR_SUCCESS) return true;
    // The first failure of a run is the one reported, so callers clear problem before their first
    // write.
    if (problem->empty()) *problem = L"HKEY_CURRENT_USER\\" + key + L": " + SystemWords(code);
    return false;
}

// An empty value of type REG_NONE, as OpenWithProgids holds.
bool SetMark(const std::wstring &key, const wchar_t *name, std::wstring *problem) {
    HKEY opened = nullptr;
    LONG code =
        RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (code == ERROR_SUCCESS) {
        code = RegSetValueExW(opened, name, 0, REG_NONE, nullptr, 0);
        RegCloseKey(opened);
    }
    if (code == ERROR_SUCCESS) return true;
    if (problem->empty()) *problem = L"HKEY_CURRENT_USER\\" + key + L": " + SystemWords(code);
    return false;
}

// A string value, or false when there is none (or it is no string).
bool GetString(const std::wstring &key, const wchar_t *name, std::wstring *value) {
    wchar_t text[1024];
    // One character is held back for the terminator added below, because a registry string may be
    // stored without one. A value longer than the remaining 1023 characters fails the query and
    // counts as none.
    DWORD bytes = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return false;
    const LONG code = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &bytes);
    RegCloseKey(opened);
    if (code != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    text[bytes / sizeof(wchar_t)] = L'\0';
    value->assign(text);
    return true;
}

// A null name means the key's default value. A missing key or value is passed over, so removal can
// be repeated.
void DeleteValue(const std::wstring &key, const wchar_t *name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) return;
    RegDeleteValueW(opened, name);
    RegCloseKey(opened);
}

// Removes HKCU\key when it holds no values and no subkeys.
void DeleteKeyIfEmpty(const std::wstring &key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return;
    DWORD subkeys = 0;
    DWORD values = 0;
    // A default value that is set counts among the values, so an extension that still points to
    // some program keeps its key.
    const LONG code = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                       nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(opened);
    if (code == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

LONG DeleteTree(const std::wstring &key) {
    const LONG code = RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    if (code == ERROR_SUCCESS) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    // A tree that is already gone counts as removed.
    return code == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : code;
}

// Both parts are quoted so that paths with spaces stay whole. AssociationWritten compares this
// exact text, so changing the form makes existing registrations read as not written.
std::wstring OpenCommand(const std::wstring &program) { return L"\"" + program + L"\" \"%1\""; }

std::wstring IconOf(const std::wstring &program) { return L"\"" + program + L"\",0"; }

void TellTheShell() { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }

std::wstring Lowered(const std::string &text) {
    std::wstring wide;
    // Only A to Z are lowered. Other bytes go through unsigned char, so that one above 127 is not
    // widened as a negative number.
    for (const char c : text)
        wide += static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c + 32 : static_cast<unsigned char>(c));
    return wide;
}

}  // namespace

std::vector<AssociatedExtension> ExtensionsOfPatterns(const std::string &patterns) {
    std::vector<AssociatedExtension> extensions;
    for (const std::string &name : PatternEndings(patterns)) {
        AssociatedExtension found;
        // The search starts after the leading dot: ".tar" has no second one and names an archive,
        // while ".tar.gz" has one at index 4 and yields just ".gz", to be offered.
        found.archiveName = name.find('.', 1) == std::string::npos;
        found.extension = Lowered(name.substr(name.rfind('.')));
        bool known = false;
        for (AssociatedExtension &earlier : extensions) {
            if (earlier.extension == found.extension) {
                // An extension met in both roles counts as an archive name, whichever came first.
                earlier.archiveName = earlier.archiveName || found.archiveName;
                known = true;
            }
        }
        if (!known) extensions.push_back(found);
    }
    return extensions;
}

bool WriteAssociation(const std::wstring &program, const std::vector<AssociatedExtension> &extensions,
                      std::wstring *problem) {
    problem->clear();
    const std::wstring progId = std::wstring(kClasses) + kTarviewProgId;
    bool ok = SetString(progId, nullptr, kTypeName, problem);
    // The call stands before "&& ok" so that a failed write does not keep the later ones from
    // being tried.
    ok = SetString(progId + L"\\DefaultIcon", nullptr, IconOf(program), problem) && ok;
    ok = SetString(progId + L"\\shell", nullptr, L"open", problem) && ok;
    ok = SetString(progId + L"\\shell\\open\\command", nullptr, OpenCommand(program), problem) && ok;
    const std::wstring application = kApplication;
    ok = SetString(application, L"FriendlyAppName", L"tarview", problem) && ok;
    ok = SetString(application + L"\\DefaultIcon", nullptr, IconOf(program), problem) && ok;
    ok = SetString(application + L"\\shell\\open\\command", nullptr, OpenCommand(program), problem) && ok;
    for (const AssociatedExtension &one : extensions) {
        const std::wstring key = kClasses + one.extension;
        ok = SetMark(key + L"\\OpenWithProgids", kTarviewProgId, problem) && ok;
        ok = SetString(application + L"\\SupportedTypes", one.extension.c_str(), L"", problem) && ok;
        // Compression extensions stop here and keep their default program.
        if (!one.archiveName) continue;
        std::wstring before;
        // On a second run the default is already tarview's own, so the value saved by the first
        // run is not overwritten with it.
        if (GetString(key, nullptr, &before) && before != kTarviewProgId && !before.empty()) {
            ok = SetString(kKeptDefaults, one.extension.c_str(), before, problem) && ok;
        }
        ok = SetString(key, nullptr, kTarviewProgId, problem) && ok;
    }
    TellTheShell();
    return ok;
}

bool RemoveAssociation(const std::vector<AssociatedExtension> &extensions, std::wstring *problem) {
    problem->clear();
    for (const AssociatedExtension &one : extensions) {
        const std::wstring key = kClasses + one.extension;
        std::wstring now;
        // A default the user has since given to another program is left as it is.
        if (GetString(key, nullptr, &now) && now == kTarviewProgId) {
            std::wstring before;
            if (GetString(kKeptDefaults, one.extension.c_str(), &before)) {
                SetString(key, nullptr, before, problem);
            } else {
                DeleteValue(key, nullptr);
            }
        }
        DeleteValue(kKeptDefaults, one.extension.c_str());
        DeleteValue(key + L"\\OpenWithProgids", kTarviewProgId);
        // The inner key goes first, since a remaining subkey would keep the extension's key from
        // being deleted.
        DeleteKeyIfEmpty(key + L"\\OpenWithProgids");
        DeleteKeyIfEmpty(key);
    }
    DeleteKeyIfEmpty(kKeptDefaults);
    LONG code = DeleteTree(std::wstring(kClasses) + kTarviewProgId);
    const LONG application = DeleteTree(kApplication);
    // Both trees are tried whatever happens to the first; the first error is the one kept.
    if (code == ERROR_SUCCESS) code = application;
    if (code != ERROR_SUCCESS && problem->empty()) *problem = SystemWords(code);
    TellTheShell();
    return problem->empty();
}

bool AssociationWritten(const std::wstring &program, const std::vector<AssociatedExtension> &extensions) {
    std::wstring command;
    // The command holds the program's full path, so a tarview.exe that has moved counts as not
    // associated.
    if (!GetString(std::wstring(kClasses) + kTarviewProgId + L"\\shell\\open\\command", nullptr, &command) ||
        command != OpenCommand(program)) {
        return false;
    }
    for (const AssociatedExtension &one : extensions) {
        std::wstring progId;
        if (one.archiveName &&
            (!GetString(kClasses + one.extension, nullptr, &progId) || progId != kTarviewProgId)) {
            return false;
        }
    }
    return true;
}
