// extraction.cpp - the rules an extraction run follows, and its explanations.
#include "extraction.h"

#include <stdio.h>
#include <string.h>

#include "member_kinds.h"
#include "path_rules.h"
#include "read_failure.h"
#include "host_platform.h"
#include "name_refusal.h"
#include "names.h"
#include "write_failure.h"

// Turns what is known of an entry into sentences that say why nothing, or not all of it, was
// extracted. ExplainFailure is the centre: it tries one cause after another and returns the first
// that fits, taking IsDirectoryEntry, Dataless and TargetPathTooLong as steps. ExplainResult words
// the other module answers through ResultMeaning and StreamFailure. The functions keep no state
// between calls, and an empty string from Dataless or StreamFailure means there is nothing to say.
bool IsDirectoryEntry(const EntryInfo &entry, const EntryFacts *facts) {
    // The type byte decides, not the listed name: GNU tar cuts a long name
    // at its first 100 bytes, which may end in a slash.
    if (facts != nullptr && facts->known) return MemberTypeOf(*facts) == kMemberDirectory;
    // An empty name must fail the length test first, or length - 1 would wrap around and index far
    // outside the name.
    const size_t length = strlen(entry.name);
    return length > 0 && entry.name[length - 1] == '/';
}

// Unknown facts give no kind and so an empty answer, which callers must test for before using the
// text.
std::string Dataless(const EntryFacts &facts) {
    const char *kind = facts.known ? DatalessKind(facts.type) : nullptr;
    if (kind == nullptr) return std::string();
    std::string why = std::string("it is ") + kind;
    if (!facts.linkTarget.empty()) why += " to " + ListedName(facts.linkTarget.c_str());
    return why + ", which has no data of its own; nothing to extract";
}

std::string TargetPathTooLong() {
    char limit[96];
    snprintf(limit, sizeof limit, "%lld bytes", static_cast<long long>(tarformat::kTargetPathSize) - 1);
    return std::string("the path of its file would be longer than the module's limit of ") + limit;
}

// The order of the tests decides the answer: causes found in the entry's name and header come
// before those in the archive and the disk. Without known facts the header tests are skipped, and
// the last, vaguer sentence is what remains.
std::string ExplainFailure(const EntryInfo &entry, const EntryFacts &facts, const char *directory,
                           int64_t archiveSize, const ReadFailure &read, const char *shown) {
    const char *fileName = ExtractedFileName(entry.name);
    if (IsDirectoryEntry(entry, &facts)) return "it is a directory; nothing to extract";
    if (const std::string refused = FileNameRefusal(fileName); !refused.empty()) {
        return "its file name " + ListedName(fileName) + " is not allowed here: " + refused;
    }
    if (!tarformat::TargetPathFits(strlen(directory), strlen(fileName))) return TargetPathTooLong();
    if (facts.known) {
        const std::string dataless = Dataless(facts);
        if (!dataless.empty()) return dataless;
        if (const char *kind = StoredNotAsFile(facts.type)) return std::string("it is ") + kind;
        // With data at 1024, a size of 5000 and an archive of 3000 bytes, 6024 > 3000, so 1976 of
        // 5000 are there. An archive ending before the data gives 0, not a negative count.
        if (facts.dataOffset + facts.size > archiveSize) {
            const int64_t present = archiveSize > facts.dataOffset ? archiveSize - facts.dataOffset : 0;
            char detail[128];
            snprintf(detail, sizeof detail, "only %lld of its %lld bytes are there",
                     static_cast<long long>(present), static_cast<long long>(facts.size));
            return std::string("it could not be written in full: the archive ends inside it (") + detail + ")";
        }
    }
    // Tested after the archive's end, so that a cut-off member is reported with its byte counts.
    if (read.failed) return "it could not be written in full: reading the archive failed: " + read.reason;
    // The archive holds the whole member: what stopped the write is on the
    // writing side.
    const std::string cause = WriteFailureCause(directory, fileName, entry.size, shown);
    if (!cause.empty()) return cause;
    if (facts.known) {
        return "its data are whole in the archive, but writing its file failed for a reason the system does not "
               "show";
    }
    return "it could not be written in full (the archive ends inside it, or writing failed)";
}

const char *ResultMeaning(int32_t result) {
    switch (result) {
    case TR_FAILED:
        return "stream or file failure, or refused name or path";
    case TR_BAD_INDEX:
        return "bad index, or out of memory";
    case TR_OPEN_FAILED:
        return "the archive could not be opened";
    // TR_OK lands here too, so ask only about failures.
    default:
        return "not a result the module documents";
    }
}

std::string StreamFailure(const ReadFailure &read) {
    if (!read.failed) return std::string();
    return "; reading the archive failed: " + read.reason;
}

std::string ExplainResult(int32_t result, const ReadFailure &read) {
    return "result " + std::to_string(result) + " (" + ResultMeaning(result) + ")" + StreamFailure(read);
}

// The caller must pass the entry that earlier numbers: the two are not checked against each other.
std::string WrittenEarlier(const char *directory, const char *fileName, int32_t earlier,
                           const EntryInfo &earlierEntry) {
    return std::string(directory) + kHostSeparator + ListedName(fileName) + " was written from entry " +
           std::to_string(earlier) + " (" + ListedName(earlierEntry.name) + ") in this run";
}
