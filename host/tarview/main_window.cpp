// main_window.cpp - tarview's main window and what its commands do.
//
// The window thread never waits for the archive beyond an open: opening
// lists the archive on this thread, because the module's warning box must be
// modal to the window, and a listing reads only the headers.  Extraction runs
// on a thread of its own (archive_session.cpp); a timer shows its progress
// and the run posts kExtractionDone when it ends.
#include "main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <windowsx.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "archive_names.h"
#include "archive_session.h"
#include "association.h"
#include "browser_resource.h"
#include "browser_view.h"
#include "entry_list.h"
#include "member_kinds.h"
#include "file_drop.h"
#include "folder_model.h"
#include "folder_picker.h"
#include "layout_store.h"
#include "locale_text.h"
#include "member_dialogs.h"
#include "overwrite_choice.h"
#include "overwrite_prompt.h"
#include "resource.h"
#include "summary_dialog.h"
#include "temp_folder.h"

#ifndef TARVIEW_VERSION
// Shown in the About box when the build defines no version.
#define TARVIEW_VERSION "unknown"
#endif

const wchar_t kMainWindowClass[] = L"TarviewMainWindow";

namespace {

// Messages of the program's own, posted to the main window. Posting puts the work in the window's
// queue, so it is done from the message loop and not inside the caller.
constexpr UINT kOpenStartArchive = WM_APP + 1;
constexpr UINT kExtractionDone = WM_APP + 2;
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressInterval = 100;  // ms
// The progress bar counts in thousandths of the run, so the byte counts, which are 64-bit, never
// have to fit the bar's own numbers.
constexpr int kProgressRange = 1000;

// The smallest size the window keeps, at 96 DPI.
constexpr int kSmallestWidth = 360;
// Scaled to the window's DPI when WM_GETMINMAXINFO asks, so the limit is the same size to the eye
// on each monitor.
constexpr int kSmallestHeight = 240;

// Narrow, for the ANSI calls that show the module's texts. Boxes with wide texts write the same
// name as a wide literal.
const char kCaption[] = "tarview";

// What a run does once its files are written, besides its summary.
enum AfterRun {
    // StartRun stores the value in after, and ExtractionFinished reads it once the run is over.
    // Except for a test, a failed or cancelled run shows the summary instead of its follow-up.
    kAfterSummary = 0,  // the summary only
    kAfterOpenFile,     // opens the one file with its program (from the temporary folder)
    kAfterDrag,         // drags the files out, while the button is still down
    kAfterCopy,         // puts the files on the clipboard
    kAfterTest,         // Test archive: says what the module read; no file stays
};

// All state of the one window. It lives on the stack of RunMainWindow, and the window carries its
// address in GWLP_USERDATA, so it outlasts the window. An open goes through ShowSession, which
// replaces session, model and memberOfEntry together. A run goes from StartRun, which sets run,
// through UpdateProgress on the timer, to ExtractionFinished, which clears it. While run is set, a
// second open or extraction is refused.
struct MainWindow {
    HWND window = nullptr;
    HWND toolbar = nullptr;
    HWND list = nullptr;
    HWND status = nullptr;
    HWND progressText = nullptr;
    HWND progress = nullptr;
    HWND cancel = nullptr;
    // Made by ApplyFont and shared by the controls, which do not own it; it is freed when replaced
    // and after the message loop.
    HFONT font = nullptr;
    // The window's present scale. ApplyFont, Layout and Scaled read it, so DpiChanged sets it
    // before calling them.
    UINT dpi = 96;
    SessionModule *module = nullptr;
    // Why the module did not load. It is shown at the start, again on each attempt to open an
    // archive, and in the About box.
    std::string moduleProblem;
    ArchiveSession *session = nullptr;
    // Points at vectors inside session, so ShowSession empties it before the session is closed.
    EntryList view;
    std::string startArchive;
    // An extraction run, while there is one.
    ExtractionRun *run = nullptr;
    // Set once a cancel has been asked for. It keeps Cancel from asking twice and holds the
    // progress text at its cancelling message.
    bool cancelling = false;
    // File > Flat layout: every file into the chosen folder itself, as
    // tarhost's --flat; else the tree of the members' paths.  Not kept.
    bool flat = false;
    // The user closed the window during a run: ExtractionFinished then destroys it without a
    // summary or any follow-up.
    bool closeWhenDone = false;
    // The archive as folders, and the view of them; View > Archive entries
    // shows the module's own listing (view) instead.
    BrowserView browser;
    // Built from the session's members. The browser shows it by pointer, so it is replaced only
    // while the browser shows nothing.
    FolderModel model;
    std::vector<int32_t> memberOfEntry;  // the model's member for each entry, -1 for none
    // Loaded before the window exists and saved when it is destroyed. It is also live state:
    // entriesView decides which of the two lists is shown.
    KeptLayout kept;
    TempFolder temp;
    // The run's purpose beyond its summary, and for the temporary folder's
    // runs the files it hands on.
    int after = kAfterSummary;
    // Full paths of the files and folders below the temporary folder, one for each row chosen;
    // ExtractionFinished opens, drags or copies them.
    std::vector<std::wstring> handedOn;
    bool openFolderWhenDone = false;
    // The target of the run in progress, opened afterwards if openFolderWhenDone is set.
    std::wstring runFolder;
    // Test archive's folder inside the temporary folder, while it runs.
    std::wstring testFolder;
    // The entries whose files were there and stay, by the user's answer.
    std::vector<int32_t> keptFiles;
    // What damage ended the listing, in tarhost's words; empty for none.
    std::string damage;
};

// Null until WM_NCCREATE has stored the address; a few messages come earlier than that.
MainWindow *WindowOf(HWND window) {
    return reinterpret_cast<MainWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Functions of later Windows versions, looked up so that tarview still
// starts on the earlier ones.
template <typename Function>
Function SystemFunction(const wchar_t *library, const char *name) {
    // Null when this Windows lacks the function, and callers must then take another way. The
    // pointer is copied byte by byte because FARPROC is another function type; the assertion makes
    // sure both have the same size.
    Function function = nullptr;
    const FARPROC found = GetProcAddress(GetModuleHandleW(library), name);
    static_assert(sizeof function == sizeof found, "function pointers differ");
    memcpy(&function, &found, sizeof function);
    return function;
}

// The scale of the main screen as this process sees it, with 96 if the device gives none. It
// stands in where no DPI for a single window can be had.
UINT SystemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT WindowDpi(HWND window) {
    // Looked up once, on the first call, and kept, null included. Without the function, or when it
    // returns 0, the system's DPI is used.
    static const auto getDpiForWindow = SystemFunction<UINT(WINAPI *)(HWND)>(L"user32.dll", "GetDpiForWindow");
    const UINT dpi = getDpiForWindow != nullptr ? getDpiForWindow(window) : 0;
    return dpi > 0 ? dpi : SystemDpi();
}

// From pixels at 96 DPI to the window's: 16 becomes 24 at 144 DPI.
int Scaled(const MainWindow &main, int pixels) { return MulDiv(pixels, static_cast<int>(main.dpi), 96); }

// The system's message font at dpi.
HFONT MessageFont(UINT dpi) {
    // The first choice gives metrics already made for dpi. The older call gives them for the
    // system's DPI, so the font's height is converted below; the stock font is the last resort.
    static const auto forDpi =
        SystemFunction<BOOL(WINAPI *)(UINT, UINT, PVOID, UINT, UINT)>(L"user32.dll", "SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (forDpi != nullptr && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    // Heights are negative when they mean the characters' size, and MulDiv keeps the sign: -12 at
    // a system DPI of 96 becomes -18 for 144.
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

void ShowProblem(const MainWindow &main, const std::string &text) {
    MessageBoxA(main.window, text.c_str(), kCaption, MB_OK | MB_ICONERROR);
}

// From the system's ANSI code page, the one NarrowPath converts to. The length asked for first
// includes the closing zero, which is left out of the string. Text that cannot be converted comes
// back empty.
std::wstring Wide(const std::string &narrow) {
    const int length = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length - 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wide.data(), length);
    return wide;
}

// The name after the last slash of either kind, or the whole path without one. The pointer leads
// into path, so it is good only while that string lives and is unchanged.
const char *LastComponent(const std::string &path) {
    const size_t slash = path.find_last_of("\\/");
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 2 && path[1] == ':' ? 3 : slash);
}

// ---------------------------------------------------------------------------
// What tarview keeps between runs (layout_store.h).

void KeepLayout(MainWindow *main) {
    // Reads the window and the browser's controls, so it has to run while they still exist;
    // WM_DESTROY calls it before anything is taken down. The sort kept is the browser's, not that
    // of the entries view.
    TakePlacement(&main->kept, main->window, main->dpi);
    KeepBrowserColumns(main->browser, main->kept.columnWidths, kKeptColumns);
    main->kept.sortColumn = main->browser.sort;
    main->kept.descending = main->browser.descending;
    main->kept.searchEverywhere = Button_GetCheck(main->browser.everywhere) == BST_CHECKED;
    SaveLayout(main->kept);
}

// ---------------------------------------------------------------------------
// Menus, toolbar and the state of the commands.

HMENU MakeMenu() {
    // The part of a text after \t is only a label. The key itself works through MakeAccelerators,
    // so a shortcut must be changed in both places. The menu bar belongs to the window once it is
    // given to CreateWindowExW, and the popups belong to the bar.
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, IDM_OPEN, L"&Open\u2026\tCtrl+O");
    AppendMenuW(file, MF_STRING, IDM_RELOAD, L"&Reload\tF5");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, IDM_EXTRACT_SELECTED, L"Extract &selected\u2026\tCtrl+E");
    AppendMenuW(file, MF_STRING, IDM_EXTRACT_ALL, L"Extract &all\u2026\tCtrl+Shift+E");
    AppendMenuW(file, MF_STRING, IDM_EXTRACT_TO, L"Extract &to\u2026");
    AppendMenuW(file, MF_STRING, IDM_TEST_ARCHIVE, L"T&est archive");
    AppendMenuW(file, MF_STRING | MF_UNCHECKED, IDM_FLAT_LAYOUT, L"F&lat layout");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, IDM_EXIT, L"E&xit");
    HMENU edit = CreatePopupMenu();
    AppendMenuW(edit, MF_STRING, IDM_COPY_FILES, L"&Copy\tCtrl+C");
    AppendMenuW(edit, MF_STRING, IDM_COPY_PATH, L"Copy &path");
    AppendMenuW(edit, MF_STRING, IDM_SELECT_ALL, L"Select &all\tCtrl+A");
    AppendMenuW(edit, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(edit, MF_STRING, IDM_FIND, L"&Find\tCtrl+F");
    HMENU view = CreatePopupMenu();
    AppendMenuW(view, MF_STRING, IDM_VIEW_FOLDERS, L"&Folders");
    AppendMenuW(view, MF_STRING, IDM_VIEW_ENTRIES, L"Archive &entries");
    AppendMenuW(view, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(view, MF_STRING, IDM_BACK, L"&Back\tAlt+Left");
    AppendMenuW(view, MF_STRING, IDM_UP, L"&Up\tAlt+Up");
    HMENU options = CreatePopupMenu();
    AppendMenuW(options, MF_STRING, IDM_ASSOCIATE, L"&Open TAR archives with tarview");
    HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, IDM_ABOUT, L"&About tarview");
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Edit");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"&View");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(options), L"&Options");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), L"&Help");
    return bar;
}

// Each key sends the same command as its menu item, and TranslateAcceleratorW sends nothing while
// that item is grayed. UpdateCommands therefore governs the keys as well as the menu.
HACCEL MakeAccelerators() {
    ACCEL keys[] = {
        {FCONTROL | FVIRTKEY, 'O', IDM_OPEN},
        {FVIRTKEY, VK_F5, IDM_RELOAD},
        {FCONTROL | FVIRTKEY, 'E', IDM_EXTRACT_SELECTED},
        {FCONTROL | FSHIFT | FVIRTKEY, 'E', IDM_EXTRACT_ALL},
        {FCONTROL | FVIRTKEY, 'A', IDM_SELECT_ALL},
        {FCONTROL | FVIRTKEY, 'F', IDM_FIND},
        {FCONTROL | FVIRTKEY, 'C', IDM_COPY_FILES},
        {FALT | FVIRTKEY, VK_LEFT, IDM_BACK},
        {FALT | FVIRTKEY, VK_UP, IDM_UP},
    };
    return CreateAcceleratorTableW(keys, sizeof keys / sizeof keys[0]);
}

// The buttons are measured for font as they are added, so a new font (a
// new DPI) takes a new toolbar.
HWND MakeToolbar(HWND parent, HFONT font) {
    HWND toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                                   WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST | CCS_TOP | CCS_NODIVIDER, 0,
                                   0, 0, 0, parent, reinterpret_cast<HMENU>(IDC_TOOLBAR), GetModuleHandleW(nullptr),
                                   nullptr);
    SendMessageW(toolbar, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The toolbar needs the size of TBBUTTON before any button is added; it tells the control
    // which version of the structure follows.
    SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // With mixed buttons a text is drawn beside a button only where BTNS_SHOWTEXT asks for it,
    // which is why each button below has that style.
    SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
    // Text only: no room for images.
    SendMessageW(toolbar, TB_SETBITMAPSIZE, 0, MAKELPARAM(0, 0));
    struct {
        int command;
        const wchar_t *text;
    } buttons[] = {{IDM_OPEN, L"Open\u2026"},
                   {IDM_EXTRACT_SELECTED, L"Extract selected\u2026"},
                   {IDM_EXTRACT_ALL, L"Extract all\u2026"}};
    TBBUTTON added[3] = {};
    for (int i = 0; i < 3; ++i) {
        added[i].iBitmap = I_IMAGENONE;
        added[i].idCommand = buttons[i].command;
        added[i].fsState = TBSTATE_ENABLED;
        added[i].fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
        added[i].iString = reinterpret_cast<INT_PTR>(buttons[i].text);
    }
    SendMessageW(toolbar, TB_ADDBUTTONSW, 3, reinterpret_cast<LPARAM>(added));
    SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
    return toolbar;
}

// The one test for a run in progress. run is set in StartRun and cleared in ExtractionFinished,
// both on the window's thread, so it stays true until the end of the run has been handled, not
// merely until the work stops.
bool Running(const MainWindow &main) { return main.run != nullptr; }

// Sets the menu item and the toolbar button of the same command together. Most commands have no
// button, and the toolbar then ignores the message.
void EnableCommand(const MainWindow &main, int command, bool enabled) {
    EnableMenuItem(GetMenu(main.window), static_cast<UINT>(command),
                   MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    SendMessageW(main.toolbar, TB_ENABLEBUTTON, static_cast<WPARAM>(command),
                 MAKELPARAM(enabled ? TRUE : FALSE, 0));
}

// The list the user works in: the folders' contents, or the module's entries.
HWND ShownList(const MainWindow &main) { return main.kept.entriesView ? main.list : main.browser.list; }

// Works out the state of the commands afresh from the session, the run, the view and the
// selection. It has to be called after a change to any of these, and after the toolbar is remade,
// since new buttons start enabled.
void UpdateCommands(const MainWindow &main) {
    const bool idle = !Running(main);
    const bool open = main.session != nullptr;
    const bool entries = open && !SessionEntries(main.session).empty();
    // Counts in the list the user sees; a selection left in the hidden one does not enable
    // anything.
    const bool selection = ListView_GetSelectedCount(ShownList(main)) > 0;
    const bool browsing = open && !main.kept.entriesView;
    EnableCommand(main, IDM_OPEN, idle);
    EnableCommand(main, IDM_RELOAD, idle && open);
    EnableCommand(main, IDM_EXTRACT_SELECTED, idle && entries && selection);
    EnableCommand(main, IDM_EXTRACT_ALL, idle && entries);
    EnableCommand(main, IDM_EXTRACT_TO, idle && entries);
    EnableCommand(main, IDM_TEST_ARCHIVE, idle && open);
    EnableCommand(main, IDM_SELECT_ALL, entries);
    // Copying files needs an extraction, hence idle. Copying paths only reads the model and stays
    // possible during a run.
    EnableCommand(main, IDM_COPY_FILES, idle && browsing && selection);
    EnableCommand(main, IDM_COPY_PATH, browsing && selection);
    EnableCommand(main, IDM_FIND, browsing);
    EnableCommand(main, IDM_BACK, browsing && !main.browser.history.empty());
    // Folder 0 is the root of the archive, which has nothing above it.
    EnableCommand(main, IDM_UP, browsing && main.browser.folder != 0);
    HMENU menu = GetMenu(main.window);
    CheckMenuRadioItem(menu, IDM_VIEW_FOLDERS, IDM_VIEW_ENTRIES,
                       main.kept.entriesView ? IDM_VIEW_ENTRIES : IDM_VIEW_FOLDERS, MF_BYCOMMAND);
    EnableMenuItem(GetMenu(main.window), IDM_FLAT_LAYOUT, MF_BYCOMMAND | (idle ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(GetMenu(main.window), IDM_FLAT_LAYOUT, MF_BYCOMMAND | (main.flat ? MF_CHECKED : MF_UNCHECKED));
}

// ---------------------------------------------------------------------------
// Layout and the status bar.

int TextWidth(const MainWindow &main, HWND control, const std::string &text) {
    HDC dc = GetDC(control);
    // Without the window's own font selected, the text would be measured in the context's default
    // font and the part would come out the wrong width.
    HGDIOBJ previous = SelectObject(dc, main.font);
    SIZE size = {};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return size.cx;
}

// Builds the texts first, then the parts' right edges, then sends both. With an archive open the
// order is fixed: counts, size, path, and the damage if there is any. The code below relies on the
// path being part 2; without an archive there is only part 0.
void UpdateStatus(MainWindow *main) {
    std::vector<std::string> parts;
    if (main->session == nullptr) {
        parts.push_back("No archive open: open one with File > Open (Ctrl+O), or drop it on this window");
    } else {
        // The counts of the whole archive: every member, and every header.
        const std::vector<EntryInfo> &entries = SessionEntries(main->session);
        if (main->kept.entriesView) {
            int64_t bytes = 0;
            for (const EntryInfo &entry : entries) bytes += entry.size;
            const int64_t members = SessionMemberCount(main->session);
            parts.push_back(GroupedNumber(members) + (members == 1 ? " member" : " members") + " (" +
                            GroupedNumber(static_cast<int64_t>(entries.size())) +
                            (entries.size() == 1 ? " entry)" : " entries)"));
            // The total in KB or MB, as the folders give theirs; the rows
            // keep each entry's exact bytes.
            std::string size;
            // SizeText gives wide text while the parts are narrow, since the path and the damage
            // come from the session that way.
            NarrowPath(SizeText(bytes).c_str(), &size);
            parts.push_back(size);
        } else {
            // What the folder shown (or the search) holds: members, not
            // the records before them, and their size in KB or MB.
            int64_t folders = 0;
            int64_t files = 0;
            int64_t bytes = 0;
            for (const BrowserRow row : main->browser.rows) {
                if (RowIsFolder(row)) {
                    ++folders;
                } else {
                    ++files;
                    bytes += main->model.members[static_cast<size_t>(row.member)].size;
                }
            }
            std::string size;
            NarrowPath(SizeText(bytes).c_str(), &size);
            parts.push_back((main->browser.searching ? "Found " : "") + GroupedNumber(folders) +
                            (folders == 1 ? " folder, " : " folders, ") + GroupedNumber(files) +
                            (files == 1 ? " file" : " files"));
            parts.push_back(size);
        }
        parts.push_back(SessionPath(main->session));
        if (!main->damage.empty()) parts.push_back(main->damage);
    }
    RECT client;
    GetClientRect(main->status, &client);
    const int padding = Scaled(*main, 16);
    // Room for the size grip at the right end, taken as wide as a scroll bar.
    const int grip = GetSystemMetrics(SM_CXVSCROLL);
    std::vector<int> edges(parts.size());
    // The path takes what the others leave; the others are as wide as
    // their texts.
    int fixed = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 2) fixed += TextWidth(*main, main->status, parts[i]) + padding;
    }
    // In the folders, the path keeps a third of the bar whatever follows
    // it, and is cut in its middle with an ellipsis where it does not fit.
    const bool browsing = main->session != nullptr && !main->kept.entriesView;
    // Edges are running sums, each the right end of its part. With texts of 100 and 50, padding
    // 16, a bar of 760 and a grip of 17, fixed is 182 and the path gets 561: the edges are 116,
    // 182 and 743.
    int edge = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i == 2) {
            int room = client.right - grip - fixed;
            if (browsing && room < (client.right - grip) / 3) room = (client.right - grip) / 3;
            // On a narrow bar the room can fall to nothing or below; the path then keeps the
            // padding's width so that the edges still rise.
            edge += room > padding ? room : padding;
        } else {
            edge += TextWidth(*main, main->status, parts[i]) + padding;
        }
        edges[i] = edge;
    }
    // PathCompactPathA works in place on a buffer of MAX_PATH characters, so a longer path is not
    // given to it and is shown as it is.
    if (browsing && parts.size() > 2 && parts[2].size() < MAX_PATH) {
        char path[MAX_PATH];
        memcpy(path, parts[2].c_str(), parts[2].size() + 1);
        HDC dc = GetDC(main->status);
        HGDIOBJ previous = SelectObject(dc, main->font);
        PathCompactPathA(dc, path, static_cast<UINT>(edges[2] - edges[1] - padding));
        SelectObject(dc, previous);
        ReleaseDC(main->status, dc);
        parts[2] = path;
    }
    // -1 lets the last part run to the right end of the bar, whichever text it holds.
    if (!edges.empty()) edges.back() = -1;
    SendMessageW(main->status, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    for (size_t i = 0; i < parts.size(); ++i) {
        SendMessageA(main->status, SB_SETTEXTA, i, reinterpret_cast<LPARAM>(parts[i].c_str()));
    }
}

// Places everything from the outside in: toolbar at the top, status bar at the bottom, the
// progress strip above it during a run, and the shown list in what is left. It must run after
// whatever changes one of these heights, or starts or ends a run.
void Layout(MainWindow *main) {
    RECT client;
    GetClientRect(main->window, &client);
    // Both bars size themselves to the window; their heights are read only after that.
    SendMessageW(main->toolbar, TB_AUTOSIZE, 0, 0);
    SendMessageW(main->status, WM_SIZE, 0, 0);
    RECT bar;
    GetWindowRect(main->toolbar, &bar);
    const int top = bar.bottom - bar.top;
    GetWindowRect(main->status, &bar);
    int bottom = client.bottom - (bar.bottom - bar.top);
    if (Running(*main)) {
        const int margin = Scaled(*main, 6);
        const int buttonHeight = Scaled(*main, 26);
        const int buttonWidth = Scaled(*main, 88);
        // The strip is as high as the button with a margin above and below it, 26 + 12 = 38 pixels
        // at 96 DPI.
        const int stripTop = bottom - buttonHeight - 2 * margin;
        // Four margins separate the text, the bar, the button and the window's sides; the text
        // takes two fifths of the rest. At 760 pixels and 96 DPI that is (760 - 88 - 24) * 2 / 5 =
        // 259, and the bar gets the 389 that remain.
        const int textWidth = (client.right - buttonWidth - 4 * margin) * 2 / 5;
        const int barLeft = margin + textWidth + margin;
        const int barHeight = Scaled(*main, 18);
        MoveWindow(main->progressText, margin, stripTop + margin + Scaled(*main, 4), textWidth,
                   buttonHeight - Scaled(*main, 4), TRUE);
        MoveWindow(main->progress, barLeft, stripTop + margin + (buttonHeight - barHeight) / 2,
                   client.right - barLeft - buttonWidth - 2 * margin, barHeight, TRUE);
        MoveWindow(main->cancel, client.right - margin - buttonWidth, stripTop + margin, buttonWidth, buttonHeight,
                   TRUE);
        bottom = stripTop;
    }
    if (main->kept.entriesView) {
        // A window too low for the list would give a negative height, so it is held at 0.
        MoveWindow(main->list, 0, top, client.right, bottom - top > 0 ? bottom - top : 0, TRUE);
        FitPathColumn(&main->view, main->dpi);
    } else {
        const RECT area = {0, top, client.right, bottom > top ? bottom : top};
        LayoutBrowserView(&main->browser, area);
    }
    UpdateStatus(main);
}

// Needs the controls to exist and dpi to be set. The toolbar is replaced, so the caller has to run
// UpdateCommands and Layout afterwards to restore its buttons' state and its place.
void ApplyFont(MainWindow *main) {
    HFONT previous = main->font;
    main->font = MessageFont(main->dpi);
    if (main->toolbar != nullptr) DestroyWindow(main->toolbar);
    main->toolbar = MakeToolbar(main->window, main->font);
    for (HWND control : {main->list, main->status, main->progressText, main->cancel}) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(main->font), TRUE);
    }
    SetBrowserFont(&main->browser, main->font);
    // Only now does no control draw with the old font any more. Should it be the stock font,
    // deleting it does nothing.
    if (previous != nullptr) DeleteObject(previous);
}

void ShowTitle(const MainWindow &main) {
    if (main.session == nullptr) {
        SetWindowTextA(main.window, kCaption);
        return;
    }
    const std::string title = std::string(LastComponent(SessionPath(main.session))) + " - " + kCaption;
    SetWindowTextA(main.window, title.c_str());
}

// ---------------------------------------------------------------------------
// Opening.

void ShowSession(MainWindow *main, ArchiveSession *session) {
    // The lists hold pointers into the old session and the model, so they are emptied before those
    // go.
    ShowEntries(&main->view, nullptr, nullptr);
    ShowBrowserModel(&main->browser, nullptr, std::wstring());
    CloseSession(main->session);
    main->session = session;
    main->model = FolderModel();
    main->memberOfEntry.clear();
    if (session != nullptr) {
        ShowEntries(&main->view, &SessionEntries(session), &SessionDetails(session));
        FitPathColumn(&main->view, main->dpi);
        BuildFolderModel(&main->model, SessionMembers(session));
        // Turns the model's link round, from entry to member. With four entries and two members of
        // entries 1 and 3, the result is -1, 0, -1, 1. The other entries, those that belong to no
        // member, stay at -1.
        main->memberOfEntry.assign(SessionEntries(session).size(), -1);
        for (size_t i = 0; i < main->model.members.size(); ++i) {
            const int32_t entry = main->model.members[i].entry;
            if (entry >= 0 && static_cast<size_t>(entry) < main->memberOfEntry.size()) {
                main->memberOfEntry[static_cast<size_t>(entry)] = static_cast<int32_t>(i);
            }
        }
        ShowBrowserModel(&main->browser, &main->model, Wide(LastComponent(SessionPath(session))));
    }
    main->damage = session != nullptr ? SessionDamage(session, LastComponent(SessionPath(session))) : std::string();
    SetBrowserDamage(&main->browser, Wide(main->damage));
    Layout(main);
    ShowTitle(*main);
    UpdateStatus(main);
    UpdateCommands(*main);
}

// While a compressed archive decodes: how far, in the status bar, which is
// painted meanwhile (the window's other messages wait for the open).
struct OpenProgress {
    SessionOpenProgress progress;  // first: the session hands this address back
    MainWindow *main;
    std::wstring name;
};

void TellOpening(SessionOpenProgress *progress, int64_t read, int64_t size) {
    // Valid because progress is the first field of OpenProgress; it has to stay there.
    auto *opening = reinterpret_cast<OpenProgress *>(progress);
    // 3 MB read of 12 give 25; an unknown or zero size shows 0 and avoids a division by zero.
    const int64_t percent = size > 0 ? read * 100 / size : 0;
    const std::wstring text = L"Decompressing " + opening->name + L"\u2026 " + std::to_wstring(percent) + L"%";
    HWND status = opening->main->status;
    SendMessageW(status, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(text.c_str()));
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&message);
}

// A reload that fails leaves nothing shown: what was listed may no longer
// be what the file holds.  Another archive that fails to open leaves the
// one shown as it is.
void OpenArchive(MainWindow *main, const std::string &path, bool reload) {
    // A run works on the open session, which a successful open would close, so no archive is
    // opened before the run has ended.
    if (Running(*main)) return;
    if (main->module == nullptr) {
        ShowProblem(*main, main->moduleProblem);
        return;
    }
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // The full path is kept by the session, so a reload finds the same file even if the current
    // folder has changed. If it cannot be had or does not fit, the path is tried as given.
    const std::string resolved = length > 0 && length < sizeof full ? std::string(full) : path;
    // Said while the module reads the headers, and while its warning box
    // waits for the user.
    const std::wstring opening = L"Opening " + Wide(resolved) + L"\u2026";
    // Simple mode covers the parts with one text and leaves them as they are, so turning it off
    // brings them back when the open fails.
    SendMessageW(main->status, SB_SIMPLE, TRUE, 0);
    SendMessageW(main->status, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(opening.c_str()));
    // No paint message is handled until the open is over, so the text is drawn at once.
    UpdateWindow(main->status);
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    ArchiveSession *session = nullptr;
    std::string problem;
    std::string notice;
    OpenProgress progress = {{TellOpening}, main, Wide(LastComponent(resolved))};
    // The new archive is opened beside the old session, which stays untouched until ShowSession.
    // That is why a failure can leave the old one on screen.
    const int opened =
        OpenSession(main->module, resolved.c_str(), main->window, &progress.progress, &session, &problem, &notice);
    SetCursor(previous);
    SendMessageW(main->status, SB_SIMPLE, FALSE, 0);
    if (opened != kSessionOpened) {
        if (reload) ShowSession(main, nullptr);
        ShowProblem(*main, problem);
        return;
    }
    ShowSession(main, session);
    // A compressed archive decoded only in part: what came before the
    // damage is listed, and the bar above the folders says where it was (a
    // box in the module's view, which has no bar).
    if (!notice.empty() && main->damage.empty()) {
        // After ShowSession, because that sets damage from the listing and would overwrite the
        // notice. Damage the listing itself found takes precedence over it.
        main->damage = notice;
        SetBrowserDamage(&main->browser, Wide(notice));
        // The status bar has a part more now, and the browser has a damage text to place.
        Layout(main);
    }
    if (!notice.empty() && main->kept.entriesView) {
        MessageBoxA(main->window, notice.c_str(), kCaption, MB_OK | MB_ICONWARNING);
    }
    SetFocus(ShownList(*main));
}

std::wstring WideFilter(const char *filter) {
    std::wstring wide;
    // Pairs of texts, each with its zero, and a second zero at the end.
    for (const char *at = filter; *at != '\0'; at += strlen(at) + 1) {
        wide += Wide(at);
        wide += L'\0';
    }
    return wide;
}

void OpenWithDialog(MainWindow *main) {
    if (Running(*main)) return;
    // Converted once and kept for the life of the program, so the pointer given to the dialog
    // stays good.
    static const std::wstring filter = WideFilter(SessionOpenFilter().c_str());
    wchar_t file[MAX_PATH * 4] = L"";
    std::wstring folder;
    if (main->session != nullptr) folder = Wide(FolderOf(SessionPath(main->session)));
    // The folder last used here goes before the open archive's own folder; with neither, the
    // dialog picks its own start.
    if (!main->kept.openFolder.empty()) folder = main->kept.openFolder;
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = main->window;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = file;
    dialog.nMaxFile = sizeof file / sizeof file[0];
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = L"Open an archive";
    // OFN_NOCHANGEDIR keeps the dialog from moving the program's current folder, on which relative
    // paths depend.
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (!GetOpenFileNameW(&dialog)) return;
    const std::wstring chosen = file;
    // Kept as soon as a file is chosen, so the next dialog starts there even if this archive does
    // not open.
    main->kept.openFolder =
        chosen.substr(0, chosen.find_last_of(L"\\/") == std::wstring::npos ? 0 : chosen.find_last_of(L"\\/"));
    std::string path;
    // The module takes narrow paths. A name the code page cannot write is refused here, before it
    // could turn into the name of another file.
    if (!NarrowPath(file, &path)) {
        ShowProblem(*main, "The archive's path cannot be given to the module in this system's code page.");
        return;
    }
    OpenArchive(main, path, false);
}

void OpenDropped(MainWindow *main, HDROP drop) {
    std::vector<wchar_t> file(MAX_PATH * 4);
    // Of several files dropped together, only the first is opened.
    const UINT got = DragQueryFileW(drop, 0, file.data(), static_cast<UINT>(file.size()));
    // Frees the drop's memory on every way out, the refusals below included; the path has been
    // copied by now.
    DragFinish(drop);
    if (got == 0 || Running(*main)) return;
    // Rows dragged out and let go over tarview itself come back as files of
    // its temporary folder: no archive to open.
    const std::wstring dropped = file.data();
    const std::wstring &temp = main->temp.root;
    // The backslash right after the root is part of the test, so a sibling such as C:\T\tv10 is
    // not taken for something inside C:\T\tv1. Case is ignored, as the file system does.
    if (!temp.empty() && dropped.size() > temp.size() && dropped[temp.size()] == L'\\' &&
        CompareStringOrdinal(dropped.c_str(), static_cast<int>(temp.size()), temp.c_str(),
                             static_cast<int>(temp.size()), TRUE) == CSTR_EQUAL) {
        return;
    }
    std::string path;
    if (!NarrowPath(file.data(), &path)) {
        ShowProblem(*main, "The archive's path cannot be given to the module in this system's code page.");
        return;
    }
    SetForegroundWindow(main->window);
    OpenArchive(main, path, false);
}

// ---------------------------------------------------------------------------
// Extracting.

void ExtractionEnded(void *context) { PostMessageW(static_cast<HWND>(context), kExtractionDone, 0, 0); }

// Called by the timer, and directly at the start and on a cancel. The run's counters are atomic,
// so they are read here without stopping the work; they may be from slightly different moments.
void UpdateProgress(MainWindow *main) {
    if (!Running(*main)) return;
    const ExtractionRun &run = *main->run;
    const int32_t members = run.members.load();
    const int64_t bytes = run.bytes.load();
    std::wstring text;
    int position = 0;
    if (main->cancelling) {
        text = L"Cancelling\u2026";
    } else if (members == 0 && !run.finished.load()) {
        text = L"Looking through the archive\u2026";
    } else {
        const int32_t done = run.membersDone.load();
        const int32_t current = run.current.load();
        // Names the member being worked on, not the last one finished: with 3 of 8 done it says 4
        // of 8. At the end it stops at the total and does not say 9 of 8.
        const int32_t shown = done < members ? done + 1 : members;
        std::string said = std::string(main->after == kAfterTest ? "Testing " : "Extracting ") +
                           GroupedNumber(shown) + " of " + GroupedNumber(members);
        if (current >= 0)
            said += ": " + ListedEntryName(SessionEntries(main->session)[static_cast<size_t>(current)].name);
        text = Wide(said);
        if (bytes > 0) {
            // Bytes give the steadier measure: 3 MB of 12 stand at 250 of 1000. Members that are
            // all empty have no bytes, so then the count of members is used, 3 of 4 giving 750.
            position = static_cast<int>(ExtractionBytesDone(main->session, run) * kProgressRange / bytes);
        } else if (members > 0) {
            position = done * kProgressRange / members;
        }
    }
    SetWindowTextW(main->progressText, text.c_str());
    SendMessageW(main->progress, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// Showing and hiding change only the controls; the room for them comes from Layout, which asks
// Running. So run has to be set before the strip is shown and cleared before it is hidden.
void ShowProgressStrip(MainWindow *main, bool shown) {
    const int show = shown ? SW_SHOW : SW_HIDE;
    ShowWindow(main->progressText, show);
    ShowWindow(main->progress, show);
    ShowWindow(main->cancel, show);
    EnableWindow(main->cancel, shown ? TRUE : FALSE);
    Layout(main);
}

// The entries the selection of the list shown stands for: a folder's
// rows with everything below them.
std::vector<int32_t> ChosenEntries(const MainWindow &main) {
    // The two lists count differently: the entries view selects entries directly, while browser
    // rows are folders and members that the model turns into entries.
    if (main.kept.entriesView) return SelectedEntries(main.view);
    return EntriesOfRows(main.model, SelectedBrowserRows(main.browser));
}

// The folder whose rows are extracted: the one they all are in, from which
// their paths go to the target, as a file manager copies them; "" for the
// whole paths (the entries view, the archive's root, a search's rows from
// several folders).
std::string SelectionFolder(const MainWindow &main) {
    if (main.kept.entriesView) return std::string();
    // Holds the parent of the rows seen so far. first is needed beside it because -1 can itself be
    // a row's folder, for a member without a place.
    int32_t shared = -1;
    bool first = true;
    for (const BrowserRow row : SelectedBrowserRows(main.browser)) {
        const int32_t in = RowIsFolder(row) ? main.model.folders[static_cast<size_t>(row.folder)].parent
                                            : main.model.folderOf[static_cast<size_t>(row.member)];
        // Rows from two folders have no common start to cut off, so whole paths are used.
        if (!first && in != shared) return std::string();
        shared = in;
        first = false;
    }
    // Folder 0, the root, and -1 both give an empty text. For rows that are all in src/lib the
    // result is src/lib, and src/lib/a.c is later written as a.c.
    return shared > 0 ? main.model.folders[static_cast<size_t>(shared)].path : std::string();
}

// Where a member goes below folder, by the run's layout, from the folder
// from (SelectionFolder).
std::wstring TargetOf(const MainWindow &main, const std::wstring &folder, int32_t member, const std::string &from) {
    const std::string &path = main.model.paths[static_cast<size_t>(member)];
    // The slash after from is checked too, so with from a/b the path a/b/c.txt is inside and a/bc
    // is not.
    const bool inside = !from.empty() && path.size() > from.size() && path.compare(0, from.size(), from) == 0 &&
                        path[from.size()] == '/';
    // Flat wins over from: a flat run uses the bare name wherever the member was.
    std::wstring below = ShownText(main.flat ? main.model.names[static_cast<size_t>(member)]
                                   : inside  ? path.substr(from.size() + 1)
                                             : path);
    for (wchar_t &c : below) {
        if (c == L'/') c = L'\\';
    }
    return folder + L"\\" + below;
}

// Asks before each file of the run that would replace one already there
// (Yes, No, Yes to all, No to all, Cancel); the files kept are left out of
// the run.  False when the user cancelled.
bool AskBeforeReplacing(MainWindow *main, const std::wstring &folder, const std::string &from, bool *all,
                        std::vector<int32_t> *wanted) {
    std::vector<int32_t> asked = *wanted;
    // A run of everything is spelled out entry by entry, because keeping even one file turns it
    // into a run of a chosen list.
    if (*all) {
        asked.clear();
        for (size_t entry = 0; entry < main->memberOfEntry.size(); ++entry)
            asked.push_back(static_cast<int32_t>(entry));
    }
    // Carries an answer for all files from one question to the next.
    OverwriteChoice choice;
    std::vector<int32_t> kept;
    bool left = false;
    for (const int32_t entry : asked) {
        const int32_t member = entry >= 0 && static_cast<size_t>(entry) < main->memberOfEntry.size()
                                   ? main->memberOfEntry[static_cast<size_t>(entry)]
                                   : -1;
        // Only what the run writes as a file: not a folder, not a member a
        // later one of its path replaces, not one whose path has no place.
        if (member < 0 || main->model.folderOf[static_cast<size_t>(member)] < 0 ||
            main->model.paths[static_cast<size_t>(member)].empty() ||
            main->model.members[static_cast<size_t>(member)].kind == kMemberDirectory) {
            // Stays in the run, and no question is asked for it.
            kept.push_back(entry);
            continue;
        }
        OverwriteQuestion question;
        question.file = TargetOf(*main, folder, member, from);
        const DWORD attributes = GetFileAttributesW(question.file.c_str());
        // Nothing is there to replace, or a folder is, which is not a question of overwriting a
        // file.
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kept.push_back(entry);
            continue;
        }
        // The decision from an earlier answer for all, used as it is when no further question is
        // needed.
        int decision = OverwriteKeptDecision(choice);
        if (OverwriteNeedsAsking(choice)) {
            const BrowserMember &incoming = main->model.members[static_cast<size_t>(member)];
            // Details of both files are gathered only for a question that is really shown.
            ReadExistingFile(&question);
            question.incomingSize = incoming.size;
            question.incomingTime = incoming.mtime;
            question.incomingHasTime = incoming.hasTime;
            decision = ApplyOverwriteAnswer(&choice, AskOverwrite(main->window, question));
        }
        // Leaves *all, *wanted and main->keptFiles as they were; the caller starts no run.
        if (decision == kStopRun) return false;
        if (decision == kKeepFile) {
            left = true;
            continue;
        }
        kept.push_back(entry);
    }
    // Without a file left out, the run stays as it was asked for, so a run of everything is still
    // passed on as such.
    if (left) {
        *all = false;
        *wanted = kept;
    }
    // What was asked about but is not in the run is remembered, so that ExtractionFinished can add
    // it to the summary.
    for (const int32_t entry : asked) {
        if (std::find(kept.begin(), kept.end(), entry) == kept.end()) main->keptFiles.push_back(entry);
    }
    return true;
}

// Starts a run into chosen of every entry (all) or the wanted ones, their
// paths from the folder from (SelectionFolder), with after to do once it
// ends; ask: before replacing files already there.
bool StartRun(MainWindow *main, const std::wstring &chosen, bool all, std::vector<int32_t> wanted,
              const std::string &from, int after, bool ask) {
    // Everything that can refuse comes first and changes nothing but keptFiles. After run is set,
    // the order is: strip, commands, extraction, timer. False means that no run was started and no
    // kExtractionDone will come, so callers must undo their own preparations.
    std::string folder;
    if (!NarrowPath(chosen.c_str(), &folder)) {
        ShowProblem(*main, "The folder's path cannot be given to the module in this system's code page.");
        return false;
    }
    // The module adds the separator itself.
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    // The result is not looked at: the folder may well exist already. CheckTargetDirectory decides
    // whether it can be used.
    if (after == kAfterSummary) CreateDirectoryW(chosen.c_str(), nullptr);
    const std::string refusal = CheckTargetDirectory(folder.c_str());
    if (!refusal.empty()) {
        ShowProblem(*main, refusal);
        return false;
    }
    main->keptFiles.clear();
    if (ask && !AskBeforeReplacing(main, Wide(folder), from, &all, &wanted)) return false;
    // The user kept every file there was to write, so nothing is left to run.
    if (!all && wanted.empty()) return false;
    main->after = after;
    main->runFolder = Wide(folder);
    // Owned by the window until ExtractionFinished deletes it. From here on Running is true.
    main->run = new ExtractionRun;
    main->run->discard = after == kAfterTest;
    main->cancelling = false;
    SendMessageW(main->progress, PBM_SETRANGE32, 0, kProgressRange);
    SendMessageW(main->progress, PBM_SETPOS, 0, 0);
    ShowProgressStrip(main, true);
    UpdateCommands(*main);
    // A run of all entries takes whole paths, so from is dropped for it.
    StartExtraction(main->session, main->run, folder.c_str(), all, main->flat, wanted, all ? std::string() : from,
                    ExtractionEnded, main->window);
    SetTimer(main->window, kProgressTimer, kProgressInterval, nullptr);
    // Puts a text in the strip at once; the first tick of the timer is still to come.
    UpdateProgress(main);
    return true;
}

// The common condition of the commands that extract. They ask again although UpdateCommands grays
// them, because Enter, a double click or a drag does not come through the menu.
bool CanExtract(const MainWindow &main) {
    return !Running(main) && main.session != nullptr && !SessionEntries(main.session).empty();
}

void Extract(MainWindow *main, bool all) {
    if (!CanExtract(*main)) return;
    std::vector<int32_t> selected;
    if (!all) {
        selected = ChosenEntries(*main);
        if (selected.empty()) return;
    }
    std::wstring chosen;
    // Starts in the folder chosen last, or beside the archive if none was.
    const std::wstring start = main->kept.extractFolder.empty() ? Wide(FolderOf(SessionPath(main->session)))
                                                                : main->kept.extractFolder;
    if (!PickFolder(main->window, all ? L"Extract all into" : L"Extract selected into", start, &chosen)) return;
    main->kept.extractFolder = chosen;
    // Cleared because it may still be set from an earlier Extract to, which alone offers this
    // choice.
    main->openFolderWhenDone = false;
    StartRun(main, chosen, all, selected, all ? std::string() : SelectionFolder(*main), kAfterSummary, true);
}

// The folder named after the archive, beside it.
std::wstring DefaultTarget(const MainWindow &main) {
    const std::string path = SessionPath(main.session);
    const std::string filter = SessionOpenFilter();
    // The filter is a list of pairs, a label and its patterns, each ended by a zero. With TAR, a
    // zero, *.tar and a zero, the first zero is at 3, the patterns start at 4 and the next zero at
    // 9, so five characters are taken.
    const size_t patterns = filter.find('\0') + 1;
    const std::string stem =
        ArchiveStem(LastComponent(path), filter.substr(patterns, filter.find('\0', patterns) - patterns));
    const std::string folder = FolderOf(path);
    // The root of a drive ends in a backslash already, and a path without a folder needs none, so
    // only other folders get one before the name.
    return Wide(folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + stem);
}

// Extract to: every entry (File > Extract to), or the selection (the rows'
// menu).
void ExtractTo(MainWindow *main, bool selection) {
    if (!CanExtract(*main)) return;
    const std::vector<int32_t> selected = selection ? ChosenEntries(*main) : std::vector<int32_t>();
    // This has to stop here: below, an empty list means every entry.
    if (selection && selected.empty()) return;
    ExtractChoice choice;
    choice.folder = DefaultTarget(*main);
    choice.openWhenDone = main->kept.openWhenDone;
    if (!AskExtractTarget(main->window, &choice)) return;
    main->kept.openWhenDone = choice.openWhenDone;
    main->openFolderWhenDone = choice.openWhenDone;
    StartRun(main, choice.folder, selected.empty(), selected, selection ? SelectionFolder(*main) : std::string(),
             kAfterSummary, true);
}

// Extract here: into the archive's own folder.
void ExtractHere(MainWindow *main) {
    // Takes the rows chosen as they are in their folder, so for rows all in docs the names land
    // beside the archive without docs before them.
    if (!CanExtract(*main)) return;
    const std::vector<int32_t> selected = ChosenEntries(*main);
    if (selected.empty()) return;
    main->openFolderWhenDone = false;
    StartRun(main, Wide(FolderOf(SessionPath(main->session))), false, selected, SelectionFolder(*main),
             kAfterSummary, true);
}

// Rows extracted to a fresh folder of tarview's temporary folder, to be
// opened, dragged or copied from there.
void HandRowsOn(MainWindow *main, const std::vector<BrowserRow> &rows, int after) {
    // Only prepares and starts the run. The opening, dragging or copying happens in
    // ExtractionFinished, with the paths noted here, if no member failed and nobody cancelled.
    if (!CanExtract(*main) || rows.empty()) return;
    const std::vector<int32_t> entries = EntriesOfRows(main->model, rows);
    if (entries.empty()) return;
    std::wstring folder;
    std::wstring problem;
    if (!NewTempSubfolder(&main->temp, &folder, &problem)) {
        MessageBoxW(main->window, problem.c_str(), L"tarview", MB_OK | MB_ICONERROR);
        return;
    }
    // One path for each row, not for each entry: a folder row stands for all that is below it, and
    // whoever takes the files takes the folder whole.
    main->handedOn.clear();
    for (const BrowserRow row : rows) {
        std::wstring below = ShownText(RowPath(main->model, row));
        for (wchar_t &c : below) {
            if (c == L'/') c = L'\\';
        }
        main->handedOn.push_back(folder + L"\\" + below);
    }
    // Flat layout would put the files elsewhere than the paths just noted, so it is off while the
    // run starts. StartRun passes it on when it starts the extraction, and the user's choice is
    // put back right after.
    const bool flat = main->flat;
    main->flat = false;
    // Whole paths: what is handed on is named by them below folder.
    StartRun(main, folder, false, entries, std::string(), after, false);
    main->flat = flat;
}

// A callback of the browser, with the window's state as its context. OpenFocusedRow uses it as
// well.
void OpenMemberFile(void *context, BrowserRow row) {
    auto *main = static_cast<MainWindow *>(context);
    HandRowsOn(main, {row}, kAfterOpenFile);
}

void DragRows(void *context) {
    auto *main = static_cast<MainWindow *>(context);
    HandRowsOn(main, SelectedBrowserRows(main->browser), kAfterDrag);
}

// The browser calls this when what it shows or selects has changed, since the commands and the
// counts in the status bar depend on both.
void BrowserChanged(void *context) {
    auto *main = static_cast<MainWindow *>(context);
    UpdateCommands(*main);
    UpdateStatus(main);
}

void CopyPaths(const MainWindow &main) {
    std::wstring text;
    for (const BrowserRow row : SelectedBrowserRows(main.browser)) {
        if (!text.empty()) text += L"\r\n";
        text += ShownText(RowPath(main.model, row));
    }
    // With nothing selected the clipboard keeps what it had.
    if (text.empty() || !OpenClipboard(main.window)) return;
    // Also makes this window the clipboard's owner, which SetClipboardData needs.
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (memory != nullptr) {
        memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(memory);
        // Once accepted, the memory belongs to the clipboard; only a refusal leaves it to be freed
        // here.
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    }
    CloseClipboard();
}

void ShowRowProperties(MainWindow *main) {
    BrowserRow row = FocusedBrowserRow(main->browser);
    // A row with neither a folder nor a member means that no row has the focus; the first selected
    // one is taken instead.
    if (row.folder < 0 && row.member < 0) {
        const std::vector<BrowserRow> selected = SelectedBrowserRows(main->browser);
        if (selected.empty()) return;
        row = selected.front();
    }
    const std::wstring name = ShownText(RowName(main->model, row));
    // The type comes from the name and from whether it is a folder, so nothing is extracted to
    // find it.
    const ShellType &type = ShellTypeOf(&main->browser.types, name, RowIsFolder(row));
    ShowProperties(main->window, name, RowProperties(main->model, row, type.typeName));
}

void OpenFocusedRow(MainWindow *main) {
    const BrowserRow row = FocusedBrowserRow(main->browser);
    // A folder is entered in the window itself; a member is extracted to the temporary folder and
    // opened from there. Without a focused row neither applies.
    if (RowIsFolder(row)) {
        BrowseTo(&main->browser, row.folder, true);
    } else if (row.member >= 0) {
        OpenMemberFile(main, row);
    }
}

// The menu of the rows under the mouse (or of the selection, from the
// keyboard: at is (-1, -1)).
void ShowRowMenu(MainWindow *main, POINT at) {
    if (main->session == nullptr || main->kept.entriesView) return;
    if (at.x == -1 && at.y == -1) {
        at = BrowserMenuPoint(main->browser);
    } else {
        // A right click on a row that is not selected selects it alone.
        LVHITTESTINFO hit = {};
        hit.pt = at;
        // The menu's point is in screen coordinates, while the hit test wants the list's own.
        ScreenToClient(main->browser.list, &hit.pt);
        const int row = ListView_HitTest(main->browser.list, &hit);
        if (row >= 0 && (ListView_GetItemState(main->browser.list, row, LVIS_SELECTED) & LVIS_SELECTED) == 0) {
            // -1 stands for every row: the old selection goes before the row under the mouse is
            // taken. A row already selected skips this, so a right click keeps a selection of
            // several.
            ListView_SetItemState(main->browser.list, -1, 0, LVIS_SELECTED);
            ListView_SetItemState(main->browser.list, row, LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
    const bool selection = !SelectedBrowserRows(main->browser).empty();
    // Commands that need an extraction are grayed during a run. Copy path and Properties only read
    // the model and need just a selection.
    const UINT rows = selection && !Running(*main) ? MF_ENABLED : MF_GRAYED;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING | rows, IDM_OPEN_ITEM, L"&Open");
    SetMenuDefaultItem(menu, IDM_OPEN_ITEM, FALSE);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | rows, IDM_EXTRACT_SELECTED_TO, L"Extract &to\u2026");
    AppendMenuW(menu, MF_STRING | rows, IDM_EXTRACT_HERE, L"Extract &here");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | rows, IDM_COPY_FILES, L"&Copy");
    AppendMenuW(menu, MF_STRING | (selection ? MF_ENABLED : MF_GRAYED), IDM_COPY_PATH, L"Copy &path");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | (selection ? MF_ENABLED : MF_GRAYED), IDM_PROPERTIES, L"P&roperties");
    // The choice comes back to this window as an ordinary WM_COMMAND and goes through Command like
    // the menu bar's.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, main->window, nullptr);
    DestroyMenu(menu);
}

std::vector<AssociatedExtension> ReadExtensions() {
    const std::string filter = SessionOpenFilter();
    // Takes the patterns of the first pair in the filter, as DefaultTarget does, so the extensions
    // offered to Windows follow what the open dialog lists.
    const size_t patterns = filter.find('\0') + 1;
    return ExtensionsOfPatterns(filter.substr(patterns, filter.find('\0', patterns) - patterns));
}

std::wstring ProgramPath() {
    wchar_t program[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
    // A length equal to the buffer means the path was cut off; an empty text is better than a
    // wrong program.
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(program) : std::wstring();
}

void ToggleAssociation(MainWindow *main) {
    const std::vector<AssociatedExtension> extensions = ReadExtensions();
    const std::wstring program = ProgramPath();
    std::wstring problem;
    // Looks at what is registered now, not at the menu's check mark, and does the opposite.
    const bool ok = AssociationWritten(program, extensions) ? RemoveAssociation(extensions, &problem)
                                                            : WriteAssociation(program, extensions, &problem);
    if (!ok) MessageBoxW(main->window, problem.c_str(), L"tarview", MB_OK | MB_ICONERROR);
}

// True in the address or search box of the browser. Select all and Copy then act on the text
// there, not on the list.
bool FocusInEdit(const MainWindow &main) {
    HWND focus = GetFocus();
    return focus != nullptr && (focus == main.browser.address || focus == main.browser.find);
}

// Test archive: every member extracted through the module (and the
// decoder, for a compressed archive) into a folder of the temporary folder,
// each file removed as soon as it is written, as the one way the module
// reads a member's data; the report comes when the run ends.
void TestArchive(MainWindow *main) {
    if (Running(*main) || main->session == nullptr) return;
    std::wstring folder;
    std::wstring problem;
    if (!NewTempSubfolder(&main->temp, &folder, &problem)) {
        MessageBoxW(main->window, problem.c_str(), L"Test archive - tarview", MB_OK | MB_ICONERROR);
        return;
    }
    // Nothing is to be opened after a test, whatever the last extraction chose.
    main->openFolderWhenDone = false;
    // The test takes whole paths, because a flat layout would bring members of the same name
    // together in one place.
    const bool flat = main->flat;
    main->flat = false;
    // Noted before the start, so that ExtractionFinished can remove the folder however the run
    // ends.
    main->testFolder = folder;
    if (!StartRun(main, folder, true, {}, std::string(), kAfterTest, false)) {
        // No run was started, so no end of one will clean up.
        RemoveTempSubfolder(folder);
        main->testFolder.clear();
    }
    main->flat = flat;
}

// The member an outcome is for, by its path in the archive.
std::wstring OutcomeName(const MainWindow &main, const EntryOutcome &outcome) {
    // A negative index becomes a huge number here and fails the size check, so it ends at the
    // plain entry text below.
    const size_t entry = static_cast<size_t>(outcome.index);
    const int32_t member = entry < main.memberOfEntry.size() ? main.memberOfEntry[entry] : -1;
    if (member >= 0 && !main.model.paths[static_cast<size_t>(member)].empty())
        return ShownText(main.model.paths[static_cast<size_t>(member)]);
    return L"entry " + std::to_wstring(outcome.index);
}

// The most members of each kind a report names one by one; a box is no list.
constexpr size_t kReportNamed = 10;

void AddNamed(const MainWindow &main, const std::vector<const EntryOutcome *> &outcomes, const wchar_t *title,
              std::wstring *text) {
    if (outcomes.empty()) return;
    *text += L"\n\n";
    *text += title;
    // With 13 outcomes the first ten are named and the last line says that 3 more follow.
    for (size_t i = 0; i < outcomes.size() && i < kReportNamed; ++i)
        *text += L"\n" + OutcomeName(main, *outcomes[i]) + L": " + Wide(outcomes[i]->cause);
    if (outcomes.size() > kReportNamed) {
        const size_t more = outcomes.size() - kReportNamed;
        *text += L"\n\u2026and " + NumberText(static_cast<int64_t>(more)) + L" more";
    }
}

// What the test read: the members read whole, those that failed with the
// library's cause, and the damage the listing found, as the bar says it
// (where the archive's data ends, which no member's extraction tells).
void ShowTestReport(MainWindow *main, const ExtractionRun &run) {
    int64_t whole = 0;
    int64_t bytes = 0;
    // Pointers into run.outcomes, good for this call because the run is not changed here.
    std::vector<const EntryOutcome *> failed;
    std::vector<const EntryOutcome *> unread;
    for (const EntryOutcome &outcome : run.outcomes) {
        if (outcome.kind == kOutcomeFailed) {
            failed.push_back(&outcome);
        } else if (outcome.kind == kOutcomeLeftOut) {
            unread.push_back(&outcome);
        } else {
            // What neither failed nor was left out counts as read. The sizes are those of the
            // model's members; an entry without a member adds no bytes.
            ++whole;
            const size_t entry = static_cast<size_t>(outcome.index);
            const int32_t member = entry < main->memberOfEntry.size() ? main->memberOfEntry[entry] : -1;
            if (member >= 0) bytes += main->model.members[static_cast<size_t>(member)].size;
        }
    }
    const std::wstring read =
        NumberText(whole) + (whole == 1 ? L" member" : L" members") + L" read whole (" + SizeText(bytes) + L")";
    const std::wstring counts = read + L", " + NumberText(static_cast<int64_t>(failed.size())) + L" failed, " +
                                NumberText(static_cast<int64_t>(unread.size())) + L" not read";
    std::wstring text;
    // A warning unless one of the cases below finds neither a failed member nor damage; members
    // that were merely not read do not call for one.
    UINT icon = MB_ICONWARNING;
    if (run.cancelled) {
        text = L"Cancelled: " + counts + L" before the test stopped.";
        if (failed.empty() && main->damage.empty()) icon = MB_ICONINFORMATION;
    } else if (failed.empty() && unread.empty() && main->damage.empty()) {
        text = L"No damage found: " + read + L"; every header sound and all of each member's data there.";
        icon = MB_ICONINFORMATION;
    } else {
        text = counts + L".";
        if (failed.empty() && main->damage.empty()) icon = MB_ICONINFORMATION;
    }
    if (!main->damage.empty()) text += L"\n\n" + Wide(main->damage);
    AddNamed(*main, failed, L"Failed:", &text);
    // After a Cancel the members not read are those it stopped.
    if (!run.cancelled) AddNamed(*main, unread, L"Not read:", &text);
    for (const std::string &note : run.notes) text += L"\n\n" + Wide(note);
    MessageBoxW(main->window, text.c_str(), L"Test archive - tarview", MB_OK | icon);
}

void ShowView(MainWindow *main, bool entries) {
    // Set first: Layout, UpdateCommands and ShownList all decide by it.
    main->kept.entriesView = entries;
    ShowWindow(main->list, entries ? SW_SHOW : SW_HIDE);
    ShowBrowserView(&main->browser, !entries);
    Layout(main);
    UpdateCommands(*main);
    // The list that had the focus may just have been hidden.
    SetFocus(ShownList(*main));
}

void Cancel(MainWindow *main) {
    if (!Running(*main) || main->cancelling) return;
    // Only asks the run to stop. It still ends through kExtractionDone, so run stays set and the
    // commands stay grayed until then.
    CancelExtraction(main->session, main->run);
    main->cancelling = true;
    EnableWindow(main->cancel, FALSE);
    // The button that may have had the focus is disabled now, and a disabled control gets no keys.
    SetFocus(ShownList(*main));
    UpdateProgress(main);
}

// The one end of every run, whole, failed or cancelled. It takes the run out of the window's state
// first, then tidies up, and only then shows boxes: these handle messages while they are open, and
// the window must already be in its idle state.
void ExtractionFinished(MainWindow *main) {
    if (!Running(*main)) return;
    KillTimer(main->window, kProgressTimer);
    ExtractionRun *run = main->run;
    // Done while main->run still points at the run, before its outcomes are read.
    FinishExtraction(main->session, run);
    main->run = nullptr;
    main->cancelling = false;
    // run is null by now, so Layout gives the strip's room back to the list.
    ShowProgressStrip(main, false);
    UpdateCommands(*main);
    // Whatever the test came to, nothing of it stays.
    if (!main->testFolder.empty()) {
        RemoveTempSubfolder(main->testFolder);
        main->testFolder.clear();
    }
    // The window is going: no summary, no file opened. The state itself lives in RunMainWindow and
    // may still be used by WM_DESTROY.
    if (main->closeWhenDone) {
        delete run;
        DestroyWindow(main->window);
        return;
    }
    // Whole means not cancelled and no member failed. Members left out do not count against it.
    bool whole = !run->cancelled;
    for (const EntryOutcome &outcome : run->outcomes) {
        if (outcome.kind == kOutcomeFailed) whole = false;
    }
    // Taken and reset before any box opens, so the purpose of this run cannot carry over to the
    // next.
    const int after = main->after;
    main->after = kAfterSummary;
    // The files kept by the user's answer are the run's too, in their place.
    for (const int32_t entry : main->keptFiles) {
        EntryOutcome kept;
        kept.index = entry;
        kept.kind = kOutcomeLeftOut;
        kept.cause = "the file there was kept, as asked";
        run->outcomes.push_back(kept);
    }
    main->keptFiles.clear();
    // Brings the added ones into the archive's order; outcomes with the same index keep the order
    // they came in.
    std::stable_sort(run->outcomes.begin(), run->outcomes.end(),
                     [](const EntryOutcome &a, const EntryOutcome &b) { return a.index < b.index; });
    std::wstring problem;
    if (after == kAfterTest) {
        ShowTestReport(main, *run);
    } else if (after == kAfterSummary || !whole) {
        ShowSummary(main->window, *run, SessionEntries(main->session));
        if (after == kAfterSummary && whole && main->openFolderWhenDone &&
            !OpenWithItsProgram(main->window, main->runFolder, &problem)) {
            MessageBoxW(main->window, problem.c_str(), L"tarview", MB_OK | MB_ICONERROR);
        }
    } else if (after == kAfterOpenFile) {
        // HandRowsOn starts no run without rows, so there is a first path.
        if (!OpenWithItsProgram(main->window, main->handedOn.front(), &problem)) {
            MessageBoxW(main->window, problem.c_str(), L"tarview", MB_OK | MB_ICONERROR);
        }
    } else if (after == kAfterDrag) {
        // Only while the button that began the drag is still down.
        if ((GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) != 0) {
            DragFilesOut(main->handedOn);
        }
    } else if (after == kAfterCopy) {
        CopyFilesToClipboard(main->handedOn);
    }
    delete run;
    SetFocus(ShownList(*main));
}

void ShowAbout(const MainWindow &main) {
    std::string text =
        std::string("tarview ") + TARVIEW_VERSION +
        "\n\nLists TAR archives and extracts their members through the TAR reader module.\n\nModule: ";
    text += main.module != nullptr ? SessionModulePath(main.module) : main.moduleProblem;
    MessageBoxA(main.window, text.c_str(), "About tarview", MB_OK | MB_ICONINFORMATION);
}

// ---------------------------------------------------------------------------
// The window procedure.

void Create(MainWindow *main, HWND window) {
    // Stored before anything else, since the helpers called here reach the window through main.
    main->window = window;
    main->dpi = WindowDpi(window);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    main->list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 0, 0,
                                 window, reinterpret_cast<HMENU>(IDC_ENTRIES), instance, nullptr);
    SetUpEntryList(&main->view, main->list, main->dpi);
    main->status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                                   window, reinterpret_cast<HMENU>(IDC_STATUS), instance, nullptr);
    main->progressText = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS, 0, 0, 0,
                                         0, window, reinterpret_cast<HMENU>(IDC_PROGRESS_TEXT), instance, nullptr);
    main->progress = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, window,
                                     reinterpret_cast<HMENU>(IDC_PROGRESS), instance, nullptr);
    main->cancel = CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0,
                                   window, reinterpret_cast<HMENU>(IDC_CANCEL), instance, nullptr);
    // The browser gets its way back into this window: what to do on opening a file, on a change
    // and on a drag, each with main as context.
    BrowserActions actions;
    actions.context = main;
    actions.openFile = OpenMemberFile;
    actions.changed = BrowserChanged;
    actions.drag = DragRows;
    CreateBrowserView(&main->browser, window, main->dpi, actions);
    UseBrowserColumns(&main->browser, main->kept.columnWidths, kKeptColumns);
    // Without a kept column the browser's own starting order stays.
    if (main->kept.sortColumn >= 0) main->browser.sort = main->kept.sortColumn;
    main->browser.descending = main->kept.descending;
    Button_SetCheck(main->browser.everywhere, main->kept.searchEverywhere ? BST_CHECKED : BST_UNCHECKED);
    ShowWindow(main->list, main->kept.entriesView ? SW_SHOW : SW_HIDE);
    ShowBrowserView(&main->browser, !main->kept.entriesView);
    // Needs the controls made above, because it sends the font to each of them.
    ApplyFont(main);  // and makes the toolbar
    DragAcceptFiles(window, TRUE);
    ShowTitle(*main);
    UpdateCommands(*main);
    // Last, once the toolbar exists and its height can be read.
    Layout(main);
}

void DpiChanged(MainWindow *main, UINT dpi, const RECT *suggested) {
    // ScaleEntryColumns needs the old scale to convert the widths the user may have set.
    const UINT previous = main->dpi;
    main->dpi = dpi;
    ApplyFont(main);
    // The toolbar was made anew with every button enabled.
    UpdateCommands(*main);
    ScaleEntryColumns(&main->view, previous, dpi);
    ScaleBrowserView(&main->browser, dpi);
    // The rectangle Windows suggests keeps the window the same size to the eye, and under the
    // mouse while it is being dragged across.
    SetWindowPos(main->window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Called in its own right, because SetWindowPos brings a WM_SIZE only if the size really
    // changes.
    Layout(main);
}

bool Notify(MainWindow *main, const NMHDR *header, LRESULT *result) {
    // The browser sees each notification first and may set the result itself. What it leaves is
    // looked at only if it comes from the entries list.
    if (BrowserNotify(&main->browser, header, result)) return true;
    *result = 0;
    if (header->hwndFrom != main->list) return false;
    switch (header->code) {
    case LVN_COLUMNCLICK:
        SortByColumn(&main->view, reinterpret_cast<const NMLISTVIEW *>(header)->iSubItem);
        return true;
    case LVN_ITEMCHANGED:
        // An item changes for other reasons too; only a change of state can mean a new selection.
        if ((reinterpret_cast<const NMLISTVIEW *>(header)->uChanged & LVIF_STATE) != 0) UpdateCommands(*main);
        return true;
    case NM_RETURN:
        Extract(main, false);
        return true;
    default:
        return false;
    }
}

void Command(MainWindow *main, int command, int code) {
    // The browser's own controls come first, but not in the entries view, where they are hidden.
    // IDOK is held back for the case below, which has to look at the focus before the browser may
    // have it.
    if (command != IDOK && !main->kept.entriesView && BrowserCommand(&main->browser, command, code)) {
        UpdateCommands(*main);
        return;
    }
    switch (command) {
    case IDM_OPEN:
        OpenWithDialog(main);
        break;
    case IDM_RELOAD:
        // Opens the same path again; the reload flag makes a failure empty the window.
        if (main->session != nullptr) OpenArchive(main, SessionPath(main->session), true);
        break;
    case IDM_EXTRACT_SELECTED:
        Extract(main, false);
        break;
    case IDM_EXTRACT_ALL:
        Extract(main, true);
        break;
    case IDM_FLAT_LAYOUT:
        if (!Running(*main)) main->flat = !main->flat;
        UpdateCommands(*main);
        break;
    case IDM_SELECT_ALL:
        // In a text box, its text: the accelerator is the list's.
        if (FocusInEdit(*main)) {
            SendMessageW(GetFocus(), EM_SETSEL, 0, -1);
            break;
        }
        if (main->kept.entriesView) {
            SelectAllEntries(&main->view);
        } else {
            // -1 selects every row with one message.
            ListView_SetItemState(main->browser.list, -1, LVIS_SELECTED, LVIS_SELECTED);
        }
        SetFocus(ShownList(*main));
        break;
    case IDM_EXTRACT_TO:
        ExtractTo(main, false);
        break;
    case IDM_EXTRACT_SELECTED_TO:
        ExtractTo(main, true);
        break;
    case IDM_TEST_ARCHIVE:
        TestArchive(main);
        break;
    case IDM_EXTRACT_HERE:
        ExtractHere(main);
        break;
    case IDM_OPEN_ITEM:
        OpenFocusedRow(main);
        break;
    case IDM_COPY_FILES:
        if (FocusInEdit(*main)) {
            SendMessageW(GetFocus(), WM_COPY, 0, 0);
            break;
        }
        HandRowsOn(main, SelectedBrowserRows(main->browser), kAfterCopy);
        break;
    case IDM_COPY_PATH:
        CopyPaths(*main);
        break;
    case IDM_PROPERTIES:
        ShowRowProperties(main);
        break;
    case IDM_VIEW_FOLDERS:
        ShowView(main, false);
        break;
    case IDM_VIEW_ENTRIES:
        ShowView(main, true);
        break;
    case IDM_ASSOCIATE:
        ToggleAssociation(main);
        break;
    case IDM_ABOUT:
        ShowAbout(*main);
        break;
    case IDM_EXIT:
        // Through WM_CLOSE, so that Exit during a run is handled as the window's close button is.
        PostMessageW(main->window, WM_CLOSE, 0, 0);
        break;
    case IDC_CANCEL:
    case IDCANCEL:  // Esc, through IsDialogMessage
        Cancel(main);
        break;
    case IDOK:  // Enter, through IsDialogMessage
        // Enter means different things by where the focus is: the Cancel button, the entries list,
        // or something in the browser.
        if (GetFocus() == main->cancel) {
            Cancel(main);
        } else if (GetFocus() == main->list) {
            Extract(main, false);
        } else if (!main->kept.entriesView) {
            BrowserCommand(&main->browser, IDOK, 0);
        }
        break;
    default:
        break;
    }
}

// Finds the state through the window and hands each message to its function. Cases that end with
// break, and messages not listed, go on to DefWindowProcW.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MainWindow *main = WindowOf(window);
    if (message == WM_NCCREATE) {
        main = static_cast<MainWindow *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        // WM_NCCREATE brings the address given to CreateWindowExW, so WM_CREATE can already use
        // it. The message still goes on to DefWindowProcW below, which must allow the creation.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(main));
    }
    // WM_GETMINMAXINFO comes before WM_NCCREATE, when there is no state yet to scale by.
    if (main == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        Create(main, window);
        return 0;
    case WM_SIZE:
        Layout(main);
        return 0;
    case WM_GETMINMAXINFO: {
        auto *limits = reinterpret_cast<MINMAXINFO *>(lParam);
        limits->ptMinTrackSize.x = Scaled(*main, kSmallestWidth);
        limits->ptMinTrackSize.y = Scaled(*main, kSmallestHeight);
        return 0;
    }
    case WM_SETFOCUS:
        // The main window itself takes no keys, so the focus goes on to the list shown.
        SetFocus(ShownList(*main));
        return 0;
    // Written as a number, so it does not depend on the Windows version the headers are set for.
    case 0x02E0:  // WM_DPICHANGED
        DpiChanged(main, HIWORD(wParam), reinterpret_cast<const RECT *>(lParam));
        return 0;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (Notify(main, reinterpret_cast<const NMHDR *>(lParam), &result)) return result;
        break;
    }
    case WM_COMMAND:
        Command(main, LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_CONTEXTMENU:
        if (reinterpret_cast<HWND>(wParam) == main->browser.list) {
            // The coordinates are signed: a monitor to the left of the main one has negative ones,
            // and the keyboard sends -1, -1.
            ShowRowMenu(main, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        }
        break;
    case WM_CTLCOLORSTATIC: {
        HBRUSH brush = BrowserColour(&main->browser, reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
        // Without a brush from the browser the control keeps the system's colours.
        if (brush != nullptr) return reinterpret_cast<LRESULT>(brush);
        break;
    }
    case WM_INITMENUPOPUP:
        UpdateCommands(*main);
        {
            // Asked each time a menu opens, because the association can be changed outside this
            // program while it runs.
            const bool associated = AssociationWritten(ProgramPath(), ReadExtensions());
            CheckMenuItem(GetMenu(window), IDM_ASSOCIATE, MF_BYCOMMAND | (associated ? MF_CHECKED : MF_UNCHECKED));
        }
        return 0;
    case WM_DROPFILES:
        OpenDropped(main, reinterpret_cast<HDROP>(wParam));
        return 0;
    case WM_TIMER:
        if (wParam == kProgressTimer) UpdateProgress(main);
        return 0;
    case kOpenStartArchive:
        if (!main->startArchive.empty()) OpenArchive(main, main->startArchive, false);
        return 0;
    case kExtractionDone:
        ExtractionFinished(main);
        return 0;
    case WM_CLOSE:
        // The run stops at its next read; the window goes once it has.
        if (Running(*main)) {
            // Set even if a cancel is already under way, in which case Cancel does nothing more
            // and the window still goes when the run ends.
            main->closeWhenDone = true;
            Cancel(main);
            return 0;
        }
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // The child windows still exist during WM_DESTROY, so column widths and the check box can
        // be read. Only then is the session closed, which empties the lists.
        KeepLayout(main);
        ShowSession(main, nullptr);
        RemoveTempFolder(&main->temp);
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// False when wide has a character the code page lacks, so the caller can say so instead of working
// with another name. On false, *narrow is not to be used.
bool NarrowPath(const wchar_t *wide, std::string *narrow) {
    const UINT codePage = GetACP();
    // UTF-8 has a character for everything; the other code pages are asked
    // not to put a look-alike in place of one they lack.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL lacking = FALSE;
    // For UTF-8, Windows accepts neither the flag nor this pointer and would fail the call, so
    // both are left out.
    BOOL *lackingOut = codePage == CP_UTF8 ? nullptr : &lacking;
    // This first call gives the length with the closing zero and already finds a lacking
    // character, before *narrow is touched.
    const int length = WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, lackingOut);
    if (length <= 0 || lacking) return false;
    narrow->assign(static_cast<size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide, -1, narrow->data(), length, nullptr, lackingOut);
    return !lacking;
}

// The life of the program's window: load the module and the layout, make the window, run the loop,
// free what is left. A module that does not load is no reason to stop; the window opens and says
// why. Only a window that cannot be made returns 1.
int RunMainWindow(HINSTANCE instance, const std::string &archive, int show) {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    // Lives until this function returns, longer than the window that points to it.
    MainWindow main;
    main.module = LoadSessionModule(&main.moduleProblem);
    main.startArchive = archive;

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_TARVIEW));
    windowClass.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_TARVIEW), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kMainWindowClass;
    RegisterClassExW(&windowClass);

    // Before the window is made, because Create already takes the columns, the sort and the view
    // from it.
    LoadLayout(&main.kept);
    const SIZE kept = {main.kept.width, main.kept.height};
    const UINT dpi = SystemDpi();
    HWND window = CreateWindowExW(
        WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES, kMainWindowClass, L"tarview",
        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, main.kept.hasPosition ? main.kept.left : CW_USEDEFAULT,
        main.kept.hasPosition ? main.kept.top : CW_USEDEFAULT, MulDiv(kept.cx, static_cast<int>(dpi), 96),
        MulDiv(kept.cy, static_cast<int>(dpi), 96), nullptr, MakeMenu(), instance, &main);
    if (window == nullptr) {
        UnloadSessionModule(main.module);
        return 1;
    }
    // On a monitor of another scale than the system's, the window is made at
    // the system's size first.
    if (main.dpi != dpi) {
        SetWindowPos(window, nullptr, 0, 0, MulDiv(kept.cx, static_cast<int>(main.dpi), 96),
                     MulDiv(kept.cy, static_cast<int>(main.dpi), 96), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Maximized as it was left, unless the program was started otherwise.
    ShowWindow(window,
               main.kept.maximized && (show == SW_SHOWNORMAL || show == SW_SHOWDEFAULT) ? SW_SHOWMAXIMIZED : show);
    UpdateWindow(window);
    if (main.module == nullptr) {
        ShowProblem(main, main.moduleProblem);
    } else {
        // Posted, not called: the archive is opened once the message loop runs and the window is
        // already on the screen.
        PostMessageW(window, kOpenStartArchive, 0, 0);
    }

    HACCEL accelerators = MakeAccelerators();
    MSG message;
    // Above 0 only: 0 is WM_QUIT and -1 an error, and either ends the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The shortcuts come before the dialog keys. IsDialogMessageW then takes Tab, Enter and
        // Esc, the last two arriving in Command as IDOK and IDCANCEL.
        if (TranslateAcceleratorW(window, accelerators, &message)) continue;
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyAcceleratorTable(accelerators);
    // The controls that drew with the font are gone. The module goes last, after WM_DESTROY has
    // closed the session opened through it.
    if (main.font != nullptr) DeleteObject(main.font);
    UnloadSessionModule(main.module);
    return static_cast<int>(message.wParam);
}
