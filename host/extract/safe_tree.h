/*
 * safe_tree.h - the directories of one extraction run: DIR and every
 * directory below it that the run reaches.  Each is opened once, part by
 * part from DIR without following a link (tree_platform.h), created where it
 * is missing, and kept open until the run ends, so that everything the run
 * does below it happens in the directory that was checked.
 *
 * A path is given as its parts, already cleaned (no "", "." or ".." among
 * them).  The tree answers the directory they name, or why it cannot be
 * reached: a link or something that is no directory in the way, or the
 * system's refusal, naming the part at fault.  An answer is kept, so the
 * members below a refused part are refused alike without asking again.
 *
 * The tree is used from one thread; other threads only read the module
 * targets of directories it reached.
 */
#ifndef TARREADER_HOST_EXTRACT_SAFE_TREE_H
#define TARREADER_HOST_EXTRACT_SAFE_TREE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree_platform.h"

enum TreeProblemKind {
    kTreeReached = 0,
    kTreeLinkInTheWay = 1,   // a symbolic link (on Windows a reparse point) is where a directory should be
    kTreeNotADirectory = 2,  // a file, device or FIFO is there
    kTreeSystemRefused = 3   // opening or creating it failed; reason says why
};

struct TreeProblem {
    int kind = kTreeReached;
    std::string where;   // the path of the part at fault, from DIR, its parts joined with '/'
    std::string reason;  // the system's words, for kTreeSystemRefused
};

struct TreeDirectory {
    HostTreeDirectory directory;
    std::string relative;      // from DIR, parts joined with '/'; empty for DIR itself
    std::string moduleTarget;  // the directory as the module is given it
    bool created = false;      // this run made it
    TreeProblem problem;       // kTreeReached, or why it could not be reached
    // A directory of the run's own inside it, where the module writes
    // a member whose own file name is not the module's (see SafeTreeScratch).
    std::unique_ptr<TreeDirectory> scratch;
    std::string scratchName;
    bool scratchFailed = false;
};

struct SafeTree {
    std::string rootLabel;  // DIR as the user gave it, for messages
    TreeDirectory root;
    bool withProc = false;  // module targets are /proc/self/fd/N
    // The directories below DIR by HostFoldedName of each part, so that two
    // spellings of one directory on Windows are one.
    std::unordered_map<std::string, std::unique_ptr<TreeDirectory>> reached;
    int64_t opened = 0;  // directories the run opened, DIR included
    // Scratch directories an earlier run left, whose process is gone,
    // removed as the run reached the directories they were in: their paths
    // from DIR, and the processes that made them.
    std::vector<std::string> staleRemoved;
    std::vector<long long> staleOwners;
};

// Opens DIR.  1, or 0 with the system's reason in error.
int SafeTreeOpen(SafeTree *tree, const char *rootPath, char *error);

// The directory the first count parts name, opened (and created, with the
// ones on the way) when this run has not reached it yet; count 0 is DIR.
// Null with problem filled when it cannot be reached.
TreeDirectory *SafeTreeReach(SafeTree *tree, const std::vector<std::string> &parts, size_t count,
                             TreeProblem *problem);

// A scratch directory inside directory, made when first asked for and
// removed when the tree closes: the module writes a file there under its
// own name, and the host moves it to the member's name in directory in one
// step, so that the module's name never replaces anything in directory.
// Null with problem filled when it cannot be made.  Only for a hard link's
// data written once more; a member's own file goes through a passage of
// its own (scratch_passage.h).
TreeDirectory *SafeTreeScratch(SafeTree *tree, TreeDirectory *directory, TreeProblem *problem);

// Removes the scratch directories (those that are empty: a file left there
// means a move failed, and stays to be found).  Done before the run sets
// the directories' times, since removing one changes its directory's time.
void SafeTreeRemoveScratch(SafeTree *tree);

// Closes every directory, after SafeTreeRemoveScratch.
void SafeTreeClose(SafeTree *tree);

// "DIR/a/b is a symbolic link" and the like: why a member cannot be written
// where problem says.
std::string TreeProblemText(const SafeTree &tree, const TreeProblem &problem);

// DIR and the relative path joined the way messages show them.
std::string TreeShownPath(const SafeTree &tree, const std::string &relative);

#endif
