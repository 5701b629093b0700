// drop_target.cpp - a window that takes files dropped on it through OLE's
// drag and drop, as Explorer's windows do: it asks the data object for
// CF_HDROP and prints each file's path (UTF-8, one a line) and then
// "dropped", and ends.  The test drags rows out of tarview onto it.
//
//   drop_target TITLE SECONDS      shows a window titled TITLE at the right
//                                  of the screen and waits for at most
//                                  SECONDS for a drop (exit 0, or 2 without)
#include <windows.h>

#include <ole2.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

// Set by Drop and read by main once the message loop has ended, to choose between exit code 0 and
// 2. OLE calls the target on the thread that registered it, so both run on one thread and need no
// lock.
bool g_dropped = false;

std::string Utf8(const wchar_t *wide) {
    // A source length of -1 makes the returned count include the closing zero: "ab" gives 3, so
    // the string is sized 2. A failed conversion gives 0 and an empty string.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(length > 0 ? static_cast<size_t>(length - 1) : 0, '\0');
    if (length > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    return text;
}

struct Target final : IDropTarget {
    // Starts at 1 for main's own reference, which main gives up with Release; AddRef and Release
    // count the others.
    LONG references = 1;
    HWND window = nullptr;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDropTarget)) {
            *out = static_cast<IDropTarget *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references);
        // The object may be gone after this, so the result comes from the local copy, not from the
        // member.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    static bool HasFiles(IDataObject *data) {
        FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        return data->QueryGetData(&format) == S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject *data, DWORD, POINTL, DWORD *effect) override {
        *effect = HasFiles(data) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD *effect) override {
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject *data, DWORD, POINTL, DWORD *effect) override {
        FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium = {};
        *effect = DROPEFFECT_NONE;
        // Data that offer no file list end here with no effect reported; the window stays open and
        // goes on waiting until its timer fires.
        if (data->GetData(&format, &medium) != S_OK) return S_OK;
        auto drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            wchar_t name[MAX_PATH * 4] = L"";
            DragQueryFileW(drop, i, name, MAX_PATH * 4);
            printf("file\t%s\n", Utf8(name).c_str());
        }
        GlobalUnlock(medium.hGlobal);
        // The medium came from GetData, so it is the receiver's to release, after the last use of
        // the names in it.
        ReleaseStgMedium(&medium);
        printf("dropped\n");
        // Output to a pipe is buffered; flushing lets a reader see the paths while the program
        // still runs.
        fflush(stdout);
        *effect = DROPEFFECT_COPY;
        g_dropped = true;
        // Posted, not sent, so Drop returns its effect to OLE before the window goes. The default
        // handling of WM_CLOSE destroys the window, and WM_DESTROY then ends the loop.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return S_OK;
    }
};

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: drop_target TITLE SECONDS\n");
        return 64;
    }
    // RegisterDragDrop needs OLE initialized on this thread.
    OleInitialize(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"TarviewTestDropTarget";
    RegisterClassW(&windowClass);
    wchar_t title[256];
    MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, title, 256);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 780, 100,
                                  220, 300, nullptr, nullptr, windowClass.hInstance, nullptr);
    auto *target = new Target;
    target->window = window;
    RegisterDragDrop(window, target);
    // Printed only after registration, so whoever waits for this line can start dragging at once.
    printf("ready\n");
    fflush(stdout);
    // Fractions count: "2.5" gives 2500 milliseconds.
    SetTimer(window, 1, static_cast<UINT>(atof(argv[2]) * 1000), nullptr);
    MSG message;
    // Ends on WM_QUIT, which gives 0, and on an error, which gives -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == window) DestroyWindow(window);
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    RevokeDragDrop(window);
    target->Release();
    OleUninitialize();
    return g_dropped ? 0 : 2;
}
