#!/usr/bin/env python3
"""The host suite's listing group: what list prints, as text and as JSON."""
import json
import os
import shutil
import unittest

from harness import (BLOCK, EXTENDED_WRITER, HostCase, WARNING_LINE, WINDOWS, archive, counted, counted_members,
                     date_text, display, header, is_utf8, json_name, listed, member, run)
from tar_blocks import pax_record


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
        # list --entries: every header as the module lists it.
        result = self.tarhost("list", "--entries", "a.tar")
        self.assertExit(result, 0)
        self.assertEqual(result.err, counted(len(entries)))
        expected = b""
        for index, (name, data, fields) in enumerate(entries):
            date = b" " * 16 if "time_field" in fields else date_text(fields.get("mtime", 1700000000)).encode()
            expected += b"%d  %s  %4d  %s\n" % (index, date, len(data), display(name))
        self.assertEqual(result.out, expected)
        # list: each member's path, as tar -tf prints it.
        result = self.tarhost("list", "a.tar")
        self.assertExit(result, 0)
        self.assertEqual(result.err, counted_members(len(entries)))
        self.assertEqual(result.out, b"".join(name + b"\n" for name, _, _ in entries))

    def test_json_parses_back_to_the_same_entries(self):
        names = [b'quote"and\\backslash', b"tab\there", b"ctl\x01\x1f\x7fend", b"latin1-\xe9-byte",
                 "utf8-é-€-😀".encode(), b"cut-\xe2\x82", b"overlong-\xc0\xaf", b"surrogate-\xed\xa0\x80"]
        self.write("a.tar", archive(*(member(n, b"%d" % i, mtime=1700000000 + 60 * i)
                                      for i, n in enumerate(names)),
                                    member(b"undated", time_field=b"\0" * 12)))
        # What tarhost reads of each header itself: the type, the mode, the
        # path (here the name) and the link target.
        read = {"type": "-", "mode": "0644", "link": None}
        expected = [{"entry": i, "name": json_name(n), "date": date_text(1700000000 + 60 * i),
                     "size": len(b"%d" % i), **read, "path": json_name(n), "mtime": 1700000000 + 60 * i}
                    for i, n in enumerate(names)]
        for entry, name in zip(expected, names):
            if not is_utf8(name):
                entry["name_hex"] = name.hex()
                entry["path_hex"] = name.hex()
        expected.append({"entry": len(names), "name": "undated", "date": None, "size": 0, **read, "path": "undated",
                         "mtime": None})
        self.assertEqual(self.listing("a.tar"), expected)
        # --entries --json: one object per header, as the module lists it.
        entries = self.tarhost("list", "--entries", "--json", "a.tar")
        self.assertExit(entries, 0)
        self.assertEqual(json.loads(entries.out),
                         [{k: e[k] for k in e if k in ("entry", "name", "name_hex", "date", "size")} for e in expected])

    def test_long_listing_shows_what_tarhost_reads_of_each_header(self):
        """-l: the type letter and permission bits as tar -tv shows them, the
        full path, and "-> target" for links; the module's columns before."""
        long_path = b"docs/" + b"chapter-" * 15 + b"/last.txt"
        pax = pax_record(b"path", long_path)
        self.write("a.tar", archive(
            member(b"docs/", type_byte=b"5", mode=0o750),
            member(b"docs/run.sh", b"#!", mode=0o4755),
            header(b"docs/link", 0, type_byte=b"2", link=b"run.sh"),
            header(b"docs/hard", 0, type_byte=b"1", link=b"docs/run.sh"),
            header(b"PaxHeaders/last.txt", len(pax), type_byte=b"x") + pax + b"\0" * (-len(pax) % BLOCK),
            member(long_path[:100], b"long"),
            header(b"fifo", 0, type_byte=b"6", mode=0o600)))
        date = date_text(1700000000).encode()
        expected = [
            b"drwxr-x---  0  %s  docs/" % date,
            b"-rwsr-xr-x  2  %s  docs/run.sh" % date,
            b"lrw-r--r--  0  %s  docs/link -> run.sh" % date,
            b"hrw-r--r--  0  %s  docs/hard -> docs/run.sh" % date,
            b"-rw-r--r--  4  %s  " % date + long_path,
            b"prw-------  0  %s  fifo" % date,
        ]
        # -v is -l, as tar -tvf is; the pax header is no line of its own.
        for flag in ["-l", "-v"]:
            with self.subTest(flag):
                result = self.tarhost("list", flag, "a.tar")
                self.assertExit(result, 0)
                self.assertEqual(result.err, counted_members(6))
                self.assertEqual(result.out.splitlines(), expected)
        both = self.tarhost("list", "-l", "--json", "a.tar")
        self.assertExit(both, 1)

    def test_text_listing_keeps_one_line_per_entry(self):
        names = [b"line\nbreak", b"back\\slash", b"del\x7fchar", b"plain"]
        self.write("a.tar", archive(*(member(n) for n in names)))
        result = self.tarhost("list", "a.tar")
        self.assertExit(result, 0)
        lines = result.out.split(b"\n")[:-1]
        self.assertEqual(len(lines), len(names))
        for line, name in zip(lines, names):
            self.assertEqual(line, listed(name))

    def test_every_member_is_listed_beyond_the_modules_thousand_entries(self):
        # The module lists at most 1000 entries; tarhost hands it the archive
        # a window at a time, and no note is left to make.
        for members in [999, 1000, 1001, 2500]:
            with self.subTest(members=members):
                self.write("many.tar", archive(*(header(b"m%05d" % i, 0) for i in range(members))))
                result = self.tarhost("list", "many.tar")
                self.assertExit(result, 0)
                self.assertEqual(result.out, b"".join(b"m%05d\n" % i for i in range(members)))
                self.assertEqual(result.err, counted_members(members))
                entries = self.tarhost("list", "--entries", "many.tar")
                self.assertExit(entries, 0)
                lines = entries.out.splitlines()
                self.assertEqual(len(lines), members)
                self.assertEqual(lines[-1].split()[0], b"%d" % (members - 1))
                self.assertEqual(lines[-1].split()[-1], b"m%05d" % (members - 1))

    def test_archives_without_entries(self):
        for label, data in [("end blocks only", b"\0" * 1024), ("empty file", b"")]:
            with self.subTest(label):
                self.write("e.tar", data)
                text = self.tarhost("list", "e.tar")
                self.assertExit(text, 0)
                self.assertEqual(text.out, b"")
                self.assertEqual(text.err, counted_members(0))
                self.assertEqual(self.listing("e.tar"), [])

    def test_damaged_size_field_ends_the_listing_before_the_module_meets_it(self):
        # tarhost's walk finds it first: the module lists the entries before
        # it and never warns (on Windows, never shows its box).
        self.write("bad.tar", archive(member(b"good.txt", b"fine"),
                                      member(b"bad.txt", b"1", size_field=b"00000000009\0"),
                                      member(b"after.txt", b"never listed")))
        line = (b"tarhost: bad.tar: damaged header at byte 1024 (entry 1): its size field is not a number; the "
                b"entries before it are listed\n")
        for args in [("list", "bad.tar"), ("list", "--json", "bad.tar")]:
            with self.subTest(args=args):
                result = self.tarhost(*args)
                self.assertExit(result, 2)
                self.assertEqual(result.err, (b"" if "--json" in args else counted_members(1)) + line)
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
                        self.assertEqual(self.read("out", *name.decode().split("/")), content)
                self.assertExit(self.tarhost("extract", "a.tar", "-C", "out", str(len(before))), 0)
                self.assertEqual(self.read("out", "legacy", "old.txt"), b"written in the extended layout\n")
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


if __name__ == "__main__":
    unittest.main()
