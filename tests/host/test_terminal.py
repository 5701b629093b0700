#!/usr/bin/env python3
"""The host suite's terminal group: progress and messages on a terminal."""
import gzip
import os
import unittest

from harness import HostCase, NEEDS_A_TERMINAL, archive, member, on_terminal, screen


class TerminalTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))
        self.write("three.tar", archive(member(b"d/"), member(b"a", b"x" * 2048), member(b"b", b"y"),
                                        member(b"c", b"z" * 1000)))

    @NEEDS_A_TERMINAL
    def test_progress_only_on_a_terminal(self):
        code, received, out = on_terminal(["extract", "three.tar", "--all", "-C", "out"], self.dir)
        self.assertEqual(code, 0, received)
        self.assertEqual(out, b"")
        # The directory is a member of the tree too.
        self.assertIn(b"0 of 4 members", received)
        self.assertIn(b"4 of 4 members, 3.0 KiB of 3.0 KiB", received)
        # The line is gone when the run ends.
        self.assertEqual(screen(received), [], received)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a", "b", "c", "d"])
        piped = self.tarhost("extract", "three.tar", "--all", "-C", "out")
        self.assertEqual((piped.code, piped.err), (0, b""))

    @NEEDS_A_TERMINAL
    def test_a_compressed_archive_shows_its_decompression_first(self):
        with open(self.path("three.tar"), "rb") as f:
            self.write("three.tar.gz", gzip.compress(f.read()))
        size = os.path.getsize(self.path("three.tar.gz"))
        code, received, out = on_terminal(["extract", "three.tar.gz", "--all", "-C", "out"], self.dir)
        self.assertEqual(code, 0, received)
        # Compressed bytes read, out of the compressed size, then the members.
        self.assertIn(b"decompressing: %d B of %d B" % (size, size), received)
        self.assertLess(received.index(b"decompressing"), received.index(b"4 of 4 members"))
        self.assertEqual(screen(received), [], received)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a", "b", "c", "d"])

    @NEEDS_A_TERMINAL
    def test_verbose_lines_and_progress_share_the_terminal(self):
        code, received, _ = on_terminal(["extract", "three.tar", "--all", "-C", "out", "-v"], self.dir, both=True)
        self.assertEqual(code, 0, received)
        self.assertIn(b"4 of 4 members", received)
        # Each -v line stands alone on the screen, and nothing of the
        # progress line is left among or below them.
        self.assertEqual(screen(received), [b"d/ -> out/d", b"a -> out/a", b"b -> out/b", b"c -> out/c"], received)

    @NEEDS_A_TERMINAL
    def test_a_message_during_progress_keeps_its_own_line(self):
        self.write("twice.tar", archive(member(b"x/same", b"one"), member(b"y/same", b"two"),
                                        member(b"z/other", b"three")))
        # --flat: the second file of one name is left out with a message.
        code, received, _ = on_terminal(["extract", "twice.tar", "--all", "--flat", "-C", "out", "-v"], self.dir,
                                        both=True)
        self.assertEqual(code, 5, received)
        shown = screen(received)
        self.assertEqual(len(shown), 3, shown)
        self.assertEqual(shown[0], b"x/same -> out/same")
        self.assertTrue(shown[1].startswith(b"tarhost: twice.tar: entry 1 (y/same) not extracted"), shown)
        self.assertEqual(shown[2], b"z/other -> out/other")


if __name__ == "__main__":
    unittest.main()
