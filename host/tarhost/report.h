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
#ifndef TARREADER_HOST_TARHOST_REPORT_H
#define TARREADER_HOST_TARHOST_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// "tarhost: " and the message, as one line on standard error.
void Complain(const char *format, ...) __attribute__((format(printf, 1, 2)));
// How a write to standard output went.  closed: the reader went away (a
// broken pipe), which ends a run without a word, as SIGPIPE ends it
// natively; else code is the system's error number.
struct OutputStatus {
    bool failed = false;
    bool closed = false;
    int code = 0;
};

// A line on standard error that speaks for tarhost in a sentence of its
// own, without the "tarhost: " in front.
void Advise(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line on standard output.
OutputStatus SayLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Bytes on standard output, flushed.
OutputStatus WriteStandardOutput(const void *bytes, size_t count);

// Starts the progress line for members holding bytes in all, and draws it
// again every fraction of a second with the member data read so far (read,
// which the run's streams add to; may be null) until ProgressEnd.  The
// caller asks only when standard error is a terminal.
void ProgressStart(int32_t members, int64_t bytes, const std::atomic<int64_t> *read);
void ProgressAdvance(int32_t membersDone, int64_t bytesDone);
// The line while a compressed archive is decompressed before its members
// come out: compressed bytes read, out of its size (-1: not known, as for
// standard input).  The caller asks only when standard error is a terminal.
void ProgressDecompressing(int64_t compressedRead, int64_t compressedSize);
// Removes the line; nothing of it stays on the terminal.
void ProgressEnd();

#endif
