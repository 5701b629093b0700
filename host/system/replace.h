/*
 * replace.h - the one policy for putting a link in place of a name that may
 * be taken, for the tree files of each system: it is made under a temporary
 * name beside the target and moved over it in one step, so that the name
 * never shows neither the old thing nor the new.  The systems differ only in
 * how a thing is made, moved and named.
 */
#ifndef TARREADER_HOST_SYSTEM_REPLACE_H
#define TARREADER_HOST_SYSTEM_REPLACE_H

#include <stddef.h>

// Temporary names tried beside the target before giving up.
constexpr int kTemporaryAttempts = 64;

enum ReplaceStep {
    kStepMade = 0,
    kStepTaken = 1,  // something is there already
    kStepFailed = 2  // error says why
};

struct Replacement {
    // Makes the thing at name: a ReplaceStep.
    int (*make)(Replacement *replacement, const char *name, char *error);
    // Puts what was made at temporary in place of name: 1, or 0 with the
    // reason in error and nothing left at temporary.
    int (*moveOver)(Replacement *replacement, const char *temporary, const char *name, char *error);
    const char *what;  // what the temporary names say they hold: "link", "hard"
};

// Makes the thing at name, or, where name is taken (or the caller already
// knows it is: aside), beside it and then over it.  1, or 0 with the reason
// in error.
int ReplaceName(Replacement *replacement, const char *name, bool aside, char *error);

// A name for something made beside its target: the process and a counter
// make it unlikely to be taken, and a taken one is tried again (attempt).
void HostTemporaryName(char *name, size_t size, const char *what, int attempt);
// The system's text for "the name is taken", after every attempt.
void HostNameTakenError(char *error);

#endif  // TARREADER_HOST_SYSTEM_REPLACE_H
