// archive.cpp - the steps of opening an archive that every front end shares.
#include "archive.h"

#include "archive_change.h"
#include "archive_input.h"
#include "archive_start.h"
#include "file_stream_reader.h"
#include "extraction_plan.h"
#include "extraction_run.h"
#include "refusals.h"
#include "stream_tar.h"
#include "tree_platform.h"

// Takes one archive through a run for a front end: OpenArchiveBytes opens source, bytes and stream
// in that order, RefuseArchiveStart judges the first block, and ListArchive fills the names,
// entries and walk that planning and extraction read later. The steps share the ArchiveInput that
// the constructor allocates and the destructor deletes. The listing steps discard a read failure
// left in the stream before they start and take their own when they end. CloseArchive makes the
// closing calls, so it has to run before the object is destroyed.
OpenArchive::OpenArchive() : input(new ArchiveInput) {}

OpenArchive::~OpenArchive() { delete input; }

namespace {

// The spool's progress, passed on in the session's terms.
struct SpoolToDecoding {
    SpoolProgress spool;  // first: the spool hands this address back
    DecodingProgress *progress;
    const ArchiveSource *source;
};

void TellDecoding(SpoolProgress *spool, int64_t compressedRead) {
    // The cast holds only while spool is the first member of a standard-layout struct, where its
    // address is also that of the whole SpoolToDecoding.
    auto *told = reinterpret_cast<SpoolToDecoding *>(spool);
    // The size is read from the source at each call, because told is filled in before
    // ArchiveSourceOpen runs.
    told->progress->told(told->progress, compressedRead, told->source->compressedSize);
}

// Any code not named here becomes kOpenRefused, so a new stream result counts as a refusal and not
// as an opened archive.
int OpenedAs(int stream) {
    switch (stream) {
    case kStreamReady:
        return kOpened;
    case kStreamNotAFile:
        return kOpenNotAFile;
    case kStreamTerminal:
        return kOpenTerminal;
    default:
        return kOpenRefused;
    }
}

}  // namespace

int OpenArchiveBytes(OpenArchive *archive, const char *path, const char *label, bool decodeFirst,
                     DecodingProgress *progress, bool rememberHeaders, std::string *problem) {
    ArchiveInput *input = archive->input;
    char error[kHostErrorSize];
    const bool standardInput = path == nullptr;
    // This lives on the stack, so the spool address passed on below is good only until this
    // function returns.
    SpoolToDecoding told = {{TellDecoding}, progress, &input->source};
    int opened = ArchiveSourceOpen(&input->source, &input->bytes, path,
                                   decodeFirst ? kArchiveExtracted : kArchiveListed,
                                   progress != nullptr ? &told.spool : nullptr, error);
    // Set before the result is looked at, so that CloseArchive closes the source even when opening
    // it was refused.
    input->sourceOpen = true;
    if (opened != kStreamReady) {
        if (opened != kStreamTerminal) *problem = StreamRefusal(opened, label, standardInput, input->bytes, error);
        return OpenedAs(opened);
    }
    // From here on a failure leaves bytes marked open and the stream not, and CloseArchive then
    // closes just the bytes and the source.
    input->bytesOpen = true;
    // The stream works through the addresses of bytes and stop, so both must stay in place until
    // it is closed; OpenArchive cannot be copied for that matter.
    opened = FileStreamOpen(&input->stream, &input->bytes, input->bytes.size, &archive->stop, error);
    if (opened != kStreamReady) {
        *problem = StreamRefusal(opened, label, standardInput, input->bytes, error);
        return OpenedAs(opened);
    }
    input->streamOpen = true;
    // Every extraction makes the module scan the headers up to its member
    // again; kept, they cost no read after the first.  Without the memory
    // it still works, only slower.
    if (rememberHeaders) (void)ArchiveBytesRememberHeaders(&input->bytes, TR_MAX_ENTRIES);
    return kOpened;
}

void JudgeHeadersForModule(OpenArchive *archive) { FileStreamJudgeTarHeaders(&archive->input->stream); }

void CountMemberData(OpenArchive *archive) { FileStreamCountData(&archive->input->stream, &archive->dataRead); }

std::string RefuseArchiveStart(OpenArchive *archive, const char *label, const WayRound &way) {
    unsigned char block[tarformat::kBlockSize];
    const int32_t got = FileStreamReadAt(&archive->input->stream, 0, block, tarformat::kBlockSize);
    // Taken whether or not the read failed, so that no failure stays behind for the next step that
    // asks the stream.
    const ReadFailure read = FileStreamTakeFailure(&archive->input->stream);
    if (got < 0) return ReadRefusal(label, read.reason.c_str());
    const ArchiveStart start = JudgeArchiveStart(block, got);
    // This comes before the general refusal, which would call the bytes something other than TAR
    // where the real cause is the decoding.
    if (start.kind == kStartNotTar && ArchiveSourceDamagedAtStart(&archive->input->source)) {
        return DecodingRefusal(label, archive->input->source.status.result, archive->input->source.status.message);
    }
    const CompressionFacts *decodedFrom = archive->input->source.compressed;
    if (start.kind == kStartCompressed && way.say == nullptr) {
        return std::string(label) + ": " +
               (decodedFrom != nullptr ? std::string(decodedFrom->what) + " that decompresses to " : "") +
               start.what + ", which " + way.program + " cannot open";
    }
    // For data compressed twice, the command is that of the outer compression, which is the one
    // the user's file has; otherwise it is that of the compression found at the start.
    std::string wayRound;
    if (start.kind == kStartCompressed)
        wayRound = way.say(&way, decodedFrom != nullptr ? decodedFrom->command : start.command);
    return StartRefusal(start, decodedFrom, true, label, wayRound);
}

bool DecodesTooLarge(const OpenArchive &archive, const char *label, std::string *problem) {
    if (!archive.input->bytes.damaged || archive.input->bytes.damageResult != kDecodeTooLarge) return false;
    *problem = DecodingRefusal(label, kDecodeTooLarge, archive.input->bytes.damage);
    return true;
}

// Runs MapByWindows over the archive's stream, then moves its results to where the later steps
// look for them. Nothing here resets the map in mapped, so call it once for each opened archive.
int ListArchive(const Reader &reader, OpenArchive *archive, void *owner, const char *label, std::string *problem) {
    FileStreamReader bytes;
    FileStreamReaderOpen(&bytes, &archive->input->stream);
    ArchiveListing listing;
    listing.table = &reader.table;
    listing.reader = &bytes.reader;
    listing.owner = owner;
    listing.stop = &archive->stop;
    (void)FileStreamTakeFailure(&archive->input->stream);
    archive->mapped.withInfo = archive->keepEntries;
    const int end = MapByWindows(&listing, &archive->mapped);
    const ReadFailure read = FileStreamTakeFailure(&archive->input->stream);
    // The moves are made for every outcome, so what was listed before a stop or a damage is kept.
    // The map stays in mapped, where RunArchiveExtraction takes it from.
    archive->names = std::move(archive->mapped.names);
    archive->entries = std::move(archive->mapped.entries);
    // Set even when the listing is refused below; only the return value tells whether it
    // succeeded.
    archive->walk.done = true;
    archive->walk.everyHeader = true;
    archive->walk.entries = std::move(archive->mapped.facts);
    // Counted from archive->names, since the names have just been moved out of mapped.
    archive->walk.headers = static_cast<int64_t>(archive->names.nameAt.size());
    switch (end) {
    case kListingDamaged:
        archive->input->damage = DamageOfWalk(listing.damage);
        return kListed;
    case kListingReadFailed:
        // Where decoding failed the bytes end, and the decoder's line says why.
        if (archive->input->bytes.damaged) return kListed;
        *problem = std::string(label) + ": cannot read the archive: " +
                   (read.failed ? read.reason : std::string("the archive could not be read"));
        return kListRefused;
    case kListingModuleFault:
        *problem = std::string(label) + ": " + listing.problem;
        return kListModuleFault;
    case kListingStopped:
        *problem = std::string(label) + ": interrupted before the listing was complete";
        return kListRefused;
    default:
        return kListed;
    }
}

const ArchiveWalk &WalkArchive(OpenArchive *archive) { return archive->walk; }

void ExtractPastDamage(OpenArchive *archive) { archive->input->bytes.endsAtDamage = false; }

// Unlike ListArchive, this leaves the archive's own names, entries and walk untouched: the entries
// go only to the listing's part callback. An extraction still needs ListArchive first.
int ListArchiveParts(const Reader &reader, OpenArchive *archive, ArchiveListing *listing,
                     std::string *readFailure) {
    FileStreamReader bytes;
    FileStreamReaderOpen(&bytes, &archive->input->stream);
    listing->table = &reader.table;
    listing->reader = &bytes.reader;
    listing->stop = &archive->stop;
    (void)FileStreamTakeFailure(&archive->input->stream);
    const int end = ListByWindows(listing);
    const ReadFailure read = FileStreamTakeFailure(&archive->input->stream);
    // Cleared first, so that an empty text means the stream knows no reason.
    readFailure->clear();
    if (read.failed) *readFailure = read.reason;
    // The reader belongs to the local bytes, which end with this function; the caller's listing
    // must not keep a pointer to it.
    listing->reader = nullptr;
    return end;
}

// The result is dropped because what the decoding finds is read afterwards from the bytes and the
// source's status, by DecodingLines.
void FinishDecoding(OpenArchive *archive) {
    (void)ArchiveSourceFinish(&archive->input->source, &archive->input->bytes);
}

bool DecodingDamaged(const OpenArchive &archive) { return archive.input->bytes.damaged; }

// Only a cut header or cut data gives way to the decoder's line. A size that is not a number, for
// example, is reported even when decoding failed too.
std::string ListingDamageLine(const OpenArchive &archive, const WalkDamage &walk, const char *label) {
    const ArchiveDamage damage = DamageOfWalk(walk);
    // Where decoding failed the bytes end: the decoder's line says why.
    if (archive.input->bytes.damaged && (damage.kind == kHeaderCut || damage.kind == kDataCut))
        return std::string();
    return DamageReport(damage, label);
}

int64_t ArchiveSize(const OpenArchive &archive) { return archive.input->bytes.size; }

void ForgetReadFailure(OpenArchive *archive) { (void)FileStreamTakeFailure(&archive->input->stream); }

std::string ArchiveChangeLine(OpenArchive *archive) { return ArchiveChange(&archive->input->bytes); }

void PlanArchiveExtraction(OpenArchive *archive, bool all, bool flat, const std::vector<int32_t> &chosen,
                           const char *program, ExtractionPlan *plan, const RestoreRules *restore) {
    PlanRequest request;
    request.all = all;
    request.flat = flat;
    request.chosen = chosen;
    request.creationMask = HostTreeCreationMask();
    request.defaultFileMode = HostTreeModuleFileMode();
    request.program = program;
    if (restore != nullptr) request.restore = *restore;
    // Names and facts are both found by entry number, so they must come from the same ListArchive
    // call. Before it, both are empty.
    PlanExtraction(NamesOf(archive->names), archive->walk.entries, request, plan);
}

void RunArchiveExtraction(const Reader &reader, OpenArchive *archive, const ExtractionPlan &plan,
                          const char *directory, bool flat, int32_t jobs, const ExtractionEvents &events,
                          ExtractionOutcome *outcome) {
    // The setup only borrows from the archive, so the archive must stay open and unchanged until
    // RunExtraction returns.
    ExtractionSetup setup;
    setup.table = &reader.table;
    setup.bytes = &archive->input->bytes;
    setup.map = &archive->mapped.map;
    setup.dataRead = &archive->dataRead;
    setup.stop = &archive->stop;
    setup.names = &archive->names;
    setup.walk = &archive->walk;
    setup.directory = directory;
    setup.flat = flat;
    setup.jobs = jobs;
    RunExtraction(setup, plan, events, outcome);
}

std::vector<std::string> DecodingLines(const OpenArchive &archive, const char *label) {
    std::vector<std::string> lines;
    if (archive.input->bytes.damaged)
        lines.push_back(DecodingRefusal(label, archive.input->bytes.damageResult, archive.input->bytes.damage));
    // Tested apart from the damage, so an archive can give both lines. An empty text means no
    // garbage, and kDecodeOk is passed because the decoding itself did not fail here.
    if (archive.input->source.status.garbage[0] != '\0') {
        lines.push_back(DecodingRefusal(label, kDecodeOk, archive.input->source.status.garbage));
    }
    return lines;
}

std::string DamageLine(const OpenArchive &archive, const char *label) {
    const ArchiveDamage &damage = archive.input->damage;
    // Where a compressed archive's decoding failed its bytes end, which the
    // stream finds cut off: the decoder's line says why, and where.
    const bool cutByDecoding = archive.input->bytes.damaged && DamageIsCut(damage.kind);
    // An archive that decodes past 2 GiB was refused in one line; the
    // header that reaches past that bound is no damage of its own.
    const bool tooLarge = archive.input->bytes.damaged && archive.input->bytes.damageResult == kDecodeTooLarge;
    // With failed decoding, a cut is silent but another kind of damage is still told; past the
    // size bound every kind is silent.
    if (damage.kind == kUndamaged || cutByDecoding || tooLarge) return std::string();
    return DamageReport(damage, label);
}

void CloseArchive(const Reader &reader, OpenArchive *archive) {
    (void)reader;
    // Closed in the reverse of the opening order, as the stream reads from the bytes and the bytes
    // come from the source. Each flag is cleared after its close, so a second call does nothing,
    // and an opening that failed halfway is closed as far as it got.
    if (archive->input->streamOpen) FileStreamClose(&archive->input->stream);
    archive->input->streamOpen = false;
    if (archive->input->bytesOpen) ArchiveBytesClose(&archive->input->bytes);
    archive->input->bytesOpen = false;
    if (archive->input->sourceOpen) ArchiveSourceClose(&archive->input->source);
    archive->input->sourceOpen = false;
}
