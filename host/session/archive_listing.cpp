// archive_listing.cpp - the walk, the windows and the module together: a
// listing that goes window by window.
#include "archive_listing.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "tarformat/base256.h"
#include "tarformat/header.h"
#include "tarformat/names.h"
#include "extraction.h"
#include "file_stream.h"
#include "reader.h"
#include "stream_tar.h"
#include "member_facts.h"
#include "names.h"
#include "window_stream.h"

namespace {

// Lists an archive one window of headers at a time. ListByWindows drives the walk, KeepHeader sets
// aside the header blocks it reads, and the cutter says where a window ends. ListWindow then fills
// the entries, from the module for a plain window and from the host's own reading for the others,
// hands them to the part callback and drops what the window used. All of this state sits in one
// Lister, whose members and blocks must begin with the window being listed. MapByWindows is the
// same run with a callback that gathers the whole archive.
constexpr int32_t kBlock = tarformat::kBlockSize;

// Header blocks the walk read that no window has taken yet, in the order of
// their places.
struct PendingBlocks {
    // The three vectors run in parallel: block i lies at positions[i], has the entry number
    // entries[i], and its bytes start at i * kBlock in blocks. Positions and entries must stay
    // ascending, because both are searched by halving.
    std::vector<int64_t> positions;
    std::vector<int64_t> entries;
    std::vector<unsigned char> blocks;
    // More blocks than any window needs came in a row (a member with more
    // records than a window holds, which never goes into one): the rest of
    // that run is not kept.
    bool overflow = false;
    // ListByWindows sets it to twice the window's entries plus 2, so 100 entries give 202. It is 0
    // when no entries are wanted, and KeepHeader then copies nothing.
    size_t limit = 0;
};

void KeepHeader(void *context, int64_t at, int64_t entry, const unsigned char *block) {
    auto *pending = static_cast<PendingBlocks *>(context);
    if (pending->positions.size() >= pending->limit) {
        pending->overflow = true;
        return;
    }
    pending->positions.push_back(at);
    pending->entries.push_back(entry);
    pending->blocks.insert(pending->blocks.end(), block, block + kBlock);
}

// The kept blocks before end, as the window stream takes them.
int32_t BlocksBefore(const PendingBlocks &pending, int64_t end) {
    // A block exactly at end belongs to the next window: positions 0, 1024 and 4096 with end 4096
    // give 2.
    const auto last = std::lower_bound(pending.positions.begin(), pending.positions.end(), end);
    return static_cast<int32_t>(last - pending.positions.begin());
}

void DropBlocks(PendingBlocks *pending, int32_t count) {
    const auto n = static_cast<size_t>(count);
    // All three vectors lose the same count from the front, which keeps them parallel; the bytes
    // go by whole blocks.
    pending->positions.erase(pending->positions.begin(), pending->positions.begin() + static_cast<ptrdiff_t>(n));
    pending->entries.erase(pending->entries.begin(), pending->entries.begin() + static_cast<ptrdiff_t>(n));
    pending->blocks.erase(pending->blocks.begin(), pending->blocks.begin() + static_cast<ptrdiff_t>(n * kBlock));
    if (pending->positions.empty()) pending->overflow = false;
}

void SetName(EntryInfo *info, const unsigned char *block) {
    const tarformat::Layout layout = tarformat::ChooseLayout(block);
    tarformat::ShowName(block + layout.name.offset, tarformat::NameLength(block, layout), info->name);
}

// A header as the host reads it, for a listing of headers where no module
// window holds it.  own is the member it belongs to when it is that
// member's own header.
ListedEntry HostEntry(const unsigned char *block, const MemberRecord *own) {
    ListedEntry entry;
    // Clears the name and date text, so that a header without a time shows an empty date.
    memset(&entry.info, 0, sizeof entry.info);
    const tarformat::Layout layout = tarformat::ChooseLayout(block);
    SetName(&entry.info, block);
    int64_t size = 0;
    int64_t time = 0;
    bool hasTime = false;
    if (own != nullptr) {
        // For a member's own header the walk has already settled size and time, so they are taken
        // from its record and not parsed from the block again.
        size = own->stored;
        hasTime = (own->flags & kFlagHasTime) != 0;
        time = own->mtime;
    } else {
        (void)tarformat::ParseNumberField(block + layout.size.offset, tarformat::kNumberWidth, &size);
        uint64_t octal = 0;
        hasTime = tarformat::ModificationTime(block, layout, &octal);
        // A value too large for the signed type turns negative here, and LocalDateText then leaves
        // the date empty.
        time = static_cast<int64_t>(octal);
    }
    entry.size = size;
    // The module's field has 32 bits: a member of 3221225472 bytes shows 2147483647 here, while
    // entry.size keeps the full number.
    entry.info.size = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    if (hasTime) LocalDateText(time, entry.info.dateText, sizeof entry.info.dateText);
    return entry;
}

// The state of one ListByWindows run. members can reach past the window being listed, as the
// member that completes a window may belong to the next; entries holds the current window alone.
struct Lister {
    ArchiveListing *listing;
    PendingBlocks blocks;
    std::vector<WalkedMember> members;  // of the windows not yet listed
    std::vector<ListedEntry> entries;
};

bool Stopped(const ArchiveListing &listing) {
    // Relaxed order is enough because the flag guards no other data. A listing without a flag is
    // never stopped.
    return listing.stop != nullptr && listing.stop->load(std::memory_order_relaxed);
}

// The module's entries of a plain window, checked against the walk.
int ListPlain(Lister *lister, const ArchiveWindow &window, int32_t keptCount) {
    ArchiveListing &listing = *lister->listing;
    WindowStream stream;
    if (!WindowStreamOpen(&stream, listing.reader, window.start, window.end)) {
        listing.problem = "a window beyond 32-bit positions";  // the cutter makes none
        return kListingModuleFault;
    }
    stream.stop = listing.stop;
    // The stream is lent pointers into the kept blocks, so they must not grow or be dropped before
    // the handle is closed; ListWindow drops them only after this function returns.
    WindowStreamKeep(&stream, KeptBlocks{lister->blocks.positions.data(), lister->blocks.blocks.data(), keptCount});
    ArchiveHandle *handle = nullptr;
    const int32_t opened = listing.table->openArchive(&stream.host, listing.owner, 0, 0, &handle);
    char reason[kWindowFailureSize];
    // Asked even when the module reports TR_OK, since a failed read makes the window unusable
    // whatever the module made of it.
    const bool failed = WindowStreamTakeFailure(&stream, reason);
    if (opened != TR_OK || failed) {
        if (handle != nullptr) listing.table->closeArchive(handle);
        // Looked at before the error is worded, because a set stop flag fails the reads and would
        // otherwise pass for a fault.
        if (Stopped(listing)) return kListingStopped;
        // Names the place only for a later window: one starting at byte 1048576 with entry 400
        // adds " from byte 1048576 (entry 400)".
        const std::string where = window.start == 0 ? std::string()
                                                    : " from byte " + std::to_string(window.start) + " (entry " +
                                                          std::to_string(window.firstEntry) + ")";
        listing.problem = "the module could not open the archive" + where + ": result " + std::to_string(opened) +
                          " (" + ResultMeaning(opened) + ")" + (failed ? std::string("; ") + reason : "");
        return failed ? kListingReadFailed : kListingModuleFault;
    }
    const int32_t count = listing.table->getEntryCount(handle);
    int result = kListingWhole;
    // The counts must agree before members are compared below, as their indexes into
    // lister->entries rest on it.
    if (count != window.entries) {
        listing.problem = "the module lists " + std::to_string(count) + " entries from entry " +
                          std::to_string(window.firstEntry) + ", where the archive has " +
                          std::to_string(window.entries);
        result = kListingModuleFault;
    }
    for (int32_t index = 0; index < count && result == kListingWhole; ++index) {
        ListedEntry entry;
        if (listing.table->getEntryInfo(handle, index, &entry.info) != TR_OK) {
            listing.problem = "the module cannot describe entry " + std::to_string(window.firstEntry + index);
            result = kListingModuleFault;
            break;
        }
        // Ends both texts by force, as they are used as C strings from here on.
        entry.info.name[sizeof entry.info.name - 1] = '\0';
        entry.info.dateText[sizeof entry.info.dateText - 1] = '\0';
        entry.size = entry.info.size;
        entry.fromModule = true;
        lister->entries.push_back(entry);
    }
    listing.table->closeArchive(handle);
    if (result != kListingWhole) return result;
    // Each member's own header as the module shows it.
    for (int32_t m = 0; m < window.members; ++m) {
        const WalkedMember &member = lister->members[static_cast<size_t>(m)];
        // ListWindow cleared the entries, so index 0 is the window's first entry: in a window from
        // entry 400, entry 403 is at index 3.
        const ListedEntry &entry =
            lister->entries[static_cast<size_t>(OwnEntry(member.record) - window.firstEntry)];
        // A differing name means that the module and the walk read this header differently, so the
        // window is refused and not shown under either name.
        if (member.moduleName != entry.info.name) {
            listing.problem = "the module lists entry " + std::to_string(OwnEntry(member.record)) + " as \"" +
                              entry.info.name + "\", where the archive has \"" + member.moduleName + "\"";
            return kListingModuleFault;
        }
    }
    // Counts only windows the module listed in full and in agreement with the walk.
    ++listing.windows;
    return kListingWhole;
}

// The headers of a window no module lists, as the host reads them.
void ListByHost(Lister *lister, const ArchiveWindow &window, int32_t keptCount) {
    const PendingBlocks &blocks = lister->blocks;
    for (int32_t m = 0; m < window.members; ++m) {
        const WalkedMember &member = lister->members[static_cast<size_t>(m)];
        // Gives exactly one entry for each header of the member: with firstEntry 10 and its own
        // entry 12, two records and then the member.
        for (int64_t entry = member.record.firstEntry; entry <= OwnEntry(member.record); ++entry) {
            if (entry == OwnEntry(member.record)) {
                if (window.kind == kWindowMadeHeader) {
                    // The module sees the header the host makes for it.
                    unsigned char made[kBlock];
                    MakeModuleHeader(member.record, member.path, made);
                    // No record is passed, so size and time are parsed from the made header, just
                    // as the module would meet them.
                    lister->entries.push_back(HostEntry(made, nullptr));
                } else {
                    lister->entries.push_back(HostEntry(member.header, &member.record));
                }
                continue;
            }
            // Only the first keptCount blocks are searched; those after them belong to later
            // windows.
            const auto found = std::lower_bound(blocks.entries.begin(), blocks.entries.begin() + keptCount, entry);
            const bool kept = found != blocks.entries.begin() + keptCount && *found == entry;
            const unsigned char *block =
                kept ? blocks.blocks.data() + static_cast<size_t>(found - blocks.entries.begin()) * kBlock
                     : nullptr;
            if (block != nullptr) {
                lister->entries.push_back(HostEntry(block, nullptr));
            } else {
                // A record past what is kept of a long run of them.
                ListedEntry unknown;
                memset(&unknown.info, 0, sizeof unknown.info);
                // The empty entry still takes its place, because TypeEntries and AppendPartFacts
                // find entries by their position in the window.
                lister->entries.push_back(unknown);
            }
        }
    }
}

// Each entry's type, from the blocks the walk read.
void TypeEntries(Lister *lister, int64_t firstEntry, int32_t keptCount) {
    const PendingBlocks &blocks = lister->blocks;
    for (int32_t at = 0; at < keptCount; ++at) {
        // Turns the archive's entry number into a position in this window. An entry whose block
        // was not kept gets no type, and for a made header the type is that of the archive's own
        // block.
        const int64_t index = blocks.entries[static_cast<size_t>(at)] - firstEntry;
        if (index < 0 || index >= static_cast<int64_t>(lister->entries.size())) continue;
        const unsigned char *block = blocks.blocks.data() + static_cast<size_t>(at) * kBlock;
        ListedEntry &entry = lister->entries[static_cast<size_t>(index)];
        entry.known = true;
        entry.type = tarformat::TypeOf(block, tarformat::ChooseLayout(block));
    }
}

int ListWindow(Lister *lister, const ArchiveWindow &window) {
    ArchiveListing &listing = *lister->listing;
    if (Stopped(listing)) return kListingStopped;
    lister->entries.clear();
    // Used both for listing and for dropping, so exactly the blocks this window could see are
    // removed after it.
    const int32_t keptCount = BlocksBefore(lister->blocks, window.end);
    int result = kListingWhole;
    if (!listing.withEntries) {
        // Nothing of the entries is shown.
    } else if (window.kind == kWindowPlain) {
        result = ListPlain(lister, window, keptCount);
    } else {
        ListByHost(lister, window, keptCount);
    }
    if (result == kListingWhole) {
        // The first member gives the entry number of position 0, so a window must hold at least
        // one member.
        if (listing.withEntries) TypeEntries(lister, lister->members.front().record.firstEntry, keptCount);
        ListedPart part;
        // The part only points into the window and the lister. What it points to is erased or
        // reused after the callback, which must copy whatever it wants to keep.
        part.window = &window;
        part.members = lister->members.data();
        part.memberCount = window.members;
        part.firstEntry = lister->members.front().record.firstEntry;
        part.entries = lister->entries.data();
        part.entryCount = static_cast<int32_t>(lister->entries.size());
        // A callback that returns false ends the whole run as kListingStopped.
        if (listing.part != nullptr && !listing.part(listing.context, part)) result = kListingStopped;
    }
    // Removed from the front, so that the next window again finds its members from index 0.
    lister->members.erase(lister->members.begin(), lister->members.begin() + window.members);
    DropBlocks(&lister->blocks, keptCount);
    return result;
}

}  // namespace

namespace {

void AppendPartFacts(const ListedPart &part, std::vector<EntryFacts> *facts) {
    // Moves through part.entries in step with the members' headers. A member with firstEntry 5 and
    // own entry 7 moves it by three: two records that describe 7, then the member.
    int32_t at = 0;
    for (int32_t m = 0; m < part.memberCount; ++m) {
        const WalkedMember &member = part.members[m];
        const int64_t own = OwnEntry(member.record);
        for (int64_t entry = member.record.firstEntry; entry < own; ++entry, ++at) {
            const ListedEntry &listed = part.entries[at];
            EntryFacts record;
            record.known = listed.known;
            record.type = listed.type;
            record.path = listed.info.name;
            record.size = listed.size;
            record.describes = static_cast<int32_t>(own);
            facts->push_back(record);
        }
        EntryFacts mine;
        // The member's own facts come from the walk and not from the listed entry, which is only
        // stepped over.
        MemberFacts(member, &mine);
        mine.refused = MemberRefusalText(member, ListedName(member.path.c_str()));
        facts->push_back(mine);
        ++at;
    }
    // Records at the end that describe no member.
    for (; at < part.entryCount; ++at) {
        const ListedEntry &listed = part.entries[at];
        EntryFacts record;
        record.known = listed.known;
        record.type = listed.type;
        record.path = listed.info.name;
        record.size = listed.size;
        facts->push_back(record);
    }
}

bool AddToMappedArchive(void *context, const ListedPart &part) {
    auto *mapped = static_cast<MappedArchive *>(context);
    // Each part goes on where the one before it ended, by entry number.
    if (part.firstEntry != static_cast<int64_t>(mapped->names.nameAt.size())) return false;
    for (int32_t i = 0; i < part.memberCount; ++i) {
        // Returning false stops the run; members already added from this part stay in the map.
        if (!ArchiveMapAdd(&mapped->map, part.members[i])) return false;
    }
    for (int32_t i = 0; i < part.entryCount; ++i) {
        // The names take the 32-bit size as listed, while the facts take the wider one.
        ListedNamesAdd(&mapped->names, part.entries[i].info.name, part.entries[i].info.size);
        if (mapped->withInfo) mapped->entries.push_back(part.entries[i].info);
    }
    AppendPartFacts(part, &mapped->facts);
    return true;
}

}  // namespace

// Replaces the listing's part and context with its own. mapped must start out empty, since the
// first part has to begin at the number of names it holds, and withEntries must be set, because
// the facts of records are read from the part's entries.
int MapByWindows(ArchiveListing *listing, MappedArchive *mapped) {
    listing->part = AddToMappedArchive;
    listing->context = mapped;
    const int end = ListByWindows(listing);
    // Grown as the windows came, and from here on only read.  Not shrunk:
    // a copy at the size reached would be made while the grown one is still
    // held, where the part grown past that size was never touched.
    return end;
}

ArchiveDamage DamageOfWalk(const WalkDamage &walk) {
    ArchiveDamage damage{};
    switch (walk.kind) {
    case kWalkHeaderCut:
        damage.kind = kHeaderCut;
        break;
    case kWalkDataCut:
        damage.kind = kDataCut;
        break;
    case kWalkPaddingCut:
        damage.kind = kPaddingCut;
        break;
    case kWalkEndCut:
        damage.kind = kEndCut;
        break;
    case kWalkRecordWithoutMember:
        damage.kind = kRecordWithoutMember;
        break;
    case kWalkShorterThanHeader:
        damage.kind = kShorterThanHeader;
        break;
    case kWalkEndNotEmpty:
        damage.kind = kEndNotEmpty;
        break;
    default:
        // Every kind not named above ends up here, so a new kind of walk damage needs its own
        // case. Call this only for a walk that ended in damage.
        damage.kind = kSizeNotANumber;
        break;
    }
    damage.entry = walk.entry;
    damage.at = walk.at;
    damage.present = walk.present;
    damage.expected = walk.expected;
    return damage;
}

void LocalDateText(int64_t seconds, char *text, size_t size) {
    if (size > 0) text[0] = '\0';
    // Times outside 0 to 2147483647 get an empty text, so -1 and 2147483648 both show no date.
    if (seconds < 0 || seconds > INT32_MAX) return;
    HostDateText(seconds, text, size);
}

void HostDateText(int64_t seconds, char *text, size_t size) {
    if (size > 0) text[0] = '\0';
    const time_t when = static_cast<time_t>(seconds);
    // Where time_t is narrower than 64 bits, a time that does not survive the conversion gets an
    // empty text and not a wrong date.
    if (static_cast<int64_t>(when) != seconds) return;
    const struct tm *local = localtime(&when);
    if (local == nullptr) return;
    char shown[64];
    // tm_mon counts from 0 and tm_year from 1900: month 0, day 5, year 124 at 9:07 gives
    // "01/05/2024 09:07".
    snprintf(shown, sizeof shown, "%.2d/%.2d/%.2d %.2d:%.2d", local->tm_mon + 1, local->tm_mday,
             local->tm_year + 1900, local->tm_hour, local->tm_min);
    // 16 characters for every time the module converts; cut to fit all the same.
    const size_t length = strnlen(shown, size - 1);
    memcpy(text, shown, length);
    text[length] = '\0';
}

int ListByWindows(ArchiveListing *listing) {
    // A limit of zero, below zero or above the most is replaced in the caller's listing too.
    if (listing->windowEntries <= 0 || listing->windowEntries > kWindowMostEntries)
        listing->windowEntries = kWindowMostEntries;
    Lister lister{listing, {}, {}, {}};
    // A window's blocks, and those of the member that did not fit it.
    lister.blocks.limit = listing->withEntries ? 2 * static_cast<size_t>(listing->windowEntries) + 2 : 0;
    TarWalk walk;
    TarWalkStart(&walk, ReadThrough(listing->reader));
    // Set before the first TarWalkNext, or the blocks of the first headers would be missed.
    walk.headerRead = KeepHeader;
    walk.headerContext = &lister.blocks;
    WindowCutter cutter;
    cutter.limit = listing->windowEntries;
    // Without a windowSpan the cutter keeps the span it starts with. A first span larger than
    // windowSpan is cut down to it.
    if (listing->windowSpan > 0) {
        cutter.span = listing->firstWindowSpan > 0 ? std::min(listing->firstWindowSpan, listing->windowSpan)
                                                   : listing->windowSpan;
    }
    WalkedMember member;
    int step = kWalkMember;
    int result = kListingWhole;
    while (result == kListingWhole && (step = TarWalkNext(&walk, &member)) == kWalkMember) {
        // member is moved from here and filled again by the next step, so the code below uses
        // lister.members.back().
        lister.members.push_back(std::move(member));
        ++listing->members;
        ArchiveWindow out[2];
        const int complete = WindowCutterAdd(&cutter, lister.members.back().record, out);
        // One member can complete up to two windows. They must be listed in order, as ListWindow
        // takes its members from the front.
        for (int i = 0; i < complete && result == kListingWhole; ++i) result = ListWindow(&lister, out[i]);
        // The span doubles after a completed window until it reaches windowSpan: from 1 MiB
        // towards 8 MiB it goes 1, 2, 4, 8. The first parts thus come early and later ones are
        // larger.
        if (complete > 0 && cutter.span < listing->windowSpan)
            cutter.span = std::min(2 * cutter.span, listing->windowSpan);
        // Asked after each member, so a stop is noticed within a long window and not only at its
        // end.
        if (result == kListingWhole && Stopped(*listing)) result = kListingStopped;
    }
    ArchiveWindow last;
    // Reached also when the walk ended in damage or a failed read, so that the members before it
    // are still listed.
    if (result == kListingWhole && WindowCutterFinish(&cutter, &last)) result = ListWindow(&lister, last);
    // Records the archive ends after, with no member: headers all the same,
    // listed as the host reads them.
    if (result == kListingWhole && step == kWalkDamaged && walk.damage.kind == kWalkRecordWithoutMember &&
        listing->withEntries && !lister.blocks.positions.empty()) {
        lister.entries.clear();
        for (size_t at = 0; at < lister.blocks.positions.size(); ++at) {
            const unsigned char *block = lister.blocks.blocks.data() + at * kBlock;
            ListedEntry entry = HostEntry(block, nullptr);
            entry.known = true;
            entry.type = tarformat::TypeOf(block, tarformat::ChooseLayout(block));
            lister.entries.push_back(entry);
        }
        ArchiveWindow none;
        // Only the kind and first entry are set, so a callback must not take a byte range from
        // this window.
        none.kind = kWindowHostOnly;
        none.firstEntry = lister.blocks.entries.front();
        ListedPart part;
        part.window = &none;
        // There is no member to point to; a callback has to go by memberCount.
        part.members = nullptr;
        part.memberCount = 0;
        part.firstEntry = lister.blocks.entries.front();
        part.entries = lister.entries.data();
        part.entryCount = static_cast<int32_t>(lister.entries.size());
        if (listing->part != nullptr && !listing->part(listing->context, part)) result = kListingStopped;
    }
    // Set before any return below, so the count of headers walked is there for a stopped or faulty
    // run as well.
    listing->entries = walk.entries;
    // A stop or fault from a window goes before whatever ended the walk, and listing->damage is
    // then left alone.
    if (result != kListingWhole) return result;
    if (step == kWalkDamaged) {
        listing->damage = walk.damage;
        return kListingDamaged;
    }
    return step == kWalkReadFailed ? kListingReadFailed : kListingWhole;
}
