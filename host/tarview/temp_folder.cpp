// temp_folder.cpp - tarview's own temporary folder (temp_folder.h).
#include "temp_folder.h"

#include <shellapi.h>
#include <wchar.h>

#include <vector>

namespace {

std::wstring SystemWords(DWORD code) {
    // Stays null when FormatMessageW has no text for the code, and the words then become "error "
    // and the number. With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer here instead
    // of filling a buffer, hence the cast of its address and the LocalFree below.
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring words = text != nullptr ? text : L"error " + std::to_wstring(code);
    if (text != nullptr) LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
        words.pop_back();
    // Texts with an insert ("%1") speak of the file named before them.
    for (size_t at = words.find(L"%1"); at != std::wstring::npos; at = words.find(L"%1"))
        words.replace(at, 2, L"it");
    return words;
}

// Depth first, without following a link or junction out of the folder.
void RemoveTree(const std::wstring &folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            // Windows refuses to delete a read-only file or directory, so the attribute comes off
            // first.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
                SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
            }
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                RemoveTree(path);
            } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                // A directory that is a reparse point is removed as the link it is; what it points
                // to stays untouched.
                RemoveDirectoryW(path.c_str());
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        // An open search keeps the folder in use, so it ends before the folder itself is removed.
        FindClose(search);
    }
    // Works only on an empty folder: if something below could not be deleted, this folder and
    // those above it stay too, and no failure is reported.
    RemoveDirectoryW(folder.c_str());
}

// The folders of tarviews that ended without removing theirs (killed, or
// the system went down): "tarview-PID" where no process has that PID.
void RemoveLeftOvers(const std::wstring &base) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((base + L"tarview-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        // Skips the 8 characters of "tarview-": for "tarview-1234" the digits start at "1234".
        const wchar_t *digits = found.cFileName + 8;
        wchar_t *end = nullptr;
        const unsigned long pid = wcstoul(digits, &end, 10);
        // A name without digits, or with anything after them such as "tarview-12x", is not taken
        // for a tarview's folder, and this process's own is left alone.
        if (end == digits || *end != L'\0' || pid == GetCurrentProcessId()) continue;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
        if (process != nullptr) {
            CloseHandle(process);
            continue;
        }
        // OpenProcess gives this error when no process has the PID. Any other, such as access
        // denied, can mean that one is running, so the folder stays.
        if (GetLastError() == ERROR_INVALID_PARAMETER) RemoveTree(base + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

bool NewTempSubfolder(TempFolder *temp, std::wstring *folder, std::wstring *problem) {
    if (temp->root.empty()) {
        wchar_t base[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, base);
        // A length above MAX_PATH is the size the path would need, and base then holds no path. A
        // path that fits ends in a backslash, so names are appended to it directly.
        if (length == 0 || length > MAX_PATH) {
            *problem = L"There is no temporary folder: " + SystemWords(GetLastError());
            return false;
        }
        RemoveLeftOvers(base);
        std::wstring root = std::wstring(base) + L"tarview-" + std::to_wstring(GetCurrentProcessId());
        // A folder already there under this PID is taken over with whatever it holds, since
        // RemoveLeftOvers passes over it.
        if (!CreateDirectoryW(root.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *problem = root + L": " + SystemWords(GetLastError());
            return false;
        }
        // Set only once the folder exists, so after a failure the next call starts again from the
        // beginning.
        temp->root = root;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The counter moves on even when a name is taken. With "1" and "2" in a folder taken over,
        // the first call fails twice and hands out "3".
        const std::wstring made = temp->root + L"\\" + std::to_wstring(++temp->used);
        if (CreateDirectoryW(made.c_str(), nullptr)) {
            *folder = made;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *problem = made + L": " + SystemWords(GetLastError());
            return false;
        }
    }
    *problem = temp->root + L": no free subfolder";
    return false;
}

void RemoveTempSubfolder(const std::wstring &folder) { RemoveTree(folder); }

void RemoveTempFolder(TempFolder *temp) {
    if (temp->root.empty()) return;
    RemoveTree(temp->root);
    // Makes a second call do nothing and lets NewTempSubfolder make the folder anew; the subfolder
    // count runs on.
    temp->root.clear();
}

bool OpenWithItsProgram(HWND owner, const std::wstring &file, std::wstring *problem) {
    SHELLEXECUTEINFOW run = {};
    run.cbSize = sizeof run;
    // No error box from the system, since the reason goes back to the caller in problem.
    run.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    run.hwnd = owner;
    run.lpFile = file.c_str();
    run.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&run)) return true;
    // Read at once, before another call can replace it.
    const DWORD code = GetLastError();
    const auto answer = reinterpret_cast<INT_PTR>(run.hInstApp);
    if (code == ERROR_NO_ASSOCIATION || answer == SE_ERR_NOASSOC || answer == SE_ERR_ASSOCINCOMPLETE) {
        *problem = L"No program is set to open " + file;
    } else {
        *problem = L"Cannot open " + file + L": " + SystemWords(code);
    }
    return false;
}
