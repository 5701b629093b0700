// map_archive.h - archives as the writers people use make them, built in
// the test: ustar, GNU and pax headers, long names, base-256 numbers, GNU
// sparse headers with extension blocks, and the records before a member.
#ifndef TARHOST_TESTS_MAP_ARCHIVE_H
#define TARHOST_TESTS_MAP_ARCHIVE_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "tarformat/header.h"

namespace map_test {

namespace standard = tarformat::standard;

struct Member {
    char type = '0';
    std::string name;  // the name field (cut at 100 bytes)
    std::string data;
    std::string link;
    std::string prefix;    // ustar's
    std::string userName;  // the uname field's, empty by default
    bool gnu = false;      // GNU's magic instead of POSIX ustar's
    int64_t mtime = 1700000000;
    int64_t sizeField = -1;    // what the size field says, when not the data's size
    bool base256Size = false;  // the size field in base 256
    std::string rawSize;       // the size field's twelve bytes as they stand, when not empty
    // GNU sparse ('S'): the real size, and how many extension blocks follow
    // the header, before the data.
    int64_t realSize = -1;
    int extensionBlocks = 0;
};

inline void Octal(unsigned char *field, int32_t width, uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%0*llo", width - 1, static_cast<unsigned long long>(value));
    memcpy(field, text, static_cast<size_t>(width - 1));
    field[width - 1] = 0;
}

inline void Base256(unsigned char *field, int32_t width, uint64_t value) {
    memset(field, 0, static_cast<size_t>(width));
    for (int32_t i = width - 1; i > 0; --i, value >>= 8) field[i] = static_cast<unsigned char>(value & 0xff);
    field[0] = 0x80;
}

inline void SetChecksum(unsigned char *block) {
    memset(block + standard::kChecksum.offset, ' ', 8);
    const tarformat::ChecksumSums sums = tarformat::SumHeader(block);
    char text[16];
    snprintf(text, sizeof text, "%06llo", static_cast<unsigned long long>(sums.unsignedSum));
    memcpy(block + standard::kChecksum.offset, text, 7);
}

inline std::vector<unsigned char> HeaderOf(const Member &member) {
    std::vector<unsigned char> block(tarformat::kBlockSize, 0);
    memcpy(block.data(), member.name.data(), member.name.size() < 100 ? member.name.size() : 100);
    Octal(block.data() + standard::kMode.offset, standard::kMode.width, 0644);
    Octal(block.data() + standard::kUserId.offset, standard::kUserId.width, 1000);
    Octal(block.data() + standard::kGroupId.offset, standard::kGroupId.width, 1000);
    const uint64_t size = member.sizeField >= 0 ? static_cast<uint64_t>(member.sizeField) : member.data.size();
    if (!member.rawSize.empty()) {
        memcpy(block.data() + standard::kSize.offset, member.rawSize.data(), 12);
    } else if (member.base256Size) {
        Base256(block.data() + standard::kSize.offset, standard::kSize.width, size);
    } else {
        Octal(block.data() + standard::kSize.offset, standard::kSize.width, size);
    }
    Octal(block.data() + standard::kTime.offset, standard::kTime.width, static_cast<uint64_t>(member.mtime));
    block[standard::kType.offset] = static_cast<unsigned char>(member.type);
    memcpy(block.data() + standard::kLinkName.offset, member.link.data(),
           member.link.size() < 100 ? member.link.size() : 100);
    memcpy(block.data() + standard::kMagic.offset,
           member.gnu ? "ustar  \0"
                      : "ustar\0"
                        "00",
           8);
    memcpy(block.data() + standard::kUserName.offset, member.userName.data(),
           member.userName.size() < 32 ? member.userName.size() : 32);
    if (!member.gnu) memcpy(block.data() + standard::kPrefix.offset, member.prefix.data(), member.prefix.size());
    if (member.type == 'S') {
        Octal(block.data() + 483, 12, static_cast<uint64_t>(member.realSize));
        block[482] = member.extensionBlocks > 0 ? 1 : 0;
    }
    SetChecksum(block.data());
    return block;
}

inline std::string PaxData(const std::vector<std::pair<std::string, std::string>> &records) {
    std::string data;
    for (const auto &record : records) {
        const std::string body = " " + record.first + "=" + record.second + "\n";
        size_t length = body.size() + 1;
        while (std::to_string(length).size() + body.size() != length) ++length;
        data += std::to_string(length) + body;
    }
    return data;
}

class Tar {
public:
    Tar &Add(const Member &member) {
        const std::vector<unsigned char> block = HeaderOf(member);
        bytes_.insert(bytes_.end(), block.begin(), block.end());
        for (int i = 0; i < member.extensionBlocks; ++i) {
            std::vector<unsigned char> extension(tarformat::kBlockSize, 0);
            // One piece each, so that the block is not all zero.
            Octal(extension.data(), 12, static_cast<uint64_t>(i) * 4096);
            Octal(extension.data() + 12, 12, 512);
            extension[504] = i + 1 < member.extensionBlocks ? 1 : 0;
            bytes_.insert(bytes_.end(), extension.begin(), extension.end());
        }
        Data(member.data);
        return *this;
    }
    // A pax header ('x', 'g') with these records, for the member after it.
    Tar &Pax(const std::vector<std::pair<std::string, std::string>> &records, char type = 'x') {
        return Record(type, "PaxHeaders/member", PaxData(records));
    }
    // A GNU long name ('L') or long link name ('K').
    Tar &Long(char type, const std::string &name) {
        return Record(type, "././@LongLink", name + std::string(1, '\0'));
    }
    Tar &Record(char type, const std::string &name, const std::string &data) {
        Member record;
        record.type = type;
        record.name = name;
        record.data = data;
        record.gnu = type == 'L' || type == 'K';
        return Add(record);
    }
    // The two zero blocks that end an archive.
    Tar &End() {
        bytes_.insert(bytes_.end(), 2 * tarformat::kBlockSize, 0);
        return *this;
    }
    std::vector<unsigned char> &bytes() { return bytes_; }

private:
    void Data(const std::string &data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        const size_t pad = (tarformat::kBlockSize - data.size() % tarformat::kBlockSize) % tarformat::kBlockSize;
        bytes_.insert(bytes_.end(), pad, 0);
    }
    std::vector<unsigned char> bytes_;
};

}  // namespace map_test

#endif
