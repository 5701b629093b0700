#!/usr/bin/env python3
"""The host suite's input group: what is not a TAR archive, and where an archive comes from."""
import bz2
import gzip
import io
import json
import lzma
import os
import random
import shutil
import subprocess
import sys
import unittest
import zipfile

from harness import (BLOCK, GZIP_ONLY, HostCase, MARKER, NEEDS_A_TERMINAL, WINDOWS, archive, counted, counted_members,
                     environment, header, member, octal, on_terminal, signed_checksum, unsigned_checksum)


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
        text = b"hello world\n" * 50

        def decoded_text(what):
            """Compressed text: the compression named, then what it holds,
            or, where this build does not decode it, that it does not."""
            if what == b"gzip" or not GZIP_ONLY:
                return what + b"-compressed data that decompresses to data that do not look like a TAR archive"
            return what + b"-compressed data, not a TAR archive; this build reads gzip only; decompress it first"
        cases = [  # file, its bytes, what the message says
            ("x.gz", gzip.compress(text), decoded_text(b"gzip")),
            ("x.bz2", bz2.compress(text), decoded_text(b"bzip2")),
            ("x.xz", lzma.compress(text), decoded_text(b"xz")),
            ("x.zst", compressed_by("zstd", text, b"\x28\xb5\x2f\xfd"), decoded_text(b"zstd")),
            ("x.lz4", compressed_by("lz4", text, b"\x04\x22\x4d\x18"), decoded_text(b"lz4")),
            ("x.tar.gz.gz", gzip.compress(gzip.compress(self.tar)),
             b"gzip-compressed data that decompresses to gzip-compressed data, " + decompress +
             b" (gzip -dc x.tar.gz.gz | tarhost "),
            ("x.tar.Z", compressed_by("compress", self.tar, b"\x1f\x9d\x90"), b"compress'd data (.Z), " + decompress),
            ("x.lzma", lzma.compress(text, format=lzma.FORMAT_ALONE), decoded_text(b"lzma")),
            # Named by their signatures, with the command that decompresses
            # them: no build decodes them.
            ("x.tar.lzo", compressed_by("lzop", self.tar, b"\x89LZO\x00\x0d\x0a\x1a\x0a"),
             b"lzop-compressed data, " + decompress + b" (lzop -dc x.tar.lzo | tarhost "),
            ("x.tar.lrz", b"LRZI\x00\x06" + bytes(600), b"lrzip-compressed data, " + decompress +
             b" (lrzcat x.tar.lrz | tarhost "),
            ("x.tar.grz", b"GRZipII\x00\x02\x04:)" + bytes(600), b"grzip-compressed data, " + decompress +
             b" (grzip -d < x.tar.grz | tarhost "),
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
        z = self.tarhost("list", "x.tar.Z")
        self.assertIn(b"(uncompress -c x.tar.Z | tarhost list -)", z.err)

    def test_what_looks_like_tar_is_listed(self):
        def with_checksum(field):
            return archive(member(b"file.txt", b"data", checksum=field))
        high = b"caf\xe9-\xff\xfe.txt"
        extended = bytearray(BLOCK)
        extended[0:9] = b"first.txt"
        extended[260:260 + len(MARKER)] = MARKER
        extended[332:344] = octal(3)
        extended[344:356] = octal(1700000000)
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
        ]
        for label, data, entries in cases:
            with self.subTest(label):
                self.write("t.tar", data)
                result = self.tarhost("list", "t.tar")
                self.assertExit(result, 0)
                self.assertEqual(result.out.count(b"\n"), entries, result)
                self.assertEqual(result.err, counted_members(entries))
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
        self.assertEqual(piped.err, counted_members(2))
        result = self.tarhost("extract", "-", "-C", "out", "--all", input=self.tar)
        self.assertExit(result, 0)
        self.assertEqual(self.read("out", "docs", "readme.txt"), b"read me\n")
        self.assertEqual(self.read("out", "notes.txt"), b"notes\n")
        empty = self.tarhost("list", "-", input=b"")
        self.assertExit(empty, 0)
        self.assertEqual((empty.out, empty.err), (b"", counted_members(0)))
        compressed = self.tarhost("list", "-", input=gzip.compress(self.tar))
        self.assertExit(compressed, 0)
        self.assertEqual(compressed.out, from_file.out)
        refused = self.tarhost("list", "-", input=b"\x1f\x9d\x90" + self.tar)
        self.assertExit(refused, 2)
        self.assertIn(b"tarhost: standard input: compress'd data (.Z), not a TAR archive; decompress it first "
                      b"(... | uncompress -c | tarhost list -)", refused.err)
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


if __name__ == "__main__":
    unittest.main()
