// member_kinds.cpp - the table of member kinds.
#include "member_kinds.h"

#include "tarformat/header.h"
#include "tree_platform.h"

namespace {

// The initializers follow MemberKindRow's field order: kind, letter, noun, column, dataless,
// storedNotAsFile, isMember. KindRow indexes this table by kind, so a new kind needs its row at
// the same position as its enumerator. A letter of 0 makes TypeLetter fall back to the header's
// own type byte.
constexpr MemberKindRow kKinds[] = {
    {kMemberFile, '-', "a file", "File", false, nullptr, true},
    {kMemberDirectory, 'd', "a directory", "Directory", false, nullptr, true},
    {kMemberSymlink, 'l', "a symbolic link", "Symbolic link", true, nullptr, true},
    {kMemberHardLink, 'h', "a hard link", "Hard link", true, nullptr, true},
    {kMemberCharDevice, 'c', "a character device", "Character device", true, nullptr, true},
    {kMemberBlockDevice, 'b', "a block device", "Block device", true, nullptr, true},
    {kMemberFifo, 'p', "a FIFO", "FIFO", true, nullptr, true},
    {kMemberRecord, 0, "a record that describes the next header", "Record", false, nullptr, false},
    {kMemberVolumeLabel, 0, "a volume label", "Volume label", false, nullptr, false},
    {kMemberSparse, 0, "a sparse file", "Sparse file", false, "a sparse file; its holes cannot be rebuilt", true},
    {kMemberContinuation, 0, "the rest of a file from another volume", "Continuation", false,
     "the rest of a file begun on an earlier volume; its start is not in this archive", true},
    {kMemberUnread, '?', "an entry whose header could not be read", "Unknown", false, nullptr, true},
};
// The array takes its length from the rows written, so without this check a forgotten row would go
// unnoticed until KindRow read past the end.
static_assert(sizeof kKinds / sizeof kKinds[0] == kMemberKinds, "one row per kind");

// The count alone would accept two swapped rows; this compares each row's kind with its index at
// compile time.
constexpr bool RowsInOrder() {
    for (int i = 0; i < kMemberKinds; ++i) {
        if (kKinds[i].kind != i) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "each kind's row at its own index");

// back() on an empty string is undefined, hence the emptiness test first.
bool EndsWithSlash(const std::string &path) { return !path.empty() && HostIsSeparator(path.back()); }

}  // namespace

// Sees neither pax sparse records nor the member's name, so a type '0' file whose path is "a/"
// comes out as kMemberFile here and as kMemberDirectory from MemberTypeOf.
int MemberKindOfType(unsigned char type) {
    switch (type) {
    case tarformat::kTypeHardLink:
        return kMemberHardLink;
    case tarformat::kTypeSymbolicLink:
        return kMemberSymlink;
    case tarformat::kTypeCharacterDevice:
        return kMemberCharDevice;
    case tarformat::kTypeBlockDevice:
        return kMemberBlockDevice;
    case tarformat::kTypeDirectory:
    case tarformat::kTypeGnuDumpDirectory:
        return kMemberDirectory;
    case tarformat::kTypeFifo:
        return kMemberFifo;
    case tarformat::kTypeGnuVolumeLabel:
        return kMemberVolumeLabel;
    case tarformat::kTypeGnuSparse:
        return kMemberSparse;
    case tarformat::kTypeGnuMultiVolume:
        return kMemberContinuation;
    default:
        // The records that describe the next header; every other type is
        // extracted as a file, as tar does.
        return tarformat::DescribesNextHeader(type) ? kMemberRecord : kMemberFile;
    }
}

int MemberTypeOf(const EntryFacts &facts) {
    if (!facts.known) return kMemberUnread;
    // Tested before the type, since a pax sparse file can carry an ordinary file's type byte.
    if (facts.sparse) return kMemberSparse;
    switch (facts.type) {
    case tarformat::kTypeFile:
    case tarformat::kTypeContiguous:
    case tarformat::kTypeOldFile:
        // tar's old convention, which it still honours: a file whose full
        // name ends in a slash is a directory.  The full name, not the one
        // the module lists, which may be cut at a slash.
        return facts.directory || EndsWithSlash(facts.path) ? kMemberDirectory : kMemberFile;
    // An unknown type that falls back to a file stays one here, even when its name ends in a
    // slash.
    default:
        return MemberKindOfType(facts.type);
    }
}

// A kind out of range, such as -1 or kMemberKinds itself, gets the kMemberUnread row, so the
// reference returned is valid for any int.
const MemberKindRow &KindRow(int kind) { return kKinds[kind >= 0 && kind < kMemberKinds ? kind : kMemberUnread]; }

// For '2' this gives "a symbolic link"; for '5' it gives null, because the directory row is not
// marked dataless.
const char *DatalessKind(unsigned char type) {
    const MemberKindRow &kind = KindRow(MemberKindOfType(type));
    return kind.dataless ? kind.noun : nullptr;
}

// Only the type byte counts: 'S' gives the sparse text, while a pax sparse file of type '0' gives
// null.
const char *StoredNotAsFile(unsigned char type) { return KindRow(MemberKindOfType(type)).storedNotAsFile; }
