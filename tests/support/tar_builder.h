// tar_builder.h - header blocks and whole archives built in the test, in the
// standard (ustar) and in the extended layout, plus raw access for the cases
// no writer would produce.
#ifndef TARREADER_TESTS_TAR_BUILDER_H
#define TARREADER_TESTS_TAR_BUILDER_H

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

using Block = std::array<unsigned char, 512>;

enum class Layout { Standard, Extended };

struct MemberSpec {
    std::string name;
    std::string data;
    int64_t mtime = 1700000000;  // 2023-11-14 22:13:20 UTC
    Layout layout = Layout::Standard;
};

// A header for the member; size and time written as 11 octal digits and a
// zero byte.  Names longer than the layout's name field are cut there.
Block MakeHeader(const MemberSpec &member);

// Overwrites bytes of a block, e.g. a size field, with exactly these bytes.
void Poke(Block &block, int32_t offset, const std::string &bytes);

// Offsets of the size and time fields of each layout, and of the standard
// layout's type byte.
int32_t SizeOffset(Layout layout);
int32_t TimeOffset(Layout layout);
int32_t TypeOffset();

class ArchiveBuilder {
public:
    ArchiveBuilder &Add(const MemberSpec &member);
    // A header block as is, followed by dataBlocks blocks of filler.
    ArchiveBuilder &AddRaw(const Block &header, int32_t dataBlocks = 0);
    // The two zero blocks that end an archive.
    ArchiveBuilder &End();
    const std::vector<unsigned char> &bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

#endif
