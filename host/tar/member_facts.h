/*
 * member_facts.h - the walk's members as the rest of the host reads them:
 * for each header of the archive, the facts an extraction is planned and
 * explained by (EntryFacts), and why a member no module may have is
 * refused.
 */
#ifndef HOSTTAR_MEMBER_FACTS_H
#define HOSTTAR_MEMBER_FACTS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive_map.h"
#include "tar_headers.h"

// The facts of one member's own header.
void MemberFacts(const WalkedMember &member, EntryFacts *facts);

// Why a member is refused before any module sees it ("member X is 3.2 GiB;
// the module reads members under 2 GiB", or the record the walk refused),
// or empty.  name is the member as messages show it.
std::string MemberRefusalText(const WalkedMember &member, const std::string &name);

// "3.2 GiB", "700 B": a size as a person reads it.
std::string BinarySizeText(int64_t bytes);

#endif
