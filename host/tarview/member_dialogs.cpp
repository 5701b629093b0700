// member_dialogs.cpp - Properties and Extract to (member_dialogs.h).
#include "member_dialogs.h"

#include <commctrl.h>

#include "browser_resource.h"
#include "browser_view.h"
#include "member_kinds.h"
#include "folder_picker.h"
#include "locale_text.h"

namespace {

// Carries ShowProperties' arguments through the dialog's single LPARAM. Both pointers are
// borrowed, so the strings and rows must outlive the dialog's setup.
struct PropertiesContext {
    const std::wstring *name;
    const std::vector<std::pair<std::wstring, std::wstring>> *rows;
};

// Does all its work in WM_INITDIALOG and keeps no state in the window: the list view holds its own
// copy of each text, so the context is not needed afterwards.
INT_PTR CALLBACK PropertiesProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        const auto *context = reinterpret_cast<const PropertiesContext *>(lParam);
        SetWindowTextW(dialog, (*context->name + L" Properties - tarview").c_str());
        HWND list = GetDlgItem(dialog, IDC_PROPERTIES_LIST);
        ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
        RECT client;
        GetClientRect(list, &client);
        // A third goes to the names and the rest to the values, less the width of a vertical
        // scroll bar, so that a long list does not bring up a horizontal one too. With a client
        // width of 300 and a 17 pixel bar the columns are 100 and 183.
        const int first = client.right / 3;
        const wchar_t *titles[] = {L"Property", L"Value"};
        const int widths[] = {first, client.right - first - GetSystemMetrics(SM_CXVSCROLL)};
        for (int column = 0; column < 2; ++column) {
            LVCOLUMNW header = {};
            header.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
            header.pszText = const_cast<wchar_t *>(titles[column]);
            header.cx = widths[column];
            header.iSubItem = column;
            SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&header));
        }
        int row = 0;
        for (const auto &property : *context->rows) {
            LVITEMW item = {};
            item.mask = LVIF_TEXT;
            item.iItem = row;
            item.pszText = const_cast<wchar_t *>(property.first.c_str());
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            // The same item is reused for the second column. The row has to be inserted first,
            // with subitem 0, because LVM_SETITEMTEXTW only changes a row that exists.
            item.iSubItem = 1;
            item.pszText = const_cast<wchar_t *>(property.second.c_str());
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            ++row;
        }
        return TRUE;
    }
    case WM_COMMAND:
        // Escape and the close box also arrive as IDCANCEL. There is nothing to choose here, so
        // both ways out end with the same result.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// Edits the caller's ExtractChoice in place. It is written only when OK is accepted with a folder
// given, so cancelling leaves the caller's values as they were.
INT_PTR CALLBACK ExtractProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, and some messages come before that one.
    // That is why the setup below takes the pointer from lParam again before using it.
    auto *choice = reinterpret_cast<ExtractChoice *>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        choice = reinterpret_cast<ExtractChoice *>(lParam);
        SetDlgItemTextW(dialog, IDC_EXTRACT_FOLDER, choice->folder.c_str());
        CheckDlgButton(dialog, IDC_EXTRACT_OPEN_WHEN_DONE, choice->openWhenDone ? BST_CHECKED : BST_UNCHECKED);
        // Selects the whole path (0 to -1 means everything), so that typing replaces it.
        SendDlgItemMessageW(dialog, IDC_EXTRACT_FOLDER, EM_SETSEL, 0, -1);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_EXTRACT_BROWSE: {
            wchar_t typed[MAX_PATH * 4] = L"";
            GetDlgItemTextW(dialog, IDC_EXTRACT_FOLDER, typed, MAX_PATH * 4);
            // The picker starts where the folder would go, which need not
            // exist yet.
            std::wstring start = typed;
            // Cuts the last component until something exists. If only C:\data is there,
            // C:\data\new\sub becomes C:\data\new, then C:\data. Each pass shortens the text, and
            // one with no separator left becomes empty, so the loop ends.
            while (!start.empty() && GetFileAttributesW(start.c_str()) == INVALID_FILE_ATTRIBUTES) {
                const size_t slash = start.find_last_of(L"\\/");
                start = slash == std::wstring::npos ? std::wstring() : start.substr(0, slash);
            }
            std::wstring picked;
            // A picked folder goes only into the edit box; the choice itself waits for OK.
            if (PickFolder(dialog, L"Extract into", start, &picked)) {
                SetDlgItemTextW(dialog, IDC_EXTRACT_FOLDER, picked.c_str());
            }
            return TRUE;
        }
        case IDOK: {
            wchar_t typed[MAX_PATH * 4] = L"";
            GetDlgItemTextW(dialog, IDC_EXTRACT_FOLDER, typed, MAX_PATH * 4);
            // An empty folder is refused with a beep and the dialog stays open, since EndDialog is
            // not reached.
            if (typed[0] == L'\0') {
                MessageBeep(MB_ICONWARNING);
                return TRUE;
            }
            choice->folder = typed;
            choice->openWhenDone = IsDlgButtonChecked(dialog, IDC_EXTRACT_OPEN_WHEN_DONE) == BST_CHECKED;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

// The folders and files below a folder, and their bytes.
void CountBelow(const FolderModel &model, int32_t folder, int64_t *folders, int64_t *files, int64_t *bytes) {
    // Adds to the caller's counters, which must therefore start at zero, and recurses once for
    // each subfolder. The starting folder is not counted itself: one holding two files and a
    // subfolder with one file gives 1 folder and 3 files.
    const BrowserFolder &here = model.folders[static_cast<size_t>(folder)];
    *folders += static_cast<int64_t>(here.folders.size());
    *files += static_cast<int64_t>(here.files.size());
    for (const int32_t member : here.files) *bytes += model.members[static_cast<size_t>(member)].size;
    for (const int32_t sub : here.folders) CountBelow(model, sub, folders, files, bytes);
}

// "9.60 MB (10,067,561 bytes)", or the bytes alone where they are the same.
std::wstring SizeWithBytes(int64_t bytes) {
    // The finished texts are compared rather than the number, so SizeText alone decides where the
    // short form begins.
    const std::wstring exact = ExactSizeText(bytes);
    const std::wstring size = SizeText(bytes);
    return size == exact ? exact : size + L" (" + exact + L")";
}

}  // namespace

// Uses only the low twelve bits of mode; higher ones are ignored. 0755 gives "rwxr-xr-x (0755)"
// and 04755 gives "rwsr-xr-x (4755)".
std::wstring ModeText(uint32_t mode) {
    wchar_t text[10] = L"---------";
    const wchar_t letters[] = L"rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        // The mask moves from 0400, the owner's read bit, at position 0 down to 0001, the others'
        // execute bit, at position 8.
        if ((mode & (0400u >> bit)) != 0) text[bit] = letters[bit];
    }
    const struct {
        uint32_t bit;
        int at;
        wchar_t set;
        wchar_t setWithout;
    } special[] = {{04000, 2, L's', L'S'}, {02000, 5, L's', L'S'}, {01000, 8, L't', L'T'}};
    // Must follow the loop above, because it reads whether the execute letter is already set:
    // lower case if so, upper case if not. 04644 becomes "rwSr--r--" and 01777 becomes
    // "rwxrwxrwt".
    for (const auto &one : special) {
        if ((mode & one.bit) != 0) text[one.at] = text[one.at] == L'-' ? one.setWithout : one.set;
    }
    wchar_t octal[8] = L"0000";
    // Highest digit first: digit 3 is shifted by nine bits and lands at index 0.
    for (int digit = 3; digit >= 0; --digit)
        octal[3 - digit] = static_cast<wchar_t>(L'0' + ((mode >> (3 * digit)) & 7u));
    return std::wstring(text) + L" (" + octal + L")";
}

// Builds the rows in the order the dialog shows them. A negative index in row or in a folder means
// there is none.
std::vector<std::pair<std::wstring, std::wstring>> RowProperties(const FolderModel &model, BrowserRow row,
                                                                 const std::wstring &typeName) {
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    // Stays null for a folder that has no entry of its own, so each use below has to test it.
    const BrowserMember *member = nullptr;
    if (row.member >= 0) {
        member = &model.members[static_cast<size_t>(row.member)];
    } else if (row.folder >= 0 && model.folders[static_cast<size_t>(row.folder)].member >= 0) {
        member = &model.members[static_cast<size_t>(model.folders[static_cast<size_t>(row.folder)].member)];
    }
    rows.emplace_back(L"Name", ShownText(RowName(model, row)));
    rows.emplace_back(L"Path", ShownText(RowPath(model, row)));
    // The unconverted paths are compared, and the extra row appears only where the archive spells
    // the path differently from the tree.
    if (member != nullptr && member->path != RowPath(model, row))
        rows.emplace_back(L"Path in the archive", ShownText(member->path));
    rows.emplace_back(L"Type", typeName);
    if (RowIsFolder(row)) {
        int64_t folders = 0;
        int64_t files = 0;
        int64_t bytes = 0;
        CountBelow(model, row.folder, &folders, &files, &bytes);
        rows.emplace_back(L"Contains", NumberText(files) + (files == 1 ? L" file, " : L" files, ") +
                                           NumberText(folders) + (folders == 1 ? L" folder" : L" folders"));
        rows.emplace_back(L"Size of its files", SizeWithBytes(bytes));
        if (member == nullptr) rows.emplace_back(L"Entry", L"none: the folder is implied by the paths below it");
    } else if (member != nullptr) {
        rows.emplace_back(L"Size", SizeWithBytes(member->size));
    }
    if (member != nullptr) {
        // hasTime decides, not the value, so a stored time of 0 is still shown as a time.
        rows.emplace_back(L"Modified", member->hasTime ? TimeText(member->mtime) : std::wstring(L"not given"));
        if (member->hasTime) rows.emplace_back(L"Modified (seconds since 1970, UTC)", NumberText(member->mtime));
        rows.emplace_back(L"Mode", member->hasMode ? ModeText(member->mode) : std::wstring(L"not given"));
        if (!member->link.empty()) rows.emplace_back(L"Link target", ShownText(member->link));
        // entry counts from zero and the text from one, so entry 0 reads "1 in the listing".
        rows.emplace_back(L"Entry", member->entry >= 0 ? NumberText(member->entry + 1) + L" in the listing"
                                                       : std::wstring(L"beyond the module's listing"));
        if (member->cut) rows.emplace_back(L"Damage", L"the archive ends inside this member's data");
    }
    return rows;
}

void ShowProperties(HWND owner, const std::wstring &name,
                    const std::vector<std::pair<std::wstring, std::wstring>> &rows) {
    // The context may live on the stack because DialogBoxParamW returns only once the dialog has
    // closed.
    PropertiesContext context = {&name, &rows};
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROPERTIES), owner, PropertiesProcedure,
                    reinterpret_cast<LPARAM>(&context));
}

bool AskExtractTarget(HWND owner, ExtractChoice *choice) {
    // Cancelling, or a dialog that could not be created, gives a value other than IDOK and so
    // false, with choice unchanged.
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_EXTRACT_TO), owner, ExtractProcedure,
                           reinterpret_cast<LPARAM>(choice)) == IDOK;
}
