// extraction_run.cpp - an extraction run: the directories made first, in the
// archive's order, then the members' data through the module on up to a
// few threads, the host's own steps after each, and the directories' modes
// and times last.
#include "extraction_run.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <unordered_set>

#include "archive_change.h"
#include "scratch_passage.h"
#include "test_cue.h"
#include "extraction.h"
#include "file_stream.h"
#include "host_platform.h"
#include "names.h"
#include "restore.h"
#include "safe_tree.h"
#include "stream_tar.h"
#include "tarformat/names.h"
#include "tree_platform.h"
#include "workers.h"

namespace {

std::string Show(const std::string &bytes) { return ListedName(bytes.c_str()); }

// What became of one action, and what it needs from the ones after it: a
// few words for each action, since a run holds one for each member.
struct ActionState {
    TreeDirectory *parent = nullptr;  // the directory it goes into (kActionDirectory: itself)
    int32_t job = -1;                 // its job, when a worker may do it
    bool refused = false;             // Run::refusals says why it cannot be done, found before the module is asked
    bool done = false;                // it is in its place
    bool unsupported = false;         // a symbolic link the system would not make
};

EntryNames ListedOf(const ExtractionSetup &setup) {
    if (setup.names != nullptr) return NamesOf(*setup.names);
    return setup.entries != nullptr ? NamesOf(*setup.entries) : EntryNames{};
}

struct Run {
    const ExtractionSetup &setup;
    const EntryNames listed;
    const ExtractionPlan &plan;
    const ExtractionEvents &events;
    ExtractionOutcome *outcome;
    SafeTree tree;
    std::vector<ActionState> states;
    std::vector<ExtractionJob> jobs;
    std::unordered_map<size_t, std::string> refusals;  // by action, for ActionState::refused
};

void SetRefusal(Run *run, size_t action, std::string why) {
    if (why.empty()) return;
    run->states[action].refused = true;
    run->refusals[action] = std::move(why);
}

const std::string &RefusalOf(const Run &run, size_t action) { return run.refusals.at(action); }

std::string LastPart(const PlanAction &action) { return LastPathPart(action.parts); }

std::string ShownPath(const Run &run, const PlanAction &action) {
    if (run.setup.flat) {
        return std::string(run.setup.directory) + kHostSeparator + Show(action.fileName);
    }
    const std::vector<std::string> parts = action.parts;
    return TreeShownPath(run.tree, Show(JoinedParts(parts, parts.size())));
}

void ReportWritten(Run *run, int32_t entry, const std::string &to) {
    ++run->outcome->written;
    if (run->events.written != nullptr) run->events.written(run->events.context, entry, to);
}

void ReportRefused(Run *run, int32_t entry, const std::string &why) {
    ++run->outcome->refused;
    if (run->events.refused != nullptr) run->events.refused(run->events.context, entry, why);
}

// The directory an action's path lies in, or null with its refusal.
TreeDirectory *ParentOf(Run *run, const PlanAction &action, std::string *refusal) {
    TreeProblem problem;
    const std::vector<std::string> parts = action.parts;
    TreeDirectory *parent = SafeTreeReach(&run->tree, parts, parts.empty() ? 0 : parts.size() - 1, &problem);
    if (parent == nullptr) *refusal = TreeProblemText(run->tree, problem);
    return parent;
}

// Holds directory for the host's own steps in it; false with refusal set
// when it can no longer be reached.
bool Hold(Run *run, TreeDirectory *directory, std::string *refusal) {
    TreeProblem problem;
    if (SafeTreeHold(&run->tree, directory, &problem)) return true;
    *refusal = TreeProblemText(run->tree, problem);
    return false;
}

// Where the module writes a file that goes to fileName in parent, which the
// caller holds: parent itself, or when the member's name is not the
// module's, the scratch directory inside it.
TreeDirectory *WriteDirectory(Run *run, TreeDirectory *parent, bool moved, const std::string &fileName,
                              std::string *refusal) {
    TreeDirectory *writeIn = parent;
    if (moved) {
        TreeProblem problem;
        writeIn = SafeTreeScratch(&run->tree, parent, &problem);
        if (writeIn == nullptr) {
            *refusal = TreeProblemText(run->tree, problem);
            return nullptr;
        }
    }
    if (!tarformat::TargetPathFits(writeIn->moduleTarget.size(), fileName.size())) {
        *refusal = TargetPathTooLong();
        return nullptr;
    }
    return writeIn;
}

void MakeSymlink(Run *run, const PlanAction &action, ActionState *state, std::string *refusal) {
    char error[kHostErrorSize] = {};
    const std::string name = LastPart(action);
    if (HostTreeEntryKind(state->parent->directory, name.c_str()) == kHostEntryDirectory) {
        *refusal = ShownPath(*run, action) + " is a directory";
        return;
    }
    bool unsupported = false;
    if (!HostTreeSymlink(state->parent->directory, name.c_str(), action.linkTarget.c_str(), &unsupported, error)) {
        if (unsupported) {
            state->unsupported = true;
        } else {
            *refusal = std::string("the symbolic link could not be made: ") + error;
        }
        return;
    }
    // tar gives a link its own owner (as root) and time; where the system
    // cannot, the link is there all the same.
    if (action.setOwner) {
        (void)HostRestoreOwner(state->parent->directory, name.c_str(), action.userId, action.groupId, error);
    }
    if (action.exactTime) {
        (void)HostRestoreTime(state->parent->directory, name.c_str(), action.mtime, action.mtimeNanoseconds, error);
    } else if (action.setTime) {
        (void)HostTreeSetLinkTime(state->parent->directory, name.c_str(), action.mtime, error);
    }
    state->done = true;
}

// A key for a file an action touches: a tag that says whose name it is,
// then the name.
std::string TouchKey(char tag, const std::string &name) {
    std::string key(1, tag);
    key += name;
    return key;
}

// The files an action touches: the one it leaves, and the one the module
// writes on the way.
void TouchedBy(const Run &run, const PlanAction &action, std::vector<std::string> *keys) {
    keys->clear();
    if (run.setup.flat) {
        keys->push_back(TouchKey('f', HostFoldedName(action.fileName.c_str())));
        return;
    }
    const std::vector<std::string> parts = action.parts;
    keys->push_back(TouchKey('f', FoldedPathKey(parts, parts.size())));
    std::string fileName;
    bool moved = false;
    if (action.kind == kActionFile) {
        fileName = action.fileName;
        moved = action.moved;
    } else if (action.kind == kActionHardLink && action.linkTo >= 0) {
        // Where the link cannot be made, the data are written once more.
        fileName = run.plan.actions[static_cast<size_t>(action.linkTo)].fileName;
        moved = fileName != LastPart(action);
    }
    if (moved) {
        const size_t above = parts.empty() ? 0 : parts.size() - 1;
        std::string scratch = FoldedPathKey(parts, above);
        scratch += '|';
        scratch += HostFoldedName(fileName.c_str());
        keys->push_back(TouchKey('s', scratch));
    }
}

// Where the module is given a directory by its path, whether the path of
// the action's file fits the module's limit (the scratch directory's name
// counted when the file is written there).
bool FitsWithoutProc(const Run &run, const PlanAction &action) {
    if (run.tree.withProc) return true;
    size_t length = run.tree.root.directory.path.size();
    const std::vector<std::string> parts = action.parts;
    for (size_t i = 0; i + 1 < parts.size(); ++i) length += 1 + parts[i].size();
    if (action.moved) length += 1 + kHostScratchNameMax;
    return tarformat::TargetPathFits(length, action.fileName.size());
}

// Everything that comes before the data: the directories, the symbolic
// links, and for each file where the module writes it.  A file becomes a
// job for the workers when nothing before it touches what it touches.
bool Stopped(const Run &run) { return run.setup.stop != nullptr && run.setup.stop->load(); }

// The names the actions so far touch, by a hash of each (the C++ library's,
// as wide as a pointer), in a table of open addressing: a name costs a
// word, not a string.  Two names that share a hash only keep a job from
// being given out, which the caller then does in its turn: what is written
// stays the same.
struct TouchedNames {
    std::vector<uint64_t> slots;  // 0 for none
    size_t count = 0;
};

uint64_t TouchHash(const std::string &key) {
    const uint64_t hash = std::hash<std::string>{}(key);
    return hash != 0 ? hash : 1;
}

bool Touched(const TouchedNames &names, uint64_t hash) {
    if (names.slots.empty()) return false;
    const size_t mask = names.slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        if (names.slots[at] == hash) return true;
        if (names.slots[at] == 0) return false;
    }
}

void Touch(TouchedNames *names, uint64_t hash) {
    if ((names->count + 1) * 2 > names->slots.size()) {
        std::vector<uint64_t> old;
        old.swap(names->slots);
        names->slots.assign(old.empty() ? 1024 : old.size() * 2, 0);
        names->count = 0;
        for (const uint64_t kept : old) {
            if (kept != 0) Touch(names, kept);
        }
    }
    const size_t mask = names->slots.size() - 1;
    size_t at = hash & mask;
    while (names->slots[at] != 0) {
        if (names->slots[at] == hash) return;
        at = (at + 1) & mask;
    }
    names->slots[at] = hash;
    ++names->count;
}

void Prepare(Run *run) {
    TouchedNames touched;
    std::vector<std::string> keys;
    size_t files = 0;
    for (const PlanAction &action : run->plan.actions) files += action.kind == kActionFile ? 1 : 0;
    run->jobs.reserve(files);
    for (size_t i = 0; i < run->plan.actions.size() && !Stopped(*run); ++i) {
        const PlanAction &action = run->plan.actions[i];
        ActionState &state = run->states[i];
        std::string refusal;
        switch (action.kind) {
        case kActionDirectory: {
            TreeProblem problem;
            const std::vector<std::string> parts = action.parts;
            state.parent = SafeTreeReach(&run->tree, parts, parts.size(), &problem);
            if (state.parent == nullptr) refusal = TreeProblemText(run->tree, problem);
            state.done = state.parent != nullptr;
            break;
        }
        case kActionSymlink:
            state.parent = ParentOf(run, action, &refusal);
            if (state.parent != nullptr && Hold(run, state.parent, &refusal)) {
                MakeSymlink(run, action, &state, &refusal);
                SafeTreeRelease(&run->tree, state.parent);
            }
            break;
        case kActionHardLink:
            state.parent = ParentOf(run, action, &refusal);
            break;
        case kActionFile:
            if (!run->setup.flat && !FitsWithoutProc(*run, action)) {
                // Known before any directory is made for it.
                refusal = TargetPathTooLong();
            } else if (!run->setup.flat) {
                state.parent = ParentOf(run, action, &refusal);
            }
            break;
        default:
            break;
        }
        SetRefusal(run, i, std::move(refusal));
        if (action.kind == kActionRefused || action.kind == kActionSpecial) continue;
        TouchedBy(*run, action, &keys);
        bool free = action.kind == kActionFile && !state.refused && action.sameFileAs < 0;
        for (const std::string &key : keys) {
            const uint64_t hash = TouchHash(key);
            if (Touched(touched, hash)) free = false;
            Touch(&touched, hash);
        }
        if (free) {
            state.job = static_cast<int32_t>(run->jobs.size());
            run->jobs.push_back(ExtractionJob{});
            ExtractionJob &job = run->jobs.back();
            job.index = action.dataEntry;
            if (!run->setup.flat) {
                // Its directory is held, and its scratch directory made,
                // only while it is extracted.
                job.into = state.parent;
                job.throughScratch = action.moved;
                job.fileName = &action.fileName;
                if (action.moved) job.name = LastPathPartText(action.parts);
            }
        }
    }
}

// Why the module answered 1 for the data of entry written into directory.
// Messages name the directory as the user knows it (shown), not as the
// module was given it.
std::string Explain(const Run &run, int32_t entry, const std::string &directory, const std::string &shown,
                    const ReadFailure &read) {
    // Data cut off or rewritten under the run: whatever else the system
    // shows then is a consequence.
    const std::string changed = ArchiveChange(run.setup.bytes);
    if (!changed.empty()) return changed;
    char shortage[kHostErrorSize] = {};
    if (HostOutOfDescriptors(shortage)) return std::string("its file could not be opened: ") + shortage;
    return ExplainFailure(InfoOf(run.listed, static_cast<size_t>(entry)),
                          run.setup.walk->entries[static_cast<size_t>(entry)], directory.c_str(),
                          run.setup.bytes->size, read, shown.c_str());
}

// How many workers share jobs: none for a single one, else one for each
// job up to asked (--jobs), or without it up to kMostWorkers and
// kWorkersPerProcessor for each processor the process may run on, where
// it may run on more than one.
int32_t WorkersFor(size_t jobs, int32_t asked) {
    int32_t count = asked;
    if (count <= 0) {
        const int32_t processors = HostProcessorCount();
        count = processors > 1 && processors < kMostWorkers ? processors * kWorkersPerProcessor : processors;
        if (count > kMostWorkers) count = kMostWorkers;
    }
    if (static_cast<size_t>(count) > jobs) count = static_cast<int32_t>(jobs);
    return count;
}

// The threads that extract for count workers: the caller's beside theirs;
// one worker is the caller alone.
int32_t ThreadsOf(int32_t count) { return count > 1 ? count + 1 : 1; }

// The earlier entry of the run that wrote the same file (--flat), or -1.
int32_t WrittenEarlier(const Run &run, const PlanAction &action) {
    for (int32_t at = action.sameFileAs; at >= 0; at = run.plan.actions[static_cast<size_t>(at)].sameFileAs) {
        if (run.states[static_cast<size_t>(at)].done) return run.plan.actions[static_cast<size_t>(at)].entry;
    }
    return -1;
}

// The answer of a job that was done, with what went wrong in it.
int32_t JobAnswer(const ExtractionJob &job, ReadFailure *read, std::string *problem) {
    if (job.trouble != nullptr) {
        *read = job.trouble->read;
        *problem = job.trouble->problem;
    }
    return job.result;
}

// The module's answer for data written into directory (through passage,
// below DIR, when it is given), from the job a worker did or from the
// caller's own handle; problem says why a file the module wrote did not
// reach its name.
int32_t ExtractData(Run *run, Workers *workers, int32_t job, int32_t dataEntry, const std::string &directory,
                    ScratchPassage *passage, ReadFailure *read, std::string *problem, bool *started) {
    *started = true;
    if (job >= 0 && AwaitJob(workers, static_cast<size_t>(job))) {
        return JobAnswer(run->jobs[static_cast<size_t>(job)], read, problem);
    }
    if (Stopped(*run)) {
        *started = false;
        return TR_FAILED;
    }
    if (job >= 0 && ExtractInWindow(workers, static_cast<size_t>(job))) {
        return JobAnswer(run->jobs[static_cast<size_t>(job)], read, problem);
    }
    const int32_t result = ExtractEntryInWindow(workers, dataEntry, directory.c_str(), passage, read);
    if (passage != nullptr) *problem = passage->problem;
    return result;
}

// After the module's commit: the file moved from the scratch directory to
// its own name in one step, its owner, its permission bits (after the
// owner, which takes set-ID bits away) and its exact time, as restoring
// says.  Empty, or why not.
std::string Settle(TreeDirectory *writeIn, TreeDirectory *parent, const std::string &fileName,
                   const std::string &name, bool moved, const PlanAction &restoring) {
    const bool setMode = restoring.setMode;
    const uint32_t mode = restoring.mode;
    char error[kHostErrorSize] = {};
    if (moved) {
        TestCue("commit");
        if (!HostTreeRename(writeIn->directory, fileName.c_str(), parent->directory, name.c_str(), error)) {
            const std::string why = error;
            (void)HostTreeRemove(writeIn->directory, fileName.c_str(), error);
            return "the module wrote it as " + Show(fileName) +
                   ", and it could not be moved to its own name: " + why;
        }
    }
    if (restoring.setOwner &&
        !HostRestoreOwner(parent->directory, name.c_str(), restoring.userId, restoring.groupId, error)) {
        return std::string("it was written, but its owner could not be set: ") + error;
    }
    if (setMode && !HostTreeSetFileMode(parent->directory, name.c_str(), mode, error)) {
        return std::string("it was written, but its permissions could not be set: ") + error;
    }
    if (restoring.exactTime &&
        !HostRestoreTime(parent->directory, name.c_str(), restoring.mtime, restoring.mtimeNanoseconds, error)) {
        return std::string("it was written, but its time could not be set: ") + error;
    }
    return std::string();
}

void FinishFile(Run *run, Workers *workers, size_t at, const PlanAction &action, ActionState *state) {
    if (run->setup.flat) {
        const int32_t earlier = WrittenEarlier(*run, action);
        if (earlier >= 0) {
            ++run->outcome->leftOut;
            if (run->events.leftOut != nullptr) {
                run->events.leftOut(run->events.context, action.entry, earlier, ShownPath(*run, action));
            }
            return;
        }
    }
    if (state->refused) {
        ReportRefused(run, action.entry, RefusalOf(*run, at));
        return;
    }
    const std::string directory = run->setup.flat ? std::string(run->setup.directory) : std::string();
    // Below DIR, a member no worker may have goes through a passage of its
    // own on this thread.
    ScratchPassage passage;
    ScratchPassage *way = nullptr;
    if (!run->setup.flat && state->parent != nullptr) {
        passage.tree = &run->tree;
        passage.directory = state->parent;
        passage.throughScratch = action.moved;
        passage.fileName = action.fileName;
        passage.name = LastPart(action);
        way = &passage;
    }
    ReadFailure read;
    std::string passed;
    bool started = true;
    const int32_t result =
        ExtractData(run, workers, state->job, action.dataEntry, directory, way, &read, &passed, &started);
    // Not started once the run stopped, or given up by the module when its
    // reads failed as interrupted: nothing of it is on disk.
    if (!started || (result != TR_OK && Stopped(*run))) return;
    // Its scratch directory could not be made, or the file not moved out.
    if (!passed.empty()) {
        ReportRefused(run, action.entry, passed);
        return;
    }
    if (result != TR_OK) {
        std::string why;
        if (result != TR_FAILED) {
            why = ExplainResult(result, read);
        } else if (run->setup.flat) {
            why = Explain(*run, action.dataEntry, directory, directory, read);
        } else if (Hold(run, state->parent, &why)) {
            // What the system shows of the directory the module wrote in.
            why = Explain(*run, action.dataEntry, state->parent->moduleTarget,
                          TreeShownPath(run->tree, Show(state->parent->relative)), read);
            SafeTreeRelease(&run->tree, state->parent);
        }
        ReportRefused(run, action.entry, why);
        return;
    }
    if (!run->setup.flat && (action.setOwner || action.setMode || action.exactTime)) {
        // Through its passage the file was moved on the thread that wrote it.
        std::string problem;
        if (Hold(run, state->parent, &problem)) {
            problem = Settle(nullptr, state->parent, action.fileName, LastPart(action), false, action);
            SafeTreeRelease(&run->tree, state->parent);
        } else {
            problem = "it was written, but cannot be reached again: " + problem;
        }
        if (!problem.empty()) {
            ReportRefused(run, action.entry, problem);
            return;
        }
    }
    state->done = true;
    ReportWritten(run, action.entry, ShownPath(*run, action));
}

// The hard link of action to file, both directories held; done is set when
// it was made (or its data written again), else the refusal returned.
std::string LinkOrWrite(Run *run, Workers *workers, const PlanAction &action, ActionState *state,
                        const PlanAction &file, const ActionState &fileState, bool *done) {
    *done = false;
    char error[kHostErrorSize] = {};
    const std::string name = LastPart(action);
    if (HostTreeHardLink(fileState.parent->directory, LastPart(file).c_str(), state->parent->directory,
                         name.c_str(), error)) {
        *done = true;
        return std::string();
    }
    // Where the system will not link (no hard links on this file system, or
    // none allowed to this user), the same data once more.
    const std::string linkError = error;
    const bool moved = file.fileName != name;
    std::string refusal;
    TreeDirectory *writeIn = WriteDirectory(run, state->parent, moved, file.fileName, &refusal);
    if (writeIn == nullptr) return "it could not be linked (" + linkError + "), nor written: " + refusal;
    ReadFailure read;
    std::string passed;
    bool started = true;
    const int32_t result =
        ExtractData(run, workers, -1, file.dataEntry, writeIn->moduleTarget, nullptr, &read, &passed, &started);
    if (!started || (result != TR_OK && Stopped(*run))) return std::string();
    std::string problem;
    if (result != TR_OK) {
        problem = Explain(*run, file.dataEntry, writeIn->moduleTarget,
                          TreeShownPath(run->tree, Show(state->parent->relative)), read);
    } else {
        problem = Settle(writeIn, state->parent, file.fileName, name, moved, file);
    }
    if (!problem.empty()) return "it could not be linked (" + linkError + "), nor written: " + problem;
    *done = true;
    return std::string();
}

void FinishHardLink(Run *run, Workers *workers, size_t at, const PlanAction &action, ActionState *state) {
    if (state->refused) {
        ReportRefused(run, action.entry, RefusalOf(*run, at));
        return;
    }
    const PlanAction &file = run->plan.actions[static_cast<size_t>(action.linkTo)];
    const ActionState &fileState = run->states[static_cast<size_t>(action.linkTo)];
    if (!fileState.done) {
        ReportRefused(run, action.entry,
                      "its file, " + ShownPath(*run, file) + " from entry " + std::to_string(file.entry) +
                          ", was not written");
        return;
    }
    std::string refusal;
    bool done = false;
    if (Hold(run, fileState.parent, &refusal)) {
        if (Hold(run, state->parent, &refusal)) {
            refusal = LinkOrWrite(run, workers, action, state, file, fileState, &done);
            SafeTreeRelease(&run->tree, state->parent);
        }
        SafeTreeRelease(&run->tree, fileState.parent);
    }
    if (done) {
        state->done = true;
        ReportWritten(run, action.entry, ShownPath(*run, action));
    } else if (!refusal.empty()) {
        ReportRefused(run, action.entry, refusal);
    }
}

// Once nothing more is written into them: each directory's own permission
// bits and time, as tar sets them last.
void SettleDirectories(Run *run) {
    for (size_t i = 0; i < run->plan.actions.size(); ++i) {
        const PlanAction &action = run->plan.actions[i];
        const ActionState &state = run->states[i];
        if (action.kind != kActionDirectory || state.parent == nullptr) continue;
        if (!action.setOwner && !action.setMode && !action.exactTime && !action.setTime) continue;
        std::string unreached;
        if (!Hold(run, state.parent, &unreached)) {
            ReportRefused(run, action.entry, "its permissions and time could not be set: " + unreached);
            continue;
        }
        char error[kHostErrorSize] = {};
        const HostTreeDirectory &directory = state.parent->directory;
        if (action.setOwner && !HostRestoreOwner(directory, nullptr, action.userId, action.groupId, error)) {
            ReportRefused(run, action.entry, std::string("its owner could not be set: ") + error);
        } else if (action.setMode && !HostTreeSetDirectoryMode(directory, action.mode, error)) {
            ReportRefused(run, action.entry, std::string("its permissions could not be set: ") + error);
        } else if (action.exactTime
                       ? !HostRestoreTime(directory, nullptr, action.mtime, action.mtimeNanoseconds, error)
                       : action.setTime && !HostTreeSetDirectoryTime(directory, action.mtime, error)) {
            ReportRefused(run, action.entry, std::string("its time could not be set: ") + error);
        }
        SafeTreeRelease(&run->tree, state.parent);
    }
}

}  // namespace

int32_t PlannedMembers(const ExtractionPlan &plan) {
    int32_t members = 0;
    for (const PlanAction &action : plan.actions) {
        if (action.kind != kActionSpecial && action.kind != kActionRefused) ++members;
    }
    return members;
}

int64_t PlannedBytes(const ExtractionPlan &plan, const std::vector<EntryInfo> &entries) {
    return PlannedBytes(plan, NamesOf(entries));
}

int64_t PlannedBytes(const ExtractionPlan &plan, const EntryNames &entries) {
    int64_t bytes = 0;
    for (const PlanAction &action : plan.actions) {
        if (action.kind == kActionFile) bytes += SizeOf(entries, static_cast<size_t>(action.dataEntry));
    }
    return bytes;
}

void RunExtraction(const ExtractionSetup &setup, const ExtractionPlan &plan, const ExtractionEvents &events,
                   ExtractionOutcome *outcome) {
    *outcome = ExtractionOutcome{};
    Run run{setup, ListedOf(setup), plan, events, outcome, SafeTree{}, {}, {}, {}};
    run.states.resize(plan.actions.size());
    HostTreeRaiseOpenLimit();
    char error[kHostErrorSize] = {};
    if (!SafeTreeOpen(&run.tree, setup.directory, error)) {
        outcome->opened = false;
        outcome->error = error;
        return;
    }
    // The open files the process may have, shared between the threads and
    // the directories, for as many threads as the run could want.
    const DescriptorShare share =
        ShareDescriptors(HostTreeOpenLimit(), ThreadsOf(WorkersFor(plan.actions.size(), setup.jobs)));
    SafeTreeSetBudget(&run.tree, share.directories);
    Prepare(&run);

    int32_t count = WorkersFor(run.jobs.size(), setup.jobs);
    if (ThreadsOf(count) > share.threads) count = share.threads - 1;
    // Every member goes through a window of the archive, on one thread too
    // (--jobs 1, one processor): over a handle on the whole archive the
    // thousandth member would cost a rescan of a thousand headers, and the
    // module lists no more than its first thousand.  From here on the
    // workers' streams read the bytes beside the run's own.
    ArchiveBytesFreeze(setup.bytes);
    WorkerArchive archive;
    archive.table = setup.table;
    archive.bytes = setup.bytes;
    archive.stop = setup.stop;
    archive.dataRead = setup.dataRead;
    archive.map = setup.map;
    archive.listed = run.listed;
    archive.tree = &run.tree;
    Workers *workers = StartWorkers(archive, setup.directory, &run.jobs, count > 1 ? count : 0);

    int32_t done = 0;
    int64_t bytes = 0;
    for (size_t i = 0; i < plan.actions.size(); ++i) {
        const PlanAction &action = plan.actions[i];
        ActionState &state = run.states[i];
        // Once stopped, only what a worker may have finished is reported.
        if (Stopped(run) && (action.kind != kActionFile || state.job < 0)) {
            if (!state.done) continue;
        }
        switch (action.kind) {
        case kActionRefused:
            ReportRefused(&run, action.entry, action.refusal);
            break;
        case kActionDirectory:
        case kActionSymlink:
            if (state.refused) {
                ReportRefused(&run, action.entry, RefusalOf(run, i));
            } else if (state.unsupported) {
                ++outcome->linksLeftOut;
            } else {
                ReportWritten(&run, action.entry, ShownPath(run, action));
            }
            break;
        case kActionFile:
            FinishFile(&run, workers, i, action, &state);
            bytes += SizeOf(run.listed, static_cast<size_t>(action.dataEntry));
            break;
        case kActionHardLink:
            FinishHardLink(&run, workers, i, action, &state);
            break;
        default:
            break;
        }
        if (action.kind != kActionSpecial && action.kind != kActionRefused) ++done;
        if (events.progress != nullptr) events.progress(events.context, done, bytes);
    }
    StopWorkers(workers);

    // The scratch directories go before the times are set: removing one
    // changes its directory's time.
    SafeTreeRemoveScratch(&run.tree);
    SettleDirectories(&run);
    outcome->directoriesOpened = run.tree.opened;
    for (size_t i = 0; i < run.tree.staleRemoved.size(); ++i) {
        outcome->staleScratch.push_back(TreeShownPath(run.tree, run.tree.staleRemoved[i]));
        outcome->staleOwners.push_back(run.tree.staleOwners[i]);
    }
    SafeTreeClose(&run.tree);
}
