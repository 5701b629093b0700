#!/usr/bin/env python3
"""The host suite's write failures group: a member whose data are whole in
the archive and still could not be written is explained by what stopped the
write (a full file system, a directory in the way, a file that cannot be
replaced), never by the archive.  Each case makes the obstacle for real
where this machine allows it, and says why it is skipped where not."""
import os
import shutil
import subprocess
import sys
import unittest

from harness import FAKE_MODULE, HostCase, SEP, WINDOWS, archive, environment, member

ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
LINUX = sys.platform.startswith("linux")
BLAMES_THE_ARCHIVE = b"the archive ends inside"


class WriteFailuresTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))

    def assertRefused(self, result, index, name, said):
        """One line for the entry, naming what stopped the write."""
        self.assertExit(result, 5)
        lines = result.err.splitlines()
        self.assertEqual(len(lines), 1, result)
        self.assertIn(b"cannot extract entry %d (%s) into " % (index, name), lines[0])
        self.assertTrue(lines[0].endswith(said), result)
        self.assertNotIn(BLAMES_THE_ARCHIVE, result.err)

    def assertNothingLeft(self, directory, expected):
        self.assertEqual(sorted(os.listdir(self.path(directory))), sorted(expected))

    def small_file_system(self, size):
        """A directory of the test on a tmpfs of size bytes, or a skip."""
        if not (LINUX and ROOT):
            self.skipTest("a small file system needs root on Linux (a tmpfs mount)")
        os.mkdir(self.path("small"))
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", self.path("small")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            self.skipTest("mount -t tmpfs refused: %s" % mounted.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.path("small")])
        return "small"

    def test_a_full_file_system_is_named_with_its_free_space(self):
        directory = self.small_file_system(64 * 1024)
        big = os.urandom(200000)
        self.write("a.tar", archive(member(b"big.bin", big), member(b"fits.txt", b"fits\n")))
        result = self.tarhost("extract", "a.tar", "-C", directory, "big.bin")
        self.assertRefused(result, 0, b"big.bin", b"and it takes 200000")
        self.assertIn(b"there is no room for it: the file system of small has ", result.err)
        free = int(result.err.split(b" has ")[1].split(b" bytes free")[0])
        self.assertLess(free, 200000)
        self.assertGreater(free, 0)
        # The one that did not fit leaves nothing behind, and one that fits
        # is written after it.  (In one run the two would be written at once,
        # and the large one's file takes the room the small one needs.)
        self.assertNothingLeft(directory, [])
        self.assertExit(self.tarhost("extract", "a.tar", "-C", directory, "fits.txt"), 0)
        self.assertNothingLeft(directory, ["fits.txt"])

    def test_a_directory_at_the_target_is_named(self):
        self.write("a.tar", archive(member(b"docs/README", b"read me\n"), member(b"other.txt", b"other\n")))
        os.mkdir(self.path("out", "README"))
        result = self.tarhost("extract", "a.tar", "-C", "out", "--all")
        self.assertRefused(result, 0, b"docs/README",
                           b"out%sREADME is a directory, which a file does not replace" % SEP.encode())
        self.assertNothingLeft("out", ["README", "other.txt"])
        self.assertEqual(os.listdir(self.path("out", "README")), [])

    def test_an_immutable_target_is_named(self):
        if WINDOWS or not LINUX or shutil.which("chattr") is None:
            self.skipTest("needs chattr on Linux")
        self.write("a.tar", archive(member(b"kept.txt", b"new\n")))
        self.write("out/kept.txt", b"old\n")
        cases = [("+i", b"immutable (chattr +i)"), ("+a", b"append-only (chattr +a)")]
        for flag, said in cases:
            with self.subTest(flag=flag):
                marked = subprocess.run(["chattr", flag, self.path("out", "kept.txt")], stderr=subprocess.PIPE)
                if marked.returncode != 0:
                    self.skipTest("chattr %s refused here: %s" % (flag, marked.stderr.decode().strip()))
                try:
                    result = self.tarhost("extract", "a.tar", "-C", "out", "kept.txt")
                finally:
                    subprocess.run(["chattr", "-" + flag[1:], self.path("out", "kept.txt")])
                self.assertRefused(result, 0, b"kept.txt", b"out/kept.txt is %s, so it cannot be replaced" % said)
                self.assertEqual(self.read("out", "kept.txt"), b"old\n")
                self.assertNothingLeft("out", ["kept.txt"])

    def test_another_users_file_in_a_sticky_directory_is_named(self):
        if WINDOWS or not ROOT:
            self.skipTest("needs root on POSIX, to own a file as one user and run tarhost as another")
        # As in /tmp: anyone may create files, only the owner replace them.
        os.mkdir(self.path("shared"))
        os.chmod(self.path("shared"), 0o1777)
        self.write("shared/theirs.txt", b"theirs\n")
        os.chown(self.path("shared", "theirs.txt"), 65533, 65533)
        self.write("a.tar", archive(member(b"theirs.txt", b"mine\n"), member(b"new.txt", b"new\n")))
        os.chmod(self.dir, 0o755)
        os.chmod(self.path("a.tar"), 0o644)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)
        result = self.tarhost("extract", "a.tar", "-C", "shared", "--all", preexec_fn=as_nobody)
        self.assertRefused(result, 0, b"theirs.txt", b"shared/theirs.txt belongs to another user (uid 65533) in a "
                                                     b"sticky directory, where only its owner may replace it")
        self.assertEqual(self.read("shared", "theirs.txt"), b"theirs\n")
        self.assertNothingLeft("shared", ["new.txt", "theirs.txt"])

    def test_a_read_only_target(self):
        # Windows does not replace a read-only file; POSIX renames over it,
        # as tar replaces it.
        self.write("a.tar", archive(member(b"locked.txt", b"new\n")))
        self.write("out/locked.txt", b"old\n")
        os.chmod(self.path("out", "locked.txt"), 0o444)
        self.addCleanup(os.chmod, self.path("out", "locked.txt"), 0o644)
        result = self.tarhost("extract", "a.tar", "-C", "out", "locked.txt")
        if WINDOWS and result.code == 0:
            self.skipTest("this Windows (Wine) replaced the read-only file, as Windows itself does not")
        if WINDOWS:
            self.assertRefused(result, 0, b"locked.txt", b"out\\locked.txt is read-only, so it cannot be replaced")
            self.assertEqual(self.read("out", "locked.txt"), b"old\n")
        else:
            self.assertExit(result, 0)
            self.assertEqual(self.read("out", "locked.txt"), b"new\n")

    def test_a_cause_the_system_does_not_show_still_leaves_the_archive_alone(self):
        # The fake module answers 1 with nothing in the way: the data are
        # whole, so the archive is not to blame.
        if not FAKE_MODULE:
            self.skipTest("no fake module")
        self.write("a.tar", archive(member(b"first.txt", b"one"), member(b"second.txt", b"two!")))
        env = environment()
        env["TARHOST_FAKE"] = "extract=1"
        result = self.tarhost("--module", FAKE_MODULE, "extract", "a.tar", "-C", "out", "0", env=env)
        self.assertRefused(result, 0, b"first.txt", b"its data are whole in the archive, but writing its file "
                                                    b"failed for a reason the system does not show")


if __name__ == "__main__":
    unittest.main()
