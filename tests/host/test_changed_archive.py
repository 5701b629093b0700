#!/usr/bin/env python3
"""The host suite's changed-archive group: an archive file cut shorter or
written to while tarhost extracts it.  The run is held after its first file
(TARHOST_TEST_CUE), the archive is changed, and the run let go: it says
that the archive changed while it was read, for the members that failed
and once at the end, and exits 2, as for any damaged archive; it never
blames the target's side for data that are no longer there."""
import os
import random
import subprocess
import time
import unittest

from harness import EMULATOR, TARHOST, HostCase, archive, environment, member, normalise

MEMBERS = 16
MEMBER_SIZE = 1024 * 1024 + 300


def wait_for(condition, seconds=60.0):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.002)


class ChangedArchiveTests(HostCase):
    def setUp(self):
        super().setUp()
        rng = random.Random(28)
        self.members = [(b"c%02d.bin" % i, rng.randbytes(MEMBER_SIZE)) for i in range(MEMBERS)]
        self.tar = archive(*(member(name, data) for name, data in self.members))
        self.write("changing.tar", self.tar)
        os.mkdir(self.path("out"))

    def extract_while(self, change):
        """Extracts on one thread, holds the run after its first file, calls
        change, lets the run go on; answers its exit code and standard error."""
        told = self.path("cue")
        env = environment()
        env["TARHOST_TEST_CUE"] = "extract:" + told
        process = subprocess.Popen(EMULATOR + [TARHOST, "extract", "changing.tar", "--all", "--jobs", "1", "-C", "out"],
                                   cwd=self.dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: process.poll() is not None or os.path.exists(told)), "no cue")
            self.assertIsNone(process.poll(), "tarhost ended before the change")
            change()
            os.unlink(told)
            _, err = process.communicate(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, normalise(err)

    def test_an_archive_cut_while_extracted(self):
        half = len(self.tar) // 2

        def cut():
            with open(self.path("changing.tar"), "r+b") as f:
                f.truncate(half)
        code, err = self.extract_while(cut)
        self.assertEqual(code, 2, err)
        said = b"the archive changed while it was read (it is now %d bytes, %d when it was opened)" % (
            half, len(self.tar))
        self.assertIn(said, err)
        self.assertNotIn(b"a reason the system does not show", err)
        self.assertNotIn(b"whole in the archive", err)
        # What is there is whole, and only what lay before the cut.
        contents = dict(self.members)
        for name in os.listdir(self.path("out")):
            self.assertEqual(self.read("out", name), contents[name.encode()], name)

    def test_an_archive_rewritten_while_extracted(self):
        def rewrite():
            # The same size, other bytes in every member's data.
            changed = bytearray(self.tar)
            for at in range(1024, len(changed), 4096):
                changed[at] ^= 0xFF
            with open(self.path("changing.tar"), "r+b") as f:
                f.write(changed)
            later = os.stat(self.path("changing.tar")).st_mtime + 5
            os.utime(self.path("changing.tar"), (later, later))
        code, err = self.extract_while(rewrite)
        self.assertEqual(code, 2, err)
        self.assertIn(b"the archive changed while it was read (it was written to)", err)

    def test_an_archive_left_alone_is_no_change(self):
        code, err = self.extract_while(lambda: None)
        self.assertEqual(code, 0, err)
        self.assertNotIn(b"changed", err)
        self.assertEqual(len(os.listdir(self.path("out"))), MEMBERS)


if __name__ == "__main__":
    unittest.main()
