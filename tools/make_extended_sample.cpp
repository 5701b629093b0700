// make_extended_sample.cpp - appends one member in the extended header
// layout to a TAR archive (or makes an archive of just that member), for the
// demo and for anyone who wants such a file.  No TAR tool writes this layout:
// name from offset 0, the marker text at 260, size and modification time as
// eleven octal digits and a zero byte at 332 and 344.
//
//   make-extended-sample ARCHIVE NAME DATAFILE
//
// The member's bytes and time come from DATAFILE.  The archive's end blocks
// are moved behind the new member, so other readers still find the end.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// Header constants only: the layout is written where the module reads it.
#include "tarformat/header.h"

namespace {

constexpr size_t kBlock = tarformat::kBlockSize;
constexpr size_t kMarkerOffset = tarformat::extended::kMarker.offset;
constexpr const char *kMarker = tarformat::extended::kMarkerText;
constexpr size_t kMarkerLength = tarformat::extended::kMarker.width;
constexpr size_t kSizeOffset = tarformat::extended::kSize.offset;
constexpr size_t kTimeOffset = tarformat::extended::kTime.offset;
constexpr size_t kStandardSizeOffset = tarformat::standard::kSize.offset;

bool ReadWhole(const char *path, std::vector<unsigned char> *bytes, bool mayBeMissing) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) return mayBeMissing;
    unsigned char chunk[65536];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

uint64_t Octal(const unsigned char *field, size_t width) {
    uint64_t value = 0;
    size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == 0)) ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    }
    return value;
}

void PutOctal(unsigned char *field, uint64_t value) {
    char text[16];
    snprintf(text, sizeof text, "%011llo", static_cast<unsigned long long>(value));
    memcpy(field, text, 12);  // eleven digits and the zero byte
}

// Where the archive's end blocks begin: the first header that starts with a
// zero byte.  Answers false when the headers run past the file.
bool FindEnd(const std::vector<unsigned char> &archive, size_t *end) {
    // 64 bits: a damaged size must not wrap the walk around on a 32-bit build.
    uint64_t at = 0;
    while (at + kBlock <= archive.size()) {
        const unsigned char *header = archive.data() + static_cast<size_t>(at);
        if (header[0] == 0) {
            *end = static_cast<size_t>(at);
            return true;
        }
        const bool extended = memcmp(header + kMarkerOffset, kMarker, kMarkerLength) == 0;
        const uint64_t size = Octal(header + (extended ? kSizeOffset : kStandardSizeOffset), 12);
        at += kBlock + (size + kBlock - 1) / kBlock * kBlock;
    }
    *end = archive.size();
    return at == archive.size();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make-extended-sample ARCHIVE NAME DATAFILE\n");
        return 1;
    }
    const char *archivePath = argv[1];
    const std::string name = argv[2];
    if (name.empty() || name.size() >= kMarkerOffset) {
        fprintf(stderr, "make-extended-sample: the name must have 1 to %zu bytes\n", kMarkerOffset - 1);
        return 1;
    }
    std::vector<unsigned char> data;
    struct stat status;
    if (stat(argv[3], &status) != 0 || !ReadWhole(argv[3], &data, false)) {
        fprintf(stderr, "make-extended-sample: cannot read %s\n", argv[3]);
        return 1;
    }
    std::vector<unsigned char> archive;
    if (!ReadWhole(archivePath, &archive, true)) {
        fprintf(stderr, "make-extended-sample: cannot read %s\n", archivePath);
        return 1;
    }
    size_t end = 0;
    if (!FindEnd(archive, &end)) {
        fprintf(stderr, "make-extended-sample: %s does not end where its headers say\n", archivePath);
        return 1;
    }
    archive.resize(end);

    unsigned char header[kBlock] = {};
    memcpy(header, name.data(), name.size());
    memcpy(header + kMarkerOffset, kMarker, kMarkerLength);
    PutOctal(header + kSizeOffset, static_cast<uint64_t>(data.size()));
    PutOctal(header + kTimeOffset, static_cast<uint64_t>(status.st_mtime));
    archive.insert(archive.end(), header, header + kBlock);
    archive.insert(archive.end(), data.begin(), data.end());
    archive.insert(archive.end(), (kBlock - data.size() % kBlock) % kBlock, 0);
    archive.insert(archive.end(), 2 * kBlock, 0);

    FILE *out = fopen(archivePath, "wb");
    if (out == nullptr || fwrite(archive.data(), 1, archive.size(), out) != archive.size() ||
        fclose(out) != 0) {
        fprintf(stderr, "make-extended-sample: cannot write %s\n", archivePath);
        return 1;
    }
    return 0;
}
