// tarhost.cpp - the reference host: loads the TAR reader module by path,
// lists an archive's entries and extracts members, using only the five
// operations GetInterface hands out.  This file runs the commands; the
// command line is read in arguments.cpp, the listing formatted in
// listing.cpp, and messages and progress go out through report.cpp.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "archive_source.h"
#include "arguments.h"
#include "decompress.h"
#include "extraction.h"
#include "file_stream.h"
#include "host_platform.h"
#include "listing.h"
#include "names.h"
#include "reader.h"
#include "refusals.h"
#include "report.h"
#include "tar_headers.h"
#include "tarreader.h"
#include "workers.h"

namespace {

int LoadModule(const Options &options, const char *argv0, Reader *reader) {
    std::string problem;
    bool loaded = false;
    if (options.modulePath != nullptr) {
        snprintf(reader->path, sizeof reader->path, "%s", options.modulePath);
        loaded = LoadReader(reader, &problem);
    } else {
        bool found = false;
        loaded = LoadDefaultReader(reader, argv0, &problem, &found);
        if (!found) problem += " (use --module PATH)";
    }
    if (!loaded) {
        Complain("%s", problem.c_str());
        return kExitModule;
    }
    return kExitOk;
}

// What messages call the archive.
const char *ArchiveLabel(const Options &options) {
    return strcmp(options.archive, kStandardInput) == 0 ? "standard input" : options.archive;
}

// The decompressing line, while an extraction's compressed archive is
// decoded into the spool.
struct DecompressProgress {
    SpoolProgress progress;  // first: the spool hands this address back
    const ArchiveSource *source;
};

void TellDecompressing(SpoolProgress *progress, int64_t compressedRead) {
    ProgressDecompressing(compressedRead, reinterpret_cast<DecompressProgress *>(progress)->source->compressedSize);
}

// Opens the archive, decoding a compressed one: as the module reads it for
// a listing, into the spool first for an extraction.
int OpenArchiveSource(const Options &options, ArchiveSource *source, ArchiveBytes *bytes, bool showProgress) {
    char error[kHostErrorSize];
    const bool standardInput = strcmp(options.archive, kStandardInput) == 0;
    const char *label = ArchiveLabel(options);
    const int use = strcmp(options.command, "list") == 0 ? kArchiveListed : kArchiveExtracted;
    DecompressProgress progress = {{TellDecompressing}, source};
    const int opened = ArchiveSourceOpen(source, bytes, standardInput ? nullptr : options.archive, use,
                                         showProgress ? &progress.progress : nullptr, error);
    if (showProgress) ProgressEnd();
    switch (opened) {
    case kStreamReady:
        return kExitOk;
    case kStreamNotAFile:
        Complain("%s; give a regular file, or - to read standard input",
                 StreamRefusal(opened, label, standardInput, *bytes, error).c_str());
        return kExitArchive;
    case kStreamTerminal:
        Complain("%s is a terminal: pipe an archive into tarhost, or name the archive file", label);
        return kExitArchive;
    default:
        Complain("%s", StreamRefusal(opened, label, standardInput, *bytes, error).c_str());
        return kExitArchive;
    }
}

// Names and refuses what is not a TAR archive before the module sees it:
// the module would list a compressed file as nothing, and a text file as
// one entry with nothing in it.  A compressed archive is judged by what it
// decodes to.
int CheckArchiveStart(const Options &options, const ArchiveSource &source, FileStream *stream) {
    unsigned char block[kTarBlock];
    const int32_t got = FileStreamReadAt(stream, 0, block, kTarBlock);
    const ReadFailure read = FileStreamTakeFailure(stream);
    if (got < 0) {
        Complain("%s", ReadRefusal(ArchiveLabel(options), read.reason.c_str()).c_str());
        return kExitArchive;
    }
    const ArchiveStart start = JudgeArchiveStart(block, got);
    std::string wayRound;
    if (start.kind == kStartCompressed) {
        // The same command, reading the decompressed archive on standard
        // input: decompressed once, what tarhost would decode again.
        const bool standardInput = strcmp(options.archive, kStandardInput) == 0;
        const char *command = source.compressed != nullptr ? source.compressed->command : start.command;
        wayRound = std::string(standardInput ? "... | " : "") + command +
                   (standardInput ? "" : " " + std::string(options.archive)) + " | tarhost " + options.command + " -" +
                   (strcmp(options.command, "list") == 0 ? "" : " ...");
    }
    const std::string refusal = StartRefusal(start, source.compressed, true, ArchiveLabel(options), wayRound);
    if (refusal.empty()) return kExitOk;
    Complain("%s", refusal.c_str());
    return kExitArchive;
}

// Everything the module lists, fetched once, and what the host read of the
// headers itself when it needed to.  The archive stays open for extraction.
struct OpenedArchive {
    ArchiveSource source;  // where bytes come from, decoded when compressed
    ArchiveBytes bytes{};
    FileStream stream{};  // the run's own, over bytes
    // Every stream of the run fails its reads once this is set.
    std::atomic<bool> stop{false};
    // The member data every stream of the run has read, for the progress line.
    std::atomic<int64_t> dataRead{0};
    ArchiveHandle *handle = nullptr;
    std::vector<EntryInfo> entries;
    ArchiveWalk walk;
    int64_t headers = 0;  // every whole header the module's open met, listed or not
};

int OpenWithModule(const Reader &reader, const char *label, OpenedArchive *opened) {
    std::string problem;
    const int listed = ListWithModule(reader, &opened->stream.host, &opened->stream, HostOwnerWindow(), label,
                                      &opened->handle, &opened->entries, &problem);
    // Taken now: every later read through the stream may count some again.
    opened->headers = opened->stream.headersJudged;
    if (listed == kListed) return kExitOk;
    Complain("%s", problem.c_str());
    return listed == kListRefused ? kExitArchive : kExitModule;
}

void CloseWithModule(const Reader &reader, OpenedArchive *opened) {
    if (opened->handle != nullptr) reader.table.closeArchive(opened->handle);
    opened->handle = nullptr;
}

// The header facts, read once when first needed: a listing never needs
// them, an extraction only to choose entries (--all) or to explain one.
const ArchiveWalk &Walk(OpenedArchive *opened) {
    if (!opened->walk.done) WalkHeaders(&opened->stream, opened->entries, &opened->walk);
    return opened->walk;
}

bool ListingIsFull(const OpenedArchive &opened) {
    return opened.entries.size() == static_cast<size_t>(TR_MAX_ENTRIES);
}

// Whether the archive holds entries the module could not list: only a full
// listing can leave some out, and the stream, which judged every header the
// module's scan met, counted them.
bool EntriesBeyondListing(const OpenedArchive &opened) {
    return ListingIsFull(opened) && opened.headers > static_cast<int64_t>(opened.entries.size());
}

// A write to standard output failed: a closed pipe ends the run quietly, any
// other failure is named.
int OutputFailed(const OutputStatus &status, const char *what) {
    if (status.closed) return kExitClosedOutput;
    Complain("cannot write %s to standard output: %s", what, strerror(status.code));
    return kExitOutput;
}

// An archive that decodes to 2 GiB or more is refused as a file of that
// size is: nothing of it is listed or extracted.
bool RefusedAsTooLarge(const Options &options, const OpenedArchive &opened) {
    if (!opened.bytes.damaged || opened.bytes.damageResult != kDecodeTooLarge) return false;
    Complain("%s", DecodingRefusal(ArchiveLabel(options), kDecodeTooLarge, opened.bytes.damage).c_str());
    return true;
}

// A compressed archive's damage, and garbage after its last member, each
// one line after everything else the run said; either makes the exit code
// at least kExitArchive.
int ReportDecoding(const Options &options, const OpenedArchive &opened, int code) {
    const char *label = ArchiveLabel(options);
    const bool damaged = opened.bytes.damaged;
    if (damaged) Complain("%s", DecodingRefusal(label, opened.bytes.damageResult, opened.bytes.damage).c_str());
    if (opened.source.status.garbage[0] != '\0') {
        Complain("%s", DecodingRefusal(label, kDecodeOk, opened.source.status.garbage).c_str());
    }
    if (damaged || opened.source.status.garbage[0] != '\0') code = code > kExitArchive ? code : kExitArchive;
    return code;
}

int RunList(const Options &options, const Reader &reader, OpenedArchive *opened) {
    const char *label = ArchiveLabel(options);
    const int code = OpenWithModule(reader, label, opened);
    if (const int interruption = HostInterruption(); interruption != 0) {
        Complain("%s: interrupted by %s before the listing was complete", label, HostInterruptionName(interruption));
        return HostInterruptedExit(interruption);
    }
    if (code != kExitOk) return code;
    // The module has read what it lists; what is left is decoded too, so
    // that the check at the end of a compressed archive is made.
    (void)ArchiveSourceFinish(&opened->source, &opened->bytes);
    if (RefusedAsTooLarge(options, *opened)) return kExitArchive;
    // The whole listing leaves in one write: a thousand lines cost less
    // than starting the process.  A listing that did not get out is not
    // counted.
    const std::string text = options.json ? FormatJson(opened->entries) : FormatListing(opened->entries);
    const OutputStatus written = WriteStandardOutput(text.data(), text.size());
    if (written.failed) return OutputFailed(written, "the listing");
    // Standard output holds the entries and nothing else, so that it can be
    // counted, sorted and searched.
    if (!options.json) {
        const auto count = static_cast<long long>(opened->entries.size());
        fprintf(stderr, "%lld %s\n", count, count == 1 ? "entry" : "entries");
    }
    if (EntriesBeyondListing(*opened)) {
        Complain("%s: listing stopped at the module's limit of %d entries; the archive holds more", label,
                 TR_MAX_ENTRIES);
    }
    return ReportDecoding(options, *opened, code);
}

// The entry a request names: an index, or the first entry whose name is
// the request, raw or as the listing prints it.  -1 when there is none.
int32_t FindMember(const std::vector<EntryInfo> &entries, const MemberRequest &request) {
    const char *text = request.name.c_str();
    if (request.kind == kMemberIndexOrName && IsAllDigits(text)) {
        if (strlen(text) > 10) return -1;
        const long long index = strtoll(text, nullptr, 10);
        return index < static_cast<long long>(entries.size()) ? static_cast<int32_t>(index) : -1;
    }
    for (size_t index = 0; index < entries.size(); ++index) {
        if (strcmp(entries[index].name, text) == 0) return static_cast<int32_t>(index);
    }
    if (request.kind == kMemberNameBytes) return -1;
    for (size_t index = 0; index < entries.size(); ++index) {
        if (ListedName(entries[index].name) == text) return static_cast<int32_t>(index);
    }
    return -1;
}

// A name that is not UTF-8 reaches the terminal with U+FFFD for the bytes
// that are not, and comes back so when it is pasted: no entry has that
// name.  The way to it is its index or its bytes; when the request is such
// a paste, say which entry it stands for.
std::string NotUtf8Hint(const OpenedArchive &opened, const MemberRequest &request) {
    // Without U+FFFD in it, the request is no such paste.
    if (request.name.find("\xEF\xBF\xBD") == std::string::npos) return std::string();
    for (size_t index = 0; index < opened.entries.size(); ++index) {
        const char *name = opened.entries[index].name;
        if (IsUtf8(name)) continue;
        if (ShownAsUtf8(name) == request.name || ShownAsUtf8(ListedName(name).c_str()) == request.name) {
            return "; entry " + std::to_string(index) +
                   " has a name that is not UTF-8, which a terminal shows this way: give its index, " +
                   std::to_string(index) + ", or its bytes, --name-hex " + NameHex(name);
        }
    }
    return "; a name that is not UTF-8 cannot be typed back as a terminal shows it: give the entry's index, or "
           "its bytes with --name-hex (list --json shows them as name_hex)";
}

void ComplainNotFound(const Options &options, OpenedArchive *opened, const MemberRequest &request) {
    const char *label = ArchiveLabel(options);
    const bool full = EntriesBeyondListing(*opened);
    if (request.kind == kMemberIndexOrName && IsAllDigits(request.given)) {
        if (full) {
            Complain("%s: no entry with index %s: not among the first %d entries the module lists", label,
                     request.given, TR_MAX_ENTRIES);
        } else {
            Complain("%s: no entry with index %s (the listing has %lld)", label, request.given,
                     static_cast<long long>(opened->entries.size()));
        }
        return;
    }
    const std::string name =
        request.kind == kMemberNameBytes ? "with the name bytes " + std::string(request.given)
                                         : "named " + ListedName(request.given);
    const std::string hint = request.kind == kMemberNameBytes ? std::string() : NotUtf8Hint(*opened, request);
    if (full) {
        Complain("%s: no entry %s: not among the first %d entries the module lists%s", label, name.c_str(),
                 TR_MAX_ENTRIES, hint.c_str());
    } else {
        Complain("%s: no entry %s%s", label, name.c_str(), hint.c_str());
    }
}

// How many workers share jobs: none for a single one, else one for each
// job up to --jobs, or without it up to kMostWorkers and the processors
// the process may run on.
int32_t WorkersFor(size_t jobs, int32_t asked) {
    int32_t count = asked;
    if (count <= 0) {
        count = HostProcessorCount();
        if (count > kMostWorkers) count = kMostWorkers;
    }
    if (static_cast<size_t>(count) > jobs) count = static_cast<int32_t>(jobs);
    return count;
}

// The extractions that depend on no other, which workers may do while the
// run goes through the entries: the first request for an entry, when no
// earlier entry of the run has its file name.  What becomes of a later
// entry of that name depends on whether the earlier one was written, so it
// waits for the run to reach it.  jobOf gives each request its job, or -1.
void PlanJobs(const std::vector<EntryInfo> &entries, const std::vector<int32_t> &wanted,
              std::vector<ExtractionJob> *jobs, std::vector<int32_t> *jobOf) {
    jobOf->assign(wanted.size(), -1);
    std::vector<bool> seen(entries.size(), false);
    WrittenFiles claimed;
    claimed.reserve(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto index = static_cast<size_t>(wanted[i]);
        if (seen[index]) continue;
        seen[index] = true;
        const char *fileName = ExtractedFileName(entries[index].name);
        if (WrittenBy(claimed, fileName) < 0) {
            (*jobOf)[i] = static_cast<int32_t>(jobs->size());
            jobs->push_back(ExtractionJob{});
            jobs->back().index = wanted[i];
        }
        NoteWritten(&claimed, fileName, wanted[i]);
    }
}

// Entries for --all: all but directories and the records that only say
// something about the header after them, which are no members of their own.
std::vector<int32_t> AllMembers(OpenedArchive *opened) {
    const ArchiveWalk &walk = Walk(opened);
    std::vector<int32_t> wanted;
    for (size_t index = 0; index < opened->entries.size(); ++index) {
        if (ExtractedByAll(opened->entries[index], walk.entries[index])) wanted.push_back(static_cast<int32_t>(index));
    }
    return wanted;
}

int RunExtract(const Options &options, const Reader &reader, OpenedArchive *opened) {
    const char *label = ArchiveLabel(options);
    int code = OpenWithModule(reader, label, opened);
    if (code != kExitOk) return code;
    if (RefusedAsTooLarge(options, *opened)) return kExitArchive;
    // The open listed what lies before any damage; an extraction that reads
    // on into it fails, and the module discards the file it was writing.
    opened->bytes.endsAtDamage = false;
    const std::vector<EntryInfo> &entries = opened->entries;

    std::vector<int32_t> wanted;
    if (options.all) {
        wanted = AllMembers(opened);
    } else {
        for (const MemberRequest &request : options.members) {
            const int32_t index = FindMember(entries, request);
            if (index >= 0) {
                wanted.push_back(index);
            } else {
                ComplainNotFound(options, opened, request);
                code = kExitNoMember;
            }
        }
    }

    const bool showProgress = options.all && HostStderrIsTerminal() != 0;
    if (showProgress) {
        int64_t bytes = 0;
        for (int32_t index : wanted) bytes += entries[static_cast<size_t>(index)].size;
        ProgressStart(static_cast<int32_t>(wanted.size()), bytes, &opened->dataRead);
    }
    std::vector<ExtractionJob> jobs;
    std::vector<int32_t> jobOf;
    PlanJobs(entries, wanted, &jobs, &jobOf);
    Workers *workers = nullptr;
    const int32_t workerCount = WorkersFor(jobs.size(), options.jobs);
    if (workerCount > 1) {
        const int64_t listedEnd = ListedEntriesEnd(&opened->stream, entries);
        if (listedEnd >= 0) {
            // The walk and the open kept the headers a rescan needs; from
            // here on the workers' streams read them beside the run's own.
            ArchiveBytesFreeze(&opened->bytes);
            workers = StartWorkers(reader.table, opened->stream, entries, listedEnd, options.directory, &jobs,
                                   workerCount);
        }
    }

    std::vector<bool> handled(entries.size(), false);
    WrittenFiles written;
    written.reserve(wanted.size());
    OutputStatus output;
    int64_t bytesDone = 0;
    int32_t extracted = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const int32_t index = wanted[i];
        const EntryInfo &entry = entries[static_cast<size_t>(index)];
        const char *fileName = ExtractedFileName(entry.name);
        const int32_t earlier = WrittenBy(written, fileName);
        // Once interrupted the run starts nothing more; it only goes on to
        // report what the workers finished before.
        const bool stopped = opened->stop.load();
        if (stopped && jobOf[i] < 0) {
            // Nothing for a worker to have done.
        } else if (handled[static_cast<size_t>(index)]) {
            // Asked for twice: once is what was meant.
        } else if (earlier >= 0) {
            // tar would replace the earlier file; here nothing from the
            // archive is lost silently.  Whatever the module makes of a link
            // (no file, or an empty one), it must not touch the earlier file,
            // and that it is a link says more than which file it would hit.
            const std::string dataless = Dataless(Walk(opened).entries[static_cast<size_t>(index)]);
            if (stopped) {
                // Not reached before the interruption.
            } else if (!dataless.empty()) {
                Complain("%s: cannot extract entry %d (%s) into %s: %s", label, index, ListedName(entry.name).c_str(),
                         options.directory, dataless.c_str());
            } else {
                Complain("%s: entry %d (%s) not extracted: %s; to get it: tarhost extract %s -C OTHERDIR %d", label,
                         index, ListedName(entry.name).c_str(),
                         WrittenEarlier(options.directory, fileName, earlier, entries[static_cast<size_t>(earlier)])
                             .c_str(),
                         options.archive, index);
            }
            code = code > kExitExtraction ? code : kExitExtraction;
        } else {
            int32_t result = TR_OK;
            ReadFailure read;
            const int32_t job = jobOf[i];
            bool done = true;
            if (job >= 0 && AwaitJob(workers, static_cast<size_t>(job))) {
                result = jobs[static_cast<size_t>(job)].result;
                read = jobs[static_cast<size_t>(job)].read;
            } else if (opened->stop.load()) {
                done = false;
            } else {
                (void)FileStreamTakeFailure(&opened->stream);
                result = reader.table.extractEntry(opened->handle, index, options.directory, 0, 0);
                read = FileStreamTakeFailure(&opened->stream);
            }
            if (!done || (result != TR_OK && opened->stop.load())) {
                // Not started, or discarded by the module when its reads
                // failed as interrupted: nothing of it is on disk.
            } else if (result == TR_OK) {
                NoteWritten(&written, fileName, index);
                ++extracted;
                if (options.verbose && !output.failed) {
                    output = SayLine("%s -> %s%c%s", ListedName(entry.name).c_str(), options.directory,
                                     kHostSeparator, ListedName(fileName).c_str());
                    // Nobody reads on: the run ends as SIGPIPE would end
                    // it, and the workers end with it.
                    if (output.closed) {
                        opened->stop.store(true);
                        break;
                    }
                }
            } else {
                const std::string why =
                    result == TR_FAILED ? ExplainFailure(entry, Walk(opened).entries[static_cast<size_t>(index)],
                                                         options.directory, opened->bytes.size, read)
                                        : ExplainResult(result, read);
                Complain("%s: cannot extract entry %d (%s) into %s: %s", label, index, ListedName(entry.name).c_str(),
                         options.directory, why.c_str());
                code = code > kExitExtraction ? code : kExitExtraction;
            }
        }
        handled[static_cast<size_t>(index)] = true;
        bytesDone += entry.size;
        if (showProgress) ProgressAdvance(static_cast<int32_t>(i + 1), bytesDone);
    }
    StopWorkers(workers);
    if (showProgress) ProgressEnd();
    if (output.closed) return kExitClosedOutput;
    if (const int interruption = HostInterruption(); interruption != 0) {
        Complain("%s: interrupted by %s: %d of the %lld members asked for were extracted, and nothing was left "
                 "half-written", label, HostInterruptionName(interruption), extracted,
                 static_cast<long long>(wanted.size()));
        return HostInterruptedExit(interruption);
    }

    if (options.all && ListingIsFull(*opened) && Walk(opened).headers > static_cast<int64_t>(entries.size())) {
        Complain("%s: %s", label, UnreachedEntries(Walk(opened).headers).c_str());
        code = code > kExitExtraction ? code : kExitExtraction;
    }
    if (!output.failed) output = WriteStandardOutput("", 0);
    if (output.failed) {
        const int failed = OutputFailed(output, "the -v lines");
        code = code > failed ? code : failed;
    }
    return ReportDecoding(options, *opened, code);
}

// -C DIR is checked before anything is read, as tar does: a run that can
// write nothing should not first list or half-extract.
int CheckDirectory(const Options &options) {
    char error[kHostErrorSize];
    if (HostCheckDirectory(options.directory, error) != kHostIsDirectory) {
        Complain("%s", DirectoryRefusal(options.directory, error).c_str());
        return kExitArchive;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    const int parsed = ParseArguments(argc, argv, &options);
    if (parsed >= 0) return parsed;
    const bool listing = strcmp(options.command, "list") == 0;

    if (!listing) {
        const int checked = CheckDirectory(options);
        if (checked != kExitOk) return checked;
    }
    OpenedArchive opened;
    // From here on SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break, closing
    // the console) make every read of the run's streams fail: the module
    // discards the file in progress and the run ends by itself.
    HostCatchInterruptions(&opened.stop);
    int code = OpenArchiveSource(options, &opened.source, &opened.bytes, !listing && options.all &&
                                                                             HostStderrIsTerminal() != 0);
    if (code != kExitOk) {
        ArchiveSourceClose(&opened.source);
        return code;
    }
    char error[kHostErrorSize];
    const int ready = FileStreamOpen(&opened.stream, &opened.bytes, opened.bytes.size, &opened.stop, error);
    if (ready != kStreamReady) {
        Complain("%s", StreamRefusal(ready, ArchiveLabel(options), strcmp(options.archive, kStandardInput) == 0,
                                     opened.bytes, error).c_str());
        ArchiveBytesClose(&opened.bytes);
        ArchiveSourceClose(&opened.source);
        return kExitArchive;
    }
    // Each extraction rescans the headers up to its member; the module only
    // ever extracts one of its first TR_MAX_ENTRIES entries.  Without the
    // memory the run still works, only slower.
    if (!listing && (options.all || options.members.size() > 1)) {
        (void)ArchiveBytesRememberHeaders(&opened.bytes, TR_MAX_ENTRIES);
    }
    code = CheckArchiveStart(options, opened.source, &opened.stream);
    if (code != kExitOk) {
        FileStreamClose(&opened.stream);
        ArchiveBytesClose(&opened.bytes);
        ArchiveSourceClose(&opened.source);
        return code;
    }
    // The module meets only what lies before any damage: it lists those
    // entries and never warns, and the run says what is wrong itself.
    FileStreamJudgeHeaders(&opened.stream);
    FileStreamCountData(&opened.stream, &opened.dataRead);

    Reader reader;
    code = LoadModule(options, argc > 0 ? argv[0] : "", &reader);
    if (code == kExitOk) {
        code = listing ? RunList(options, reader, &opened) : RunExtract(options, reader, &opened);
        CloseWithModule(reader, &opened);
        // A damaged or cut-off archive is never a success, whatever of it
        // could be listed or extracted.
        const ArchiveDamage &damage = opened.stream.damage;
        // Where a compressed archive's decoding failed its bytes end, which
        // the stream finds cut off: the decoder's line says why, and where.
        const bool cutByDecoding = opened.bytes.damaged && (damage.kind == kHeaderCut || damage.kind == kDataCut);
        if (damage.kind != kUndamaged && !cutByDecoding && code != kExitClosedOutput && HostInterruption() == 0) {
            Complain("%s", DamageReport(damage, ArchiveLabel(options)).c_str());
            code = code > kExitArchive ? code : kExitArchive;
        }
    }
    UnloadReader(&reader);
    FileStreamClose(&opened.stream);
    ArchiveBytesClose(&opened.bytes);
    ArchiveSourceClose(&opened.source);
    HostRunEnded();
    return code;
}
