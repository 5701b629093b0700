#!/usr/bin/env python3
"""The host suite's failures group: what goes wrong, and what tarhost says and exits with."""
import os
import shutil
import unittest

from harness import (FAKE_MODULE, HostCase, NOT_A_READER, TARHOST, WINDOWS, archive, counted, counted_members, environment,
                     member, run)


class FailuresTests(HostCase):
    def setUp(self):
        super().setUp()
        self.write("a.tar", archive(member(b"file.txt", b"content")))

    def test_command_lines_not_understood(self):
        for args in [[], ["frob", "a.tar"], ["list"], ["list", "a.tar", "extra"], ["extract", "a.tar"],
                     ["extract", "a.tar", "--all", "0"], ["list", "--bogus", "a.tar"], ["list", "a.tar", "--module"],
                     ["extract", "a.tar", "--json", "0"], ["list", "--all", "a.tar"],
                     ["list", "--jobs", "2", "a.tar"], ["extract", "a.tar", "--all", "--jobs"],
                     ["extract", "a.tar", "--all", "--jobs", "0"], ["extract", "a.tar", "--all", "--jobs=65"],
                     ["extract", "a.tar", "--all", "--jobs", "x"],
                     ["extract", "a.tar", "--all", "--jobs", "-1"]]:
            with self.subTest(args=args):
                result = self.tarhost(*args)
                self.assertExit(result, 1)
                self.assertEqual(result.out, b"")
                self.assertNotEqual(result.err, b"")

    def test_help_documents_every_exit_code(self):
        result = self.tarhost("--help")
        self.assertExit(result, 0)
        for code in range(7):
            self.assertRegex(result.out.decode(), r"\n  %d  \S" % code)
        version = self.tarhost("--version")
        self.assertExit(version, 0)
        self.assertRegex(version.out.decode(), r"^tarhost \d+\.\d+\.\d+\n$")

    def test_archives_that_cannot_be_read(self):
        os.mkdir(self.path("folder"))
        cases = [("missing.tar", b"missing.tar: cannot open"), ("folder", b"folder: cannot read it as an archive")]
        if not WINDOWS and hasattr(os, "geteuid") and os.geteuid() != 0:
            self.write("locked.tar", b"")
            os.chmod(self.path("locked.tar"), 0)
            cases.append(("locked.tar", b"locked.tar: cannot open: Permission denied"))
        for archive_name, said in cases:
            for command in (["list"], ["extract", "--all"]):
                with self.subTest(archive=archive_name, command=command):
                    result = self.tarhost(*command, archive_name)
                    self.assertExit(result, 2)
                    self.assertIn(said, result.err)
                    self.assertEqual(result.err.count(b"\n"), 1)

    def test_the_target_directory_is_checked_before_anything_else(self):
        self.write("plain-file", b"not a directory")
        # The archive is missing too: only the directory may be reported.
        cases = [("no-such-dir", b"No such file or directory"), ("plain-file", b"Not a directory")]
        for directory, reason in cases:
            with self.subTest(directory=directory):
                result = self.tarhost("extract", "missing.tar", "-C", directory, "--all")
                self.assertExit(result, 2)
                self.assertEqual(result.err.count(b"\n"), 1, result)
                self.assertTrue(result.err.startswith(b"tarhost: %s: cannot extract into it: " % directory.encode()),
                                result)
                if not WINDOWS:  # there the system's words are its own
                    self.assertIn(reason, result.err)

    def test_a_directory_that_cannot_be_written_is_refused_first(self):
        os.mkdir(self.path("locked"))
        os.chmod(self.path("locked"), 0o555)
        self.addCleanup(os.chmod, self.path("locked"), 0o755)
        as_someone_else = None
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            # Permissions do not bind root; a user who is not root is needed.
            if WINDOWS:
                self.skipTest("running as root, and the Wine prefix is root's")
            os.chmod(self.dir, 0o755)
            os.chmod(self.path("a.tar"), 0o644)
            as_someone_else = lambda: os.setuid(65534)  # nobody
        result = self.tarhost("extract", "a.tar", "-C", "locked", "--all", preexec_fn=as_someone_else)
        self.assertExit(result, 2)
        self.assertEqual(result.err.count(b"\n"), 1, result)
        self.assertIn(b"locked: cannot extract into it: ", result.err)
        if not WINDOWS:
            self.assertIn(b"Permission denied", result.err)
        self.assertEqual(os.listdir(self.path("locked")), [])

    def test_archives_of_any_size_are_read(self):
        # All zeros: the first header already ends the archive, however large
        # it is (sparse on disk: nothing is written).
        for size in (2 ** 31 - 1, 2 ** 31, 5 * 2 ** 30):
            with self.subTest(size=size):
                with open(self.path("huge.tar"), "wb") as f:
                    f.truncate(size)
                result = self.tarhost("list", "huge.tar")
                self.assertExit(result, 0)
                self.assertEqual(result.out, b"")
                self.assertEqual(result.err, counted_members(0))

    def test_module_problems(self):
        cases = [  # arguments, environment, what the message says
            (["--module", "no-such-module.so"], {}, [b"cannot load the module no-such-module.so: "]),
        ]
        if not WINDOWS:
            cases[0][2].append(b"No such file or directory")
        if NOT_A_READER:
            cases.append((["--module", NOT_A_READER], {}, [b"it has no GetInterface"]))
        if FAKE_MODULE:
            cases.append((["--module", FAKE_MODULE], {"TARHOST_FAKE": "table=null"},
                          [b"GetInterface did not fill in the reader's operations"]))
        for args, extra, said in cases:
            with self.subTest(args=args, env=extra):
                env = environment()
                env.update(extra)
                result = self.tarhost(*args, "list", "a.tar", env=env)
                self.assertExit(result, 3)
                self.assertEqual(result.out, b"")
                for words in said:
                    self.assertIn(words, result.err)

    def test_default_module_is_the_one_beside_the_executable(self):
        os.mkdir(self.path("alone"))
        alone = shutil.copy(TARHOST, self.path("alone"))
        result = run(["list", "a.tar"], self.dir, program=alone)
        self.assertExit(result, 3)
        module = os.path.join(os.path.dirname(TARHOST), "tarreader.dll" if WINDOWS else "libtarreader.so")
        self.assertIn(os.path.basename(module).encode(), result.err)
        self.assertIn(b"alone", result.err)
        shutil.copy(module, self.path("alone"))
        result = run(["list", "--entries", "a.tar"], self.dir, program=alone)
        self.assertExit(result, 0)
        self.assertTrue(result.out.endswith(b"  file.txt\n"), result)
        self.assertEqual(result.err, counted(1))

    def test_module_results_are_explained(self):
        if not FAKE_MODULE:
            self.skipTest("no fake module")
        cases = [  # TARHOST_FAKE, command, exit code, what the message says
            # A listing of paths shows nothing the module says, and does not
            # ask it; the module's own listing does.
            ("open=6", ["list", "--entries", "a.tar"], 2,
             b"a.tar: the module could not open the archive: result 6 (the archive could not be opened)"),
            ("open=2", ["list", "-l", "a.tar"], 2, b"result 2 (bad index, or out of memory)"),
            # The archive holds what the fake lists, its data whole: the
            # module's failure is the only thing to go by.
            ("extract=1", ["extract", "a.tar", "0"], 5,
             b"a.tar: cannot extract entry 0 (first.txt) into .: "
             b"its data are whole in the archive, but writing its file failed for a reason the system does not show"),
            ("extract=2", ["extract", "a.tar", "second.txt"], 5,
             b"cannot extract entry 1 (second.txt) into .: result 2 (bad index, or out of memory)"),
            ("extract=0", ["extract", "a.tar", "--all"], 0, None),
        ]
        # The fake lists first.txt and second.txt, whatever it is handed: an
        # archive that holds them, so that the host's walk agrees.
        self.write("a.tar", archive(member(b"first.txt", b"one"), member(b"second.txt", b"two!")))
        for fake, command, code, said in cases:
            with self.subTest(fake=fake):
                env = environment()
                env["TARHOST_FAKE"] = fake
                result = self.tarhost("--module", FAKE_MODULE, *command, env=env)
                self.assertExit(result, code)
                if said is None:
                    self.assertEqual(result.err, b"")
                else:
                    self.assertIn(said, result.err)
                    self.assertEqual(result.err.count(b"\n"), 1)

    @unittest.skipIf(WINDOWS or not os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_listing_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            result = self.tarhost("list", "a.tar", stdout=full)
        self.assertExit(result, 6)
        self.assertIn(b"cannot write the listing", result.err)


if __name__ == "__main__":
    unittest.main()
