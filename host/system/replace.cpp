// replace.cpp - made beside, then moved over: the loop every system's tree
// shares.
#include "replace.h"

// Unless aside is set, the target name itself is tried first, and only a taken name leads on to
// the temporaries. A taken temporary moves on to the next attempt; another failure ends the loop
// with make's reason.
int ReplaceName(Replacement *replacement, const char *name, bool aside, char *error) {
    if (!aside) {
        const int step = replacement->make(replacement, name, error);
        if (step != kStepTaken) return step == kStepMade ? 1 : 0;
    }
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        char temporary[80];
        HostTemporaryName(temporary, sizeof temporary, replacement->what, attempt);
        const int step = replacement->make(replacement, temporary, error);
        if (step == kStepTaken) continue;
        if (step == kStepFailed) return 0;
        return replacement->moveOver(replacement, temporary, name, error);
    }
    HostNameTakenError(error);
    return 0;
}
