// e2e_host.cpp - a Win32 host that meets tarreader.dll the way a product
// host does: LoadLibraryA, GetInterface by name (and by its ordinal), a
// HostStream of its own over a file, and only the five slots of the table.
//
//   e2e_host extract MODULE ARCHIVE MANIFEST OUTDIR REFDIR
//       Lists ARCHIVE and checks the listing against MANIFEST (one line per
//       header, "size<TAB>name", as the system tar wrote them), extracts
//       every member that is not a directory into OUTDIR and compares each
//       file with REFDIR\path, the same member unpacked by the system tar.
//   e2e_host window MODULE ARCHIVE
//       Opens ARCHIVE with a window of its own as the owner.  A watcher
//       thread finds the warning box while the open waits on it and
//       describes it; the open's result follows once the box is gone.
//       tests/win32/window_test.py drives this under Xvfb.
//   e2e_host names MODULE ARCHIVE OUTDIR
//       Extracts every member of ARCHIVE (tests/win32/make_names_archive.py)
//       into OUTDIR: the DLL must refuse each Windows device name, judged in
//       the process's ANSI code page, and write every other name.
//
// Every check prints "ok ..." or "FAIL ..."; the exit code is the number of
// failures (capped), so CTest shows what went wrong without a debugger.
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarreader.h"
#include "resources/strings.h"

namespace {

// Shared by both threads in window mode without a lock: RunWindow makes no check between starting
// the watcher and waiting for it, and a new check there would break that.
int failures = 0;

void Check(bool passed, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs(passed ? "ok " : "FAIL ", stdout);
    vprintf(format, arguments);
    fputc('\n', stdout);
    va_end(arguments);
    // The window test reads this output while the program still runs.
    fflush(stdout);
    if (!passed) ++failures;
}

// ---------------------------------------------------------------------------
// The host's stream: a file handle in the first host word, positions through
// SetFilePointer.  The module never looks at the host words.

struct FileStream {
    HostStream host;  // first, so the module's stream pointer is ours
    int32_t reads;
    int32_t seeks;
    // Compared before and after the extractions by RunExtract, which expects one finish for each
    // extracted file.
    int32_t finishes;
};

// The handle was narrowed to 32 bits by OpenFileStream; this widens it again with zeros.
HANDLE StreamFile(HostStream *stream) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(stream->hostWords[0]));
}

// SetFilePointer answers the new position, so 0 is the success here and becomes 1; its failure
// value is not 0 and becomes 0.
int32_t TR_CALL FileRewind(HostStream *stream) {
    return SetFilePointer(StreamFile(stream), 0, nullptr, FILE_BEGIN) == 0 ? 1 : 0;
}

// Answers the bytes delivered, which is 0 at the end of the file, since ReadFile succeeds there
// with nothing read; -1 is kept for failures. A negative count is refused before the cast, which
// would turn -1 into 4294967295.
int32_t TR_CALL FileRead(HostStream *stream, void *buffer, int32_t count) {
    reinterpret_cast<FileStream *>(stream)->reads += 1;
    DWORD got = 0;
    if (count < 0 || !ReadFile(StreamFile(stream), buffer, static_cast<DWORD>(count), &got, nullptr)) {
        return -1;
    }
    return static_cast<int32_t>(got);
}

// Origin 1 counts from the current position, 2 from the end, and any other value from the start.
// Answers 1 when the pointer moved as asked and 0 when it did not, for example for a target before
// the start of the file.
int32_t TR_CALL FileSeek(HostStream *stream, int32_t position, int32_t origin) {
    reinterpret_cast<FileStream *>(stream)->seeks += 1;
    const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    // INVALID_SET_FILE_POINTER can also be the low half of a real position, so only the last error
    // tells a failure apart. It is cleared first, as an error left by an earlier call would
    // otherwise be taken for this one's.
    SetLastError(NO_ERROR);
    const DWORD now = SetFilePointer(StreamFile(stream), position, nullptr, method);
    return now == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR ? 0 : 1;
}

// Moving by nothing from the current position is how SetFilePointer reports where it stands. Its
// failure value, all bits set, comes out as -1.
int32_t TR_CALL FileTell(HostStream *stream) {
    return static_cast<int32_t>(SetFilePointer(StreamFile(stream), 0, nullptr, FILE_CURRENT));
}

// Only counts. The file has to stay open, because the same stream serves the next extraction;
// CloseFileStream is what closes the handle.
int32_t TR_CALL FileFinish(HostStream *stream) {
    reinterpret_cast<FileStream *>(stream)->finishes += 1;
    return 0;
}

bool OpenFileStream(const char *path, FileStream *stream) {
    memset(stream, 0, sizeof *stream);
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    stream->host.hostWords[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(file));
    stream->host.rewind = FileRewind;
    stream->host.read = FileRead;
    stream->host.unused = nullptr;
    stream->host.seek = FileSeek;
    stream->host.tell = FileTell;
    stream->host.finish = FileFinish;
    return true;
}

void CloseFileStream(FileStream *stream) { CloseHandle(StreamFile(&stream->host)); }

// ---------------------------------------------------------------------------
// Loading the module.

struct LoadedModule {
    // The slots of the table point into this module, so they can be called only until FreeLibrary.
    HMODULE module;
    ReaderInterface table;
};

// For a page of a loaded image, AllocationBase is the address the image was loaded at, which is
// also the value of its HMODULE. An address that VirtualQuery cannot describe fails the size
// comparison and counts as outside.
bool InsideModule(HMODULE module, const void *address) {
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(address, &region, sizeof region) == sizeof region &&
           region.AllocationBase == reinterpret_cast<void *>(module);
}

// Turns a function pointer into the data pointer that %p and VirtualQuery take. The bytes are
// copied because the language does not promise a cast between the two kinds of pointer.
template <typename Function>
const void *Address(Function function) {
    const void *address = nullptr;
    static_assert(sizeof address == sizeof function, "code and data pointers differ");
    memcpy(&address, &function, sizeof address);
    return address;
}

bool LoadModule(const char *path, LoadedModule *loaded) {
    memset(loaded, 0, sizeof *loaded);
    loaded->module = LoadLibraryA(path);
    if (loaded->module == nullptr) {
        Check(false, "LoadLibraryA(%s) (error %lu)", path, static_cast<unsigned long>(GetLastError()));
        return false;
    }
    Check(true, "LoadLibraryA(%s)", path);

    const FARPROC byName = GetProcAddress(loaded->module, "GetInterface");
    const FARPROC byOrdinal = GetProcAddress(loaded->module, MAKEINTRESOURCEA(26));
    Check(byName != nullptr, "GetInterface exported by name");
    Check(byOrdinal == byName, "ordinal 26 is GetInterface (%p, %p)", Address(byOrdinal), Address(byName));
    // Neither the compiler's decorated names nor the module's internals.
    static const char *const kHidden[] = {"GetInterface@4", "_GetInterface@4",         "OpenArchive", "ScanArchive",
                                          "moduleInstance", "ModuleStartNotification", "DllMain"};
    for (const char *name : kHidden) {
        Check(GetProcAddress(loaded->module, name) == nullptr, "%s not exported", name);
    }
    if (byName == nullptr) return false;

    GetInterfaceFunction getInterface = nullptr;
    memcpy(&getInterface, &byName, sizeof getInterface);
    memset(&loaded->table, 0xCD, sizeof loaded->table);
    Check(getInterface(&loaded->table) == &loaded->table, "GetInterface fills the host's table");
    const ReaderInterface &t = loaded->table;
    const void *slots[] = {Address(t.openArchive), Address(t.closeArchive), Address(t.getEntryInfo),
                           Address(t.extractEntry), Address(t.getEntryCount)};
    bool allInside = true;
    for (const void *slot : slots) allInside = allInside && InsideModule(loaded->module, slot);
    Check(allInside, "all five slots point into tarreader.dll");
    return allInside;
}

// The resources a user sees: the string table the warning box loads its
// texts from, and the version shown in the file's properties, which carries
// the build's one version number.
void CheckResources(HMODULE module, const char *path) {
    char text[256];
    LoadStringA(module, TR_TEXT_CAPTION_ID, text, sizeof text);
    Check(strcmp(text, TR_TEXT_CAPTION) == 0, "string %d is \"%s\"", TR_TEXT_CAPTION_ID, text);
    LoadStringA(module, TR_TEXT_WARNING_ID, text, sizeof text);
    Check(strcmp(text, TR_TEXT_WARNING) == 0, "string %d is \"%s\"", TR_TEXT_WARNING_ID, text);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    char *block = static_cast<char *>(malloc(size + 1));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    const bool found = size > 0 && block != nullptr && GetFileVersionInfoA(path, 0, size, block) &&
                       VerQueryValueA(block, "\\", reinterpret_cast<void **>(&fixed), &length) &&
                       length >= sizeof *fixed;
    Check(found, "version resource present");
    if (found) {
        const DWORD major = TARREADER_VERSION_MAJOR;
        const DWORD minor = TARREADER_VERSION_MINOR;
        const DWORD patch = TARREADER_VERSION_PATCH;
        const DWORD high = (major << 16) | minor;
        const DWORD low = patch << 16;
        Check(fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low &&
                  fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low,
              "file and product version %lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
              fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
        Check(fixed->dwFileType == VFT_DLL, "file type DLL");
        struct Expected {
            const char *key;
            const char *value;  // null: any text but an empty one
        };
        const Expected texts[] = {{"ProductName", TR_TEXT_CAPTION},
                                  {"FileVersion", TARREADER_VERSION_TEXT},
                                  {"ProductVersion", TARREADER_VERSION_TEXT},
                                  {"FileDescription", nullptr},
                                  {"OriginalFilename", "tarreader.dll"}};
        for (const Expected &expected : texts) {
            char query[128];
            snprintf(query, sizeof query, "\\StringFileInfo\\040904b0\\%s", expected.key);
            char *value = nullptr;
            UINT valueLength = 0;
            const bool present = VerQueryValueA(block, query, reinterpret_cast<void **>(&value), &valueLength) &&
                                 value != nullptr;
            const bool matches =
                present && (expected.value != nullptr ? strcmp(value, expected.value) == 0 : value[0] != '\0');
            Check(matches, "%s \"%s\"", expected.key, present ? value : "(missing)");
        }
    }
    free(block);
}

// ---------------------------------------------------------------------------
// extract mode

struct ManifestEntry {
    int32_t size;
    char name[260];
};

// Fills entries in file order and answers how many, or -1 when the file cannot be opened. A line
// without a tab takes no slot, and lines past the capacity stay unread. The order has to be that
// of the archive's headers, as RunExtract compares by index.
int ReadManifest(const char *path, ManifestEntry *entries, int capacity) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) return -1;
    int count = 0;
    char line[400];
    while (count < capacity && fgets(line, sizeof line, file) != nullptr) {
        // The file is opened in binary mode, so a carriage return before the newline arrives as it
        // is and would end up in the name.
        line[strcspn(line, "\r\n")] = '\0';
        char *tab = strchr(line, '\t');
        if (tab == nullptr) continue;
        *tab = '\0';
        // The tab is now a zero byte, which splits the line in two: from "513", a tab and
        // "dir/nested.bin" come the size 513 and the name after the tab.
        entries[count].size = atoi(line);
        snprintf(entries[count].name, sizeof entries[count].name, "%s", tab + 1);
        ++count;
    }
    fclose(file);
    return count;
}

// The whole file, or false when it cannot be read.
bool ReadWholeFile(const char *path, char **bytes, DWORD *size) {
    *bytes = nullptr;
    *size = 0;
    HANDLE file =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD length = GetFileSize(file, nullptr);
    char *buffer = static_cast<char *>(malloc(length + 1));
    DWORD got = 0;
    const bool read = buffer != nullptr && ReadFile(file, buffer, length, &got, nullptr) && got == length;
    CloseHandle(file);
    if (!read) {
        free(buffer);
        return false;
    }
    *bytes = buffer;
    *size = length;
    return true;
}

// The size answered is that of the extracted file, even when the contents differ, and 0 when it
// could not be read. If the first read fails the second is skipped and b stays null, which free
// accepts.
bool SameContents(const char *extracted, const char *reference, DWORD *size) {
    char *a = nullptr;
    char *b = nullptr;
    DWORD sizeA = 0;
    DWORD sizeB = 0;
    const bool same = ReadWholeFile(extracted, &a, &sizeA) && ReadWholeFile(reference, &b, &sizeB) &&
                      sizeA == sizeB && memcmp(a, b, sizeA) == 0;
    free(a);
    free(b);
    *size = sizeA;
    return same;
}

// Gives "nested.bin" for "dir/nested.bin", an empty string for "dir/", and the name itself when it
// has no slash. The result points into the argument.
const char *LastComponent(const char *name) {
    const char *slash = strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

// Names in the directory, "." and ".." left out.
int CountDirectory(const char *directory, const char *pattern, char *first, size_t firstSize) {
    char query[MAX_PATH];
    snprintf(query, sizeof query, "%s\\%s", directory, pattern);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(query, &found);
    // No match and a directory that cannot be searched both count as 0.
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
        // Only the first match is kept, enough to name a stray file in the check's message.
        if (count == 0 && first != nullptr) snprintf(first, firstSize, "%s", found.cFileName);
        ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

int RunExtract(const char *modulePath, const char *archivePath, const char *manifestPath, const char *outDirectory,
               const char *referenceDirectory) {
    static ManifestEntry manifest[200];
    const int expected = ReadManifest(manifestPath, manifest, 200);
    Check(expected > 0, "manifest %s has %d entries", manifestPath, expected);
    if (expected <= 0) return 1;

    LoadedModule loaded;
    if (!LoadModule(modulePath, &loaded)) return 1;
    CheckResources(loaded.module, modulePath);
    ReaderInterface &reader = loaded.table;

    FileStream stream;
    if (!OpenFileStream(archivePath, &stream)) {
        Check(false, "open %s (error %lu)", archivePath, static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    ArchiveHandle *handle = nullptr;
    const int32_t opened = reader.openArchive(&stream.host, nullptr, 0x1234, 0, &handle);
    Check(opened == TR_OK && handle != nullptr, "openArchive answers 0 with a handle (%d)", opened);
    if (handle == nullptr) return 1;

    const int32_t count = reader.getEntryCount(handle);
    Check(count == expected, "%d entries, as the system tar wrote (%d)", count, expected);
    int32_t files = 0;
    for (int32_t i = 0; i < count && i < expected; ++i) {
        EntryInfo info;
        memset(&info, 'Z', sizeof info);
        const int32_t got = reader.getEntryInfo(handle, i, &info);
        const bool same = got == TR_OK && strcmp(info.name, manifest[i].name) == 0 && info.size == manifest[i].size;
        Check(same, "entry %d: \"%s\" %d bytes, \"%s\" (tar: \"%s\" %d)", i, info.name, info.size, info.dateText,
              manifest[i].name, manifest[i].size);
        // The fixture stamps every member with one moment; TZ=UTC0 is set
        // for this test, so the local date is known.
        Check(strcmp(info.dateText, "11/14/2023 22:13") == 0, "entry %d dated \"%s\"", i, info.dateText);
    }
    EntryInfo beyond;
    Check(reader.getEntryInfo(handle, count, &beyond) == TR_BAD_INDEX, "index %d is refused", count);

    const int32_t finishesBefore = stream.finishes;
    int32_t extractions = 0;
    for (int32_t i = 0; i < count && i < expected; ++i) {
        const ManifestEntry &entry = manifest[i];
        const bool directory = entry.name[strlen(entry.name) - 1] == '/';
        const int32_t result = reader.extractEntry(handle, i, outDirectory, 0, 0);
        if (directory) {
            // Nothing after the last slash: no file name to write under.
            Check(result == TR_FAILED, "directory entry %d \"%s\" is refused (%d)", i, entry.name, result);
            continue;
        }
        ++files;
        ++extractions;
        Check(result == TR_OK, "extractEntry %d \"%s\" into %s answers 0 (%d)", i, entry.name, outDirectory,
              result);
        char extracted[MAX_PATH];
        char reference[MAX_PATH];
        snprintf(extracted, sizeof extracted, "%s\\%s", outDirectory, LastComponent(entry.name));
        snprintf(reference, sizeof reference, "%s\\%s", referenceDirectory, entry.name);
        for (char *c = reference; *c != '\0'; ++c) {
            if (*c == '/') *c = '\\';
        }
        DWORD size = 0;
        const bool same = SameContents(extracted, reference, &size);
        Check(same && size == static_cast<DWORD>(entry.size), "%s (%lu bytes) equals %s", extracted,
              static_cast<unsigned long>(size), reference);
    }
    Check(stream.finishes - finishesBefore == extractions, "finish called once per extraction (%d)",
          stream.finishes - finishesBefore);
    Check(reader.extractEntry(handle, count, outDirectory, 0, 0) == TR_BAD_INDEX, "extracting index %d is refused",
          count);

    // Exactly the members' files: no temporary file left, nothing beside.
    char stray[MAX_PATH] = "";
    const int present = CountDirectory(outDirectory, "*", nullptr, 0);
    Check(present == files, "%s holds the %d extracted files (%d)", outDirectory, files, present);
    Check(CountDirectory(outDirectory, "*.part", stray, sizeof stray) == 0, "no temporary file left %s", stray);

    reader.closeArchive(handle);
    CloseFileStream(&stream);
    Check(FreeLibrary(loaded.module) != 0, "FreeLibrary");
    printf("%s: %d failures\n", failures == 0 ? "PASSED" : "FAILED", failures);
    return failures < 100 ? failures : 100;
}

// ---------------------------------------------------------------------------
// names mode: each member's data say whether the DLL must write it or refuse
// it ("refuse-1252" and "refuse-utf8" only in that ANSI code page).

bool MustRefuse(const char *said) {
    if (strcmp(said, "refuse") == 0) return true;
    if (strcmp(said, "refuse-1252") == 0) return GetACP() != CP_UTF8;
    if (strcmp(said, "refuse-utf8") == 0) return GetACP() == CP_UTF8;
    return false;
}

int RunNames(const char *modulePath, const char *archivePath, const char *outDirectory) {
    LoadedModule loaded;
    if (!LoadModule(modulePath, &loaded)) return 1;
    ReaderInterface &reader = loaded.table;
    FileStream stream;
    if (!OpenFileStream(archivePath, &stream)) {
        Check(false, "open %s (error %lu)", archivePath, static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    ArchiveHandle *handle = nullptr;
    Check(reader.openArchive(&stream.host, nullptr, 0, 0, &handle) == TR_OK && handle != nullptr, "openArchive");
    if (handle == nullptr) return 1;
    printf("ANSI code page %u\n", GetACP());
    const int32_t count = reader.getEntryCount(handle);
    int written = 0;
    char probe[MAX_PATH];
    for (int32_t i = 0; i < count; ++i) {
        EntryInfo info;
        Check(reader.getEntryInfo(handle, i, &info) == TR_OK, "entry %d", i);
        const int32_t result = reader.extractEntry(handle, i, outDirectory, 0, 0);
        snprintf(probe, sizeof probe, "%s\\%s", outDirectory, info.name);
        char said[32] = "";
        if (result == TR_OK) {
            HANDLE file = CreateFileA(probe, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            DWORD got = 0;
            if (file != INVALID_HANDLE_VALUE) {
                ReadFile(file, said, sizeof said - 1, &got, nullptr);
                CloseHandle(file);
            }
            said[got] = '\0';
            Check(!MustRefuse(said) && said[0] != '\0', "\"%s\" written (%s)", info.name, said);
            ++written;
        } else {
            Check(result == TR_FAILED, "\"%s\" refused with %d", info.name, result);
        }
    }
    // The look-alikes and the other code page's superscripts (two
    // prefixes, three digits, four spellings each) are there, and nothing
    // else: no file, no temporary one, for any device name.
    const int present = CountDirectory(outDirectory, "*", nullptr, 0);
    Check(present == written, "%s holds the %d files written (%d)", outDirectory, written, present);
    const int expected = 9 + 2 * 3 * 4;
    Check(written == expected, "%d members written, %d expected", written, expected);
    reader.closeArchive(handle);
    CloseFileStream(&stream);
    FreeLibrary(loaded.module);
    printf("%s: %d failures\n", failures == 0 ? "PASSED" : "FAILED", failures);
    return failures < 100 ? failures : 100;
}

// ---------------------------------------------------------------------------
// window mode

struct BoxWatch {
    // Lives on RunWindow's stack and is read by the watcher thread, so RunWindow has to wait for
    // the thread before it returns.
    HWND owner;
    // 0 until openArchive is back, then 1. Both threads reach it through Interlocked calls.
    volatile LONG openReturned;
};

// Tallies that DescribeChild adds to, one child at a time; they have to start at 0.
struct BoxChildren {
    int visibleButtons;
    int okButtons;
    int warningTexts;
};

// Called by EnumChildWindows for each child of the box, with the tallies behind the context. It
// answers TRUE on every path because FALSE would end the enumeration early.
BOOL CALLBACK DescribeChild(HWND child, LPARAM context) {
    auto *children = reinterpret_cast<BoxChildren *>(context);
    // The system's box template holds every kind of button; those the box
    // does not use are there but hidden.
    if (!IsWindowVisible(child)) return TRUE;
    char className[64] = "";
    char text[256] = "";
    GetClassNameA(child, className, sizeof className);
    // The box belongs to the main thread, so this text comes through a message that thread has to
    // handle; it can, as the box runs a message loop while it is up.
    GetWindowTextA(child, text, sizeof text);
    printf("box child: class \"%s\" text \"%s\"\n", className, text);
    fflush(stdout);
    // Window class names do not depend on case, so neither does the comparison.
    if (lstrcmpiA(className, "Button") == 0) {
        children->visibleButtons += 1;
        if (strcmp(text, "OK") == 0) children->okButtons += 1;
    }
    // Statics with any other text are printed above but not counted.
    if (lstrcmpiA(className, "Static") == 0 && strcmp(text, TR_TEXT_WARNING) == 0) {
        children->warningTexts += 1;
    }
    return TRUE;
}

// Runs on a thread of its own because the main thread is held in openArchive as long as the box is
// up. It only looks: nothing here closes the box, so the dismissal has to come from outside the
// program.
DWORD WINAPI WatchForBox(LPVOID context) {
    auto *watch = static_cast<BoxWatch *>(context);
    HWND box = nullptr;
    // Bounded: a box that never comes is reported, the open still returns.
    for (int attempt = 0; attempt < 400 && box == nullptr; ++attempt) {
        // Looks through the top-level windows by title alone, up to 400 times with 50 ms between,
        // about 20 seconds in all.
        box = FindWindowA(nullptr, TR_TEXT_CAPTION);
        if (box == nullptr) Sleep(50);
    }
    Check(box != nullptr, "warning box found by its caption");
    if (box == nullptr) return 1;
    // Let the dialog finish creating its controls.
    Sleep(200);
    char caption[256] = "";
    GetWindowTextA(box, caption, sizeof caption);
    Check(strcmp(caption, TR_TEXT_CAPTION) == 0, "box caption \"%s\"", caption);
    BoxChildren children = {0, 0, 0};
    EnumChildWindows(box, DescribeChild, reinterpret_cast<LPARAM>(&children));
    Check(children.visibleButtons == 1 && children.okButtons == 1, "one button, OK (%d buttons)",
          children.visibleButtons);
    Check(children.warningTexts == 1, "box text \"%s\"", TR_TEXT_WARNING);
    // The owner passed to openArchive has to reach the box; without it the box could fall behind
    // the host's window and would not disable it.
    Check(GetWindow(box, GW_OWNER) == watch->owner, "box owned by the host's window");
    Check(!IsWindowEnabled(watch->owner), "host window disabled while the box is up");
    // Exchanging 0 for 0 changes nothing and is a way to read the value atomically.
    Check(InterlockedCompareExchange(&watch->openReturned, 0, 0) == 0, "openArchive still waiting");
    // Comes after every check that needs the box on the screen. A dismissal before this line could
    // take the window away in the middle of them.
    printf("box shown, waiting to be dismissed\n");
    fflush(stdout);
    return 0;
}

LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Opens the archive on the thread that created the owner window, while the watcher examines the
// box. Once the box is dismissed, it checks that the open succeeded with the entries found so far
// and that the owner takes input again.
int RunWindow(const char *modulePath, const char *archivePath) {
    LoadedModule loaded;
    if (!LoadModule(modulePath, &loaded)) return 1;

    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = HostWindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    // The system takes a colour index plus one in place of a brush, so that index 0 is not
    // mistaken for no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "TarreaderE2eHost";
    RegisterClassA(&windowClass);
    HWND owner = CreateWindowExA(0, windowClass.lpszClassName, "tarreader e2e host",
                                 WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 260, nullptr, nullptr,
                                 windowClass.hInstance, nullptr);
    Check(owner != nullptr, "host window created");
    if (owner == nullptr) return 1;

    FileStream stream;
    if (!OpenFileStream(archivePath, &stream)) {
        Check(false, "open %s", archivePath);
        return 1;
    }
    BoxWatch watch = {owner, 0};
    // Started before the open, which does not return until the box is gone; afterwards there would
    // be nothing left to watch.
    HANDLE watcher = CreateThread(nullptr, 0, WatchForBox, &watch, 0, nullptr);

    ArchiveHandle *handle = nullptr;
    const int32_t result = loaded.table.openArchive(&stream.host, owner, 0, 0, &handle);
    // Set before waiting, so a watcher that checks only now sees that the open did not wait for
    // it.
    InterlockedExchange(&watch.openReturned, 1);
    // Longer than the watcher's own limit of about 20 seconds, so when no box comes its failure is
    // counted before the checks below.
    WaitForSingleObject(watcher, 30000);
    CloseHandle(watcher);
    // -1 stands for no handle and cannot be taken for a count of entries.
    const int32_t entries = handle != nullptr ? loaded.table.getEntryCount(handle) : -1;
    printf("result=%d entries=%d\n", result, entries);
    fflush(stdout);
    Check(result == TR_OK && entries == 2, "open answers 0 with the two entries before the bad one");
    Check(IsWindowEnabled(owner) != 0, "host window enabled again");
    // Closed first, while the stream and the window it was opened with still exist.
    if (handle != nullptr) loaded.table.closeArchive(handle);
    CloseFileStream(&stream);
    DestroyWindow(owner);
    return failures < 100 ? failures : 100;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 7 && strcmp(argv[1], "extract") == 0) {
        return RunExtract(argv[2], argv[3], argv[4], argv[5], argv[6]);
    }
    if (argc == 4 && strcmp(argv[1], "window") == 0) return RunWindow(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "names") == 0) return RunNames(argv[2], argv[3], argv[4]);
    fprintf(stderr,
            "usage: e2e_host extract MODULE ARCHIVE MANIFEST OUTDIR REFDIR\n"
            "       e2e_host window MODULE ARCHIVE\n"
            "       e2e_host names MODULE ARCHIVE OUTDIR\n");
    return 64;
}
