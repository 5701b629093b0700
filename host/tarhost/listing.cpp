// listing.cpp - formatting the entries the module lists: the text listing's
// columns and escapes, and the JSON form.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "listing.h"

namespace {

// Length of the well-formed UTF-8 sequence at p, or 0.
int Utf8Length(const unsigned char *p) {
    const unsigned char c = p[0];
    int length = 0;
    uint32_t point = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        point = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        point = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        point = c & 0x07u;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) return 0;  // also stops at the terminating zero
        point = (point << 6) | (p[i] & 0x3Fu);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// A JSON string for bytes that may not be text: valid UTF-8 passes through
// (control characters escaped), and a byte that belongs to no well-formed
// sequence becomes U+FFFD, as a UTF-8 decoder shows it.  Such a name cannot
// be given back as text, so the JSON also carries its bytes (name_hex).
void AppendJsonString(std::string *out, const char *bytes, bool *replaced) {
    *out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    while (*p != 0) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
            ++p;
        } else if (c >= 0x20 && c < 0x7f) {
            *out += static_cast<char>(c);
            ++p;
        } else if (c < 0x80) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            *out += escape;
            ++p;
        } else if (IsC1Control(reinterpret_cast<const char *>(p))) {
            // Valid JSON as it stands, but it would drive a terminal the
            // JSON is shown on.
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(p[1]));
            *out += escape;
            p += 2;
        } else if (const int length = Utf8Length(p); length > 0) {
            out->append(reinterpret_cast<const char *>(p), static_cast<size_t>(length));
            p += length;
        } else {
            *out += "\xEF\xBF\xBD";
            *replaced = true;
            ++p;
        }
    }
    *out += '"';
}

void AppendHex(std::string *out, const char *bytes) {
    static const char kDigits[] = "0123456789abcdef";
    for (const auto *p = reinterpret_cast<const unsigned char *>(bytes); *p != 0; ++p) {
        *out += kDigits[*p >> 4];
        *out += kDigits[*p & 0x0F];
    }
}

int DecimalWidth(int64_t value) {
    int width = 1;
    for (; value >= 10; value /= 10) ++width;
    return width;
}

// Decimal digits, right-aligned in width columns.  The listing's lines are
// put together by hand: a printf per line would cost more than the module's
// whole scan of a thousand headers.
void AppendNumber(std::string *out, int64_t value, int width) {
    // Right-aligned in width: filled from the end of a buffer of blanks.
    char text[48];
    char *const end = text + sizeof text;
    char *at = end;
    uint64_t rest = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *--at = '-';
    const int clamped = width < static_cast<int>(sizeof text) - 24 ? width : static_cast<int>(sizeof text) - 24;
    while (end - at < clamped) *--at = ' ';
    out->append(at, static_cast<size_t>(end - at));
}

}  // namespace

std::string ShownAsUtf8(const char *bytes) {
    std::string shown;
    for (const auto *p = reinterpret_cast<const unsigned char *>(bytes); *p != 0;) {
        if (*p < 0x80) {
            shown += static_cast<char>(*p++);
        } else if (const int length = Utf8Length(p); length > 0) {
            shown.append(reinterpret_cast<const char *>(p), static_cast<size_t>(length));
            p += length;
        } else {
            shown += "\xEF\xBF\xBD";
            ++p;
        }
    }
    return shown;
}

bool IsUtf8(const char *bytes) { return ShownAsUtf8(bytes) == bytes; }

std::string NameHex(const char *bytes) {
    std::string hex;
    AppendHex(&hex, bytes);
    return hex;
}

std::string FormatListing(const std::vector<EntryInfo> &entries) {
    std::string out;
    out.reserve(entries.size() * 96 + 32);
    int64_t largest = 0;
    for (const EntryInfo &entry : entries) {
        if (entry.size > largest) largest = entry.size;
    }
    const int indexWidth = DecimalWidth(entries.empty() ? 0 : static_cast<int64_t>(entries.size()) - 1);
    const int sizeWidth = DecimalWidth(largest);
    for (size_t index = 0; index < entries.size(); ++index) {
        const EntryInfo &entry = entries[index];
        AppendNumber(&out, static_cast<int64_t>(index), indexWidth);
        out += "  ";
        // The date column is 16 wide whether or not there is a date.
        const size_t dateLength = strnlen(entry.dateText, 16);
        out.append(entry.dateText, dateLength);
        out.append(16 - dateLength + 2, ' ');
        AppendNumber(&out, entry.size, sizeWidth);
        out += "  ";
        AppendListedName(&out, entry.name);
        out += '\n';
    }
    return out;
}

std::string FormatJson(const std::vector<EntryInfo> &entries) {
    std::string out;
    out.reserve(entries.size() * 112 + 8);
    out += '[';
    for (size_t index = 0; index < entries.size(); ++index) {
        const EntryInfo &entry = entries[index];
        out += index == 0 ? "\n  {\"index\": " : ",\n  {\"index\": ";
        AppendNumber(&out, static_cast<int64_t>(index), 0);
        out += ", \"name\": ";
        bool replaced = false;
        AppendJsonString(&out, entry.name, &replaced);
        if (replaced) {
            out += ", \"name_hex\": \"";
            AppendHex(&out, entry.name);
            out += '"';
        }
        out += ", \"date\": ";
        if (entry.dateText[0] == '\0') {
            out += "null";
        } else {
            AppendJsonString(&out, entry.dateText, &replaced);
        }
        out += ", \"size\": ";
        AppendNumber(&out, entry.size, 0);
        out += '}';
    }
    out += entries.empty() ? "]\n" : "\n]\n";
    return out;
}
