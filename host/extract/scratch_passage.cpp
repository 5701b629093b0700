// scratch_passage.cpp - one member through a scratch directory of its own.
#include "scratch_passage.h"

#include <string.h>

#include "extraction.h"
#include "names.h"
#include "tarformat/names.h"
#include "tarreader.h"
#include "test_cue.h"

const char *EnterPassage(ScratchPassage *passage) {
    char error[kHostErrorSize] = {};
    if (!HostTreeMakeScratch(*passage->parent, &passage->scratch, &passage->scratchName, error)) {
        passage->problem = std::string("cannot make a directory for the module's file name in it: ") + error;
        return nullptr;
    }
    char target[kHostErrorSize];
    if (!HostTreeModuleTarget(passage->scratch, passage->withProc, target, sizeof target) ||
        !tarformat::TargetPathFits(strlen(target), passage->fileName.size())) {
        passage->problem = TargetPathTooLong();
        LeavePassage(passage, TR_FAILED);
        return nullptr;
    }
    passage->target = target;
    return passage->target.c_str();
}

void LeavePassage(ScratchPassage *passage, int32_t result) {
    char error[kHostErrorSize] = {};
    if (result == TR_OK) {
        TestCue("commit");
        if (HostTreeRename(passage->scratch, passage->fileName.c_str(), *passage->parent, passage->name.c_str(),
                           error)) {
            passage->moved = true;
        } else {
            passage->problem = "the module wrote it as " + ListedName(passage->fileName.c_str()) +
                               ", and it could not be moved to its own name: " + error;
            (void)HostTreeRemove(passage->scratch, passage->fileName.c_str(), error);
        }
    }
    HostTreeClose(&passage->scratch);
    (void)HostTreeRemoveDirectory(*passage->parent, passage->scratchName.c_str());
}
