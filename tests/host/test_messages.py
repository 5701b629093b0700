#!/usr/bin/env python3
"""The host suite's messages group: what tarhost says where a plain answer
would mislead, for a command line from tar's habits, options in the wrong
command, a closed or full standard output, names a terminal cannot show or
take back, the temporary file of standard input, and where the module is
looked for."""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import unittest

from harness import (BLOCK, EMULATOR, NEEDS_A_TERMINAL, HostCase, TARHOST, WINDOWS, archive, counted, environment, header,
                     member, on_terminal, run)

TAR_HINT = b"tarhost does not take tar's options; "


def can_mount_tmpfs():
    return sys.platform.startswith("linux") and hasattr(os, "geteuid") and os.geteuid() == 0


class MessagesTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))
        self.write("a.tar", archive(member(b"docs/readme.txt", b"read me\n"), member(b"notes.txt", b"notes\n")))

    def test_tar_habits_get_the_tarhost_command(self):
        quoted = '"my archive.tar"' if WINDOWS else "'my archive.tar'"
        cases = [  # arguments, the line
            (["-tf", "a.tar"], b"to list: tarhost list a.tar"),
            (["-tvf", "a.tar"], b"to list: tarhost list a.tar"),
            (["tf", "a.tar"], b"to list: tarhost list a.tar"),
            (["t", "a.tar"], b"to list: tarhost list a.tar"),
            (["-t"], b"to list: tarhost list ARCHIVE"),
            (["-xf", "a.tar"], b"to extract: tarhost extract a.tar --all"),
            (["x", "a.tar"], b"to extract: tarhost extract a.tar --all"),
            (["-xvf", "a.tar", "-C", "out", "notes.txt"], b"to extract: tarhost extract a.tar -C out -v notes.txt"),
            (["-tf", "my archive.tar"], b"to list: tarhost list " + quoted.encode()),
            (["-V"], b"to list: tarhost list ARCHIVE; to extract: tarhost extract ARCHIVE --all; for the version: "
                     b"tarhost --version"),
            (["help"], b"to list: tarhost list ARCHIVE; to extract: tarhost extract ARCHIVE --all; for more: "
                       b"tarhost --help"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                result = self.tarhost(*args)
                self.assertExit(result, 1)
                self.assertEqual(result.out, b"")
                self.assertEqual(result.err, TAR_HINT + said + b"\n")
        # The commands it gives do what tar would have done.
        for args in (["-tf", "a.tar"], ["-xvf", "a.tar", "-C", "out", "notes.txt"]):
            with self.subTest(follows=args):
                line = self.tarhost(*args).err.decode().strip()
                suggested = shlex.split(line.split(": ", 1)[1])
                self.assertEqual(suggested[0], "tarhost")
                done = self.tarhost(*suggested[1:])
                self.assertExit(done, 0)
        self.assertEqual(self.read("out", "notes.txt"), b"notes\n")
        # What only looks like tar stays unknown.
        for args in (["text", "a.tar"], ["-tq", "a.tar"]):
            with self.subTest(unknown=args):
                result = self.tarhost(*args)
                self.assertExit(result, 1)
                self.assertNotIn(TAR_HINT, result.err)
                self.assertIn(b"unknown", result.err)

    def test_extract_options_on_a_listing_are_named_as_given(self):
        cases = [
            (["list", "--all", "a.tar"], b"--all belongs to extract"),
            (["list", "-v", "a.tar", "--all"], b"--all belongs to extract"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                result = self.tarhost(*args)
                self.assertExit(result, 1)
                self.assertEqual(result.err, b"tarhost: " + said + b"\n")

    def test_a_request_no_member_answers_is_named_whatever_the_archives_size(self):
        # Every header is listed: no note about a limit, however many there are.
        for members in [1000, 1001, 2500]:
            with self.subTest(members=members):
                self.write("many.tar", archive(*(header(b"m%05d" % i, 0) for i in range(members))))
                result = self.tarhost("extract", "many.tar", "-C", "out", "nope")
                self.assertExit(result, 4)
                self.assertEqual(result.err, b"tarhost: many.tar: no entry named nope\n")

    @unittest.skipIf(WINDOWS or not os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_full_standard_output_stops_the_run_and_names_the_error(self):
        with open("/dev/full", "wb") as full:
            listed = self.tarhost("list", "a.tar", stdout=full)
            extracted = self.tarhost("extract", "a.tar", "-C", "out", "-v", "--all", stdout=full)
        self.assertExit(listed, 6)
        # No count of entries that never got out.
        self.assertEqual(listed.err, b"tarhost: cannot write the listing to standard output: No space left on "
                                     b"device\n")
        self.assertExit(extracted, 6)
        self.assertEqual(extracted.err, b"tarhost: cannot write the -v lines to standard output: No space left on "
                                        b"device\n")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["docs", "notes.txt"])
        self.assertEqual(os.listdir(self.path("out", "docs")), ["readme.txt"])

    def test_a_closed_standard_output_ends_the_run_quietly(self):
        # The reader is gone before tarhost writes: natively SIGPIPE ends
        # it; Windows has no such signal, and tarhost ends as quietly with
        # what a shell reports for that, 141.
        self.write("many.tar", archive(*(member(b"m%05d" % i, b"x") for i in range(1000))))
        for args in (["list", "many.tar"], ["extract", "many.tar", "-C", "out", "-v", "--all"]):
            with self.subTest(args=args[0]):
                reader, writer = os.pipe()
                process = subprocess.Popen(EMULATOR + [TARHOST] + args, cwd=self.dir, stdout=writer,
                                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=environment())
                os.close(reader)
                os.close(writer)
                _, err = process.communicate(timeout=300)
                self.assertEqual(err, b"")
                self.assertEqual(process.returncode, 141 if WINDOWS else -13)

    def test_names_with_c1_controls_are_escaped(self):
        self.write("c1.tar", archive(member(b"csi-\xc2\x9b-31m", b"one"), member(b"nel-\xc2\x85-end", b"two"),
                                     member(b"nbsp-\xc2\xa0-kept", b"three")))
        text = self.tarhost("list", "c1.tar")
        self.assertExit(text, 0)
        names = [line.split(b"  ")[-1] for line in text.out.splitlines()]
        self.assertEqual(names, [b"csi-\\302\\233-31m", b"nel-\\302\\205-end", b"nbsp-\xc2\xa0-kept"])
        raw = self.tarhost("list", "--json", "c1.tar")
        self.assertExit(raw, 0)
        self.assertIn(b'"csi-\\u009b-31m"', raw.out)
        self.assertNotIn(b"\xc2\x9b", raw.out)
        self.assertEqual([e["name"] for e in json.loads(raw.out)],
                         ["csi-\u009b-31m", "nel-\u0085-end", "nbsp-\u00a0-kept"])
        # The escaped form, as the listing printed it, is a member again.
        result = self.tarhost("extract", "c1.tar", "-C", "out", "csi-\\302\\233-31m")
        self.assertExit(result, 0)
        written = os.listdir(self.path("out"))
        self.assertEqual(len(written), 1, written)
        if not WINDOWS:  # there the name goes through the code page
            self.assertEqual(os.fsencode(written[0]), b"csi-\xc2\x9b-31m")
        self.assertEqual(self.read("out", written[0]), b"one")

    @unittest.skipIf(WINDOWS, "Windows hands arguments over in its code page, where U+FFFD has no place")
    def test_a_name_pasted_back_from_the_terminal_gets_the_way_to_it(self):
        self.write("latin.tar", archive(member(b"plain.txt", b"plain"), member(b"caf\xe9.txt", b"latin-1")))
        pasted = "caf\ufffd.txt"
        result = self.tarhost("extract", "latin.tar", "-C", "out", pasted)
        self.assertExit(result, 4)
        self.assertEqual(result.err.count(b"\n"), 1, result)
        self.assertIn(b"no entry named caf\xef\xbf\xbd.txt; entry 1 has a name that is not UTF-8, which a terminal "
                      b"shows this way: give its index, 1, or its bytes, --name-hex 636166e92e747874", result.err)
        for way in (["1"], ["--name-hex", "636166e92e747874"]):
            with self.subTest(way=way):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                self.assertExit(self.tarhost("extract", "latin.tar", "-C", "out", *way), 0)
                self.assertEqual(os.listdir(self.path("out")), ["caf\udce9.txt"])
        cases = [  # request, whether the general hint follows
            ("other\ufffd.txt", True),
            ("nothing.txt", False),
        ]
        for request, hinted in cases:
            with self.subTest(request=request):
                result = self.tarhost("extract", "latin.tar", "-C", "out", request)
                self.assertExit(result, 4)
                self.assertEqual(b"give the entry's index, or its bytes with --name-hex" in result.err, hinted, result)

    @unittest.skipIf(WINDOWS, "Windows takes its temporary directory from TMP and TEMP, which Wine sets itself")
    def test_the_temporary_file_of_standard_input_is_named_when_it_fails(self):
        data = archive(member(b"big.bin", bytes(17 * 1024 * 1024)))
        cases = [("missing", self.path("no-such-dir"), b"No such file or directory")]
        if can_mount_tmpfs():
            os.mkdir(self.path("small"))
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", self.path("small")])
            if mounted.returncode == 0:
                self.addCleanup(subprocess.run, ["umount", "-l", self.path("small")])
                cases.append(("full", self.path("small"), b"No space left on device"))
        for label, directory, reason in cases:
            with self.subTest(label):
                env = environment()
                env["TMPDIR"] = directory
                result = self.tarhost("list", "-", input=data, env=env)
                self.assertExit(result, 2)
                self.assertEqual(result.err, b"tarhost: standard input: beyond 16 MiB it is kept in a temporary file "
                                             b"in %s (TMPDIR), which could not be written: %s\n" %
                                 (directory.encode(), reason))

    @unittest.skipIf(WINDOWS, "on Windows the module is looked for beside tarhost.exe only")
    def test_a_copied_tarhost_finds_the_module_through_the_library_search(self):
        os.mkdir(self.path("alone"))
        # Not in ../lib from there, where an installed tarhost finds it.
        os.mkdir(self.path("libraries"))
        alone = shutil.copy(TARHOST, self.path("alone"))
        module = os.path.join(os.path.dirname(os.path.abspath(TARHOST)), "libtarreader.so")
        os.symlink(module, self.path("libraries", "libtarreader.so.1"))
        env = environment()
        env["LD_LIBRARY_PATH"] = self.path("libraries")
        found = run(["list", "--entries", "a.tar"], self.dir, program=alone, env=env)
        self.assertExit(found, 0)
        self.assertEqual(found.err, counted(2))
        # Without it, the message names every place tried, in the order
        # --help gives them.
        env = environment()
        env.pop("LD_LIBRARY_PATH", None)
        import ctypes
        try:
            ctypes.CDLL("libtarreader.so.1")
            self.skipTest("this system has a libtarreader.so.1 of its own")
        except OSError:
            pass
        missing = run(["list", "a.tar"], self.dir, program=alone, env=env)
        self.assertExit(missing, 3)
        self.assertIn(b"cannot find the module: no libtarreader.so in %s, no ../lib/libtarreader.so.1 from there, "
                      b"and the system's library search finds no libtarreader.so.1 (use --module PATH)" %
                      self.path("alone").encode(), missing.err)
        helped = self.tarhost("--help").out
        self.assertIn(b"libtarreader.so in tarhost's own directory;", helped)
        self.assertLess(helped.index(b"libtarreader.so in tarhost's"), helped.index(b"../lib/libtarreader.so.1"))
        self.assertLess(helped.index(b"../lib/libtarreader.so.1"),
                        helped.index(b"libtarreader.so.1 through the system's library"))

    @NEEDS_A_TERMINAL
    def test_progress_moves_while_a_large_member_is_written(self):
        # One member of 384 MiB: the line shows bytes of it while it is
        # written, not only 0 B until it is done.
        size = 384 * 1024 * 1024
        with open(self.path("one.tar"), "wb") as f:
            f.write(header(b"big.bin", size))
            f.truncate(BLOCK + size + 2 * BLOCK)  # zeros, which cost the test no writing
        code, received, _ = on_terminal(["extract", "one.tar", "--all", "-C", "out"], self.dir)
        self.assertEqual(code, 0, received[-500:])
        shown = [float(x) for x in re.findall(rb"0 of 1 members, ([0-9.]+) MiB of 384.0 MiB", received)]
        self.assertTrue(any(0 < x < 384 for x in shown), received[-2000:])
        self.assertEqual(os.path.getsize(self.path("out", "big.bin")), size)


if __name__ == "__main__":
    unittest.main()
