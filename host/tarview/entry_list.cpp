// entry_list.cpp - the entries' list view.
#include "entry_list.h"

#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "locale_text.h"

namespace {

// Widths are kept at 96 DPI and scaled with MulDiv when the columns are made, so this table stays
// constant for every monitor.
struct ColumnSpec {
    const wchar_t *title;
    int width;  // at 96 DPI
    int format;
};

// Rows follow the kColumn values: a column's number indexes this table, the header and the
// subitems alike, so a new column needs its place in all of them.
const ColumnSpec kColumns[kColumnCount] = {
    {L"Name", 220, LVCFMT_LEFT}, {L"Date", 120, LVCFMT_LEFT}, {L"Size", 90, LVCFMT_RIGHT},
    {L"Type", 90, LVCFMT_LEFT},  {L"Path", 220, LVCFMT_LEFT},
};

// "MM/DD/YYYY HH:MM" as one number that orders by time; -1 for an entry
// without a date, which sorts before every dated one.
int64_t DateKey(const char *text) {
    int month = 0;
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    if (sscanf(text, "%2d/%2d/%4d %2d:%2d", &month, &day, &year, &hour, &minute) != 5) return -1;
    return (((static_cast<int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned char Folded(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Names as Explorer orders them: letters without their case, and runs of
// digits by their value, so that file2 comes before file10.  Beyond A to Z
// the bytes are compared as they are.
int CompareNames(const char *one, const char *other) {
    const auto *a = reinterpret_cast<const unsigned char *>(one);
    const auto *b = reinterpret_cast<const unsigned char *>(other);
    while (*a != 0 && *b != 0) {
        // Digit runs are never turned into numbers, so a run of any length cannot overflow. Once
        // leading zeros are skipped, the longer run is the larger value: "2" against "10" is
        // length 1 against 2, and file2 comes first. Runs of equal length compare byte by byte. A
        // run of zeros alone has length 0 here, so "0" and "00" count as equal, as do "07" and
        // "7".
        if (IsDigit(*a) && IsDigit(*b)) {
            while (*a == '0') ++a;
            while (*b == '0') ++b;
            size_t lengthA = 0;
            size_t lengthB = 0;
            while (IsDigit(a[lengthA])) ++lengthA;
            while (IsDigit(b[lengthB])) ++lengthB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            const int digits = memcmp(a, b, lengthA);
            if (digits != 0) return digits < 0 ? -1 : 1;
            a += lengthA;
            b += lengthB;
            continue;
        }
        if (Folded(*a) != Folded(*b)) return Folded(*a) < Folded(*b) ? -1 : 1;
        ++a;
        ++b;
    }
    // At least one name has ended. If both have, they are equal; otherwise the one that ended is a
    // prefix of the other and goes first.
    if (*a == *b) return 0;
    return *a == 0 ? -1 : 1;
}

template <typename Number>
int Order(Number one, Number other) {
    return one < other ? -1 : one > other ? 1 : 0;
}

// The list view passes each row's lParam, which ShowEntries set to the entry's index, not the
// row's present position. The indices therefore stay right however often the list has been sorted.
int CALLBACK CompareRows(LPARAM first, LPARAM second, LPARAM context) {
    const auto *view = reinterpret_cast<const EntryList *>(context);
    const EntryInfo &a = (*view->entries)[static_cast<size_t>(first)];
    const EntryInfo &b = (*view->entries)[static_cast<size_t>(second)];
    int order = 0;
    switch (view->sortColumn) {
    case kColumnName:
        order = CompareNames(a.name, b.name);
        break;
    case kColumnDate:
        order = Order(DateKey(a.dateText), DateKey(b.dateText));
        break;
    case kColumnSize:
        order = Order(a.size, b.size);
        break;
    case kColumnType:
        order = CompareNames((*view->details)[static_cast<size_t>(first)].type.c_str(),
                             (*view->details)[static_cast<size_t>(second)].type.c_str());
        break;
    case kColumnPath:
        order = CompareNames((*view->details)[static_cast<size_t>(first)].path.c_str(),
                             (*view->details)[static_cast<size_t>(second)].path.c_str());
        break;
    default:
        break;
    }
    // Equal rows keep the archive's order, and the reversed order is the
    // same list read from the bottom.
    if (order == 0) order = Order(first, second);
    // Negating is enough to reverse the order, since every branch yields -1, 0 or 1 and the index
    // tie-break leaves no two different rows equal.
    return view->descending ? -order : order;
}

void ShowSortArrow(const EntryList &view) {
    HWND header = ListView_GetHeader(view.list);
    for (int column = 0; column < kColumnCount; ++column) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        // The format is read first so that the column's alignment and text flags survive; only the
        // arrow bits change. Both are cleared on every column, which also removes the arrow from
        // the one sorted before.
        Header_GetItem(header, column, &item);
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (column == view.sortColumn) item.fmt |= view.descending ? HDF_SORTDOWN : HDF_SORTUP;
        Header_SetItem(header, column, &item);
    }
}

void ApplySort(EntryList *view) {
    // Unsorted, the rows are in the archive's order already.
    if (view->entries != nullptr && view->sortColumn >= 0) {
        ListView_SortItems(view->list, CompareRows, reinterpret_cast<LPARAM>(view));
    }
    // Done even with no entries, so the header shows the order that the next ones will take.
    ShowSortArrow(*view);
}

// The ANSI message is sent by name because the text is in bytes, whatever character set the list
// view macros are built for.
void SetCell(HWND list, int row, int column, const char *text) {
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = const_cast<char *>(text);
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

std::string GroupedNumber(int64_t value) {
    // The status bar and the summary speak the ANSI calls, as the module's
    // names do; the digits and the locale's separators come through.
    const std::wstring text = NumberText(value);
    const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // The length includes the terminating null, so 1 means empty text and 0 a failed conversion;
    // both fall back to plain digits. For "1,234" it is 6: the string holds 5 characters and the
    // second call's null lands on the string's own terminator.
    if (length <= 1) return std::to_string(value);
    std::string narrow(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

void SetUpEntryList(EntryList *view, HWND list, UINT dpi) {
    view->list = list;
    // Dragging headers changes only the order on screen. Column indices stay the same, so sorting
    // and cell text need no mapping.
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_HEADERDRAGDROP);
    for (int column = 0; column < kColumnCount; ++column) {
        LVCOLUMNW header = {};
        header.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        header.pszText = const_cast<wchar_t *>(kColumns[column].title);
        header.cx = MulDiv(kColumns[column].width, static_cast<int>(dpi), 96);
        header.fmt = kColumns[column].format;
        header.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&header));
    }
}

// Scales the present widths, not the table's, so columns the user has resized keep their
// proportions: 330 at 144 DPI becomes 220 at 96.
void ScaleEntryColumns(EntryList *view, UINT oldDpi, UINT newDpi) {
    for (int column = 0; column < kColumnCount; ++column) {
        const int width = ListView_GetColumnWidth(view->list, column);
        ListView_SetColumnWidth(view->list, column,
                                MulDiv(width, static_cast<int>(newDpi), static_cast<int>(oldDpi)));
    }
}

// Gives Path what the other columns leave, but not less than half its starting width. At 96 DPI
// with the starting widths the others take 520, so a client width of 800 leaves 280, while 600
// would leave 80 and gets 110.
void FitPathColumn(EntryList *view, UINT dpi) {
    RECT client;
    GetClientRect(view->list, &client);
    int others = 0;
    for (int column = 0; column < kColumnCount; ++column) {
        if (column != kColumnPath) others += ListView_GetColumnWidth(view->list, column);
    }
    const int smallest = MulDiv(kColumns[kColumnPath].width / 2, static_cast<int>(dpi), 96);
    int width = client.right - others;
    // Rows that will not fit bring the vertical bar, which takes its width
    // from the client area: left for it now, so that no horizontal bar
    // comes with it.
    const bool barComing = (GetWindowLongW(view->list, GWL_STYLE) & WS_VSCROLL) == 0 &&
                           ListView_GetItemCount(view->list) > ListView_GetCountPerPage(view->list);
    // A bar already showing is outside the client area, so its width is taken off only when it is
    // still to come.
    if (barComing) width -= GetSystemMetrics(SM_CXVSCROLL);
    ListView_SetColumnWidth(view->list, kColumnPath, width > smallest ? width : smallest);
}

// Keeps the two pointers, not copies: both vectors must outlive their showing, and details needs
// an element for each entry at the same index. Null entries just empty the list.
void ShowEntries(EntryList *view, const std::vector<EntryInfo> *entries, const std::vector<EntryDetails> *details) {
    SendMessageW(view->list, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(view->list);
    // Set before the rows are sorted, because CompareRows reads both through the view.
    view->entries = entries;
    view->details = details;
    if (entries != nullptr) {
        // Only reserves room for that many rows; the loop below still inserts each one.
        ListView_SetItemCount(view->list, static_cast<int>(entries->size()));
        for (size_t index = 0; index < entries->size(); ++index) {
            const EntryInfo &entry = (*entries)[index];
            // The names are the archive's bytes, shown through the ANSI calls
            // as the module reads them; control characters as tarhost
            // escapes them.
            const std::string name = ListedEntryName(entry.name);
            LVITEMA item = {};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = static_cast<int>(index);
            item.pszText = const_cast<char *>(name.c_str());
            // Ties the row to its entry for sorting and for SelectedEntries, whatever position it
            // moves to.
            item.lParam = static_cast<LPARAM>(index);
            const int row =
                static_cast<int>(SendMessageA(view->list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
            SetCell(view->list, row, kColumnDate, entry.dateText);
            SetCell(view->list, row, kColumnSize, GroupedNumber(entry.size).c_str());
            SetCell(view->list, row, kColumnType, (*details)[index].type.c_str());
            SetCell(view->list, row, kColumnPath, (*details)[index].path.c_str());
        }
        ApplySort(view);
        // After the sort, so the focus lands on the top row as shown. It is focused but not
        // selected, giving the keyboard a starting point.
        if (!entries->empty()) ListView_SetItemState(view->list, 0, LVIS_FOCUSED, LVIS_FOCUSED);
    }
    SendMessageW(view->list, WM_SETREDRAW, TRUE, 0);
    // Nothing was painted while redrawing was off, so the whole list is marked for painting now.
    InvalidateRect(view->list, nullptr, TRUE);
}

void SortByColumn(EntryList *view, int column) {
    if (column < 0 || column >= kColumnCount) return;
    // A second click on the same column turns the order round; another column starts ascending.
    if (view->sortColumn == column) {
        view->descending = !view->descending;
    } else {
        view->sortColumn = column;
        view->descending = false;
    }
    ApplySort(view);
    // The focus stays with its item, which the sort may have moved out of sight, so the list
    // scrolls to it.
    const int focused = ListView_GetNextItem(view->list, -1, LVNI_FOCUSED);
    if (focused >= 0) ListView_EnsureVisible(view->list, focused, FALSE);
}

// Returns indices into the entries, in the order the rows are shown; empty when nothing is
// selected.
std::vector<int32_t> SelectedEntries(const EntryList &view) {
    std::vector<int32_t> selected;
    // The search starts after the row given, so -1 takes in the first row, and a negative result
    // ends the loop.
    for (int row = ListView_GetNextItem(view.list, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(view.list, row, LVNI_SELECTED)) {
        LVITEMW item = {};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        if (ListView_GetItem(view.list, &item)) selected.push_back(static_cast<int32_t>(item.lParam));
    }
    return selected;
}

// Item -1 addresses all rows in one message; the mask covers only selection, so the focus stays
// put.
void SelectAllEntries(EntryList *view) { ListView_SetItemState(view->list, -1, LVIS_SELECTED, LVIS_SELECTED); }
