/*
 * extraction.h - what becomes of an entry when a host of ours extracts it:
 * the file it goes to, and, when the module refused it, why, as far as the host can tell from the name and
 * from reading the entry's header itself.
 */
#ifndef TARREADER_HOST_EXTRACT_EXTRACTION_H
#define TARREADER_HOST_EXTRACT_EXTRACTION_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "host_platform.h"
#include "tar_headers.h"
#include "tarformat/names.h"
#include "tarreader.h"

struct ReadFailure;

// Where the module puts a member: the name after its last '/', else after
// its last '\\'; on Windows, after a leading drive of a name that has no
// directory.
inline const char *ExtractedFileName(const char *displayName) {
    return tarformat::ExtractedFileName(displayName, kHostWindowsNames);
}

// A directory by its type byte when facts are known, else by its listed name.
bool IsDirectoryEntry(const EntryInfo &entry, const EntryFacts *facts);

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

// What a module result means, for messages.
const char *ResultMeaning(int32_t result);

// "; reading the archive failed: REASON" when it did, else empty: the end
// of a message about a failed module call.
std::string StreamFailure(const ReadFailure &read);

// Why a non-zero answer other than 1 came back.
std::string ExplainResult(int32_t result, const ReadFailure &read);

// "DIR\NAME was written from entry 3 (docs/a.txt) in this run": why a later
// entry of that file name is left out.
std::string WrittenEarlier(const char *directory, const char *fileName, int32_t earlier,
                           const EntryInfo &earlierEntry);


#endif
