/*
 * Builds tar header blocks and whole archives in memory as plain bytes. A header starts as a
 * zeroed block, gets its numbers as octal text in the fields of its layout, and in the standard
 * layout a checksum last. The archive builder appends such headers, data and padding in call
 * order, so the end blocks have to be asked for after the last member. Raw blocks go in unchecked,
 * and overwriting bytes of a header leaves its checksum as it was.
 */
#include "tests/support/tar_builder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "tarformat/header.h"

namespace {

namespace standard = tarformat::standard;
namespace extended = tarformat::extended;

// The value must fit in width - 1 octal digits: 513 in a field of 12 becomes 00000001001 and a
// zero byte.
void PutOctal(Block &block, tarformat::Field field, uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%0*llo", field.width - 1, static_cast<unsigned long long>(value));
    memcpy(block.data() + field.offset, text, static_cast<size_t>(field.width));  // digits and the zero byte
}

tarformat::Field SizeField(Layout layout) { return layout == Layout::Extended ? extended::kSize : standard::kSize; }
tarformat::Field TimeField(Layout layout) { return layout == Layout::Extended ? extended::kTime : standard::kTime; }

}  // namespace

int32_t SizeOffset(Layout layout) { return SizeField(layout).offset; }

int32_t TimeOffset(Layout layout) { return TimeField(layout).offset; }

int32_t TypeOffset() { return standard::kType.offset; }

Block MakeHeader(const MemberSpec &member) {
    Block block{};
    const tarformat::Field name = member.layout == Layout::Extended ? extended::kName : standard::kName;
    // A name as long as the field leaves no zero byte after it; shorter ones end in the block's
    // own zeros.
    memcpy(block.data(), member.name.data(), std::min(member.name.size(), static_cast<size_t>(name.width)));
    PutOctal(block, SizeField(member.layout), member.data.size());
    PutOctal(block, TimeField(member.layout), static_cast<uint64_t>(member.mtime));
    if (member.layout == Layout::Extended) {
        memcpy(block.data() + extended::kMarker.offset, extended::kMarkerText,
               static_cast<size_t>(extended::kMarker.width));
    } else {
        // The rest of a plausible ustar header, checksum included, so that
        // the same builder serves readers that check it.  The sum is the
        // builder's own, so that it checks the reader's.
        PutOctal(block, standard::kMode, 0644);
        PutOctal(block, standard::kUserId, 0);
        PutOctal(block, standard::kGroupId, 0);
        block[static_cast<size_t>(standard::kType.offset)] = '0';
        memcpy(block.data() + standard::kMagic.offset, "ustar", 6);
        memcpy(block.data() + standard::kVersion.offset, "00", 2);
        // The sum counts the checksum field as spaces, so this comes after every other field.
        memset(block.data() + standard::kChecksum.offset, ' ', static_cast<size_t>(standard::kChecksum.width));
        unsigned sum = 0;
        for (unsigned char c : block) sum += c;
        char text[8];
        snprintf(text, sizeof text, "%06o", sum);
        // Six digits and a zero byte; the eighth byte stays a space. At most 512 * 255 = 130560,
        // or 377000 octal, so six digits suffice.
        memcpy(block.data() + standard::kChecksum.offset, text, 7);
    }
    return block;
}

void Poke(Block &block, int32_t offset, const std::string &bytes) {
    memcpy(block.data() + offset, bytes.data(), bytes.size());
}

static_assert(sizeof(Block) == tarformat::kBlockSize, "a Block is one header block");
constexpr size_t kBlock = tarformat::kBlockSize;

ArchiveBuilder &ArchiveBuilder::Add(const MemberSpec &member) {
    const Block header = MakeHeader(member);
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), member.data.begin(), member.data.end());
    // 513 bytes get 511 of padding; the outer remainder keeps 512 bytes, or none, from getting a
    // whole extra block.
    const size_t padding = (kBlock - member.data.size() % kBlock) % kBlock;
    bytes_.insert(bytes_.end(), padding, 0);
    return *this;
}

ArchiveBuilder &ArchiveBuilder::AddRaw(const Block &header, int32_t dataBlocks) {
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), static_cast<size_t>(dataBlocks) * kBlock, 'x');
    return *this;
}

ArchiveBuilder &ArchiveBuilder::End() {
    bytes_.insert(bytes_.end(), 2 * kBlock, 0);
    return *this;
}
