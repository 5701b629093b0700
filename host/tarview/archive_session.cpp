// archive_session.cpp - tarview over the host library: the session's archive and
// stream, its opening and listing, and the extraction run on its own thread.
#include "archive_session.h"

#include "archive.h"
#include "archive_formats.h"
#include "host_platform.h"
#include "member_kinds.h"
#include "member_source.h"
#include "member_text.h"
#include "names.h"
#include "reader.h"
#include "refusals.h"
#include "tar_headers.h"

struct SessionModule {
    Reader reader;
};

struct ArchiveSession {
    const SessionModule *module = nullptr;
    std::string path;
    // Its bytes: the file, or what it decodes to, decoded once at the open
    // (an extraction rescans them, on several threads).  Cancel sets its
    // stop: from that moment every read of every stream of the run fails.
    OpenArchive archive;
    std::vector<EntryDetails> details;
};

std::string SessionOpenFilter() {
    const std::string patterns = ArchivePatterns();
    std::string filter = "TAR archives (" + patterns + ")";
    filter += '\0';
    filter += patterns;
    filter += '\0';
    filter += "All files (*.*)";
    filter += '\0';
    filter += "*.*";
    filter += '\0';
    return filter;
}

SessionModule *LoadSessionModule(std::string *problem) {
    auto *module = new SessionModule;
    // Where every host of ours looks for it (HostLoadDefaultModule).
    bool found = false;
    if (!LoadDefaultReader(&module->reader, "", problem, &found)) {
        UnloadReader(&module->reader);
        delete module;
        return nullptr;
    }
    return module;
}

void UnloadSessionModule(SessionModule *module) {
    if (module == nullptr) return;
    UnloadReader(&module->reader);
    delete module;
}

const char *SessionModulePath(const SessionModule *module) { return module->reader.path; }

std::string ListedEntryName(const char *name) { return ListedName(name); }

namespace {

// The host's own reading, as tarhost's list -l shows it.
EntryDetails DetailsOf(const EntryInfo &entry, const EntryFacts &facts) {
    EntryDetails details;
    details.type = KindRow(MemberTypeOf(facts)).column;
    details.path = ListedName(facts.known ? facts.path.c_str() : entry.name);
    if (facts.known && ShowsLinkTarget(facts)) details.path += " -> " + ListedName(facts.linkTarget.c_str());
    return details;
}

// A compressed archive's damage, and garbage after its last member, in
// tarhost's words.
std::string DecodingNotice(const ArchiveSession &session) {
    std::string notice;
    for (const std::string &line : DecodingLines(session.archive, session.path.c_str())) {
        if (!notice.empty()) notice += "\n";
        notice += line;
    }
    return notice;
}

// The decoder's progress, passed on to the window's.
struct DecodingToWindow {
    DecodingProgress decoding;  // first: the session hands this address back
    SessionOpenProgress *progress;
};

void TellDecoding(DecodingProgress *decoding, int64_t compressedRead, int64_t compressedSize) {
    auto *told = reinterpret_cast<DecodingToWindow *>(decoding);
    told->progress->told(told->progress, compressedRead, compressedSize);
}

}  // namespace

int OpenSession(const SessionModule *module, const char *path, void *owner, SessionOpenProgress *progress,
                ArchiveSession **opened, std::string *problem, std::string *notice) {
    *opened = nullptr;
    notice->clear();
    auto *session = new ArchiveSession;
    session->module = module;
    session->path = path;
    DecodingToWindow decoding = {{TellDecoding}, progress};
    // Decoded once, as tarhost decodes an archive it extracts from: listing
    // and every extraction read the decoded bytes, and keep the headers every
    // extraction's rescan reads again.
    OpenArchive &archive = session->archive;
    if (OpenArchiveBytes(&archive, path, path, true, progress != nullptr ? &decoding.decoding : nullptr, true,
                         problem) != kOpened ||
        DecodesTooLarge(archive, path, problem)) {
        CloseSession(session);
        return kSessionRefused;
    }
    // What is left undecoded (compress'd data, a compression inside
    // another) Windows has no command for, so no way round is offered.
    WayRound none;
    none.say = nullptr;
    none.program = "tarview";
    *problem = RefuseArchiveStart(&archive, path, none);
    if (!problem->empty()) {
        CloseSession(session);
        return kSessionRefused;
    }
    // The host's walk reads every header, and the module lists the archive
    // a window at a time: a damaged header ends the walk, and the module,
    // which never meets it, shows no box; the notice says where it is.  The
    // entries view shows every header as the module lists it.
    archive.keepEntries = true;
    const int listed = ListArchive(module->reader, &archive, owner, path, problem);
    if (listed != kListed) {
        CloseSession(session);
        return listed == kListRefused ? kSessionRefused : kSessionModuleFault;
    }
    // The open listed what lies before a decoding's damage; an extraction
    // that reads on into it fails, and the module discards that file.
    ExtractPastDamage(&archive);
    *notice = DecodingNotice(*session);
    const std::string damage = DamageLine(archive, path);
    if (!damage.empty()) *notice += (notice->empty() ? "" : "\n") + damage;
    (void)WalkArchive(&archive);
    session->details.reserve(session->archive.entries.size());
    for (size_t index = 0; index < session->archive.entries.size(); ++index) {
        session->details.push_back(
            DetailsOf(session->archive.entries[index], session->archive.walk.entries[index]));
    }
    CountMemberData(&archive);
    *opened = session;
    return kSessionOpened;
}

void CloseSession(ArchiveSession *session) {
    if (session == nullptr) return;
    CloseArchive(session->module->reader, &session->archive);
    delete session;
}

const char *SessionPath(const ArchiveSession *session) { return session->path.c_str(); }

const std::vector<EntryInfo> &SessionEntries(const ArchiveSession *session) { return session->archive.entries; }

const std::vector<EntryDetails> &SessionDetails(const ArchiveSession *session) { return session->details; }

int64_t SessionMemberCount(const ArchiveSession *session) {
    int64_t members = 0;
    for (const EntryFacts &facts : session->archive.walk.entries) members += IsMember(facts) ? 1 : 0;
    return members;
}

std::vector<BrowserMember> SessionMembers(const ArchiveSession *session) {
    return MembersOfListing(session->archive.entries, session->archive.walk.entries, ArchiveSize(session->archive));
}

std::string SessionDamage(ArchiveSession *session, const char *label) {
    return DamageLine(session->archive, label);
}

std::string CheckTargetDirectory(const char *directory) {
    char error[kHostErrorSize];
    if (HostCheckDirectory(directory, error) == kHostIsDirectory) return std::string();
    return DirectoryRefusal(directory, error);
}

void StartExtraction(ArchiveSession *session, ExtractionRun *run, const char *directory, bool all, bool flat,
                     const std::vector<int32_t> &wanted, const std::string &below, void (*done)(void *context),
                     void *context) {
    run->directory = directory;
    run->below = below;
    run->program = "tarview";
    run->all = all;
    run->flat = flat;
    run->wanted = wanted;
    run->outcomes.clear();
    run->notes.clear();
    run->cancelled = false;
    run->cancelledAt.store(-1);
    run->finished.store(false);
    session->archive.stop.store(false);
    run->thread = std::thread([session, run, done, context] {
        RecordExtraction(session->module->reader, &session->archive, run);
        run->finished.store(true);
        done(context);
    });
}

int64_t ExtractionBytesDone(ArchiveSession *session, const ExtractionRun &run) {
    const int64_t read = session->archive.dataRead.load();
    const int64_t bytes = run.bytes.load();
    return read < bytes ? read : bytes;
}

void CancelExtraction(ArchiveSession *session, ExtractionRun *run) {
    // Before the stop: the run's thread looks once it has stopped.
    run->cancelledAt.store(run->current.load());
    session->archive.stop.store(true);
}

void FinishExtraction(ArchiveSession *session, ExtractionRun *run) {
    if (run->thread.joinable()) run->thread.join();
    // The stopped reads' failure belongs to the run that was cancelled.
    session->archive.stop.store(false);
    ForgetReadFailure(&session->archive);
}
