// floor_common.h - what both floor programs do with a header once they have
// it in memory: the size from its octal field and, for the first thousand
// headers (as many as the module lists), one line with date, size and name.
// Everything is inline and written for speed alone: the floors are the lower
// bound a listing is measured against, not a reader anyone should use.  Only
// where the fields lie comes from tarformat; the reading stays minimal.
#ifndef TARREADER_BENCH_FLOOR_COMMON_H
#define TARREADER_BENCH_FLOOR_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "tarformat/header.h"

namespace floor_fields = tarformat::standard;

constexpr size_t kFloorBlock = tarformat::kBlockSize;
constexpr int kFloorListed = 1000;

inline uint64_t FloorOctal(const unsigned char *field, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const unsigned char c = field[i];
        if (c >= '0' && c <= '7') value = (value << 3) | static_cast<uint64_t>(c - '0');
        else if (c != ' ' && c != 0) break;
    }
    return value;
}

inline uint64_t FloorMemberSize(const unsigned char *header) {
    return FloorOctal(header + floor_fields::kSize.offset, floor_fields::kSize.width);
}

inline uint64_t FloorNextHeader(uint64_t position, uint64_t size) {
    return position + kFloorBlock + (size + kFloorBlock - 1) / kFloorBlock * kFloorBlock;
}

struct FloorListing {
    char buffer[1 << 16];
    size_t used = 0;
    int listed = 0;
};

inline void FloorFlush(FloorListing *out) {
    fwrite(out->buffer, 1, out->used, stdout);
    out->used = 0;
}

inline char *FloorTwo(char *p, int value) {
    p[0] = static_cast<char>('0' + value / 10 % 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
}

inline void FloorList(FloorListing *out, const unsigned char *header, uint64_t size) {
    if (out->listed >= kFloorListed) return;
    ++out->listed;
    if (sizeof out->buffer - out->used < 256) FloorFlush(out);
    char *p = out->buffer + out->used;
    const time_t moment =
        static_cast<time_t>(FloorOctal(header + floor_fields::kTime.offset, floor_fields::kTime.width));
    struct tm local;
    if (localtime_r(&moment, &local) != nullptr) {
        p = FloorTwo(p, local.tm_mon + 1);
        *p++ = '/';
        p = FloorTwo(p, local.tm_mday);
        *p++ = '/';
        const int year = local.tm_year + 1900;
        p = FloorTwo(p, year / 100);
        p = FloorTwo(p, year % 100);
        *p++ = ' ';
        p = FloorTwo(p, local.tm_hour);
        *p++ = ':';
        p = FloorTwo(p, local.tm_min);
    }
    p += snprintf(p, 32, " %12llu ", static_cast<unsigned long long>(size));
    const size_t nameLength =
        strnlen(reinterpret_cast<const char *>(header), static_cast<size_t>(floor_fields::kName.width));
    memcpy(p, header, nameLength);
    p += nameLength;
    *p++ = '\n';
    out->used = static_cast<size_t>(p - out->buffer);
}

#endif
