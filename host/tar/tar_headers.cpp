// tar_headers.cpp - the host's own look at the archive: the walk over the
// headers and the verdict on one.  Every header fact comes from
// tarformat, the same the module reads them by, so that the walk counts
// and sizes entries as the module does.
#include "tar_headers.h"

#include <string.h>

#include <bit>

#include "tarformat/header.h"
#include "tarformat/names.h"

#include "member_records.h"

namespace {

// The name as the module lists it.
std::string DisplayName(const unsigned char *block, const tarformat::Layout &layout) {
    char shown[tarformat::kDisplayNameMax + 1];
    const int32_t length =
        tarformat::ShowName(block + layout.name.offset, tarformat::NameLength(block, layout), shown);
    return std::string(shown, static_cast<size_t>(length));
}

}  // namespace

namespace {

constexpr int32_t kTarBlock = tarformat::kBlockSize;

// One header as the walk meets it.
struct HeaderStep {
    unsigned char block[kTarBlock];
    tarformat::Layout layout;
    unsigned char type;
    std::string name;
    int64_t size;
    int64_t dataOffset;
    int64_t next;  // where the header after it begins
};

// Reads the header at offset.  False where the module's scan ends: nothing
// more to read, a block the archive cannot fill, a block that begins with a
// zero byte, or a header it warns about and stops at.
bool StepHeader(const TarRead &read, int64_t offset, HeaderStep *step) {
    const int32_t got = read.at(read.source, offset, step->block, kTarBlock);
    if (got < kTarBlock || step->block[0] == 0) return false;
    step->layout = tarformat::ChooseLayout(step->block);
    if (!tarformat::SizeFieldValid(step->block, step->layout)) return false;
    const uint64_t size = tarformat::MemberSize(step->block, step->layout);
    if (size > static_cast<uint64_t>(tarformat::kLargestPosition)) return false;
    step->size = static_cast<int64_t>(size);
    step->type = tarformat::TypeOf(step->block, step->layout);
    step->name = DisplayName(step->block, step->layout);
    step->dataOffset = offset + got;
    step->next = tarformat::NextHeaderPosition(step->dataOffset,
                                               tarformat::StoredDataSize(step->block, step->layout, step->size));
    return step->next <= tarformat::kLargestPosition;
}

}  // namespace

namespace {

// The size field as tar, bsdtar and Python's tarfile write it: eleven octal
// digits and a zero byte or a space.  Spelt so, the field is one that
// tarformat takes (SizeFieldValid) and its size is those digits, which is
// what MemberSize reads; this reads them eight at a time, without the tests
// every other spelling needs.  False for any other spelling, which is left
// to tarformat.
constexpr int32_t kCommonDigits = tarformat::kNumberWidth - 1;
static_assert(kCommonDigits == 11, "eight digits and three, then the end byte");

// count bytes from p, the first in the lowest bits, whatever the byte order.
uint64_t LoadBytes(const unsigned char *p, int32_t count) {
    uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(&word, p, static_cast<size_t>(count));
    } else {
        for (int32_t i = 0; i < count; ++i) word |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return word;
}

bool CommonSize(const unsigned char *field, uint64_t *size) {
    // '0' to '7' are 0x30 to 0x37: five fixed bits and the digit's three.
    const uint64_t first = LoadBytes(field, 8);
    const uint64_t rest = LoadBytes(field + 8, 4);
    if ((first & UINT64_C(0xF8F8F8F8F8F8F8F8)) != UINT64_C(0x3030303030303030)) return false;
    if ((rest & UINT64_C(0x00F8F8F8)) != UINT64_C(0x00303030)) return false;
    const uint64_t end = rest >> 24;
    if (end != 0 && end != ' ') return false;
    // The first digit is the most significant: pairs of digits, then fours,
    // then all eight, each step within lanes twice as wide.
    const uint64_t digits = first & UINT64_C(0x0707070707070707);
    const uint64_t pairs = ((digits & UINT64_C(0x00FF00FF00FF00FF)) << 3) |
                           ((digits >> 8) & UINT64_C(0x00FF00FF00FF00FF));
    const uint64_t fours = ((pairs & UINT64_C(0x0000FFFF0000FFFF)) << 6) |
                           ((pairs >> 16) & UINT64_C(0x0000FFFF0000FFFF));
    const uint64_t eight = ((fours & UINT64_C(0xFFFFFFFF)) << 12) | (fours >> 32);
    *size = (eight << 9) | ((rest & 7) << 6) | (((rest >> 8) & 7) << 3) | ((rest >> 16) & 7);
    return true;
}

}  // namespace

HeaderVerdict JudgeHeader(const unsigned char *block, int64_t at) {
    HeaderVerdict verdict;
    const tarformat::Layout layout = tarformat::ChooseLayout(block);
    uint64_t size = 0;
    if (!CommonSize(block + layout.size.offset, &size)) {
        if (!tarformat::SizeFieldValid(block, layout)) {
            verdict.fault = kHeaderSizeNotANumber;
            return verdict;
        }
        size = tarformat::MemberSize(block, layout);
    }
    verdict.size = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    if (size > static_cast<uint64_t>(tarformat::kLargestPosition)) {
        verdict.fault = kHeaderSizeTooLarge;
        return verdict;
    }
    verdict.data = tarformat::StoredDataSize(block, layout, verdict.size);
    if (tarformat::NextHeaderPosition(at + kTarBlock, verdict.data) > tarformat::kLargestPosition) {
        verdict.fault = kHeaderSizeTooLarge;
    }
    return verdict;
}

namespace {

// Why a member whose pax size is not its size field's is refused: the
// module would write it by the field.  Whether the archive holds the real
// size is told by reading its last byte.
std::string RealSizeRefusal(const TarRead &read, const EntryFacts &facts) {
    unsigned char last = 0;
    if (facts.realSize > 0 && read.at(read.source, facts.dataOffset + facts.realSize - 1, &last, 1) != 1) {
        return "the archive ends inside it (it does not hold the " + std::to_string(facts.realSize) +
               " bytes its pax header gives it)";
    }
    return "its pax header gives it " + std::to_string(facts.realSize) + " bytes and its size field " +
           std::to_string(facts.size) + ", and the module would write it by the field";
}

}  // namespace

void WalkHeaders(const TarRead &read, const std::vector<EntryInfo> &listed, ArchiveWalk *walk, bool everyHeader) {
    walk->done = true;
    walk->everyHeader = everyHeader;
    walk->entries.assign(listed.size(), EntryFacts{});
    walk->headers = 0;
    int64_t offset = 0;
    HeaderStep step;
    // What the records read so far say about the next member, and which
    // listed records that member is described by.
    MemberRecords records;
    std::vector<size_t> describing;
    std::vector<unsigned char> data;
    while ((everyHeader || static_cast<size_t>(walk->headers) < listed.size()) && StepHeader(read, offset, &step)) {
        const auto index = static_cast<size_t>(walk->headers);
        EntryFacts unlisted;
        const bool isListed = index < listed.size() && step.name == listed[index].name;
        EntryFacts &facts = isListed ? walk->entries[index] : unlisted;
        facts.known = isListed;
        facts.type = step.type;
        facts.directory = tarformat::IsDirectory(step.block, step.layout);
        facts.dataOffset = step.dataOffset;
        facts.size = step.size;
        if (!step.layout.extended && IsMemberRecord(step.type)) {
            // Its data speak for the member after it.  A record too large for
            // any name is passed over, as one no tar writes.
            if (step.size <= kLargestRecord) {
                data.resize(static_cast<size_t>(step.size));
                const int32_t count = static_cast<int32_t>(step.size);
                if (count == 0 || read.at(read.source, step.dataOffset, data.data(), count) == count) {
                    TakeRecord(&records, step.type, data.data(), data.size());
                }
            } else {
                PassOverRecord(&records, step.type, step.size);
            }
            OwnFacts(step.block, &facts);
            if (isListed) describing.push_back(index);
        } else {
            ApplyRecords(&records, step.block, &facts);
            if (facts.realSize >= 0 && facts.refused.empty()) facts.refused = RealSizeRefusal(read, facts);
            for (const size_t record : describing) {
                walk->entries[record].describes = isListed ? static_cast<int32_t>(index) : -1;
            }
            describing.clear();
        }
        ++walk->headers;
        offset = step.next;
    }
}

bool ListedHeaderOffsets(const TarRead &read, const std::vector<EntryInfo> &listed, std::vector<int64_t> *offsets) {
    offsets->clear();
    offsets->reserve(listed.size() + 1);
    int64_t offset = 0;
    HeaderStep step;
    for (const EntryInfo &entry : listed) {
        if (!StepHeader(read, offset, &step) || step.name != entry.name) return false;
        offsets->push_back(offset);
        offset = step.next;
    }
    offsets->push_back(offset);
    return true;
}
