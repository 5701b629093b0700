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
import bz2
import gzip
import io
import json
import lzma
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
import zipfile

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


def header(name, size, mtime=1700000000, extended=False, size_field=None, time_field=None, type_byte=None,
           link=b"", checksum=None):
    """One header block.  size_field / time_field replace the field's 12
    bytes as given (for damaged or blank fields); type_byte and link set the
    type and the link name; checksum(block) gives the checksum field's 8
    bytes (by default tar's unsigned sum as "%06o\\0 ")."""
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
        block[156:157] = type_byte if type_byte is not None else b"5" if name.endswith(b"/") else b"0"
        block[157:157 + len(link)] = link
        block[257:265] = b"ustar\x0000"
        block[148:156] = b" " * 8
        block[148:156] = (checksum or unsigned_checksum)(block)
    return bytes(block)


def unsigned_checksum(block):
    return b"%06o\0 " % sum(block)


def signed_checksum(block):
    return b"%06o\0 " % sum(b - 256 if b >= 128 else b for b in block)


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
    """What a JSON reader gets back for a name: its UTF-8 text, and U+FFFD for
    every byte that is not part of valid UTF-8."""
    text = name.decode("utf-8", "surrogateescape")
    return "".join("\ufffd" if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def is_utf8(name):
    try:
        name.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def counted(n):
    """The line list writes to standard error after the entries."""
    return b"%d %s\n" % (n, b"entry" if n == 1 else b"entries")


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


def run(args, cwd, program=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=None, input=None,
        stdin=None, preexec_fn=None):
    """input: bytes for standard input; stdin: a file for it; else nothing."""
    command = EMULATOR + [program or TARHOST] + list(args)
    if input is None and stdin is None:
        stdin = subprocess.DEVNULL
    # The timeout only keeps a hung run from holding up the suite.
    done = subprocess.run(command, cwd=cwd, stdout=stdout, stderr=stderr, stdin=stdin, input=input,
                          env=env or environment(), timeout=300, preexec_fn=preexec_fn)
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


def screen(received):
    """What a terminal shows after receiving these bytes: a carriage return
    goes back to the line's start, a line feed to the next line, and other
    bytes overwrite what stands there.  Lines without text are left out."""
    lines, row, column = [bytearray()], 0, 0
    for byte in received:
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            row, column = row + 1, 0
            if row == len(lines):
                lines.append(bytearray())
        else:
            line = lines[row]
            line.extend(b" " * (column + 1 - len(line)))
            line[column] = byte
            column += 1
    return [bytes(line.rstrip()) for line in lines if line.strip()]


def on_terminal(args, cwd, both=False, terminal_input=False):
    """Runs tarhost with standard error on a new pseudo-terminal, and with
    both standard output too (with terminal_input, standard input as well).
    Answers the exit code, what the terminal received, and standard output
    when it was a pipe."""
    import pty
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([TARHOST] + list(args), cwd=cwd, stderr=slave,
                                   stdout=slave if both else subprocess.PIPE,
                                   stdin=slave if terminal_input else subprocess.DEVNULL)
        os.close(slave)
        slave = None
        received = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal closed with the process
                break
            if not chunk:
                break
            received += chunk
        out = b"" if both else process.stdout.read()
        process.wait(timeout=300)
        if process.stdout:
            process.stdout.close()
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
    return process.returncode, received, out


NEEDS_A_TERMINAL = unittest.skipIf(WINDOWS or sys.platform == "win32",
                                   "needs a POSIX pseudo-terminal; the Windows build has a console instead")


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
        self.assertEqual(result.err, counted(len(entries)))
        expected = b""
        for index, (name, data, fields) in enumerate(entries):
            date = b" " * 16 if "time_field" in fields else date_text(fields.get("mtime", 1700000000)).encode()
            expected += b"%d  %s  %4d  %s\n" % (index, date, len(data), display(name))
        self.assertEqual(result.out, expected)

    def test_json_parses_back_to_the_same_entries(self):
        names = [b'quote"and\\backslash', b"tab\there", b"ctl\x01\x1f\x7fend", b"latin1-\xe9-byte",
                 "utf8-é-€-😀".encode(), b"cut-\xe2\x82", b"overlong-\xc0\xaf", b"surrogate-\xed\xa0\x80"]
        self.write("a.tar", archive(*(member(n, b"%d" % i, mtime=1700000000 + 60 * i)
                                      for i, n in enumerate(names)),
                                    member(b"undated", time_field=b"\0" * 12)))
        expected = [{"index": i, "name": json_name(n), "date": date_text(1700000000 + 60 * i),
                     "size": len(b"%d" % i)} for i, n in enumerate(names)]
        for entry, name in zip(expected, names):
            if not is_utf8(name):
                entry["name_hex"] = name.hex()
        expected.append({"index": len(names), "name": "undated", "date": None, "size": 0})
        self.assertEqual(self.listing("a.tar"), expected)

    def test_text_listing_keeps_one_line_per_entry(self):
        names = [b"line\nbreak", b"back\\slash", b"del\x7fchar", b"plain"]
        self.write("a.tar", archive(*(member(n) for n in names)))
        result = self.tarhost("list", "a.tar")
        self.assertExit(result, 0)
        lines = result.out.split(b"\n")[:-1]
        self.assertEqual(len(lines), len(names))
        for line, name in zip(lines, names):
            self.assertTrue(line.endswith(b"  " + listed(name)), line)

    def test_note_only_when_the_module_limit_is_reached(self):
        for members, listed_count in [(999, 999), (1000, 1000), (1005, 1000)]:
            with self.subTest(members=members):
                self.write("many.tar", archive(*(header(b"m%05d" % i, 0) for i in range(members))))
                result = self.tarhost("list", "many.tar")
                self.assertExit(result, 0)
                lines = result.out.split(b"\n")[:-1]
                self.assertEqual(len(lines), listed_count)
                self.assertEqual(lines[-1].split()[-1], b"m%05d" % (listed_count - 1))
                noted = b"listing stopped at the module's limit of 1000 entries" in result.err
                self.assertEqual(noted, listed_count == 1000, result)
                self.assertTrue(result.err.startswith(counted(listed_count)), result)
                self.assertIn(b"many.tar", result.err if noted else b"many.tar")

    def test_archives_without_entries(self):
        for label, data in [("end blocks only", b"\0" * 1024), ("empty file", b"")]:
            with self.subTest(label):
                self.write("e.tar", data)
                text = self.tarhost("list", "e.tar")
                self.assertExit(text, 0)
                self.assertEqual(text.out, b"")
                self.assertEqual(text.err, counted(0))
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
                    self.assertEqual(result.err, WARNING_LINE + (b"" if "--json" in args else counted(1)))
                self.assertNotIn(b"bad.txt", result.out)
                self.assertNotIn(b"after.txt", result.out)
                self.assertIn(b"good.txt", result.out)

    def test_extended_sample_writer_appends_behind_the_last_member(self):
        if not EXTENDED_WRITER:
            self.skipTest("no make-extended-sample")
        # A member whose first data block holds no digits where a size would
        # be and whose second begins with a zero byte: a walk that took the
        # link's claimed 512 bytes as data would find the "end" inside it.
        after_link = b"x" * BLOCK + b"\0" + b"y" * 100
        cases = [  # label, archive, the entries before the appended ones (name, size, content)
            ("after whole members", archive(member(b"first.txt", b"one"), member(b"second.txt", b"two")),
             [(b"first.txt", 3, b"one"), (b"second.txt", 3, b"two")]),
            ("after a symbolic link that claims 512 bytes",
             archive(header(b"link.txt", BLOCK, type_byte=b"2", link=b"after-link.bin"),
                     member(b"after-link.bin", after_link)),
             [(b"link.txt", BLOCK, None), (b"after-link.bin", len(after_link), after_link)]),
            ("after a directory without end blocks",
             member(b"dir/", type_byte=b"5") + member(b"dir/file.bin", b"f" * 700),
             [(b"dir/", 0, None), (b"dir/file.bin", 700, b"f" * 700)]),
        ]
        self.write("old.txt", b"written in the extended layout\n")
        os.utime(self.path("old.txt"), (1234567890, 1234567890))
        for label, data, before in cases:
            with self.subTest(label):
                self.write("a.tar", data)
                for name in ["legacy/old.txt", "legacy/again.txt"]:
                    done = run(["a.tar", name, "old.txt"], self.dir, program=EXTENDED_WRITER)
                    self.assertExit(done, 0)
                entries = self.listing("a.tar")
                self.assertEqual([(e["name"], e["size"]) for e in entries],
                                 [(n.decode(), size) for n, size, _ in before] +
                                 [("legacy/old.txt", 31), ("legacy/again.txt", 31)])
                self.assertEqual(entries[len(before)]["date"], date_text(1234567890))
                os.mkdir(self.path("out"))
                for index, (name, _, content) in enumerate(before):
                    if content is not None:
                        self.assertExit(self.tarhost("extract", "a.tar", "-C", "out", str(index)), 0)
                        self.assertEqual(self.read("out", name.decode().split("/")[-1]), content)
                self.assertExit(self.tarhost("extract", "a.tar", "-C", "out", str(len(before))), 0)
                self.assertEqual(self.read("out", "old.txt"), b"written in the extended layout\n")
                shutil.rmtree(self.path("out"))

    def test_extended_sample_writer_leaves_a_damaged_archive_as_it_was(self):
        if not EXTENDED_WRITER:
            self.skipTest("no make-extended-sample")
        self.write("old.txt", b"written in the extended layout\n")
        cases = [  # label, archive, what the writer says
            ("a size field with a 9", member(b"first.txt", b"one") + header(b"bad.txt", 0, size_field=b"00000000009\0"),
             b"at byte 1024: its size field is not a number"),
            ("a header cut short", member(b"first.txt", b"one") + member(b"cut.txt", b"cut")[:300],
             b"at byte 1024: it is cut short"),
            ("data that run past the end", member(b"first.txt", b"one") + member(b"long.bin", b"l" * 5000)[:2000],
             b"at byte 1024: its data run past the archive's end"),
        ]
        for label, data, said in cases:
            with self.subTest(label):
                self.write("a.tar", data)
                done = run(["a.tar", "legacy/old.txt", "old.txt"], self.dir, program=EXTENDED_WRITER)
                self.assertExit(done, 1)
                self.assertIn(said, done.err)
                self.assertEqual(self.read("a.tar"), data)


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
        self.assertIn(b"cannot extract entry 0 (docs/) into out: it is a directory; nothing to extract", result.err)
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
        self.assertIn(b"the archive ends inside it (only 2120 of its 5000 bytes are there)", result.err)
        self.assertEqual(os.listdir(self.path("out")), ["kept.txt"])

    def test_the_target_directory_must_exist(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "missing", "1")
        self.assertExit(result, 2)
        self.assertIn(b"missing: cannot extract into it", result.err)

    def test_without_a_directory_the_current_one_is_used(self):
        self.write("a.tar", archive(member(b"sub/here.txt", b"here")))
        result = self.tarhost("extract", "a.tar", "sub/here.txt")
        self.assertExit(result, 0)
        self.assertEqual(self.read("here.txt"), b"here")


    # --- a file written earlier in the run is never replaced -----------------

    def test_a_file_written_earlier_in_the_run_is_never_replaced(self):
        self.write("two.tar", archive(member(b"a/README", b"from a\n"), member(b"b/README", b"from b\n"),
                                      member(b"c/other.txt", b"other\n")))
        for request in (["--all"], ["a/README", "b/README", "c/other.txt"], ["0", "1", "2"]):
            with self.subTest(request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", "two.tar", "-C", "out", *request)
                self.assertExit(result, 5)
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["README", "other.txt"])
                self.assertEqual(self.read("out", "README"), b"from a\n")
                lines = result.err.splitlines()
                self.assertEqual(len(lines), 1, result)
                self.assertIn(b"entry 1 (b/README) not extracted", lines[0])
                self.assertIn(b"out%sREADME was written from entry 0 (a/README) in this run" % SEP.encode(), lines[0])
                self.assertTrue(lines[0].endswith(b"to get it: tarhost extract two.tar -C OTHERDIR 1"), lines[0])
        # The way out the message gives works.
        os.mkdir(self.path("other"))
        result = self.tarhost("extract", "two.tar", "-C", "other", "1")
        self.assertExit(result, 0)
        self.assertEqual(self.read("other", "README"), b"from b\n")

    def test_a_file_that_was_there_before_the_run_is_replaced(self):
        self.write("out/README", b"old contents\n")
        self.write("one.tar", archive(member(b"a/README", b"new\n")))
        result = self.tarhost("extract", "one.tar", "-C", "out", "--all")
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        self.assertEqual(self.read("out", "README"), b"new\n")

    def test_an_entry_asked_for_twice_is_extracted_once(self):
        self.write("one.tar", archive(member(b"a/README", b"once\n")))
        result = self.tarhost("extract", "one.tar", "-C", "out", "-v", "0", "a/README", "0")
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        self.assertEqual(result.out.count(b"\n"), 1, result)
        self.assertEqual(self.read("out", "README"), b"once\n")

    def test_names_that_differ_only_in_case_are_one_file_on_windows(self):
        self.write("case.tar", archive(member(b"a/Readme", b"upper\n"), member(b"b/README", b"lower\n")))
        result = self.tarhost("extract", "case.tar", "-C", "out", "--all")
        if WINDOWS:
            self.assertExit(result, 5)
            self.assertIn(b"entry 1 (b/README) not extracted", result.err)
            self.assertEqual(os.listdir(self.path("out")), ["Readme"])
            self.assertEqual(self.read("out", "Readme"), b"upper\n")
        else:
            self.assertExit(result, 0)
            self.assertEqual(sorted(os.listdir(self.path("out"))), ["README", "Readme"])

    def test_a_link_with_an_earlier_file_name_is_refused_as_a_link(self):
        # The module writes nothing for a link (or, before it learnt that, an
        # empty file): either way the file from entry 0 must stay.
        self.write("link.tar", archive(member(b"a/README", b"the data\n"),
                                       header(b"b/README", 0, type_byte=b"2", link=b"../a/README")))
        result = self.tarhost("extract", "link.tar", "-C", "out", "--all")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 1 (b/README) into out: it is a symbolic link to ../a/README, which has "
                      b"no data of its own; nothing to extract", result.err)
        self.assertEqual(self.read("out", "README"), b"the data\n")

    def test_all_leaves_out_the_records_that_describe_the_next_entry(self):
        tar = shutil.which("tar")
        long_dir = "a-directory-name-long-enough-for-a-long-name-record/" * 2
        cases = [  # label, how the archive is made; a long name needs a record
            ("pax headers from tarfile", "tarfile", tarfile.PAX_FORMAT),
            ("GNU long names from tarfile", "tarfile", tarfile.GNU_FORMAT),
        ]
        if tar is not None:
            cases.append(("pax headers from tar --format=posix", "tar", "posix"))
        for label, maker, form in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                contents = {"plain.txt": b"plain\n", "other.txt": b"other\n", "deep.txt": b"deep\n"}
                names = {"plain.txt": "plain.txt", "other.txt": "other.txt", "deep.txt": long_dir + "deep.txt"}
                if maker == "tarfile":
                    buffer = io.BytesIO()
                    with tarfile.open(fileobj=buffer, mode="w", format=form) as out:
                        for key, data in contents.items():
                            info = tarfile.TarInfo(names[key])
                            info.size = len(data)
                            info.mtime = 1700000000
                            out.addfile(info, io.BytesIO(data))
                    self.write("meta.tar", buffer.getvalue())
                else:
                    source = self.path("src")
                    shutil.rmtree(source, True)
                    for key, data in contents.items():
                        os.makedirs(os.path.dirname(os.path.join(source, names[key])), exist_ok=True)
                        with open(os.path.join(source, names[key]), "wb") as f:
                            f.write(data)
                    subprocess.run([tar, "--format=" + form, "-cf", self.path("meta.tar"), "-C", source,
                                    "plain.txt", "other.txt", names["deep.txt"]], check=True)
                listed = self.tarhost("list", "meta.tar")
                self.assertExit(listed, 0)
                result = self.tarhost("extract", "meta.tar", "-C", "out", "--all")
                self.assertExit(result, 0)
                self.assertEqual(result.err, b"")
                written = sorted(os.listdir(self.path("out")))
                self.assertEqual(len(written), 3, written)
                for data in contents.values():
                    self.assertIn(data, [self.read("out", name) for name in written])

    # --- many members: every extraction rescans the headers ------------------

    def many_members(self, count):
        """count members whose sizes put every kind of gap between two headers
        (none, a short block, exactly one block, many blocks), each with bytes
        of its own; one member's data is itself a header block, so that a
        stream that took data for a header would show it.  Answers the
        archive and the members as (name, data), None for the dataless ones."""
        rng = random.Random(count)
        sizes = [0, 1, 100, 511, 512, 513, 2000, 2001, 4096, 10000]
        members, parts = [], []
        for index in range(count):
            name = b"m%05d.bin" % index
            if index == 7:
                parts.append(header(name, 0, type_byte=b"2", link=b"m00001.bin"))
                members.append((name, None))
                continue
            if index == 9:
                data = header(b"not-a-member.txt", 3)
            else:
                data = b"%05d" % index + rng.randbytes(sizes[index % len(sizes)])
            parts.append(member(name, data))
            members.append((name, data))
        return archive(*parts), members

    def assertMembersWritten(self, directory, members, indices):
        written = sorted(os.listdir(self.path(directory)))
        self.assertEqual(written, sorted(members[i][0].decode() for i in indices))
        for index in indices:
            name, data = members[index]
            self.assertEqual(self.read(directory, name.decode()), data, index)

    def test_each_of_many_members_gets_its_own_bytes(self):
        # Past the module's 1000 entries, with a link among them that the
        # module refuses, so that extractions also follow a failed one.
        data, members = self.many_members(1004)
        self.write("many.tar", data)
        reachable = [i for i in range(1000) if members[i][1] is not None]
        result = self.tarhost("extract", "many.tar", "-C", "out", "--all")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 7 (m00007.bin) into out: it is a symbolic link", result.err)
        self.assertIn(b"only the first 1000 entries could be reached", result.err)
        self.assertEqual(result.err.count(b"\n"), 2, result)
        self.assertMembersWritten("out", members, reachable)
        # Asked for out of order: every rescan meets the headers it kept
        # from the start, the last of them included, and none in between.
        shuffled = [999, 0, 512, 9, 3, 998, 1, 700, 2, 10]
        os.mkdir(self.path("again"))
        result = self.tarhost("extract", "many.tar", "-C", "again", *map(str, shuffled))
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        self.assertMembersWritten("again", members, shuffled)
        # Each member alone, as a run that keeps no headers reads it.
        for index in (999, 9):
            shutil.rmtree(self.path("again"))
            os.mkdir(self.path("again"))
            self.assertExit(self.tarhost("extract", "many.tar", "-C", "again", str(index)), 0)
            self.assertMembersWritten("again", members, [index])

    def test_a_run_of_many_reports_in_the_order_of_the_entries(self):
        # Enough members for several threads, with refusals, shared file
        # names and a member the archive cuts short among them: what the run
        # prints, and which entry's bytes each file holds, is what going
        # through the entries one by one gives.  A shared name goes to the
        # first entry that writes it: after a link that writes nothing, the
        # next entry of that name.
        rng = random.Random(17)
        parts, expected_out, expected_err, files = [], [], [], {}
        writer_of = {}
        count = 240
        for index in range(count):
            if index % 37 == 5 or index == 3:
                name = b"d%03d/shared.txt" % index
            elif index % 29 == 3:
                name = b"d%03d/link.txt" % index
            else:
                name = b"d%03d/f%03d.bin" % (index, index)
            file_name = name.rsplit(b"/", 1)[1]
            if index % 29 == 3:  # entry 3 among them, named like the shared ones
                parts.append(header(name, 0, type_byte=b"2", link=b"elsewhere"))
                expected_err.append(b"cannot extract entry %d (%s) into out: it is a symbolic link to elsewhere" %
                                    (index, name))
                continue
            data = b"%03d" % index + rng.randbytes(rng.choice([0, 100, 511, 512, 513, 3000, 70000]))
            if index == count - 1:
                parts.append(member(name, data)[:512 + len(data) // 2])
                expected_err.append(b"cannot extract entry %d (%s) into out: it could not be written in full: the "
                                    b"archive ends inside it" % (index, name))
                continue
            parts.append(member(name, data))
            if file_name in writer_of:
                expected_err.append(b"entry %d (%s) not extracted: out%s%s was written from entry %d" %
                                    (index, name, SEP.encode(), file_name, writer_of[file_name]))
                continue
            writer_of[file_name] = index
            files[file_name] = data
            expected_out.append(b"%s -> out%s%s" % (name, SEP.encode(), file_name))
        # The cut member is the last thing in the archive: no end blocks.
        self.write("order.tar", b"".join(parts))
        for request in (["--all"], [str(i) for i in range(count)]):
            with self.subTest(request=request[0]):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", "order.tar", "-C", "out", "-v", *request)
                self.assertExit(result, 5)
                self.assertEqual(result.out.splitlines(), expected_out)
                lines = result.err.splitlines()
                self.assertEqual(len(lines), len(expected_err), result)
                for line, start in zip(lines, expected_err):
                    self.assertIn(start, line)
                self.assertEqual(sorted(os.listdir(self.path("out"))), sorted(n.decode() for n in files))
                for file_name, data in files.items():
                    self.assertEqual(self.read("out", file_name.decode()), data, file_name)

    def test_many_members_from_standard_input(self):
        # Held in memory (small), and spooled into a temporary file (past
        # 16 MiB), where the stream keeps headers as it does for a file.
        small, small_members = self.many_members(300)
        rng = random.Random(3)
        large_members = [(b"l%03d.bin" % i, rng.randbytes(rng.choice([0, 512, 700000, 1100001])))
                         for i in range(40)]
        large = archive(*(member(name, data) for name, data in large_members))
        self.assertGreater(len(large), 16 * 1024 * 1024)
        os.mkdir(self.path("tmp"))
        env = environment()
        if not WINDOWS:
            env["TMPDIR"] = self.path("tmp")
        for label, data, members in (("in memory", small, small_members), ("spooled", large, large_members)):
            with self.subTest(label):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                extractable = [i for i, (_, content) in enumerate(members) if content is not None]
                result = self.tarhost("extract", "-", "-C", "out", "--all", input=data, env=env)
                self.assertExit(result, 5 if len(extractable) < len(members) else 0)
                self.assertMembersWritten("out", members, extractable)
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                picked = [len(members) - 1, 0, len(members) // 2, 1]
                result = self.tarhost("extract", "-", "-C", "out", *map(str, picked), input=data, env=env)
                self.assertExit(result, 0)
                self.assertMembersWritten("out", members, picked)
        self.assertEqual(os.listdir(self.path("tmp")), [])

    # --- the module's limit ---------------------------------------------------

    def test_all_says_when_entries_lie_beyond_the_limit(self):
        # A tail shorter than a block is no header to the module or to the
        # host's own walk: 1000 members and ten bytes hold nothing more.
        for members, tail, code in [(1000, None, 0), (1003, None, 5), (1000, b"second\0\0\0\0", 0)]:
            with self.subTest(members=members, tail=tail):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                headers = [header(b"m%05d" % i, 0) for i in range(members)]
                self.write("many.tar", archive(*headers) if tail is None else b"".join(headers) + tail)
                result = self.tarhost("extract", "many.tar", "-C", "out", "--all")
                self.assertExit(result, code)
                self.assertEqual(len(os.listdir(self.path("out"))), 1000)
                if members > 1000:
                    self.assertEqual(result.err.count(b"\n"), 1, result)
                    self.assertIn(b"many.tar: only the first 1000 entries could be reached: the archive holds "
                                  b"%d" % members, result.err)
                else:
                    self.assertEqual(result.err, b"")

    def test_a_member_beyond_the_limit_is_named_as_such(self):
        self.write("many.tar", archive(*(member(b"m%05d" % i, b"x") for i in range(1003))))
        self.write("few.tar", archive(*(member(b"m%05d" % i, b"x") for i in range(999))))
        cases = [  # archive, request, what the message says
            ("many.tar", "m01001", b"many.tar: no entry named m01001: not among the first 1000 entries the module lists"),
            ("many.tar", "1001", b"many.tar: no entry with index 1001: not among the first 1000 entries the module"),
            ("few.tar", "m01001", b"few.tar: no entry named m01001\n"),
            ("few.tar", "1001", b"few.tar: no entry with index 1001 (the listing has 999)\n"),
        ]
        for name, request, said in cases:
            with self.subTest(archive=name, request=request):
                result = self.tarhost("extract", name, "-C", "out", request)
                self.assertExit(result, 4)
                self.assertIn(said, result.err)
                self.assertEqual(result.err.count(b"\n"), 1, result)
                self.assertEqual(os.listdir(self.path("out")), [])

    # --- every refused extraction says why -------------------------------------

    def test_every_refused_extraction_says_why(self):
        # 209 characters and a 50-character name: one too many for the
        # module's 260-byte path, while the directory itself stays short
        # enough for Windows' 260 even as an absolute path.
        os.makedirs(self.path("out", "d" * 100, "e" * 104))
        deep = "d" * 100 + SEP + "e" * 104
        fitting = b"f" * 46 + b".txt"
        self.write("why.tar", archive(
            member(b"docs/"),
            member(b"dir/..", b"up"),
            member(b"dir/.", b"here"),
            member(fitting, b"fits"),
            member(b"x/CON", b"device"),
            member(b"x/aux.txt", b"device too"),
            member(b"x/a:stream", b"stream"),
            member(b"x/trailing.", b"dot"),
            member(b"x/what?", b"question"),
            header(b"olddir/", 0, type_byte=b"\0"),
            member(b"x/sparse.img", b"s" * 700, type_byte=b"S"),
            member(b"x/continued.bin", b"c" * 700, type_byte=b"M"),
            member(b"x/after.txt", b"after"),
        ))
        windows_name = b"its file name %s is not allowed here"
        cases = [  # directory, request, on POSIX, on Windows (None: extracted)
            ("out", "docs/", b"it is a directory; nothing to extract", b"it is a directory; nothing to extract"),
            ("out", "olddir/", b"it is a directory; nothing to extract", b"it is a directory; nothing to extract"),
            ("out", "dir/..", b"its file name .. is not allowed here", b"its file name .. is not allowed here"),
            ("out", "dir/.", b"its file name . is not allowed here", b"its file name . is not allowed here"),
            ("out", "x/CON", None, windows_name % b"CON"),
            ("out", "x/aux.txt", None, windows_name % b"aux.txt"),
            ("out", "x/a:stream", None, windows_name % b"a:stream"),
            ("out", "x/trailing.", None, windows_name % b"trailing."),
            ("out", "x/what?", None, b"its file name what? cannot name a file on this system"),
            ("out" + SEP + deep, fitting.decode(), b"the path of its file would be longer than the module's limit of 259 "
             b"bytes", b"the path of its file would be longer than the module's limit of 259 bytes"),
            # Data that are not the file's: listed, passed over by their size
            # (the member after them is whole), never written.
            ("out", "x/sparse.img", b"it is a sparse file; its holes cannot be rebuilt",
             b"it is a sparse file; its holes cannot be rebuilt"),
            ("out", "x/continued.bin", b"it is the rest of a file begun on an earlier volume; its start is not in this "
             b"archive", b"it is the rest of a file begun on an earlier volume; its start is not in this archive"),
            ("out", "x/after.txt", None, None),
        ]
        for directory, request, posix, windows in cases:
            with self.subTest(request=request, directory=directory[:20]):
                said = windows if WINDOWS else posix
                before = set(os.listdir(self.path("out")))
                result = self.tarhost("extract", "why.tar", "-C", directory, request)
                if said is None:
                    self.assertExit(result, 0)
                    continue
                self.assertExit(result, 5)
                self.assertEqual(result.err.count(b"\n"), 1, result)
                self.assertIn(b"cannot extract entry", result.err)
                self.assertIn(b": " + said + b"\n", result.err)
                self.assertNotIn(b"result 1", result.err)
                self.assertEqual(set(os.listdir(self.path("out"))), before)

        # Where the archive ends: ten bytes after a whole member are no
        # header (module and host alike list no entry for them), and a
        # member whose data the end cuts is named as such.
        whole = member(b"whole.bin", b"w" * 600)
        self.write("tail.tar", whole + b"second\0\0\0\0")
        self.write("cut.tar", whole[:BLOCK + 10])
        self.assertEqual([(e["name"], e["size"]) for e in self.listing("tail.tar")], [("whole.bin", 600)])
        self.assertEqual([(e["name"], e["size"]) for e in self.listing("cut.tar")], [("whole.bin", 600)])
        cases = [  # archive, request, exit, what is said (None: nothing)
            ("tail.tar", "1", 4, b"tail.tar: no entry with index 1 (the listing has 1)"),
            ("tail.tar", "whole.bin", 0, None),
            ("cut.tar", "whole.bin", 5, b"cannot extract entry 0 (whole.bin) into out: it could not be written in full: "
                                        b"the archive ends inside it (only 10 of its 600 bytes are there)"),
        ]
        for name, request, code, said in cases:
            with self.subTest(archive=name, request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", name, "-C", "out", request)
                self.assertExit(result, code)
                if said is None:
                    self.assertEqual(result.err, b"")
                    self.assertEqual(self.read("out", "whole.bin"), b"w" * 600)
                else:
                    self.assertEqual(result.err.count(b"\n"), 1, result)
                    self.assertIn(said + b"\n", result.err)
                    self.assertEqual(os.listdir(self.path("out")), [])

    def test_entries_without_data_of_their_own_say_so(self):
        # The fake module answers 1 for every extraction, as the module does
        # for the header-only types; the host tells the kind from the header.
        if not FAKE_MODULE:
            self.skipTest("no fake module")
        self.write("dataless.tar", archive(header(b"first.txt", 0, type_byte=b"2", link=b"target.txt"),
                                           header(b"second.txt", 0, type_byte=b"6")))
        env = environment()
        env["TARHOST_FAKE"] = "extract=1"
        for request, said in [("0", b"it is a symbolic link to target.txt, which has no data of its own; "
                                    b"nothing to extract"),
                              ("1", b"it is a FIFO, which has no data of its own; nothing to extract")]:
            with self.subTest(request=request):
                result = self.tarhost("--module", FAKE_MODULE, "extract", "dataless.tar", "-C", "out", request,
                                      env=env)
                self.assertExit(result, 5)
                self.assertIn(said, result.err)
                self.assertEqual(result.err.count(b"\n"), 1, result)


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
        self.assertEqual(result.out, b"")
        self.assertEqual(result.err, counted(0))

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
        self.assertTrue(result.out.endswith(b"  file.txt\n"), result)
        self.assertEqual(result.err, counted(1))

    def test_module_results_are_explained(self):
        if not FAKE_MODULE:
            self.skipTest("no fake module")
        cases = [  # TARHOST_FAKE, command, exit code, what the message says
            ("open=6", ["list", "a.tar"], 2,
             b"a.tar: the module could not open the archive: result 6 (the archive could not be opened)"),
            ("open=2", ["list", "a.tar"], 2, b"result 2 (bad index, or out of memory)"),
            # The archive holds file.txt, not the fake's first.txt, so the host
            # knows nothing more of the entry.
            ("extract=1", ["extract", "a.tar", "0"], 5,
             b"a.tar: cannot extract entry 0 (first.txt) into .: "
             b"it could not be written in full (the archive ends inside it, or writing failed)"),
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


# --- what is not a TAR archive, and where an archive comes from -------------

def compressed_by(tool, data, signature):
    """data compressed by the system's tool, or, without the tool, the
    format's signature in front of it (all the host looks at)."""
    program = shutil.which(tool)
    if program is None:
        return signature + data
    return subprocess.run([program, "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


def zipped(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as out:
        for name, data in members:
            out.writestr(name, data)
    return buffer.getvalue()


class InputTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))
        self.tar = archive(member(b"docs/readme.txt", b"read me\n"), member(b"notes.txt", b"notes\n"))

    def test_what_is_not_a_tar_archive_is_named_and_refused(self):
        with open(sys.executable, "rb") as f:
            program = f.read(64 * 1024)
        broken = bytearray(self.tar)
        broken[0] ^= 0x20  # the name changes, the stored checksum does not
        decompress = b"not a TAR archive; decompress it first"
        cases = [  # file, its bytes, what the message says
            ("x.tar.gz", gzip.compress(self.tar), b"gzip-compressed data, " + decompress),
            ("x.tar.bz2", bz2.compress(self.tar), b"bzip2-compressed data, " + decompress),
            ("x.tar.xz", lzma.compress(self.tar), b"xz-compressed data, " + decompress),
            ("x.tar.zst", compressed_by("zstd", self.tar, b"\x28\xb5\x2f\xfd"), b"zstd-compressed data, " + decompress),
            ("x.tar.lz4", compressed_by("lz4", self.tar, b"\x04\x22\x4d\x18"), b"lz4-compressed data, " + decompress),
            ("x.tar.Z", compressed_by("compress", self.tar, b"\x1f\x9d\x90"), b"compress'd data (.Z), " + decompress),
            ("x.zip", zipped([("a.txt", b"zipped")]), b"a zip archive, not a TAR archive"),
            ("empty.zip", zipped([]), b"a zip archive, not a TAR archive"),
            ("x.7z", b"7z\xbc\xaf\x27\x1c\x00\x04" + bytes(600), b"a 7z archive, not a TAR archive"),
            ("hello.txt", b"hello world\n", b"does not look like a TAR archive"),
            ("program", program, b"does not look like a TAR archive"),
            ("random.bin", random.Random(3).randbytes(4096), b"does not look like a TAR archive"),
            ("bad-checksum.tar", bytes(broken), b"does not look like a TAR archive"),
            ("zero-then-text.bin", b"\0" + b"text after a zero byte" * 30, b"does not look like a TAR archive"),
        ]
        for name, data, said in cases:
            self.write(name, data)
            for command in (["list"], ["extract", "--all", "-C", "out"]):
                with self.subTest(file=name, command=command[0]):
                    result = self.tarhost(*command[:1], name, *command[1:])
                    self.assertExit(result, 2)
                    self.assertEqual(result.out, b"")
                    self.assertEqual(result.err.count(b"\n"), 1, result)
                    self.assertIn(b"tarhost: %s: %s" % (name.encode(), said), result.err)
                    self.assertEqual(os.listdir(self.path("out")), [])
        gz = self.tarhost("list", "x.tar.gz")
        self.assertIn(b"(gzip -dc x.tar.gz | tarhost list -)", gz.err)

    def test_what_looks_like_tar_is_listed(self):
        def with_checksum(field):
            return archive(member(b"file.txt", b"data", checksum=field))
        high = b"caf\xe9-\xff\xfe.txt"
        extended = bytearray(BLOCK)
        extended[0:9] = b"first.txt"
        extended[260:260 + len(MARKER)] = MARKER
        extended[332:344] = octal_field(3)
        extended[344:356] = octal_field(1700000000)
        cases = [  # label, archive, entries
            ("GNU checksum field", with_checksum(unsigned_checksum), 1),
            ("POSIX checksum field", with_checksum(lambda b: b"%07o\0" % sum(b)), 1),
            ("old checksum field", with_checksum(lambda b: b"%6o\0 " % sum(b)), 1),
            ("signed sum", archive(member(high, b"x", checksum=signed_checksum)), 1),
            ("unsigned sum of high bytes", archive(member(high, b"x")), 1),
            ("a name that starts like zip", archive(member(b"PK\x03\x04-notes.txt", b"x")), 1),
            ("a name that starts like bzip2", archive(member(b"BZh91AY&SY.txt", b"x")), 1),
            ("a name that starts like gzip", archive(member(b"\x1f\x8b-odd.txt", b"x")), 1),
            ("extended layout first", bytes(extended) + b"abc" + bytes(509) + bytes(1024), 1),
            ("empty file", b"", 0),
            ("zero blocks", bytes(10 * BLOCK), 0),
            ("a short run of zeros", bytes(100), 0),
        ]
        for label, data, entries in cases:
            with self.subTest(label):
                self.write("t.tar", data)
                result = self.tarhost("list", "t.tar")
                self.assertExit(result, 0)
                self.assertEqual(result.out.count(b"\n"), entries, result)
                self.assertEqual(result.err, counted(entries))
        # The signed sum differs from the unsigned one here, so each rule is
        # what lets its archive in.
        block = bytearray(header(high, 1))
        block[148:156] = b" " * 8
        self.assertNotEqual(sum(block), sum(b - 256 if b >= 128 else b for b in block))

    def test_dash_reads_the_archive_from_standard_input(self):
        self.write("a.tar", self.tar)
        from_file = self.tarhost("list", "a.tar")
        piped = self.tarhost("list", "-", input=self.tar)
        self.assertExit(piped, 0)
        self.assertEqual(piped.out, from_file.out)
        self.assertEqual(piped.err, counted(2))
        result = self.tarhost("extract", "-", "-C", "out", "--all", input=self.tar)
        self.assertExit(result, 0)
        self.assertEqual(self.read("out", "readme.txt"), b"read me\n")
        self.assertEqual(self.read("out", "notes.txt"), b"notes\n")
        empty = self.tarhost("list", "-", input=b"")
        self.assertExit(empty, 0)
        self.assertEqual((empty.out, empty.err), (b"", counted(0)))
        compressed = self.tarhost("list", "-", input=gzip.compress(self.tar))
        self.assertExit(compressed, 2)
        self.assertIn(b"tarhost: standard input: gzip-compressed data, not a TAR archive; decompress it first "
                      b"(... | gzip -dc | tarhost list -)", compressed.err)
        self.assertIn(b"- for standard input", self.tarhost("--help").out)

    def test_standard_input_larger_than_memory_goes_through_a_temporary_file(self):
        # Past the 16 MiB kept in memory; the last member lies beyond it.
        rng = random.Random(5)
        big = rng.randbytes(17 * 1024 * 1024 + 123)
        data = archive(member(b"big.bin", big), member(b"last.txt", b"the end\n"))
        os.mkdir(self.path("tmp"))
        env = environment()
        if not WINDOWS:  # Wine's temporary directory is its own
            env["TMPDIR"] = self.path("tmp")
        listed = self.tarhost("list", "--json", "-", input=data, env=env)
        self.assertExit(listed, 0)
        self.assertEqual([(e["name"], e["size"]) for e in json.loads(listed.out)],
                         [("big.bin", len(big)), ("last.txt", 8)])
        result = self.tarhost("extract", "-", "-C", "out", "last.txt", "big.bin", input=data, env=env)
        self.assertExit(result, 0)
        self.assertEqual(self.read("out", "last.txt"), b"the end\n")
        self.assertEqual(self.read("out", "big.bin"), big)
        # The temporary file never had a name, or lost it at once.
        self.assertEqual(os.listdir(self.path("tmp")), [])

    @NEEDS_A_TERMINAL
    def test_a_terminal_on_standard_input_is_refused(self):
        code, received, out = on_terminal(["list", "-"], self.dir, terminal_input=True)
        self.assertEqual(code, 2, received)
        self.assertIn(b"standard input is a terminal", received)
        self.assertEqual(out, b"")

    def test_files_that_are_not_regular_are_refused_at_once(self):
        cases = []  # what is named, what the message says of it
        if hasattr(os, "mkfifo"):
            os.mkfifo(self.path("fifo"))
            # No writer ever opens it: a host that waited would hang here.
            cases.append(("fifo", b"it is a pipe" if WINDOWS else b"it is a FIFO"))
        if WINDOWS:
            cases.append(("NUL", b"it is a character device"))
        elif os.path.exists("/dev/null"):
            cases.append(("/dev/null", b"it is a character device"))
        for name, said in cases:
            with self.subTest(name=name):
                result = self.tarhost("list", name)
                self.assertExit(result, 2)
                self.assertIn(b"%s: cannot read it as an archive: %s" % (name.encode(), said), result.err)


# --- output for pipes and programs ---------------------------------------------

class OutputTests(HostCase):
    def test_standard_output_holds_one_line_per_entry(self):
        for count in (0, 1, 3, 1000):
            with self.subTest(entries=count):
                self.write("n.tar", archive(*(member(b"f%04d" % i, b"x") for i in range(count))))
                result = self.tarhost("list", "n.tar")
                self.assertExit(result, 0)
                lines = result.out.splitlines()
                self.assertEqual(len(lines), count)
                self.assertTrue(all(line.endswith(b"  1  f%04d" % i) for i, line in enumerate(lines)), result)
                self.assertTrue(result.err.startswith(counted(count)), result)

    def test_json_names_round_trip(self):
        names = ["caf\u00e9".encode(), b"caf\xe9", b"caf\xc3", b"mixed-\xe2\x82\xac-\xff", b"overlong-\xc0\xaf",
                 b"sp ace", b"tab\there", b"42"]
        self.write("names.tar", archive(*(member(b"dir/" + n, b"content %d" % i) for i, n in enumerate(names))))
        entries = self.listing("names.tar")
        self.assertEqual(len(entries), len(names))
        self.assertNotEqual(entries[0]["name"], entries[1]["name"])  # cafe-acute, two ways
        self.assertEqual(entries[1]["name"], "dir/caf\ufffd")
        self.assertEqual(entries[1]["name_hex"], (b"dir/caf\xe9").hex())
        self.assertEqual(entries[3]["name"], "dir/mixed-\u20ac-\ufffd")
        for entry, name in zip(entries, names):
            self.assertEqual("name_hex" in entry, not is_utf8(name), entry)
        os.mkdir(self.path("out"))
        for index, entry in enumerate(entries):
            if WINDOWS and "\t" in entry["name"]:
                continue  # no file name on Windows holds a tab
            ways = [["--name-hex", entry.get("name_hex", entry["name"].encode().hex())]]
            if "name_hex" not in entry and not WINDOWS:  # Windows hands arguments over in its code page
                ways.append(["--name", entry["name"]])
            for way in ways:
                with self.subTest(entry=index, way=way[0]):
                    shutil.rmtree(self.path("out"))
                    os.mkdir(self.path("out"))
                    result = self.tarhost("extract", "names.tar", "-C", "out", *way)
                    self.assertExit(result, 0)
                    written = os.listdir(self.path("out"))
                    self.assertEqual(len(written), 1, written)
                    self.assertEqual(self.read("out", written[0]), b"content %d" % index)

    def test_name_hex_takes_only_the_bytes_of_a_name(self):
        self.write("a.tar", archive(member(b"a.txt", b"a")))
        for value in ["", "6", "zz", "61zz", "6100"]:
            with self.subTest(value=value):
                result = self.tarhost("extract", "a.tar", "--name-hex", value)
                self.assertExit(result, 1)
                self.assertIn(b"--name-hex", result.err)
        result = self.tarhost("extract", "a.tar", "--name-hex", "612E747874")  # upper case too
        self.assertExit(result, 0)
        missing = self.tarhost("extract", "a.tar", "--name-hex", "62")
        self.assertExit(missing, 4)
        self.assertIn(b"no entry with the name bytes 62", missing.err)


# --- progress on a terminal ------------------------------------------------------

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
        self.assertIn(b"0 of 3 members", received)
        self.assertIn(b"3 of 3 members, 3.0 KiB of 3.0 KiB", received)
        # The line is gone when the run ends.
        self.assertEqual(screen(received), [], received)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a", "b", "c"])
        piped = self.tarhost("extract", "three.tar", "--all", "-C", "out")
        self.assertEqual((piped.code, piped.err), (0, b""))

    @NEEDS_A_TERMINAL
    def test_verbose_lines_and_progress_share_the_terminal(self):
        code, received, _ = on_terminal(["extract", "three.tar", "--all", "-C", "out", "-v"], self.dir, both=True)
        self.assertEqual(code, 0, received)
        self.assertIn(b"3 of 3 members", received)
        # Each -v line stands alone on the screen, and nothing of the
        # progress line is left among or below them.
        self.assertEqual(screen(received), [b"a -> out/a", b"b -> out/b", b"c -> out/c"], received)

    @NEEDS_A_TERMINAL
    def test_a_message_during_progress_keeps_its_own_line(self):
        self.write("twice.tar", archive(member(b"x/same", b"one"), member(b"y/same", b"two"),
                                        member(b"z/other", b"three")))
        code, received, _ = on_terminal(["extract", "twice.tar", "--all", "-C", "out", "-v"], self.dir, both=True)
        self.assertEqual(code, 5, received)
        shown = screen(received)
        self.assertEqual(len(shown), 3, shown)
        self.assertEqual(shown[0], b"x/same -> out/same")
        self.assertTrue(shown[1].startswith(b"tarhost: twice.tar: entry 1 (y/same) not extracted"), shown)
        self.assertEqual(shown[2], b"z/other -> out/other")



if __name__ == "__main__":
    unittest.main()
