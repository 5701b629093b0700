// tar_headers.cpp - the host's own look at the archive: the first block's
// verdict and the walk over the headers.  It knows the header fields a host
// can know from any TAR description, plus where the module's extended layout
// puts its marker and size; it reads nothing beyond that.
#include "tar_headers.h"

#include <string.h>

namespace {

// Standard (v7, ustar, GNU) header fields.
constexpr int32_t kNameWidth = 100;
constexpr int32_t kSizeOffset = 124;
constexpr int32_t kNumberWidth = 12;
constexpr int32_t kChecksumOffset = 148;
constexpr int32_t kChecksumWidth = 8;
constexpr int32_t kTypeOffset = 156;
constexpr int32_t kLinkOffset = 157;
constexpr int32_t kLinkWidth = 100;

// The module's extended layout: a marker text at 260 instead of ustar's
// magic, no checksum, the name up to the marker and the size at 332.
constexpr int32_t kMarkerOffset = 260;
constexpr char kMarker[] = "Quorvendalix - Extended TAR Format";
constexpr int32_t kMarkerLength = sizeof kMarker - 1;
constexpr int32_t kExtendedNameWidth = 260;
constexpr int32_t kExtendedSizeOffset = 332;

// The module shows a longer name as "..." and its last characters.
constexpr size_t kEllipsisLength = 3;

static_assert(kMarkerOffset + kMarkerLength <= kExtendedSizeOffset, "marker before the size");
static_assert(kExtendedSizeOffset + kNumberWidth <= kTarBlock, "fields inside the block");

struct Signature {
    const char *bytes;
    int32_t length;
    int kind;
    const char *what;
    const char *command;
};

// The formats people meet in place of a TAR archive, by their first bytes.
const Signature kSignatures[] = {
    {"\x1f\x8b", 2, kStartCompressed, "gzip-compressed data", "gzip -dc"},
    {"BZh", 3, kStartCompressed, "bzip2-compressed data", "bzip2 -dc"},
    {"\xfd" "7zXZ\x00", 6, kStartCompressed, "xz-compressed data", "xz -dc"},
    {"\x28\xb5\x2f\xfd", 4, kStartCompressed, "zstd-compressed data", "zstd -dc"},
    {"\x04\x22\x4d\x18", 4, kStartCompressed, "lz4-compressed data", "lz4 -dc"},
    {"\x02\x21\x4c\x18", 4, kStartCompressed, "lz4-compressed data", "lz4 -dc"},  // lz4 -l
    {"\x1f\x9d", 2, kStartCompressed, "compress'd data (.Z)", "uncompress -c"},
    {"PK\x03\x04", 4, kStartOtherArchive, "a zip archive", nullptr},
    {"PK\x05\x06", 4, kStartOtherArchive, "a zip archive", nullptr},  // an empty one
    {"PK\x07\x08", 4, kStartOtherArchive, "a zip archive", nullptr},  // split
    {"7z\xbc\xaf\x27\x1c", 6, kStartOtherArchive, "a 7z archive", nullptr},
};

bool IsOctalDigit(unsigned char c) { return c >= '0' && c <= '7'; }

bool HasMarker(const unsigned char *block) {
    return memcmp(block + kMarkerOffset, kMarker, static_cast<size_t>(kMarkerLength)) == 0;
}

// tar stores the sum of the header's bytes, the checksum field counted as
// eight spaces.  Early writers summed signed chars, so readers accept the
// signed sum as well as the unsigned one.
bool ChecksumMatches(const unsigned char *block) {
    const unsigned char *field = block + kChecksumOffset;
    int32_t i = 0;
    while (i < kChecksumWidth && field[i] == ' ') ++i;
    int64_t stored = 0;
    int32_t digits = 0;
    for (; i < kChecksumWidth && IsOctalDigit(field[i]); ++i, ++digits) stored = stored * 8 + (field[i] - '0');
    // The digits end at a zero byte, a space or the field's end.
    if (digits == 0 || (i < kChecksumWidth && field[i] != 0 && field[i] != ' ')) return false;
    int64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (int32_t at = 0; at < kTarBlock; ++at) {
        const bool inField = at >= kChecksumOffset && at < kChecksumOffset + kChecksumWidth;
        const unsigned char c = inField ? ' ' : block[at];
        unsignedSum += c;
        signedSum += static_cast<signed char>(c);
    }
    return stored == unsignedSum || stored == signedSum;
}

// The name as the module lists it.
std::string DisplayName(const unsigned char *block, bool extended) {
    const size_t width = static_cast<size_t>(extended ? kExtendedNameWidth : kNameWidth);
    const auto *text = reinterpret_cast<const char *>(block);
    const size_t length = strnlen(text, width);
    const size_t shown = static_cast<size_t>(TR_DISPLAY_NAME_MAX);
    if (length <= shown) return std::string(text, length);
    const size_t tail = shown - kEllipsisLength;
    return "..." + std::string(text + length - tail, tail);
}

}  // namespace

ArchiveStart JudgeArchiveStart(const unsigned char *block, int32_t length) {
    unsigned char padded[kTarBlock] = {};
    const int32_t have = length < kTarBlock ? length : kTarBlock;
    if (have > 0) memcpy(padded, block, static_cast<size_t>(have));
    bool allZero = true;
    for (int32_t i = 0; i < have && allZero; ++i) allZero = padded[i] == 0;
    if (allZero) return {kStartEmpty, nullptr, nullptr};
    // A header that checks out is TAR, whatever its first bytes resemble: a
    // member may well be called "PK..." or "BZh...".
    if (HasMarker(padded) || ChecksumMatches(padded)) return {kStartTar, nullptr, nullptr};
    for (const Signature &signature : kSignatures) {
        if (have >= signature.length && memcmp(padded, signature.bytes, static_cast<size_t>(signature.length)) == 0) {
            return {signature.kind, signature.what, signature.command};
        }
    }
    return {kStartNotTar, nullptr, nullptr};
}

namespace {

// One header as the walk meets it.
struct HeaderStep {
    unsigned char block[kTarBlock];
    bool extended;
    unsigned char type;
    std::string name;
    bool oldStyleDirectory;
    int64_t size;
    int64_t dataOffset;
    int64_t next;  // where the header after it begins
};

// Reads the header at offset.  False where the module's scan ends: nothing
// more to read, a block that begins with a zero byte, or a header it warns
// about and stops at.
bool StepHeader(FileStream *stream, int64_t offset, HeaderStep *step) {
    const int32_t got = FileStreamReadAt(stream, offset, step->block, kTarBlock);
    if (got <= 0) return false;
    if (got < kTarBlock) memset(step->block + got, 0, static_cast<size_t>(kTarBlock - got));
    if (step->block[0] == 0) return false;
    const HeaderVerdict verdict = JudgeHeader(step->block, offset);
    if (verdict.kind != kUndamaged) return false;
    step->extended = HasMarker(step->block);
    step->size = verdict.size;
    step->type = step->extended ? '0' : step->block[kTypeOffset];
    step->name = DisplayName(step->block, step->extended);
    step->oldStyleDirectory = !step->extended && step->type == 0 && !step->name.empty() && step->name.back() == '/';
    step->dataOffset = offset + got;
    step->next = step->dataOffset + (verdict.data + kTarBlock - 1) / kTarBlock * kTarBlock;
    return true;
}

}  // namespace

HeaderVerdict JudgeHeader(const unsigned char *block, int64_t at) {
    // Every header the module reads passes here first, a hundred thousand
    // for a large listing: the size field is judged and read in one pass,
    // with the rules of SizeFieldValid and ParseSize together (only a space
    // may come before the digits, and a space or zero byte ends them).
    HeaderVerdict verdict;
    const bool extended = block[kMarkerOffset] == static_cast<unsigned char>(kMarker[0]) && HasMarker(block);
    const unsigned char *sizeField = block + (extended ? kExtendedSizeOffset : kSizeOffset);
    bool started = false;
    bool ended = false;
    int64_t size = 0;
    for (int32_t i = 0; i < kNumberWidth; ++i) {
        const unsigned char c = sizeField[i];
        if (IsOctalDigit(c)) {
            if (!ended) size = size * 8 + (c - '0');
            started = true;
        } else if (c == 0 || (c == ' ' && started)) {
            ended = true;
        } else if (c != ' ') {
            verdict.kind = kSizeNotANumber;
            return verdict;
        }
    }
    verdict.size = size;
    const unsigned char type = extended ? '0' : block[kTypeOffset];
    bool dataless = !extended && type >= '1' && type <= '6';
    // Only an old-style header (type 0) says "directory" by its name's '/'.
    if (!extended && type == 0) {
        const size_t nameLength = strnlen(reinterpret_cast<const char *>(block), static_cast<size_t>(kNameWidth));
        dataless = nameLength > 0 && block[nameLength - 1] == '/';
    }
    verdict.data = dataless ? 0 : verdict.size;
    const int64_t next = at + kTarBlock + (verdict.data + kTarBlock - 1) / kTarBlock * kTarBlock;
    if (verdict.size > kLargestArchive || next > kLargestArchive) verdict.kind = kSizeTooLarge;
    return verdict;
}

void WalkHeaders(FileStream *stream, const std::vector<EntryInfo> &listed, ArchiveWalk *walk) {
    walk->done = true;
    walk->entries.assign(listed.size(), EntryFacts{});
    walk->headers = 0;
    int64_t offset = 0;
    HeaderStep step;
    while (StepHeader(stream, offset, &step)) {
        const auto index = static_cast<size_t>(walk->headers);
        if (index < listed.size() && step.name == listed[index].name) {
            EntryFacts &facts = walk->entries[index];
            facts.known = true;
            facts.type = step.type;
            facts.directory = step.type == '5' || step.oldStyleDirectory;
            facts.dataOffset = step.dataOffset;
            facts.size = step.size;
            if (step.type == '1' || step.type == '2') {
                const auto *link = reinterpret_cast<const char *>(step.block + kLinkOffset);
                facts.linkTarget.assign(link, strnlen(link, static_cast<size_t>(kLinkWidth)));
            }
        }
        ++walk->headers;
        offset = step.next;
    }
}

int64_t ListedEntriesEnd(FileStream *stream, const std::vector<EntryInfo> &listed) {
    int64_t offset = 0;
    HeaderStep step;
    for (const EntryInfo &entry : listed) {
        if (!StepHeader(stream, offset, &step) || step.name != entry.name) return -1;
        offset = step.next;
    }
    return offset;
}

const char *DatalessKind(unsigned char type) {
    switch (type) {
    case '1': return "a hard link";
    case '2': return "a symbolic link";
    case '3': return "a character device";
    case '4': return "a block device";
    case '6': return "a FIFO";
    default: return nullptr;
    }
}

bool IsExtensionRecord(unsigned char type) {
    // x, g: pax extended and global headers; X: Solaris' older form of x;
    // L, K: GNU long name and long link name; V: a GNU volume label.
    return type == 'x' || type == 'g' || type == 'X' || type == 'L' || type == 'K' || type == 'V';
}
