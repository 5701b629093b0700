#!/usr/bin/env python3
"""The host suite's interruption group: SIGINT, SIGTERM or SIGHUP in the
middle of an extraction stops it, and the run leaves nothing half-written,
whether the file system makes files without names (ext4, tmpfs) or only
named temporary files (a FUSE mount); every file a worker finished is
reported, and tarhost exits with 128 + the signal's number.  A second
signal ends it at once.

The signal is sent while tarhost is stopped (SIGSTOP) in the middle of the
run, so that it arrives at a moment the test chose, not a moment the
machine's speed chose."""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import (EMULATOR, SEP, TARHOST, WINDOWS, HostCase, archive, environment, member, normalise, on_terminal,
                     screen)

POSIX = not WINDOWS and sys.platform != "win32"
# Under Wine a SIGINT to the process is the Ctrl-C event Windows sends a
# console program; Windows itself has no signal to send it from here.
WINE = WINDOWS and bool(EMULATOR) and sys.platform != "win32"
MEMBERS = 48
MEMBER_SIZE = 4 * 1024 * 1024 + 123
# ThreadSanitizer's runtime can drop an asynchronous signal on a loaded
# machine: a 20-line program that only sleeps until SIGTERM missed it in 3
# of 180 runs side by side, and never without the runtime.  Its suite says
# so, and there a run the signal never reached is run again, rather than
# left to hang until tarhost's own deadline; everywhere else a signal that
# tarhost does not act on fails the test at once.
SIGNALS_MAY_BE_LOST = os.environ.get("TARHOST_SIGNALS_MAY_BE_LOST") == "1"
ATTEMPTS = 3 if SIGNALS_MAY_BE_LOST else 1
UNHEARD_SECONDS = 30 if SIGNALS_MAY_BE_LOST else 120


class Unheard(Exception):
    """The run went on as if no signal had come."""


def finish(process):
    """Standard output and standard error of a run that was sent a signal,
    once it ends; Unheard where signals may be lost and this one was: a
    run that took one ends with 128 + its number, whatever else happened."""
    try:
        out, err = process.communicate(timeout=UNHEARD_SECONDS)
    except subprocess.TimeoutExpired:
        if not SIGNALS_MAY_BE_LOST:
            raise
        raise Unheard()
    if SIGNALS_MAY_BE_LOST and 0 <= process.returncode < 128:
        raise Unheard()
    return out, err


def retried(attempt):
    """attempt()'s answer, from as many attempts as a lost signal allows."""
    for left in range(ATTEMPTS, 0, -1):
        try:
            return attempt()
        except Unheard:
            if left == 1:
                raise AssertionError("the signal was not taken in %d runs" % ATTEMPTS)
    return None


def wait_for(condition, seconds=60.0):
    """Polls condition until it holds or seconds pass; answers its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.002)


def leftovers(directory):
    """The module's temporary files, wherever they were left."""
    found = []
    for root, _, names in os.walk(directory):
        found += [os.path.join(root, n) for n in names if n.startswith(".tarreader-")]
    return found


@unittest.skipUnless(POSIX or WINE, "needs POSIX signals, natively or as Wine's Ctrl-C")
class InterruptionTests(HostCase):
    def setUp(self):
        super().setUp()
        rng = random.Random(41)
        self.members = [(b"m%03d.bin" % i, rng.randbytes(MEMBER_SIZE)) for i in range(MEMBERS)]
        self.write("big.tar", archive(*(member(name, data) for name, data in self.members)))

    def members_written(self, directory):
        """The members' files in directory (not the module's temporary ones,
        nor the Windows build's probe of the directory)."""
        names = {name.decode() for name, _ in self.members}
        return [n for n in os.listdir(self.path(directory)) if n in names]

    def interrupt(self, directory, signals, extra=(), unheard=lambda err: False):
        """Extracts every member into directory with -v, stops tarhost once
        the first file is there, sends signals, lets it go on, and answers
        its exit code, standard output and standard error.  unheard(err)
        tells a run that missed some of the signals, where that may happen."""
        def attempt():
            for name in os.listdir(self.path(directory)):
                os.unlink(self.path(directory, name))
            code, out, err = self.interrupt_once(directory, signals, extra)
            if SIGNALS_MAY_BE_LOST and unheard(err):
                raise Unheard()
            return code, out, err
        return retried(attempt)

    def interrupt_once(self, directory, signals, extra):
        process = subprocess.Popen(EMULATOR + [TARHOST, "extract", "big.tar", "--all", "-v", "-C", directory, *extra],
                                   cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, env=environment())
        try:
            started = wait_for(lambda: process.poll() is not None or self.members_written(directory))
            self.assertTrue(started, "no file appeared")
            self.assertIsNone(process.poll(), "tarhost ended before the signal")
            process.send_signal(signal.SIGSTOP)
            for number in signals:
                process.send_signal(number)
            process.send_signal(signal.SIGCONT)
            out, err = finish(process)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, out, err

    def assertStoppedCleanly(self, directory, code, out, err, number):
        self.assertEqual(code, 128 + number, err)
        self.assertEqual(leftovers(self.path(directory)), [])
        written = sorted(os.listdir(self.path(directory)))
        # Stopped in the middle: some members, not all.
        self.assertGreater(len(written), 0)
        self.assertLess(len(written), MEMBERS, "the run was not interrupted")
        contents = dict(self.members)
        for name in written:
            self.assertEqual(self.read(directory, name), contents[name.encode()], name)
        # Every file on disk is reported, and nothing else.
        reported = [line.split(SEP.encode())[-1].decode() for line in out.splitlines()]
        self.assertEqual(sorted(reported), written)
        name = b"Ctrl-C" if WINDOWS else signal.Signals(number).name.encode()
        self.assertIn(b"interrupted by %s" % name, err)

    def test_each_signal_stops_the_run_and_leaves_only_whole_files(self):
        for number in (signal.SIGINT,) if WINDOWS else (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal.Signals(number).name):
                shutil.rmtree(self.path("out"), True)
                os.mkdir(self.path("out"))
                code, out, err = self.interrupt("out", [number])
                self.assertStoppedCleanly("out", code, out, err, number)

    @unittest.skipIf(WINDOWS, "Wine ends a process on SIGTERM without a console event")
    def test_a_second_signal_ends_tarhost_at_once(self):
        os.mkdir(self.path("out"))
        # Both wait while tarhost is stopped.  Which of them is taken first
        # depends on which of its threads each reaches: the second ends the
        # run at once, with its own code and without the run's report.
        code, _, err = self.interrupt("out", [signal.SIGINT, signal.SIGTERM],
                                      unheard=lambda err: b"interrupted by" in err)
        self.assertIn(code, (128 + signal.SIGINT, 128 + signal.SIGTERM), err)
        self.assertNotIn(b"interrupted by", err)

    @unittest.skipIf(WINDOWS, "the Windows build writes a named temporary file everywhere")
    def test_on_a_file_system_without_unnamed_files(self):
        # bindfs passes a directory through FUSE, which has no O_TMPFILE: the
        # module writes a named temporary file beside each target.
        bindfs = shutil.which("bindfs")
        if bindfs is None or not os.path.exists("/dev/fuse"):
            self.skipTest("needs bindfs and /dev/fuse (a FUSE mount)")
        os.mkdir(self.path("real"))
        os.mkdir(self.path("fuse"))
        mounted = subprocess.run([bindfs, "--no-allow-other", self.path("real"), self.path("fuse")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        if mounted.returncode != 0:
            self.skipTest("bindfs could not mount: %s" % mounted.stderr.decode().strip())
        unmount = shutil.which("fusermount3") or shutil.which("fusermount")
        self.addCleanup(subprocess.run, [unmount, "-u", "-z", self.path("fuse")] if unmount else
                        ["umount", "-l", self.path("fuse")], timeout=60)
        code, out, err = self.interrupt("fuse", [signal.SIGINT])
        self.assertStoppedCleanly("fuse", code, out, err, signal.SIGINT)
        self.assertEqual(leftovers(self.path("real")), [])

    @unittest.skipIf(WINDOWS, "needs a POSIX pseudo-terminal")
    def test_ctrl_c_on_a_terminal(self):
        # The terminal's own SIGINT, through its line discipline.
        import fcntl
        import pty
        import termios
        os.mkdir(self.path("out"))

        def on_the_terminal():
            # A session of its own, with the terminal as its controlling one:
            # the line discipline sends ^C's SIGINT to its foreground group.
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        def attempt():
            for name in os.listdir(self.path("out")):
                os.unlink(self.path("out", name))
            master, slave = pty.openpty()
            process = subprocess.Popen([TARHOST, "extract", "big.tar", "--all", "-C", "out"], cwd=self.dir,
                                       stdin=slave, stdout=slave, stderr=slave, preexec_fn=on_the_terminal)
            os.close(slave)
            received = b""
            try:
                started = wait_for(lambda: process.poll() is not None or self.members_written("out"))
                self.assertTrue(started)
                os.write(master, b"\x03")
                deadline = time.monotonic() + UNHEARD_SECONDS
                while time.monotonic() < deadline:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    received += chunk
                process.wait(timeout=UNHEARD_SECONDS)
            except subprocess.TimeoutExpired:
                if not SIGNALS_MAY_BE_LOST:
                    raise
                raise Unheard()
            finally:
                os.close(master)
                if process.poll() is None:
                    process.kill()
                    process.wait()
            if SIGNALS_MAY_BE_LOST and 0 <= process.returncode < 128:
                raise Unheard()
            return process, received
        process, received = retried(attempt)
        self.assertEqual(process.returncode, 128 + signal.SIGINT, received)
        self.assertEqual(leftovers(self.path("out")), [])
        shown = screen(received)
        self.assertTrue(any(b"interrupted by SIGINT" in line for line in shown), shown)
        # No progress line is left behind.
        self.assertFalse(any(line.startswith(b"extracting:") for line in shown), shown)


STAGE_MEMBERS = 12
STAGE_MEMBER_SIZE = 1024 * 1024 + 77


def compressed(tool, data):
    return subprocess.run(tool, input=data, stdout=subprocess.PIPE, check=True).stdout


@unittest.skipUnless(POSIX or WINE, "needs POSIX signals, natively or as Wine's Ctrl-C")
class StageInterruptionTests(HostCase):
    """Each stage of a run held where TARHOST_TEST_CUE says, told so through
    a file, and sent a signal there: the run ends by itself with 128 + N and
    the interruption line, whatever stage it was in, and says nothing of a
    failure the interruption made."""

    def setUp(self):
        super().setUp()
        rng = random.Random(43)
        self.tar = archive(*(member(b"s%02d.bin" % i, rng.randbytes(STAGE_MEMBER_SIZE))
                             for i in range(STAGE_MEMBERS)))
        self.write("stage.tar", self.tar)
        self.write("stage.tar.gz", compressed(["gzip", "-1", "-c"], self.tar))
        if not WINDOWS:
            self.write("stage.tar.zst", compressed(["zstd", "-q", "-1", "-c"], self.tar))
        os.mkdir(self.path("spool"))

    # (what, cue, arguments, standard input): "feed" writes the archive
    # into a pipe that stays open, so the spool waits on it.
    STAGES = [
        ("spool of gzip", "spool", ["extract", "stage.tar.gz", "--all", "-C", "out"], None),
        ("spool of zstd", "spool", ["extract", "stage.tar.zst", "--all", "-C", "out"], None),
        ("spool of standard input", "spool", ["extract", "-", "--all", "-C", "out"], "feed"),
        # The decoder's thread waits on the open pipe: the signal must wake it.
        ("spool of gzip from standard input", "spool", ["extract", "-", "--all", "-C", "out"], "feed gzip"),
        ("the module's open, for an extraction", "open", ["extract", "stage.tar", "--all", "-C", "out"], None),
        ("the module's open, for a listing", "open", ["list", "stage.tar"], None),
        ("the module's open of zstd, for a listing", "open", ["list", "stage.tar.zst"], None),
        ("the listing", "list", ["list", "stage.tar.gz"], None),
        ("the extraction", "extract", ["extract", "stage.tar", "--all", "-C", "out"], None),
    ]

    def held_run(self, cue, args, feed, number):
        shutil.rmtree(self.path("out"), True)
        os.mkdir(self.path("out"))
        shutil.rmtree(self.path("spool"), True)
        os.mkdir(self.path("spool"))
        told = self.path("cue-%s" % cue)
        if os.path.exists(told):
            os.unlink(told)
        env = environment()
        env["TARHOST_TEST_CUE"] = "%s:%s" % (cue, told)
        if not WINDOWS:
            # Where the spool goes (Wine keeps its own files there too).
            env["TMPDIR"] = self.path("spool")
        process = subprocess.Popen(EMULATOR + [TARHOST] + args, cwd=self.dir, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.PIPE if feed else subprocess.DEVNULL)
        try:
            if feed:
                # Part of it, and the pipe left open: standard input waits.
                import threading

                part = self.tar[:3 * STAGE_MEMBER_SIZE]
                if feed == "feed gzip":
                    whole = self.read("stage.tar.gz")
                    part = whole[:len(whole) // 3]

                def feed_part():
                    try:
                        process.stdin.write(part)
                        process.stdin.flush()
                    except BrokenPipeError:
                        pass
                feeder = threading.Thread(target=feed_part, daemon=True)
                feeder.start()
            self.assertTrue(wait_for(lambda: process.poll() is not None or os.path.exists(told)), "no cue")
            self.assertIsNone(process.poll(), "tarhost ended before the signal")
            process.send_signal(number)
            if feed:
                feeder.join()
            out, err = finish(process)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, out, err

    def test_every_stage_ends_with_the_interruption(self):
        numbers = (signal.SIGINT,) if WINDOWS else (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
        for what, cue, args, feed in self.STAGES:
            if WINDOWS and ".zst" in " ".join(args):
                continue
            for number in numbers:
                with self.subTest(stage=what, signal=signal.Signals(number).name):
                    code, out, err = retried(lambda: self.held_run(cue, args, feed, number))
                    self.assertEqual(code, 128 + number, err)
                    name = b"Ctrl-C" if WINDOWS else signal.Signals(number).name.encode()
                    self.assertIn(b"interrupted by %s" % name, err)
                    lines = normalise(err).splitlines()
                    # One line says it; no other line blames the archive or
                    # the module for what the interruption did.
                    self.assertEqual(len(lines), 1, err)
                    self.assertEqual(leftovers(self.path("out")), [])
                    self.assertEqual(os.listdir(self.path("spool")), [])
                    if args[0] == "extract":
                        # Whatever was written is whole.
                        for name in os.listdir(self.path("out")):
                            index = int(name[1:3])
                            self.assertEqual(os.path.getsize(self.path("out", name)), STAGE_MEMBER_SIZE, name)
                            self.assertLess(index, STAGE_MEMBERS)


    @unittest.skipUnless(sys.platform.startswith("linux") and not WINDOWS, "reads where each thread waits from /proc")
    def test_a_read_of_standard_input_that_waits_is_cut_short(self):
        # Not a stage's cue: the moment is when a thread of tarhost waits in
        # poll on a pipe that holds nothing more, which /proc shows.
        def waiting_in_poll(pid):
            for task in os.listdir("/proc/%d/task" % pid):
                try:
                    with open("/proc/%d/task/%s/wchan" % (pid, task)) as f:
                        if f.read().strip() == "do_sys_poll":
                            return True
                except OSError:
                    pass
            return False
        for what, data in (("plain", self.tar[:100000]), ("gzip", self.read("stage.tar.gz")[:65536])):
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(input=what, signal=signal.Signals(number).name):
                    def attempt():
                        shutil.rmtree(self.path("out"), True)
                        os.mkdir(self.path("out"))
                        process = subprocess.Popen([TARHOST, "extract", "-", "--all", "-C", "out"], cwd=self.dir,
                                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                   stderr=subprocess.PIPE)
                        try:
                            process.stdin.write(data)
                            process.stdin.flush()
                            self.assertTrue(wait_for(lambda: process.poll() is not None or
                                                     waiting_in_poll(process.pid)))
                            self.assertIsNone(process.poll())
                            process.send_signal(number)
                            # The pipe stays open: a run that missed the
                            # signal waits on it for ever.
                            out, err = finish(process)
                        finally:
                            if process.poll() is None:
                                process.kill()
                                process.wait()
                        return process.returncode, err
                    code, err = retried(attempt)
                    self.assertEqual(code, 128 + number, err)
                    self.assertEqual(err, b"tarhost: standard input: interrupted by %s before anything was "
                                          b"extracted\n" % signal.Signals(number).name.encode())
                    self.assertEqual(os.listdir(self.path("out")), [])


if __name__ == "__main__":
    unittest.main()
