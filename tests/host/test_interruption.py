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

from harness import EMULATOR, SEP, TARHOST, WINDOWS, HostCase, archive, environment, member, on_terminal, screen

POSIX = not WINDOWS and sys.platform != "win32"
# Under Wine a SIGINT to the process is the Ctrl-C event Windows sends a
# console program; Windows itself has no signal to send it from here.
WINE = WINDOWS and bool(EMULATOR) and sys.platform != "win32"
MEMBERS = 48
MEMBER_SIZE = 4 * 1024 * 1024 + 123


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

    def interrupt(self, directory, signals, extra=()):
        """Extracts every member into directory with -v, stops tarhost once
        the first file is there, sends signals, lets it go on, and answers
        its exit code, standard output and standard error."""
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
            out, err = process.communicate(timeout=120)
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
        code, _, err = self.interrupt("out", [signal.SIGINT, signal.SIGTERM])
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
        master, slave = pty.openpty()

        def on_the_terminal():
            # A session of its own, with the terminal as its controlling one:
            # the line discipline sends ^C's SIGINT to its foreground group.
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        process = subprocess.Popen([TARHOST, "extract", "big.tar", "--all", "-C", "out"], cwd=self.dir,
                                   stdin=slave, stdout=slave, stderr=slave, preexec_fn=on_the_terminal)
        os.close(slave)
        received = b""
        try:
            started = wait_for(lambda: process.poll() is not None or self.members_written("out"))
            self.assertTrue(started)
            os.write(master, b"\x03")
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                received += chunk
            process.wait(timeout=120)
        finally:
            os.close(master)
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, 128 + signal.SIGINT, received)
        self.assertEqual(leftovers(self.path("out")), [])
        shown = screen(received)
        self.assertTrue(any(b"interrupted by SIGINT" in line for line in shown), shown)
        # No progress line is left behind.
        self.assertFalse(any(line.startswith(b"extracting:") for line in shown), shown)


if __name__ == "__main__":
    unittest.main()
