#!/usr/bin/env python3
"""tarview as a user meets it, on a virtual screen (Xvfb) under Wine.

The window is driven with xdotool as a person drives it (keys, clicks on
the column headers), and read back from its controls by view_probe.exe,
which asks the list view, the status bar and the boxes for their texts
from another process.  What it shows is compared with what tarhost.exe
lists and extracts from the same archives.  Screenshots of each state go
to the artifacts directory.  The probe, press and wait steps are gui.py's,
and every wait is bounded.

  test_tarview.py --session tools/wine-session --prefix WINEPREFIX
                  --tarview tarview.exe --tarhost tarhost.exe
                  --probe view_probe.exe --work DIR --artifacts DIR
                  [unittest arguments, e.g. -v ListingTests]
"""
import argparse
import gzip
import json
import lzma
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import unittest
import zipfile

# A run by hand leaves no bytecode in the source tree either.
sys.dont_write_bytecode = True

import xdnd
from gui import Screen, click, every, first, key, probe, screenshot, texts, type_text, wait_until, windows, \
    wine, x_windows
import gui

OPTIONS = None
BLOCK = 512
MARKER = b"Quorvendalix - Extended TAR Format"
WARNING_CAPTION = "Veltrane TAR speed reader"
# The folder pickers' titles.
ALL_INTO = "Extract all into"
SELECTED_INTO = "Extract selected into"
# A Win32 build without xz's, zstd's, bzip2's and lz4's libraries reads gzip
# alone, and its Open dialog offers only what it reads.
GZIP_ONLY = os.environ.get("TARVIEW_GZIP_ONLY") == "1"
OPEN_FILTER = "TAR archives (*.tar;*.tar.gz;*.tgz%s)" % (
    "" if GZIP_ONLY else ";*.tar.xz;*.txz;*.tar.zst;*.tzst;*.tar.bz2;*.tbz2;*.tbz;*.tar.lz4")



# --- archives built here ------------------------------------------------------

def ustar_member(name, data=b"", mtime=1700000000, layout=tarfile.USTAR_FORMAT, **fields):
    """A member as tarfile writes it: ustar, or with layout pax or GNU
    records before its header for what ustar cannot hold."""
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = mtime
    for key, value in fields.items():
        setattr(info, key, value)
    return info.tobuf(format=layout, encoding="utf-8", errors="surrogateescape") + data + \
        b"\0" * (-len(data) % BLOCK)


def raw_member(name, data=b"", size_field=None, time_field=None, extended=False):
    """A header written byte by byte, for what tarfile will not write: an
    empty time field, a control character in the name, the extended layout."""
    block = bytearray(BLOCK)
    block[0:len(name)] = name
    size = b"%011o\0" % len(data) if size_field is None else size_field
    mtime = b"%011o\0" % 1700000000 if time_field is None else time_field
    if extended:
        block[260:260 + len(MARKER)] = MARKER
        block[332:344] = size
        block[344:356] = mtime
    else:
        block[100:108] = b"0000644\0"
        block[124:136] = size
        block[136:148] = mtime
        block[156:157] = b"0"
        block[257:265] = b"ustar\x0000"
        block[148:156] = b" " * 8
        block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block) + data + b"\0" * (-len(data) % BLOCK)


def write_archive(path, *members):
    with open(path, "wb") as out:
        out.write(b"".join(members) + b"\0" * (2 * BLOCK))
    return path


def sparse_member_archive(path, big_size):
    """first.txt, big.bin of big_size zero bytes that take no disk space,
    last.txt."""
    with open(path, "wb") as out:
        out.write(ustar_member("first.txt", b"first\n"))
        info = tarfile.TarInfo("big.bin")
        info.size = big_size
        info.mtime = 1700000000
        out.write(info.tobuf(format=tarfile.USTAR_FORMAT))
        out.seek(big_size, os.SEEK_CUR)
        out.write(ustar_member("last.txt", b"last\n"))
        out.write(b"\0" * (2 * BLOCK))
    return path


def tarhost(*arguments):
    done = wine(OPTIONS.tarhost, *arguments, display=False)
    return done.returncode, done.stdout, done.stderr


def tarhost_said(err):
    """tarhost's lines on standard error, without their "tarhost: "."""
    return [line[len("tarhost: "):] for line in err.decode("utf-8").replace("\r\n", "\n").split("\n")
            if line.startswith("tarhost: ")]


LISTING_LINE = re.compile(rb"^ *(\d+)  (.{16})  +(\d+)  (.*)$")
# list -l: the same columns, then tar -tv's type letter and mode, then the
# path as the host reads it (with " -> TARGET" for links).
LONG_LINE = re.compile(rb"^ *(\d+)  (.{16})  +(\d+)  (.)[-rwxsStT?]{9}  (.*)$")

# The Type column's words for the type letters of tarhost's list -l.
TYPE_NAMES = {"-": "File", "d": "Directory", "l": "Symbolic link", "h": "Hard link", "c": "Character device",
              "b": "Block device", "p": "FIFO", "x": "Record", "g": "Record", "L": "Record", "K": "Record",
              "V": "Volume label", "S": "Sparse file", "M": "Continuation", "?": "Unknown"}


def tarhost_listing(archive, code_wanted=0):
    """tarhost list --entries' lines (every header, as the module lists it) as
    (date, size, name) with the name as text."""
    code, out, err = tarhost("list", "--entries", windows(archive))
    assert code == code_wanted, err
    rows = []
    for line in out.replace(b"\r\n", b"\n").split(b"\n"):
        if not line:
            continue
        match = LISTING_LINE.match(line)
        assert match, line
        rows.append((match.group(2).decode().strip(), int(match.group(3)),
                     match.group(4).decode("utf-8", "replace")))
    return rows


def tarhost_long_listing(archive):
    """For every header, as (type, path) with the path as text: a member's as
    tarhost list --json gives them (path and " -> TARGET" for links), a
    record's (what only describes the next member) as "Record" and the name
    list --entries gives it."""
    code, out, err = tarhost("list", "--json", windows(archive))
    assert code == 0, err
    members = {m["entry"]: m for m in json.loads(out)}
    code, out, err = tarhost("list", "--entries", "--json", windows(archive))
    assert code == 0, err
    def shown(item, key):
        """A name's bytes as tarhost's text listing shows them: control
        characters and the backslash as octal escapes."""
        raw = bytes.fromhex(item[key + "_hex"]) if key + "_hex" in item else item[key].encode()
        escaped = bytearray()
        for byte in raw:
            if byte == 0x5C:
                escaped += b"\\\\"
            elif byte < 0x20 or byte == 0x7F:
                escaped += b"\\%03o" % byte
            else:
                escaped.append(byte)
        return bytes(escaped).decode("utf-8", "replace")

    rows = []
    for entry in json.loads(out):
        member = members.get(entry["entry"])
        if member is None:
            rows.append(("Record", shown(entry, "name")))
            continue
        path = shown(member, "path") + (" -> " + shown(member, "link") if member["link"] is not None else "")
        rows.append((TYPE_NAMES[member["type"]], path))
    return rows


def status_counts(members, entries):
    """The status bar's counts of the whole archive."""
    return "%s %s (%s %s)" % (grouped(members), "member" if members == 1 else "members",
                              grouped(entries), "entry" if entries == 1 else "entries")


def tree_files(folder):
    """Every file, directory and link below folder by its path there: a
    file's bytes, a link's target, None for a directory."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[relative] = None
            else:
                with open(path, "rb") as data:
                    found[relative] = data.read()
    return found


def natural(text):
    """The order of the window's sort on names, for plain ASCII: without
    regard to case, runs of digits by their value."""
    return [(0, int(part), "") if part.isdigit() else (1, 0, part.lower()) for part in re.split(r"(\d+)", text) if part]


def grouped(number):
    """As the window writes sizes in the Wine prefix's English locale."""
    return "{:,}".format(number)


def size_text(count):
    """A size as Explorer writes one in the English locale (StrFormatByteSize):
    the exact bytes below 1 KB ("1 byte"), else three figures of the largest unit below 1,000,
    cut rather than rounded: 3,000 bytes are "2.92 KB", 105,110 "102 KB"."""
    if count < 1024:
        return "%s %s" % (grouped(count), "byte" if count == 1 else "bytes")
    for power, unit in enumerate(("KB", "MB", "GB", "TB", "PB", "EB"), 1):
        base = 1024 ** power
        if count < 1000 * base or unit == "EB":
            decimals = 2 if count < 10 * base else 1 if count < 100 * base else 0
            scaled = count * 10 ** decimals // base
            whole, part = divmod(scaled, 10 ** decimals)
            return "%d%s %s" % (whole, "." + str(part).zfill(decimals) if decimals else "", unit)


class TarviewCase(unittest.TestCase):
    """A screen and a Wine session for each group, a folder for each case,
    and the steps of a case as a person takes them: start tarview, look at
    its window, wait for it to show something, answer a box, pick a folder,
    read the summary."""
    screen = None

    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(OPTIONS.work, cls.__name__)
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.screen = Screen(cls.work)
        cls.screen.start()

    @classmethod
    def tearDownClass(cls):
        cls.screen.stop()

    def setUp(self):
        self.process = None
        self.output = None
        self.here = os.path.join(self.work, self._testMethodName)
        os.makedirs(self.here)
        # No size kept from an earlier test.
        self.assertEqual(probe("forget")[0], 0)
        # These tests read the module's own listing: View > Archive entries,
        # kept as a person's choice of view is (test_browser.py has the folders).
        wine("reg", "add", r"HKCU\Software\tarreader\tarview", "/v", "EntriesView", "/t", "REG_DWORD", "/d", "1",
             "/f", display=False)

    def tearDown(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)
        if self.output is not None:
            self.output.close()
        # Whatever this test left open goes with the session's programs.
        self.screen.restart_session()

    def path(self, *parts):
        return os.path.join(self.here, *parts)

    def folder(self, name):
        """A new, empty folder of this case."""
        path = self.path(name)
        os.makedirs(path)
        return path

    # --- tarview and its window ---

    def start(self, *arguments, program=None):
        if self.output is not None:
            self.output.close()
        self.output = open(self.path("tarview.out"), "ab")
        self.process = gui.start(program or OPTIONS.tarview, *arguments, output=self.output)

    def window(self, seconds=10):
        """The window's description (probe window)."""
        code, lines = probe("window", str(seconds))
        self.assertEqual(code, 0, "no tarview window within %d s" % seconds)
        return lines

    def wait_window(self, what, check, seconds=30):
        """The window's description once check accepts it."""
        return wait_until(seconds, what, lambda: (lambda lines: lines if check(lines) else None)(self.window()))

    def wait_for(self, field, values, what, seconds=30):
        """The window's description once its line field holds values."""
        return self.wait_window(what, lambda lines: first(lines, field) == values, seconds)

    def wait_enabled(self, what, seconds=30):
        """The window once it takes input again: a box or the summary gone."""
        return self.wait_for("enabled", ["1"], what, seconds)

    def open_window(self, archive):
        """tarview started with archive, once it shows it."""
        self.start(windows(archive))
        title = os.path.basename(archive) + " - tarview"
        return self.wait_for("title", [title], "the title \"%s\"" % title)

    def rows(self, lines):
        return every(lines, "row")

    def names(self, lines):
        return [row[0] for row in self.rows(lines)]

    def close(self):
        """File > Exit through its access keys; the process ends."""
        key("alt+f", "x")
        self.process.wait(timeout=30)
        self.assertEqual(self.process.returncode, 0)

    # --- boxes, the folder picker and the summary ---

    def box(self, title, seconds=30):
        """The box titled title, owned by tarview's window."""
        code, lines = probe("box", title, str(seconds))
        self.assertEqual(code, 0, "no box titled \"%s\" within %d s" % (title, seconds))
        self.assertEqual(first(lines, "owner"), ["tarview"])
        return lines

    def answer(self, what, press="Return", seconds=30):
        """A box or the summary answered with press; the window once it takes
        input again."""
        key(press)
        return self.wait_enabled(what, seconds)

    def message(self):
        """The one text of tarview's message box."""
        return texts(self.box("tarview"), "Static")

    def pick_folder(self, title, folder):
        """The folder picker, answered from the keyboard: the folder's path
        typed into its name field, then Enter."""
        self.box(title, 15)
        type_text(windows(folder))
        key("Return")

    def summary(self):
        code, lines = probe("summary", "60")
        self.assertEqual(code, 0, "no summary within 60 s")
        self.assertEqual(first(lines, "owner"), ["tarview"])
        return lines

    def extract(self, keys, title, folder):
        """Extract asked for by keys into folder; the summary."""
        key(*keys)
        self.pick_folder(title, folder)
        return self.summary()

    # --- tarhost beside it ---

    def tarhost_extracts(self, archive, *arguments, code=0):
        """What tarhost extracts from archive (its tree of files) and says."""
        reference = self.folder("reference")
        done, _, err = tarhost("extract", windows(archive), "-C", windows(reference), *arguments)
        if code is not None:
            self.assertEqual(done, code, err)
        return tree_files(reference), err


# --- the tests -------------------------------------------------------------------

class CommandTests(TarviewCase):
    def test_version_is_printed(self):
        done = wine(OPTIONS.tarview, "--version", display=False)
        self.assertEqual(done.returncode, 0)
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt"), "rb") as project:
            version = re.search(rb"project\(tarreader VERSION ([0-9.]+)", project.read())
        self.assertEqual(done.stdout.replace(b"\r\n", b"\n"), b"tarview " + version.group(1) + b"\n")

    def test_without_the_module_the_window_says_so(self):
        alone = self.folder("alone")
        shutil.copy(OPTIONS.tarview, alone)
        self.start(program=os.path.join(alone, "tarview.exe"))
        code, lines = probe("box", "tarview", "30")
        self.assertEqual(code, 0)
        shown = texts(lines, "Static")
        self.assertEqual(len(shown), 1)
        self.assertTrue(shown[0].startswith("cannot load the module %s: " % windows(os.path.join(alone, "tarreader.dll"))),
                        shown[0])
        self.answer("the box gone")
        self.close()

    def test_the_window_keeps_its_size(self):
        self.start()
        self.wait_for("title", ["tarview"], "the empty window")
        self.assertEqual(probe("resize", "900", "600")[0], 0)
        self.wait_window("the new size", lambda lines: first(lines, "frame")[2:] == ["900", "600"])
        self.close()
        self.start()
        lines = self.wait_for("title", ["tarview"], "the window")
        self.assertEqual(first(lines, "frame")[2:], ["900", "600"])
        self.close()


class ListingTests(TarviewCase):
    """The rows the list view holds are what tarhost lists."""

    def archives(self):
        """(file name, archive, the status bar's note)."""
        long_name = "deeply/nested/folder/with/a/rather/long/path/and/a-long-file-name.txt"
        many = [ustar_member("file%04d.txt" % i, b"x" * (i % 7)) for i in range(1200)]
        return [
            ("system-tar.tar", self.system_tar_archive(), None),
            ("names.tar", write_archive(
                self.path("names.tar"),
                ustar_member(long_name, b"long\n"),
                ustar_member("caf\u00e9 \u65e5\u672c.txt", b"utf-8\n"),
                raw_member(b"tab\there.txt", b"tab\n"),
                raw_member(b"back\\slash.txt", b"\\\n"),
                raw_member(b"no-date.txt", b"undated\n", time_field=b" " * 12),
                raw_member(b"extended layout member", b"extended\n" * 100, extended=True),
                ustar_member("millions.bin", b"\0" * 1234567)), None),
            ("kinds.tar", write_archive(
                self.path("kinds.tar"),
                ustar_member("tree/", type=tarfile.DIRTYPE, mode=0o755),
                ustar_member("tree/file.txt", b"file\n"),
                ustar_member("tree/symbolic", type=tarfile.SYMTYPE, linkname="file.txt"),
                ustar_member("tree/hard", type=tarfile.LNKTYPE, linkname="tree/file.txt"),
                ustar_member("tree/pipe", type=tarfile.FIFOTYPE),
                # A pax path record and a GNU long name: the module lists
                # each record as an entry of its own, the path is the host's.
                ustar_member("tree/" + "p" * 120 + ".txt", b"pax\n", layout=tarfile.PAX_FORMAT),
                ustar_member("tree/" + "g" * 120 + ".txt", b"gnu\n", layout=tarfile.GNU_FORMAT)), None),
            ("empty.tar", write_archive(self.path("empty.tar")), None),
            # Past the module's 1,000 entries: every member is listed.
            ("many.tar", write_archive(self.path("many.tar"), *many), None),
        ]

    # What the host's own reading adds, beside the module's names: the Type
    # of the row whose Path is the key.
    KINDS = {"kinds.tar": {"tree/symbolic -> file.txt": "Symbolic link", "tree/hard -> tree/file.txt": "Hard link",
                           "tree/pipe": "FIFO", "tree/" + "p" * 120 + ".txt": "File"}}

    def system_tar_archive(self):
        source = self.path("system-src")
        os.makedirs(os.path.join(source, "docs", "guides"), exist_ok=True)
        for name, size in [("docs/readme.txt", 15), ("docs/guides/install.txt", 4096), ("notes.txt", 999),
                           ("data.bin", 100000)]:
            with open(os.path.join(source, name), "wb") as out:
                out.write(bytes(range(256)) * (size // 256) + b"n" * (size % 256))
        os.symlink("guides/install.txt", os.path.join(source, "docs", "install.txt"))
        archive = self.path("system-tar.tar")
        subprocess.run(["tar", "-C", source, "-cf", archive, "docs", "notes.txt", "data.bin"], check=True, timeout=60)
        return archive

    def test_rows_are_what_tarhost_lists(self):
        for name, archive, note in self.archives():
            with self.subTest(archive=name):
                expected = tarhost_listing(archive)
                details = tarhost_long_listing(archive)
                lines = self.open_window(archive)
                if name == "system-tar.tar":
                    screenshot("tarview-loaded.png")
                    # The window alone, for the README (docs/tarview.png).
                    screenshot("tarview-window.png", first(lines, "frame"))
                self.assertEqual(first(lines, "columns"), ["Name", "Date", "Size", "Type", "Path"])
                self.assertEqual(first(lines, "rows"), [str(len(expected))])
                self.assertEqual(self.rows(lines), [[n, d, grouped(s), kind, path]
                                                    for (d, s, n), (kind, path) in zip(expected, details)])
                if name in self.KINDS:
                    kinds = {row[4]: row[3] for row in self.rows(lines)}
                    for path, kind in self.KINDS[name].items():
                        self.assertEqual(kinds[path], kind, path)
                    self.assertIn("Record", kinds.values())
                total = sum(size for _, size, _ in expected)
                records = sum(1 for kind, _ in details if kind == "Record")
                want = [status_counts(len(expected) - records, len(expected)),
                        size_text(total), windows(archive)] + ([note] if note else [])
                self.assertEqual(first(lines, "status"), want)
                self.assertEqual(first(lines, "focus"), ["SysListView32:100"])
                self.close()


class SortingTests(TarviewCase):
    """A click on a column header sorts by it; a second click reverses."""

    # (column, descending), clicked in this order.
    CLICKS = [(0, False), (0, True), (1, False), (2, False), (2, True), (3, False), (4, False), (4, True)]

    def test_header_clicks_sort_by_every_column(self):
        members = [("file10.txt", 9, 1600000000), ("File2.txt", 1000, 1500000000), ("alpha.txt", 10, 1700000000),
                   ("file1.txt", 100, 1400000000), ("beta.txt", 0, 1650000000)]
        # Paths the module cuts to the same name ("..." and their last 47
        # bytes of the header's name field): sorted by Name they keep the
        # archive's order, by Path they change places.
        long_b = "b" + "q" * 150 + "1.txt"
        long_a = "a" + "q" * 150 + "2.txt"
        archive = write_archive(
            self.path("sort.tar"),
            *[ustar_member(name, b"s" * size, mtime=mtime) for name, size, mtime in members],
            ustar_member("zoo/", type=tarfile.DIRTYPE, mtime=1450000000),
            ustar_member("link", type=tarfile.SYMTYPE, linkname="alpha.txt", mtime=1550000000),
            ustar_member(long_b, b"b" * 3, mtime=1420000000, layout=tarfile.PAX_FORMAT),
            ustar_member(long_a, b"a" * 4, mtime=1430000000, layout=tarfile.PAX_FORMAT))
        lines = self.open_window(archive)
        centres = {int(values[0]): (int(values[1]), int(values[2])) for values in every(lines, "header")}
        shown = self.rows(lines)
        names = [row[0] for row in shown]
        self.assertEqual(names[-1], names[-3], "the long paths do not share the module's name")

        def date(row):
            month, day, year, hour, minute = (int(part) for part in re.findall(r"\d+", row[1]))
            return (year, month, day, hour, minute)

        keys = [lambda row: natural(row[0]), date, lambda row: int(row[2].replace(",", "")),
                lambda row: natural(row[3]), lambda row: natural(row[4])]
        # Equal rows keep the archive's order; reversed is the same list read
        # from the bottom.
        orders = {column: sorted(shown, key=keys[column]) for column in range(5)}
        self.assertNotEqual([row[4] for row in orders[0]], [row[4] for row in orders[4]])
        for column, descending in self.CLICKS:
            order = orders[column][::-1] if descending else orders[column]
            arrows = ["none"] * 5
            arrows[column] = "down" if descending else "up"
            with self.subTest(column=column, arrows=arrows):
                click(*centres[column])
                lines = self.wait_window("the order by column %d" % column,
                                         lambda lines: self.rows(lines) == order, seconds=10)
                self.assertEqual(first(lines, "sort"), arrows)
                if column == 2 and not descending:
                    screenshot("tarview-sorted.png")
        self.close()


class KeyboardTests(TarviewCase):
    """Arrows, Home and End, type-ahead, Ctrl+A, and the menus' access keys."""

    NAMES = ["alpha.txt", "beta.txt", "gamma.txt", "readme.txt", "zeta.txt"]
    # (keys pressed, or text typed, in turn; the focused row then; how many
    # rows are selected then, where that is checked).
    MOVES = [(["End"], None, 4, None), (["Home"], None, 0, None), (["Down", "Down"], None, 2, None),
             (["Up"], None, 1, None), (None, "rea", 3, "1"), (["ctrl+a"], None, None, "5")]

    def test_moving_in_the_list(self):
        archive = write_archive(self.path("keys.tar"), *[ustar_member(name, b"k") for name in self.NAMES])
        self.open_window(archive)
        for keys, typed, row, selected in self.MOVES:
            if keys:
                key(*keys)
            else:
                type_text(typed)
            want = {"focused-row": [str(row)] if row is not None else None, "selected": [selected] if selected else None}
            self.wait_window("%s to row %s, %s selected" % (keys or typed, row, selected), lambda lines: all(
                first(lines, field) == values for field, values in want.items() if values is not None), seconds=10)
        # Alt+H opens Help, A its About box.
        key("alt+h", "a")
        self.box("About tarview", 10)
        self.answer("the About box gone", seconds=10)
        self.close()


class ExtractionTests(TarviewCase):
    """Extract all and Extract selected, driven from the keyboard; the files
    are what tarhost writes."""

    def make_archive(self, again=False):
        """a/, b/, docs/ and two files at the top; with again, empty.txt
        once more at the end, with data."""
        source = self.path("src")
        for folder in ("a", "b", "docs"):
            os.makedirs(os.path.join(source, folder), exist_ok=True)
        contents = {"a/same.txt": b"from a\n", "b/same.txt": b"from b, left out\n", "docs/readme.txt": b"read me\n",
                    "data.bin": os.urandom(300000), "empty.txt": b""}
        for name, data in contents.items():
            with open(os.path.join(source, name), "wb") as out:
                out.write(data)
        os.symlink("readme.txt", os.path.join(source, "docs", "link.txt"))
        archive = self.path("mixed.tar")
        subprocess.run(["tar", "--format=ustar", "-C", source, "-cf", archive, "a", "b", "docs", "data.bin",
                        "empty.txt"], check=True, timeout=60)
        if again:
            later = self.folder("later")
            with open(os.path.join(later, "empty.txt"), "wb") as out:
                out.write(b"no longer empty\n")
            subprocess.run(["tar", "--format=ustar", "-C", later, "-rf", archive, "empty.txt"], check=True, timeout=60)
        return archive

    def test_extract_all_from_the_keyboard_writes_what_tarhost_writes(self):
        archive = self.make_archive(again=True)
        # The tree of the members' paths, as tarhost's extract --all.
        reference, _ = self.tarhost_extracts(archive, "--all")
        names = [name for _, _, name in tarhost_listing(archive)]

        out = self.folder("out")
        self.open_window(archive)
        # File > Extract all..., by the menus' access keys.
        lines = self.extract(["alt+f", "a"], ALL_INTO, out)
        files = tree_files(out)
        self.assertEqual(files, reference)
        self.assertIn("a/same.txt", files)
        self.assertEqual(files["b/same.txt"], b"from b, left out\n")
        # The last member of a path is the one there, as tar leaves it.
        self.assertEqual(files["empty.txt"], b"no longer empty\n")
        rows = every(lines, "outcome")
        first_empty = names.index("empty.txt")
        self.assertEqual(rows[first_empty][2:],
                         ["left out", "a later member of the same path takes its place, as tar extracts them"])
        self.assertEqual(rows[-1][:3], [str(len(names) - 1), "empty.txt", "written"])
        outcomes = {row[1]: row for row in rows[:first_empty] + rows[first_empty + 1:]}
        # Every member is accounted for, directories too, in the archive's order.
        self.assertEqual([row[1] for row in rows], names)
        for name, row in outcomes.items():
            self.assertEqual(row[0], str(len(names) - 1 if name == "empty.txt" else names.index(name)))
        for name in ("a/same.txt", "b/same.txt", "docs/readme.txt", "a/"):
            self.assertEqual(outcomes[name][2:], ["written", windows(os.path.join(out, name)).rstrip("\\")])
        # Where the system makes links, the link is there; where it does
        # not, the summary says so as tarhost does.
        if os.path.islink(os.path.join(out, "docs", "link.txt")):
            self.assertEqual(outcomes["docs/link.txt"][2], "written")
        else:
            self.assertEqual(outcomes["docs/link.txt"][2:],
                             ["left out", "this system does not let tarview create symbolic links"])
        written = sum(1 for row in rows if row[2] == "written")
        self.assertEqual(first(lines, "headline"),
                         ["Into %s: %d members written, %d left out, 0 failed." % (windows(out), written,
                                                                                  len(names) - written)])
        self.answer("the summary closed", "Escape", seconds=10)
        self.close()

    def test_flat_layout_writes_what_tarhost_flat_writes(self):
        archive = self.make_archive()
        reference, _ = self.tarhost_extracts(archive, "--all", "--flat", code=None)
        listing = tarhost_listing(archive)

        out = self.folder("out")
        self.open_window(archive)
        # File > Flat layout, then File > Extract all..., by the access keys.
        key("alt+f", "l")
        lines = self.extract(["alt+f", "a"], ALL_INTO, out)
        files = tree_files(out)
        self.assertEqual(files, reference)
        self.assertEqual(files["same.txt"], b"from a\n")
        names = [name for _, _, name in listing]
        outcomes = {row[1]: row for row in every(lines, "outcome")}
        # Every member but the directories is accounted for.
        self.assertEqual(sorted(outcomes), sorted(name for name in names if not name.endswith("/")))
        for name, row in outcomes.items():
            self.assertEqual(row[0], str(names.index(name)))
        self.assertEqual(outcomes["a/same.txt"][2:], ["written", windows(os.path.join(out, "same.txt"))])
        self.assertEqual(outcomes["b/same.txt"][2], "left out")
        self.assertEqual(outcomes["b/same.txt"][3], "%s was written from entry %d (a/same.txt) in this run"
                         % (windows(os.path.join(out, "same.txt")), names.index("a/same.txt")))
        self.assertEqual(outcomes["docs/link.txt"][2:],
                         ["failed", "it is a symbolic link to readme.txt, which has no data of its own; "
                                    "nothing to extract"])
        written = sum(1 for row in outcomes.values() if row[2] == "written")
        self.assertEqual(first(lines, "headline"),
                         ["Into %s: %d members written, 1 left out, 1 failed." % (windows(out), written)])
        # Copy puts the headline and the rows on the clipboard.
        key("alt+c")

        def clipboard():
            text = wine(OPTIONS.probe, "clipboard").stdout.decode("utf-8")
            return text if text.startswith("Into ") else None

        copied = wait_until(10, "the copied summary", clipboard)
        self.assertEqual(copied.split("\r\n")[0], first(lines, "headline")[0])
        self.assertIn("\tb/same.txt\tleft out\t", copied)
        self.answer("the summary closed", "Escape", seconds=10)
        self.close()

    def test_refusals_and_notes_are_tarhost_s(self):
        archive = write_archive(self.path("paths.tar"), raw_member(b"../escape.txt", b"out\n"),
                                raw_member(b"/absolute.txt", b"in\n"), raw_member(b"plain.txt", b"plain\n"))
        # tarhost's exit code for a member it could not extract.
        reference, err = self.tarhost_extracts(archive, "--all", code=5)
        said = err.decode("utf-8").replace("\r\n", "\n")
        prefix = "tarhost: %s: cannot extract entry 0 (../escape.txt) into %s: " % (windows(archive),
                                                                                   windows(self.path("reference")))
        why = [line[len(prefix):] for line in said.split("\n") if line.startswith(prefix)]
        self.assertEqual(len(why), 1, said)
        self.assertIn('removing leading "/" from member names', said)
        out = self.folder("out")
        self.open_window(archive)
        lines = self.extract(["ctrl+shift+e"], ALL_INTO, out)
        self.assertEqual(every(lines, "outcome"), [
            ["0", "../escape.txt", "failed", why[0]],
            ["1", "/absolute.txt", "written", windows(os.path.join(out, "absolute.txt"))],
            ["2", "plain.txt", "written", windows(os.path.join(out, "plain.txt"))]])
        self.assertEqual(first(lines, "headline"), ["Into %s: 2 members written, 0 left out, 1 failed.\r\nNote: "
                                                    'removing leading "/" from member names.' % windows(out)])
        self.assertEqual(tree_files(out), reference)
        self.assertFalse(os.path.exists(self.path("escape.txt")))
        key("Escape")
        self.close()

    def test_all_extracts_every_member_past_the_modules_limit(self):
        archive = write_archive(self.path("many.tar"),
                                *[ustar_member("file%04d.txt" % i, b"%d\n" % i) for i in range(1200)])
        out = self.folder("many")
        self.open_window(archive)
        lines = self.extract(["ctrl+shift+e"], ALL_INTO, out)
        self.assertEqual(first(lines, "headline"),
                         ["Into %s: 1,200 members written, 0 left out, 0 failed." % windows(out)])
        self.assertEqual(len(os.listdir(out)), 1200)
        # Each row's entry in the headline's number style.
        self.assertEqual(every(lines, "outcome")[-1][:3], ["1,199", "file1199.txt", "written"])
        with open(os.path.join(out, "file1199.txt"), "rb") as data:
            self.assertEqual(data.read(), b"1199\n")
        key("Escape")
        self.close()

    # Selections made by typing a name's first letters, then extracted:
    # (typed, keys that extract it, the summary's rows as [name, outcome],
    # the folder's files; None: what tarhost extracts of the typed path).
    # Enter and Ctrl+E both extract the selection, and a directory brings
    # what lies below it, as tarhost extract docs/ does.
    SELECTIONS = [
        ("docs/r", ["Return"], [["docs/readme.txt", "written"]], {"docs": None, "docs/readme.txt": b"read me\n"}),
        ("empty", ["ctrl+e"], [["empty.txt", "written"]], {"empty.txt": b""}),
        ("docs/", ["ctrl+e"], [["docs/", None], ["docs/readme.txt", None], ["docs/link.txt", None]], None),
    ]

    def test_a_selection_is_extracted_by_enter_and_ctrl_e(self):
        archive = self.make_archive()
        self.open_window(archive)
        for typed, keys, outcomes, files in self.SELECTIONS:
            with self.subTest(typed=typed):
                type_text(typed)
                self.wait_window("%s selected" % typed, lambda lines: first(lines, "selected") == ["1"] and
                                 first(lines, "toolbar") == ["1", "1", "1"], seconds=10)
                if files is None:
                    files, _ = self.tarhost_extracts(archive, typed)
                    self.assertEqual(files["docs/readme.txt"], b"read me\n")
                into = self.folder("into-" + typed.replace("/", "_"))
                lines = self.extract(keys, SELECTED_INTO, into)
                self.assertEqual([[row[1], row[2] if outcome is not None else None]
                                  for row, (_, outcome) in zip(every(lines, "outcome"), outcomes)], outcomes)
                self.assertEqual(len(every(lines, "outcome")), len(outcomes))
                # In the tree: its folder is made on the way.
                self.assertEqual(tree_files(into), files)
                self.answer("the summary closed", "Escape", seconds=10)
        self.close()


class CancelTests(TarviewCase):
    """Cancel in the middle of a large member leaves nothing of it."""

    # Large enough that extracting it takes seconds (about 6 s for 1 GiB
    # under Wine here), so that the run is still inside it when the test has
    # looked and pressed its keys.
    BIG = 1536 * 1024 * 1024

    def test_escape_discards_the_member_in_progress(self):
        archive = sparse_member_archive(self.path("big.tar"), self.BIG)
        out = self.folder("out")
        self.open_window(archive)
        key("ctrl+shift+e")
        self.pick_folder(ALL_INTO, out)

        def inside_big(lines):
            shown, position, _, text = first(lines, "progress")
            return shown == "shown" and text.endswith(": big.bin") and 0 < int(position) < 1000

        lines = self.wait_window("progress inside big.bin", inside_big, seconds=60)
        screenshot("tarview-extracting.png")
        self.assertEqual(first(lines, "toolbar"), ["0", "0", "0"])
        # Tab goes to Cancel and back to the list while the run goes on.
        for keys, focus in [("Tab", "Button:104"), ("shift+Tab", "SysListView32:100")]:
            key(keys)
            lines = self.wait_for("focus", [focus], "%s focused" % focus, seconds=10)
        # The window answers while the run goes on: a header click sorts.
        centres = {int(values[0]): (int(values[1]), int(values[2])) for values in every(lines, "header")}
        click(*centres[0])
        lines = self.wait_window("sorted by name while extracting", lambda lines: self.names(lines) == [
            "big.bin", "first.txt", "last.txt"], seconds=10)
        self.assertTrue(inside_big(lines), "the run ended before it could be cancelled: %s" % first(lines, "progress"))
        key("Escape")
        lines = self.summary()
        outcomes = {row[1]: row[2:] for row in every(lines, "outcome")}
        self.assertEqual(outcomes["first.txt"], ["written", windows(os.path.join(out, "first.txt"))])
        self.assertEqual(outcomes["big.bin"],
                         ["left out", "cancelled while it was written; what had been written of it was discarded"])
        # A worker may have written last.txt, whole, before Cancel came.
        self.assertIn(outcomes["last.txt"], [["written", windows(os.path.join(out, "last.txt"))],
                                             ["left out", "cancelled before it was extracted"]])
        self.assertIn("Cancelled.", first(lines, "headline")[0])
        # Nothing partial: no big.bin, no temporary file beside it; what the
        # summary calls written is there, whole.
        written = sorted(name for name, outcome in outcomes.items() if outcome[0] == "written")
        self.assertEqual(sorted(tree_files(out)), written)
        with open(os.path.join(out, "first.txt"), "rb") as data:
            self.assertEqual(data.read(), b"first\n")
        key("Escape")
        self.close()


class DamagedTests(TarviewCase):
    """A damaged header ends the host's walk before the module meets it: the
    module shows no warning, the entries before it are listed, and a box owned
    by tarview's window says where, in tarhost's words."""

    def test_a_damaged_header_is_named_in_a_box_of_the_window(self):
        archive = write_archive(self.path("corrupted.tar"), ustar_member("first.txt", b"first\n"),
                                ustar_member("second.txt", b"second\n"),
                                raw_member(b"third.txt", b"third\n", size_field=b"00000000009\0"))
        code, _, err = tarhost("list", windows(archive))
        self.assertEqual(code, 2)
        said = [line[len("tarhost: "):] for line in err.decode("utf-8").replace("\r\n", "\n").split("\n")
                if line.startswith("tarhost: ")]
        self.assertEqual(len(said), 1, said)
        self.start(windows(archive))
        lines = self.box("tarview")
        self.assertEqual(first(lines, "main-enabled"), ["0"])
        self.assertIn(said[0], texts(lines))
        time.sleep(0.5)
        screenshot("tarview-damaged.png")
        self.assertEqual(probe("box", WARNING_CAPTION, "1")[0], 2, "the module's warning box")
        key("Return")
        lines = self.wait_enabled("the entries before the damage")
        self.assertEqual(first(lines, "title"), ["corrupted.tar - tarview"])
        self.assertEqual(self.names(lines), ["first.txt", "second.txt"])
        self.close()


class OpeningTests(TarviewCase):
    """The ways to open an archive, and what the host refuses: tarhost's
    text in a message box."""

    def refused(self):
        text = self.path("notes.txt")
        with open(text, "wb") as out:
            out.write(b"just some text\n" * 100)
        # compress (.Z) data, which tarhost refuses too (it reads gzip):
        # its signature is all either host looks at.
        compressed = self.path("packed.tar.Z")
        with open(compressed, "wb") as out:
            out.write(b"\x1f\x9d\x90" + ustar_member("a.txt", b"a") + b"\0" * (2 * BLOCK))
        # gzip inside xz, which no build opens (one without xz's library
        # not even the outer layer).
        packed = self.path("packed.tar.gz.xz")
        with open(packed, "wb") as out:
            out.write(lzma.compress(gzip.compress(ustar_member("a.txt", b"a") + b"\0" * (2 * BLOCK))))
        # gzip whose first header is damaged inside a stored block: it
        # decodes to a header that is no header, and only the CRC at the end
        # tells why.  Both hosts name the damage, not the noise.
        plain = ustar_member("a.txt", b"a") + b"\0" * (2 * BLOCK)
        damaged = bytearray(gzip.compress(plain, compresslevel=0, mtime=0))
        self.assertEqual(damaged[15], ord("a"))
        damaged[15] ^= 0x20  # the member name's first byte, after the gzip and stored-block headers
        crc = self.path("damaged.tar.gz")
        with open(crc, "wb") as out:
            out.write(damaged)
        zipped = self.path("other.zip")
        with zipfile.ZipFile(zipped, "w") as out:
            out.writestr("a.txt", "a")
        return [text, compressed, packed, crc, zipped, self.path("missing.tar")]

    def test_an_archive_of_any_size_is_opened(self):
        # 5 GiB of holes after the first member: sparse on disk, never written.
        huge = self.path("huge.tar")
        with open(huge, "wb") as out:
            out.write(ustar_member("a.txt", b"a"))
            out.truncate(5 * 1024 * 1024 * 1024)
        self.start(windows(huge))
        lines = self.wait_window("huge.tar shown", lambda lines: first(lines, "title") == ["huge.tar - tarview"])
        self.assertEqual([row[0] for row in self.rows(lines)], ["a.txt"])
        self.close()

    # Compressed data this build does not read: tarhost's way round reads
    # standard input, tarview's writes the decompressed archive beside it.
    def test_refusals_say_what_tarhost_says(self):
        for archive in self.refused():
            with self.subTest(archive=os.path.basename(archive)):
                code, _, err = tarhost("list", windows(archive))
                self.assertEqual(code, 2)
                said = err.decode("utf-8").replace("\r\n", "\n").strip()
                self.assertTrue(said.startswith("tarhost: "), said)
                said = said[len("tarhost: "):]
                self.start(windows(archive))
                shown = self.message()
                if archive.endswith((".Z", ".xz")):
                    # What the file is, as tarhost says it; no way round
                    # through commands that Windows does not have.
                    what = said[:said.index(", not a TAR archive; ")]
                    self.assertEqual(shown, [what + ", which tarview cannot open"])
                    self.assertEqual(what.endswith("gzip-compressed data"), archive.endswith(".xz") and not GZIP_ONLY)
                else:
                    self.assertEqual(shown, [said])
                lines = self.answer("the box gone")
                self.assertEqual(first(lines, "title"), ["tarview"])
                self.assertEqual(first(lines, "rows"), ["0"])
                self.close()

    def test_open_dialog_and_a_refused_open_keep_what_is_shown(self):
        first_archive = write_archive(self.path("first.tar"), ustar_member("one.txt", b"1"))
        second_archive = write_archive(self.path("second.tar"), ustar_member("two.txt", b"2"),
                                       ustar_member("three.txt", b"3"))
        text = self.path("notes.txt")
        with open(text, "wb") as out:
            out.write(b"not an archive\n" * 50)
        self.open_window(first_archive)
        # (what is opened through File > Open, the box it brings or None, the
        # window's title and names then): a refused open leaves the archive
        # shown as it was.
        steps = [(text, "%s: does not look like a TAR archive" % windows(text), "first.tar", ["one.txt"]),
                 (second_archive, None, "second.tar", ["two.txt", "three.txt"])]
        for opened, refusal, title, names in steps:
            with self.subTest(opened=os.path.basename(opened)):
                key("ctrl+o")
                lines = self.box("Open an archive", 15)
                self.assertIn(OPEN_FILTER, texts(lines))
                type_text(windows(opened))
                key("Return")
                if refusal is not None:
                    code, lines = probe("box", "tarview", "30")
                    self.assertEqual(code, 0)
                    self.assertIn(refusal, texts(lines))
                    self.answer("the box gone")
                lines = self.wait_for("title", [title + " - tarview"], "%s shown" % title)
                self.assertEqual(self.names(lines), names)
        self.close()

    def test_a_gzip_archive_lists_and_extracts_as_its_tar(self):
        plain = write_archive(self.path("plain.tar"), ustar_member("dir/", type=tarfile.DIRTYPE, mode=0o755),
                              ustar_member("dir/one.txt", b"one\n"), ustar_member("two.bin", os.urandom(70000)),
                              ustar_member("dir/" + "x" * 120 + ".txt", b"pax\n", layout=tarfile.PAX_FORMAT))
        with open(plain, "rb") as data:
            tar_bytes = data.read()
        packed = self.path("packed.tgz")
        with open(packed, "wb") as out:
            out.write(gzip.compress(tar_bytes))
        listing = tarhost_listing(plain)
        expected = [[n, d, grouped(s), kind, path] for (d, s, n), (kind, path) in zip(listing, tarhost_long_listing(plain))]
        lines = self.open_window(packed)
        self.assertEqual(self.rows(lines), expected)
        # The pax record is an entry of its own.
        self.assertEqual(first(lines, "status"), [status_counts(4, 5), size_text(sum(s for _, s, _ in listing)),
                                                  windows(packed)])
        # Extract all gives what tarhost extracts from the plain archive.
        reference, _ = self.tarhost_extracts(plain, "--all")
        out = self.folder("out")
        lines = self.extract(["ctrl+shift+e"], ALL_INTO, out)
        self.assertEqual(tree_files(out), reference)
        self.assertEqual(first(lines, "headline"), ["Into %s: 4 members written, 0 left out, 0 failed." % windows(out)])
        self.answer("the summary closed", "Escape", seconds=10)
        self.close()

    def test_garbage_after_a_gzip_archive_is_named_after_the_listing(self):
        plain = write_archive(self.path("plain.tar"), ustar_member("one.txt", b"one\n"))
        with open(plain, "rb") as data:
            tar_bytes = data.read()
        packed = self.path("trailing.tar.gz")
        with open(packed, "wb") as out:
            out.write(gzip.compress(tar_bytes) + b"not gzip at all")
        code, _, err = tarhost("list", windows(packed))
        self.assertEqual(code, 2)
        said = tarhost_said(err)
        self.assertEqual(len(said), 1, said)
        self.start(windows(packed))
        self.assertIn(said[0], texts(self.box("tarview")))
        lines = self.answer("the box gone")
        self.assertEqual(first(lines, "title"), ["trailing.tar.gz - tarview"])
        self.assertEqual(self.names(lines), ["one.txt"])
        self.close()

    def test_a_file_dropped_on_the_window_is_opened(self):
        archive = write_archive(self.path("dropped.tar"), ustar_member("inside.txt", b"dropped\n"))
        self.start()
        lines = self.wait_for("title", ["tarview"], "the empty window")
        left, top, width, height = (int(value) for value in first(lines, "frame"))
        found = x_windows("tarview")
        self.assertEqual(len(found), 1, "X windows titled tarview: %s" % found)
        self.assertTrue(xdnd.drop_file(found[0], left + width // 2, top + height // 2, os.path.abspath(archive)),
                        "the window did not take the drop")
        lines = self.wait_for("title", ["dropped.tar - tarview"], "dropped.tar shown")
        self.assertEqual(self.names(lines), ["inside.txt"])
        self.close()

    def test_f5_reads_the_archive_again(self):
        archive = write_archive(self.path("changing.tar"), ustar_member("one.txt", b"1"))
        self.open_window(archive)
        write_archive(archive, ustar_member("one.txt", b"1"), ustar_member("two.txt", b"22"))
        key("F5")
        lines = self.wait_for("rows", ["2"], "two rows")
        self.assertEqual(self.names(lines), ["one.txt", "two.txt"])
        # Reloaded as something it no longer is, the archive is refused and
        # nothing stale stays listed.
        with open(archive, "wb") as out:
            out.write(b"no longer an archive\n" * 40)
        key("F5")
        code, lines = probe("box", "tarview", "30")
        self.assertEqual(code, 0)
        self.assertIn("%s: does not look like a TAR archive" % windows(archive), texts(lines))
        key("Return")
        lines = self.wait_for("title", ["tarview"], "the emptied window")
        self.assertEqual(first(lines, "rows"), ["0"])
        self.close()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for name in ("session", "prefix", "tarview", "tarhost", "probe", "work", "artifacts"):
        parser.add_argument("--" + name, required=True)
    OPTIONS, rest = parser.parse_known_args()
    gui.setup(OPTIONS.session, OPTIONS.prefix, OPTIONS.probe, OPTIONS.artifacts)
    # Sizes are written with the separators of the Wine prefix's locale,
    # which follows this one: English, whatever the machine's.
    os.environ["LC_ALL"] = "C.UTF-8"
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
