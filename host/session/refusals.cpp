// refusals.cpp - what the host says when it will not hand an archive over.
#include "refusals.h"

#include "archive_start.h"
#include "decompress.h"
#include "file_stream.h"
#include "host_platform.h"
#include "member_records.h"
#include "names.h"

// Picks the sentence by opened. The size in bytes is read only for a file that is too large, and
// error only in the other cases, so each must be filled for its own case.
std::string StreamRefusal(int opened, const char *label, bool standardInput, const ArchiveBytes &bytes,
                          const char *error) {
    const std::string archive(label);
    switch (opened) {
    // Standard input is reported only as exceeding the limit, while a file's message gives its
    // actual size.
    case kStreamTooLarge:
        return archive + ": too large (" +
               (standardInput ? "more than " + std::to_string(kLargestArchive) : std::to_string(bytes.size)) +
               " bytes): more than the host's positions reach";
    case kStreamNotAFile:
        return archive + ": cannot read it as an archive: it is " + error;
    // The limit is turned into whole MiB by integer division, so 8388608 would read as 8 and any
    // remainder is dropped. The directory is asked for here because error tells why the write
    // failed, not where.
    case kStreamSpoolFailed: {
        char where[kHostErrorSize];
        HostDescribeTemporaryDirectory(where, sizeof where);
        return archive + ": beyond " + std::to_string(kSpoolInMemory / (1024 * 1024)) +
               " MiB it is kept in a temporary file in " + where + ", which could not be written: " + error;
    }
    // Takes every other answer, so a call with kStreamReady would wrongly read as a failure to
    // open.
    default:
        return archive + (standardInput ? ": cannot read it: " : ": cannot open: ") + error;
    }
}

std::string ReadRefusal(const char *label, const char *reason) {
    return std::string(label) + ": cannot read it: " + reason;
}

// Builds the beginning of the sentence first and lets the kind choose its end. The caller tells
// acceptance from refusal by whether the result is empty.
std::string StartRefusal(const ArchiveStart &start, const CompressionFacts *decodedFrom, bool hostDecodes,
                         const char *label, const std::string &wayRound) {
    // What the archive is, and for one decoded, what it decoded to.
    const std::string archive =
        std::string(label) + ": " +
        (decodedFrom != nullptr ? std::string(decodedFrom->what) + " that decompresses to " : "");
    switch (start.kind) {
    case kStartCompressed: {
        // A compression this build does not decode, where it decodes others:
        // those of which a build may leave some out.  compress, lzop, lrzip
        // and grzip are decoded by none.
        const bool leftOut =
            hostDecodes && decodedFrom == nullptr && !CompressionDecodedByNoBuild(start.compression) &&
            CompressionFactsOf(start.compression)->decodable == 0 && DecodableCompressionsNote()[0] != '\0';
        // The note on what this build decodes goes before the advice. An archive that was decoded
        // once and turned out to be compressed again gets the advice alone, since leftOut requires
        // decodedFrom to be null.
        return archive + start.what + ", not a TAR archive; " +
               (leftOut ? std::string(DecodableCompressionsNote()) + "; " : "") + "decompress it first (" +
               wayRound + ")";
    }
    case kStartOtherArchive:
        return archive + start.what + ", not a TAR archive";
    // The two wordings follow from the beginning: after "decompresses to " a noun must come, after
    // the bare label a verb.
    case kStartNotTar:
        return decodedFrom != nullptr ? archive + "data that do not look like a TAR archive"
                                      : archive + "does not look like a TAR archive";
    // An empty text means the host takes the archive, so a new kind that is to be refused needs a
    // case of its own above.
    default:
        return std::string();
    }
}

// The label and the decoder's message make the whole line for every result but kDecodeTooLarge,
// which alone gets a reason added.
std::string DecodingRefusal(const char *label, int result, const char *message) {
    std::string line = std::string(label) + ": " + message;
    if (result == kDecodeTooLarge) line += ": more than the host's positions reach";
    return line;
}

// Which fields of damage must be filled depends on its kind: size for the two that are too large,
// present and expected for what is cut or too short, key and detail for a pax record.
std::string DamageReport(const ArchiveDamage &damage, const char *label) {
    const std::string entry = std::to_string(damage.entry);
    const std::string at = std::to_string(damage.at);
    switch (damage.kind) {
    case kSizeNotANumber:
        return std::string(label) + ": damaged header at byte " + at + " (entry " + entry +
               "): its size field is not a number; the entries before it are listed";
    case kSizeTooLarge:
        return std::string(label) + ": damaged header at byte " + at + " (entry " + entry +
               "): its size field claims " + std::to_string(damage.size) +
               " bytes, 2 GiB or more; the entries before it are listed";
    // Both cuts read alike, with present and expected counting the part that was cut: entry 3, at
    // 1636, present 100 and expected 512 give "ends inside entry 3 at byte 1636 (only 100 of its
    // 512 bytes are there)".
    case kHeaderCut:
    case kDataCut:
        return std::string(label) + ": ends inside entry " + entry + " at byte " + at + " (only " +
               std::to_string(damage.present) + " of its " + std::to_string(damage.expected) + " bytes are there)";
    // Tar fills a member's data up to a multiple of 512 bytes, so 5000 bytes are followed by 120
    // of padding. A cut there loses none of the member's data, which is why the text says so.
    case kPaddingCut:
        return std::string(label) + ": ends inside the padding after entry " + entry + " at byte " + at +
               " (only " + std::to_string(damage.present) + " of its " + std::to_string(damage.expected) +
               " bytes are there); the archive was cut, though that entry's data are whole";
    case kEndCut:
        return std::string(label) + ": ends inside its end blocks at byte " + at + " (only " +
               std::to_string(damage.present) + " of their " + std::to_string(damage.expected) +
               " bytes are there); the archive was cut";
    // Here the position is that of the record itself, not of the place where the archive ends.
    case kRecordWithoutMember:
        return std::string(label) + ": ends after entry " + entry + ", a record at byte " + at +
               " that describes the member after it, and there is none; the archive was cut";
    // Names neither an entry nor a position: without one full header there is no entry to count.
    case kShorterThanHeader:
        return std::string(label) + ": is shorter than one header (" + std::to_string(damage.present) + " of its " +
               std::to_string(damage.expected) + " bytes are there)";
    case kEndNotEmpty:
        return std::string(label) + ": a block at byte " + at +
               " begins like the end of the archive but is not empty; what follows is not read";
    // The key comes from the archive, so it is printed in its listed form, where a line break in
    // it cannot split the report. A null detail is replaced, because appending a null pointer to a
    // std::string is undefined.
    case kPaxMalformed:
        return std::string(label) + ": malformed pax record at byte " + at + " (entry " + entry + ", key \"" +
               ListedName(damage.key) + "\"): " + (damage.detail != nullptr ? damage.detail : "");
    case kRecordTooLarge:
        return std::string(label) + ": the record at byte " + at + " (entry " + entry + ") holds " +
               std::to_string(damage.size) + " bytes, more than the " + std::to_string(kLargestRecord) +
               " tarhost reads; the member it describes is refused";
    // A kind without a case gives an empty text, which reads as undamaged, so new kinds of damage
    // have to be added above.
    default:
        return std::string();
    }
}

// Fits each failing answer of HostCheckDirectory, since all of them fill error. On
// kHostIsDirectory error is not filled, so this is not to be called then.
std::string DirectoryRefusal(const char *directory, const char *error) {
    return std::string(directory) + ": cannot extract into it: " + error;
}
