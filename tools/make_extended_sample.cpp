// make_extended_sample.cpp - appends one member in the extended header
// layout to a TAR archive (or makes an archive of just that member), for the
// demo and for anyone who wants such a file.  No TAR tool writes this layout
// (tarformat/header.h says where its fields lie): the name, the marker text,
// size and modification time as eleven octal digits and a zero byte.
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

// The header's facts as every reader here takes them, so that the archive's
// end is found where the module finds it.
#include "tarformat/header.h"

namespace {

namespace extended = tarformat::extended;
constexpr size_t kBlock = tarformat::kBlockSize;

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

// Eleven octal digits and a zero byte, as tar writes a numeric field.
void PutOctal(unsigned char *block, tarformat::Field field, uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%0*llo", field.width - 1, static_cast<unsigned long long>(value));
    memcpy(block + field.offset, text, static_cast<size_t>(field.width));
}

// Where the archive's end blocks begin, walking the headers as the module
// does: the first header that starts with a zero byte, each header followed
// by its data in whole blocks (none for the header-only types, whatever
// their size field claims).  Answers null when the end is found, else what
// keeps the tool from appending there without harm: a header the module
// stops at, or headers that run past the file.
const char *FindEnd(const std::vector<unsigned char> &archive, size_t *end) {
    // 64 bits: a damaged size must not wrap the walk around on a 32-bit build.
    const auto length = static_cast<int64_t>(archive.size());
    int64_t at = 0;
    int64_t last = 0;  // the header before at
    while (at + static_cast<int64_t>(kBlock) <= length) {
        const unsigned char *header = archive.data() + static_cast<size_t>(at);
        *end = static_cast<size_t>(at);
        if (header[0] == 0) return nullptr;
        const tarformat::Layout layout = tarformat::ChooseLayout(header);
        if (!tarformat::SizeFieldValid(header, layout)) return "its size field is not a number";
        const uint64_t size = tarformat::MemberSize(header, layout);
        if (size > static_cast<uint64_t>(tarformat::kLargestPosition)) return "it claims 2 GiB or more";
        last = at;
        at = tarformat::NextHeaderPosition(at + static_cast<int64_t>(kBlock),
                                           tarformat::StoredDataSize(header, layout, static_cast<int64_t>(size)));
        if (at > tarformat::kLargestPosition) return "its data end beyond 2 GiB";
    }
    if (at == length) {
        *end = archive.size();
        return nullptr;
    }
    *end = static_cast<size_t>(at < length ? at : last);
    return at < length ? "it is cut short" : "its data run past the archive's end";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make-extended-sample ARCHIVE NAME DATAFILE\n");
        return 1;
    }
    const char *archivePath = argv[1];
    const std::string name = argv[2];
    // The name runs up to the marker; one byte less leaves it a zero byte.
    const auto longest = static_cast<size_t>(extended::kName.width - 1);
    if (name.empty() || name.size() > longest) {
        fprintf(stderr, "make-extended-sample: the name must have 1 to %zu bytes\n", longest);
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
    if (const char *why = FindEnd(archive, &end)) {
        fprintf(stderr, "make-extended-sample: %s: cannot append behind the header at byte %zu: %s\n", archivePath,
                end, why);
        return 1;
    }
    archive.resize(end);

    unsigned char header[kBlock] = {};
    memcpy(header + extended::kName.offset, name.data(), name.size());
    memcpy(header + extended::kMarker.offset, extended::kMarkerText, static_cast<size_t>(extended::kMarker.width));
    PutOctal(header, extended::kSize, static_cast<uint64_t>(data.size()));
    PutOctal(header, extended::kTime, static_cast<uint64_t>(status.st_mtime));
    archive.insert(archive.end(), header, header + kBlock);
    archive.insert(archive.end(), data.begin(), data.end());
    archive.insert(archive.end(), (kBlock - data.size() % kBlock) % kBlock, 0);
    archive.insert(archive.end(), 2 * kBlock, 0);

    FILE *out = fopen(archivePath, "wb");
    if (out == nullptr || fwrite(archive.data(), 1, archive.size(), out) != archive.size() || fclose(out) != 0) {
        fprintf(stderr, "make-extended-sample: cannot write %s\n", archivePath);
        return 1;
    }
    return 0;
}
