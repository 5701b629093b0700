// fake_module.cpp - stand-ins for the reader module, so that the suite can
// see what tarhost says about answers the real module gives only on rare
// failures.  TARHOST_FAKE picks the answer: "table=null" (GetInterface
// fills nothing), "open=N" (openArchive answers N), "extract=N" (every
// extraction answers N).  With TARHOST_FAKE_OPENS naming a file, every
// openArchive adds a line to it, so that the suite can count the handles a
// run opens (one of its own and one for each window of entries its
// extractions go through), and every extraction a line with the number of
// threads the process has then.  Built with
// FAKE_WITHOUT_INTERFACE it is a library with no GetInterface at all.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarreader.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef FAKE_WITHOUT_INTERFACE

extern "C" FAKE_EXPORT int NotTheReader(void) { return 0; }

#else

namespace {

struct FakeEntry {
    const char *name;
    int32_t size;
};
const FakeEntry kEntries[] = {{"first.txt", 3}, {"second.txt", 4}};
constexpr int32_t kEntryCount = 2;

// The threads of this process, or 0 when the system does not say.
int ThreadCount() {
    int threads = 0;
#if defined(_WIN32)
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++threads;
    }
    CloseHandle(snapshot);
#else
    if (FILE *status = fopen("/proc/self/status", "r")) {
        char text[256];
        while (fgets(text, sizeof text, status) != nullptr) {
            if (sscanf(text, "Threads: %d", &threads) == 1) break;
        }
        fclose(status);
    }
#endif
    return threads;
}

void Note(const char *line) {
    if (const char *notes = getenv("TARHOST_FAKE_OPENS")) {
        if (FILE *log = fopen(notes, "a")) {
            fputs(line, log);
            fclose(log);
        }
    }
}

// The number after "key=" in TARHOST_FAKE, or fallback.
int32_t Chosen(const char *key, int32_t fallback) {
    const char *choice = getenv("TARHOST_FAKE");
    const size_t length = strlen(key);
    if (choice == nullptr || strncmp(choice, key, length) != 0 || choice[length] != '=') return fallback;
    return static_cast<int32_t>(atoi(choice + length + 1));
}

int32_t TR_CALL Open(HostStream *stream, void *ownerWindow, int32_t hostValue, int32_t reserved,
                     ArchiveHandle **handleOut) {
    (void)stream;
    (void)ownerWindow;
    (void)hostValue;
    (void)reserved;
    // A run opens its handles one after the other, before any worker runs.
    Note("open\n");
    static int anyHandle;
    const int32_t result = Chosen("open", TR_OK);
    *handleOut = result == TR_OK ? reinterpret_cast<ArchiveHandle *>(&anyHandle) : nullptr;
    return result;
}

void TR_CALL Close(ArchiveHandle *handle) { (void)handle; }

int32_t TR_CALL Info(ArchiveHandle *handle, int32_t index, EntryInfo *info) {
    (void)handle;
    if (index < 0 || index >= kEntryCount) return TR_BAD_INDEX;
    memset(info, 0, sizeof *info);
    strcpy(info->name, kEntries[index].name);
    strcpy(info->dateText, "01/02/2003 04:05");
    info->size = kEntries[index].size;
    return TR_OK;
}

int32_t TR_CALL Extract(ArchiveHandle *handle, int32_t index, const char *directory, int32_t reserved1,
                        int32_t reserved2) {
    (void)handle;
    (void)index;
    (void)directory;
    (void)reserved1;
    (void)reserved2;
    // Workers are started before the first extraction and end only once
    // every job is taken, so the first one sees all of them.
    char line[64];
    snprintf(line, sizeof line, "extract, %d threads\n", ThreadCount());
    Note(line);
    return Chosen("extract", TR_OK);
}

int32_t TR_CALL Count(ArchiveHandle *handle) {
    (void)handle;
    return kEntryCount;
}

}  // namespace

extern "C" FAKE_EXPORT ReaderInterface *TR_CALL GetInterface(ReaderInterface *table) {
    const char *choice = getenv("TARHOST_FAKE");
    if (choice != nullptr && strcmp(choice, "table=null") == 0) return nullptr;
    table->openArchive = Open;
    table->closeArchive = Close;
    table->getEntryInfo = Info;
    table->extractEntry = Extract;
    table->getEntryCount = Count;
    return table;
}

#endif
