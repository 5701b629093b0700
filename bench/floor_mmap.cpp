// floor_mmap.cpp - the least a listing can cost over a memory map: map the
// archive, jump from header to header, and list the first thousand.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_common.h"

// At file scope it is filled in at load time: no guard to take at first use,
// which would pull in the C++ library.
static FloorListing out;

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_mmap ARCHIVE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        perror(argv[1]);
        return 1;
    }
    const auto length = static_cast<uint64_t>(info.st_size);
    if (length == 0) return 0;
    void *mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    const auto *bytes = static_cast<const unsigned char *>(mapped);
    tzset();
    uint64_t headers = 0;
    for (uint64_t position = 0; position + kFloorBlock <= length;) {
        const unsigned char *header = bytes + position;
        if (header[0] == 0) break;
        const uint64_t size = FloorMemberSize(header);
        FloorList(&out, header, size);
        ++headers;
        position = FloorNextHeader(position, size);
    }
    FloorFlush(&out);
    printf("%llu headers\n", static_cast<unsigned long long>(headers));
    return 0;
}
