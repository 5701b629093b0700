/*
 * test_cue.h - a moment a test can hold a run at, to act on it there: send
 * a signal in the middle of a spool, kill a run between a file's commit and
 * its move.  Nothing happens unless TARHOST_TEST_CUE names the moment, as
 * "STAGE:PATH": the first time the run reaches STAGE it writes STAGE into a
 * new file at PATH and waits there until it is interrupted, or the test
 * removes the file, or kCueWaitSeconds pass; then it goes on as it would
 * have.  The test waits for the
 * file, not for a time, so what it sees never depends on the machine's
 * speed.
 */
#ifndef TARREADER_HOST_SYSTEM_TEST_CUE_H
#define TARREADER_HOST_SYSTEM_TEST_CUE_H

constexpr int kCueWaitSeconds = 120;

// The moments: "spool" (standard input or a decoder's bytes going into the
// spool), "open" (the module's open reading the archive), "list" (the
// listing about to be written), "extract" (the first file written),
// "commit" (a file committed under its module name and not yet moved).
void TestCue(const char *stage);

#endif
