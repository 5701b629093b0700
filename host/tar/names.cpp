// names.cpp - names with their control characters escaped.
#include "names.h"

#include <stdio.h>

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

}  // namespace

void AppendListedName(std::string *out, const char *name) {
    // Runs of plain bytes go in whole: listing a million names is the
    // host's hot loop.
    const char *run = name;
    for (const char *p = name;; ++p) {
        while (kPlain.plain[static_cast<unsigned char>(*p)]) ++p;
        const auto c = static_cast<unsigned char>(*p);
        if (c == 0xC2 && !IsC1Control(p)) continue;
        out->append(run, static_cast<size_t>(p - run));
        if (c == '\0') return;
        if (c == '\\') {
            out->append("\\\\", 2);
        } else {
            const int bytes = c == 0xC2 ? 2 : 1;
            for (int i = 0; i < bytes; ++i) {
                char escape[8];
                snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(p[i]));
                out->append(escape);
            }
            p += bytes - 1;
        }
        run = p + 1;
    }
}

std::string ListedName(const char *name) {
    std::string text;
    AppendListedName(&text, name);
    return text;
}
