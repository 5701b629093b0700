// listing.cpp - formatting the entries the module lists: the text listing's
// columns and escapes, and the JSON form.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "listing.h"
#include "member_text.h"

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

namespace {

// The columns every listing begins with: index, date, size.
struct Columns {
    int indexWidth;
    int sizeWidth;
};

Columns ColumnsFor(const std::vector<EntryInfo> &entries) {
    int64_t largest = 0;
    for (const EntryInfo &entry : entries) {
        if (entry.size > largest) largest = entry.size;
    }
    return {DecimalWidth(entries.empty() ? 0 : static_cast<int64_t>(entries.size()) - 1), DecimalWidth(largest)};
}

// The date the module lists, or where it lists none, the host's own
// reading of the header (a pax mtime, a time before 1970, base 256) in the
// module's form, "MM/DD/YYYY HH:MM" in local time; empty when neither has one.
std::string DateText(const EntryInfo &entry, const EntryFacts *facts) {
    if (entry.dateText[0] != '\0' || facts == nullptr || !facts->known || !facts->hasTime) {
        return std::string(entry.dateText, strnlen(entry.dateText, 16));
    }
    const auto seconds = static_cast<time_t>(facts->mtime);
    if (static_cast<int64_t>(seconds) != facts->mtime) return std::string();
    struct tm local {};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0) return std::string();
#else
    if (localtime_r(&seconds, &local) == nullptr) return std::string();
#endif
    char text[32];
    const int written = snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                                 local.tm_year + 1900, local.tm_hour, local.tm_min);
    // A year of more than four digits would not fit the column.
    if (written != 16) return std::string();
    return text;
}

void AppendColumns(std::string *out, const Columns &columns, size_t index, const EntryInfo &entry,
                   const EntryFacts *facts = nullptr) {
    AppendNumber(out, static_cast<int64_t>(index), columns.indexWidth);
    *out += "  ";
    // The date column is 16 wide whether or not there is a date.
    const std::string date = DateText(entry, facts);
    const size_t dateLength = date.size();
    out->append(date);
    out->append(16 - dateLength + 2, ' ');
    AppendNumber(out, entry.size, columns.sizeWidth);
    *out += "  ";
}

// A JSON string for bytes, and beside it their hex when they are not
// UTF-8: `"key": "...", "key_hex": "..."`.
void AppendJsonBytes(std::string *out, const char *key, const std::string &bytes) {
    *out += ", \"";
    *out += key;
    *out += "\": ";
    bool replaced = false;
    AppendJsonString(out, bytes.c_str(), &replaced);
    if (replaced) {
        *out += ", \"";
        *out += key;
        *out += "_hex\": \"";
        AppendHex(out, bytes.c_str());
        *out += '"';
    }
}

}  // namespace

std::string FormatListing(const std::vector<EntryInfo> &entries) {
    std::string out;
    out.reserve(entries.size() * 96 + 32);
    const Columns columns = ColumnsFor(entries);
    for (size_t index = 0; index < entries.size(); ++index) {
        AppendColumns(&out, columns, index, entries[index]);
        AppendListedName(&out, entries[index].name);
        out += '\n';
    }
    return out;
}

std::string FormatLongListing(const std::vector<EntryInfo> &entries, const std::vector<EntryFacts> &facts) {
    std::string out;
    out.reserve(entries.size() * 128 + 32);
    const Columns columns = ColumnsFor(entries);
    for (size_t index = 0; index < entries.size(); ++index) {
        const EntryFacts &entry = facts[index];
        AppendColumns(&out, columns, index, entries[index], &entry);
        out += TypeLetter(entry);
        out += PermissionText(entry);
        out += "  ";
        // The host's own reading where it has one, else what the module lists.
        AppendListedName(&out, entry.known ? entry.path.c_str() : entries[index].name);
        if (entry.known && ShowsLinkTarget(entry)) {
            out += " -> ";
            AppendListedName(&out, entry.linkTarget.c_str());
        }
        out += '\n';
    }
    return out;
}

std::string FormatJson(const std::vector<EntryInfo> &entries, const std::vector<EntryFacts> *facts) {
    std::string out;
    out.reserve(entries.size() * (facts != nullptr ? 192 : 112) + 8);
    out += '[';
    for (size_t index = 0; index < entries.size(); ++index) {
        const EntryInfo &entry = entries[index];
        out += index == 0 ? "\n  {\"index\": " : ",\n  {\"index\": ";
        AppendNumber(&out, static_cast<int64_t>(index), 0);
        AppendJsonBytes(&out, "name", entry.name);
        out += ", \"date\": ";
        bool replaced = false;
        const std::string date = DateText(entry, facts != nullptr ? &(*facts)[index] : nullptr);
        if (date.empty()) {
            out += "null";
        } else {
            AppendJsonString(&out, date.c_str(), &replaced);
        }
        out += ", \"size\": ";
        AppendNumber(&out, entry.size, 0);
        if (facts != nullptr && (*facts)[index].known) {
            const EntryFacts &member = (*facts)[index];
            out += ", \"type\": \"";
            // The letter is printable ASCII, and never a quote or backslash.
            const char letter = TypeLetter(member);
            out += letter == '"' || letter == '\\' ? '?' : letter;
            out += "\", \"mode\": ";
            if (member.hasMode) {
                char mode[8];
                snprintf(mode, sizeof mode, "\"%04o\"", static_cast<unsigned>(member.mode & 07777u));
                out += mode;
            } else {
                out += "null";
            }
            AppendJsonBytes(&out, "path", member.path);
            if (ShowsLinkTarget(member)) {
                AppendJsonBytes(&out, "link", member.linkTarget);
            } else {
                out += ", \"link\": null";
            }
        }
        out += '}';
    }
    out += entries.empty() ? "]\n" : "\n]\n";
    return out;
}
