/*
 * report.h - what tarhost tells its user on standard error: one line per
 * problem, and the progress line of a long extraction.
 */
#ifndef TARHOST_REPORT_H
#define TARHOST_REPORT_H

#include <stdint.h>

void Complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The progress line of --all on a terminal, rewritten in place.
struct Progress {
    int shown = 0;
    int width = 0;
    int32_t members = 0;
    int64_t bytes = 0;
};

void ShowProgress(Progress *progress, int32_t membersDone, int64_t bytesDone);
// Before a message, the progress line is ended so that the message starts
// on a line of its own.
void BreakProgress(Progress *progress);

#endif
