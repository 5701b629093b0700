// archive_session.cpp - tarview over hostcore: the session's archive and
// stream, its opening and listing, and the extraction run on its own thread.
#include "archive_session.h"

#include <string.h>

#include <algorithm>

#include "extraction.h"
#include "file_stream.h"
#include "host_platform.h"
#include "names.h"
#include "reader.h"
#include "refusals.h"
#include "tar_headers.h"

struct SessionModule {
    Reader reader;
};

namespace {

// The stream the module reads the archive through: the session's
// FileStream, whose every read fails once the session's stop flag is set
// (the module then discards the file it is writing), and where the last
// read ended, for the progress inside a member: the window's thread may
// not look at the stream itself while the run's thread moves it.
struct ProgressStream {
    HostStream host;  // first: the module hands this address back to every slot
    FileStream *source;
    std::atomic<int64_t> reached;
};

ProgressStream *Of(HostStream *host) { return reinterpret_cast<ProgressStream *>(host); }

int32_t TR_CALL ProgressRewind(HostStream *host) {
    ProgressStream *stream = Of(host);
    return stream->source->host.rewind(&stream->source->host);
}

int32_t TR_CALL ProgressRead(HostStream *host, void *buffer, int32_t count) {
    ProgressStream *stream = Of(host);
    const int32_t got = stream->source->host.read(&stream->source->host, buffer, count);
    stream->reached.store(stream->source->position);
    return got;
}

int32_t TR_CALL ProgressSeek(HostStream *host, int32_t position, int32_t origin) {
    ProgressStream *stream = Of(host);
    return stream->source->host.seek(&stream->source->host, position, origin);
}

int32_t TR_CALL ProgressTell(HostStream *host) {
    ProgressStream *stream = Of(host);
    return stream->source->host.tell(&stream->source->host);
}

int32_t TR_CALL ProgressFinish(HostStream *host) {
    ProgressStream *stream = Of(host);
    return stream->source->host.finish(&stream->source->host);
}

}  // namespace

struct ArchiveSession {
    const SessionModule *module = nullptr;
    std::string path;
    ArchiveBytes bytes{};
    bool bytesOpen = false;
    FileStream stream{};
    bool streamOpen = false;
    // Cancel: from the moment it is set, every read of stream fails.
    std::atomic<bool> stop{false};
    ProgressStream progress{};
    ArchiveHandle *handle = nullptr;
    std::vector<EntryInfo> entries;
    ArchiveWalk walk;
    // The member being extracted: where its data begin and how long they are.
    std::atomic<int64_t> memberStart{0};
    std::atomic<int64_t> memberSize{0};
};

const char kSessionOpenFilter[] = "TAR archives (*.tar)\0*.tar\0All files (*.*)\0*.*\0";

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

bool EndsWith(const std::string &text, const char *tail) {
    const size_t length = strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// Where the decompressed archive could go: beside it, under its name
// without the compression's extension, ending in .tar, and never the
// compressed file itself (a .tar that holds gzip data).
std::string DecompressedPath(const std::string &path) {
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? path.substr(0, dot)
                                                                                                   : path;
    if (!EndsWith(stem, ".tar")) stem += ".tar";
    if (HostSameFileName(stem.c_str(), path.c_str())) stem.insert(stem.size() - 4, "-decompressed");
    return stem;
}

std::string Quoted(const std::string &path) { return "\"" + path + "\""; }

void CloseSessionStream(ArchiveSession *session) {
    if (session->handle != nullptr) session->module->reader.table.closeArchive(session->handle);
    session->handle = nullptr;
    if (session->streamOpen) FileStreamClose(&session->stream);
    session->streamOpen = false;
    if (session->bytesOpen) ArchiveBytesClose(&session->bytes);
    session->bytesOpen = false;
}

// The host's refusals before the module sees the archive, as tarhost makes
// them; empty when the archive is taken.
std::string RefuseStart(ArchiveSession *session) {
    const char *label = session->path.c_str();
    unsigned char block[kTarBlock];
    const int32_t got = FileStreamReadAt(&session->stream, 0, block, kTarBlock);
    const ReadFailure read = FileStreamTakeFailure(&session->stream);
    if (got < 0) return ReadRefusal(label, read.reason.c_str());
    const ArchiveStart start = JudgeArchiveStart(block, got);
    std::string wayRound;
    if (start.kind == kStartCompressed) {
        wayRound = std::string(start.command) + " " + Quoted(session->path) + " > " +
                   Quoted(DecompressedPath(session->path)) + ", then open that";
    }
    // tarview opens the archive as it is: what is compressed, it names.
    return StartRefusal(start, nullptr, false, label, wayRound);
}

}  // namespace

int OpenSession(const SessionModule *module, const char *path, void *owner, ArchiveSession **opened,
                std::string *problem) {
    *opened = nullptr;
    auto *session = new ArchiveSession;
    session->module = module;
    session->path = path;
    char error[kHostErrorSize];
    int result = ArchiveBytesOpen(&session->bytes, path, error);
    if (result != kStreamReady) {
        *problem = StreamRefusal(result, path, false, session->bytes, error);
        delete session;
        return kSessionRefused;
    }
    session->bytesOpen = true;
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
    ProgressStream &progress = session->progress;
    progress.source = &session->stream;
    progress.host.rewind = ProgressRewind;
    progress.host.read = ProgressRead;
    progress.host.unused = nullptr;
    progress.host.seek = ProgressSeek;
    progress.host.tell = ProgressTell;
    progress.host.finish = ProgressFinish;
    const int listed = ListWithModule(module->reader, &progress.host, &session->stream, owner, path,
                                      &session->handle, &session->entries, problem);
    if (listed != kListed) {
        CloseSession(session);
        return listed == kListRefused ? kSessionRefused : kSessionModuleFault;
    }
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

bool SessionListingFull(const ArchiveSession *session) {
    return session->entries.size() == static_cast<size_t>(TR_MAX_ENTRIES);
}

namespace {

// The header facts, read once when first needed.
const ArchiveWalk &Walk(ArchiveSession *session) {
    if (!session->walk.done) WalkHeaders(&session->stream, session->entries, &session->walk);
    return session->walk;
}

// The entries a run takes, in the order of the archive: an entry whose file
// name an earlier one shares is left out, as in a tarhost run, and which one
// comes first must not depend on how the list happens to be sorted.
std::vector<int32_t> RunOrder(ArchiveSession *session, bool all, const std::vector<int32_t> &wanted) {
    std::vector<int32_t> order;
    const size_t count = session->entries.size();
    if (all) {
        const ArchiveWalk &walk = Walk(session);
        for (size_t index = 0; index < count; ++index) {
            if (ExtractedByAll(session->entries[index], walk.entries[index])) order.push_back(static_cast<int32_t>(index));
        }
        return order;
    }
    for (const int32_t index : wanted) {
        if (index >= 0 && static_cast<size_t>(index) < count) order.push_back(index);
    }
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    return order;
}

EntryOutcome ExtractOne(ArchiveSession *session, ExtractionRun *run, int32_t index, WrittenFiles *written) {
    const EntryInfo &entry = session->entries[static_cast<size_t>(index)];
    const EntryFacts &facts = Walk(session).entries[static_cast<size_t>(index)];
    const char *directory = run->directory.c_str();
    const char *fileName = ExtractedFileName(entry.name);
    EntryOutcome outcome;
    outcome.index = index;
    outcome.kind = kOutcomeLeftOut;
    if (session->stop.load()) {
        outcome.cause = "cancelled before it was reached";
        return outcome;
    }
    // What the module would refuse without writing anything, as tarhost
    // explains it, is not asked of it.
    if (IsDirectoryEntry(entry, &facts)) {
        outcome.cause = "it is a directory; nothing to extract";
        return outcome;
    }
    const std::string dataless = Dataless(facts);
    if (!dataless.empty()) {
        outcome.cause = dataless;
        return outcome;
    }
    const int32_t earlier = WrittenBy(*written, fileName);
    if (earlier >= 0) {
        outcome.cause = WrittenEarlier(directory, fileName, earlier, session->entries[static_cast<size_t>(earlier)]);
        return outcome;
    }
    session->memberStart.store(facts.known ? facts.dataOffset : 0);
    session->memberSize.store(entry.size);
    run->current.store(index);
    (void)FileStreamTakeFailure(&session->stream);
    const int32_t result = session->module->reader.table.extractEntry(session->handle, index, directory, 0, 0);
    const ReadFailure read = FileStreamTakeFailure(&session->stream);
    run->current.store(-1);
    if (result == TR_OK) {
        NoteWritten(written, fileName, index);
        outcome.kind = kOutcomeWritten;
        outcome.file = run->directory;
        if (outcome.file.empty() || outcome.file.back() != kHostSeparator) outcome.file += kHostSeparator;
        outcome.file += fileName;
        return outcome;
    }
    if (session->stop.load()) {
        outcome.cause = "cancelled while it was written; what had been written of it was discarded";
        return outcome;
    }
    outcome.kind = kOutcomeFailed;
    outcome.cause = result == TR_FAILED ? ExplainFailure(entry, facts, directory, session->bytes.size, read)
                                        : ExplainResult(result, read);
    return outcome;
}

void RunSessionExtraction(ArchiveSession *session, ExtractionRun *run) {
    const std::vector<int32_t> order = RunOrder(session, run->all, run->wanted);
    int64_t bytes = 0;
    for (const int32_t index : order) bytes += session->entries[static_cast<size_t>(index)].size;
    run->bytes.store(bytes);
    run->members.store(static_cast<int32_t>(order.size()));
    WrittenFiles written;
    written.reserve(order.size());
    int64_t bytesDone = 0;
    for (const int32_t index : order) {
        run->outcomes.push_back(ExtractOne(session, run, index, &written));
        bytesDone += session->entries[static_cast<size_t>(index)].size;
        run->bytesDone.store(bytesDone);
        run->membersDone.fetch_add(1);
    }
    run->cancelled = session->stop.load();
    if (run->all && SessionListingFull(session) &&
        Walk(session).headers > static_cast<int64_t>(session->entries.size())) {
        run->note = UnreachedEntries(Walk(session).headers);
    }
}

}  // namespace

int64_t SessionHeaderCount(ArchiveSession *session) { return Walk(session).headers; }

std::string CheckTargetDirectory(const char *directory) {
    char error[kHostErrorSize];
    if (HostCheckDirectory(directory, error) == kHostIsDirectory) return std::string();
    return DirectoryRefusal(directory, error);
}

void StartExtraction(ArchiveSession *session, ExtractionRun *run, const char *directory, bool all,
                     const std::vector<int32_t> &wanted, void (*done)(void *context), void *context) {
    run->directory = directory;
    run->all = all;
    run->wanted = wanted;
    run->outcomes.clear();
    run->note.clear();
    run->cancelled = false;
    run->finished.store(false);
    session->stop.store(false);
    run->thread = std::thread([session, run, done, context] {
        RunSessionExtraction(session, run);
        run->finished.store(true);
        done(context);
    });
}

int64_t ExtractionBytesDone(ArchiveSession *session, const ExtractionRun &run) {
    int64_t done = run.bytesDone.load();
    if (run.current.load() >= 0) {
        const int64_t inside = session->progress.reached.load() - session->memberStart.load();
        const int64_t size = session->memberSize.load();
        done += inside < 0 ? 0 : inside > size ? size : inside;
    }
    return done;
}

void CancelExtraction(ArchiveSession *session) { session->stop.store(true); }

void FinishExtraction(ArchiveSession *session, ExtractionRun *run) {
    if (run->thread.joinable()) run->thread.join();
    // The stopped reads' failure belongs to the run that was cancelled.
    session->stop.store(false);
    (void)FileStreamTakeFailure(&session->stream);
}
