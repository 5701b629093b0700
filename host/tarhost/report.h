/*
 * report.h - what tarhost tells its user: one line per problem on standard
 * error, the -v lines on standard output, and the progress line of a long
 * extraction on standard error when that is a terminal.
 *
 * The progress line is kept out of the way of the other two: it is cleared
 * before every message and every -v line and drawn again below them, and
 * removed when the run ends, so that the terminal keeps only the lines that
 * say something.
 */
#ifndef TARHOST_REPORT_H
#define TARHOST_REPORT_H

#include <stdint.h>

// "tarhost: " and the message, as one line on standard error.
void Complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line on standard output; false when it could not be written.
bool SayLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Starts the progress line for members holding bytes in all.  The caller
// asks only when standard error is a terminal.
void ProgressStart(int32_t members, int64_t bytes);
void ProgressAdvance(int32_t membersDone, int64_t bytesDone);
// The line while a compressed archive is decompressed before its members
// come out: compressed bytes read, out of its size (-1: not known, as for
// standard input).  The caller asks only when standard error is a terminal.
void ProgressDecompressing(int64_t compressedRead, int64_t compressedSize);
// Removes the line; nothing of it stays on the terminal.
void ProgressEnd();

#endif
