#!/usr/bin/env python3
"""tarhost as a user meets it: started as a process, judged by its exit code,
its output and the files it leaves.

Environment:
  TARHOST                       the executable (required)
  TARHOST_EMULATOR              a command to run it through, e.g. "wine"
  TARHOST_WINDOWS=1             the executable is a Windows build
  TARHOST_MAKE_EXTENDED_SAMPLE  the fixture writer (its tests skip without it)
  TARHOST_FAKE_MODULE           a module whose answers TARHOST_FAKE chooses
  TARHOST_NOT_A_READER          a library without GetInterface
"""
import json
import os
import random
import shlex
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

TARHOST = os.environ.get("TARHOST", "")
EMULATOR = shlex.split(os.environ.get("TARHOST_EMULATOR", ""))
WINDOWS = os.environ.get("TARHOST_WINDOWS") == "1"
EXTENDED_WRITER = os.environ.get("TARHOST_MAKE_EXTENDED_SAMPLE", "")
FAKE_MODULE = os.environ.get("TARHOST_FAKE_MODULE", "")
NOT_A_READER = os.environ.get("TARHOST_NOT_A_READER", "")
SEP = "\\" if WINDOWS else "/"
WARNING_LINE = b"Veltrane TAR speed reader: WARNING: corrupted file\n"

BLOCK = 512
MARKER = b"Quorvendalix - Extended TAR Format"


# --- archives built here, one header at a time ------------------------------

def octal_field(value, width=12):
    return b"%0*o\0" % (width - 1, value)


def header(name, size, mtime=1700000000, extended=False, size_field=None, time_field=None):
    """One header block.  size_field / time_field replace the field's 12
    bytes as given (for damaged or blank fields)."""
    block = bytearray(BLOCK)
    block[0:len(name)] = name
    size_bytes = octal_field(size) if size_field is None else size_field
    time_bytes = octal_field(mtime) if time_field is None else time_field
    if extended:
        block[260:260 + len(MARKER)] = MARKER
        block[332:344] = size_bytes
        block[344:356] = time_bytes
    else:
        block[100:108] = octal_field(0o644, 8)
        block[108:116] = octal_field(0, 8)
        block[116:124] = octal_field(0, 8)
        block[124:136] = size_bytes
        block[136:148] = time_bytes
        block[156:157] = b"5" if name.endswith(b"/") else b"0"
        block[257:265] = b"ustar\x0000"
        block[148:156] = b" " * 8
        block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block)


def member(name, data=b"", **fields):
    padding = b"\0" * (-len(data) % BLOCK)
    return header(name, len(data), **fields) + data + padding


def archive(*members):
    return b"".join(members) + b"\0" * (2 * BLOCK)


def date_text(mtime):
    return time.strftime("%m/%d/%Y %H:%M", time.localtime(mtime))


def display(name):
    """The module's display name: at most 50 characters, else "..." and the
    last 47."""
    return name if len(name) <= 50 else b"..." + name[-47:]


def listed(name):
    """A name as the text listing prints it: control characters and the
    backslash as octal escapes."""
    out = bytearray()
    for byte in name:
        if byte == 0x5C:
            out += b"\\\\"
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\%03o" % byte
        else:
            out.append(byte)
    return bytes(out)


def json_name(name):
    """What a JSON reader gets back for a name: its UTF-8 text, and every byte
    that is not part of valid UTF-8 as the character with that number."""
    text = name.decode("utf-8", "surrogateescape")
    return "".join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


# --- running tarhost ------------------------------------------------------

class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return "exit %d\nstdout: %r\nstderr: %r" % (self.code, self.out[:2000], self.err[:2000])


def normalise(text):
    return text.replace(b"\r\n", b"\n") if WINDOWS else text


def environment():
    env = dict(os.environ)
    if EMULATOR:
        env.setdefault("WINEDEBUG", "-all")
    return env


def run(args, cwd, program=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=None):
    command = EMULATOR + [program or TARHOST] + list(args)
    done = subprocess.run(command, cwd=cwd, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
                          env=env or environment(), timeout=300)
    out = normalise(done.stdout) if done.stdout is not None else b""
    err = normalise(done.stderr) if done.stderr is not None else b""
    return Result(done.returncode, out, err)


class HostCase(unittest.TestCase):
    def setUp(self):
        if not TARHOST:
            self.skipTest("TARHOST names no executable")
        self.dir = tempfile.mkdtemp(prefix="tarhost-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def tarhost(self, *args, **kwargs):
        return run(args, self.dir, **kwargs)

    def assertExit(self, result, code):
        self.assertEqual(result.code, code, result)

    def listing(self, name):
        result = self.tarhost("list", "--json", name)
        self.assertExit(result, 0)
        return json.loads(result.out)


# --- listing -------------------------------------------------------------

class ListingTests(HostCase):
    LONG = b"deep/" + b"a-rather-long-directory-name/" * 2 + b"report.txt"

    def test_lines_follow_the_archive(self):
        entries = [  # name, data, extra header fields
            (b"docs/", b"", {}),
            (b"docs/readme.txt", b"hello", {}),
            (b"b.bin", bytes(1234), {"mtime": 1500000000}),
            (self.LONG, b"x" * 70, {}),
            (b"legacy/report.txt", b"extended layout\n", {"extended": True, "mtime": 1600000000}),
            (b"nodate.txt", b"?", {"time_field": b" " * 11 + b"\0"}),
        ]
        self.write("a.tar", archive(*(member(n, d, **f) for n, d, f in entries)))
        result = self.tarhost("list", "a.tar")
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        expected = b""
        for index, (name, data, fields) in enumerate(entries):
            date = b" " * 16 if "time_field" in fields else date_text(fields.get("mtime", 1700000000)).encode()
            expected += b"%d  %s  %4d  %s\n" % (index, date, len(data), display(name))
        expected += b"6 entries\n"
        self.assertEqual(result.out, expected)

    def test_json_parses_back_to_the_same_entries(self):
        names = [b'quote"and\\backslash', b"tab\there", b"ctl\x01\x1f\x7fend", b"latin1-\xe9-byte",
                 "utf8-é-€-😀".encode(), b"cut-\xe2\x82", b"overlong-\xc0\xaf", b"surrogate-\xed\xa0\x80"]
        self.write("a.tar", archive(*(member(n, b"%d" % i, mtime=1700000000 + 60 * i)
                                      for i, n in enumerate(names)),
                                    member(b"undated", time_field=b"\0" * 12)))
        expected = [{"index": i, "name": json_name(n), "date": date_text(1700000000 + 60 * i),
                     "size": len(b"%d" % i)} for i, n in enumerate(names)]
        expected.append({"index": len(names), "name": "undated", "date": None, "size": 0})
        self.assertEqual(self.listing("a.tar"), expected)

    def test_text_listing_keeps_one_line_per_entry(self):
        names = [b"line\nbreak", b"back\\slash", b"del\x7fchar", b"plain"]
        self.write("a.tar", archive(*(member(n) for n in names)))
        result = self.tarhost("list", "a.tar")
        self.assertExit(result, 0)
        lines = result.out.split(b"\n")[:-1]
        self.assertEqual(len(lines), len(names) + 1)
        for line, name in zip(lines, names):
            self.assertTrue(line.endswith(b"  " + listed(name)), line)

    def test_note_only_when_the_module_limit_is_reached(self):
        for members, listed_count in [(999, 999), (1000, 1000), (1005, 1000)]:
            with self.subTest(members=members):
                self.write("many.tar", archive(*(header(b"m%05d" % i, 0) for i in range(members))))
                result = self.tarhost("list", "many.tar")
                self.assertExit(result, 0)
                lines = result.out.split(b"\n")[:-1]
                self.assertEqual(len(lines), listed_count + 1)
                self.assertEqual(lines[-1], b"%d entries" % listed_count)
                self.assertEqual(lines[-2].split()[-1], b"m%05d" % (listed_count - 1))
                noted = b"listing stopped at the module's limit of 1000 entries" in result.err
                self.assertEqual(noted, listed_count == 1000, result)
                self.assertIn(b"many.tar", result.err if noted else b"many.tar")

    def test_archives_without_entries(self):
        for label, data in [("end blocks only", b"\0" * 1024), ("empty file", b"")]:
            with self.subTest(label):
                self.write("e.tar", data)
                text = self.tarhost("list", "e.tar")
                self.assertExit(text, 0)
                self.assertEqual(text.out, b"0 entries\n")
                self.assertEqual(self.listing("e.tar"), [])

    def test_damaged_size_field_ends_the_listing_with_the_warning(self):
        self.write("bad.tar", archive(member(b"good.txt", b"fine"),
                                      member(b"bad.txt", b"1", size_field=b"00000000009\0"),
                                      member(b"after.txt", b"never listed")))
        for args in [("list", "bad.tar"), ("list", "--json", "bad.tar")]:
            with self.subTest(args=args):
                result = self.tarhost(*args)
                self.assertExit(result, 0)
                if not WINDOWS:  # there the warning is a message box
                    self.assertEqual(result.err, WARNING_LINE)
                self.assertNotIn(b"bad.txt", result.out)
                self.assertNotIn(b"after.txt", result.out)
                self.assertIn(b"good.txt", result.out)

    def test_extended_sample_writer_appends_behind_the_last_member(self):
        if not EXTENDED_WRITER:
            self.skipTest("no make-extended-sample")
        self.write("a.tar", archive(member(b"first.txt", b"one"), member(b"second.txt", b"two")))
        self.write("old.txt", b"written in the extended layout\n")
        os.utime(self.path("old.txt"), (1234567890, 1234567890))
        for name in ["legacy/old.txt", "legacy/again.txt"]:
            done = run(["a.tar", name, "old.txt"], self.dir, program=EXTENDED_WRITER)
            self.assertExit(done, 0)
        entries = self.listing("a.tar")
        self.assertEqual([e["name"] for e in entries],
                         ["first.txt", "second.txt", "legacy/old.txt", "legacy/again.txt"])
        self.assertEqual(entries[2]["size"], 31)
        self.assertEqual(entries[2]["date"], date_text(1234567890))
        self.assertEqual(self.tarhost("extract", "a.tar", "2").code, 0)
        self.assertEqual(self.read("old.txt"), b"written in the extended layout\n")


# --- extraction ------------------------------------------------------------

class ExtractionTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))

    def sample(self):
        self.write("a.tar", archive(
            member(b"docs/"),
            member(b"docs/readme.txt", b"read me\n"),
            member(b"42", b"named by digits"),
            member(b"deep/" + b"very-long-directory-name/" * 3 + b"leaf.txt", b"long"),
            member(b"big.bin", random.Random(7).randbytes(300000))))
        return "a.tar"

    def test_members_by_index_and_by_name(self):
        name = self.sample()
        long_listed = display(b"deep/" + b"very-long-directory-name/" * 3 + b"leaf.txt").decode()
        cases = [  # request, file written, its content
            (["1"], "readme.txt", b"read me\n"),
            (["docs/readme.txt"], "readme.txt", b"read me\n"),
            (["2"], "42", b"named by digits"),
            (["--name", "42"], "42", b"named by digits"),
            (["--name=42"], "42", b"named by digits"),
            ([long_listed], "leaf.txt", b"long"),
            (["--", "4"], "big.bin", random.Random(7).randbytes(300000)),
        ]
        for request, written, content in cases:
            with self.subTest(request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", name, "-C", "out", *request)
                self.assertExit(result, 0)
                self.assertEqual(result.err, b"")
                self.assertEqual(os.listdir(self.path("out")), [written])
                self.assertEqual(self.read("out", written), content)

    def test_a_shared_name_means_the_first_entry(self):
        self.write("twice.tar", archive(member(b"same.txt", b"first"), member(b"same.txt", b"second")))
        result = self.tarhost("extract", "twice.tar", "-C", "out", "same.txt")
        self.assertExit(result, 0)
        self.assertEqual(self.read("out", "same.txt"), b"first")

    def test_all_gives_the_bytes_system_tar_gives(self):
        tar = shutil.which("tar")
        if tar is None:
            self.skipTest("no system tar")
        rng = random.Random(11)
        files = {"empty": 0, "one": 1, "block-short": 511, "block": 512, "block-over": 513,
                 "page": 4096, "odd": 70001, "large.bin": 3 * 1024 * 1024 + 17}
        os.makedirs(self.path("src", "dir", "sub"))
        for index, (name, size) in enumerate(sorted(files.items())):
            where = [["src"], ["src", "dir"], ["src", "dir", "sub"]][index % 3]
            with open(self.path(*where, name), "wb") as f:
                f.write(rng.randbytes(size))
        subprocess.run([tar, "-cf", self.path("system.tar"), "-C", self.path("src"), "."], check=True)
        os.mkdir(self.path("ref"))
        subprocess.run([tar, "-xf", self.path("system.tar"), "-C", self.path("ref")], check=True)

        result = self.tarhost("extract", "system.tar", "--all", "-C", "out")
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")  # not a terminal: no progress
        expected = {}
        for root, _, names in os.walk(self.path("ref")):
            for name in names:
                with open(os.path.join(root, name), "rb") as f:
                    expected[name] = f.read()
        self.assertEqual(sorted(os.listdir(self.path("out"))), sorted(files))
        for name, content in expected.items():
            self.assertEqual(self.read("out", name), content, name)

    @unittest.skipIf(WINDOWS or sys.platform == "win32", "needs a POSIX terminal")
    def test_progress_only_on_a_terminal(self):
        import pty
        self.write("three.tar", archive(member(b"d/"), member(b"a", b"x" * 2048), member(b"b", b"y"),
                                        member(b"c", b"z" * 1000)))
        master, slave = pty.openpty()
        try:
            process = subprocess.Popen([TARHOST, "extract", "three.tar", "--all", "-C", "out"], cwd=self.dir,
                                       stdout=subprocess.PIPE, stderr=slave, stdin=subprocess.DEVNULL)
            os.close(slave)
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal closed with the process
                    break
                if not chunk:
                    break
                shown += chunk
            out, _ = process.communicate(timeout=60)
        finally:
            os.close(master)
        self.assertEqual(process.returncode, 0, shown)
        self.assertEqual(out, b"")
        self.assertIn(b"0 of 3 members", shown)
        self.assertIn(b"3 of 3 members, 3.0 KiB of 3.0 KiB", shown)
        self.assertTrue(shown.endswith(b"\n"), shown)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a", "b", "c"])

    def test_members_not_listed_are_named_and_the_rest_extracted(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "out", "nope.txt", "1", "99", "1000000000000")
        self.assertExit(result, 4)
        lines = result.err.splitlines()
        self.assertEqual(len(lines), 3, result)
        self.assertIn(b"no entry named nope.txt", lines[0])
        self.assertIn(b"no entry with index 99", lines[1])
        self.assertIn(b"no entry with index 1000000000000", lines[2])
        self.assertTrue(all(b"a.tar" in line for line in lines))
        self.assertEqual(self.read("out", "readme.txt"), b"read me\n")

    def test_a_directory_entry_is_refused_by_the_module(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "out", "docs/", "1")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 0 (docs/)", result.err)
        self.assertIn(b"result 1 (stream or file failure, or refused name or path)", result.err)
        self.assertEqual(os.listdir(self.path("out")), ["readme.txt"])

    def test_verbose_says_where_each_member_went(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "out", "-v", "1", "2")
        self.assertExit(result, 0)
        self.assertEqual(result.out, ("docs/readme.txt -> out%sreadme.txt\n42 -> out%s42\n" % (SEP, SEP)).encode())

    def test_a_cut_off_archive_lists_its_headers_but_not_the_cut_member(self):
        whole = member(b"kept.txt", b"kept") + member(b"cut.bin", b"c" * 5000)
        self.write("cut.tar", whole[:-3000])  # no end blocks, the last data short
        entries = self.listing("cut.tar")
        self.assertEqual([(e["name"], e["size"]) for e in entries], [("kept.txt", 4), ("cut.bin", 5000)])
        result = self.tarhost("extract", "cut.tar", "-C", "out", "--all")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 1 (cut.bin)", result.err)
        self.assertEqual(os.listdir(self.path("out")), ["kept.txt"])

    def test_the_target_directory_must_exist(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "missing", "1")
        self.assertExit(result, 5)
        self.assertIn(b"missing: cannot extract into it", result.err)

    def test_without_a_directory_the_current_one_is_used(self):
        self.write("a.tar", archive(member(b"sub/here.txt", b"here")))
        result = self.tarhost("extract", "a.tar", "sub/here.txt")
        self.assertExit(result, 0)
        self.assertEqual(self.read("here.txt"), b"here")


# --- what goes wrong ---------------------------------------------------------

class FailuresTests(HostCase):
    def setUp(self):
        super().setUp()
        self.write("a.tar", archive(member(b"file.txt", b"content")))

    def test_command_lines_not_understood(self):
        for args in [[], ["frob", "a.tar"], ["list"], ["list", "a.tar", "extra"], ["extract", "a.tar"],
                     ["extract", "a.tar", "--all", "0"], ["list", "--bogus", "a.tar"], ["list", "a.tar", "--module"],
                     ["extract", "a.tar", "--json", "0"], ["list", "--all", "a.tar"]]:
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

    def test_two_gib_is_refused_and_one_byte_less_is_read(self):
        with open(self.path("huge.tar"), "wb") as f:
            f.truncate(2 ** 31)
        result = self.tarhost("list", "huge.tar")
        self.assertExit(result, 2)
        self.assertIn(b"huge.tar: too large (2147483648 bytes)", result.err)
        self.assertIn(b"2 GiB", result.err)
        # All zeros: the first header already ends the archive.
        os.truncate(self.path("huge.tar"), 2 ** 31 - 1)
        result = self.tarhost("list", "huge.tar")
        self.assertExit(result, 0)
        self.assertEqual(result.out, b"0 entries\n")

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
        result = run(["list", "a.tar"], self.dir, program=alone)
        self.assertExit(result, 0)
        self.assertTrue(result.out.endswith(b"file.txt\n1 entry\n"), result)

    def test_module_results_are_explained(self):
        if not FAKE_MODULE:
            self.skipTest("no fake module")
        cases = [  # TARHOST_FAKE, command, exit code, what the message says
            ("open=6", ["list", "a.tar"], 2,
             b"a.tar: the module could not open the archive: result 6 (the archive could not be opened)"),
            ("open=2", ["list", "a.tar"], 2, b"result 2 (bad index, or out of memory)"),
            ("extract=1", ["extract", "a.tar", "0"], 5,
             b"a.tar: cannot extract entry 0 (first.txt) into .: "
             b"result 1 (stream or file failure, or refused name or path)"),
            ("extract=2", ["extract", "a.tar", "second.txt"], 5,
             b"cannot extract entry 1 (second.txt) into .: result 2 (bad index, or out of memory)"),
            ("extract=0", ["extract", "a.tar", "--all"], 0, None),
        ]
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
