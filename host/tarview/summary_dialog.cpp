// summary_dialog.cpp - the summary of an extraction run.
#include "summary_dialog.h"

#include <commctrl.h>

#include <string>

#include "entry_list.h"
#include "resource.h"

namespace {

// Shows the outcome of an extraction run in a modal box and copies its rows as tab-separated text.
// ShowSummary builds a Summary on its stack, pointing at the caller's run and entries, and
// SummaryProcedure keeps its address in DWLP_USER; the modal call keeps them all alive while the
// box is open. WM_INITDIALOG records the template's margins, which Layout uses on each resize, and
// has FillRows add one row per outcome. Copy finds an outcome by its row number, so the list has
// to stay in the order of run.outcomes.
struct Summary {
    const ExtractionRun *run;
    const std::vector<EntryInfo> *entries;
    std::string headline;
    // Margins kept as they were laid out in the template, for resizing.
    RECT list;
    int buttonGap;
};

const char *KindText(int kind) {
    switch (kind) {
    case kOutcomeWritten:
        return "written";
    case kOutcomeLeftOut:
        return "left out";
    // Any other kind reads as failed, the rule Headline counts by, so the column and the totals
    // agree.
    default:
        return "failed";
    }
}

std::string Counted(int count, const char *what) { return GroupedNumber(count) + " " + what; }

std::string Headline(const ExtractionRun &run) {
    int written = 0;
    int leftOut = 0;
    int failed = 0;
    for (const EntryOutcome &outcome : run.outcomes) {
        if (outcome.kind == kOutcomeWritten) ++written;
        else if (outcome.kind == kOutcomeLeftOut) ++leftOut;
        else ++failed;
    }
    // Outcomes of two written and one failed give "2 members written, 0 left out, 1 failed." after
    // the directory; a count of zero is still named.
    std::string text = "Into " + run.directory + ": " +
                       Counted(written, written == 1 ? "member written" : "members written") + ", " +
                       Counted(leftOut, "left out") + ", " + Counted(failed, "failed") + ".";
    if (run.cancelled) text += " Cancelled.";
    for (const std::string &note : run.notes) text += "\r\nNote: " + note + ".";
    return text;
}

// One row as text: entry, name, what became of it, and where it went or why.
std::string RowText(const Summary &summary, const EntryOutcome &outcome) {
    // outcome.index has to be a position in the entries given to ShowSummary, since the subscript
    // is not checked; FillRows relies on the same.
    const EntryInfo &entry = (*summary.entries)[static_cast<size_t>(outcome.index)];
    return GroupedNumber(outcome.index) + "\t" + ListedEntryName(entry.name) + "\t" + KindText(outcome.kind) +
           "\t" + (outcome.kind == kOutcomeWritten ? outcome.file : outcome.cause);
}

// The row travels in wParam and only the column and text in the item. The list keeps its own copy
// of the text, so a temporary string will do.
void SetCell(HWND list, int row, int column, const std::string &text) {
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = const_cast<char *>(text.c_str());
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void FillRows(HWND dialog, const Summary &summary) {
    HWND list = GetDlgItem(dialog, IDC_SUMMARY_LIST);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    const struct {
        const wchar_t *title;
        int width;  // in dialog units
        int format;
    } columns[] = {{L"Entry", 30, LVCFMT_RIGHT},
                   {L"Name", 120, LVCFMT_LEFT},
                   {L"Result", 42, LVCFMT_LEFT},
                   {L"File or cause", 300, LVCFMT_LEFT}};
    for (int column = 0; column < 4; ++column) {
        RECT width = {0, 0, columns[column].width, 0};
        // Turns dialog units into pixels, so the widths follow the dialog's font; only the right
        // edge is used.
        MapDialogRect(dialog, &width);
        LVCOLUMNW header = {};
        header.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        header.pszText = const_cast<wchar_t *>(columns[column].title);
        header.cx = width.right;
        // The first column is always left-aligned; its text is the index.
        header.fmt = column == 0 ? LVCFMT_LEFT : columns[column].format;
        header.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&header));
    }
    int row = 0;
    for (const EntryOutcome &outcome : summary.run->outcomes) {
        const EntryInfo &entry = (*summary.entries)[static_cast<size_t>(outcome.index)];
        // In the headline's number style: 50,000 beside "50,000 members".
        const std::string index = GroupedNumber(outcome.index);
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = const_cast<char *>(index.c_str());
        // The other cells can be set only once the row exists, and they go to the index the list
        // returns.
        row = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        SetCell(list, row, 1, ListedEntryName(entry.name));
        SetCell(list, row, 2, KindText(outcome.kind));
        SetCell(list, row, 3, outcome.kind == kOutcomeWritten ? outcome.file : outcome.cause);
        ++row;
    }
    // The last column takes the width the others leave.
    ListView_SetColumnWidth(list, 3, LVSCW_AUTOSIZE_USEHEADER);
    // The first row gets the focus but is not selected, so Ctrl+C pressed straight away finds no
    // selection and copies everything.
    if (row > 0) ListView_SetItemState(list, 0, LVIS_FOCUSED, LVIS_FOCUSED);
}

// Over the middle of the window it belongs to, inside the screen.
void CentreOnOwner(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    RECT outer;
    RECT own;
    GetWindowRect(dialog, &own);
    // Without an owner the dialog stays where it was created.
    if (owner == nullptr || !GetWindowRect(owner, &outer)) return;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT &work = monitor.rcWork;
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;
    // An owner from 100 to 900 and a dialog 400 wide give (100 + 900 - 400) / 2 = 300.
    int left = (outer.left + outer.right - width) / 2;
    int top = (outer.top + outer.bottom - height) / 2;
    if (left + width > work.right) left = work.right - width;
    if (top + height > work.bottom) top = work.bottom - height;
    // The left and top edges are tested last, so a dialog larger than the work area keeps its top
    // left corner on the screen and runs over at the right or bottom.
    if (left < work.left) left = work.left;
    if (top < work.top) top = work.top;
    SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PutOnClipboard(HWND owner, const std::string &text) {
    // The length of -1 makes the count include the closing null, which the clipboard text needs.
    // Counting before the clipboard is opened means that a failed conversion leaves its contents
    // alone.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0 || !OpenClipboard(owner)) return;
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(length) * sizeof(wchar_t));
    if (memory != nullptr) {
        auto *wide = static_cast<wchar_t *>(GlobalLock(memory));
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, length);
        GlobalUnlock(memory);
        // Once SetClipboardData succeeds the memory belongs to the system, so it is freed here
        // only on failure.
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    }
    CloseClipboard();
}

// The selected rows, or all of them with the headline when none is
// selected or everything is asked for.
void Copy(HWND dialog, const Summary &summary, bool everything) {
    HWND list = GetDlgItem(dialog, IDC_SUMMARY_LIST);
    const bool some = !everything && ListView_GetSelectedCount(list) > 0;
    std::string text = some ? std::string() : summary.headline + "\r\n";
    const auto &outcomes = summary.run->outcomes;
    for (size_t row = 0; row < outcomes.size(); ++row) {
        // The outcome's index serves as the list's row; sorting the list alone would copy the
        // wrong entries.
        if (some && ListView_GetItemState(list, static_cast<int>(row), LVIS_SELECTED) == 0) continue;
        text += RowText(summary, outcomes[row]) + "\r\n";
    }
    PutOnClipboard(dialog, text);
}

// Keeps the buttons at the bottom right and gives the list the space between. With a client area
// of 600 by 400, margin 10, gap 6, buttons 75 by 20 and the list's top at 50, the buttons start at
// 370, Close at x 515, Copy at x 434, and the list is 370 - 6 - 50 = 314 high.
void Layout(HWND dialog, const Summary &summary) {
    RECT client;
    GetClientRect(dialog, &client);
    HWND list = GetDlgItem(dialog, IDC_SUMMARY_LIST);
    HWND copy = GetDlgItem(dialog, IDC_SUMMARY_COPY);
    HWND close = GetDlgItem(dialog, IDOK);
    RECT button;
    GetWindowRect(close, &button);
    const int buttonWidth = button.right - button.left;
    const int buttonHeight = button.bottom - button.top;
    const int margin = summary.list.left;
    const int buttonsTop = client.bottom - margin - buttonHeight;
    HWND text = GetDlgItem(dialog, IDC_SUMMARY_TEXT);
    RECT textRect;
    GetWindowRect(text, &textRect);
    // A RECT is passed as its two corner points, from screen to dialog coordinates; the text keeps
    // its top and height, and only its width follows the window.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&textRect), 2);
    MoveWindow(text, margin, textRect.top, client.right - 2 * margin, textRect.bottom - textRect.top, TRUE);
    MoveWindow(list, margin, summary.list.top, client.right - 2 * margin,
               buttonsTop - summary.buttonGap - summary.list.top, TRUE);
    MoveWindow(close, client.right - margin - buttonWidth, buttonsTop, buttonWidth, buttonHeight, TRUE);
    MoveWindow(copy, client.right - margin - 2 * buttonWidth - summary.buttonGap, buttonsTop, buttonWidth,
               buttonHeight, TRUE);
}

INT_PTR CALLBACK SummaryProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG stores the pointer. Windows can send other messages before that,
    // hence the null tests below.
    auto *summary = reinterpret_cast<Summary *>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        summary = reinterpret_cast<Summary *>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetDlgItemTextA(dialog, IDC_SUMMARY_TEXT, summary->headline.c_str());
        HWND list = GetDlgItem(dialog, IDC_SUMMARY_LIST);
        // Taken while the list is still where the template put it, because Layout reads its left
        // edge as the margin and its top as fixed.
        GetWindowRect(list, &summary->list);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&summary->list), 2);
        RECT gap = {0, 0, 4, 0};
        MapDialogRect(dialog, &gap);
        summary->buttonGap = gap.right;
        FillRows(dialog, *summary);
        CentreOnOwner(dialog);
        SetFocus(list);
        return FALSE;  // the focus is set
    }
    case WM_SIZE:
        if (summary != nullptr) Layout(dialog, *summary);
        return TRUE;
    case WM_GETMINMAXINFO: {
        auto *limits = reinterpret_cast<MINMAXINFO *>(lParam);
        // In dialog units, and independent of the Summary, as the size limits can be asked for
        // before WM_INITDIALOG.
        RECT smallest = {0, 0, 220, 120};
        MapDialogRect(dialog, &smallest);
        limits->ptMinTrackSize.x = smallest.right;
        limits->ptMinTrackSize.y = smallest.bottom;
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto *header = reinterpret_cast<const NMHDR *>(lParam);
        if (header->idFrom == IDC_SUMMARY_LIST && header->code == LVN_KEYDOWN && summary != nullptr) {
            // lParam may be read as a key notification only after the code was found to be
            // LVN_KEYDOWN; other notifications carry other structures.
            const auto *key = reinterpret_cast<const NMLVKEYDOWN *>(lParam);
            if (GetKeyState(VK_CONTROL) < 0 && key->wVKey == 'C') Copy(dialog, *summary, false);
            if (GetKeyState(VK_CONTROL) < 0 && key->wVKey == 'A') {
                // Item -1 applies the state to every row at once.
                ListView_SetItemState(header->hwndFrom, -1, LVIS_SELECTED, LVIS_SELECTED);
            }
        }
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_SUMMARY_COPY:
            // The button copies the headline and every row whatever is selected; Ctrl+C prefers
            // the selection.
            if (summary != nullptr) Copy(dialog, *summary, true);
            return TRUE;
        case IDOK:
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

}  // namespace

void ShowSummary(HWND owner, const ExtractionRun &run, const std::vector<EntryInfo> &entries) {
    Summary summary = {};
    summary.run = &run;
    summary.entries = &entries;
    // Built once before the box opens, so the text shown and the text copied are the same.
    summary.headline = Headline(run);
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SUMMARY), owner, SummaryProcedure,
                    reinterpret_cast<LPARAM>(&summary));
}
