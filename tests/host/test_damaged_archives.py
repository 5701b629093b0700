#!/usr/bin/env python3
"""The host suite's damaged archives group: tarhost's own walk finds a
damaged header or a cut-off archive before the module meets it, the module
lists (and extracts) the entries before the damage without warning, one
line names the damage, and the run exits 2; an archive that only lacks its
end blocks is whole."""
import io
import os
import shutil
import subprocess
import tarfile
import unittest

from harness import WARNING_LINE, HostCase, archive, counted, counted_members, header, member
from tar_blocks import end, padded, pax_record

BLOCK = 512


def field(text):
    """A 12-byte size field holding text."""
    return text + b"\0" * (12 - len(text))


class DamagedArchivesTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))

    def damaged(self, size_field):
        """Two good members, one whose size field is size_field, and ten
        behind it."""
        return archive(member(b"one.txt", b"first"), member(b"two.txt", b"second"),
                       member(b"bad.txt", b"x", size_field=size_field),
                       *(member(b"after%d.txt" % i, b"never listed") for i in range(10)))

    def assertListed(self, result, names, line, code):
        self.assertExit(result, code)
        self.assertEqual([l.split(b"  ")[-1] for l in result.out.splitlines()], names)
        self.assertNotIn(WARNING_LINE, result.err)
        self.assertEqual(result.err, counted_members(len(names)) + (b"tarhost: " + line + b"\n" if line else b""))

    def test_a_size_field_that_is_not_a_number(self):
        cases = [  # label, the size field
            ("a digit 9", b"00000000009\0"),
            ("a letter", b"0000000012a\0"),
        ]
        line = (b"bad.tar: damaged header at byte 2048 (entry 2): its size field is not a number; the entries "
                b"before it are listed")
        for label, size in cases:
            with self.subTest(label):
                self.write("bad.tar", self.damaged(size))
                self.assertListed(self.tarhost("list", "bad.tar"), [b"one.txt", b"two.txt"], line, 2)
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                extracted = self.tarhost("extract", "bad.tar", "--all", "-C", "out")
                self.assertExit(extracted, 2)
                self.assertEqual(extracted.err, b"tarhost: " + line + b"\n")
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["one.txt", "two.txt"])
                self.assertEqual(self.read("out", "two.txt"), b"second")
                # The same from standard input, and in JSON.
                piped = self.tarhost("list", "--json", "-", input=self.damaged(size))
                self.assertExit(piped, 2)
                self.assertEqual(piped.err, b"tarhost: " + line.replace(b"bad.tar", b"standard input") + b"\n")

    def test_a_base_256_size_is_read_as_tar_reads_it(self):
        # GNU tar writes sizes its octal digits cannot hold in base 256; the
        # module cannot read them, the host does, and the walk goes on.
        self.write("b256.tar", self.damaged(b"\x80" + b"\0" * 10 + b"\x01"))
        names = [b"one.txt", b"two.txt", b"bad.txt"] + [b"after%d.txt" % i for i in range(10)]
        self.assertListed(self.tarhost("list", "b256.tar"), names, None, 0)

    def test_a_size_field_claiming_two_gib_or_more(self):
        # A member of 2 GiB is listed; here the archive ends long before its
        # data do.
        data = self.damaged(field(b"%011o" % (2 ** 31)))
        self.write("huge.tar", data)
        self.assertListed(self.tarhost("list", "huge.tar"), [b"one.txt", b"two.txt", b"bad.txt"],
                          b"huge.tar: ends inside entry 2 at byte %d (only %d of its 2147483648 bytes are there)"
                          % (len(data), len(data) - 2560), 2)

    def test_an_archive_cut_off(self):
        whole = member(b"kept.txt", b"kept") + member(b"cut.bin", b"c" * 5000) + member(b"gone.txt", b"gone")
        cases = [  # label, bytes kept, listed, line, files extracted, exit of extract --all
            ("inside a member's data", 1536 + 2120, [b"kept.txt", b"cut.bin"],
             b"cut.tar: ends inside entry 1 at byte 3656 (only 2120 of its 5000 bytes are there)", ["kept.txt"], 5),
            ("inside a header", 6656 + 100, [b"kept.txt", b"cut.bin"],
             b"cut.tar: ends inside entry 2 at byte 6756 (only 100 of its 512 bytes are there)",
             ["cut.bin", "kept.txt"], 2),
            ("right after a header", 1536, [b"kept.txt", b"cut.bin"],
             b"cut.tar: ends inside entry 1 at byte 1536 (only 0 of its 5000 bytes are there)", ["kept.txt"], 5),
        ]
        for label, kept, names, line, files, code in cases:
            with self.subTest(label):
                self.write("cut.tar", whole[:kept])
                self.assertListed(self.tarhost("list", "cut.tar"), names, line, 2)
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                # Every whole member is written first; a cut one is not.
                extracted = self.tarhost("extract", "cut.tar", "--all", "-C", "out")
                self.assertExit(extracted, code)
                self.assertEqual(sorted(os.listdir(self.path("out"))), files)
                self.assertTrue(extracted.err.endswith(b"tarhost: " + line + b"\n"), extracted)
                self.assertEqual(self.read("out", "kept.txt"), b"kept")

    def test_a_system_tar_archive_cut_with_head(self):
        tar = shutil.which("tar")
        if tar is None:
            self.skipTest("no system tar")
        os.mkdir(self.path("src"))
        for i in range(6):
            with open(self.path("src", "f%d.bin" % i), "wb") as f:
                f.write(bytes([i]) * 7000)
        subprocess.run([tar, "-cf", self.path("whole.tar"), "-C", self.path("src"), "."], check=True)
        with open(self.path("whole.tar"), "rb") as f:
            self.write("cut.tar", f.read()[:20000])
        tar_says = subprocess.run([tar, "-tf", self.path("cut.tar")], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.assertNotEqual(tar_says.returncode, 0)
        result = self.tarhost("list", "cut.tar")
        self.assertExit(result, 2)
        self.assertIn(b"tarhost: cut.tar: ends inside entry ", result.err)
        self.assertNotIn(WARNING_LINE, result.err)

    def test_damage_found_again_by_every_rescan(self):
        # One member at a time (--jobs 1, or named members) the module
        # rescans from the first header for each; the headers it meets again
        # are taken as judged before, and the damaged one is still withheld.
        # From standard input the bytes are spooled, the same on every scan.
        line = (b"damaged header at byte 2048 (entry 2): its size field is not a number; the entries before it "
                b"are listed")
        raw = self.damaged(b"00000000009\0")
        self.write("bad.tar", raw)
        cases = [  # label, the command after extract, standard input, the archive's label
            ("--all --jobs 1", ["bad.tar", "--all", "--jobs", "1"], None, b"bad.tar"),
            ("two named members", ["bad.tar", "two.txt", "one.txt"], None, b"bad.tar"),
            ("--all --jobs 1 from standard input", ["-", "--all", "--jobs", "1"], raw, b"standard input"),
        ]
        for label, arguments, piped, name in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                extracted = self.tarhost("extract", *arguments, "-C", "out", input=piped)
                self.assertExit(extracted, 2)
                self.assertEqual(extracted.err, b"tarhost: " + name + b": " + line + b"\n")
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["one.txt", "two.txt"])
                self.assertEqual(self.read("out", "one.txt"), b"first")
                self.assertEqual(self.read("out", "two.txt"), b"second")

    def test_records_read_by_the_host_are_not_judged_as_headers(self):
        # tarhost reads a pax record's data itself, to learn the member's
        # path; data of exactly one block, read right after a seek, are no
        # header the module meets, whatever their bytes 124 to 135 hold.
        body = pax_record(b"comment", b"z" * 499)
        self.assertEqual(len(body), BLOCK)
        raw = archive(member(b"././@PaxHeader", body, type_byte=b"x"), member(b"a.txt", b"alpha"),
                      member(b"b.txt", b"beta"))
        self.write("pax.tar", raw)
        for arguments in (["--all"], ["--all", "--jobs", "1"], ["b.txt"]):
            with self.subTest(" ".join(arguments)):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                extracted = self.tarhost("extract", "pax.tar", *arguments, "-C", "out")
                self.assertExit(extracted, 0)
                self.assertNotIn(b"damaged", extracted.err)
                self.assertEqual(self.read("out", "b.txt"), b"beta")

    def test_missing_end_blocks_are_no_damage(self):
        data = member(b"a.txt", b"alpha") + member(b"b.txt", b"b" * 600)
        cases = [  # label, bytes
            ("no end blocks", data),
            ("one end block", data + bytes(BLOCK)),
            ("the end blocks and a record's padding", data + bytes(20 * BLOCK)),
            ("the record's padding cut", data + bytes(2 * BLOCK + 300)),
        ]
        for label, raw in cases:
            with self.subTest(label):
                self.write("short.tar", raw)
                self.assertListed(self.tarhost("list", "short.tar"), [b"a.txt", b"b.txt"], None, 0)
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                extracted = self.tarhost("extract", "short.tar", "--all", "-C", "out")
                self.assertExit(extracted, 0)
                self.assertEqual(extracted.err, b"")
                self.assertEqual(self.read("out", "b.txt"), b"b" * 600)


def pax(body):
    """A pax header ('x') whose data are body."""
    return member(b"././@PaxHeader", body, type_byte=b"x")


def peer_exit(tool, raw, directory):
    """What a peer's extraction of raw exits with, or None without the tool."""
    program = shutil.which(tool)
    if program is None:
        return None
    os.makedirs(directory)
    with open(os.path.join(directory, os.pardir, "peer.tar"), "wb") as f:
        f.write(raw)
    return subprocess.run([program, "-xf", os.path.join(os.pardir, "peer.tar")], cwd=directory,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


class EndsAndRecordsTests(HostCase):
    """Where tar finds an archive cut or its records damaged though every
    header before is whole: named in one line, exit 2, after every whole
    member is listed and written; the peer named in each row, extracting the
    same bytes, fails too."""

    def test_damage_tar_notices(self):
        a = member(b"a.txt", b"alpha")
        b = member(b"b.txt", b"b" * 600)
        data = a + b
        size_record = pax_record(b"size", b"5000")
        cases = [  # label, bytes, listed, line, files written, extract's exit, the peer that fails too
            ("cut inside the last member's padding", data[:-100], [b"a.txt", b"b.txt"],
             b"ends inside the padding after entry 1 at byte 2460 (only 324 of its 424 bytes are there); the "
             b"archive was cut, though that entry's data are whole", ["a.txt", "b.txt"], 2, "tar"),
            ("cut where the last member's data end", data[:-424], [b"a.txt", b"b.txt"],
             b"ends inside the padding after entry 1 at byte 2136 (only 0 of its 424 bytes are there); the "
             b"archive was cut, though that entry's data are whole", ["a.txt", "b.txt"], 2, "tar"),
            ("cut inside the first end block", data + bytes(100), [b"a.txt", b"b.txt"],
             b"ends inside its end blocks at byte 2660 (only 100 of their 1024 bytes are there); the archive "
             b"was cut", ["a.txt", "b.txt"], 2, "bsdtar"),
            ("cut inside the second end block", data + bytes(BLOCK + 188), [b"a.txt", b"b.txt"],
             b"ends inside its end blocks at byte 3260 (only 700 of their 1024 bytes are there); the archive "
             b"was cut", ["a.txt", "b.txt"], 2, None),
            ("a pax header and nothing after it", data + pax(pax_record(b"path", b"c.txt")),
             [b"a.txt", b"b.txt", b"././@PaxHeader"],
             b"ends after entry 2, a record at byte 2560 that describes the member after it, and there is none; "
             b"the archive was cut", ["a.txt", "b.txt"], 2, "bsdtar"),
            ("a long name and the end blocks after it",
             data + member(b"././@LongLink", b"c" * 120 + b"\0", type_byte=b"L") + end(),
             [b"a.txt", b"b.txt", b"././@LongLink"],
             b"ends after entry 2, a record at byte 2560 that describes the member after it, and there is none; "
             b"the archive was cut", ["a.txt", "b.txt"], 2, "bsdtar"),
            ("a block that begins with a zero byte and is not empty",
             data + b"\0" + b"x" * 511 + member(b"c.txt", b"never read") + end(), [b"a.txt", b"b.txt"],
             b"a block at byte 2560 begins like the end of the archive but is not empty; what follows is not read",
             ["a.txt", "b.txt"], 2, "tar"),
            ("thirteen zero bytes", bytes(13), [],
             b"is shorter than one header (13 of its 512 bytes are there)", [], 2, "tar"),
            ("a pax length past the record's data", pax(b"99 path=c.txt\n") + data + end(),
             [b"././@PaxHeader", b"a.txt", b"b.txt"],
             b"member a.txt is refused: its pax header at byte 0 (entry 0) holds a record that is not "
             b"\"LENGTH key=value\" at byte 0 of its data (key \"path\": its length runs past the end of the "
             b"header's data)", ["b.txt"], 5, "tar"),
            ("a pax record without its newline", pax(b"13 path=c.txtX") + data + end(),
             [b"././@PaxHeader", b"a.txt", b"b.txt"],
             b"member a.txt is refused: its pax header at byte 0 (entry 0) holds a record that is not "
             b"\"LENGTH key=value\" at byte 0 of its data (key \"path\": its length does not end at a newline)",
             ["b.txt"], 5, "tar"),
            ("a pax record whose key cannot be read", pax(b"9 pathab\n") + data + end(),
             [b"././@PaxHeader", b"a.txt", b"b.txt"],
             b"member a.txt is refused: its pax header at byte 0 (entry 0) holds a record that is not "
             b"\"LENGTH key=value\" at byte 0 of its data", ["b.txt"], 5, "tar"),
            ("an empty pax mtime", data + pax(pax_record(b"path", b"c.txt") + pax_record(b"mtime", b"")) +
             member(b"c0.txt", b"gamma") + end(), [b"a.txt", b"b.txt", b"././@PaxHeader", b"c0.txt"],
             b"member c0.txt is refused: its pax header at byte 2560 (entry 2) holds \"mtime=\", which is not a "
             b"number", ["a.txt", "b.txt"], 5, "tar"),
            ("a pax size that is no number", pax(pax_record(b"size", b"12x")) + data + end(),
             [b"././@PaxHeader", b"a.txt", b"b.txt"],
             b"member a.txt is refused: its pax header at byte 0 (entry 0) holds \"size=12x\", which is not a "
             b"number", ["b.txt"], 5, "tar"),
            ("a pax uid that is no number", pax(pax_record(b"uid", b"abc")) + data + end(),
             [b"././@PaxHeader", b"a.txt", b"b.txt"],
             b"member a.txt is refused: its pax header at byte 0 (entry 0) holds \"uid=abc\", which is not a "
             b"number", ["b.txt"], 5, "tar"),
            ("a pax gid beyond 32 bits", data + pax(pax_record(b"gid", b"4294967296")) +
             member(b"c.txt", b"gamma") + end(), [b"a.txt", b"b.txt", b"././@PaxHeader", b"c.txt"],
             b"member c.txt is refused: its pax header at byte 2560 (entry 2) holds \"gid=4294967296\", which is "
             b"not a number", ["a.txt", "b.txt"], 5, "tar"),
            ("a pax header larger than tarhost reads",
             data + pax(pax_record(b"path", b"p" * (1 << 20))) + member(b"c.txt", b"gamma") + end(),
             [b"a.txt", b"b.txt", b"././@PaxHeader", b"c.txt"],
             b"member c.txt is refused: its pax header at byte 2560 (entry 2) holds 1048590 bytes, more than the "
             b"1048576 a record may have", ["a.txt", "b.txt"], 5, "bsdtar"),
            ("data the archive does not hold by their pax size",
             data + header(b"././@PaxHeader", len(size_record), type_byte=b"x") + padded(size_record) +
             header(b"big.bin", 0) + b"z" * 1000, [b"a.txt", b"b.txt", b"././@PaxHeader", b"big.bin"],
             b"ends inside entry 3 at byte 5096 (only 1000 of its 5000 bytes are there)", ["a.txt", "b.txt"], 5,
             "tar"),
        ]
        for label, raw, names, line, files, code, peer in cases:
            with self.subTest(label):
                self.write("d.tar", raw)
                listing = self.tarhost("list", "--entries", "d.tar")
                self.assertExit(listing, 2)
                self.assertEqual([l.split(b"  ")[-1] for l in listing.out.splitlines()], names)
                # A record the walk will not take refuses its member, named where
                # the walk meets it; damage that ends the archive comes last.
                refused = line.startswith(b"member ")
                if refused:
                    self.assertEqual(listing.err, b"tarhost: d.tar: " + line + b"\n" + counted(len(names)))
                else:
                    self.assertEqual(listing.err, counted(len(names)) + b"tarhost: d.tar: " + line + b"\n")
                out = self.path("out-%d" % cases.index((label, raw, names, line, files, code, peer)))
                os.mkdir(out)
                extracted = self.tarhost("extract", "d.tar", "--all", "-C", out)
                self.assertExit(extracted, code)
                if refused:
                    self.assertIn(b": " + line + b"\n", extracted.err)
                else:
                    self.assertTrue(extracted.err.endswith(b"tarhost: d.tar: " + line + b"\n"), extracted)
                self.assertEqual(sorted(os.listdir(out)), files)
                if "b.txt" in files:
                    self.assertEqual(self.read(out, "b.txt"), b"b" * 600)
                # Never written empty: a member refused is not there at all.
                self.assertNotIn("big.bin", os.listdir(out))
                if peer is not None:
                    said = peer_exit(peer, raw, self.path("peer-%d" % cases.index((label, raw, names, line,
                                                                                    files, code, peer))))
                    if said is not None:
                        self.assertNotEqual(said, 0, "%s extracts it without complaint" % peer)

    def test_records_read_as_tar_reads_them(self):
        # Consecutive pax headers: the later replaces the earlier as a whole.
        # A zero byte inside a value ends it; an empty path removes the key.
        # Each row's tree is what tar -xf makes of it.
        cases = [  # label, bytes, the files extracted
            ("two pax headers, the later path wins",
             archive(pax(pax_record(b"path", b"first.txt")), pax(pax_record(b"path", b"second.txt")),
                     member(b"own.txt", b"data")), ["second.txt"]),
            ("the later pax header holds no path",
             archive(pax(pax_record(b"path", b"first.txt")), pax(pax_record(b"comment", b"c")),
                     member(b"own.txt", b"data")), ["own.txt"]),
            ("a zero byte inside a path", archive(pax(pax_record(b"path", b"ab\0cd")), member(b"own.txt", b"data")),
             ["ab"]),
        ]
        for label, raw, files in cases:
            with self.subTest(label):
                index = [c[0] for c in cases].index(label)
                self.write("r.tar", raw)
                out = self.path("out-%d" % index)
                os.mkdir(out)
                extracted = self.tarhost("extract", "r.tar", "--all", "-C", out)
                self.assertExit(extracted, 0)
                self.assertEqual(sorted(os.listdir(out)), files)
                self.assertEqual(self.read(out, files[0]), b"data")
                tar = shutil.which("tar")
                if tar is not None:
                    peer = self.path("tar-%d" % index)
                    os.mkdir(peer)
                    subprocess.run([tar, "-xf", self.path("r.tar")], cwd=peer, check=True)
                    self.assertEqual(sorted(os.listdir(peer)), files)


if __name__ == "__main__":
    unittest.main()
