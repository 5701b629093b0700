// refusals.cpp - what the host says when it will not hand an archive over.
#include "refusals.h"

// Turns a failed open, a failed read or an unsuitable first block into one message that begins
// with the archive's label; the text is returned, not printed, and an empty string means no
// refusal.
std::string StreamRefusal(int opened, const char *label, bool standardInput, const ArchiveBytes &bytes,
                          const char *error) {
    const std::string archive(label);
    switch (opened) {
    case kStreamTooLarge:
        return archive + ": too large (" + (standardInput ? "more than " + std::to_string(kLargestArchive)
                                                          : std::to_string(bytes.size)) +
               " bytes): archives of 2 GiB or more cannot be read, positions are 32-bit";
    // error must be a noun phrase here, as HostOpenFile gives: "a FIFO" ends the sentence "it is a
    // FIFO".
    case kStreamNotAFile:
        return archive + ": cannot read it as an archive: it is " + error;
    default:
        return archive + (standardInput ? ": cannot read it: " : ": cannot open: ") + error;
    }
}

std::string ReadRefusal(const char *label, const char *reason) {
    return std::string(label) + ": cannot read it: " + reason;
}

std::string StartRefusal(const ArchiveStart &start, const char *label, const std::string &wayRound) {
    switch (start.kind) {
    // start.what is appended unchecked, so it must not be null for this kind or the next;
    // JudgeArchiveStart takes it from the matching signature.
    case kStartCompressed:
        return std::string(label) + ": " + start.what + ", not a TAR archive; decompress it first (" + wayRound + ")";
    case kStartOtherArchive:
        return std::string(label) + ": " + start.what + ", not a TAR archive";
    case kStartNotTar:
        return std::string(label) + ": does not look like a TAR archive";
    // kStartTar and kStartEmpty end here.
    default:
        return std::string();
    }
}
