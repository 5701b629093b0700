/*
 * browser_view.h - the archive shown as Explorer shows a folder: the folder
 * tree on the left, the current folder's contents on the right (a virtual
 * list view over a FolderModel), and above them Back and Up, an address bar
 * with the folder's path, and the search box with its "Whole archive"
 * choice; a bar over the list names damage when there is some.
 *
 * The list's columns are Name (the member's own last part, whole, with the
 * system's icon for it), Size (KB or MB; the exact count in its tooltip),
 * Modified (the user's locale), Type (the system's name for it) and Link
 * target; while a search shows rows of several folders, "In folder" too.
 * Typing in the list finds a name of the folder shown.  Enter or a double
 * click enters a folder; Backspace and Alt+Up go up, Alt+Left back.
 *
 * What the view does not do itself (opening a file, the context menu, a
 * drag) it hands to the window through BrowserActions.  The controls are
 * children of the window, which forwards their notifications.
 */
#ifndef TARVIEW_BROWSER_VIEW_H
#define TARVIEW_BROWSER_VIEW_H

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "folder_model.h"
#include "shell_types.h"

enum BrowserColumn {
    kBrowserName = 0,
    kBrowserSize = 1,
    kBrowserModified = 2,
    kBrowserType = 3,
    kBrowserLink = 4,
    kBrowserFolder = 5,  // shown only with a search's rows
    kBrowserColumnCount = 6
};

struct BrowserActions {
    void *context = nullptr;
    void (*openFile)(void *context, BrowserRow row) = nullptr;  // Enter or a double click on a file
    void (*changed)(void *context) = nullptr;                   // another folder, search or selection
    void (*drag)(void *context) = nullptr;                      // rows dragged out of the list
};

struct BrowserView {
    HWND parent = nullptr;
    HWND nav = nullptr;  // Back and Up
    HWND address = nullptr;
    HWND find = nullptr;
    HWND everywhere = nullptr;  // the search's "Whole archive"
    HWND damage = nullptr;
    HWND tree = nullptr;
    HWND list = nullptr;
    HBRUSH damageBrush = nullptr;
    bool damageShown = false;
    UINT dpi = 96;
    BrowserActions actions;
    const FolderModel *model = nullptr;
    std::wstring archiveName;
    int32_t folder = 0;            // the folder shown (or searched)
    std::vector<int32_t> history;  // for Back, most recent last
    std::vector<BrowserRow> rows;  // what the list shows, in its order
    bool searching = false;
    int sort = kSortByName;
    bool descending = false;
    int widths[kBrowserColumnCount] = {};  // at 96 DPI
    std::vector<HTREEITEM> treeItems;      // one for each folder
    ShellTypes types;
    bool quiet = false;  // while the view changes its own controls
    std::wstring cell;   // the text handed to the list last
};

// Makes the controls, hidden, as children of parent.
void CreateBrowserView(BrowserView *view, HWND parent, UINT dpi, const BrowserActions &actions);
void SetBrowserFont(BrowserView *view, HFONT font);
void ShowBrowserView(BrowserView *view, bool shown);
// Places the controls in area of the parent's client area.
void LayoutBrowserView(BrowserView *view, const RECT &area);
// Widths follow a change of the window's DPI.
void ScaleBrowserView(BrowserView *view, UINT dpi);

// Shows model (which must stay while shown) at its root; null empties the
// view.  archiveName heads the tree and the address.
void ShowBrowserModel(BrowserView *view, const FolderModel *model, const std::wstring &archiveName);
// The bar above the list: text, or none when empty.
void SetBrowserDamage(BrowserView *view, const std::wstring &text);

// Going elsewhere: a folder of the model; back; up.
void BrowseTo(BrowserView *view, int32_t folder, bool remember);
void BrowseBack(BrowserView *view);
void BrowseUp(BrowserView *view);
// The search box's text and choice, as typed; an empty text shows the folder.
void ApplySearch(BrowserView *view);
void FocusSearch(BrowserView *view);

std::vector<BrowserRow> SelectedBrowserRows(const BrowserView &view);
// The row with the focus, when it is selected; else none (folder and member -1).
BrowserRow FocusedBrowserRow(const BrowserView &view);
// Where a menu for the selection opens from the keyboard, in screen pixels.
POINT BrowserMenuPoint(const BrowserView &view);

// Sorts by column, or the other way when it is the sort column already.
void SortBrowserBy(BrowserView *view, int column);

// The kept layout's part: the widths at 96 DPI (kKeptColumns of them, 0
// for none), the sort column and order.
void KeepBrowserColumns(const BrowserView &view, int *widths, int count);
void UseBrowserColumns(BrowserView *view, const int *widths, int count);

// Notifications and commands from the view's controls: true when handled,
// with *result the answer to give.
bool BrowserNotify(BrowserView *view, const NMHDR *header, LRESULT *result);
bool BrowserCommand(BrowserView *view, int id, int code);
// WM_CTLCOLORSTATIC for the damage bar: its brush, or null for another control.
HBRUSH BrowserColour(BrowserView *view, HWND control, HDC dc);

// A name or path as the window shows it: UTF-8 where it is, else the
// system's code page; control characters escaped as tarhost lists them.
std::wstring ShownText(const std::string &bytes);
// The address bar's text for a folder: the archive's name, then the
// folder's parts, joined by '\'.
std::wstring AddressOf(const BrowserView &view, int32_t folder);
// A row's tooltip: its path, and a file's exact bytes beside the Size
// column's KB or MB ("notes.txt\n1,234,567 bytes").
std::wstring RowTipText(const FolderModel &model, BrowserRow row);

#endif
