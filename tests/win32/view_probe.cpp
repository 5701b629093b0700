// view_probe.cpp - reads tarview's window from outside, as an accessibility
// tool would: the texts its controls hold, asked of the controls themselves
// across the process boundary, never of tarview's own data.
//
//   view_probe window SECONDS    waits for tarview's main window, then
//                                prints its title, state, columns, rows,
//                                status bar, progress strip and the screen
//                                centres of the column headers
//   view_probe box CAPTION SECONDS
//                                waits for a window titled CAPTION, then
//                                prints its owner, its controls' texts and
//                                whether tarview's window is disabled
//   view_probe summary SECONDS   waits for the summary of an extraction
//                                run and prints its headline and rows
//   view_probe clipboard         prints the clipboard's text
//   view_probe resize WIDTH HEIGHT
//                                gives tarview's window that size, as a
//                                drag of its frame would
//   view_probe forget            removes what tarview keeps in the
//                                registry, so that a test starts afresh
//   view_probe browser SECONDS   waits for the main window, then prints
//                                the browser's address, search box, damage
//                                bar, folder tree (each folder's path, the
//                                selected one marked), columns, rows and
//                                the screen centres of the rows shown
//   view_probe menu SECONDS      waits for a popup menu and prints its items
//   view_probe clipboard-files   prints the files on the clipboard (CF_HDROP)
//   view_probe box-list CAPTION SECONDS ID
//                                waits for a window titled CAPTION, then
//                                prints the rows of its list view ID
//   view_probe tooltip SECONDS   waits for a tooltip of tarview's shown
//                                with a text, then prints the text and
//                                where it is on the screen
//   view_probe infotip ROW       asks tarview's window, as its folder list
//                                asks it before showing a row's tooltip
//                                (LVN_GETINFOTIP), for the tip of ROW,
//                                and prints it
//   view_probe dpi DPI FROM      tells tarview's window, shown at FROM
//                                DPI, that it is now on a screen of DPI
//                                (WM_DPICHANGED, with the window's frame
//                                scaled as Windows suggests it), as a move
//                                to another monitor does
//
// Every line is "key<TAB>value[<TAB>value...]" in UTF-8, with backslashes,
// tabs and line ends inside a value escaped as \\, \t, \n and \r.  Exit code 0, or
// 2 when the window did not come within SECONDS.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/tarview/browser_resource.h"
#include "host/tarview/resource.h"

namespace {

// The main window is looked up by this class name rather than by its title, so it is found
// whatever title it shows.
const wchar_t kMainWindowClass[] = L"TarviewMainWindow";
const wchar_t kSummaryCaption[] = L"Extraction summary - tarview";

// Converts in two passes: the first asks for the size, the second fills the string. The -1 makes
// both count the terminating null, so "é" gives length 3 and a string of 2 bytes, with the null
// written over the string's own terminator. A failed or empty conversion gives an empty string.
std::string Utf8(const std::wstring &wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(length > 0 ? static_cast<size_t>(length - 1) : 0, '\0');
    if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    return text;
}

// The mirror of Utf8, used for a caption from the command line. The argument's bytes are taken as
// UTF-8, so a caption outside ASCII must be passed in that encoding to match a window's title.
std::wstring Wide(const char *utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(length > 0 ? static_cast<size_t>(length - 1) : 0, L'\0');
    if (length > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
    return text;
}

// A value keeps to its field: the backslash, tab and line ends escaped.
std::string Escaped(const std::string &value) {
    std::string text;
    for (const char c : value) {
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        default:
            text += c;
            break;
        }
    }
    return text;
}

// Writes one record: Line("sort", {"up", "none"}) gives sort, tab, up, tab, none and a newline.
// Only the values are escaped, so a key must hold no tab or line end itself. With no values the
// key stands alone.
void Line(const char *key, const std::vector<std::string> &values) {
    std::string line = key;
    for (const std::string &value : values) line += "\t" + Escaped(value);
    line += "\n";
    fwrite(line.data(), 1, line.size(), stdout);
}

// Asks by message because GetWindowTextW does not fetch the text of a control in another process.
// Text beyond 2047 characters is cut off, and a window that does not answer within five seconds,
// or is null, reads as empty.
std::wstring WindowText(HWND window) {
    wchar_t text[2048] = L"";
    // WM_GETTEXT crosses the process boundary on its own.
    SendMessageTimeoutW(window, WM_GETTEXT, sizeof text / sizeof text[0], reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

std::string ClassOf(HWND window) {
    wchar_t name[128] = L"";
    GetClassNameW(window, name, sizeof name / sizeof name[0]);
    return Utf8(name);
}

// Memory in the window's process for the records the control fills in.
struct Remote {
    HANDLE process = nullptr;
    char *base = nullptr;
    // Must cover the record and the text buffer behind it: the text starts at byte 1024 and takes
    // 8192 * 2 = 16384 bytes, so it ends at 17408.
    static constexpr size_t kSize = 65536;
};

// The list view and header messages carry a pointer that Windows does not translate between
// processes, so the memory they point to has to be allocated in the window's own process. On
// failure the handle may already be set in *remote, and CloseRemote copes with such a half-opened
// state.
bool OpenRemote(HWND window, Remote *remote) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // VM_OPERATION is needed to allocate and free there, the other two for Get and Put.
    remote->process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
    if (remote->process == nullptr) return false;
    remote->base = static_cast<char *>(
        VirtualAllocEx(remote->process, nullptr, Remote::kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    return remote->base != nullptr;
}

// The memory goes first, since freeing it needs the process handle. MEM_RELEASE demands a size of
// 0 and gives back the whole block. The fields keep their old values, so call this once for each
// OpenRemote.
void CloseRemote(Remote *remote) {
    if (remote->base != nullptr) VirtualFreeEx(remote->process, remote->base, 0, MEM_RELEASE);
    if (remote->process != nullptr) CloseHandle(remote->process);
}

// Offsets count from the start of the remote block and are not checked against kSize; callers keep
// to kRecord and kText.
bool Put(const Remote &remote, size_t offset, const void *bytes, size_t size) {
    return WriteProcessMemory(remote.process, remote.base + offset, bytes, size, nullptr) != FALSE;
}

bool Get(const Remote &remote, size_t offset, void *bytes, size_t size) {
    return ReadProcessMemory(remote.process, remote.base + offset, bytes, size, nullptr) != FALSE;
}

constexpr size_t kRecord = 0;   // an LVITEMW, HDITEMW or RECT
constexpr size_t kText = 1024;  // the text buffer
constexpr int kTextChars = 8192;

// Gives 0 when the window is null, hung or silent for five seconds, the same as a real answer of
// 0. A count asked of a missing control is therefore 0, and the loops over it do nothing.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
    return static_cast<LRESULT>(result);
}

std::wstring RemoteText(const Remote &remote) {
    // The extra element holds a null, so the text ends even when the remote buffer is filled to
    // its last character.
    std::vector<wchar_t> text(kTextChars + 1, L'\0');
    Get(remote, kText, text.data(), kTextChars * sizeof(wchar_t));
    text[kTextChars] = L'\0';
    return text.data();
}

std::string CellText(const Remote &remote, HWND list, int row, int column) {
    LVITEMW item = {};
    item.iSubItem = column;
    // The control follows this pointer in its own process, so it must be the remote address, never
    // one of this program's.
    item.pszText = reinterpret_cast<wchar_t *>(remote.base + kText);
    item.cchTextMax = kTextChars;
    const wchar_t empty = L'\0';
    // Emptied first, so that an unanswered request reads as an empty cell and not as the text of
    // the cell before it.
    Put(remote, kText, &empty, sizeof empty);
    Put(remote, kRecord, &item, sizeof item);
    Send(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.base + kRecord));
    return Utf8(RemoteText(remote));
}

// The rows of a list view in the order shown, and its column titles.
void DescribeList(const Remote &remote, HWND list, const char *rowKey) {
    HWND header = reinterpret_cast<HWND>(Send(list, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(Send(header, HDM_GETITEMCOUNT, 0, 0));
    std::vector<std::string> titles;
    std::vector<std::string> arrows;
    for (int column = 0; column < columns; ++column) {
        HDITEMW item = {};
        // HDI_FORMAT is asked for along with the text because the sort arrow is a flag in fmt.
        item.mask = HDI_TEXT | HDI_FORMAT;
        item.pszText = reinterpret_cast<wchar_t *>(remote.base + kText);
        item.cchTextMax = kTextChars;
        Put(remote, kRecord, &item, sizeof item);
        Send(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(remote.base + kRecord));
        // The control filled in the remote copy; the local item has no fmt until it is read back
        // here, before the rectangle takes over the same slot.
        Get(remote, kRecord, &item, sizeof item);
        titles.push_back(Utf8(RemoteText(remote)));
        arrows.push_back((item.fmt & HDF_SORTUP) != 0 ? "up" : (item.fmt & HDF_SORTDOWN) != 0 ? "down" : "none");
        RECT rect = {};
        Put(remote, kRecord, &rect, sizeof rect);
        Send(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(remote.base + kRecord));
        Get(remote, kRecord, &rect, sizeof rect);
        // The rectangle is in the header's client coordinates: left 100, right 220, top 0, bottom
        // 24 give the centre (160, 12), which is then moved to screen coordinates, where a test
        // can click.
        POINT centre = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        ClientToScreen(header, &centre);
        Line("header", {std::to_string(column), std::to_string(centre.x), std::to_string(centre.y)});
    }
    Line("columns", titles);
    Line("sort", arrows);
    const int rows = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
    Line("rows", {std::to_string(rows)});
    for (int row = 0; row < rows; ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < columns; ++column) cells.push_back(CellText(remote, list, row, column));
        Line(rowKey, cells);
    }
    Line("selected", {std::to_string(Send(list, LVM_GETSELECTEDCOUNT, 0, 0))});
    // Starting at -1 searches from the first row on; the printed value is -1 when no row has the
    // focus.
    Line("focused-row", {std::to_string(Send(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED))});
}

void DescribeStatus(const Remote &remote, HWND status) {
    // With no array to fill, this message only returns the number of parts, so no remote memory is
    // involved.
    const int parts = static_cast<int>(Send(status, SB_GETPARTS, 0, 0));
    std::vector<std::string> texts;
    for (int part = 0; part < parts; ++part) {
        const wchar_t empty = L'\0';
        // Cleared for each part, as in CellText, so that a part that gives no answer does not
        // repeat the previous text.
        Put(remote, kText, &empty, sizeof empty);
        Send(status, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(remote.base + kText));
        texts.push_back(Utf8(RemoteText(remote)));
    }
    Line("status", texts);
}

// Polls for at most seconds.
template <typename Find>
HWND WaitFor(double seconds, Find find) {
    // The search runs before the clock is checked, so 0 seconds still makes one attempt. Fractions
    // count: 2.5 becomes 2500 ms.
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds * 1000);
    for (;;) {
        HWND found = find();
        if (found != nullptr) return found;
        // The signed difference survives the tick counter's wrap to zero: with end at 0x100 after
        // the wrap and the clock still at 0xFFFFFF00, it is -512, so the wait goes on. A plain
        // comparison would end it at once.
        if (static_cast<LONG>(GetTickCount() - end) >= 0) return nullptr;
        Sleep(50);
    }
}

HWND MainWindow() { return FindWindowW(kMainWindowClass, nullptr); }

std::string Focused(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || info.hwndFocus == nullptr)
        return "none";
    const int id = GetDlgCtrlID(info.hwndFocus);
    return ClassOf(info.hwndFocus) + ":" + std::to_string(id);
}

int DescribeWindow(double seconds) {
    HWND window = WaitFor(seconds, MainWindow);
    if (window == nullptr) {
        Line("missing", {"main window"});
        return 2;
    }
    Remote remote;
    if (!OpenRemote(window, &remote)) {
        Line("error", {"cannot reach the window's process"});
        return 1;
    }
    Line("title", {Utf8(WindowText(window))});
    Line("enabled", {IsWindowEnabled(window) ? "1" : "0"});
    RECT frame = {};
    GetWindowRect(window, &frame);
    Line("frame", {std::to_string(frame.left), std::to_string(frame.top), std::to_string(frame.right - frame.left),
                   std::to_string(frame.bottom - frame.top)});
    Line("focus", {Focused(window)});
    HWND list = GetDlgItem(window, IDC_ENTRIES);
    DescribeList(remote, list, "row");
    DescribeStatus(remote, GetDlgItem(window, IDC_STATUS));
    HWND progress = GetDlgItem(window, IDC_PROGRESS);
    Line("progress",
         {IsWindowVisible(progress) ? "shown" : "hidden", std::to_string(Send(progress, PBM_GETPOS, 0, 0)),
          std::to_string(Send(progress, PBM_GETRANGE, FALSE, 0)),
          Utf8(WindowText(GetDlgItem(window, IDC_PROGRESS_TEXT)))});
    HWND toolbar = GetDlgItem(window, IDC_TOOLBAR);
    const int commands[] = {IDM_OPEN, IDM_EXTRACT_SELECTED, IDM_EXTRACT_ALL};
    std::vector<std::string> enabled;
    for (int command : commands) {
        enabled.push_back(Send(toolbar, TB_ISBUTTONENABLED, static_cast<WPARAM>(command), 0) != 0 ? "1" : "0");
    }
    Line("toolbar", enabled);
    CloseRemote(&remote);
    return 0;
}

struct ChildTexts {
    std::vector<std::vector<std::string>> controls;  // class, id, text
};

// Called for nested children too, not just direct ones. Hidden controls are skipped; returning
// TRUE keeps the enumeration going.
BOOL CALLBACK NoteChild(HWND child, LPARAM context) {
    if (!IsWindowVisible(child)) return TRUE;
    auto *texts = reinterpret_cast<ChildTexts *>(context);
    texts->controls.push_back({ClassOf(child), std::to_string(GetDlgCtrlID(child)), Utf8(WindowText(child))});
    return TRUE;
}

struct BoxSearch {
    std::wstring title;
    HWND found;
};

BOOL CALLBACK NoteBox(HWND window, LPARAM context) {
    auto *search = reinterpret_cast<BoxSearch *>(context);
    // tarview's own window is titled "tarview" while it shows no archive,
    // like its message boxes.
    if (!IsWindowVisible(window) || ClassOf(window) == Utf8(kMainWindowClass)) return TRUE;
    // The whole title must match, case included.
    if (WindowText(window) != search->title) return TRUE;
    search->found = window;
    return FALSE;
}

// Stopping early makes EnumWindows return FALSE, so its result says nothing useful; the answer is
// in found, which stays null when no window matched.
HWND FindBox(const std::wstring &title) {
    BoxSearch search = {title, nullptr};
    EnumWindows(NoteBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int DescribeBox(const char *caption, double seconds) {
    const std::wstring title = Wide(caption);
    HWND box = WaitFor(seconds, [&title] { return FindBox(title); });
    if (box == nullptr) {
        Line("missing", {caption});
        return 2;
    }
    // Let the dialog finish making its controls.
    Sleep(200);
    HWND owner = GetWindow(box, GW_OWNER);
    HWND main = MainWindow();
    Line("box", {Utf8(WindowText(box))});
    // The null test comes first: with no owner and no main window both handles are null, and
    // comparing them would report "tarview".
    Line("owner", {owner == nullptr ? "none" : owner == main ? "tarview" : ClassOf(owner)});
    // A "0" stands for a disabled main window and also for none at all.
    Line("main-enabled", {main != nullptr && IsWindowEnabled(main) ? "1" : "0"});
    Line("box-foreground", {GetForegroundWindow() == box ? "1" : "0"});
    ChildTexts texts;
    EnumChildWindows(box, NoteChild, reinterpret_cast<LPARAM>(&texts));
    for (const std::vector<std::string> &control : texts.controls) Line("control", control);
    return 0;
}

int DescribeSummary(double seconds) {
    HWND summary = WaitFor(seconds, [] { return FindBox(kSummaryCaption); });
    if (summary == nullptr) {
        Line("missing", {"summary"});
        return 2;
    }
    // Gives the dialog time to create and fill its controls, as in DescribeBox.
    Sleep(200);
    Remote remote;
    if (!OpenRemote(summary, &remote)) return 1;
    Line("owner", {GetWindow(summary, GW_OWNER) == MainWindow() ? "tarview" : "other"});
    Line("headline", {Utf8(WindowText(GetDlgItem(summary, IDC_SUMMARY_TEXT)))});
    Line("focus", {Focused(summary)});
    DescribeList(remote, GetDlgItem(summary, IDC_SUMMARY_LIST), "outcome");
    CloseRemote(&remote);
    return 0;
}

// Prints the text raw, with no key and no escaping, unlike the other commands. A clipboard without
// text gives empty output and exit code 0.
int DescribeClipboard() {
    if (!OpenClipboard(nullptr)) return 1;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    std::wstring text;
    if (data != nullptr) {
        const auto *wide = static_cast<const wchar_t *>(GlobalLock(data));
        // Copied while the clipboard is open and the block locked. The handle stays the
        // clipboard's property, so it is not freed here.
        if (wide != nullptr) text = wide;
        GlobalUnlock(data);
    }
    CloseClipboard();
    const std::string utf8 = Utf8(text);
    fwrite(utf8.data(), 1, utf8.size(), stdout);
    return 0;
}

// Does not wait: without a main window it returns 2 at once. SWP_NOMOVE makes the zero position
// ignored, so the window stays where it is.
int Resize(int width, int height) {
    HWND window = MainWindow();
    if (window == nullptr) return 2;
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

// The tree's items below item, each as its path of texts joined by '/'.
void DescribeTree(const Remote &remote, HWND tree, HTREEITEM item, const std::string &above, HTREEITEM selected) {
    for (; item != nullptr; item = reinterpret_cast<HTREEITEM>(
                                Send(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        TVITEMW record = {};
        record.mask = TVIF_TEXT | TVIF_STATE;
        record.hItem = item;
        record.pszText = reinterpret_cast<wchar_t *>(remote.base + kText);
        record.cchTextMax = kTextChars;
        record.stateMask = TVIS_EXPANDED;
        const wchar_t empty = L'\0';
        Put(remote, kText, &empty, sizeof empty);
        Put(remote, kRecord, &record, sizeof record);
        Send(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.base + kRecord));
        Get(remote, kRecord, &record, sizeof record);
        const std::string path = above.empty() ? Utf8(RemoteText(remote)) : above + "/" + Utf8(RemoteText(remote));
        // TVM_GETITEMRECT takes the item in the rectangle's place.
        RECT rect = {};
        Put(remote, kRecord, &item, sizeof item);
        const bool shown = Send(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(remote.base + kRecord)) != 0;
        Get(remote, kRecord, &rect, sizeof rect);
        POINT centre = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        ClientToScreen(tree, &centre);
        Line("folder", {path, item == selected ? "selected" : "", (record.state & TVIS_EXPANDED) != 0 ? "open" : "",
                        shown ? std::to_string(centre.x) : "", shown ? std::to_string(centre.y) : ""});
        HTREEITEM child =
            reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
        if (child != nullptr) DescribeTree(remote, tree, child, path, selected);
    }
}

int DescribeBrowser(double seconds) {
    HWND window = WaitFor(seconds, MainWindow);
    if (window == nullptr) {
        Line("missing", {"main window"});
        return 2;
    }
    Remote remote;
    if (!OpenRemote(window, &remote)) return 1;
    Line("title", {Utf8(WindowText(window))});
    Line("enabled", {IsWindowEnabled(window) ? "1" : "0"});
    Line("focus", {Focused(window)});
    HWND list = GetDlgItem(window, IDC_BROWSER_LIST);
    Line("shown", {IsWindowVisible(list) ? "folders" : "entries"});
    Line("address", {Utf8(WindowText(GetDlgItem(window, IDC_BROWSER_ADDRESS)))});
    HWND everywhere = GetDlgItem(window, IDC_BROWSER_EVERYWHERE);
    Line("search", {Utf8(WindowText(GetDlgItem(window, IDC_BROWSER_FIND))),
                    Send(everywhere, BM_GETCHECK, 0, 0) == BST_CHECKED ? "whole archive" : "this folder"});
    HWND damage = GetDlgItem(window, IDC_BROWSER_DAMAGE);
    Line("damage", {IsWindowVisible(damage) ? Utf8(WindowText(damage)) : ""});
    HWND nav = GetDlgItem(window, IDC_BROWSER_NAV);
    Line("nav", {Send(nav, TB_ISBUTTONENABLED, IDM_BACK, 0) != 0 ? "back" : "",
                 Send(nav, TB_ISBUTTONENABLED, IDM_UP, 0) != 0 ? "up" : ""});
    HWND tree = GetDlgItem(window, IDC_BROWSER_TREE);
    HTREEITEM selected = reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    DescribeTree(remote, tree, reinterpret_cast<HTREEITEM>(Send(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), "",
                 selected);
    DescribeList(remote, list, "row");
    const int rows = static_cast<int>(Send(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows && row < 200; ++row) {
        RECT rect = {};
        rect.left = LVIR_LABEL;
        Put(remote, kRecord, &rect, sizeof rect);
        if (Send(list, LVM_GETITEMRECT, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(remote.base + kRecord)) == 0)
            break;
        Get(remote, kRecord, &rect, sizeof rect);
        POINT centre = {rect.left + 24, (rect.top + rect.bottom) / 2};
        ClientToScreen(list, &centre);
        Line("row-at", {std::to_string(row), std::to_string(centre.x), std::to_string(centre.y)});
    }
    DescribeStatus(remote, GetDlgItem(window, IDC_STATUS));
    CloseRemote(&remote);
    return 0;
}

HWND FindPopupMenu() {
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
}

int DescribeMenu(double seconds) {
    HWND menu = WaitFor(seconds, FindPopupMenu);
    if (menu == nullptr) {
        Line("missing", {"menu"});
        return 2;
    }
    Sleep(200);
    HMENU items = reinterpret_cast<HMENU>(Send(menu, MN_GETHMENU, 0, 0));
    RECT frame = {};
    GetWindowRect(menu, &frame);
    Line("menu", {std::to_string(frame.left), std::to_string(frame.top), std::to_string(frame.right - frame.left),
                  std::to_string(frame.bottom - frame.top)});
    const int count = items != nullptr ? GetMenuItemCount(items) : -1;
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = L"";
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_STATE | MIIM_FTYPE | MIIM_ID;
        info.dwTypeData = text;
        info.cch = 255;
        if (!GetMenuItemInfoW(items, static_cast<UINT>(i), TRUE, &info)) continue;
        if ((info.fType & MFT_SEPARATOR) != 0) {
            Line("item", {"-"});
            continue;
        }
        Line("item", {Utf8(text), (info.fState & MFS_GRAYED) != 0 ? "disabled" : "enabled",
                      (info.fState & MFS_DEFAULT) != 0 ? "default" : "", std::to_string(info.wID)});
    }
    return 0;
}

int DescribeClipboardFiles() {
    if (!OpenClipboard(nullptr)) return 1;
    HANDLE data = GetClipboardData(CF_HDROP);
    if (data != nullptr) {
        auto drop = static_cast<HDROP>(GlobalLock(data));
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            wchar_t name[MAX_PATH * 4] = L"";
            DragQueryFileW(drop, i, name, MAX_PATH * 4);
            Line("file", {Utf8(name)});
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return 0;
}

int DescribeBoxList(const char *caption, double seconds, int id) {
    const std::wstring title = Wide(caption);
    HWND box = WaitFor(seconds, [&title] { return FindBox(title); });
    if (box == nullptr) {
        Line("missing", {caption});
        return 2;
    }
    Sleep(200);
    Remote remote;
    if (!OpenRemote(box, &remote)) return 1;
    DescribeList(remote, GetDlgItem(box, id), "item");
    CloseRemote(&remote);
    return 0;
}

// A tooltip of tarview's process that shows a text.
HWND FindTooltip() {
    HWND main = MainWindow();
    DWORD tarview = 0;
    if (main == nullptr || GetWindowThreadProcessId(main, &tarview) == 0) return nullptr;
    for (HWND tip = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); tip != nullptr;
         tip = FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr)) {
        DWORD process = 0;
        GetWindowThreadProcessId(tip, &process);
        if (process == tarview && IsWindowVisible(tip) && !WindowText(tip).empty()) return tip;
    }
    return nullptr;
}

int DescribeTooltip(double seconds) {
    HWND tip = WaitFor(seconds, FindTooltip);
    if (tip == nullptr) {
        Line("missing", {"tooltip"});
        return 2;
    }
    RECT frame = {};
    GetWindowRect(tip, &frame);
    Line("tooltip", {Utf8(WindowText(tip))});
    Line("frame", {std::to_string(frame.left), std::to_string(frame.top), std::to_string(frame.right - frame.left),
                   std::to_string(frame.bottom - frame.top)});
    return 0;
}

int DescribeInfoTip(int row) {
    HWND window = MainWindow();
    HWND list = window != nullptr ? GetDlgItem(window, IDC_BROWSER_LIST) : nullptr;
    if (list == nullptr) return 2;
    Remote remote;
    if (!OpenRemote(window, &remote)) return 1;
    // The record and its text buffer in tarview's memory, where the
    // notification's pointers must lead.
    NMLVGETINFOTIPW tip = {};
    tip.hdr.hwndFrom = list;
    tip.hdr.idFrom = IDC_BROWSER_LIST;
    tip.hdr.code = LVN_GETINFOTIPW;
    tip.pszText = reinterpret_cast<wchar_t *>(remote.base + kText);
    tip.cchTextMax = kTextChars;
    tip.iItem = row;
    const wchar_t empty = L'\0';
    Put(remote, kText, &empty, sizeof empty);
    Put(remote, kRecord, &tip, sizeof tip);
    SendMessageTimeoutW(window, WM_NOTIFY, IDC_BROWSER_LIST, reinterpret_cast<LPARAM>(remote.base + kRecord),
                        SMTO_ABORTIFHUNG, 10000, nullptr);
    std::vector<wchar_t> text(kTextChars + 1, L'\0');
    Get(remote, kText, text.data(), kTextChars * sizeof(wchar_t));
    CloseRemote(&remote);
    Line("infotip", {Utf8(text.data())});
    return 0;
}

int ChangeDpi(int dpi, int old) {
    HWND window = MainWindow();
    if (window == nullptr) return 2;
    RECT frame = {};
    GetWindowRect(window, &frame);
    // Windows scales the frame about its top left corner; the record goes
    // to tarview's memory, where the message's pointer must lead.
    RECT suggested = {frame.left, frame.top, frame.left + MulDiv(frame.right - frame.left, dpi, old),
                      frame.top + MulDiv(frame.bottom - frame.top, dpi, old)};
    Remote remote;
    if (!OpenRemote(window, &remote)) return 1;
    Put(remote, kRecord, &suggested, sizeof suggested);
    const UINT dpiChanged = 0x02E0;  // WM_DPICHANGED, past this build's Windows version
    SendMessageTimeoutW(window, dpiChanged, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote.base + kRecord),
                        SMTO_ABORTIFHUNG, 10000, nullptr);
    CloseRemote(&remote);
    return 0;
}

int Forget() {
    const LONG result = RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\tarreader\\tarview");
    // A key that is not there counts as success, so this can run before tarview has ever stored
    // anything.
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // The texts' own line ends pass as they are.
    _setmode(_fileno(stdout), _O_BINARY);
    int code = 64;
    if (argc == 3 && strcmp(argv[1], "window") == 0) code = DescribeWindow(atof(argv[2]));
    else if (argc == 4 && strcmp(argv[1], "box") == 0) code = DescribeBox(argv[2], atof(argv[3]));
    else if (argc == 3 && strcmp(argv[1], "summary") == 0) code = DescribeSummary(atof(argv[2]));
    else if (argc == 2 && strcmp(argv[1], "clipboard") == 0) code = DescribeClipboard();
    else if (argc == 4 && strcmp(argv[1], "resize") == 0) code = Resize(atoi(argv[2]), atoi(argv[3]));
    else if (argc == 2 && strcmp(argv[1], "forget") == 0) code = Forget();
    else if (argc == 3 && strcmp(argv[1], "browser") == 0) code = DescribeBrowser(atof(argv[2]));
    else if (argc == 3 && strcmp(argv[1], "menu") == 0) code = DescribeMenu(atof(argv[2]));
    else if (argc == 2 && strcmp(argv[1], "clipboard-files") == 0) code = DescribeClipboardFiles();
    else if (argc == 5 && strcmp(argv[1], "box-list") == 0)
        code = DescribeBoxList(argv[2], atof(argv[3]), atoi(argv[4]));
    else if (argc == 3 && strcmp(argv[1], "tooltip") == 0) code = DescribeTooltip(atof(argv[2]));
    else if (argc == 3 && strcmp(argv[1], "infotip") == 0) code = DescribeInfoTip(atoi(argv[2]));
    else if (argc == 4 && strcmp(argv[1], "dpi") == 0) code = ChangeDpi(atoi(argv[2]), atoi(argv[3]));
    else
        fprintf(stderr, "usage: view_probe window|box CAPTION|summary SECONDS | clipboard | resize W H | forget\n");
    fflush(stdout);
    return code;
}
