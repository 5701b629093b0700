// archive_session.cpp - tarview over the host library: the session's archive and
// stream, its opening and listing, and the extraction run on its own thread.
#include "archive_session.h"

#include <string.h>

#include <algorithm>

#include "archive.h"
#include "archive_source.h"
#include "extraction.h"
#include "extraction_plan.h"
#include "extraction_run.h"
#include "file_stream.h"
#include "host_platform.h"
#include "member_kinds.h"
#include "member_source.h"
#include "member_text.h"
#include "names.h"
#include "reader.h"
#include "refusals.h"
#include "stream_tar.h"
#include "tar_headers.h"
#include "tree_platform.h"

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
    // The forms Windows users download most come first; any other this
    // build decodes follows in the table's order.
    static const int kMostDownloaded[] = {kCompressionGzip, kCompressionXz, kCompressionZstd, kCompressionBzip2,
                                          kCompressionLz4};
    std::string patterns = "*.tar";
    auto offer = [&patterns](int compression) {
        const char *names = CompressionPatterns(compression);
        if (names != nullptr && CompressionFactsOf(compression)->decodable != 0) patterns += std::string(";") + names;
    };
    for (int compression : kMostDownloaded) offer(compression);
    for (int compression = kCompressionNone; compression <= kCompressionCompress; ++compression) {
        if (std::find(std::begin(kMostDownloaded), std::end(kMostDownloaded), compression) == std::end(kMostDownloaded)) {
            offer(compression);
        }
    }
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
struct DecodingProgress {
    SpoolProgress spool;  // first: the spool hands this address back
    SessionOpenProgress *progress;
    const ArchiveSource *source;
};

void TellDecoding(SpoolProgress *spool, int64_t compressedRead) {
    auto *decoding = reinterpret_cast<DecodingProgress *>(spool);
    decoding->progress->told(decoding->progress, compressedRead, decoding->source->compressedSize);
}

}  // namespace

int OpenSession(const SessionModule *module, const char *path, void *owner, SessionOpenProgress *progress,
                ArchiveSession **opened, std::string *problem, std::string *notice) {
    *opened = nullptr;
    notice->clear();
    auto *session = new ArchiveSession;
    session->module = module;
    session->path = path;
    DecodingProgress decoding = {{TellDecoding}, progress, &session->archive.source};
    // Decoded once, as tarhost decodes an archive it extracts from: listing
    // and every extraction read the decoded bytes, and keep the headers every
    // extraction's rescan reads again.
    OpenArchive &archive = session->archive;
    if (OpenArchiveBytes(&archive, path, path, kArchiveExtracted, progress != nullptr ? &decoding.spool : nullptr, true,
                         problem) != kStreamReady ||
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
    // which never meets it, shows no box; the notice says where it is.
    const int listed = ListArchive(module->reader, &archive, owner, path, problem);
    if (listed != kListed) {
        CloseSession(session);
        return listed == kListRefused ? kSessionRefused : kSessionModuleFault;
    }
    // The open listed what lies before a decoding's damage; an extraction
    // that reads on into it fails, and the module discards that file.
    session->archive.bytes.endsAtDamage = false;
    *notice = DecodingNotice(*session);
    const std::string damage = DamageLine(archive, path);
    if (!damage.empty()) *notice += (notice->empty() ? "" : "\n") + damage;
    (void)WalkArchive(&archive);
    session->details.reserve(session->archive.entries.size());
    for (size_t index = 0; index < session->archive.entries.size(); ++index) {
        session->details.push_back(DetailsOf(session->archive.entries[index], session->archive.walk.entries[index]));
    }
    FileStreamCountData(&session->archive.stream, &session->archive.dataRead);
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
    return MembersOfListing(session->archive.entries, session->archive.walk.entries, session->archive.bytes.size);
}

std::string SessionDamage(ArchiveSession *session, const char *label) {
    return DamageLine(session->archive, label);
}

namespace {

// The entries a run of selected ones asks for: each once, and in the tree a
// directory with every member below it, as tarhost extract DIRNAME takes it.
std::vector<int32_t> Chosen(const ArchiveSession &session, const ExtractionRun &run) {
    std::vector<int32_t> chosen;
    const std::vector<EntryFacts> &facts = session.archive.walk.entries;
    for (const int32_t index : run.wanted) {
        if (index < 0 || static_cast<size_t>(index) >= session.archive.entries.size()) continue;
        chosen.push_back(index);
        const EntryFacts &entry = facts[static_cast<size_t>(index)];
        if (!run.flat && MemberTypeOf(entry) == kMemberDirectory) {
            const PathMatch inside = MatchPath(facts, entry.path);
            chosen.insert(chosen.end(), inside.below.begin(), inside.below.end());
        }
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

// What the run's events say, by plan action: each action's outcome once its
// event came.
struct RunRecord {
    ArchiveSession *session;
    ExtractionRun *run;
    const ExtractionPlan *plan;
    std::vector<int32_t> actionOf;  // by entry: its action, or -1
    std::vector<EntryOutcome> byAction;
    std::vector<bool> reported;
    size_t actionsDone = 0;
};

EntryOutcome &OutcomeOf(RunRecord *record, int32_t entry) {
    const int32_t action = record->actionOf[static_cast<size_t>(entry)];
    record->reported[static_cast<size_t>(action)] = true;
    return record->byAction[static_cast<size_t>(action)];
}

void OnWritten(void *context, int32_t entry, const std::string &to) {
    EntryOutcome &outcome = OutcomeOf(static_cast<RunRecord *>(context), entry);
    outcome.kind = kOutcomeWritten;
    outcome.file = to;
}

// Also after a directory was made: its mode or time could not be set.
void OnRefused(void *context, int32_t entry, const std::string &why) {
    EntryOutcome &outcome = OutcomeOf(static_cast<RunRecord *>(context), entry);
    outcome.kind = kOutcomeFailed;
    outcome.cause = why;
}

void OnLeftOut(void *context, int32_t entry, int32_t earlier, const std::string &to) {
    (void)to;
    auto *record = static_cast<RunRecord *>(context);
    const std::vector<EntryInfo> &entries = record->session->archive.entries;
    EntryOutcome &outcome = OutcomeOf(record, entry);
    // A link says that it cannot be extracted, as tarhost does, rather than
    // which file it would have hit.
    const std::string dataless = Dataless(record->session->archive.walk.entries[static_cast<size_t>(entry)]);
    outcome.kind = dataless.empty() ? kOutcomeLeftOut : kOutcomeFailed;
    outcome.cause = !dataless.empty() ? dataless
                                      : WrittenEarlier(record->run->directory.c_str(),
                                                       ExtractedFileName(entries[static_cast<size_t>(entry)].name),
                                                       earlier, entries[static_cast<size_t>(earlier)]);
}

// After each action: the run is at the next one.
void OnProgress(void *context, int32_t done, int64_t bytes) {
    (void)bytes;
    auto *record = static_cast<RunRecord *>(context);
    const std::vector<PlanAction> &actions = record->plan->actions;
    ++record->actionsDone;
    record->run->current.store(record->actionsDone < actions.size() ? actions[record->actionsDone].entry : -1);
    record->run->membersDone.store(done);
}

// Why an action no event told of was not done: Cancel, or what tarhost
// counts on its own lines (special files, links the system would not make).
std::string Unreported(const ExtractionRun &run, const PlanAction &action, const EntryFacts &facts) {
    if (action.kind == kActionSpecial) {
        return std::string("it is ") + MemberTypeText(MemberTypeOf(facts)) + ", and tarview creates no special files";
    }
    if (run.cancelled) {
        if (action.entry == run.cancelledAt.load() && action.kind == kActionFile) {
            return "cancelled while it was written; what had been written of it was discarded";
        }
        return "cancelled before it was extracted";
    }
    if (action.kind == kActionSymlink) return "this system does not let tarview create symbolic links";
    return "not extracted";
}

// The paths of the plan below the folder below, from there: "a/b" and
// a/b/c/d.txt give c/d.txt.  A path that is not below it (the folder's own
// entry, one of a search through the whole archive) keeps its whole path.
void PlanFromFolder(ExtractionPlan *plan, const std::string &below) {
    std::vector<std::string> base;
    for (size_t start = 0; start <= below.size();) {
        const size_t slash = std::min(below.find('/', start), below.size());
        base.push_back(below.substr(start, slash - start));
        start = slash + 1;
    }
    for (PlanAction &action : plan->actions) {
        if (action.parts.size() > base.size() && std::equal(base.begin(), base.end(), action.parts.begin())) {
            action.parts.erase(action.parts.begin(),
                               action.parts.begin() + static_cast<std::ptrdiff_t>(base.size()));
        }
    }
}

void RunSessionExtraction(ArchiveSession *session, ExtractionRun *run) {
    const std::vector<EntryInfo> &entries = session->archive.entries;
    const ArchiveWalk &walk = session->archive.walk;
    const std::vector<int32_t> chosen = run->all ? std::vector<int32_t>() : Chosen(*session, *run);
    ExtractionPlan plan;
    PlanArchiveExtraction(&session->archive, run->all, run->flat, chosen, "tarview", &plan);
    if (!run->flat && !run->below.empty()) PlanFromFolder(&plan, run->below);
    if (!plan.stripped.empty()) {
        run->notes.push_back("removing leading \"" + ListedName(plan.stripped.c_str()) + "\" from member names");
    }
    session->archive.dataRead.store(0);
    run->bytes.store(PlannedBytes(plan, entries));
    run->current.store(plan.actions.empty() ? -1 : plan.actions.front().entry);
    run->members.store(PlannedMembers(plan));

    RunRecord record{session, run, &plan, std::vector<int32_t>(entries.size(), -1), {}, {}, 0};
    record.byAction.resize(plan.actions.size());
    record.reported.assign(plan.actions.size(), false);
    for (size_t i = 0; i < plan.actions.size(); ++i) {
        record.actionOf[static_cast<size_t>(plan.actions[i].entry)] = static_cast<int32_t>(i);
        record.byAction[i].index = plan.actions[i].entry;
    }
    ExtractionEvents events;
    events.context = &record;
    events.written = OnWritten;
    events.refused = OnRefused;
    events.leftOut = OnLeftOut;
    events.progress = OnProgress;
    ExtractionOutcome outcome;
    RunArchiveExtraction(session->module->reader, &session->archive, plan, run->directory.c_str(), run->flat, 0,
                         events, &outcome);
    run->current.store(-1);
    run->cancelled = session->archive.stop.load();
    if (!outcome.opened) {
        run->notes.push_back(DirectoryRefusal(run->directory.c_str(), outcome.error.c_str()));
        return;
    }

    // In the archive's order: every action, and among them the members a
    // later one of the same path replaced, which tar does not write either.
    std::vector<int32_t> replaced;
    if (!run->flat && plan.replaced > 0) {
        for (size_t index = 0; index < entries.size(); ++index) {
            const bool member = IsMember(walk.entries[index]);
            const bool asked = run->all ? member
                                        : std::binary_search(chosen.begin(), chosen.end(),
                                                             static_cast<int32_t>(index));
            if (asked && record.actionOf[index] < 0) replaced.push_back(static_cast<int32_t>(index));
        }
    }
    size_t next = 0;
    for (size_t i = 0; i < plan.actions.size(); ++i) {
        const PlanAction &action = plan.actions[i];
        for (; next < replaced.size() && replaced[next] < action.entry; ++next) {
            EntryOutcome later;
            later.index = replaced[next];
            later.kind = kOutcomeLeftOut;
            later.cause = "a later member of the same path takes its place, as tar extracts them";
            run->outcomes.push_back(later);
        }
        EntryOutcome &outcome = record.byAction[i];
        if (!record.reported[i]) {
            outcome.kind = kOutcomeLeftOut;
            outcome.cause = Unreported(*run, action, walk.entries[static_cast<size_t>(action.entry)]);
        }
        run->outcomes.push_back(outcome);
    }
    for (; next < replaced.size(); ++next) {
        EntryOutcome later;
        later.index = replaced[next];
        later.kind = kOutcomeLeftOut;
        later.cause = "a later member of the same path takes its place, as tar extracts them";
        run->outcomes.push_back(later);
    }
}

}  // namespace

std::string CheckTargetDirectory(const char *directory) {
    char error[kHostErrorSize];
    if (HostCheckDirectory(directory, error) == kHostIsDirectory) return std::string();
    return DirectoryRefusal(directory, error);
}

void StartExtraction(ArchiveSession *session, ExtractionRun *run, const char *directory, bool all, bool flat,
                     const std::vector<int32_t> &wanted, const std::string &below, void (*done)(void *context),
                     void *context) {
    run->directory = directory;
    run->all = all;
    run->flat = flat;
    run->wanted = wanted;
    run->below = below;
    run->outcomes.clear();
    run->notes.clear();
    run->cancelled = false;
    run->cancelledAt.store(-1);
    run->finished.store(false);
    session->archive.stop.store(false);
    run->thread = std::thread([session, run, done, context] {
        RunSessionExtraction(session, run);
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
    (void)FileStreamTakeFailure(&session->archive.stream);
}
