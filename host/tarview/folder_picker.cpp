// folder_picker.cpp - the two folder pickers.
#include "folder_picker.h"

#include <shlobj.h>
#include <shobjidl.h>

namespace {

// 0: the user chose; 1: cancelled; -1: the dialog is not there.
int PickWithFileDialog(HWND owner, const wchar_t *title, const std::wstring &start, std::wstring *folder) {
    // Returning -1 only when the dialog object cannot be made is what lets PickFolder go on to the
    // older dialog.
    IFileOpenDialog *dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void **>(&dialog)))) {
        return -1;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The dialog's default options are kept and added to. FOS_FORCEFILESYSTEM limits the choice to
    // items that have a file-system path, which SIGDN_FILESYSPATH asks for below.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(title);
    dialog->SetOkButtonLabel(L"Extract");
    IShellItem *startItem = nullptr;
    // An empty start, or one the shell cannot parse, leaves the dialog at its own default folder.
    if (!start.empty() && SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                                reinterpret_cast<void **>(&startItem)))) {
        dialog->SetFolder(startItem);
        startItem->Release();
    }
    // Once the dialog exists, a failure counts as a cancel, so the user is not asked again by the
    // second dialog.
    int outcome = 1;
    if (SUCCEEDED(dialog->Show(owner))) {
        IShellItem *chosen = nullptr;
        if (SUCCEEDED(dialog->GetResult(&chosen))) {
            wchar_t *path = nullptr;
            if (SUCCEEDED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                *folder = path;
                // The shell allocated the text, and folder holds its own copy by now.
                CoTaskMemFree(path);
                outcome = 0;
            }
            chosen->Release();
        }
    }
    dialog->Release();
    return outcome;
}

int CALLBACK BrowseStarted(HWND dialog, UINT message, LPARAM, LPARAM start) {
    // The start folder can be selected only once the dialog has its window. TRUE says that start
    // is a path and not an item list.
    if (message == BFFM_INITIALIZED && start != 0) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, start);
    return 0;
}

bool PickWithBrowseDialog(HWND owner, const wchar_t *title, const std::wstring &start, std::wstring *folder) {
    BROWSEINFOW browse = {};
    browse.hwndOwner = owner;
    browse.lpszTitle = title;
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    browse.lpfn = BrowseStarted;
    // BrowseStarted gets this pointer back as its last parameter; start outlives the modal call.
    browse.lParam = reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (chosen == nullptr) return false;
    // SHGetPathFromIDListW takes no length and expects room for MAX_PATH characters.
    wchar_t path[MAX_PATH];
    const bool found = SHGetPathFromIDListW(chosen, path) != FALSE;
    CoTaskMemFree(chosen);
    if (found) *folder = path;
    return found;
}

}  // namespace

bool PickFolder(HWND owner, const wchar_t *title, const std::wstring &start, std::wstring *folder) {
    // 0 gives true and 1 gives false; -1 alone reaches the older dialog.
    const int picked = PickWithFileDialog(owner, title, start, folder);
    if (picked >= 0) return picked == 0;
    return PickWithBrowseDialog(owner, title, start, folder);
}
