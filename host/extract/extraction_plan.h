/*
 * extraction_plan.h - which entry goes where: the plan of an extraction run,
 * made from the module's listing and the host's own reading of the headers
 * before anything is written.
 *
 * In the tree (the default) every member goes to DIR/<its path>, as tar
 * extracts it: the path is cleaned first (a leading "/" or drive letter
 * removed, "" and "." parts dropped; a ".." part, or a part this system
 * cannot take, refuses the member), and the type byte, not a trailing slash,
 * says what the member is.  Members of one path follow tar's order: the last
 * one stays, and an earlier one is not written at all.  A hard link whose
 * file this run writes becomes a link to that file; one whose file it does
 * not write gets the data of the member its target names.  Devices and
 * FIFOs are left out and counted.
 *
 * Flat (--flat) puts every member into DIR under the module's own file name,
 * and an entry whose file name an earlier entry of the run wrote is left out.
 */
#ifndef TARREADER_HOST_EXTRACT_EXTRACTION_PLAN_H
#define TARREADER_HOST_EXTRACT_EXTRACTION_PLAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "listed_names.h"
#include "member_kinds.h"
#include "path_rules.h"
#include "restore.h"
#include "tar_headers.h"
#include "tarreader.h"

// A member's path made fit for DIR.
enum PathProblem {
    kPathFine = 0,
    kPathClimbs = 1,    // a ".." part
    kPathUnusable = 2,  // a part this system cannot take as a name; part says which
    kPathEmpty = 3      // nothing left: the member would be DIR itself
};

struct CleanPath {
    std::vector<std::string> parts;
    std::string stripped;  // what was removed from its start ("/", "C:\\"), if anything
    int problem = kPathFine;
    std::string part;  // the part at fault, for kPathUnusable
};

// Splits path at '/' (and on Windows at '\\'), removing what tar removes.
CleanPath CleanMemberPath(const std::string &path);

// Why a cleaned path cannot be used, for a message; empty when it can.
std::string PathProblemText(const CleanPath &clean);

enum ActionKind {
    kActionFile = 0,   // the module writes the data of dataEntry
    kActionDirectory,  // made on the way; its mode and time once everything is written
    kActionSymlink,
    kActionHardLink,  // a link to the file of the action linkTo
    kActionSpecial,   // a device or FIFO: left out, counted
    kActionRefused    // nothing written, for the reason in refusal
};

// A path below DIR, kept as one string of its parts each followed by a zero
// byte (which no cleaned part holds): an action's path costs one block, or
// none when it is short, where a list of parts costs one for the list and
// one for each long part.  An archive's worth of actions is most of what a
// large run holds.
struct PathParts {
    std::string joined;
    uint32_t count = 0;

    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    // The parts one by one, for what takes them so.
    operator std::vector<std::string>() const;
};
PathParts MakePathParts(const std::vector<std::string> &parts);
// The last part, or empty.
std::string LastPathPart(const PathParts &parts);
// The same as a C string inside parts, which lives as long as they do.
const char *LastPathPartText(const PathParts &parts);

struct PlanAction {
    int32_t kind = kActionFile;
    int32_t entry = -1;      // the member this is for
    int32_t dataEntry = -1;  // kActionFile: the entry whose data the module writes
    int32_t linkTo = -1;     // kActionHardLink: the action whose file this links to
    PathParts parts;         // where it goes, below DIR
    std::string fileName;    // kActionFile: the name the module gives the file
    std::string linkTarget;  // kActionSymlink: what it points to
    std::string refusal;     // kActionRefused: why
    int64_t mtime = 0;       // kActionDirectory, kActionSymlink: the time to set ...
    // The owner and group to give it (restore.h), -1 for the one left as is.
    int64_t userId = -1;
    int64_t groupId = -1;
    uint32_t mode = 0;  // the permission bits to set, already masked ...
    // The exact time, where it is not the header field's whole seconds that
    // the module sets (a file's) or that setTime sets: the host sets it.
    int32_t mtimeNanoseconds = 0;
    // --flat: the earlier action that writes the same file, or -1; this one
    // is left out when that one was written.
    int32_t sameFileAs = -1;
    bool setMode = false;  // ... when there are any to set
    bool setTime = false;  // ... when the header has one
    bool exactTime = false;
    bool setOwner = false;
    // kActionFile: the module's name is not the last part, so the file is
    // written in a scratch directory and moved to its place.
    bool moved = false;
};

struct ExtractionPlan {
    std::vector<PlanAction> actions;  // in the order of the archive
    std::string stripped;             // the first prefix removed from a path, for the run's one note
    int32_t devices = 0;
    int32_t fifos = 0;
    int32_t replaced = 0;  // members that a later member of the same path replaced
};

struct PlanRequest {
    bool all = false;  // every member; else chosen
    bool flat = false;
    std::vector<int32_t> chosen;       // entries asked for, in any order, perhaps twice
    uint32_t creationMask = 022;       // the umask the modes are masked with
    uint32_t defaultFileMode = 0644;   // what the module's files get by themselves
    const char *program = "the host";  // who speaks in the refusals: "tarhost"
    RestoreRules restore;              // owners and set-ID bits, as root
};

// facts has one element per entry (ArchiveWalk::entries).
void PlanExtraction(const std::vector<EntryInfo> &entries, const std::vector<EntryFacts> &facts,
                    const PlanRequest &request, ExtractionPlan *plan);
// The same over either form of the listing (listed_names.h).
void PlanExtraction(const EntryNames &entries, const std::vector<EntryFacts> &facts, const PlanRequest &request,
                    ExtractionPlan *plan);

// The entries a name asks for, as tar finds members by their paths.
struct PathMatch {
    // The last entry whose cleaned path is the name's: a member, or a
    // record only when no member has that path; -1 when none has.
    int32_t exact = -1;
    // Every member whose path lies below the name, in the archive's order:
    // what a directory of that name holds.
    std::vector<int32_t> below;
};
PathMatch MatchPath(const std::vector<EntryFacts> &facts, const std::string &name);

#endif
