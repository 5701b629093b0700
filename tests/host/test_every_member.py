#!/usr/bin/env python3
"""The host suite's every-member group: archives of every size and form that
people hold, made here (by the system tar where it makes them, else block by
block), listed and extracted by tarhost and compared with what GNU tar lists
and writes.  Archives of 2 GiB and more are sparse on disk: their data are
holes made with truncate, never written."""
import os
import re
import shutil
import subprocess
import tarfile
import unittest

from harness import BLOCK, HostCase, WINDOWS, archive, header, member
from tar_blocks import pax_record

TAR = shutil.which("tar")


def padded(data):
    return data + b"\0" * (-len(data) % BLOCK)


def tree_of(root):
    """Every path below root with what it is: a file's bytes, a link's
    target, or a directory."""
    found = {}
    for here, directories, files in os.walk(root):
        for name in directories + files:
            path = os.path.join(here, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[key] = ("dir",)
            else:
                with open(path, "rb") as f:
                    found[key] = ("file", f.read())
    return found


def tar_long(path, *members):
    """(type and mode, size, path) of each line tar -tvf prints."""
    out = subprocess.run([TAR, "-tvf", path, *members], stdout=subprocess.PIPE, check=True).stdout
    rows = []
    for line in out.splitlines():
        fields = line.split(None, 5)
        rows.append((fields[0], int(fields[2]), fields[5].split(b" -> ")[0]))
    return rows


def our_long(out):
    """(type and mode, size, path) of each line list -l prints."""
    rows = []
    for line in out.splitlines():
        fields = re.split(rb" {2,}", line.strip(), maxsplit=3)
        rows.append((fields[0], int(fields[1]), fields[3].split(b" -> ")[0]))
    return rows


@unittest.skipIf(TAR is None or WINDOWS, "needs the system tar")
class EveryMemberTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("ours"))
        os.mkdir(self.path("theirs"))

    def compare(self, name, tar_members=(), refused=()):
        """list against tar -tf, list -l against tar -tvf, extract --all
        against tar -xf; the members tarhost refuses are named, exit 5, and
        left out of tar's tree for the comparison."""
        listed = self.tarhost("list", name)
        self.assertExit(listed, 0)
        tar_t = subprocess.run([TAR, "-tf", self.path(name)], stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(listed.out, tar_t)
        long = self.tarhost("list", "-l", name)
        self.assertExit(long, 0)
        self.assertEqual(our_long(long.out), tar_long(self.path(name)))
        extracted = self.tarhost("extract", name, "-C", "ours", "--all")
        self.assertExit(extracted, 5 if refused else 0)
        for path in refused:
            self.assertIn(b"member %s is " % path, extracted.err)
        subprocess.run([TAR, "-xf", self.path(name), "-C", self.path("theirs"), *tar_members], check=True)
        theirs = tree_of(self.path("theirs"))
        ours = tree_of(self.path("ours"))
        # tar makes the directories on the way to a member it writes; tarhost
        # makes none for a member it refuses.
        for path in refused:
            parent = os.path.dirname(path.decode())
            while parent and parent not in ours:
                theirs.pop(parent, None)
                parent = os.path.dirname(parent)
        self.assertEqual(ours, theirs)
        return listed

    def test_two_and_a_half_thousand_members_in_each_form(self):
        os.mkdir(self.path("src"))
        # Paths past 100 bytes (long names, pax paths, the ustar prefix), the
        # names in them within ustar's 100.
        for i in range(2500):
            directory = self.path("src", "d%02d" % (i % 40), "sub-" * 15)
            os.makedirs(directory, exist_ok=True)
            with open(os.path.join(directory, "f%04d-%s.txt" % (i, "n" * (i % 80))), "wb") as f:
                f.write(b"member %d\n" % i * (i % 5))
        for form in ("gnu", "posix", "ustar"):
            with self.subTest(form=form):
                name = form + ".tar"
                # ustar takes no name over 256 bytes: the names stay shorter.
                subprocess.run([TAR, "--format=" + form, "-cf", self.path(name), "-C", self.path("src"), "."],
                               check=True)
                listed = self.compare(name)
                self.assertEqual(listed.err, b"%d members\n" % (2500 + 81))
                shutil.rmtree(self.path("ours"))
                shutil.rmtree(self.path("theirs"))
                os.mkdir(self.path("ours"))
                os.mkdir(self.path("theirs"))

    def test_headers_the_module_would_misread(self):
        long_name = b"dir/" + b"x" * 95 + b"/file-after-the-slash.txt"
        assert long_name[99:100] == b"/"
        size_record = pax_record(b"size", b"999")
        path_record = pax_record(b"path", long_name)
        base256 = bytearray(header(b"base256.bin", 700))
        base256[124:136] = b"\x80" + b"\0" * 9 + (700).to_bytes(2, "big")
        base256[148:156] = b" " * 8
        base256[148:155] = b"%06o\0" % sum(base256)
        parts = [
            member(b"first.txt", b"first"),
            # A pax size that differs from the header's: the header says 684.
            header(b"PaxHeaders/sized", len(size_record), type_byte=b"x") + padded(size_record),
            header(b"sized.bin", 684) + padded(bytes(range(256)) * 3 + b"z" * 231),
            member(b"second.txt", b"second"),
            # A GNU long name cut at a slash in the member's own header.
            header(b"././@LongLink", len(long_name) + 1, type_byte=b"L") + padded(long_name + b"\0"),
            header(long_name[:100], 9, type_byte=b"0") + padded(b"gnu long\n"),
            # The same in pax form.
            header(b"PaxHeaders/long", len(path_record), type_byte=b"x") + padded(path_record),
            header(long_name[:100], 9, type_byte=b"0") + padded(b"pax long\n"),
            # A base-256 size.
            bytes(base256) + padded(b"b" * 700),
            member(b"last.txt", b"last"),
        ]
        self.write("misread.tar", archive(*parts))
        listed = self.compare("misread.tar")
        self.assertIn(b"sized.bin\n", listed.out)
        self.assertEqual(self.read("ours", "sized.bin"), bytes(range(256)) * 3 + b"z" * 231)
        self.assertEqual(self.read("ours", *long_name.decode().split("/")), b"pax long\n")

    def test_a_record_the_walk_will_not_take_refuses_its_member_alone(self):
        malformed = b"12 path=ab\n"  # its length says 12, it has 11
        too_large = pax_record(b"path", b"p" * (1 << 20))
        self.write("refused.tar", archive(
            member(b"a.txt", b"a"),
            header(b"PaxHeaders/b", len(malformed), type_byte=b"x") + padded(malformed),
            member(b"b.txt", b"b"),
            header(b"PaxHeaders/c", len(too_large), type_byte=b"x") + padded(too_large),
            member(b"c.txt", b"c"),
            member(b"d.txt", b"d")))
        named = [b"tarhost: refused.tar: member b.txt is refused: its pax header at byte 1024 (entry 1) holds a "
                 b"record that is not \"LENGTH key=value\" at byte 0 of its data (key \"path\": its length runs past "
                 b"the end of the header's data)",
                 b"tarhost: refused.tar: member c.txt is refused: its pax header at byte 3072 (entry 3) holds "
                 b"%d bytes, more than the 1048576 a record may have" % len(too_large)]
        listed = self.tarhost("list", "refused.tar")
        self.assertExit(listed, 2)
        self.assertEqual(listed.out, b"a.txt\nb.txt\nc.txt\nd.txt\n")
        self.assertEqual(listed.err.splitlines(), named + [b"4 members"])
        extracted = self.tarhost("extract", "refused.tar", "--all", "-C", "ours")
        self.assertExit(extracted, 5)
        self.assertEqual(sorted(os.listdir(self.path("ours"))), ["a.txt", "d.txt"])
        self.assertEqual(len(extracted.err.splitlines()), 2, extracted)

    def test_gnu_sparse_members_with_extension_blocks(self):
        os.mkdir(self.path("src"))
        with open(self.path("src", "holes.img"), "wb") as f:
            for i in range(40):  # more pieces than the header's four: extension blocks
                f.seek(i * 65536)
                f.write(b"piece %d" % i)
            f.truncate(40 * 65536)
        for i in range(3):
            with open(self.path("src", "after%d.txt" % i), "wb") as f:
                f.write(b"after %d\n" % i)
        subprocess.run([TAR, "--format=gnu", "--sparse", "-cf", self.path("sparse.tar"), "-C", self.path("src"),
                        "holes.img", "after0.txt", "after1.txt", "after2.txt"], check=True)
        listed = self.tarhost("list", "sparse.tar")
        self.assertExit(listed, 0)
        self.assertEqual(listed.out, b"holes.img\nafter0.txt\nafter1.txt\nafter2.txt\n")
        self.assertEqual(our_long(self.tarhost("list", "-l", "sparse.tar").out), tar_long(self.path("sparse.tar")))
        extracted = self.tarhost("extract", "sparse.tar", "-C", "ours", "--all")
        self.assertExit(extracted, 5)
        self.assertIn(b"holes.img", extracted.err)
        self.assertEqual(sorted(os.listdir(self.path("ours"))), ["after0.txt", "after1.txt", "after2.txt"])
        self.assertEqual(self.read("ours", "after2.txt"), b"after 2\n")

    def sparse_archive(self, name, members):
        """An archive of (path, size, data) whose data beyond what is given
        are holes: written block by block, the holes made by seeking."""
        with open(self.path(name), "wb") as f:
            for path, size, data in members:
                info = tarfile.TarInfo(path)
                info.size = size
                info.mtime = 1700000000
                f.write(info.tobuf(format=tarfile.GNU_FORMAT))
                f.write(data)
                f.seek(size - len(data) + (-size % BLOCK), os.SEEK_CUR)
            f.write(b"\0" * 1024)

    def test_members_of_2_gib_and_archives_over_4_gib(self):
        self.sparse_archive("large.tar", [
            ("small1.txt", 6, b"small1"),
            ("huge/three-gib.bin", 3 * 2 ** 30, b""),
            ("small2.txt", 6, b"small2"),
            ("two-gib.bin", 2 ** 31, b""),
            ("beyond/4gib.txt", 11, b"past 4 GiB\n"),
        ])
        self.assertGreater(os.path.getsize(self.path("large.tar")), 4 * 2 ** 30)
        # The small members only, for tar: it would write 5 GiB of zeros.
        self.compare("large.tar", tar_members=["small1.txt", "small2.txt", "beyond/4gib.txt"],
                     refused=[b"huge/three-gib.bin", b"two-gib.bin"])
        extracted = self.tarhost("extract", "large.tar", "-C", "ours", "two-gib.bin")
        self.assertExit(extracted, 5)
        self.assertIn(b"member two-gib.bin is 2.0 GiB; the module reads members under 2 GiB", extracted.err)
        by_index = self.tarhost("extract", "large.tar", "-C", "ours", "4")
        self.assertExit(by_index, 0)
        self.assertEqual(self.read("ours", "beyond", "4gib.txt"), b"past 4 GiB\n")

    def test_past_a_windows_edge(self):
        # 1,500 members with a pax header each: 3,000 entries, three windows.
        parts = []
        for i in range(1500):
            path = b"tree/%s/m%04d.txt" % (b"low" if i < 700 else b"high", i)
            record = pax_record(b"path", path)
            parts.append(header(b"PaxHeaders/m", len(record), type_byte=b"x") + padded(record))
            parts.append(member(b"m%04d" % i, b"bytes of %d\n" % i))
        self.write("wide.tar", archive(*parts))
        for request in ("2401", "tree/high/m1200.txt"):
            with self.subTest(request=request):
                shutil.rmtree(self.path("ours"))
                os.mkdir(self.path("ours"))
                result = self.tarhost("extract", "wide.tar", "-C", "ours", request)
                self.assertExit(result, 0)
                self.assertEqual(tree_of(self.path("ours")), {
                    "tree": ("dir",), os.path.join("tree", "high"): ("dir",),
                    os.path.join("tree", "high", "m%04d.txt" % (1200 if "/" in request else 1200)):
                        ("file", b"bytes of 1200\n")})
        # A directory across two windows brings everything below it.
        shutil.rmtree(self.path("ours"))
        os.mkdir(self.path("ours"))
        result = self.tarhost("extract", "wide.tar", "-C", "ours", "tree/high/")
        self.assertExit(result, 0)
        names = sorted(os.listdir(self.path("ours", "tree", "high")))
        self.assertEqual(names, ["m%04d.txt" % i for i in range(700, 1500)])
        self.assertEqual(self.read("ours", "tree", "high", "m1499.txt"), b"bytes of 1499\n")
        entries = self.tarhost("list", "--entries", "wide.tar")
        self.assertExit(entries, 0)
        lines = entries.out.splitlines()
        self.assertEqual(len(lines), 3000)
        self.assertEqual(lines[2401].split()[0], b"2401")


if __name__ == "__main__":
    unittest.main()
