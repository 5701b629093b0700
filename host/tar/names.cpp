// names.cpp - names with their control characters escaped.
#include "names.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

bool IsC1Control(const char *p) {
    return static_cast<unsigned char>(p[0]) == 0xC2 && static_cast<unsigned char>(p[1]) >= 0x80 &&
           static_cast<unsigned char>(p[1]) <= 0x9F;
}

namespace {

// The bytes that stand for themselves whatever follows them: not the zero
// that ends the name, a control, the backslash, DEL, nor 0xC2, which may
// begin a C1 control.
struct PlainBytes {
    bool plain[256];
    constexpr PlainBytes() : plain() {
        for (int c = 0x20; c < 256; ++c) plain[c] = c != '\\' && c != 0x7f && c != 0xC2;
    }
};
constexpr PlainBytes kPlain;

// Whether none of 8 bytes is one the plain table refuses: none below 0x20,
// no backslash, DEL or 0xC2.  Each test is exact for any byte.
bool PlainChunk(const char *bytes) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    uint64_t x = 0;
    memcpy(&x, bytes, sizeof x);
    const auto zeroIn = [](uint64_t y) { return (y - kOnes) & ~y & kHighs; };
    const uint64_t below = (x - kOnes * 0x20) & ~x & kHighs;
    return (below | zeroIn(x ^ (kOnes * '\\')) | zeroIn(x ^ (kOnes * 0x7f)) | zeroIn(x ^ (kOnes * 0xC2))) == 0;
}

void AppendEscape(std::string *out, unsigned char c) {
    if (c == '\\') {
        out->append("\\\\", 2);
        return;
    }
    char escape[8];
    snprintf(escape, sizeof escape, "\\%03o", c);
    out->append(escape);
}

}  // namespace

void AppendListedName(std::string *out, const char *name) {
    // Runs of plain bytes go in whole, eight at a time where they can:
    // listing a million names is the host's hot loop.
    const size_t length = strlen(name);
    size_t run = 0;
    size_t i = 0;
    while (i < length) {
        while (length - i >= 8 && PlainChunk(name + i)) i += 8;
        const size_t stop = length - i >= 8 ? i + 8 : length;
        for (; i < stop; ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if (kPlain.plain[c] || (c == 0xC2 && !IsC1Control(name + i))) continue;
            out->append(name + run, i - run);
            AppendEscape(out, c);
            // A C1 control is escaped as both of its bytes.
            if (c == 0xC2) AppendEscape(out, static_cast<unsigned char>(name[++i]));
            run = i + 1;
        }
    }
    out->append(name + run, length - run);
}

std::string ListedName(const char *name) {
    std::string text;
    AppendListedName(&text, name);
    return text;
}
