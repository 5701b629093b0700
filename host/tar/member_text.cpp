// member_text.cpp - a member's type and mode as tar -tv shows them.
#include "member_text.h"

#include "member_kinds.h"

char TypeLetter(const EntryFacts &facts) {
    const char letter = KindRow(MemberTypeOf(facts)).letter;
    if (letter != 0) return letter;
    // Records and the rest by their own letter, as the archive has it.
    return facts.type >= 0x21 && facts.type < 0x7f ? static_cast<char>(facts.type) : '?';
}

std::string PermissionText(const EntryFacts &facts) {
    if (!facts.known || !facts.hasMode) return "?????????";
    const uint32_t mode = facts.mode;
    std::string text = "---------";
    const char letters[] = "rwx";
    for (int bit = 0; bit < 9; ++bit) {
        if ((mode & (0400u >> bit)) != 0) text[static_cast<size_t>(bit)] = letters[bit % 3];
    }
    // Set-user-ID, set-group-ID and sticky show in the execute places:
    // lower case over an execute bit, upper case without one.
    const struct {
        uint32_t bit;
        size_t at;
        char withExecute;
        char without;
    } specials[] = {{04000u, 2, 's', 'S'}, {02000u, 5, 's', 'S'}, {01000u, 8, 't', 'T'}};
    for (const auto &special : specials) {
        if ((mode & special.bit) != 0)
            text[special.at] = text[special.at] == 'x' ? special.withExecute : special.without;
    }
    return text;
}

bool ShowsLinkTarget(const EntryFacts &facts) {
    const int type = MemberTypeOf(facts);
    return type == kMemberSymlink || type == kMemberHardLink;
}
