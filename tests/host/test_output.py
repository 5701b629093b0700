#!/usr/bin/env python3
"""The host suite's output group: standard output for pipes and programs."""
import os
import shutil
import unittest

from harness import HostCase, WINDOWS, archive, counted, is_utf8, member


class OutputTests(HostCase):
    def test_standard_output_holds_one_line_per_entry(self):
        for count in (0, 1, 3, 1000):
            with self.subTest(entries=count):
                self.write("n.tar", archive(*(member(b"f%04d" % i, b"x") for i in range(count))))
                result = self.tarhost("list", "--entries", "n.tar")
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
                    written = os.listdir(self.path("out", "dir"))
                    self.assertEqual(len(written), 1, written)
                    self.assertEqual(self.read("out", "dir", written[0]), b"content %d" % index)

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


if __name__ == "__main__":
    unittest.main()
