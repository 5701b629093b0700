/*
 * listed_names.h - what an extraction needs of the module's listing of every
 * header: its display name and size, by the archive's entry number.  An
 * archive of a million headers keeps them in one text and two arrays rather
 * than as the module's 284-byte records, which only a view of the entries
 * as the module lists them (with their dates) holds.
 */
#ifndef TARREADER_HOST_EXTRACT_LISTED_NAMES_H
#define TARREADER_HOST_EXTRACT_LISTED_NAMES_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tarreader.h"

struct ListedNames {
    std::string text;            // every name, each followed by a zero byte
    std::vector<size_t> nameAt;  // where each entry's name begins in text
    std::vector<int32_t> sizes;  // each entry's size as the module lists it
};

inline void ListedNamesAdd(ListedNames *names, const char *name, int32_t size) {
    names->nameAt.push_back(names->text.size());
    names->text.append(name, strnlen(name, sizeof(EntryInfo::name) - 1));
    names->text.push_back('\0');
    names->sizes.push_back(size);
}

// Either form of the listing, as the plan and the run read it: the module's
// records (infos) or the compact one.
struct EntryNames {
    const EntryInfo *infos = nullptr;
    const ListedNames *compact = nullptr;
    size_t count = 0;
};

inline EntryNames NamesOf(const std::vector<EntryInfo> &entries) {
    EntryNames names;
    names.infos = entries.data();
    names.count = entries.size();
    return names;
}

inline EntryNames NamesOf(const ListedNames &listed) {
    EntryNames names;
    names.compact = &listed;
    names.count = listed.nameAt.size();
    return names;
}

inline const char *NameOf(const EntryNames &names, size_t at) {
    return names.infos != nullptr ? names.infos[at].name : names.compact->text.c_str() + names.compact->nameAt[at];
}

inline int32_t SizeOf(const EntryNames &names, size_t at) {
    return names.infos != nullptr ? names.infos[at].size : names.compact->sizes[at];
}

// The entry's record with its name and size, for words that take one (its
// date is not kept).
inline EntryInfo InfoOf(const EntryNames &names, size_t at) {
    EntryInfo info;
    memset(&info, 0, sizeof info);
    const char *name = NameOf(names, at);
    memcpy(info.name, name, strnlen(name, sizeof info.name - 1));
    info.size = SizeOf(names, at);
    return info;
}

#endif  // TARREADER_HOST_EXTRACT_LISTED_NAMES_H
