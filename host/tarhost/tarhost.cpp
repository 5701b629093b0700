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

#include "archive.h"
#include "archive_listing.h"
#include "arguments.h"
#include "extraction_record.h"
#include "extraction_plan.h"
#include "extraction_run.h"
#include "member_facts.h"
#include "host_platform.h"
#include "listing.h"
#include "member_lookup.h"
#include "names.h"
#include "reader.h"
#include "refusals.h"
#include "restore.h"
#include "report.h"
#include "tar_headers.h"
#include "tarreader.h"
#include "test_cue.h"
#include "tree_platform.h"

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

// Whether an interruption came: then every stage ends where it is, says
// nothing of its own failure (a read that failed because of it is no
// fault of the archive or the module), and the run ends with one line.
bool Interrupted() { return HostInterruption() != 0; }

// The line and the exit code of a run interrupted before it listed or
// extracted anything.
int InterruptedEarly(const Options &options) {
    const int interruption = HostInterruption();
    const bool listing = strcmp(options.command, "list") == 0;
    Complain("%s: interrupted by %s before %s", ArchiveLabel(options), HostInterruptionName(interruption),
             listing ? "the listing was complete" : "anything was extracted");
    return HostInterruptedExit(interruption);
}

// The decompressing line, while an extraction's compressed archive is
// decoded into the spool.
void TellDecompressing(DecodingProgress *progress, int64_t compressedRead, int64_t compressedSize) {
    (void)progress;
    ProgressDecompressing(compressedRead, compressedSize);
}

// Opens the archive, decoding a compressed one: as the module reads it for
// a listing, into the spool first for an extraction.
int OpenArchiveSource(const Options &options, OpenArchive *opened, bool rememberHeaders, bool showProgress) {
    const bool standardInput = strcmp(options.archive, kStandardInput) == 0;
    const char *label = ArchiveLabel(options);
    // A long or JSON listing reads the headers a second time, after the
    // module's open; a pipe's compressed bytes cannot be decoded again from
    // their start, so they are decoded once into the spool, as for an
    // extraction.
    const bool readsTwice = options.longListing || options.json;
    const bool decodeFirst = strcmp(options.command, "list") != 0 || (standardInput && readsTwice);
    DecodingProgress progress = {TellDecompressing};
    std::string problem;
    const int result = OpenArchiveBytes(opened, standardInput ? nullptr : options.archive, label, decodeFirst,
                                        showProgress ? &progress : nullptr, rememberHeaders, &problem);
    if (showProgress) ProgressEnd();
    if (Interrupted()) return InterruptedEarly(options);
    switch (result) {
    case kOpened:
        return kExitOk;
    case kOpenNotAFile:
        Complain("%s; give a regular file, or - to read standard input", problem.c_str());
        return kExitArchive;
    case kOpenTerminal:
        Complain("%s is a terminal: pipe an archive into tarhost, or name the archive file", label);
        return kExitArchive;
    default:
        Complain("%s", problem.c_str());
        return kExitArchive;
    }
}

// The same command, reading the decompressed archive on standard input:
// decompressed once, what tarhost would decode again.
struct CommandWayRound {
    WayRound way;  // first: RefuseArchiveStart hands this address back
    const Options *options;
};

std::string SayCommand(const WayRound *way, const char *command) {
    const Options &options = *reinterpret_cast<const CommandWayRound *>(way)->options;
    const bool standardInput = strcmp(options.archive, kStandardInput) == 0;
    std::string said = standardInput ? "... | " : "";
    said += command;
    // A command that reads standard input only ("grzip -d <") reads the
    // pipe as it is.
    if (standardInput && said.size() > 2 && said.compare(said.size() - 2, 2, " <") == 0)
        said.resize(said.size() - 2);
    if (!standardInput) {
        said += ' ';
        said += options.archive;
    }
    said += " | tarhost ";
    said += options.command;
    said += " -";
    if (strcmp(options.command, "list") != 0) said += " ...";
    return said;
}

// Names and refuses what is not a TAR archive before the module sees it:
// the module would list a compressed file as nothing, and a text file as
// one entry with nothing in it.
int CheckArchiveStart(const Options &options, OpenArchive *opened) {
    const CommandWayRound way = {{SayCommand}, &options};
    const std::string refusal = RefuseArchiveStart(opened, ArchiveLabel(options), way.way);
    // A first block that could not be read for the interruption's sake.
    if (Interrupted()) return InterruptedEarly(options);
    if (refusal.empty()) return kExitOk;
    Complain("%s", refusal.c_str());
    return kExitArchive;
}

using OpenedArchive = OpenArchive;

int OpenWithModule(const Reader &reader, const char *label, OpenedArchive *opened) {
    std::string problem;
    const int listed = ListArchive(reader, opened, HostOwnerWindow(), label, &problem);
    if (listed == kListed) return kExitOk;
    // The caller says it: the open failed only because its reads did.
    if (Interrupted()) return kExitOk;
    Complain("%s", problem.c_str());
    return listed == kListRefused ? kExitArchive : kExitModule;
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
    std::string problem;
    if (!DecodesTooLarge(opened, ArchiveLabel(options), &problem)) return false;
    Complain("%s", problem.c_str());
    return true;
}

// A compressed archive's damage, and garbage after its last member, each
// one line after everything else the run said; either makes the exit code
// at least kExitArchive.
int ReportDecoding(const Options &options, const OpenedArchive &opened, int code) {
    const std::vector<std::string> lines = DecodingLines(opened, ArchiveLabel(options));
    for (const std::string &line : lines) Complain("%s", line.c_str());
    if (!lines.empty()) code = code > kExitArchive ? code : kExitArchive;
    return code;
}

// Each window's part of the listing, written out as soon as the module has
// listed it, so that the first lines of a large archive come at once.
struct ListOutput {
    ListingText listing;
    OutputStatus status;
    const char *label = nullptr;
    int64_t refused = 0;  // members whose records the walk refused, each named
};

bool WritePart(void *context, const ListedPart &part) {
    auto *output = static_cast<ListOutput *>(context);
    output->listing.text.clear();
    AppendListedPart(&output->listing, part);
    const OutputStatus written = WriteStandardOutput(output->listing.text.data(), output->listing.text.size());
    if (written.failed) {
        output->status = written;
        return false;
    }
    // A record the walk would not take is named where it is met; the
    // member is listed under what its own header says.
    for (int32_t i = 0; i < part.memberCount; ++i) {
        const WalkedMember &member = part.members[i];
        if (member.problem.empty()) continue;
        Complain("%s: %s", output->label, MemberRefusalText(member, ListedName(member.path.c_str())).c_str());
        ++output->refused;
    }
    return true;
}

int RunList(const Options &options, const Reader &reader, OpenedArchive *opened) {
    const char *label = ArchiveLabel(options);
    ListOutput output;
    output.label = label;
    output.listing.form = options.entries       ? (options.json ? kFormEntriesJson : kFormEntries)
                          : options.json        ? kFormJson
                          : options.longListing ? kFormLong
                                                : kFormPaths;
    ArchiveListing listing;
    listing.owner = HostOwnerWindow();
    listing.part = WritePart;
    listing.context = &output;
    listing.withEntries = output.listing.form != kFormPaths;
    std::string readFailure;
    const int end = ListArchiveParts(reader, opened, &listing, &readFailure);
    if (output.status.failed) return OutputFailed(output.status, "the listing");
    if (const int interruption = HostInterruption(); interruption != 0) {
        Complain("%s: interrupted by %s before the listing was complete", label,
                 HostInterruptionName(interruption));
        return HostInterruptedExit(interruption);
    }
    output.listing.text.clear();
    AppendListingEnd(&output.listing);
    const OutputStatus written = WriteStandardOutput(output.listing.text.data(), output.listing.text.size());
    if (written.failed) return OutputFailed(written, "the listing");
    TestCue("list");
    // What is left of a compressed archive is decoded too, so that the check
    // at its end is made.
    FinishDecoding(opened);
    if (const int interruption = HostInterruption(); interruption != 0) {
        Complain("%s: interrupted by %s before the listing was complete", label,
                 HostInterruptionName(interruption));
        return HostInterruptedExit(interruption);
    }
    if (RefusedAsTooLarge(options, *opened)) return kExitArchive;
    // Standard output holds the listing and nothing else, so that it can be
    // counted, sorted and searched.
    if (!options.json && end != kListingModuleFault) {
        const auto count = static_cast<long long>(options.entries ? listing.entries : listing.members);
        const char *what = options.entries ? (count == 1 ? "entry" : "entries")
                                           : (count == 1 ? "member" : "members");
        fprintf(stderr, "%lld %s\n", count, what);
    }
    // A member whose records were refused is not listed as tar lists it.
    int code = output.refused > 0 ? kExitArchive : kExitOk;
    switch (end) {
    case kListingDamaged: {
        const std::string line = ListingDamageLine(*opened, listing.damage, label);
        if (!line.empty()) Complain("%s", line.c_str());
        code = kExitArchive;
        break;
    }
    case kListingReadFailed:
        if (!DecodingDamaged(*opened)) {
            Complain("%s: the listing stopped at byte %lld: %s", label, static_cast<long long>(listing.damage.at),
                     !readFailure.empty() ? readFailure.c_str() : "the archive could not be read");
        }
        code = kExitArchive;
        break;
    case kListingModuleFault:
        Complain("%s: %s", label, listing.problem.c_str());
        code = kExitArchive;
        break;
    default:
        break;
    }
    return ReportDecoding(options, *opened, code);
}

// A name that is not UTF-8 reaches the terminal with U+FFFD for the bytes
// that are not, and comes back so when it is pasted: no entry has that
// name.  The way to it is its index or its bytes; when the request is such
// a paste, say which entry it stands for.
std::string NotUtf8Hint(const OpenedArchive &opened, const MemberRequest &request) {
    // Without U+FFFD in it, the request is no such paste.
    if (request.name.find("\xEF\xBF\xBD") == std::string::npos) return std::string();
    const EntryNames entries = NamesOf(opened.names);
    for (size_t index = 0; index < entries.count; ++index) {
        const char *name = NameOf(entries, index);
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
    // Every header of the archive is listed: nothing lies beyond.
    if (request.kind == kNamedByIndexOrName && IsAllDigits(request.given)) {
        Complain("%s: no entry with index %s (the listing has %lld)", label, request.given,
                 static_cast<long long>(opened->names.nameAt.size()));
        return;
    }
    const std::string name = request.kind == kNamedByBytes ? "with the name bytes " + std::string(request.given)
                                                           : "named " + ListedName(request.given);
    const std::string hint = request.kind == kNamedByBytes ? std::string() : NotUtf8Hint(*opened, request);
    Complain("%s: no entry %s%s", label, name.c_str(), hint.c_str());
}

// --flat prints this many lines about entries left out for an earlier
// entry's file, then one line with how many more there were.
constexpr int32_t kLeftOutLines = 10;

// What an extraction run tells its user, as it happens.
struct ExtractReport {
    const Options *options = nullptr;
    const char *label = nullptr;
    OpenedArchive *opened = nullptr;
    int code = kExitOk;
    OutputStatus output;                // the -v lines' standard output
    std::atomic<bool> *stop = nullptr;  // the run's: a closed output ends it
    int32_t leftOut = 0;
};

void Raise(ExtractReport *report, int code) { report->code = report->code > code ? report->code : code; }

void OnWritten(void *context, int32_t entry, const std::string &to) {
    TestCue("extract");
    auto *report = static_cast<ExtractReport *>(context);
    if (!report->options->verbose) return;
    const EntryInfo info = InfoOf(NamesOf(report->opened->names), static_cast<size_t>(entry));
    if (report->output.failed) return;
    report->output = SayLine("%s -> %s", ListedName(info.name).c_str(), to.c_str());
    // Nobody reads on: the run ends as SIGPIPE would end it, and the
    // workers end with it.
    if (report->output.closed) report->stop->store(true);
}

void OnRefused(void *context, int32_t entry, const std::string &why) {
    auto *report = static_cast<ExtractReport *>(context);
    const EntryInfo info = InfoOf(NamesOf(report->opened->names), static_cast<size_t>(entry));
    Complain("%s: cannot extract entry %d (%s) into %s: %s", report->label, entry, ListedName(info.name).c_str(),
             report->options->directory, why.c_str());
    Raise(report, kExitExtraction);
}

void OnLeftOut(void *context, int32_t entry, int32_t earlier, const std::string &to) {
    (void)to;
    auto *report = static_cast<ExtractReport *>(context);
    const EntryInfo info = InfoOf(NamesOf(report->opened->names), static_cast<size_t>(entry));
    Raise(report, kExitExtraction);
    // Whatever the module makes of a link (no file, or an empty one), it
    // must not touch the earlier file, and that it is a link says more than
    // which file it would hit.
    bool failed = false;
    const std::string cause = LeftOutCause(*report->opened, report->options->directory, entry, earlier, &failed);
    if (failed) {
        Complain("%s: cannot extract entry %d (%s) into %s: %s", report->label, entry,
                 ListedName(info.name).c_str(), report->options->directory, cause.c_str());
        return;
    }
    // tar would replace the earlier file; here nothing from the archive is
    // lost silently, and a run of many such names stays readable.
    if (++report->leftOut > kLeftOutLines) return;
    Complain("%s: entry %d (%s) not extracted: %s; to get it: tarhost extract %s --flat -C OTHERDIR %d",
             report->label, entry, ListedName(info.name).c_str(), cause.c_str(), report->options->archive, entry);
}

void OnProgress(void *context, int32_t done, int64_t bytes) {
    (void)context;
    ProgressAdvance(done, bytes);
}

// "2 devices and 1 FIFO", "1 device", "3 FIFOs".
std::string SpecialFiles(int32_t devices, int32_t fifos) {
    std::string text;
    if (devices > 0) text = std::to_string(devices) + (devices == 1 ? " device" : " devices");
    if (devices > 0 && fifos > 0) text += " and ";
    if (fifos > 0) text += std::to_string(fifos) + (fifos == 1 ? " FIFO" : " FIFOs");
    return text;
}

int RunExtract(const Options &options, const Reader &reader, OpenedArchive *opened) {
    const char *label = ArchiveLabel(options);
    int code = OpenWithModule(reader, label, opened);
    if (Interrupted()) return InterruptedEarly(options);
    if (code != kExitOk) return code;
    if (RefusedAsTooLarge(options, *opened)) return kExitArchive;
    // The open listed what lies before any damage; an extraction that reads
    // on into it fails, and the module discards the file it was writing.
    ExtractPastDamage(opened);
    const EntryNames entries = NamesOf(opened->names);
    (void)WalkArchive(opened);
    if (Interrupted()) return InterruptedEarly(options);

    std::vector<int32_t> chosen;
    for (const MemberRequest &member : options.members) {
        const std::vector<int32_t> found = FindEntries(*opened, member.name, member.kind, !options.flat);
        if (found.empty()) {
            ComplainNotFound(options, opened, member);
            code = kExitNoMember;
        }
        chosen.insert(chosen.end(), found.begin(), found.end());
    }
    ExtractionPlan plan;
    const RestoreRules restore =
        HostRestoreRules(options.noSameOwner, options.noSamePermissions, options.numericOwner);
    PlanArchiveExtraction(opened, options.all, options.flat, chosen, "tarhost", &plan, &restore);
    if (!plan.stripped.empty()) {
        // Once for the run, as tar says it.
        Complain("%s: removing leading \"%s\" from member names", label, ListedName(plan.stripped.c_str()).c_str());
    }

    ExtractReport report;
    report.options = &options;
    report.label = label;
    report.opened = opened;
    report.code = code;
    report.stop = &opened->stop;
    ExtractionEvents events;
    events.context = &report;
    events.written = OnWritten;
    events.refused = OnRefused;
    events.leftOut = OnLeftOut;
    const bool showProgress = options.all && HostStderrIsTerminal() != 0;
    if (showProgress) {
        events.progress = OnProgress;
        ProgressStart(PlannedMembers(plan), PlannedBytes(plan, entries), &opened->dataRead);
    }
    ExtractionOutcome outcome;
    RunArchiveExtraction(reader, opened, plan, options.directory, options.flat, options.jobs, events, &outcome);
    if (showProgress) ProgressEnd();
    code = report.code;
    if (!outcome.opened) {
        Complain("%s: cannot extract into it: %s", options.directory, outcome.error.c_str());
        return kExitArchive;
    }
    for (size_t i = 0; i < outcome.staleScratch.size(); ++i) {
        Complain("removed %s, which a run of tarhost (process %lld) that no longer runs left behind",
                 ListedName(outcome.staleScratch[i].c_str()).c_str(), outcome.staleOwners[i]);
    }
    if (report.output.closed) return kExitClosedOutput;
    if (const int interruption = HostInterruption(); interruption != 0) {
        Complain(
            "%s: interrupted by %s: %d of the %d members asked for were extracted, and nothing was left "
            "half-written",
            label, HostInterruptionName(interruption), outcome.written, PlannedMembers(plan));
        return HostInterruptedExit(interruption);
    }

    if (report.leftOut > kLeftOutLines) {
        Complain("%s: %d more entries not extracted: an earlier entry of the run wrote their file in %s", label,
                 report.leftOut - kLeftOutLines, options.directory);
    }
    if (plan.devices > 0 || plan.fifos > 0) {
        // Nothing of the archive's data is lost with them: exit 0.
        Complain("%s left out: tarhost creates no special files", SpecialFiles(plan.devices, plan.fifos).c_str());
    }
    if (outcome.linksLeftOut > 0) {
        Complain("%d symbolic %s left out: this system does not let tarhost create %s", outcome.linksLeftOut,
                 outcome.linksLeftOut == 1 ? "link" : "links", outcome.linksLeftOut == 1 ? "it" : "them");
    }
    // What was extracted came from an archive that is no longer what it
    // was: not a success, whatever each member's write said.
    const std::string changed = ArchiveChangeLine(opened);
    if (!changed.empty()) {
        Complain("%s: %s; what was extracted may hold neither its old nor its new data", label, changed.c_str());
        code = kExitArchive;
    }
    OutputStatus output = report.output;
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
    // As many open files as the system lets the process have: the spool,
    // the workers' streams and the directories of a tree all take some.
    HostTreeRaiseOpenLimit();
    HostConsoleShowsNames();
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
    // Each extraction rescans the headers up to its member; the module only
    // ever extracts one of its first TR_MAX_ENTRIES entries.  For one
    // member, keeping the headers cost more than the host's own walk
    // reading them once more.
    const bool rememberHeaders = !listing && (options.all || options.members.size() > 1);
    int code = OpenArchiveSource(options, &opened, rememberHeaders,
                                 !listing && options.all && HostStderrIsTerminal() != 0);
    if (code == kExitOk) code = CheckArchiveStart(options, &opened);
    if (code != kExitOk) {
        CloseArchive(Reader{}, &opened);
        return code;
    }
    // The module meets only what lies before any damage: it lists those
    // entries and never warns, and the run says what is wrong itself.
    JudgeHeadersForModule(&opened);
    CountMemberData(&opened);

    Reader reader;
    code = LoadModule(options, argc > 0 ? argv[0] : "", &reader);
    if (code == kExitOk) {
        code = listing ? RunList(options, reader, &opened) : RunExtract(options, reader, &opened);
        // A damaged or cut-off archive is never a success, whatever of it
        // could be listed or extracted.
        const std::string damage = DamageLine(opened, ArchiveLabel(options));
        if (!damage.empty() && code != kExitClosedOutput && HostInterruption() == 0) {
            Complain("%s", damage.c_str());
            code = code > kExitArchive ? code : kExitArchive;
        }
    }
    CloseArchive(reader, &opened);
    UnloadReader(&reader);
    HostRunEnded();
    return code;
}
