// extraction_record.cpp - an extraction run recorded entry by entry (extraction_record.h).
#include "extraction_record.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "extraction.h"
#include "extraction_plan.h"
#include "extraction_run.h"
#include "host_platform.h"
#include "member_kinds.h"
#include "member_lookup.h"
#include "member_text.h"
#include "names.h"
#include "refusals.h"

namespace {

// What the run's events say, by plan action: each action's outcome once its
// event came.
struct RunRecord {
    OpenArchive *archive;
    RecordedRun *run;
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

// Where the action's file is, as the system takes the path.
std::string FileOfAction(const RecordedRun &run, const PlanAction &action) {
    std::string path = run.directory;
    for (const std::string &part : static_cast<std::vector<std::string>>(action.parts)) {
        path += kHostSeparator;
        path += part;
    }
    return path;
}

void OnWritten(void *context, int32_t entry, const std::string &to) {
    auto *record = static_cast<RunRecord *>(context);
    EntryOutcome &outcome = OutcomeOf(record, entry);
    outcome.kind = kOutcomeWritten;
    outcome.file = to;
    if (!record->run->discard) return;
    const PlanAction &action =
        record->plan->actions[static_cast<size_t>(record->actionOf[static_cast<size_t>(entry)])];
    // Directories stay until the run's folder goes: they hold no data, and
    // the files below them are still to come.
    if (action.kind == kActionFile || action.kind == kActionHardLink)
        (void)std::remove(FileOfAction(*record->run, action).c_str());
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
    EntryOutcome &outcome = OutcomeOf(record, entry);
    bool failed = false;
    outcome.cause = LeftOutCause(*record->archive, record->run->directory.c_str(), entry, earlier, &failed);
    outcome.kind = failed ? kOutcomeFailed : kOutcomeLeftOut;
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

// Why an action no event told of was not done: a stop, or what a front end
// that speaks as the run goes counts on its own lines (special files, links
// the system would not make).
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
        if (action.parts.size() <= base.size()) continue;
        std::vector<std::string> parts = action.parts;
        if (!std::equal(base.begin(), base.end(), parts.begin())) continue;
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base.size()));
        action.parts = MakePathParts(parts);
    }
}

std::string Unreported(const RecordedRun &run, const PlanAction &action, const EntryFacts &facts) {
    if (action.kind == kActionSpecial) {
        return std::string("it is ") + MemberTypeText(MemberTypeOf(facts)) + ", and " + run.program +
               " creates no special files";
    }
    if (run.cancelled) {
        if (action.entry == run.cancelledAt.load() && action.kind == kActionFile) {
            return "cancelled while it was written; what had been written of it was discarded";
        }
        return "cancelled before it was extracted";
    }
    if (action.kind == kActionSymlink)
        return std::string("this system does not let ") + run.program + " create symbolic links";
    return "not extracted";
}

}  // namespace

std::string LeftOutCause(const OpenArchive &archive, const char *directory, int32_t entry, int32_t earlier,
                         bool *failed) {
    // A link says that it cannot be extracted, as every front end says it,
    // rather than which file it would have hit.
    const std::string dataless = Dataless(archive.walk.entries[static_cast<size_t>(entry)]);
    *failed = !dataless.empty();
    if (*failed) return dataless;
    const EntryNames entries = NamesOf(archive.names);
    return WrittenEarlier(directory, ExtractedFileName(NameOf(entries, static_cast<size_t>(entry))), earlier,
                          InfoOf(entries, static_cast<size_t>(earlier)));
}

void RecordExtraction(const Reader &reader, OpenArchive *archive, RecordedRun *run) {
    const EntryNames entries = NamesOf(archive->names);
    const ArchiveWalk &walk = archive->walk;
    // Each once and in the archive's order, as the plan takes them, so
    // that the members a later one replaced are found among them below.
    std::vector<int32_t> chosen;
    if (!run->all) {
        ChooseEntries(*archive, run->wanted, !run->flat, &chosen);
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    }
    ExtractionPlan plan;
    PlanArchiveExtraction(archive, run->all, run->flat, chosen, run->program, &plan);
    if (!run->flat && !run->below.empty()) PlanFromFolder(&plan, run->below);
    // What a test reads does not stay, so nothing of it is restored: a
    // file made read-only could not be removed as soon as it was written.
    if (run->discard) {
        for (PlanAction &action : plan.actions) {
            action.setMode = false;
            action.setTime = false;
            action.exactTime = false;
            action.setOwner = false;
        }
    }
    if (!plan.stripped.empty()) {
        run->notes.push_back("removing leading \"" + ListedName(plan.stripped.c_str()) + "\" from member names");
    }
    archive->dataRead.store(0);
    run->bytes.store(PlannedBytes(plan, entries));
    run->current.store(plan.actions.empty() ? -1 : plan.actions.front().entry);
    run->members.store(PlannedMembers(plan));

    RunRecord record{archive, run, &plan, std::vector<int32_t>(entries.count, -1), {}, {}, 0};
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
    RunArchiveExtraction(reader, archive, plan, run->directory.c_str(), run->flat, run->discard ? 1 : 0, events,
                         &outcome);
    run->current.store(-1);
    run->cancelled = archive->stop.load();
    if (!outcome.opened) {
        run->notes.push_back(DirectoryRefusal(run->directory.c_str(), outcome.error.c_str()));
        return;
    }

    // In the archive's order: every action, and among them the members a
    // later one of the same path replaced, which tar does not write either.
    std::vector<int32_t> replaced;
    if (!run->flat && plan.replaced > 0) {
        for (size_t index = 0; index < entries.count; ++index) {
            const bool member = IsMember(walk.entries[index]);
            const bool asked =
                run->all ? member : std::binary_search(chosen.begin(), chosen.end(), static_cast<int32_t>(index));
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
