#!/usr/bin/env python3
"""The host suite's compressed group: archives compressed by the real tools
(gzip, bzip2, xz, zstd, lz4) listed and extracted as the archive itself,
from a file and from standard input, made of several members, streams or
frames, and damaged; a build that reads gzip alone names the rest."""
import json
import os
import random
import re
import shutil
import subprocess
import unittest
import zlib

from harness import BLOCK, EMULATOR, GZIP_ONLY, HostCase, WINDOWS, archive, counted, header, member

# label -> the command that compresses standard input to standard output.
# xz in blocks of 64 KiB, as xz -T makes them of megabytes: what the
# multi-threaded decoder takes.
FORMATS = {
    "gzip": ["gzip", "-c", "-6"],
    "bzip2": ["bzip2", "-c"],
    "xz": ["xz", "-c", "-T1"],
    "xz in blocks": ["xz", "-c", "-T4", "--block-size=64KiB"],
    # bzip2 -1's blocks of 100 kB and pzstd's frames decode on several threads.
    "bzip2 in blocks": ["bzip2", "-c", "-1"],
    "zstd": ["zstd", "-q", "-c"],
    "pzstd": ["pzstd", "-q", "-c", "-p", "2"],
    "lz4": ["lz4", "-q", "-c"],
    "lz4 -l": ["lz4", "-q", "-l", "-c"],
    "lzma": ["xz", "--format=lzma", "-c"],
    "lzip": ["lzip", "-c"],
}
# What each is called in messages, and the file it is kept in.
NAMES = {"gzip": "gzip", "bzip2": "bzip2", "bzip2 in blocks": "bzip2", "xz": "xz", "xz in blocks": "xz",
         "zstd": "zstd", "pzstd": "zstd", "lz4": "lz4", "lz4 -l": "lz4", "lzma": "lzma", "lzip": "lzip"}
SUFFIXES = {"gzip": ".gz", "bzip2": ".bz2", "xz": ".xz", "zstd": ".zst", "lz4": ".lz4", "lzma": ".lzma",
            "lzip": ".lz"}
# A Win32 build without the other libraries decodes gzip alone.
READ_HERE = {"gzip"} if GZIP_ONLY else set(NAMES.values())


def compress(label, data):
    return subprocess.run(FORMATS[label], input=data, stdout=subprocess.PIPE, check=True).stdout


def file_name(label):
    return "x.tar" + SUFFIXES[NAMES[label]]


def sample():
    """Small members, one larger than xz's blocks and lz4's, and a directory."""
    big = bytes((i * 7 + i // 251) % 256 for i in range(300 * 1024))
    return [
        (b"docs/", b""),
        (b"docs/readme.txt", b"read me\n" * 40),
        (b"notes.txt", b"notes\n"),
        (b"data/big.bin", big),
        (b"data/empty.txt", b""),
        (b"last.txt", b"the last member\n"),
    ]


def build(members):
    return archive(*(member(name, data) for name, data in members))


class CompressedCase(HostCase):
    def setUp(self):
        super().setUp()
        self.members = sample()
        self.tar = build(self.members)
        self.write("x.tar", self.tar)
        os.mkdir(self.path("out"))

    def files(self):
        """What --all writes: every member but the directory, at its path."""
        return {name.decode(): data for name, data in self.members if not name.endswith(b"/")}

    def written(self, directory):
        """The files under directory, by their paths below it."""
        top = self.path(directory)
        return sorted(os.path.relpath(os.path.join(at, file), top).replace(os.sep, "/")
                      for at, _, files in os.walk(top) for file in files)

    def assertExtracted(self, directory, expected):
        self.assertEqual(self.written(directory), sorted(expected))
        for name, data in expected.items():
            self.assertEqual(self.read(directory, name), data, name)


@unittest.skipIf(not all(shutil.which(c[0]) for c in FORMATS.values()), "a compressor is missing")
class CompressedTests(CompressedCase):
    def test_each_format_lists_and_extracts_as_the_archive_itself(self):
        plain = self.tarhost("list", "x.tar")
        plain_json = self.tarhost("list", "--json", "x.tar")
        self.assertExit(plain, 0)
        half = len(self.tar) // 2 + 100  # inside the big member's data
        for label in FORMATS:
            if NAMES[label] not in READ_HERE:
                continue
            compressed = compress(label, self.tar)
            # The same archive as two members, streams or frames one after
            # the other, the cut between them inside a member's data.
            several = compress(label, self.tar[:half]) + compress(label, self.tar[half:])
            for how, data in (("one", compressed), ("several", several)):
                with self.subTest(format=label, members=how):
                    name = self.write(file_name(label), data)
                    listed = self.tarhost("list", name)
                    self.assertExit(listed, 0)
                    self.assertEqual(listed.out, plain.out)
                    self.assertEqual(listed.err, plain.err)
                    self.assertEqual(self.tarhost("list", "--json", name).out, plain_json.out)
                    piped = self.tarhost("list", "-", input=data)
                    self.assertExit(piped, 0)
                    self.assertEqual(piped.out, plain.out)
                    for source, kwargs in (("file", {}), ("standard input", {"input": data})):
                        target = "out-%s-%s-%s" % (label.replace(" ", "-"), how, source.split()[0])
                        os.mkdir(self.path(target))
                        result = self.tarhost("extract", name if not kwargs else "-", "-C", target, "--all",
                                              **kwargs)
                        self.assertExit(result, 0)
                        self.assertEqual(result.err, b"")
                        self.assertExtracted(target, self.files())

    def test_one_member_comes_out_of_each_format(self):
        for label in FORMATS:
            if NAMES[label] not in READ_HERE:
                continue
            with self.subTest(format=label):
                name = self.write(file_name(label), compress(label, self.tar))
                target = "one-" + label.replace(" ", "-")
                os.mkdir(self.path(target))
                result = self.tarhost("extract", name, "-C", target, "-v", "data/big.bin", "notes.txt")
                self.assertExit(result, 0)
                self.assertEqual(result.out.count(b"\n"), 2, result)
                self.assertExtracted(target, {"data/big.bin": self.files()["data/big.bin"], "notes.txt": b"notes\n"})

    @unittest.skipIf(WINDOWS or EMULATOR, "the POSIX build loads its libraries when it needs them")
    def test_a_library_is_loaded_only_for_an_input_that_needs_it(self):
        # ld.so says which libraries it loads, at start and at dlopen.
        loaded = lambda name: {library for library in ("libz.", "libisal", "libbz2", "liblzma", "libzstd", "liblz4")
                               if re.search(rb"file=\S*" + re.escape(library.encode()),
                                            self.tarhost("list", name, env=dict(os.environ, LD_DEBUG="files")).err)}
        self.assertEqual(loaded("x.tar"), set())
        self.assertEqual(self.tarhost("--version", env=dict(os.environ, LD_DEBUG="files")).code, 0)
        self.assertEqual(loaded(self.write("x.tar.zst", compress("zstd", self.tar))), {"libzstd"})
        self.assertEqual(loaded(self.write("x.tar.bz2", compress("bzip2", self.tar))), {"libbz2"})

    def test_every_listing_form_reads_a_large_archive_from_a_pipe(self):
        # Compressed data larger than tarhost keeps of a pipe to decode again
        # (bytes that do not compress): the long and JSON listings read the
        # headers again after the module's open, which the pipe cannot give
        # them a second time.
        noise = random.Random(27).randbytes(5 * 1024 * 1024)
        members = [(b"first.txt", b"first\n"), (b"big/noise.bin", noise), (b"big/last.txt", b"last\n")]
        raw = build(members)
        self.write("large.tar", raw)
        compressed = {label: compress(label, raw) for label in FORMATS if NAMES[label] in READ_HERE}
        for form in (["-l"], ["--json"], []):
            plain = self.tarhost("list", *form, "large.tar")
            self.assertExit(plain, 0)
            for label, data in compressed.items():
                with self.subTest(format=label, listing=" ".join(form) or "plain"):
                    piped = self.tarhost("list", *form, "-", input=data)
                    self.assertExit(piped, 0)
                    self.assertEqual(piped.out, plain.out)
                    self.assertEqual(piped.err, plain.err)

    def test_lz4_past_leading_skippable_frames(self):
        # zstd and lz4 share the skippable frames' magic numbers: the frame
        # after them says which it is, as lz4 -dc and zstd -dc read it.
        skippable = (0x184D2A50).to_bytes(4, "little") + (10).to_bytes(4, "little") + b"0123456789"
        plain = self.tarhost("list", "x.tar")
        for label in ("lz4", "zstd"):
            if NAMES[label] not in READ_HERE:
                continue
            data = skippable * 2 + compress(label, self.tar)
            for source, args, kwargs in (("file", [self.write("skip" + SUFFIXES[label], data)], {}),
                                         ("standard input", ["-"], {"input": data})):
                with self.subTest(format=label, source=source):
                    listed = self.tarhost("list", *args, **kwargs)
                    self.assertExit(listed, 0)
                    self.assertEqual(listed.out, plain.out)

    def test_piping_through_the_compressor_still_works(self):
        data = compress("gzip", self.tar)
        plain = self.tarhost("list", "x.tar")
        decompressed = subprocess.run(["gzip", "-dc"], input=data, stdout=subprocess.PIPE, check=True).stdout
        piped = self.tarhost("list", "-", input=decompressed)
        self.assertExit(piped, 0)
        self.assertEqual(piped.out, plain.out)

    @unittest.skipUnless(GZIP_ONLY, "the refusal of a build that reads gzip alone")
    def test_a_gzip_only_build_names_what_it_does_not_read(self):
        for label in ("bzip2", "xz", "zstd", "lz4"):
            with self.subTest(format=label):
                name = self.write(file_name(label), compress(label, self.tar))
                result = self.tarhost("list", name)
                self.assertExit(result, 2)
                self.assertEqual(result.out, b"")
                self.assertIn(b"tarhost: %s: %s-compressed data, not a TAR archive; this build reads gzip only; "
                              b"decompress it first (%s -dc %s | tarhost list -)"
                              % (name.encode(), NAMES[label].encode(), NAMES[label].encode(), name.encode()),
                              result.err)


def damaged(label, tar, cut_at):
    """The archive compressed as two members, the second cut inside its own
    header: what decodes is the archive up to cut_at, then the input ends.
    Answers the bytes and where they end."""
    first = compress(label, tar[:cut_at])
    second = compress(label, tar[cut_at:])
    return first + second[:6], len(first) + 6


# Where each format's check lies, from the end of its output: gzip's CRC-32,
# zstd's and lz4's checksum; libbz2 and liblzma report a broken check as
# damaged data.
CHECKS = {"gzip": -8, "bzip2": -3, "bzip2 in blocks": -3, "xz": -12, "zstd": -2, "pzstd": -2, "lz4": -2,
          "lzip": -20}
# lzma_alone has no check: a byte of its end marker changed is damage all
# the same.
FLIPPED = {"lzma": -2}


@unittest.skipIf(not all(shutil.which(c[0]) for c in FORMATS.values()), "a compressor is missing")
class CompressedDamageTests(CompressedCase):
    def cases(self, label):
        """name -> (bytes, what the message says, entries listed before it)."""
        name = NAMES[label]
        # Offsets of the members' headers in the archive.
        starts, at = [], 0
        for member_name, data in self.members:
            starts.append(at)
            at += BLOCK + (len(data) + BLOCK - 1) // BLOCK * BLOCK
        in_header, cut_header = damaged(label, self.tar, starts[3] + 100)  # inside data/big.bin's header
        in_member, cut_member = damaged(label, self.tar, starts[3] + BLOCK + 5000)  # inside its data
        cut = b"%s: compressed data cut off at byte %%d, inside a " % name.encode()
        intact = compress(label, self.tar)
        out = {
            "cut off inside a header": (in_header, re.escape(cut % cut_header) + rb"(member|stream|frame)", 3),
            "cut off inside a member": (in_member, re.escape(cut % cut_member) + rb"(member|stream|frame)", 4),
            "garbage after the end": (intact + b"trailing junk\n", re.escape(
                b"%s: 14 bytes of trailing garbage after the last " % name.encode()) +
                rb"(member|stream|frame), from byte %d, ignored" % len(intact), 6),
        }
        if label in CHECKS or label in FLIPPED:
            # zstd and lz4 hold back their last block until its check is made.
            check = bytearray(intact)
            check[len(check) + CHECKS.get(label, FLIPPED.get(label, 0))] ^= 0x55
            out["a check that fails"] = (bytes(check), name.encode() + rb": [^\n]+ at byte \d+ of the compressed data",
                                         None)
        return out

    def test_damage_is_named_with_its_offset_and_exits_2(self):
        plain = json.loads(self.tarhost("list", "--json", "x.tar").out)
        for label in FORMATS:
            if NAMES[label] not in READ_HERE:
                continue
            for case, (data, said, entries) in self.cases(label).items():
                with self.subTest(format=label, damage=case):
                    name = self.write(file_name(label), data)
                    listed = self.tarhost("list", name)
                    self.assertExit(listed, 2)
                    # The entries before the damage stay, as tar leaves them.
                    as_json = self.tarhost("list", "--json", name)
                    self.assertExit(as_json, 2)
                    shown = json.loads(as_json.out)
                    self.assertEqual(shown, plain[:len(shown)])
                    self.assertEqual(listed.out.count(b"\n"), len(shown))
                    if entries is not None:
                        self.assertEqual(len(shown), entries, listed)
                    self.assertRegex(listed.err, b"tarhost: %s: %s\n" % (re.escape(name.encode()), said))
                    self.assertEqual(listed.err.count(b"\n"), 2, listed)  # the count and the one line
                    piped = self.tarhost("list", "-", input=data)
                    self.assertExit(piped, 2)
                    self.assertEqual(piped.out, listed.out)

    def test_damage_leaves_no_partial_file(self):
        for label in FORMATS:
            if NAMES[label] not in READ_HERE:
                continue
            for case, (data, said, entries) in self.cases(label).items():
                with self.subTest(format=label, damage=case):
                    name = self.write(file_name(label), data)
                    target = "d-%s-%s" % (label.replace(" ", "-"), case.replace(" ", "-"))
                    os.mkdir(self.path(target))
                    result = self.tarhost("extract", name, "-C", target, "--all")
                    self.assertNotEqual(result.code, 0, result)
                    self.assertRegex(result.err, said)
                    # Members wholly before the damage are written; the one
                    # it falls in is not, and nothing else is left.
                    left = set(self.written(target))
                    expected = {n: d for n, d in self.files().items()}
                    for file in left:
                        self.assertEqual(self.read(target, file), expected[file], file)
                    if case.startswith("cut off"):
                        self.assertNotIn("data/big.bin", left)
                        self.assertNotIn("last.txt", left)


def past_2_gib():
    """A gzip archive that decompresses past 2 GiB in members of 100 MiB of
    zeros, as 22 gzip members of one such member each: made in a blink,
    small on disk, and only the decoder reaches the bound."""
    size = 100 * 1024 * 1024
    squeeze = zlib.compressobj(1, zlib.DEFLATED, 31)
    one = squeeze.compress(header(b"zeros.bin", size))
    zeros = bytes(1024 * 1024)
    for _ in range(size // len(zeros)):
        one += squeeze.compress(zeros)
    one += squeeze.flush()
    return one * 22, 22 * (BLOCK + size)


def with_dictionary(data, dictionary_byte):
    """xz data whose first block asks for the LZMA2 dictionary that
    dictionary_byte encodes (40: 4 GiB), its header's CRC-32 made anew, as a
    crafted file would."""
    data = bytearray(data)
    start = 12  # after the stream header
    size = (data[start] + 1) * 4
    at = data.index(b"\x21\x01", start, start + size) + 2  # the LZMA2 filter and its one property
    data[at] = dictionary_byte
    data[start + size - 4:start + size] = zlib.crc32(bytes(data[start:start + size - 4])).to_bytes(4, "little")
    return bytes(data)


class CompressedRefusalTests(CompressedCase):
    def test_an_archive_that_decompresses_past_2_gib_is_listed_whole(self):
        data, decoded = past_2_gib()
        self.assertGreater(decoded, 2 ** 31)
        name = self.write("big.tar.gz", data)
        runs = {
            "list": (("list", name), {}),
            "list from standard input": (("list", "-"), {"input": data}),
        }
        for case, (args, kwargs) in runs.items():
            with self.subTest(case):
                result = self.tarhost(*args, **kwargs)
                self.assertExit(result, 0)
                self.assertEqual(result.out, b"zeros.bin\n" * 22)
                self.assertEqual(result.err, b"22 members\n")

    @unittest.skipIf(GZIP_ONLY or not shutil.which("bzip2"), "bzip2 is decoded here")
    def test_a_damaged_first_block_is_named_as_damage_not_as_what_it_decoded_to(self):
        # One bzip2 block holds the whole archive: a byte changed in its
        # middle decodes to noise, and its CRC fails only at the block's end.
        data = bytearray(compress("bzip2", self.tar))
        data[len(data) // 2] ^= 0xFF
        name = self.write("x.tar.bz2", bytes(data))
        said = rb"bzip2: [^\n]+ at byte \d+ of the compressed data\n\Z"
        for case, args, kwargs, label in (("list", ("list", name), {}, name),
                                          ("standard input", ("list", "-"), {"input": bytes(data)}, "standard input"),
                                          ("extract", ("extract", name, "-C", "out", "--all"), {}, name)):
            with self.subTest(case):
                result = self.tarhost(*args, **kwargs)
                self.assertExit(result, 2)
                self.assertEqual(result.out, b"")
                self.assertRegex(result.err, b"\\Atarhost: " + re.escape(label.encode()) + b": " + said)
                self.assertNotIn(b"look like a TAR archive", result.err)

    @unittest.skipIf(GZIP_ONLY or not shutil.which("xz"), "xz is decoded here")
    def test_an_xz_header_asking_for_a_4_gib_dictionary_is_refused_under_the_limit(self):
        data = with_dictionary(compress("xz", self.tar), 40)
        name = self.write("x.tar.xz", data)
        for case, args, kwargs, label in (("list", ("list", name), {}, name),
                                          ("standard input", ("list", "-"), {"input": data}, "standard input"),
                                          ("extract", ("extract", name, "-C", "out", "--all"), {}, name)):
            with self.subTest(case):
                result = self.tarhost(*args, **kwargs)
                self.assertExit(result, 2)
                self.assertEqual(result.out, b"")
                self.assertIn(b"tarhost: %s: xz: refused at byte 24 of the compressed data: needs more memory to "
                              b"decode than the limit of 256 MiB\n" % label.encode(), result.err)
                self.assertEqual(os.listdir(self.path("out")), [])


if __name__ == "__main__":
    unittest.main()
