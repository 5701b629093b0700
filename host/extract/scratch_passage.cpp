// scratch_passage.cpp - one member's file to its place, through a scratch
// directory of its own where its name is not the module's.
#include "scratch_passage.h"

#include <string.h>

#include "extraction.h"
#include "names.h"
#include "tarformat/names.h"
#include "tarreader.h"
#include "test_cue.h"

// Each null return has already undone the hold, so LeavePassage is called only after a non-null
// answer; a second release would take holders below its true count. The pointer returned is into
// passage->target, which must stay unchanged while the module uses it.
const char *EnterPassage(ScratchPassage *passage) {
    TreeProblem unreached;
    if (!SafeTreeHold(passage->tree, passage->directory, &unreached)) {
        passage->problem = TreeProblemText(*passage->tree, unreached);
        return nullptr;
    }
    if (!passage->throughScratch) {
        // Read only once the directory is held: closing a directory clears its moduleTarget, and
        // opening it again sets a new one.
        passage->target = passage->directory->moduleTarget;
        if (!tarformat::TargetPathFits(passage->target.size(), passage->fileName.size())) {
            passage->problem = TargetPathTooLong();
            SafeTreeRelease(passage->tree, passage->directory);
            return nullptr;
        }
        return passage->target.c_str();
    }
    char error[kHostErrorSize] = {};
    const HostTreeDirectory &parent = passage->directory->directory;
    if (!HostTreeMakeScratch(parent, &passage->scratch, &passage->scratchName, error)) {
        passage->problem = std::string("cannot make a directory for the module's file name in it: ") + error;
        SafeTreeRelease(passage->tree, passage->directory);
        return nullptr;
    }
    char target[kHostErrorSize];
    if (!HostTreeModuleTarget(passage->scratch, passage->tree->withProc, target, sizeof target) ||
        !tarformat::TargetPathFits(strlen(target), passage->fileName.size())) {
        passage->problem = TargetPathTooLong();
        // Any result but TR_OK skips the move, so this just closes and removes the scratch
        // directory and lets the member's directory go; problem stays as set above.
        LeavePassage(passage, TR_FAILED);
        return nullptr;
    }
    passage->target = target;
    return passage->target.c_str();
}

void LeavePassage(ScratchPassage *passage, int32_t result) {
    if (passage->throughScratch) {
        const HostTreeDirectory &parent = passage->directory->directory;
        char error[kHostErrorSize] = {};
        if (result == TR_OK) {
            TestCue("commit");
            if (HostTreeRename(passage->scratch, passage->fileName.c_str(), parent, passage->name.c_str(), error)) {
                passage->moved = true;
            } else {
                // The message is put together before HostTreeRemove, which is handed the same
                // error buffer. The file is removed so that the scratch directory is empty when
                // its own removal comes.
                passage->problem = "the module wrote it as " + ListedName(passage->fileName.c_str()) +
                                   ", and it could not be moved to its own name: " + error;
                (void)HostTreeRemove(passage->scratch, passage->fileName.c_str(), error);
            }
        }
        HostTreeClose(&passage->scratch);
        (void)HostTreeRemoveDirectory(parent, passage->scratchName.c_str());
    }
    // Let go last, since the move and the removal both work through parent, whose handle the tree
    // may close once nobody holds it.
    SafeTreeRelease(passage->tree, passage->directory);
}
