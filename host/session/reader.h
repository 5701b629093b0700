/*
 * reader.h - the module as every host of ours meets it: loaded at run time
 * by path, known only through the five operations GetInterface hands out,
 * and asked once for everything it lists.  Each step that can fail says why
 * in a sentence the front end shows as it is (tarhost on standard error,
 * tarview in a message box).
 */
#ifndef TARREADER_HOST_SESSION_READER_H
#define TARREADER_HOST_SESSION_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tarreader.h"

struct FileStream;

constexpr size_t kReaderPathBytes = 4096;

struct Reader {
    void *library = nullptr;
    ReaderInterface table{};
    char path[kReaderPathBytes] = {};  // the module's file, set by the caller
};

// Loads the module at reader->path and takes its table; false with the
// reason in problem (reader->library stays null or is unloaded again by
// UnloadReader).
bool LoadReader(Reader *reader, std::string *problem);
// Loads the module from where a host looks for it when it is not told
// (HostLoadDefaultModule: beside the executable, where the install rules put
// it, the system's library search), with reader->path set to what was
// loaded.  false with the reason in problem; found says whether any of
// those places had a module at all.
bool LoadDefaultReader(Reader *reader, const char *argv0, std::string *problem, bool *found);
void UnloadReader(Reader *reader);

enum ListResult {
    kListed = 0,
    kListRefused = 1,     // the module could not open the archive
    kListModuleFault = 2  // it answered what it never may
};

// Opens the archive through moduleStream (source's slots, or a wrapper of
// them whose reads go to source) with owner as the warning box's owner, and
// fetches every entry, with the texts terminated.  source's read failure is
// taken before the open and after it.  On kListed *handle is
// the open handle; otherwise problem says what went wrong, naming the
// archive by label, and *handle is null when the open itself failed.
int ListWithModule(const Reader &reader, HostStream *moduleStream, FileStream *source, void *owner,
                   const char *label, ArchiveHandle **handle, std::vector<EntryInfo> *entries,
                   std::string *problem);

#endif
