// file_drop.cpp - files handed to the shell (file_drop.h).  The two COM
// objects the shell asks for are the least the protocol takes: a data
// object that renders CF_HDROP and the preferred effect, and a drop source
// that follows the mouse buttons and Esc.
#include "file_drop.h"

#include <ole2.h>
#include <shlobj.h>

#include <string.h>

namespace {

// The shell gives every program the same number for this name, so it is registered once, on the
// first call, and kept for the later ones.
UINT PreferredEffectFormat() {
    static const UINT format = RegisterClipboardFormatW(CFSTR_PREFERREDDROPEFFECT);
    return format;
}

// Puts effect into movable global memory, the form GetData hands out. Null when memory runs out,
// which GetData reports as E_OUTOFMEMORY.
HGLOBAL MakeEffect(DWORD effect) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof effect);
    if (memory == nullptr) return nullptr;
    memcpy(GlobalLock(memory), &effect, sizeof effect);
    GlobalUnlock(memory);
    return memory;
}

// Starts with one reference, which belongs to whoever made it; the object deletes itself when the
// count reaches zero, so it must come from new. It holds the paths, and GetData builds a new block
// from them for each request.
struct FileDrop final : IDataObject {
    LONG references = 1;
    std::vector<std::wstring> files;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDataObject)) {
            *out = static_cast<IDataObject *>(this);
            // The pointer handed out is a reference of its own, which the receiver gives back with
            // Release.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is taken from the decrement itself: once it is zero the object is gone, and
        // references can no longer be read.
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    // GetData and QueryGetData both ask here, so they cannot disagree. tymed is a set of bits: a
    // caller that takes TYMED_HGLOBAL or TYMED_ISTREAM is served with global memory.
    static bool Offered(const FORMATETC *format) {
        return (format->cfFormat == CF_HDROP || format->cfFormat == PreferredEffectFormat()) &&
               (format->tymed & TYMED_HGLOBAL) != 0 && format->dwAspect == DVASPECT_CONTENT;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC *format, STGMEDIUM *medium) override {
        if (!Offered(format)) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        // With no object named here, the receiver owns the block and frees it with
        // ReleaseStgMedium.
        medium->pUnkForRelease = nullptr;
        medium->hGlobal = format->cfFormat == CF_HDROP ? MakeDropFiles(files) : MakeEffect(DROPEFFECT_COPY);
        return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC *, STGMEDIUM *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC *format) override {
        return Offered(format) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC *, FORMATETC *out) override {
        // COM wants the target device cleared even when the call is refused.
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC *, STGMEDIUM *, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC **out) override {
        if (direction != DATADIR_GET) return E_NOTIMPL;
        FORMATETC formats[2] = {
            {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
            {static_cast<CLIPFORMAT>(PreferredEffectFormat()), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
        return SHCreateStdEnumFmtEtc(2, formats, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC *, DWORD, IAdviseSink *, DWORD *) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA **) override { return OLE_E_ADVISENOTSUPPORTED; }
};

struct DropSource final : IDropSource {
    LONG references = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **out) override {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDropSource)) {
            *out = static_cast<IDropSource *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    // Esc is looked at first, so it cancels even in the moment the button goes up. With either
    // mouse button still down the drag goes on; with both up the files are dropped.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape) return DRAGDROP_S_CANCEL;
        if ((keys & (MK_LBUTTON | MK_RBUTTON)) == 0) return DRAGDROP_S_DROP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

}  // namespace

HGLOBAL MakeDropFiles(const std::vector<std::wstring> &files) {
    // Counts the closing zero first, then each path with its own. For C:\a and C:\bc that is 1 + 5
    // + 6 = 12 characters after the header.
    size_t characters = 1;
    for (const std::wstring &file : files) characters += file.size() + 1;
    // The zeroed memory supplies the last zero of the list, which the loop below does not write,
    // and clears the header's fields that are not set here.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + characters * sizeof(wchar_t));
    if (memory == nullptr) return nullptr;
    auto *header = static_cast<DROPFILES *>(GlobalLock(memory));
    // Where the paths begin, counted in bytes from the start of the header.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto *at = reinterpret_cast<wchar_t *>(reinterpret_cast<char *>(header) + sizeof(DROPFILES));
    for (const std::wstring &file : files) {
        memcpy(at, file.c_str(), (file.size() + 1) * sizeof(wchar_t));
        at += file.size() + 1;
    }
    GlobalUnlock(memory);
    return memory;
}

IDataObject *MakeFileDrop(const std::vector<std::wstring> &files) {
    auto *drop = new FileDrop;
    drop->files = files;
    return drop;
}

// Runs the whole drag and returns when it is over. The effect counts only after a real drop; a
// cancelled or failed drag gives DROPEFFECT_NONE, whatever was left in effect.
DWORD DragFilesOut(const std::vector<std::wstring> &files) {
    IDataObject *data = MakeFileDrop(files);
    auto *source = new DropSource;
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT result = DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
    source->Release();
    data->Release();
    return result == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

bool CopyFilesToClipboard(const std::vector<std::wstring> &files) {
    IDataObject *data = MakeFileDrop(files);
    const HRESULT result = OleSetClipboard(data);
    // The clipboard keeps the files when tarview goes (its temporary folder
    // does not, so a paste after that finds nothing; Explorer's own
    // archive folders behave the same).
    if (SUCCEEDED(result)) OleFlushClipboard();
    data->Release();
    return SUCCEEDED(result);
}
