#!/usr/bin/env python3
"""tools/win32-codecs where the sources cannot be had or do not check out,
on machines of the test's own: apt pointed (APT_CONFIG) at source lists
written here, whose entries lead to local directories.  Nothing reaches the
network and nothing is built.

  test_codec_sources.py WORK [unittest arguments]
"""
import os
import shutil
import subprocess
import sys
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools", "win32-codecs")
WORK = None


class CodecSourcesTests(unittest.TestCase):
    def setUp(self):
        self.here = os.path.join(WORK, self._testMethodName)
        shutil.rmtree(self.here, ignore_errors=True)
        self.parts = os.path.join(self.here, "machine", "sources.list.d")
        os.makedirs(self.parts)
        self.out = os.path.join(self.here, "out")
        self.config = os.path.join(self.here, "machine", "apt.conf")
        with open(self.config, "w") as out:
            out.write('Dir::Etc::SourceList "%s";\nDir::Etc::SourceParts "%s";\n'
                      % (os.path.join(self.here, "machine", "sources.list"), self.parts))

    def machine(self, name, text):
        with open(os.path.join(self.parts, name), "w") as out:
            out.write(text)

    def run_tool(self):
        environment = dict(os.environ, APT_CONFIG=self.config, JOBS="1")
        return subprocess.run([TOOL, "--cc", "false", "--ar", "false", "--ranlib", "false", "--host", "i686-w64-mingw32",
                               self.out], env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=120)

    def codecs(self):
        with open(os.path.join(self.out, "codecs.cmake")) as f:
            return f.read()

    def assertGzipOnly(self, done, reason):
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stderr.decode().splitlines()
        said = [line for line in lines if "read gzip only" in line]
        self.assertEqual(len(said), 1, lines)
        self.assertIn(reason, said[0])
        self.assertTrue(said[0].startswith("win32-codecs: cannot get "), said[0])
        self.assertIn("set(TARREADER_WIN32_CODECS_FOUND FALSE)", self.codecs())
        self.assertFalse(os.path.exists(os.path.join(self.out, "THIRD-PARTY.txt")))

    def test_the_build_s_list_is_the_machine_s_deb_entries_as_deb_src(self):
        missing = "file:" + os.path.join(self.here, "nowhere")
        self.machine("one.list", "# a comment\ndeb [arch=amd64] %s bookworm main\ndeb-src %s bookworm contrib\n"
                     % (missing, missing))
        self.machine("two.sources", "Types: deb\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\n\n"
                     "Types: deb-src\nURIs: %s\nSuites: sid\nComponents: main\n\n"
                     "Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\nEnabled: no\n" % ((missing,) * 3))
        # Neither read: apt itself reads only .list and .sources.
        self.machine("three.sources.disabled", "Types: deb\nURIs: %s\nSuites: old\nComponents: main\n" % missing)
        done = self.run_tool()
        # The directory is not there: the index cannot be had.
        self.assertGzipOnly(done, "the source index")
        made = os.path.join(self.out, "apt", "sources.list.d")
        self.assertEqual(sorted(os.listdir(made)), ["one.list", "two.sources"])
        with open(os.path.join(made, "one.list")) as f:
            self.assertEqual(f.read(), "deb-src [arch=amd64] %s bookworm main\n" % missing)
        with open(os.path.join(made, "two.sources")) as f:
            self.assertEqual(f.read(), "Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\n"
                                       "Components: main\n\n" % missing)

    def test_a_machine_without_deb_entries_builds_gzip_only_and_says_so(self):
        self.machine("only-sources.list", "deb-src file:/nowhere bookworm main\n")
        self.assertGzipOnly(self.run_tool(), "no deb entries")

    def test_an_index_that_is_not_signed_fails_the_build(self):
        # A repository of the test's own whose Release carries no signature.
        repository = os.path.join(self.here, "repository")
        os.makedirs(os.path.join(repository, "dists", "bookworm", "main", "source"))
        with open(os.path.join(repository, "dists", "bookworm", "main", "source", "Sources"), "w"):
            pass
        with open(os.path.join(repository, "dists", "bookworm", "Release"), "w") as out:
            out.write("Suite: bookworm\nCodename: bookworm\nComponents: main\nArchitectures: amd64 source\n"
                      "SHA256:\n e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 0 main/source/Sources\n")
        self.machine("local.list", "deb file:%s bookworm main\n" % repository)
        done = self.run_tool()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"win32-codecs: the source index does not check out", done.stderr)
        self.assertNotIn(b"read gzip only", done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, "codecs.cmake")))


if __name__ == "__main__":
    WORK = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
