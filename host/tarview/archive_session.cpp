// archive_session.cpp - tarview over hostcore: the session's archive and
// stream, its opening and listing, and the extraction run on its own thread.
#include "archive_session.h"

#include <string.h>

#include <algorithm>

#include "archive_source.h"
#include "extraction.h"
#include "extraction_plan.h"
#include "extraction_run.h"
#include "file_stream.h"
#include "host_platform.h"
#include "member_text.h"
#include "names.h"
#include "reader.h"
#include "refusals.h"
#include "tar_headers.h"
#include "member_source.h"
#include "tree_platform.h"

struct SessionModule {
    Reader reader;
};

struct ArchiveSession {
    const SessionModule *module = nullptr;
    std::string path;
    // Where the bytes come from: the file, or what it decodes to, decoded
    // once at the open (an extraction rescans them, on several threads).
    ArchiveSource source;
    bool sourceOpen = false;
    ArchiveBytes bytes{};
    bool bytesOpen = false;
    FileStream stream{};
    bool streamOpen = false;
    // Cancel: from the moment it is set, every read of every stream of the
    // run fails.
    std::atomic<bool> stop{false};
    // The member data every stream of a run has read, for the bar.
    std::atomic<int64_t> dataRead{0};
    ArchiveHandle *handle = nullptr;
    std::vector<EntryInfo> entries;
    ArchiveWalk walk;
    std::vector<EntryDetails> details;
};

namespace {

// The names compressed archives are given, by compression, for the Open
// dialog's filter, the most downloaded first; the archive is judged by its
// bytes all the same.
struct CompressedNames {
    int compression;
    const char *patterns;
};

const CompressedNames kCompressedNames[] = {
    {kCompressionGzip, "*.tar.gz;*.tgz"},       {kCompressionXz, "*.tar.xz;*.txz"},
    {kCompressionZstd, "*.tar.zst;*.tzst"},     {kCompressionBzip2, "*.tar.bz2;*.tbz2;*.tbz"},
    {kCompressionLz4, "*.tar.lz4"},
};

}  // namespace

std::string SessionOpenFilter() {
    std::string patterns = "*.tar";
    for (const CompressedNames &names : kCompressedNames) {
        if (CompressionFactsOf(names.compression)->decodable != 0) patterns += std::string(";") + names.patterns;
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

void CloseSessionStream(ArchiveSession *session) {
    if (session->handle != nullptr) session->module->reader.table.closeArchive(session->handle);
    session->handle = nullptr;
    if (session->streamOpen) FileStreamClose(&session->stream);
    session->streamOpen = false;
    if (session->bytesOpen) ArchiveBytesClose(&session->bytes);
    session->bytesOpen = false;
    if (session->sourceOpen) ArchiveSourceClose(&session->source);
    session->sourceOpen = false;
}

// The host's refusals before the module sees the archive, as tarhost makes
// them, judging a compressed archive by what it decodes to; empty when the
// archive is taken.
std::string RefuseStart(ArchiveSession *session) {
    const char *label = session->path.c_str();
    unsigned char block[kTarBlock];
    const int32_t got = FileStreamReadAt(&session->stream, 0, block, kTarBlock);
    const ReadFailure read = FileStreamTakeFailure(&session->stream);
    if (got < 0) return ReadRefusal(label, read.reason.c_str());
    const ArchiveStart start = JudgeArchiveStart(block, got);
    // Noise that decoded before a damaged archive's check failed is the
    // damage's to name, as tarhost names it.
    if (start.kind == kStartNotTar && ArchiveSourceDamagedAtStart(&session->source)) {
        return DecodingRefusal(label, session->source.status.result, session->source.status.message);
    }
    const CompressionFacts *decodedFrom = session->source.compressed;
    if (start.kind == kStartCompressed) {
        // What is left (compress'd data, a compression inside another)
        // Windows has no command for, so no way round is offered: the file
        // is named for what it is.
        return std::string(label) + ": " +
               (decodedFrom != nullptr ? std::string(decodedFrom->what) + " that decompresses to " : "") + start.what +
               ", which tarview cannot open";
    }
    return StartRefusal(start, decodedFrom, true, label, std::string());
}

// The Type column's word for what a member is.
const char *TypeName(const EntryFacts &facts) {
    switch (MemberTypeOf(facts)) {
    case kMemberFile: return "File";
    case kMemberDirectory: return "Directory";
    case kMemberSymlink: return "Symbolic link";
    case kMemberHardLink: return "Hard link";
    case kMemberCharDevice: return "Character device";
    case kMemberBlockDevice: return "Block device";
    case kMemberFifo: return "FIFO";
    case kMemberRecord: return "Record";
    case kMemberVolumeLabel: return "Volume label";
    case kMemberSparse: return "Sparse file";
    case kMemberContinuation: return "Continuation";
    default: return "Unknown";
    }
}

// The host's own reading, as tarhost's list -l shows it.
EntryDetails DetailsOf(const EntryInfo &entry, const EntryFacts &facts) {
    EntryDetails details;
    details.type = TypeName(facts);
    details.path = ListedName(facts.known ? facts.path.c_str() : entry.name);
    if (facts.known && ShowsLinkTarget(facts)) details.path += " -> " + ListedName(facts.linkTarget.c_str());
    return details;
}

// A compressed archive's damage, and garbage after its last member, in
// tarhost's words.
std::string DecodingNotice(const ArchiveSession &session) {
    const char *label = session.path.c_str();
    std::string notice;
    if (session.bytes.damaged) notice = DecodingRefusal(label, session.bytes.damageResult, session.bytes.damage);
    if (session.source.status.garbage[0] != '\0') {
        if (!notice.empty()) notice += "\n";
        notice += DecodingRefusal(label, kDecodeOk, session.source.status.garbage);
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
    char error[kHostErrorSize];
    DecodingProgress decoding = {{TellDecoding}, progress, &session->source};
    // Decoded once, as tarhost decodes an archive it extracts from: listing
    // and every extraction read the decoded bytes.
    int result = ArchiveSourceOpen(&session->source, &session->bytes, path, kArchiveExtracted,
                                   progress != nullptr ? &decoding.spool : nullptr, error);
    session->sourceOpen = true;
    if (result != kStreamReady) {
        *problem = StreamRefusal(result, path, false, session->bytes, error);
        CloseSession(session);
        return kSessionRefused;
    }
    session->bytesOpen = true;
    // Decoding to 2 GiB or more: refused as a file of that size is.
    if (session->bytes.damaged && session->bytes.damageResult == kDecodeTooLarge) {
        *problem = DecodingRefusal(path, kDecodeTooLarge, session->bytes.damage);
        CloseSession(session);
        return kSessionRefused;
    }
    result = FileStreamOpen(&session->stream, &session->bytes, session->bytes.size, &session->stop, error);
    if (result != kStreamReady) {
        *problem = StreamRefusal(result, path, false, session->bytes, error);
        CloseSession(session);
        return kSessionRefused;
    }
    session->streamOpen = true;
    // Every extraction makes the module scan the headers up to its member
    // again; kept, they cost no read after the first.  Without the memory
    // it still works, only slower.
    (void)ArchiveBytesRememberHeaders(&session->bytes, TR_MAX_ENTRIES);
    *problem = RefuseStart(session);
    if (!problem->empty()) {
        CloseSession(session);
        return kSessionRefused;
    }
    // Unlike tarhost's, this stream does not judge the headers: the module
    // meets a damaged one, and its own box says so, owned by the window.
    const int listed = ListWithModule(module->reader, &session->stream.host, &session->stream, owner, path,
                                      &session->handle, &session->entries, problem);
    if (listed != kListed) {
        CloseSession(session);
        return listed == kListRefused ? kSessionRefused : kSessionModuleFault;
    }
    // The open listed what lies before a decoding's damage; an extraction
    // that reads on into it fails, and the module discards that file.
    session->bytes.endsAtDamage = false;
    *notice = DecodingNotice(*session);
    // Every header is counted only where the listing is full, for the
    // status bar's note and Extract all's.
    WalkHeaders(&session->stream, session->entries, &session->walk, SessionListingFull(session));
    session->details.reserve(session->entries.size());
    for (size_t index = 0; index < session->entries.size(); ++index) {
        session->details.push_back(DetailsOf(session->entries[index], session->walk.entries[index]));
    }
    FileStreamCountData(&session->stream, &session->dataRead);
    *opened = session;
    return kSessionOpened;
}

void CloseSession(ArchiveSession *session) {
    if (session == nullptr) return;
    CloseSessionStream(session);
    delete session;
}

const char *SessionPath(const ArchiveSession *session) { return session->path.c_str(); }

const std::vector<EntryInfo> &SessionEntries(const ArchiveSession *session) { return session->entries; }

const std::vector<EntryDetails> &SessionDetails(const ArchiveSession *session) { return session->details; }

std::vector<BrowserMember> SessionMembers(const ArchiveSession *session) {
    return MembersOfListing(session->entries, session->walk.entries, session->bytes.size);
}

std::string SessionDamage(ArchiveSession *session, const char *label) {
    // A full listing stopped at the module's limit, not at damage.
    if (SessionListingFull(session)) return std::string();
    const int64_t size = session->bytes.size;
    const std::vector<EntryFacts> &facts = session->walk.entries;
    ArchiveDamage damage = {};
    for (size_t i = 0; i < facts.size(); ++i) {
        const EntryFacts &member = facts[i];
        if (!member.known || member.directory || DatalessKind(member.type) != nullptr) continue;
        if (member.size > 0 && member.dataOffset + member.size > size) {
            damage = {kDataCut, static_cast<int64_t>(i), size, size - member.dataOffset, member.size, 0};
            return DamageReport(damage, label);
        }
    }
    // What follows the last listed entry: the end, or the header the module
    // stopped at.
    std::vector<int64_t> offsets;
    if (!ListedHeaderOffsets(&session->stream, session->entries, &offsets) || offsets.back() >= size) {
        return std::string();
    }
    const int64_t at = offsets.back();
    unsigned char block[512] = {};
    const int32_t got = FileStreamReadAt(&session->stream, at, block, static_cast<int32_t>(sizeof block));
    bool zero = true;
    for (int32_t i = 0; i < got; ++i) zero = zero && block[i] == 0;
    if (got <= 0 || zero) return std::string();
    const auto entry = static_cast<int64_t>(session->entries.size());
    if (got < static_cast<int32_t>(sizeof block)) {
        damage = {kHeaderCut, entry, at, got, static_cast<int64_t>(sizeof block), 0};
    } else {
        const HeaderVerdict verdict = JudgeHeader(block, at);
        if (verdict.kind == kUndamaged) return std::string();
        damage = {verdict.kind, entry, at, 0, 0, verdict.size};
    }
    return DamageReport(damage, label);
}

bool SessionListingFull(const ArchiveSession *session) {
    return session->entries.size() == static_cast<size_t>(TR_MAX_ENTRIES);
}

int64_t SessionHeaderCount(ArchiveSession *session) { return session->walk.headers; }

namespace {

// The entries a run of selected ones asks for: each once, and in the tree a
// directory with every member below it, as tarhost extract DIRNAME takes it.
std::vector<int32_t> Chosen(const ArchiveSession &session, const ExtractionRun &run) {
    std::vector<int32_t> chosen;
    const std::vector<EntryFacts> &facts = session.walk.entries;
    for (const int32_t index : run.wanted) {
        if (index < 0 || static_cast<size_t>(index) >= session.entries.size()) continue;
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
    const std::vector<EntryInfo> &entries = record->session->entries;
    EntryOutcome &outcome = OutcomeOf(record, entry);
    // A link says that it cannot be extracted, as tarhost does, rather than
    // which file it would have hit.
    const std::string dataless = Dataless(record->session->walk.entries[static_cast<size_t>(entry)]);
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

void RunSessionExtraction(ArchiveSession *session, ExtractionRun *run) {
    const std::vector<EntryInfo> &entries = session->entries;
    const ArchiveWalk &walk = session->walk;
    PlanRequest request;
    request.all = run->all;
    request.flat = run->flat;
    request.creationMask = HostTreeCreationMask();
    request.defaultFileMode = HostTreeModuleFileMode();
    if (!run->all) request.chosen = Chosen(*session, *run);
    ExtractionPlan plan;
    PlanExtraction(entries, walk.entries, request, &plan);
    if (!plan.stripped.empty()) {
        run->notes.push_back("removing leading \"" + ListedName(plan.stripped.c_str()) + "\" from member names");
    }
    session->dataRead.store(0);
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
    ExtractionSetup setup;
    setup.table = &session->module->reader.table;
    setup.handle = session->handle;
    setup.bytes = &session->bytes;
    setup.stream = &session->stream;
    setup.stop = &session->stop;
    setup.entries = &entries;
    setup.walk = &walk;
    setup.directory = run->directory.c_str();
    setup.flat = run->flat;
    ExtractionOutcome outcome;
    RunExtraction(setup, plan, events, &outcome);
    run->current.store(-1);
    run->cancelled = session->stop.load();
    if (!outcome.opened) {
        run->notes.push_back(DirectoryRefusal(run->directory.c_str(), outcome.error.c_str()));
        return;
    }

    // In the archive's order: every action, and among them the members a
    // later one of the same path replaced, which tar does not write either.
    std::vector<int32_t> replaced;
    if (!run->flat && plan.replaced > 0) {
        for (size_t index = 0; index < entries.size(); ++index) {
            const int kind = MemberTypeOf(walk.entries[index]);
            const bool member = kind != kMemberRecord && kind != kMemberVolumeLabel;
            const bool asked = run->all ? member
                                        : std::binary_search(request.chosen.begin(), request.chosen.end(),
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
    if (run->all && SessionListingFull(session) && walk.headers > static_cast<int64_t>(entries.size())) {
        run->notes.push_back(UnreachedEntries(walk.headers));
    }
}

}  // namespace

std::string CheckTargetDirectory(const char *directory) {
    char error[kHostErrorSize];
    if (HostCheckDirectory(directory, error) == kHostIsDirectory) return std::string();
    return DirectoryRefusal(directory, error);
}

void StartExtraction(ArchiveSession *session, ExtractionRun *run, const char *directory, bool all, bool flat,
                     const std::vector<int32_t> &wanted, void (*done)(void *context), void *context) {
    run->directory = directory;
    run->all = all;
    run->flat = flat;
    run->wanted = wanted;
    run->outcomes.clear();
    run->notes.clear();
    run->cancelled = false;
    run->cancelledAt.store(-1);
    run->finished.store(false);
    session->stop.store(false);
    run->thread = std::thread([session, run, done, context] {
        RunSessionExtraction(session, run);
        run->finished.store(true);
        done(context);
    });
}

int64_t ExtractionBytesDone(ArchiveSession *session, const ExtractionRun &run) {
    const int64_t read = session->dataRead.load();
    const int64_t bytes = run.bytes.load();
    return read < bytes ? read : bytes;
}

void CancelExtraction(ArchiveSession *session, ExtractionRun *run) {
    // Before the stop: the run's thread looks once it has stopped.
    run->cancelledAt.store(run->current.load());
    session->stop.store(true);
}

void FinishExtraction(ArchiveSession *session, ExtractionRun *run) {
    if (run->thread.joinable()) run->thread.join();
    // The stopped reads' failure belongs to the run that was cancelled.
    session->stop.store(false);
    (void)FileStreamTakeFailure(&session->stream);
}
