/*
 * scratch_passage.h - the way a member's file reaches its place in the
 * tree, on the thread that extracts it.  Its directory is held while the
 * module writes (safe_tree.h: opened again first if the tree had closed
 * it), and let go once the file is in its place.
 *
 * A member whose own file name is not the module's goes through a scratch
 * directory of its own, made in the member's directory: the module writes
 * the file there under its name, and the file is moved to its own name in
 * one step and the scratch directory removed at once.  So a scratch
 * directory exists only while one member goes through it, one for each
 * thread that extracts at most, and the module's name never replaces
 * anything in the tree.
 */
#ifndef TARREADER_HOST_EXTRACT_SCRATCH_PASSAGE_H
#define TARREADER_HOST_EXTRACT_SCRATCH_PASSAGE_H

#include <stdint.h>

#include <string>

#include "safe_tree.h"
#include "tree_platform.h"

struct ScratchPassage {
    SafeTree *tree = nullptr;
    TreeDirectory *directory = nullptr;  // the member's directory
    bool throughScratch = false;         // its own name is not the module's
    std::string fileName;                // the module's name for the file
    std::string name;                    // the member's own
    // While the member goes through.
    HostTreeDirectory scratch;
    std::string scratchName;
    std::string target;
    // Why the member did not reach its name, for the run to report; empty
    // when it did or when the module's own answer says why.
    std::string problem;
    bool moved = false;
};

// Holds the member's directory and makes the scratch directory where one
// is needed; the directory the module is to write into, or null with
// problem set (and nothing held).
const char *EnterPassage(ScratchPassage *passage);
// After the module answered result: on success the file is moved to its
// own name; either way the scratch directory goes, and the member's
// directory is let go.
void LeavePassage(ScratchPassage *passage, int32_t result);

#endif
