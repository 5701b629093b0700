/*
 * layout_store.h - what tarview keeps between runs, under
 * HKCU\Software\tarreader\tarview: the window's placement (its normal
 * rectangle and whether it was maximized), the list's column widths and
 * sort, the folders last used to open and to extract, and the choices of
 * the extraction and search boxes.  Sizes are kept at 96 DPI, so a window
 * moved to another scale comes back the same size to the eye; a position
 * that no monitor shows any more is not used.  A value that is missing or
 * out of its range is as if never kept.
 */
#ifndef TARVIEW_LAYOUT_STORE_H
#define TARVIEW_LAYOUT_STORE_H

#include <windows.h>

#include <string>

constexpr int kKeptColumns = 8;

extern const wchar_t kTarviewSettingsKey[];

struct KeptLayout {
    // The normal (restored) rectangle: its size at 96 DPI; its place, in
    // screen pixels, only when hasPosition.
    int width = 760;
    int height = 500;
    bool hasPosition = false;
    int left = 0;
    int top = 0;
    bool maximized = false;
    int columnWidths[kKeptColumns] = {};  // at 96 DPI; 0: not kept
    int sortColumn = -1;                  // -1: the natural order
    bool descending = false;
    std::wstring openFolder;        // where File > Open starts
    std::wstring extractFolder;     // where the extraction box starts when asked to choose
    bool openWhenDone = false;      // "Open the folder when done"
    bool searchEverywhere = false;  // the search box's "Whole archive"
    bool entriesView = false;       // View > Archive entries, not the folders
};

// The kept layout over the defaults in *layout.
void LoadLayout(KeptLayout *layout);
void SaveLayout(const KeptLayout &layout);

// The layout's part of a window's placement, from GetWindowPlacement at
// dpi: its normal rectangle and whether it is maximized.
void TakePlacement(KeptLayout *layout, HWND window, UINT dpi);

#endif
