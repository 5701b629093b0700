// listing.cpp - formatting the entries the module lists: the text listing's
// columns and escapes, and the JSON form.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "listing.h"
#include "member_facts.h"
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

// What the host read of a member's header, after its name, date and size:
// `"type": "-", "mode": "0644", "path": "...", "link": null`.
void AppendJsonMember(std::string *out, char letter, const EntryFacts &facts, const std::string &path,
                      const std::string &link) {
    *out += ", \"type\": \"";
    // The letter is printable ASCII, and never a quote or backslash.
    *out += letter == '"' || letter == '\\' ? '?' : letter;
    *out += "\", \"mode\": ";
    if (facts.hasMode) {
        char mode[8];
        snprintf(mode, sizeof mode, "\"%04o\"", static_cast<unsigned>(facts.mode & 07777u));
        *out += mode;
    } else {
        *out += "null";
    }
    AppendJsonBytes(out, "path", path);
    if (ShowsLinkTarget(facts)) {
        AppendJsonBytes(out, "link", link);
    } else {
        *out += ", \"link\": null";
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
            AppendJsonMember(&out, TypeLetter(member), member, member.path, member.linkTarget);
        }
        out += '}';
    }
    out += entries.empty() ? "]\n" : "\n]\n";
    return out;
}

namespace {

// Widths of the part's columns: its last entry number, its largest size.
Columns PartColumns(const ListedPart &part, bool members) {
    int64_t largest = 0;
    if (members) {
        for (int32_t i = 0; i < part.memberCount; ++i) {
            if (part.members[i].record.size > largest) largest = part.members[i].record.size;
        }
    } else {
        for (int32_t i = 0; i < part.entryCount; ++i) {
            if (part.entries[i].size > largest) largest = part.entries[i].size;
        }
    }
    return {DecimalWidth(part.firstEntry + (part.entryCount > 0 ? part.entryCount - 1 : 0)), DecimalWidth(largest)};
}

// The type letter as tar -tv shows it: a sparse file is a file to it,
// whatever its type byte.
char MemberLetter(const EntryFacts &facts) { return facts.sparse ? '-' : TypeLetter(facts); }

const ListedEntry &OwnListed(const ListedPart &part, const WalkedMember &member) {
    return part.entries[OwnEntry(member.record) - part.firstEntry];
}

// A member's date: the module's, else where the module lists none (a time
// before 1970 or in base 256) the host's reading in the module's form.
std::string MemberDate(const ListedPart &part, const WalkedMember &member) {
    const char *listed = OwnListed(part, member).info.dateText;
    if (listed[0] != '\0' || (member.record.flags & kFlagHasTime) == 0) return listed;
    char text[32];
    HostDateText(member.record.mtime, text, sizeof text);
    return text;
}

void AppendDate(std::string *out, const char *dateText) {
    const size_t length = strnlen(dateText, 16);
    out->append(dateText, length);
    out->append(16 - length, ' ');
}

void AppendJsonDate(std::string *out, const char *dateText) {
    out->append(", \"date\": ");
    if (dateText[0] == '\0') {
        out->append("null");
        return;
    }
    bool replaced = false;
    AppendJsonString(out, dateText, &replaced);
}

// Seconds since 1970, with the fraction a pax time gives.
void AppendJsonTime(std::string *out, const MemberRecord &member) {
    out->append(", \"mtime\": ");
    if ((member.flags & kFlagHasTime) == 0) {
        out->append("null");
        return;
    }
    AppendNumber(out, member.mtime, 0);
    if (member.nanoseconds != 0) {
        char fraction[16];
        snprintf(fraction, sizeof fraction, ".%09u", static_cast<unsigned>(member.nanoseconds));
        size_t length = strlen(fraction);
        while (fraction[length - 1] == '0') --length;
        out->append(fraction, length);
    }
}

}  // namespace

void AppendListedPart(ListingText *listing, const ListedPart &part) {
    std::string &out = listing->text;
    const bool json = listing->form == kFormJson || listing->form == kFormEntriesJson;
    if (json && listing->first) out += '[';
    switch (listing->form) {
    case kFormPaths:
        for (int32_t i = 0; i < part.memberCount; ++i) {
            AppendListedName(&out, part.members[i].path.c_str());
            out += '\n';
        }
        break;
    case kFormLong: {
        const Columns columns = PartColumns(part, true);
        for (int32_t i = 0; i < part.memberCount; ++i) {
            const WalkedMember &member = part.members[i];
            EntryFacts facts;
            MemberFacts(member, &facts);
            out += MemberLetter(facts);
            out += PermissionText(facts);
            out += "  ";
            AppendNumber(&out, member.record.size, columns.sizeWidth);
            out += "  ";
            AppendDate(&out, MemberDate(part, member).c_str());
            out += "  ";
            AppendListedName(&out, member.path.c_str());
            if (ShowsLinkTarget(facts)) {
                out += " -> ";
                AppendListedName(&out, member.link.c_str());
            }
            out += '\n';
        }
        break;
    }
    case kFormEntries: {
        const Columns columns = PartColumns(part, false);
        for (int32_t i = 0; i < part.entryCount; ++i) {
            const ListedEntry &entry = part.entries[i];
            AppendNumber(&out, part.firstEntry + i, columns.indexWidth);
            out += "  ";
            AppendDate(&out, entry.info.dateText);
            out += "  ";
            AppendNumber(&out, entry.size, columns.sizeWidth);
            out += "  ";
            AppendListedName(&out, entry.info.name);
            out += '\n';
        }
        break;
    }
    case kFormJson:
        for (int32_t i = 0; i < part.memberCount; ++i) {
            const WalkedMember &member = part.members[i];
            const ListedEntry &own = OwnListed(part, member);
            EntryFacts facts;
            MemberFacts(member, &facts);
            out += listing->first ? "\n  {\"entry\": " : ",\n  {\"entry\": ";
            listing->first = false;
            AppendNumber(&out, OwnEntry(member.record), 0);
            AppendJsonBytes(&out, "name", own.info.name);
            AppendJsonDate(&out, MemberDate(part, member).c_str());
            out += ", \"size\": ";
            AppendNumber(&out, member.record.size, 0);
            AppendJsonMember(&out, MemberLetter(facts), facts, member.path, member.link);
            AppendJsonTime(&out, member.record);
            out += '}';
        }
        break;
    case kFormEntriesJson:
        for (int32_t i = 0; i < part.entryCount; ++i) {
            const ListedEntry &entry = part.entries[i];
            out += listing->first ? "\n  {\"entry\": " : ",\n  {\"entry\": ";
            listing->first = false;
            AppendNumber(&out, part.firstEntry + i, 0);
            AppendJsonBytes(&out, "name", entry.info.name);
            AppendJsonDate(&out, entry.info.dateText);
            out += ", \"size\": ";
            AppendNumber(&out, entry.size, 0);
            out += '}';
        }
        break;
    default:
        break;
    }
    if (!json) listing->first = false;
}

void AppendListingEnd(ListingText *listing) {
    const bool json = listing->form == kFormJson || listing->form == kFormEntriesJson;
    if (!json) return;
    // An empty archive is "[]", as before.
    if (listing->text.empty() && listing->first) listing->text += '[';
    listing->text += listing->first ? "]\n" : "\n]\n";
    listing->first = false;
}
