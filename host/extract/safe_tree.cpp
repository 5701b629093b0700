// safe_tree.cpp - reaching the directories of a run from DIR, one part at a
// time, each opened once.
#include "safe_tree.h"

#include "path_rules.h"

#include <stdio.h>

#include <mutex>

#include "scratch_owner.h"
#include "tarreader.h"

namespace {

void SetTarget(const SafeTree &tree, TreeDirectory *node) {
    // The module's own limit on a target path, with its terminating zero:
    // longer ones cannot name any file it writes.
    char target[TR_TARGET_PATH_SIZE];
    if (HostTreeModuleTarget(node->directory, tree.withProc, target, sizeof target)) {
        node->moduleTarget = target;
    } else {
        // Too long for the module: the caller finds out when it joins the
        // file name and refuses the member with the module's limit.
        node->moduleTarget = node->directory.path;
    }
}

}  // namespace

namespace {

void ClearStaleScratch(SafeTree *tree, const TreeDirectory &directory) {
    std::vector<StaleScratch> removed;
    RemoveStaleScratch(directory.directory, &removed);
    for (const StaleScratch &stale : removed) {
        tree->staleRemoved.push_back(directory.relative.empty() ? stale.name
                                                                : directory.relative + "/" + stale.name);
        tree->staleOwners.push_back(stale.process);
    }
}

}  // namespace

DescriptorShare ShareDescriptors(int64_t limit, int32_t wanted) {
    DescriptorShare share;
    const int64_t spare = limit - kDescriptorsBeside - kDirectoriesBesideThreads;
    // Each thread: its files, and the directory it holds.
    int64_t threads = spare / (kDescriptorsPerThread + 1);
    if (threads > wanted) threads = wanted;
    if (threads < 1) threads = 1;
    share.threads = static_cast<int32_t>(threads);
    share.directories = limit - kDescriptorsBeside - threads * kDescriptorsPerThread;
    if (share.directories > kMostDirectoriesHeld) share.directories = kMostDirectoriesHeld;
    if (share.directories < threads + kDirectoriesBesideThreads)
        share.directories = threads + kDirectoriesBesideThreads;
    return share;
}

namespace {

// Everything from here to SafeTreeOpen is done under the tree's lock.

bool IsOpen(const TreeDirectory &node) { return node.directory.handle != -1; }

void Unlist(SafeTree *tree, TreeDirectory *node) {
    if (!node->idle) return;
    (node->older != nullptr ? node->older->newer : tree->oldest) = node->newer;
    (node->newer != nullptr ? node->newer->older : tree->newest) = node->older;
    node->older = node->newer = nullptr;
    node->idle = false;
}

// Puts node among the directories that may be closed, as the newest, when
// it is one of them, and takes it out when it no longer is.
void Review(SafeTree *tree, TreeDirectory *node) {
    const bool closable = node != &tree->root && IsOpen(*node) && node->holders == 0 && node->openBelow == 0;
    if (closable == node->idle) return;
    if (!closable) {
        Unlist(tree, node);
        return;
    }
    node->older = tree->newest;
    node->newer = nullptr;
    (tree->newest != nullptr ? tree->newest->newer : tree->oldest) = node;
    tree->newest = node;
    node->idle = true;
}

void Take(SafeTree *tree, TreeDirectory *node) {
    ++node->holders;
    Review(tree, node);
}

void Let(SafeTree *tree, TreeDirectory *node) {
    --node->holders;
    Review(tree, node);
}

// node has just been opened, the first time or again.
void Opened(SafeTree *tree, TreeDirectory *node) {
    if (++tree->open > tree->mostOpen) tree->mostOpen = tree->open;
    SetTarget(*tree, node);
    if (kHostTreeHoldsAbove && node->above != nullptr) {
        ++node->above->openBelow;
        Review(tree, node->above);
    }
    Review(tree, node);
}

void CloseOne(SafeTree *tree, TreeDirectory *node) {
    Unlist(tree, node);
    HostTreeClose(&node->directory);
    // A /proc/self/fd/N target would name whatever takes the number next.
    node->moduleTarget.clear();
    --tree->open;
    if (kHostTreeHoldsAbove && node->above != nullptr) {
        --node->above->openBelow;
        Review(tree, node->above);
    }
}

// Closes the directories nobody holds, oldest first, down to the budget.
void Trim(SafeTree *tree) {
    while (tree->open > tree->budget && tree->oldest != nullptr) CloseOne(tree, tree->oldest);
}

// Before a directory is opened: room for it within the budget.
void MakeRoom(SafeTree *tree) {
    while (tree->open >= tree->budget && tree->oldest != nullptr) CloseOne(tree, tree->oldest);
}

void Refuse(TreeDirectory *node, int step, const char *error) {
    switch (step) {
    case kHostStepLink:
        node->problem.kind = kTreeLinkInTheWay;
        break;
    case kHostStepNotDirectory:
        node->problem.kind = kTreeNotADirectory;
        break;
    default:
        node->problem.kind = kTreeSystemRefused;
        node->problem.reason = error;
        break;
    }
    node->problem.where = node->relative;
}

// Opens node again, which the tree closed: from the nearest open directory
// above it, each part on the way as the first walk opened it, each held
// while the next is opened below it.  Each must be the directory it was.
bool OpenAgain(SafeTree *tree, TreeDirectory *node, TreeProblem *problem) {
    std::vector<TreeDirectory *> closed;
    TreeDirectory *at = node;
    // DIR is never closed, and every directory was reached from DIR.
    for (; !IsOpen(*at); at = at->above) closed.push_back(at);
    Take(tree, at);
    for (auto next = closed.rbegin(); next != closed.rend(); ++next) {
        TreeDirectory *below = *next;
        int step = kHostStepFailed;
        char error[kHostErrorSize] = {};
        HostTreeDirectory again;
        if (below->problem.kind == kTreeReached) {
            MakeRoom(tree);
            bool created = false;
            step = HostTreeOpenChild(at->directory, below->name.c_str(), false, &again, &created, error);
        }
        if (step == kHostStepOpened && !HostTreeSameDirectory(again, below->directory)) {
            HostTreeClose(&again);
            below->problem.kind = kTreeReplaced;
            below->problem.where = below->relative;
        } else if (step != kHostStepOpened && below->problem.kind == kTreeReached) {
            Refuse(below, step, error);
        }
        if (below->problem.kind != kTreeReached) {
            Let(tree, at);
            *problem = below->problem;
            return false;
        }
        below->directory.handle = again.handle;
        ++tree->reopened;
        Opened(tree, below);
        Take(tree, below);
        Let(tree, at);
        Trim(tree);
        at = below;
    }
    Let(tree, at);
    return true;
}

}  // namespace

int SafeTreeOpen(SafeTree *tree, const char *rootPath, char *error) {
    tree->rootLabel = rootPath;
    if (!HostTreeOpenRoot(rootPath, &tree->root.directory, error)) return 0;
    tree->lock = std::make_unique<std::mutex>();
    tree->opened = 1;
    tree->open = tree->mostOpen = 1;
    tree->budget = ShareDescriptors(HostTreeOpenLimit(), 1).directories;
    tree->withProc = HostTreeProcWorks(tree->root.directory);
    SetTarget(*tree, &tree->root);
    ClearStaleScratch(tree, tree->root);
    return 1;
}

void SafeTreeSetBudget(SafeTree *tree, int64_t budget) {
    std::lock_guard<std::mutex> hold(*tree->lock);
    tree->budget = budget < 2 ? 2 : budget;
    Trim(tree);
}

TreeDirectory *SafeTreeReach(SafeTree *tree, const std::vector<std::string> &parts, size_t count,
                             TreeProblem *problem) {
    std::lock_guard<std::mutex> hold(*tree->lock);
    TreeDirectory *at = &tree->root;
    // From the deepest directory already reached, downwards: a thousand
    // members in one directory cost one look-up each.
    size_t known = count;
    for (; known > 0; --known) {
        const auto found = tree->reached.find(FoldedPathKey(parts, known));
        if (found != tree->reached.end()) {
            at = found->second.get();
            break;
        }
    }
    if (at->problem.kind != kTreeReached) {
        *problem = at->problem;
        return nullptr;
    }
    problem->kind = kTreeReached;
    if (known == count) return at;
    if (!IsOpen(*at) && !OpenAgain(tree, at, problem)) return nullptr;
    Take(tree, at);
    for (size_t depth = known; depth < count; ++depth) {
        auto node = std::make_unique<TreeDirectory>();
        node->above = at;
        node->name = parts[depth];
        node->relative = at->relative.empty() ? parts[depth] : at->relative + "/" + parts[depth];
        char error[kHostErrorSize] = {};
        bool created = false;
        MakeRoom(tree);
        const int step =
            HostTreeOpenChild(at->directory, parts[depth].c_str(), true, &node->directory, &created, error);
        node->created = created;
        if (step == kHostStepOpened) {
            ++tree->opened;
            Opened(tree, node.get());
            Take(tree, node.get());
            // Only a directory that was there before can hold what a killed
            // run left.
            if (!created) ClearStaleScratch(tree, *node);
        } else {
            Refuse(node.get(), step, error);
        }
        TreeDirectory *placed = node.get();
        tree->reached[FoldedPathKey(parts, depth + 1)] = std::move(node);
        Let(tree, at);
        Trim(tree);
        if (placed->problem.kind != kTreeReached) {
            *problem = placed->problem;
            return nullptr;
        }
        at = placed;
    }
    Let(tree, at);
    Trim(tree);
    return at;
}

bool SafeTreeHold(SafeTree *tree, TreeDirectory *directory, TreeProblem *problem) {
    std::lock_guard<std::mutex> hold(*tree->lock);
    if (directory->problem.kind != kTreeReached) {
        *problem = directory->problem;
        return false;
    }
    if (!IsOpen(*directory) && !OpenAgain(tree, directory, problem)) return false;
    Take(tree, directory);
    Trim(tree);
    problem->kind = kTreeReached;
    return true;
}

void SafeTreeRelease(SafeTree *tree, TreeDirectory *directory) {
    std::lock_guard<std::mutex> hold(*tree->lock);
    Let(tree, directory);
    Trim(tree);
}

TreeDirectory *SafeTreeScratch(SafeTree *tree, TreeDirectory *directory, TreeProblem *problem) {
    std::lock_guard<std::mutex> hold(*tree->lock);
    if (directory->scratch != nullptr) return directory->scratch.get();
    problem->where = directory->relative;
    if (directory->scratchFailed) {
        problem->kind = kTreeSystemRefused;
        problem->reason = "no room for a file under the module's name";
        return nullptr;
    }
    auto scratch = std::make_unique<TreeDirectory>();
    char error[kHostErrorSize] = {};
    if (!HostTreeMakeScratch(directory->directory, &scratch->directory, &directory->scratchName, error)) {
        directory->scratchFailed = true;
        problem->kind = kTreeSystemRefused;
        problem->reason = std::string("cannot make a directory for the module's file name in it: ") + error;
        return nullptr;
    }
    ++tree->opened;
    scratch->created = true;
    scratch->relative = directory->relative.empty() ? directory->scratchName
                                                    : directory->relative + "/" + directory->scratchName;
    SetTarget(*tree, scratch.get());
    directory->scratch = std::move(scratch);
    problem->kind = kTreeReached;
    return directory->scratch.get();
}

namespace {

void RemoveScratch(SafeTree *tree, TreeDirectory *node) {
    if (node->scratch == nullptr) return;
    // Closed first: Windows removes no directory that a handle holds.
    HostTreeClose(&node->scratch->directory);
    TreeProblem problem;
    // A directory that can no longer be reached keeps its scratch
    // directory, for the next run to find.
    if (SafeTreeHold(tree, node, &problem)) {
        HostTreeRemoveDirectory(node->directory, node->scratchName.c_str());
        SafeTreeRelease(tree, node);
    }
    node->scratch.reset();
}

}  // namespace

void SafeTreeRemoveScratch(SafeTree *tree) {
    if (tree->lock == nullptr) return;
    for (auto &entry : tree->reached) RemoveScratch(tree, entry.second.get());
    RemoveScratch(tree, &tree->root);
}

void SafeTreeClose(SafeTree *tree) {
    SafeTreeRemoveScratch(tree);
    for (auto &entry : tree->reached) HostTreeClose(&entry.second->directory);
    tree->reached.clear();
    HostTreeClose(&tree->root.directory);
    tree->oldest = tree->newest = nullptr;
    tree->open = 0;
}

std::string TreeShownPath(const SafeTree &tree, const std::string &relative) {
    if (relative.empty()) return tree.rootLabel;
    std::string shown = tree.rootLabel;
    if (shown.empty() || (shown.back() != '/' && shown.back() != kHostSeparator)) shown += kHostSeparator;
    for (const char c : relative) shown += c == '/' ? kHostSeparator : c;
    return shown;
}

std::string TreeProblemText(const SafeTree &tree, const TreeProblem &problem) {
    const std::string where = TreeShownPath(tree, problem.where);
    switch (problem.kind) {
    case kTreeLinkInTheWay:
        return where + " is " + kHostLinkKind + ", and nothing is written through a link";
    case kTreeNotADirectory:
        return where + " is there and is not a directory";
    case kTreeSystemRefused:
        return where + ": " + problem.reason;
    case kTreeReplaced:
        return where + " was replaced by another directory while the run was writing below it";
    default:
        return std::string();
    }
}
