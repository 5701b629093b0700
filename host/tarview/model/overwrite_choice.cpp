// overwrite_choice.cpp - answers to the overwrite question (overwrite_choice.h).
#include "overwrite_choice.h"

// Turns the answers into decisions and keeps in OverwriteChoice what later files need: ask only
// while OverwriteNeedsAsking is true and give the answer to ApplyOverwriteAnswer, else take
// OverwriteKeptDecision.
bool OverwriteNeedsAsking(const OverwriteChoice &choice) { return !choice.stopped && choice.forAll < 0; }

int OverwriteKeptDecision(const OverwriteChoice &choice) {
    // Tested first, since forAll may still be -1 after a stop and would read as kKeepFile below.
    if (choice.stopped) return kStopRun;
    return choice.forAll == kAnswerYesToAll ? kReplaceFile : kKeepFile;
}

int ApplyOverwriteAnswer(OverwriteChoice *choice, int answer) {
    ++choice->asked;
    switch (answer) {
    case kAnswerYes:
        return kReplaceFile;
    case kAnswerYesToAll:
        choice->forAll = kAnswerYesToAll;
        return kReplaceFile;
    case kAnswerNoToAll:
        choice->forAll = kAnswerNoToAll;
        return kKeepFile;
    case kAnswerNo:
        return kKeepFile;
    default:
        // Cancel, and a box closed without an answer.
        choice->stopped = true;
        return kStopRun;
    }
}
