/*
 * entry_list.h - the list view that shows an archive's entries: its columns
 * (what the module lists, then what the host read of the headers), its rows
 * (each row keeps its entry's index as the item's lParam), sorting by a
 * column, and numbers as the user's locale writes them.
 */
#ifndef TARREADER_HOST_TARVIEW_ENTRY_LIST_H
#define TARREADER_HOST_TARVIEW_ENTRY_LIST_H

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "archive_session.h"
#include "tarreader.h"

enum EntryColumn {
    kColumnName = 0,
    kColumnDate = 1,
    kColumnSize = 2,
    kColumnType = 3,
    kColumnPath = 4,
    kColumnCount = 5
};

struct EntryList {
    HWND list = nullptr;
    const std::vector<EntryInfo> *entries = nullptr;
    const std::vector<EntryDetails> *details = nullptr;  // one for each entry
    int sortColumn = -1;                                 // -1: in the archive's order
    bool descending = false;
};

// Report mode with full-row selection, several rows selectable; the columns
// sized for dpi.
void SetUpEntryList(EntryList *view, HWND list, UINT dpi);
// Widths follow a change of the window's DPI.
void ScaleEntryColumns(EntryList *view, UINT oldDpi, UINT newDpi);
// The Path column takes the width the other columns leave, down to a
// smallest width for dpi.
void FitPathColumn(EntryList *view, UINT dpi);

// Shows entries and their details (which must stay where they are while
// shown), sorted as the list was; null empties it.
void ShowEntries(EntryList *view, const std::vector<EntryInfo> *entries, const std::vector<EntryDetails> *details);

// A click on column: sorts by it, or the other way round when it was the
// sort column already.
void SortByColumn(EntryList *view, int column);

// The entries of the selected rows, in the rows' order.
std::vector<int32_t> SelectedEntries(const EntryList &view);
void SelectAllEntries(EntryList *view);

// 1234567 as "1,234,567", with the user's separator and grouping.
std::string GroupedNumber(int64_t value);

#endif
