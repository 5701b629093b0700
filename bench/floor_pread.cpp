// floor_pread.cpp - the least a listing can cost with one system call per
// header: pread each header at the position the previous one named.
#include <fcntl.h>
#include <unistd.h>

#include "floor_common.h"

// At file scope it is filled in at load time: no guard to take at first use,
// which would pull in the C++ library.
static FloorListing out;

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_pread ARCHIVE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    tzset();
    unsigned char header[kFloorBlock];
    uint64_t headers = 0;
    for (uint64_t position = 0;;) {
        const ssize_t got = pread(fd, header, kFloorBlock, static_cast<off_t>(position));
        if (got != static_cast<ssize_t>(kFloorBlock) || header[0] == 0) break;
        const uint64_t size = FloorMemberSize(header);
        FloorList(&out, header, size);
        ++headers;
        position = FloorNextHeader(position, size);
    }
    FloorFlush(&out);
    printf("%llu headers\n", static_cast<unsigned long long>(headers));
    return 0;
}
