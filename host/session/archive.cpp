// archive.cpp - the steps of opening an archive that every front end shares.
#include "archive.h"

#include "archive_start.h"
#include "file_stream_reader.h"
#include "extraction_plan.h"
#include "extraction_run.h"
#include "refusals.h"
#include "stream_tar.h"
#include "tree_platform.h"

int OpenArchiveBytes(OpenArchive *archive, const char *path, const char *label, int use, SpoolProgress *progress,
                     bool rememberHeaders, std::string *problem) {
    char error[kHostErrorSize];
    const bool standardInput = path == nullptr;
    int opened = ArchiveSourceOpen(&archive->source, &archive->bytes, path, use, progress, error);
    archive->sourceOpen = true;
    if (opened != kStreamReady) {
        if (opened != kStreamTerminal) *problem = StreamRefusal(opened, label, standardInput, archive->bytes, error);
        return opened;
    }
    archive->bytesOpen = true;
    opened = FileStreamOpen(&archive->stream, &archive->bytes, archive->bytes.size, &archive->stop, error);
    if (opened != kStreamReady) {
        *problem = StreamRefusal(opened, label, standardInput, archive->bytes, error);
        return opened;
    }
    archive->streamOpen = true;
    // Every extraction makes the module scan the headers up to its member
    // again; kept, they cost no read after the first.  Without the memory
    // it still works, only slower.
    if (rememberHeaders) (void)ArchiveBytesRememberHeaders(&archive->bytes, TR_MAX_ENTRIES);
    return kStreamReady;
}

std::string RefuseArchiveStart(OpenArchive *archive, const char *label, const WayRound &way) {
    unsigned char block[tarformat::kBlockSize];
    const int32_t got = FileStreamReadAt(&archive->stream, 0, block, tarformat::kBlockSize);
    const ReadFailure read = FileStreamTakeFailure(&archive->stream);
    if (got < 0) return ReadRefusal(label, read.reason.c_str());
    const ArchiveStart start = JudgeArchiveStart(block, got);
    if (start.kind == kStartNotTar && ArchiveSourceDamagedAtStart(&archive->source)) {
        return DecodingRefusal(label, archive->source.status.result, archive->source.status.message);
    }
    const CompressionFacts *decodedFrom = archive->source.compressed;
    if (start.kind == kStartCompressed && way.say == nullptr) {
        return std::string(label) + ": " +
               (decodedFrom != nullptr ? std::string(decodedFrom->what) + " that decompresses to " : "") + start.what +
               ", which " + way.program + " cannot open";
    }
    std::string wayRound;
    if (start.kind == kStartCompressed) wayRound = way.say(&way, decodedFrom != nullptr ? decodedFrom->command : start.command);
    return StartRefusal(start, decodedFrom, true, label, wayRound);
}

bool DecodesTooLarge(const OpenArchive &archive, const char *label, std::string *problem) {
    if (!archive.bytes.damaged || archive.bytes.damageResult != kDecodeTooLarge) return false;
    *problem = DecodingRefusal(label, kDecodeTooLarge, archive.bytes.damage);
    return true;
}

int ListArchive(const Reader &reader, OpenArchive *archive, void *owner, const char *label, std::string *problem) {
    FileStreamReader bytes;
    FileStreamReaderOpen(&bytes, &archive->stream);
    ArchiveListing listing;
    listing.table = &reader.table;
    listing.reader = &bytes.reader;
    listing.owner = owner;
    listing.stop = &archive->stop;
    (void)FileStreamTakeFailure(&archive->stream);
    const int end = MapByWindows(&listing, &archive->mapped);
    const ReadFailure read = FileStreamTakeFailure(&archive->stream);
    archive->entries = std::move(archive->mapped.entries);
    archive->walk.done = true;
    archive->walk.everyHeader = true;
    archive->walk.entries = std::move(archive->mapped.facts);
    archive->walk.headers = static_cast<int64_t>(archive->entries.size());
    switch (end) {
    case kListingDamaged:
        archive->damage = DamageOfWalk(listing.damage);
        return kListed;
    case kListingReadFailed:
        // Where decoding failed the bytes end, and the decoder's line says why.
        if (archive->bytes.damaged) return kListed;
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
    PlanExtraction(archive->entries, archive->walk.entries, request, plan);
}

void RunArchiveExtraction(const Reader &reader, OpenArchive *archive, const ExtractionPlan &plan,
                          const char *directory, bool flat, int32_t jobs, const ExtractionEvents &events,
                          ExtractionOutcome *outcome) {
    ExtractionSetup setup;
    setup.table = &reader.table;
    setup.bytes = &archive->bytes;
    setup.map = &archive->mapped.map;
    setup.dataRead = &archive->dataRead;
    setup.stop = &archive->stop;
    setup.entries = &archive->entries;
    setup.walk = &archive->walk;
    setup.directory = directory;
    setup.flat = flat;
    setup.jobs = jobs;
    RunExtraction(setup, plan, events, outcome);
}

std::vector<std::string> DecodingLines(const OpenArchive &archive, const char *label) {
    std::vector<std::string> lines;
    if (archive.bytes.damaged) lines.push_back(DecodingRefusal(label, archive.bytes.damageResult, archive.bytes.damage));
    if (archive.source.status.garbage[0] != '\0') {
        lines.push_back(DecodingRefusal(label, kDecodeOk, archive.source.status.garbage));
    }
    return lines;
}

std::string DamageLine(const OpenArchive &archive, const char *label) {
    const ArchiveDamage &damage = archive.damage;
    // Where a compressed archive's decoding failed its bytes end, which the
    // stream finds cut off: the decoder's line says why, and where.
    const bool cutByDecoding = archive.bytes.damaged && DamageIsCut(damage.kind);
    // An archive that decodes past 2 GiB was refused in one line; the
    // header that reaches past that bound is no damage of its own.
    const bool tooLarge = archive.bytes.damaged && archive.bytes.damageResult == kDecodeTooLarge;
    if (damage.kind == kUndamaged || cutByDecoding || tooLarge) return std::string();
    return DamageReport(damage, label);
}

void CloseArchive(const Reader &reader, OpenArchive *archive) {
    (void)reader;
    if (archive->streamOpen) FileStreamClose(&archive->stream);
    archive->streamOpen = false;
    if (archive->bytesOpen) ArchiveBytesClose(&archive->bytes);
    archive->bytesOpen = false;
    if (archive->sourceOpen) ArchiveSourceClose(&archive->source);
    archive->sourceOpen = false;
}
