/*
 * safe_tree.h - the directories of one extraction run: DIR and every
 * directory below it that the run reaches.  Each is opened part by part
 * from DIR without following a link (tree_platform.h), created where it is
 * missing, and everything the run does below it happens in the directory
 * that was checked.
 *
 * A path is given as its parts, already cleaned (no "", "." or ".." among
 * them).  The tree answers the directory they name, or why it cannot be
 * reached: a link or something that is no directory in the way, or the
 * system's refusal, naming the part at fault.  An answer is kept, so the
 * members below a refused part are refused alike without asking again.
 *
 * The tree keeps at most its budget of directories open (DIR always among
 * them): a process may have only so many files open, and an archive may
 * hold any number of directories.  Whoever works in a directory holds it
 * (SafeTreeHold) and lets it go when done; the directory held longest ago
 * by nobody is closed first when the budget is spent.  One asked for again
 * after it was closed is opened again from the nearest open directory above
 * it, part by part, each step the same no-follow open relative to a
 * directory held meanwhile, and must be the very directory it was: a link,
 * anything else or another directory put in its place is refused as it
 * would have been the first time.  A directory swapped while it was open is
 * no concern: everything named in it goes through its descriptor.  Where a
 * path names a directory only while those above it are held too
 * (kHostTreeHoldsAbove, Windows), an open directory keeps the ones above it
 * open, and is closed before them.
 *
 * SafeTreeHold and SafeTreeRelease may be called from any thread; the rest
 * from one.
 */
#ifndef TARREADER_HOST_EXTRACT_SAFE_TREE_H
#define TARREADER_HOST_EXTRACT_SAFE_TREE_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tree_platform.h"

enum TreeProblemKind {
    kTreeReached = 0,
    kTreeLinkInTheWay = 1,   // a symbolic link (on Windows a reparse point) is where a directory should be
    kTreeNotADirectory = 2,  // a file, device or FIFO is there
    kTreeSystemRefused = 3,  // opening or creating it failed; reason says why
    kTreeReplaced = 4        // opened again, it was another directory than the one the run had checked
};

struct TreeProblem {
    int kind = kTreeReached;
    std::string where;   // the path of the part at fault, from DIR, its parts joined with '/'
    std::string reason;  // the system's words, for kTreeSystemRefused
};

struct TreeDirectory {
    HostTreeDirectory directory;     // its handle -1 while the tree has it closed
    TreeDirectory *above = nullptr;  // the directory it lies in; null for DIR
    std::string name;                // its part of the path, in above
    std::string relative;            // from DIR, parts joined with '/'; empty for DIR itself
    std::string moduleTarget;        // the directory as the module is given it, while it is held
    bool created = false;            // this run made it
    TreeProblem problem;             // kTreeReached, or why it could not be reached (or reached again)
    // The tree's bookkeeping, under its lock: how many hold it, how many
    // open directories right below it keep it open (kHostTreeHoldsAbove),
    // and its place among the open ones nobody holds, oldest first.
    int32_t holders = 0;
    int32_t openBelow = 0;
    bool idle = false;
    TreeDirectory *older = nullptr;
    TreeDirectory *newer = nullptr;
    // A directory of the run's own inside it, where the module writes
    // a member whose own file name is not the module's (see SafeTreeScratch).
    std::unique_ptr<TreeDirectory> scratch;
    std::string scratchName;
    bool scratchFailed = false;
};

// The most directories a tree keeps open at once, however many the
// process may have: enough for the archives people extract to be opened
// once each, few enough to leave the system's table of files alone.
constexpr int64_t kMostDirectoriesHeld = 4096;

// What a run needs of the files it may have open beside its directories:
// standard input, output and error, the archive and its spool, the
// interruption's pipe, and what the system opens for a moment on its own
// (the time zone, the user database, /proc) with room to spare...
constexpr int64_t kDescriptorsBeside = 16;
// ...and for each thread that extracts: the module's file, the copy it
// makes where the system will not link an anonymous file, and a scratch
// directory (scratch_passage.h).
constexpr int64_t kDescriptorsPerThread = 3;
// Directories held at once beyond one for each thread: the caller's walk
// holds a directory while it opens the next, a hard link two directories.
constexpr int64_t kDirectoriesBesideThreads = 3;

struct DescriptorShare {
    int32_t threads = 1;      // at most this many threads extract
    int64_t directories = 0;  // the tree's budget
};

// How limit open files are shared out for a run that would like wanted
// threads to extract (the caller's included): the threads cut down so that
// each has its files and a directory, then the directories get what is
// left, within kMostDirectoriesHeld.  Never less than what the threads
// hold at once: below that the system's refusals say what is wrong.
DescriptorShare ShareDescriptors(int64_t limit, int32_t wanted);

struct SafeTree {
    std::string rootLabel;  // DIR as the user gave it, for messages
    TreeDirectory root;
    bool withProc = false;  // module targets are /proc/self/fd/N
    // The directories below DIR by HostFoldedName of each part, so that two
    // spellings of one directory on Windows are one.
    std::unordered_map<std::string, std::unique_ptr<TreeDirectory>> reached;
    int64_t opened = 0;    // directories the run opened the first time, DIR included
    int64_t reopened = 0;  // and opened again after the tree had closed them
    int64_t open = 0;      // open now
    int64_t mostOpen = 0;  // open at once at most
    int64_t budget = 0;    // the most kept open, unless all of them are held
    // Guards the bookkeeping above and in each directory; held on the heap,
    // so that a tree can be moved before it is opened.
    std::unique_ptr<std::mutex> lock;
    TreeDirectory *oldest = nullptr;  // the open directories nobody holds
    TreeDirectory *newest = nullptr;
    // Scratch directories an earlier run left, whose process is gone,
    // removed as the run reached the directories they were in: their paths
    // from DIR, and the processes that made them.
    std::vector<std::string> staleRemoved;
    std::vector<long long> staleOwners;
};

// Opens DIR, with a budget for a run on one thread under the process's
// limit.  1, or 0 with the system's reason in error.
int SafeTreeOpen(SafeTree *tree, const char *rootPath, char *error);

// The most directories kept open from now on (at least 2); closes the
// ones over it that nobody holds.
void SafeTreeSetBudget(SafeTree *tree, int64_t budget);

// The directory the first count parts name, opened (and created, with the
// ones on the way) when this run has not reached it yet; count 0 is DIR.
// Null with problem filled when it cannot be reached.  Not held: it may be
// closed by the time it is used.
TreeDirectory *SafeTreeReach(SafeTree *tree, const std::vector<std::string> &parts, size_t count,
                             TreeProblem *problem);

// Holds directory open, opening it again first when the tree closed it:
// its directory and moduleTarget may be used until SafeTreeRelease.  False
// with problem filled when it can no longer be reached; it then stays
// refused.
bool SafeTreeHold(SafeTree *tree, TreeDirectory *directory, TreeProblem *problem);
void SafeTreeRelease(SafeTree *tree, TreeDirectory *directory);

// A scratch directory inside directory, which the caller holds, made when first asked for and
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

// Closes every directory, after SafeTreeRemoveScratch and once nothing
// holds any.
void SafeTreeClose(SafeTree *tree);

// "DIR/a/b is a symbolic link" and the like: why a member cannot be written
// where problem says.
std::string TreeProblemText(const SafeTree &tree, const TreeProblem &problem);

// DIR and the relative path joined the way messages show them.
std::string TreeShownPath(const SafeTree &tree, const std::string &relative);

#endif
