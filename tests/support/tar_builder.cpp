#include "tests/support/tar_builder.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "scan/layout.h"

namespace {

void PutOctal(Block &block, int32_t offset, int32_t width, uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%0*llo", width - 1, static_cast<unsigned long long>(value));
    memcpy(block.data() + offset, text, static_cast<size_t>(width));  // digits and the zero byte
}

}  // namespace

int32_t SizeOffset(Layout layout) {
    return layout == Layout::Extended ? layout::kExtendedSizeOffset : layout::kStandardSizeOffset;
}

int32_t TimeOffset(Layout layout) {
    return layout == Layout::Extended ? layout::kExtendedTimeOffset : layout::kStandardTimeOffset;
}

int32_t TypeOffset() { return layout::kStandardTypeOffset; }

Block MakeHeader(const MemberSpec &member) {
    Block block{};
    const size_t nameWidth = member.layout == Layout::Extended ? layout::kExtendedNameWidth
                                                               : layout::kStandardNameWidth;
    memcpy(block.data(), member.name.data(), std::min(member.name.size(), nameWidth));
    PutOctal(block, SizeOffset(member.layout), 12, member.data.size());
    PutOctal(block, TimeOffset(member.layout), 12, static_cast<uint64_t>(member.mtime));
    if (member.layout == Layout::Extended) {
        memcpy(block.data() + layout::kMarkerOffset, layout::kMarkerText,
               static_cast<size_t>(layout::kMarkerLength));
    } else {
        // The rest of a plausible ustar header, checksum included, so that
        // the same builder serves readers that check it.
        PutOctal(block, 100, 8, 0644);
        PutOctal(block, 108, 8, 0);
        PutOctal(block, 116, 8, 0);
        block[static_cast<size_t>(TypeOffset())] = '0';
        memcpy(block.data() + 257, "ustar", 6);
        memcpy(block.data() + 263, "00", 2);
        memset(block.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : block) sum += c;
        char text[8];
        snprintf(text, sizeof text, "%06o", sum);
        memcpy(block.data() + 148, text, 7);
    }
    return block;
}

void Poke(Block &block, int32_t offset, const std::string &bytes) {
    memcpy(block.data() + offset, bytes.data(), bytes.size());
}

ArchiveBuilder &ArchiveBuilder::Add(const MemberSpec &member) {
    const Block header = MakeHeader(member);
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), member.data.begin(), member.data.end());
    const size_t padding = (512 - member.data.size() % 512) % 512;
    bytes_.insert(bytes_.end(), padding, 0);
    return *this;
}

ArchiveBuilder &ArchiveBuilder::AddRaw(const Block &header, int32_t dataBlocks) {
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), static_cast<size_t>(dataBlocks) * 512, 'x');
    return *this;
}

ArchiveBuilder &ArchiveBuilder::End() {
    bytes_.insert(bytes_.end(), 1024, 0);
    return *this;
}
