// names.cpp - names with their control characters escaped.
#include "names.h"

#include <stdio.h>

void AppendListedName(std::string *out, const char *name) {
    // Runs of plain bytes go in whole: listing a thousand names is the
    // host's hot loop.
    const char *run = name;
    for (const char *p = name;; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c != '\0' && c != '\\' && c >= 0x20 && c != 0x7f) continue;
        out->append(run, static_cast<size_t>(p - run));
        if (c == '\0') return;
        if (c == '\\') {
            out->append("\\\\", 2);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\%03o", c);
            out->append(escape);
        }
        run = p + 1;
    }
}

std::string ListedName(const char *name) {
    std::string text;
    AppendListedName(&text, name);
    return text;
}
