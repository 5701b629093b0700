// safe_tree.cpp - reaching the directories of a run from DIR, one part at a
// time, each opened once.
#include "safe_tree.h"

#include "path_rules.h"

#include <stdio.h>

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
        tree->staleRemoved.push_back(directory.relative.empty() ? stale.name : directory.relative + "/" + stale.name);
        tree->staleOwners.push_back(stale.process);
    }
}

}  // namespace

int SafeTreeOpen(SafeTree *tree, const char *rootPath, char *error) {
    tree->rootLabel = rootPath;
    if (!HostTreeOpenRoot(rootPath, &tree->root.directory, error)) return 0;
    tree->opened = 1;
    tree->withProc = HostTreeProcWorks(tree->root.directory);
    SetTarget(*tree, &tree->root);
    ClearStaleScratch(tree, tree->root);
    return 1;
}

TreeDirectory *SafeTreeReach(SafeTree *tree, const std::vector<std::string> &parts, size_t count,
                             TreeProblem *problem) {
    TreeDirectory *parent = &tree->root;
    // From the deepest directory already reached, downwards: a thousand
    // members in one directory cost one look-up each.
    size_t known = count;
    TreeDirectory *found = nullptr;
    for (; known > 0; --known) {
        const auto at = tree->reached.find(FoldedPathKey(parts, known));
        if (at != tree->reached.end()) {
            found = at->second.get();
            break;
        }
    }
    if (found != nullptr) {
        if (found->problem.kind != kTreeReached) {
            *problem = found->problem;
            return nullptr;
        }
        parent = found;
    }
    for (size_t depth = known; depth < count; ++depth) {
        auto node = std::make_unique<TreeDirectory>();
        node->relative = parent->relative.empty() ? parts[depth] : parent->relative + "/" + parts[depth];
        char error[kHostErrorSize] = {};
        bool created = false;
        const int step =
            HostTreeOpenChild(parent->directory, parts[depth].c_str(), true, &node->directory, &created, error);
        node->created = created;
        switch (step) {
        case kHostStepOpened:
            ++tree->opened;
            SetTarget(*tree, node.get());
            // Only a directory that was there before can hold what a killed
            // run left.
            if (!created) ClearStaleScratch(tree, *node);
            break;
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
        if (node->problem.kind != kTreeReached) node->problem.where = node->relative;
        TreeDirectory *placed = node.get();
        tree->reached[FoldedPathKey(parts, depth + 1)] = std::move(node);
        if (placed->problem.kind != kTreeReached) {
            *problem = placed->problem;
            return nullptr;
        }
        parent = placed;
    }
    problem->kind = kTreeReached;
    return parent;
}

TreeDirectory *SafeTreeScratch(SafeTree *tree, TreeDirectory *directory, TreeProblem *problem) {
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

void RemoveScratch(TreeDirectory *node) {
    if (node->scratch == nullptr) return;
    // Closed first: Windows removes no directory that a handle holds.
    HostTreeClose(&node->scratch->directory);
    HostTreeRemoveDirectory(node->directory, node->scratchName.c_str());
    node->scratch.reset();
}

}  // namespace

void SafeTreeRemoveScratch(SafeTree *tree) {
    for (auto &entry : tree->reached) RemoveScratch(entry.second.get());
    RemoveScratch(&tree->root);
}

void SafeTreeClose(SafeTree *tree) {
    SafeTreeRemoveScratch(tree);
    for (auto &entry : tree->reached) HostTreeClose(&entry.second->directory);
    tree->reached.clear();
    HostTreeClose(&tree->root.directory);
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
    default:
        return std::string();
    }
}
