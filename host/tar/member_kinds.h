/*
 * member_kinds.h - what a member is, by its type byte and the records
 * before it, and everything our hosts say or decide by that alone: one row
 * per kind, so that a listing's letter, a refusal's noun, the browser's
 * column and whether the kind is a member at all cannot drift apart.
 */
#ifndef TARREADER_HOST_TAR_MEMBER_KINDS_H
#define TARREADER_HOST_TAR_MEMBER_KINDS_H

#include "tar_headers.h"

enum MemberType {
    kMemberFile = 0,      // '0', '7', a zero byte, and unknown types, which tar extracts as files
    kMemberDirectory,     // '5', GNU's dump directory 'D', or a zero type byte with a name ending in '/'
    kMemberSymlink,       // '2'
    kMemberHardLink,      // '1'
    kMemberCharDevice,    // '3'
    kMemberBlockDevice,   // '4'
    kMemberFifo,          // '6'
    kMemberRecord,        // pax headers and GNU long names: they describe the next header
    kMemberVolumeLabel,   // 'V': names the archive, holds nothing
    kMemberSparse,        // GNU's 'S' and pax sparse files: a map and pieces, not the file's bytes
    kMemberContinuation,  // 'M': the rest of a file begun in another volume
    kMemberUnread,        // the host could not read its header
    kMemberKinds
};

struct MemberKindRow {
    int kind;
    // tar -tv's first column; 0: the header's own type byte, as the archive
    // has it (records and the rest).
    char letter;
    const char *noun;    // "a symbolic link": what a member of this kind is
    const char *column;  // "Symbolic link": the browser's Type column
    // A header-only type other than a directory: nothing of it is data.
    bool dataless;
    // The module passes its data over but does not write them, since they
    // are not the file's contents: why, after "it is"; else null.
    const char *storedNotAsFile;
    // A member of its own: not a record that describes the next header, nor
    // a volume label, which names the archive and holds nothing.
    bool isMember;
};

// The kind by the type byte alone.
int MemberKindOfType(unsigned char type);
// The kind by everything the walk found: sparse records, and tar's old
// convention of a file whose full name ends in a slash.
int MemberTypeOf(const EntryFacts &facts);
const MemberKindRow &KindRow(int kind);

// "a symbolic link", "a pax header", ...: what a member of this kind is.
inline const char *MemberTypeText(int kind) { return KindRow(kind).noun; }
// Whether the entry is a member of its own (MemberKindRow::isMember).
inline bool IsMember(const EntryFacts &facts) { return KindRow(MemberTypeOf(facts)).isMember; }

// "a symbolic link", "a FIFO", ... for the header-only types that are not
// directories; null for every other type.
const char *DatalessKind(unsigned char type);
// "a sparse file; its holes cannot be rebuilt", ... for the types whose data
// the module passes over but does not write; null for every other type.
const char *StoredNotAsFile(unsigned char type);

#endif
