/*
 * overwrite_choice.h - what an extraction does with a file that is already
 * there, from the person's answers to the question (Yes, No, Yes to all,
 * No to all, Cancel): an answer "to all" is kept for the rest of the run,
 * so the question comes at most once per file and stops coming once one of
 * those is given.
 */
#ifndef TARVIEW_OVERWRITE_CHOICE_H
#define TARVIEW_OVERWRITE_CHOICE_H

enum OverwriteAnswer { kAnswerYes = 0, kAnswerNo = 1, kAnswerYesToAll = 2, kAnswerNoToAll = 3, kAnswerCancel = 4 };

enum OverwriteDecision {
    kReplaceFile = 0,
    kKeepFile = 1,  // the member is left out, the file stays
    kStopRun = 2    // nothing more is written
};

struct OverwriteChoice {
    int forAll = -1;  // kAnswerYesToAll or kAnswerNoToAll once given, else -1
    bool stopped = false;
    int asked = 0;  // how often the question came
};

// Whether the next existing file needs the question.
bool OverwriteNeedsAsking(const OverwriteChoice &choice);
// The decision for an existing file with no question asked (it needs none).
int OverwriteKeptDecision(const OverwriteChoice &choice);
// The decision an answer makes, kept where it is "to all".
int ApplyOverwriteAnswer(OverwriteChoice *choice, int answer);

#endif
