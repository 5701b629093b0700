// browser_view.cpp - the archive as folders in the window (browser_view.h).
#include "browser_view.h"

#include <uxtheme.h>
#include <windowsx.h>

#include <string.h>
#include <wctype.h>

#include <algorithm>

#include "browser_resource.h"
#include "member_kinds.h"
#include "locale_text.h"
#include "names.h"

namespace {

// How many folders Back remembers.
constexpr size_t kHistoryDepth = 64;

struct ColumnFacts {
    const wchar_t *title;
    int width;  // at 96 DPI
    int format;
};

// Indexed by the kBrowser column constants, as is kSortOfColumn, so the order here must follow
// theirs. Widths are in pixels at 96 DPI.
const ColumnFacts kColumns[kBrowserColumnCount] = {
    {L"Name", 200, LVCFMT_LEFT}, {L"Size", 70, LVCFMT_RIGHT},        {L"Modified", 125, LVCFMT_LEFT},
    {L"Type", 110, LVCFMT_LEFT}, {L"Link target", 110, LVCFMT_LEFT}, {L"In folder", 160, LVCFMT_LEFT},
};

// The folder column has no sort of its own. Its entry just fills the place: SortBrowserBy and
// SetHeaderArrows both pass that column over.
const int kSortOfColumn[kBrowserColumnCount] = {kSortByName, kSortBySize, kSortByModified,
                                                kSortByType, kSortByLink, kSortByName};

// Turns a length at 96 DPI into the window's pixels: 200 at 144 DPI becomes 300.
int Scaled(const BrowserView &view, int pixels) { return MulDiv(pixels, static_cast<int>(view.dpi), 96); }

std::string Utf8Of(const std::wstring &wide) {
    // A length of -1 makes the count include the terminator: "ab" gives 3, so the string gets 2
    // characters and the second call's terminator falls on the string's own.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(length > 0 ? static_cast<size_t>(length - 1) : 0, '\0');
    if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    return text;
}

std::wstring TextOf(HWND control) {
    const int length = GetWindowTextLengthW(control);
    // One more character than the text gives GetWindowTextW room for its terminator, which the
    // resize cuts off again.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}


// The folder column must stay the last one, because its index doubles as the number of columns
// shown without it.
int ColumnCount(const BrowserView &view) { return view.searching ? kBrowserColumnCount : kBrowserFolder; }

// The row must name a member or a folder. A folder that is known just from the paths of its
// contents has no member of its own and gives null, so callers have to test the result.
const BrowserMember *MemberOfRow(const BrowserView &view, BrowserRow row) {
    if (row.member >= 0) return &view.model->members[static_cast<size_t>(row.member)];
    const int32_t own = view.model->folders[static_cast<size_t>(row.folder)].member;
    return own >= 0 ? &view.model->members[static_cast<size_t>(own)] : nullptr;
}

const ShellType &TypeOfRow(BrowserView *view, BrowserRow row) {
    // The type is looked up by the name as shown, and both the row's icon and its Type text come
    // from this look-up.
    return ShellTypeOf(&view->types, ShownText(RowName(*view->model, row)), RowIsFolder(row));
}

// The Type column: the system's name, or what the member is where the
// system's name for its extension would mislead (a link, a device).
std::wstring TypeText(BrowserView *view, BrowserRow row) {
    // A folder row leaves member null, even where the archive holds an entry for that folder, and
    // so takes the system's name for folders.
    const BrowserMember *member = row.member >= 0 ? MemberOfRow(*view, row) : nullptr;
    std::wstring text;
    if (member != nullptr && member->kind != kMemberFile && member->kind != kMemberSparse &&
        member->kind != kMemberHardLink && member->kind != kMemberContinuation) {
        text = ShownText(KindRow(member->kind).column);
    } else {
        text = TypeOfRow(view, row).typeName;
    }
    if (member != nullptr && member->cut) text += L" (cut short)";
    return text;
}

std::string TypeForSort(void *context, const FolderModel &, BrowserRow row) {
    // Sorts by the words the Type column shows, so the order agrees with what the user reads. The
    // context is the view, as ShowRows sets it.
    return Utf8Of(TypeText(static_cast<BrowserView *>(context), row));
}

// Gives the text of one cell when the list asks for it. A value that is missing, such as the time
// of a folder without a member, gives an empty cell.
std::wstring CellText(BrowserView *view, BrowserRow row, int column) {
    const BrowserMember *member = MemberOfRow(*view, row);
    switch (column) {
    case kBrowserName:
        return ShownText(RowName(*view->model, row));
    case kBrowserSize:
        // Only what holds data has a size to show.
        return RowIsFolder(row) || member == nullptr || (member->size == 0 && member->kind != kMemberFile)
                   ? std::wstring()
                   : SizeText(member->size);
    case kBrowserModified:
        return member != nullptr && member->hasTime ? TimeText(member->mtime) : std::wstring();
    case kBrowserType:
        return TypeText(view, row);
    case kBrowserLink:
        return member != nullptr ? ShownText(member->link) : std::wstring();
    // A folder row shows its parent and a member row the folder it lies in. The root has no
    // parent, so its index is negative and the cell stays empty.
    case kBrowserFolder: {
        const int32_t in = RowIsFolder(row) ? view->model->folders[static_cast<size_t>(row.folder)].parent
                                            : view->model->folderOf[static_cast<size_t>(row.member)];
        return in >= 0 ? AddressOf(*view, in) : std::wstring();
    }
    default:
        return std::wstring();
    }
}

void SetHeaderArrows(BrowserView *view) {
    HWND header = ListView_GetHeader(view->list);
    for (int column = 0; column < ColumnCount(*view); ++column) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        // The format is read first and just the two arrow bits are changed, so the column keeps
        // its alignment.
        Header_GetItem(header, column, &item);
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        // Two columns map to the sort by name. The extra tests put the arrow on Name alone and
        // keep it off "In folder".
        if (kSortOfColumn[column] == view->sort && column != kBrowserFolder &&
            (view->sort != kSortByName || column == kBrowserName)) {
            item.fmt |= view->descending ? HDF_SORTDOWN : HDF_SORTUP;
        }
        Header_SetItem(header, column, &item);
    }
}

void AddColumn(BrowserView *view, int column) {
    LVCOLUMNW header = {};
    header.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    header.pszText = const_cast<wchar_t *>(kColumns[column].title);
    // A stored width of 0 means that none has been kept yet, and the column's default is used.
    header.cx = Scaled(*view, view->widths[column] > 0 ? view->widths[column] : kColumns[column].width);
    header.fmt = kColumns[column].format;
    // The subitem stays tied to the column when the user drags headers into another order, so
    // clicks and cell requests still name the right one.
    header.iSubItem = column;
    SendMessageW(view->list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&header));
}

// The widths the user gave the columns, kept at 96 DPI.
void ReadWidths(BrowserView *view) {
    for (int column = 0; column < ColumnCount(*view); ++column) {
        const int width = ListView_GetColumnWidth(view->list, column);
        // 300 pixels at 144 DPI are kept as 200. A column dragged to nothing keeps the width
        // stored before.
        if (width > 0) view->widths[column] = MulDiv(width, 96, static_cast<int>(view->dpi));
    }
}

// The "In folder" column comes with a search's rows and goes with them.
void ShowFolderColumn(BrowserView *view, bool shown) {
    const bool has = Header_GetItemCount(ListView_GetHeader(view->list)) > kBrowserFolder;
    if (shown == has) return;
    if (shown) {
        AddColumn(view, kBrowserFolder);
    } else {
        // The width has to be read before the column goes, so that the next search brings the
        // column back as the user left it.
        view->widths[kBrowserFolder] =
            MulDiv(ListView_GetColumnWidth(view->list, kBrowserFolder), 96, static_cast<int>(view->dpi));
        ListView_DeleteColumn(view->list, kBrowserFolder);
    }
}

// Puts view->rows, which the caller has filled, on the screen in the current sort order.
// focusFolder is the folder to select, or negative for the first row.
void ShowRows(BrowserView *view, int32_t focusFolder) {
    RowTypes types;
    types.context = view;
    types.typeOf = TypeForSort;
    // Search rows under the sort by name stay in the order SearchRows gave them.
    if (!view->searching || view->sort != kSortByName) {
        SortRows(*view->model, &view->rows, view->sort, view->descending, &types);
    }
    SendMessageW(view->list, WM_SETREDRAW, FALSE, 0);
    // The list keeps its selection by row number. Without clearing it, the old numbers would stay
    // selected over different rows.
    ListView_SetItemState(view->list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    // The list stores no rows of its own, just this count. It fetches each cell through
    // LVN_GETDISPINFOW, which reads view->rows, so the two must be kept in step.
    ListView_SetItemCountEx(view->list, static_cast<int>(view->rows.size()), 0);
    int focus = view->rows.empty() ? -1 : 0;
    for (size_t i = 0; i < view->rows.size() && focusFolder >= 0; ++i) {
        if (view->rows[i].folder == focusFolder) focus = static_cast<int>(i);
    }
    // The first row, or the folder Up came from, selected, as 7-Zip does,
    // so that Enter opens it at once.
    if (focus >= 0) {
        ListView_SetItemState(view->list, focus, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
        ListView_EnsureVisible(view->list, focus, FALSE);
    }
    SetHeaderArrows(view);
    SendMessageW(view->list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(view->list, nullptr, TRUE);
}

// Tells the window that the rows, the folder or the selection changed. The callback is optional.
void Changed(BrowserView *view) {
    if (view->actions.changed != nullptr) view->actions.changed(view->actions.context);
}

void UpdateNav(BrowserView *view) {
    const bool shown = view->model != nullptr;
    SendMessageW(view->nav, TB_ENABLEBUTTON, IDM_BACK, MAKELPARAM(shown && !view->history.empty(), 0));
    // Folder 0 is the root of the model and has nothing above it.
    SendMessageW(view->nav, TB_ENABLEBUTTON, IDM_UP, MAKELPARAM(shown && view->folder != 0, 0));
}

void FillTree(BrowserView *view) {
    // Deleting and inserting items can change the tree's selection, and BrowserNotify would take
    // that for the user's choice and start browsing. The flag holds it off until the tree is
    // complete.
    view->quiet = true;
    SendMessageW(view->tree, WM_SETREDRAW, FALSE, 0);
    TreeView_DeleteAllItems(view->tree);
    view->treeItems.clear();
    if (view->model != nullptr) {
        // Runs parallel to the model's folders: the handle at index n belongs to folder n.
        // SelectInTree relies on this.
        view->treeItems.assign(view->model->folders.size(), nullptr);
        const int folderIcon = ShellTypeOf(&view->types, L"folder", true).icon;
        // Parents before their children: the folders in the tree's order.
        std::vector<int32_t> pending = {0};
        while (!pending.empty()) {
            const int32_t folder = pending.back();
            pending.pop_back();
            const BrowserFolder &here = view->model->folders[static_cast<size_t>(folder)];
            const std::wstring text = folder == 0 ? view->archiveName : ShownText(here.name);
            TVINSERTSTRUCTW insert = {};
            // The parent's handle is already there, because a folder is put on the stack only when
            // its parent has been inserted.
            insert.hParent = folder == 0 ? TVI_ROOT : view->treeItems[static_cast<size_t>(here.parent)];
            insert.hInsertAfter = TVI_LAST;
            insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
            insert.item.pszText = const_cast<wchar_t *>(text.c_str());
            // The folder's number travels with the item, and BrowserNotify reads it back when the
            // user selects it.
            insert.item.lParam = folder;
            insert.item.iImage = folder == 0 ? ShellTypeOf(&view->types, view->archiveName, false).icon
                                             : folderIcon;
            insert.item.iSelectedImage = insert.item.iImage;
            view->treeItems[static_cast<size_t>(folder)] = TreeView_InsertItem(view->tree, &insert);
            // Pushed in reverse because the stack hands back the last one first: for subfolders 1
            // and 2 it pushes 2, then 1, so 1 is inserted first and the model's order holds.
            for (auto sub = here.folders.rbegin(); sub != here.folders.rend(); ++sub) pending.push_back(*sub);
        }
        TreeView_Expand(view->tree, view->treeItems[0], TVE_EXPAND);
    }
    SendMessageW(view->tree, WM_SETREDRAW, TRUE, 0);
    view->quiet = false;
}

void SelectInTree(BrowserView *view, int32_t folder) {
    if (folder < 0 || static_cast<size_t>(folder) >= view->treeItems.size()) return;
    // Selecting an item sends the same notification as a click. BrowseTo calls this function, so
    // without the flag each move would run BrowseTo a second time from inside itself.
    view->quiet = true;
    TreeView_SelectItem(view->tree, view->treeItems[static_cast<size_t>(folder)]);
    TreeView_Expand(view->tree, view->treeItems[static_cast<size_t>(folder)], TVE_EXPAND);
    TreeView_EnsureVisible(view->tree, view->treeItems[static_cast<size_t>(folder)]);
    view->quiet = false;
}

// Ends a search without showing new rows; the caller does that next. Emptying the box sends
// EN_CHANGE, which ApplySearch ignores while quiet is set. The flag is no counter, so code that
// has it set must not call this and expect it to stay set.
void ClearSearch(BrowserView *view) {
    view->quiet = true;
    SetWindowTextW(view->find, L"");
    view->quiet = false;
    view->searching = false;
    ShowFolderColumn(view, false);
}

// The address bar's text taken as a folder: with or without the archive's
// name first, either separator.
void GoToAddress(BrowserView *view) {
    if (view->model == nullptr) return;
    std::wstring typed = TextOf(view->address);
    std::replace(typed.begin(), typed.end(), L'/', L'\\');
    const std::wstring head = view->archiveName;
    // The archive's name is dropped, whatever its case, when it is the whole text or a separator
    // follows it. For "a.tar", typing "a.tar\src" leaves "\src", while "a.tar2" stays whole
    // because the character at index 5 is "2".
    if (typed.size() >= head.size() &&
        CompareStringOrdinal(typed.c_str(), static_cast<int>(head.size()), head.c_str(),
                             static_cast<int>(head.size()), TRUE) == CSTR_EQUAL &&
        (typed.size() == head.size() || typed[head.size()] == L'\\')) {
        typed.erase(0, head.size());
    }
    const int32_t folder = FindFolder(*view->model, Utf8Of(typed));
    // A path that is not in the archive beeps and puts the current folder's address back, without
    // moving.
    if (folder < 0) {
        MessageBeep(MB_ICONWARNING);
        SetWindowTextW(view->address, AddressOf(*view, view->folder).c_str());
        return;
    }
    BrowseTo(view, folder, true);
    SetFocus(view->list);
}

// A folder is entered and recorded for Back. A member is handed to the window through openFile,
// when that is set.
void OpenRow(BrowserView *view, BrowserRow row) {
    if (RowIsFolder(row)) {
        BrowseTo(view, row.folder, true);
    } else if (row.member >= 0 && view->actions.openFile != nullptr) {
        view->actions.openFile(view->actions.context, row);
    }
}

HWND MakeNav(HWND parent) {
    HWND nav = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                               WS_CHILD | TBSTYLE_FLAT | TBSTYLE_LIST | TBSTYLE_TOOLTIPS | CCS_NOPARENTALIGN |
                                   CCS_NORESIZE | CCS_NODIVIDER,
                               0, 0, 0, 0, parent, reinterpret_cast<HMENU>(IDC_BROWSER_NAV),
                               GetModuleHandleW(nullptr), nullptr);
    // The toolbar must know the size of the button structure before buttons are added.
    SendMessageW(nav, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // With this style just the buttons marked BTNS_SHOWTEXT carry their text beside the picture,
    // as both do here.
    SendMessageW(nav, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
    // The system's own arrows: Back from the history set, Up (the parent
    // folder) from the view set.
    const int history = static_cast<int>(
        SendMessageW(nav, TB_LOADIMAGES, IDB_HIST_SMALL_COLOR, reinterpret_cast<LPARAM>(HINST_COMMCTRL)));
    const int views = static_cast<int>(
        SendMessageW(nav, TB_LOADIMAGES, IDB_VIEW_SMALL_COLOR, reinterpret_cast<LPARAM>(HINST_COMMCTRL)));
    // Both picture sets lie in one image list, so each button adds its picture's offset to the
    // number its own set's loading returned.
    TBBUTTON buttons[2] = {};
    buttons[0].iBitmap = history + HIST_BACK;
    buttons[0].idCommand = IDM_BACK;
    buttons[0].iString = reinterpret_cast<INT_PTR>(L"Back");
    buttons[1].iBitmap = views + VIEW_PARENTFOLDER;
    buttons[1].idCommand = IDM_UP;
    buttons[1].iString = reinterpret_cast<INT_PTR>(L"Up");
    for (TBBUTTON &button : buttons) {
        button.fsState = TBSTATE_ENABLED;
        button.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
    }
    SendMessageW(nav, TB_ADDBUTTONSW, 2, reinterpret_cast<LPARAM>(buttons));
    return nav;
}

}  // namespace

std::wstring ShownText(const std::string &bytes) {
    const std::string listed = ListedName(bytes.c_str());
    // Strict decoding makes a name that is not UTF-8 fail here instead of turning into replacement
    // characters. An empty name still counts 1 for its terminator and so does not reach the
    // fallback.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, listed.c_str(), -1, nullptr, 0);
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    // Names from older archives may be in a local code page. A name ending in the single byte E9
    // is no valid UTF-8, but reads as an accented e in code page 1252.
    if (length <= 0) {
        codePage = CP_ACP;
        flags = 0;
        length = MultiByteToWideChar(codePage, flags, listed.c_str(), -1, nullptr, 0);
        if (length <= 0) return std::wstring();
    }
    std::wstring text(static_cast<size_t>(length - 1), L'\0');
    // Uses the same code page and flags as the call that measured, so the length fits.
    MultiByteToWideChar(codePage, flags, listed.c_str(), -1, text.data(), length);
    return text;
}

std::wstring RowTipText(const FolderModel &model, BrowserRow row) {
    std::wstring text = ShownText(RowPath(model, row));
    // A folder's tip is its path alone; a member's adds the exact size on a second line.
    if (!RowIsFolder(row) && row.member >= 0) {
        text += L"\n" + ExactSizeText(model.members[static_cast<size_t>(row.member)].size);
    }
    return text;
}

// Builds the form that GoToAddress takes apart again: folder "src/lib" of a.tar becomes
// "a.tar\src\lib", and the root is the archive's name alone.
std::wstring AddressOf(const BrowserView &view, int32_t folder) {
    std::wstring text = view.archiveName;
    if (view.model == nullptr || folder <= 0) return text;
    std::wstring path = ShownText(view.model->folders[static_cast<size_t>(folder)].path);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return text + L"\\" + path;
}

// Creates the controls hidden and without a size; ShowBrowserView and LayoutBrowserView do the
// rest. The DPI is stored first because AddColumn scales by it. The order of creation is also the
// order in which Tab visits the controls.
void CreateBrowserView(BrowserView *view, HWND parent, UINT dpi, const BrowserActions &actions) {
    view->parent = parent;
    view->dpi = dpi;
    view->actions = actions;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto control = [&](DWORD extended, const wchar_t *kind, const wchar_t *text, DWORD style, int id) {
        return CreateWindowExW(extended, kind, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    view->nav = MakeNav(parent);
    view->address = control(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, IDC_BROWSER_ADDRESS);
    view->find = control(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, IDC_BROWSER_FIND);
    SendMessageW(view->find, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Search (Ctrl+F)"));
    view->everywhere =
        control(0, L"BUTTON", L"&Whole archive", WS_TABSTOP | BS_AUTOCHECKBOX, IDC_BROWSER_EVERYWHERE);
    // SS_NOPREFIX shows an ampersand in a file name as it is, where the label would otherwise
    // underline the next letter.
    view->damage = control(0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, IDC_BROWSER_DAMAGE);
    // The same colour as the text background in BrowserColour; changing one alone would leave the
    // words on a patch of another shade.
    view->damageBrush = CreateSolidBrush(RGB(255, 242, 190));
    view->tree = control(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                         WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS,
                         IDC_BROWSER_TREE);
    // LVS_OWNERDATA makes the list ask for its cells, so a large archive needs no item for each
    // row. LVS_SHAREIMAGELISTS keeps the list from destroying the system's icons along with
    // itself.
    view->list = control(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                         WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS,
                         IDC_BROWSER_LIST);
    ListView_SetExtendedListViewStyle(
        view->list, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP | LVS_EX_HEADERDRAGDROP);
    SetWindowTheme(view->list, L"Explorer", nullptr);
    HIMAGELIST icons = SystemSmallIcons();
    ListView_SetImageList(view->list, icons, LVSIL_SMALL);
    TreeView_SetImageList(view->tree, icons, TVSIL_NORMAL);
    for (int column = 0; column < kBrowserFolder; ++column) AddColumn(view, column);
    UpdateNav(view);
}

void SetBrowserFont(BrowserView *view, HFONT font) {
    for (HWND control :
         {view->nav, view->address, view->find, view->everywhere, view->damage, view->tree, view->list}) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    // The buttons are as wide as their text, so they are measured again with the new font.
    SendMessageW(view->nav, TB_AUTOSIZE, 0, 0);
}

void ShowBrowserView(BrowserView *view, bool shown) {
    for (HWND control : {view->nav, view->address, view->find, view->everywhere, view->tree, view->list}) {
        ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
    }
    // The damage bar appears with the browser only when there is damage to tell of.
    ShowWindow(view->damage, shown && view->damageShown ? SW_SHOW : SW_HIDE);
}

void LayoutBrowserView(BrowserView *view, const RECT &area) {
    const int margin = Scaled(*view, 4);
    const int rowHeight = Scaled(*view, 24);
    const int width = area.right - area.left;
    int top = area.top + margin;
    // Back and Up, the address, the search box and its choice, in a row.
    SIZE navSize = {};
    // LayoutBrowserView takes the toolbar's own width where it gives one, and a fixed guess
    // otherwise.
    SendMessageW(view->nav, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&navSize));
    const int navWidth = navSize.cx > 0 ? navSize.cx : Scaled(*view, 110);
    const int everywhereWidth = Scaled(*view, 104);
    // A quarter of the width, between 80 and 200 at 96 DPI: a window 600 wide gives 150.
    const int findWidth = std::min(Scaled(*view, 200), std::max(width / 4, Scaled(*view, 80)));
    MoveWindow(view->nav, area.left + margin, top, navWidth, rowHeight, TRUE);
    int x = area.left + margin + navWidth + margin;
    // What the other controls leave over. At 96 DPI with a width of 800 and a toolbar of 110, x is
    // 118 and the address gets 366, ending at 484; the search box starts at 488, one margin on.
    const int addressWidth = area.right - x - findWidth - everywhereWidth - 3 * margin;
    MoveWindow(view->address, x, top, std::max(addressWidth, Scaled(*view, 40)), rowHeight, TRUE);
    x = area.right - margin - everywhereWidth - margin - findWidth;
    MoveWindow(view->find, x, top, findWidth, rowHeight, TRUE);
    MoveWindow(view->everywhere, area.right - margin - everywhereWidth, top, everywhereWidth, rowHeight, TRUE);
    top += rowHeight + margin;
    if (view->damageShown) {
        const int barHeight = Scaled(*view, 36);
        MoveWindow(view->damage, area.left, top, width, barHeight, TRUE);
        top += barHeight;
    }
    // A window too low for the bars above would otherwise give a negative height.
    const int height = std::max(static_cast<int>(area.bottom - top), 0);
    const int treeWidth = std::min(Scaled(*view, 220), width / 3);
    MoveWindow(view->tree, area.left, top, treeWidth, height, TRUE);
    MoveWindow(view->list, area.left + treeWidth, top, width - treeWidth, height, TRUE);
}

void ScaleBrowserView(BrowserView *view, UINT dpi) {
    // Must come before the new DPI is stored, since it converts by the old one: 300 pixels at 144
    // are kept as 200 and become 400 at 192.
    ReadWidths(view);
    view->dpi = dpi;
    for (int column = 0; column < ColumnCount(*view); ++column) {
        ListView_SetColumnWidth(
            view->list, column,
            Scaled(*view, view->widths[column] > 0 ? view->widths[column] : kColumns[column].width));
    }
}

// Shows another archive, or none when model is null. The view keeps the pointer and reads the
// model for every cell, so the model must live until another call replaces it.
void ShowBrowserModel(BrowserView *view, const FolderModel *model, const std::wstring &archiveName) {
    view->model = model;
    view->archiveName = archiveName;
    view->history.clear();
    // Rows and folder numbers index the old model. They are reset before anything reads them
    // against the new one; BrowseTo uses view->folder as the place it came from.
    view->rows.clear();
    view->folder = 0;
    ClearSearch(view);
    // The tree is filled before BrowseTo runs, because SelectInTree needs its items.
    FillTree(view);
    if (model == nullptr) {
        ListView_SetItemCountEx(view->list, 0, 0);
        SetWindowTextW(view->address, L"");
        UpdateNav(view);
        Changed(view);
        return;
    }
    BrowseTo(view, 0, false);
}

void SetBrowserDamage(BrowserView *view, const std::wstring &text) {
    view->damageShown = !text.empty();
    SetWindowTextW(view->damage, (L" \u26a0 " + text).c_str());
    // The list's visibility tells whether the browser is on show at all. The bar takes its space
    // in LayoutBrowserView, which has to run after this for the tree and list to move.
    ShowWindow(view->damage, view->damageShown && IsWindowVisible(view->list) ? SW_SHOW : SW_HIDE);
}

// The one way into a folder: the tree, the address, Back, Up and opening a row all end here. It
// ends any search, fills the rows, and brings list, address, tree and buttons into step. A folder
// number outside the model is ignored.
void BrowseTo(BrowserView *view, int32_t folder, bool remember) {
    if (view->model == nullptr || folder < 0 || static_cast<size_t>(folder) >= view->model->folders.size()) return;
    const int32_t from = view->folder;
    // Staying in the same folder, as when a search is left, adds no step to the history. Beyond 64
    // steps the oldest is dropped.
    if (remember && folder != from) {
        view->history.push_back(from);
        if (view->history.size() > kHistoryDepth) view->history.erase(view->history.begin());
    }
    view->folder = folder;
    ClearSearch(view);
    view->rows = FolderRows(*view->model, folder);
    // Up shows where it came from selected, as Explorer does.
    const bool wentUp = view->model->folders[static_cast<size_t>(from)].parent == folder;
    ShowRows(view, wentUp ? from : -1);
    view->quiet = true;
    SetWindowTextW(view->address, AddressOf(*view, folder).c_str());
    view->quiet = false;
    SelectInTree(view, folder);
    UpdateNav(view);
    Changed(view);
}

void BrowseBack(BrowserView *view) {
    if (view->history.empty()) return;
    const int32_t folder = view->history.back();
    view->history.pop_back();
    // Not remembered, or Back would record the folder it leaves and a second Back would return
    // there.
    BrowseTo(view, folder, false);
}

void BrowseUp(BrowserView *view) {
    if (view->model == nullptr) return;
    // During a search, Up first leads from the results back to the folder the search began in.
    if (view->searching) {
        BrowseTo(view, view->folder, false);
        return;
    }
    const int32_t parent = view->model->folders[static_cast<size_t>(view->folder)].parent;
    if (parent >= 0) BrowseTo(view, parent, true);
}

// Runs at each change of the search text or the check box. An empty text brings back the current
// folder's rows.
void ApplySearch(BrowserView *view) {
    if (view->model == nullptr || view->quiet) return;
    const std::string pattern = Utf8Of(TextOf(view->find));
    const bool everywhere = Button_GetCheck(view->everywhere) == BST_CHECKED;
    if (pattern.empty()) {
        view->searching = false;
        ShowFolderColumn(view, false);
        view->rows = FolderRows(*view->model, view->folder);
    } else {
        // Set before ShowRows, which reads it for the sorting and for the number of columns that
        // get arrows.
        view->searching = true;
        ShowFolderColumn(view, true);
        view->rows = SearchRows(*view->model, view->folder, pattern, everywhere);
    }
    ShowRows(view, -1);
    Changed(view);
}

void FocusSearch(BrowserView *view) {
    SetFocus(view->find);
    Edit_SetSel(view->find, 0, -1);
}

std::vector<BrowserRow> SelectedBrowserRows(const BrowserView &view) {
    std::vector<BrowserRow> selected;
    int at = -1;
    // Starting from -1, each call finds the next selected row after the last one, so the rows come
    // in the order shown.
    while ((at = ListView_GetNextItem(view.list, at, LVNI_SELECTED)) >= 0) {
        if (static_cast<size_t>(at) < view.rows.size()) selected.push_back(view.rows[static_cast<size_t>(at)]);
    }
    return selected;
}

BrowserRow FocusedBrowserRow(const BrowserView &view) {
    const int at = ListView_GetNextItem(view.list, -1, LVNI_FOCUSED);
    // The focus can rest on a row that is no longer selected, for instance after Ctrl+Space. Such
    // a row does not count, and callers see a row with negative numbers.
    if (at < 0 || static_cast<size_t>(at) >= view.rows.size() ||
        (ListView_GetItemState(view.list, at, LVIS_SELECTED) & LVIS_SELECTED) == 0) {
        return BrowserRow();
    }
    return view.rows[static_cast<size_t>(at)];
}

// Where a context menu opened from the keyboard belongs: under the focused row if it is selected,
// else under the first selected one, else near the list's top left corner. The result is in screen
// coordinates.
POINT BrowserMenuPoint(const BrowserView &view) {
    int at = ListView_GetNextItem(view.list, -1, LVNI_FOCUSED | LVNI_SELECTED);
    if (at < 0) at = ListView_GetNextItem(view.list, -1, LVNI_SELECTED);
    RECT rect = {};
    POINT point = {Scaled(view, 24), Scaled(view, 24)};
    if (at >= 0 && ListView_GetItemRect(view.list, at, &rect, LVIR_LABEL))
        point = {rect.left + Scaled(view, 16), rect.bottom};
    ClientToScreen(view.list, &point);
    return point;
}

void SortBrowserBy(BrowserView *view, int column) {
    if (column < 0 || column >= ColumnCount(*view)) return;
    const int sort = kSortOfColumn[column];
    if (column == kBrowserFolder) return;
    // A second click on the same column turns the order round; another column starts ascending.
    view->descending = view->sort == sort ? !view->descending : false;
    view->sort = sort;
    // The rows keep their selection by what they are, not where they were.
    const std::vector<BrowserRow> selected = SelectedBrowserRows(*view);
    ShowRows(view, -1);
    for (size_t i = 0; i < view->rows.size(); ++i) {
        for (const BrowserRow row : selected) {
            if (row.folder == view->rows[i].folder && row.member == view->rows[i].member) {
                ListView_SetItemState(view->list, static_cast<int>(i), LVIS_SELECTED, LVIS_SELECTED);
            }
        }
    }
}

// Gives the widths at 96 DPI for storing; UseBrowserColumns takes them back. A column not shown
// now reports its last kept width, and 0 means that there is none.
void KeepBrowserColumns(const BrowserView &view, int *widths, int count) {
    for (int column = 0; column < count; ++column) widths[column] = 0;
    for (int column = 0; column < kBrowserColumnCount && column < count; ++column) {
        int width = column < ColumnCount(view) ? ListView_GetColumnWidth(view.list, column) : 0;
        width = width > 0 ? MulDiv(width, 96, static_cast<int>(view.dpi)) : view.widths[column];
        widths[column] = width;
    }
}

void UseBrowserColumns(BrowserView *view, const int *widths, int count) {
    for (int column = 0; column < kBrowserColumnCount && column < count; ++column) {
        if (widths[column] <= 0) continue;
        view->widths[column] = widths[column];
        // A width for a hidden folder column is just stored, and AddColumn applies it when a
        // search brings the column.
        if (column < ColumnCount(*view)) ListView_SetColumnWidth(view->list, column, Scaled(*view, widths[column]));
    }
}

// Answers the tree's and the list's notifications. True means handled, with *result as the reply;
// false leaves the message to the window.
bool BrowserNotify(BrowserView *view, const NMHDR *header, LRESULT *result) {
    *result = 0;
    if (header->hwndFrom == view->tree) {
        if (header->code == TVN_SELCHANGEDW && !view->quiet) {
            const auto *changed = reinterpret_cast<const NMTREEVIEWW *>(header);
            BrowseTo(view, static_cast<int32_t>(changed->itemNew.lParam), true);
            return true;
        }
        if (header->code == TVN_KEYDOWN && reinterpret_cast<const NMTVKEYDOWN *>(header)->wVKey == VK_BACK) {
            BrowseUp(view);
            return true;
        }
        return false;
    }
    if (header->hwndFrom != view->list || view->model == nullptr) return false;
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        auto *info = reinterpret_cast<NMLVDISPINFOW *>(const_cast<NMHDR *>(header));
        const int at = info->item.iItem;
        // The list may still ask for a row by its old count while the rows are being replaced.
        if (at < 0 || static_cast<size_t>(at) >= view->rows.size()) return true;
        const BrowserRow row = view->rows[static_cast<size_t>(at)];
        if ((info->item.mask & LVIF_TEXT) != 0 && info->item.cchTextMax > 0) {
            view->cell = CellText(view, row, info->item.iSubItem);
            // Copies into the control's own buffer, cutting the text to the size given, terminator
            // included.
            lstrcpynW(info->item.pszText, view->cell.c_str(), info->item.cchTextMax);
        }
        if ((info->item.mask & LVIF_IMAGE) != 0) info->item.iImage = TypeOfRow(view, row).icon;
        return true;
    }
    case LVN_ODFINDITEMW: {
        const auto *find = reinterpret_cast<const NMLVFINDITEMW *>(header);
        // The list holds no texts to search, so typing a name to jump to it is answered here; -1
        // means no match.
        if ((find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) == 0 || find->lvfi.psz == nullptr) {
            *result = -1;
            return true;
        }
        *result = MatchTypedName(*view->model, view->rows, Utf8Of(find->lvfi.psz), find->iStart);
        return true;
    }
    case LVN_GETINFOTIPW: {
        auto *tip = reinterpret_cast<NMLVGETINFOTIPW *>(const_cast<NMHDR *>(header));
        if (tip->iItem < 0 || static_cast<size_t>(tip->iItem) >= view->rows.size() || tip->cchTextMax <= 0)
            return true;
        const std::wstring text = RowTipText(*view->model, view->rows[static_cast<size_t>(tip->iItem)]);
        lstrcpynW(tip->pszText, text.c_str(), tip->cchTextMax);
        return true;
    }
    case LVN_COLUMNCLICK:
        SortBrowserBy(view, reinterpret_cast<const NMLISTVIEW *>(header)->iSubItem);
        return true;
    case LVN_ITEMCHANGED:
    // A list of this kind reports a range selected with Shift through this code, not row by row.
    case LVN_ODSTATECHANGED:
        Changed(view);
        return true;
    case NM_DBLCLK: {
        const auto *activate = reinterpret_cast<const NMITEMACTIVATE *>(header);
        // A double click on empty space comes with -1 as its row.
        if (activate->iItem >= 0 && static_cast<size_t>(activate->iItem) < view->rows.size()) {
            OpenRow(view, view->rows[static_cast<size_t>(activate->iItem)]);
        }
        return true;
    }
    case NM_RETURN: {
        const BrowserRow row = FocusedBrowserRow(*view);
        if (row.folder >= 0 || row.member >= 0) OpenRow(view, row);
        return true;
    }
    case LVN_KEYDOWN:
        if (reinterpret_cast<const NMLVKEYDOWN *>(header)->wVKey == VK_BACK) {
            BrowseUp(view);
            return true;
        }
        return false;
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG:
        if (view->actions.drag != nullptr) view->actions.drag(view->actions.context);
        return true;
    default:
        return false;
    }
}

// Handles menu commands and the messages of the browser's own controls. False means that the
// command is not the browser's.
bool BrowserCommand(BrowserView *view, int id, int code) {
    switch (id) {
    case IDM_BACK:
        BrowseBack(view);
        return true;
    case IDM_UP:
        BrowseUp(view);
        return true;
    case IDM_FIND:
        FocusSearch(view);
        return true;
    case IDM_ADDRESS_GO:
        GoToAddress(view);
        return true;
    case IDC_BROWSER_FIND:
        if (code == EN_CHANGE) ApplySearch(view);
        return true;
    case IDC_BROWSER_EVERYWHERE:
        if (code == BN_CLICKED) ApplySearch(view);
        return true;
    case IDOK: {
        // Enter, through the window's IsDialogMessage.
        HWND focus = GetFocus();
        if (focus == view->address) {
            GoToAddress(view);
        } else if (focus == view->find) {
            // The results are already listed as the user types, so Enter in the search box just
            // moves on to them.
            SetFocus(view->list);
        } else if (focus == view->list) {
            const BrowserRow row = FocusedBrowserRow(*view);
            if (row.folder >= 0 || row.member >= 0) OpenRow(view, row);
        } else {
            return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// Colours the damage bar when the window is asked about a control. Null for the others leaves them
// their usual colours.
HBRUSH BrowserColour(BrowserView *view, HWND control, HDC dc) {
    if (control != view->damage) return nullptr;
    SetBkColor(dc, RGB(255, 242, 190));
    SetTextColor(dc, RGB(60, 40, 0));
    return view->damageBrush;
}
