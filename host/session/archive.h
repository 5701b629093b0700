/*
 * archive.h - an archive open for a front end, and the steps every front
 * end takes with it in the same order: its bytes from where they come
 * (decoded when compressed), the run's own stream over them, the refusal of
 * what is no TAR archive before the module sees it, the host's walk over
 * every header with the module's listing of each window of them
 * (archive_listing.h), and the lines about a compressed archive's decoding.  What only one front end can say (how
 * to feed tarhost a decompressed archive, where tarview would put one) comes in through WayRound.
 */
#ifndef TARREADER_HOST_SESSION_ARCHIVE_H
#define TARREADER_HOST_SESSION_ARCHIVE_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive_listing.h"
#include "reader.h"
#include "tar_headers.h"
#include "tarreader.h"

struct ArchiveInput;
struct ExtractionEvents;
struct ExtractionOutcome;
struct ExtractionPlan;
struct RestoreRules;

struct OpenArchive {
    OpenArchive();
    ~OpenArchive();
    OpenArchive(const OpenArchive &) = delete;
    OpenArchive &operator=(const OpenArchive &) = delete;
    // Its bytes: where they come from (decoded when compressed), the
    // spool, the run's own stream over them, and what that stream found
    // wrong (archive_input.h); only the session sees into them.
    ArchiveInput *input;
    // Every stream of the run fails its reads once this is set.
    std::atomic<bool> stop{false};
    // The member data every stream of the run has read, for progress.
    std::atomic<int64_t> dataRead{0};
    // The archive's map, and every header as the module lists it (its name
    // and size in names; its whole record in entries, kept only when
    // keepEntries asks before the listing, for a view of them) with the
    // host's facts of each (walk), by the archive's entry number.
    MappedArchive mapped;
    bool keepEntries = false;
    ListedNames names;
    std::vector<EntryInfo> entries;
    ArchiveWalk walk;
};

// Told how far a compressed archive's decoding into the spool has come:
// the compressed bytes read of compressedSize (-1 while unknown).
struct DecodingProgress {
    void (*told)(DecodingProgress *progress, int64_t compressedRead, int64_t compressedSize);
};

enum ArchiveOpened {
    kOpened = 0,
    kOpenRefused = 1,   // problem says why
    kOpenNotAFile = 2,  // problem ends with what the file is
    kOpenTerminal = 3   // standard input is a terminal: no problem text
};

// How a front end tells its user to decompress an archive and go on, for
// compressed data it does not decode itself: command is the compression's
// ("gzip -dc").  A front end whose users have no such commands (Windows)
// leaves say null: the file is then named for what it is, and that program
// cannot open it.
struct WayRound {
    std::string (*say)(const WayRound *way, const char *command);
    const char *program = nullptr;  // with say null: who cannot open it
};

// Opens the archive at path (null: standard input), its stream and, when
// asked, the memory for the headers every rescan reads again.  A compressed
// archive is decoded as the module reads it, or with decodeFirst whole into
// the spool at once (for an extraction, or a listing that reads the headers
// twice), progress (may be null) told how far.  An ArchiveOpened, with the
// refusal in problem (for kOpenNotAFile it ends with what the file is, so
// that a front end may add how to go on; kOpenTerminal has none: only a
// front end reading standard input can say it).
int OpenArchiveBytes(OpenArchive *archive, const char *path, const char *label, bool decodeFirst,
                     DecodingProgress *progress, bool rememberHeaders, std::string *problem);

// The module is to meet only what lies before any damage the stream finds
// in a header: it lists those entries and never warns, and the front end
// says what is wrong itself (DamageLine, ListingDamageLine).
void JudgeHeadersForModule(OpenArchive *archive);
// Counts the member data every stream of the run reads into
// archive->dataRead, for progress.
void CountMemberData(OpenArchive *archive);

// The host's refusal of what is not a TAR archive, before the module sees
// it, judging a compressed archive by what it decodes to (unless its
// decoding fails soon after: then the damage is named, not the noise it
// decoded to); empty when the archive is taken.
std::string RefuseArchiveStart(OpenArchive *archive, const char *label, const WayRound &way);

// An archive that decodes to 2 GiB or more is refused as a file of that size
// is: true with the line in problem.
bool DecodesTooLarge(const OpenArchive &archive, const char *label, std::string *problem);

// Every member of the archive: the host's walk over every header, and the
// module's listing of each window of them, its warning box owned by owner
// (MapByWindows).  kListed, with the walk's damage kept for DamageLine (what
// lies before it is listed); else kListRefused or kListModuleFault with the
// reason in problem.
int ListArchive(const Reader &reader, OpenArchive *archive, void *owner, const char *label, std::string *problem);

// The header facts of every entry, from ListArchive.
const ArchiveWalk &WalkArchive(OpenArchive *archive);

// After ListArchive, which listed what lies before a decoding's damage: an
// extraction that reads on into it fails, and the module discards that file.
void ExtractPastDamage(OpenArchive *archive);

// Lists the archive window by window as ListByWindows does, over the
// archive's own stream (listing's table, reader and stop are set here);
// a ListingEnd.  For kListingReadFailed, readFailure says why when the
// stream knows.
int ListArchiveParts(const Reader &reader, OpenArchive *archive, ArchiveListing *listing, std::string *readFailure);
// Decodes what is left of a compressed archive after a listing, so that the
// check at its end is made (DecodingLines).
void FinishDecoding(OpenArchive *archive);
// Whether the archive's decoding ended in damage: its bytes end there, and
// DecodingLines says why.
bool DecodingDamaged(const OpenArchive &archive);
// The walk's damage met by ListArchiveParts as one line naming the archive
// by label; empty where the decoding's own line says it (the bytes end
// where decoding failed).
std::string ListingDamageLine(const OpenArchive &archive, const WalkDamage &damage, const char *label);
// The archive's length as read (decoded, when compressed).
int64_t ArchiveSize(const OpenArchive &archive);
// Forgets the read failure the stop flag left, once a stopped run is over.
void ForgetReadFailure(OpenArchive *archive);
// How the archive's file changed while it was read, or empty.
std::string ArchiveChangeLine(OpenArchive *archive);

// The plan of an extraction from the archive (walked first): every member
// (all) or the chosen entries, into the tree or flat, with the modes this
// system gives files; program names who speaks in its refusals; restore
// says what tar restores beyond them (restore.h: owners and every mode bit
// as root; null: nothing).
void PlanArchiveExtraction(OpenArchive *archive, bool all, bool flat, const std::vector<int32_t> &chosen,
                           const char *program, ExtractionPlan *plan, const RestoreRules *restore = nullptr);

// Carries the plan out into directory on jobs threads (0: one for each
// processor), telling events as it goes.
void RunArchiveExtraction(const Reader &reader, OpenArchive *archive, const ExtractionPlan &plan,
                          const char *directory, bool flat, int32_t jobs, const ExtractionEvents &events,
                          ExtractionOutcome *outcome);

// A compressed archive's damage, and garbage after its last member: one
// line each, in that order; none for an archive without either.
std::vector<std::string> DecodingLines(const OpenArchive &archive, const char *label);

// What the walk found wrong with the archive, as one line, or empty: none
// where the decoding's own line (DecodingLines) or its refusal as too
// large already says it.
std::string DamageLine(const OpenArchive &archive, const char *label);

// Closes what is open of it, the module's handle first.
void CloseArchive(const Reader &reader, OpenArchive *archive);

#endif  // TARREADER_HOST_SESSION_ARCHIVE_H
