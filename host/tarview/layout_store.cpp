// layout_store.cpp - what tarview keeps between runs (layout_store.h).
#include "layout_store.h"

#include <stdint.h>
#include <wchar.h>

// LoadLayout and SaveLayout both go through this key, one registry value for each field. The value
// names are repeated as text in the two functions, so a name changed in one must be changed in the
// other, or the setting is no longer found.
const wchar_t kTarviewSettingsKey[] = L"Software\\tarreader\\tarview";

namespace {

// The limits a stored number must keep to be used, sizes at 96 DPI; one outside them leaves the
// field as it was, or for a column width gives 0.
constexpr int kSmallestWidth = 360;
constexpr int kSmallestHeight = 240;
constexpr int kLargestSide = 16384;
constexpr int kNarrowestColumn = 16;
constexpr int kWidestColumn = 4096;
// Folder paths longer than this are not kept (the longest a path gets).
constexpr DWORD kLongestFolder = 32768;

// True only for a REG_DWORD of the full four bytes. A value of the same name but another type is
// refused, not converted.
bool ReadNumber(HKEY key, const wchar_t *name, DWORD *value) {
    DWORD bytes = sizeof *value;
    DWORD type = 0;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &bytes) == ERROR_SUCCESS &&
           type == REG_DWORD && bytes == sizeof *value;
}

// A number kept in [low, high], into *out.
void ReadRanged(HKEY key, const wchar_t *name, int low, int high, int *out) {
    DWORD value = 0;
    if (!ReadNumber(key, name, &value)) return;
    // The stored DWORD is read back as signed, so 0xFFFFFFFF is -1, as WriteNumber stores a sort
    // column of -1 or a place left of the main monitor.
    const auto number = static_cast<int>(static_cast<LONG>(value));
    if (number >= low && number <= high) *out = number;
}

void ReadFlag(HKEY key, const wchar_t *name, bool *out) {
    DWORD value = 0;
    // A number other than 0 and 1 leaves the default alone.
    if (ReadNumber(key, name, &value) && value <= 1) *out = value == 1;
}

// Asks for the length first, then for the text. Any failure leaves *out untouched.
void ReadText(HKEY key, const wchar_t *name, std::wstring *out) {
    DWORD bytes = 0;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ ||
        bytes > kLongestFolder * sizeof(wchar_t)) {
        return;
    }
    // One character more than the value holds: the registry may keep a text without its closing
    // zero, and wcsnlen below must stay inside the buffer.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &bytes) !=
        ERROR_SUCCESS) {
        return;
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    *out = text;
}

void WriteNumber(HKEY key, const wchar_t *name, int value) {
    const auto stored = static_cast<DWORD>(value);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&stored), sizeof stored);
}

void WriteText(HKEY key, const wchar_t *name, const std::wstring &value) {
    // An empty text removes the value, so the next LoadLayout finds none and keeps its default.
    if (value.empty()) {
        RegDeleteValueW(key, name);
        return;
    }
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// "120,80,0,..." : the widths, 0 for one not kept.
void ReadWidths(HKEY key, int *widths) {
    std::wstring text;
    ReadText(key, L"Columns", &text);
    int column = 0;
    const wchar_t *at = text.c_str();
    while (*at != L'\0' && column < kKeptColumns) {
        wchar_t *end = nullptr;
        const long width = wcstol(at, &end, 10);
        // No digits where a number should be: the rest is given up, and the widths read so far
        // stay.
        if (end == at) return;
        // For "120,8,5000" the widths are 120, 0 and 0, since 8 is below the narrowest and 5000
        // above the widest.
        widths[column++] = width >= kNarrowestColumn && width <= kWidestColumn ? static_cast<int>(width) : 0;
        at = *end == L',' ? end + 1 : end;
    }
}

void WriteWidths(HKEY key, const int *widths) {
    std::wstring text;
    for (int column = 0; column < kKeptColumns; ++column) {
        if (column > 0) text += L',';
        text += std::to_wstring(widths[column]);
    }
    WriteText(key, L"Columns", text);
}

}  // namespace

// Each value is read by itself, so one that is bad or missing costs only its own default. Without
// the key, *layout stays as the caller made it.
void LoadLayout(KeptLayout *layout) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kTarviewSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    ReadRanged(key, L"Width", kSmallestWidth, kLargestSide, &layout->width);
    ReadRanged(key, L"Height", kSmallestHeight, kLargestSide, &layout->height);
    // INT32_MIN lies outside the range ReadRanged accepts, so it still stands afterwards if the
    // value was not usable. A place needs both numbers.
    int left = INT32_MIN;
    int top = INT32_MIN;
    ReadRanged(key, L"Left", -kLargestSide, kLargestSide, &left);
    ReadRanged(key, L"Top", -kLargestSide, kLargestSide, &top);
    if (left != INT32_MIN && top != INT32_MIN) {
        // Only where a monitor shows the window's title bar.
        const RECT title = {left, top, left + layout->width, top + 24};
        if (MonitorFromRect(&title, MONITOR_DEFAULTTONULL) != nullptr) {
            layout->hasPosition = true;
            layout->left = left;
            layout->top = top;
        }
    }
    ReadFlag(key, L"Maximized", &layout->maximized);
    ReadWidths(key, layout->columnWidths);
    ReadRanged(key, L"SortColumn", -1, kKeptColumns - 1, &layout->sortColumn);
    ReadFlag(key, L"SortDescending", &layout->descending);
    ReadText(key, L"OpenFolder", &layout->openFolder);
    ReadText(key, L"ExtractFolder", &layout->extractFolder);
    ReadFlag(key, L"OpenWhenDone", &layout->openWhenDone);
    ReadFlag(key, L"SearchEverywhere", &layout->searchEverywhere);
    ReadFlag(key, L"EntriesView", &layout->entriesView);
    RegCloseKey(key);
}

void SaveLayout(const KeptLayout &layout) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kTarviewSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    WriteNumber(key, L"Width", layout.width);
    WriteNumber(key, L"Height", layout.height);
    if (layout.hasPosition) {
        WriteNumber(key, L"Left", layout.left);
        WriteNumber(key, L"Top", layout.top);
    }
    WriteNumber(key, L"Maximized", layout.maximized ? 1 : 0);
    WriteWidths(key, layout.columnWidths);
    WriteNumber(key, L"SortColumn", layout.sortColumn);
    WriteNumber(key, L"SortDescending", layout.descending ? 1 : 0);
    WriteText(key, L"OpenFolder", layout.openFolder);
    WriteText(key, L"ExtractFolder", layout.extractFolder);
    WriteNumber(key, L"OpenWhenDone", layout.openWhenDone ? 1 : 0);
    WriteNumber(key, L"SearchEverywhere", layout.searchEverywhere ? 1 : 0);
    WriteNumber(key, L"EntriesView", layout.entriesView ? 1 : 0);
    RegCloseKey(key);
}

// Fills only the window's part of *layout. The rectangle is the restored one even while the window
// is maximized or minimized.
void TakePlacement(KeptLayout *layout, HWND window, UINT dpi) {
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(window, &placement)) return;
    const RECT &normal = placement.rcNormalPosition;
    // Brought back to 96 DPI: 1140 pixels at 144 DPI are kept as 760.
    layout->width = MulDiv(normal.right - normal.left, 96, static_cast<int>(dpi));
    layout->height = MulDiv(normal.bottom - normal.top, 96, static_cast<int>(dpi));
    layout->hasPosition = true;
    layout->left = normal.left;
    layout->top = normal.top;
    // A window minimized from its maximized state counts as maximized too, because that is what
    // restoring it would give.
    layout->maximized = placement.showCmd == SW_SHOWMAXIMIZED || (placement.flags & WPF_RESTORETOMAXIMIZED) != 0;
}
