// extraction.cpp - the rules an extraction run follows, and its explanations.
#include "extraction.h"

#include <stdio.h>
#include <string.h>

#include "host_platform.h"
#include "names.h"
#include "write_failure.h"

// A trailing slash is enough by itself, so this works with facts null or not known. The length
// test keeps an empty name from indexing before its start.
bool IsDirectoryEntry(const EntryInfo &entry, const EntryFacts *facts) {
    const size_t length = strlen(entry.name);
    if (length > 0 && entry.name[length - 1] == '/') return true;
    return facts != nullptr && facts->known && facts->directory;
}

// Facts that are not known exclude nothing here: such an entry counts unless its name ends in a
// slash.
bool ExtractedByAll(const EntryInfo &entry, const EntryFacts &facts) {
    if (IsDirectoryEntry(entry, &facts)) return false;
    return !(facts.known && IsExtensionRecord(facts.type));
}

// An empty result means no objection, which is also the answer when the type is not known;
// ExplainFailure then goes on to its next check.
std::string Dataless(const EntryFacts &facts) {
    const char *kind = facts.known ? DatalessKind(facts.type) : nullptr;
    if (kind == nullptr) return std::string();
    std::string why = std::string("it is ") + kind;
    if (!facts.linkTarget.empty()) why += " to " + ListedName(facts.linkTarget.c_str());
    return why + ", which has no data of its own; nothing to extract";
}

// The first reason that applies is returned, so the order matters: name and path checks come
// first, then the member's type, then missing archive data, a failed read, and last the writing
// side.
std::string ExplainFailure(const EntryInfo &entry, const EntryFacts &facts, const char *directory,
                           int64_t archiveSize, const ReadFailure &read) {
    const char *fileName = ExtractedFileName(entry.name);
    if (IsDirectoryEntry(entry, &facts)) return "it is a directory; nothing to extract";
    if (!HostFileNameAllowed(fileName)) {
        return "its file name " + ListedName(fileName) + " is not allowed here";
    }
    if (!HostFileNameUsable(fileName)) {
        return "its file name " + ListedName(fileName) + " cannot name a file on this system";
    }
    if (!tarformat::TargetPathFits(strlen(directory), strlen(fileName))) {
        char limit[96];
        snprintf(limit, sizeof limit, "%lld bytes", static_cast<long long>(tarformat::kTargetPathSize) - 1);
        return std::string("the path of its file would be longer than the module's limit of ") + limit;
    }
    if (facts.known) {
        const std::string dataless = Dataless(facts);
        if (!dataless.empty()) return dataless;
        if (const char *kind = StoredNotAsFile(facts.type)) return std::string("it is ") + kind;
        if (facts.dataOffset + facts.size > archiveSize) {
            // With data at 1024, a size of 5000 and an archive of 3000 bytes, 1976 bytes are
            // present. An archive ending before the data starts gives 0, not a negative count.
            const int64_t present = archiveSize > facts.dataOffset ? archiveSize - facts.dataOffset : 0;
            char detail[128];
            snprintf(detail, sizeof detail, "only %lld of its %lld bytes are there", static_cast<long long>(present),
                     static_cast<long long>(facts.size));
            return std::string("it could not be written in full: the archive ends inside it (") + detail + ")";
        }
    }
    if (read.failed) return "it could not be written in full: reading the archive failed: " + read.reason;
    // The archive holds the whole member: what stopped the write is on the
    // writing side.
    const std::string cause = WriteFailureCause(directory, fileName, entry.size);
    if (!cause.empty()) return cause;
    // Known facts have passed the size check above, so the data can be called whole. Without them
    // a cut-off archive is still possible, and the last message names both causes.
    if (facts.known) {
        return "its data are whole in the archive, but writing its file failed for a reason the system does not "
               "show";
    }
    return "it could not be written in full (the archive ends inside it, or writing failed)";
}

std::string ExplainResult(int32_t result, const ReadFailure &read) {
    return "result " + std::to_string(result) + " (" + ResultMeaning(result) + ")" + StreamFailure(read);
}

namespace {

// Folds only A to Z, so "Read.TXT" gives "read.txt" and other bytes stay as they are. NoteWritten
// and WrittenBy must build their keys the same way.
std::string FoldedName(const char *fileName) {
    std::string key(fileName);
    for (char &c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace

void NoteWritten(WrittenFiles *written, const char *fileName, int32_t index) {
    written->emplace(FoldedName(fileName), Written{fileName, index});
}

// The folded key only gathers candidates; HostSameFileName decides. "A.txt" and "a.txt" share a
// key but match only if the host treats them as one file. Returns -1 when none matches.
int32_t WrittenBy(const WrittenFiles &written, const char *fileName) {
    const auto same = written.equal_range(FoldedName(fileName));
    for (auto at = same.first; at != same.second; ++at) {
        if (HostSameFileName(at->second.fileName.c_str(), fileName)) return at->second.index;
    }
    return -1;
}

// The caller must pass the entry that belongs to index earlier; nothing here checks that they
// agree.
std::string WrittenEarlier(const char *directory, const char *fileName, int32_t earlier,
                           const EntryInfo &earlierEntry) {
    return std::string(directory) + kHostSeparator + ListedName(fileName) + " was written from entry " +
           std::to_string(earlier) + " (" + ListedName(earlierEntry.name) + ") in this run";
}

// Does not compare headers with TR_MAX_ENTRIES, so the text is true only when the caller has found
// more headers than that.
std::string UnreachedEntries(int64_t headers) {
    return "only the first " + std::to_string(TR_MAX_ENTRIES) + " entries could be reached: the archive holds " +
           std::to_string(headers) + ", and the module lists no more";
}
