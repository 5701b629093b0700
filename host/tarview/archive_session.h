/*
 * archive_session.h - everything tarview asks of the shared host library,
 * in one place: loading the module, opening an archive the way tarhost does
 * (the same refusals, the same texts, a gzip archive decoded when the build
 * reads it), listing it with what the host reads of the headers itself, and
 * extracting members as tarhost's extract does, on a thread of their own
 * with progress and Cancel.  The window code knows only this file and
 * include/tarreader.h.
 *
 * Cancel works as an interrupted tarhost stops: through the streams' stop
 * flag.  Once it is set, every read the module makes fails, so the module
 * discards the file it is writing (as it does for any failed read) and the
 * run starts nothing more.
 */
#ifndef TARREADER_HOST_TARVIEW_ARCHIVE_SESSION_H
#define TARREADER_HOST_TARVIEW_ARCHIVE_SESSION_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "extraction_record.h"
#include "folder_model.h"
#include "tarreader.h"

struct ArchiveSession;
struct SessionModule;

// The module beside tarview.exe, loaded once.  Null with the reason in
// problem.
SessionModule *LoadSessionModule(std::string *problem);
void UnloadSessionModule(SessionModule *module);
// The module's file, for the About box.
const char *SessionModulePath(const SessionModule *module);

// A name as tarhost lists it: control characters and the backslash as
// octal escapes, so that a cell never breaks.
std::string ListedEntryName(const char *name);

// What the Open dialog offers: pairs of a description and its patterns,
// for the formats this build of the host reads, then all files.
std::string SessionOpenFilter();

enum SessionOpenResult {
    kSessionOpened = 0,
    kSessionRefused = 1,     // problem holds the host's text for why
    kSessionModuleFault = 2  // the module answered what it never may
};

// Told how far a compressed archive's decoding has come while it opens:
// the compressed bytes read of size.
struct SessionOpenProgress {
    void (*told)(SessionOpenProgress *progress, int64_t read, int64_t size);
};

// Opens path and lists it with owner as the owner of the module's warning
// box, which is modal to it and shows before this returns; a compressed
// archive is decoded first, with progress (may be null) told how far.  On
// kSessionOpened *session is the new session, and notice, when not empty,
// what went wrong decoding it (tarhost's line: the entries before it are
// listed); otherwise problem says why.
int OpenSession(const SessionModule *module, const char *path, void *owner, SessionOpenProgress *progress,
                ArchiveSession **session, std::string *problem, std::string *notice);
// Accepts null.  No extraction may be running.
void CloseSession(ArchiveSession *session);

const char *SessionPath(const ArchiveSession *session);
const std::vector<EntryInfo> &SessionEntries(const ArchiveSession *session);

// What the host read of an entry's header itself, as tarview shows it.
struct EntryDetails {
    std::string type;  // "File", "Directory", "Symbolic link", ...
    // The member's path as tar reads it, and a link's target after " -> ",
    // as tarhost's list -l shows them; the listed name where the host could
    // not read the header.
    std::string path;
};
// One for each entry.
const std::vector<EntryDetails> &SessionDetails(const ArchiveSession *session);
// How many of the entries are members of their own (not the records that
// describe the next one): every member of the archive, however many.
int64_t SessionMemberCount(const ArchiveSession *session);
// The browser's members: every member the host's walk found, with its full
// path, in the archive's order (the records before a member are no rows).
std::vector<BrowserMember> SessionMembers(const ArchiveSession *session);
// The damage the walk found, in tarhost's words with label for the archive
// ("a.tar: damaged header at byte 1536 (entry 2): ..."; "a.tar: ends inside
// entry 1 at byte 2632 (...)"), or empty for an archive read whole.
std::string SessionDamage(ArchiveSession *session, const char *label);

// A run, recorded entry by entry on a thread of its own.
struct ExtractionRun : RecordedRun {
    std::atomic<bool> finished{false};
    std::thread thread;
};

// Why directory cannot take the run's files, or empty when it can.
std::string CheckTargetDirectory(const char *directory);

// Starts extracting into directory on a thread of its own, by tarhost's
// rules: every member (all, as --all) or the wanted entries, with what lies
// below a wanted directory; into the tree of their paths, or with flat each
// file into directory itself under its last name.  When the run ends,
// done(context) is called on that thread.  The session must not be used
// otherwise until FinishExtraction.  below: RecordedRun::below, for the
// tree.
void StartExtraction(ArchiveSession *session, ExtractionRun *run, const char *directory, bool all, bool flat,
                     const std::vector<int32_t> &wanted, const std::string &below, void (*done)(void *context),
                     void *context);
// Byte progress for the bar: the member data the run has read so far, of
// run.bytes, inside the members being written too.
int64_t ExtractionBytesDone(ArchiveSession *session, const ExtractionRun &run);
// Asks the run to stop: the reads in progress and every later one fail.
void CancelExtraction(ArchiveSession *session, ExtractionRun *run);
// Waits for the run's thread (after done, at once) and makes the session
// ready for the next run.
void FinishExtraction(ArchiveSession *session, ExtractionRun *run);

#endif
