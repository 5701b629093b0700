/*
 * extraction.h - what becomes of an entry when a host of ours extracts it:
 * the file it goes to, whether "all" includes it, the files a run has
 * already written (a later entry never replaces one of those), and, when
 * the module refused it, why, as far as the host can tell from the name and
 * from reading the entry's header itself.
 */
#ifndef HOSTCORE_EXTRACTION_H
#define HOSTCORE_EXTRACTION_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>

#include "host_platform.h"
#include "reader.h"
#include "tar_headers.h"
#include "tarformat/names.h"
#include "tarreader.h"

// Where the module puts a member: the name after its last '/', else after
// its last '\\'; on Windows, after a leading drive of a name that has no
// directory.
inline const char *ExtractedFileName(const char *displayName) {
    return tarformat::ExtractedFileName(displayName, kHostWindowsNames);
}

// A directory by its type byte when facts are known, else by its listed name.
bool IsDirectoryEntry(const EntryInfo &entry, const EntryFacts *facts);

// Whether extracting "all" includes the entry: every one but directories
// and the records that only say something about the header after them,
// which are no members of their own.
bool ExtractedByAll(const EntryInfo &entry, const EntryFacts &facts);

// For the header-only types other than directories: "it is a symbolic link
// to NAME, which has no data of its own; nothing to extract".  Empty for
// every other entry.
std::string Dataless(const EntryFacts &facts);

// "the path of its file would be longer than the module's limit of 259
// bytes".
std::string TargetPathTooLong();

// Why the module answered 1 for an entry extracted into directory: by the
// entry's name, by what its header says, by where the archive (of
// archiveSize bytes) ends, by what became of the reads of the stream the
// extraction went through, and when the data are whole, by what the system
// shows of what stopped the write (WriteFailureCause, which names the
// directory as shown when that is given).
std::string ExplainFailure(const EntryInfo &entry, const EntryFacts &facts, const char *directory,
                           int64_t archiveSize, const ReadFailure &read, const char *shown = nullptr);

// Why a non-zero answer other than 1 came back.
std::string ExplainResult(int32_t result, const ReadFailure &read);

// The files a run wrote, by their names folded as the system folds them
// (HostFoldedName): names that are one file fold alike, so only the few of
// the same key need asking HostSameFileName, and a thousand files cost a
// thousand look-ups rather than half a million comparisons.
struct Written {
    std::string fileName;
    int32_t index;
};
using WrittenFiles = std::unordered_multimap<std::string, Written>;

void NoteWritten(WrittenFiles *written, const char *fileName, int32_t index);
// The earlier entry of this run that wrote fileName, or -1.
int32_t WrittenBy(const WrittenFiles &written, const char *fileName);

// "DIR\NAME was written from entry 3 (docs/a.txt) in this run": why a later
// entry of that file name is left out.
std::string WrittenEarlier(const char *directory, const char *fileName, int32_t earlier,
                           const EntryInfo &earlierEntry);

// For a run of every member of a full listing whose archive holds more
// headers than the module lists: "only the first 1000 entries could be
// reached: the archive holds 1500, and the module lists no more".
std::string UnreachedEntries(int64_t headers);

#endif
