#!/usr/bin/env python3
"""tarview's folders as a Windows user meets them, under Xvfb and Wine.

The window is driven with xdotool (keys, clicks, double clicks on rows)
and read back by view_probe.exe's browser, menu and clipboard commands.
The folders and names it shows are compared with the tree tarhost.exe
extract makes from the same archive.  Screenshots of each state go to the
artifacts directory.  Every wait is bounded.  The screen, the session and
the probe, press and wait steps are gui.py's; the archives' makers and the
case's frame test_tarview.py's.

  test_browser.py --session tools/wine-session --prefix WINEPREFIX
                  --tarview tarview.exe --tarhost tarhost.exe
                  --probe view_probe.exe --work DIR --artifacts DIR
                  [unittest arguments, e.g. -v FolderTests]
"""
import argparse
import fnmatch
import glob
import gzip
import os
import shutil
import subprocess
import sys
import tarfile
import time
import unittest

import gui
import test_tarview as tv
from gui import every, first, key, type_text, wait_until, windows
from test_tarview import raw_member, ustar_member, write_archive

PROMPT_CAPTION = "Replace the file? - tarview"
EXTRACT_CAPTION = "Extract to - tarview"


def browser():
    code, lines = gui.probe("browser", "10")
    assert code == 0, "no tarview window within 10 s"
    return lines


def wait_browser(what, check, seconds=30):
    return wait_until(seconds, what, lambda: (lambda lines: lines if check(lines) else None)(browser()))


def row_names(lines):
    return [values[0] for values in every(lines, "row")]


def row_at(lines, name):
    """The screen point of the row named name."""
    names = row_names(lines)
    index = names.index(name)
    for values in every(lines, "row-at"):
        if values[0] == str(index):
            return int(values[1]), int(values[2])
    raise AssertionError("row %s is not on the screen" % name)


def double_click(x, y):
    pause = gui.LAST_CLICK[0] + 1.0 - time.monotonic()
    if pause > 0:
        time.sleep(pause)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1"],
                   timeout=30, check=True)
    gui.LAST_CLICK[0] = time.monotonic()


def window_frame():
    values = first(gui.probe("window", "10")[1], "frame")
    return [int(value) for value in values]


def tar_members(path, members, layout=tarfile.PAX_FORMAT, **options):
    """An archive of (name, data or None for a directory or ("link", target))."""
    with tarfile.open(path, "w", format=layout, encoding="utf-8", **options) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.mtime = 1700000000
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                archive.addfile(info)
            elif isinstance(data, tuple):
                info.type = tarfile.SYMTYPE
                info.linkname = data[1]
                archive.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o644
                archive.addfile(info, __import__("io").BytesIO(data))
    return path


def with_record_per_member(path):
    """A pax archive whose every member has a record of its own before it,
    as Python's tarfile writes one with pax_headers."""
    with tarfile.open(path, "w", format=tarfile.PAX_FORMAT) as archive:
        for i in range(6):
            info = tarfile.TarInfo("project/part%d/file%d.txt" % (i % 2, i))
            data = b"x" * i
            info.size = len(data)
            info.mtime = 1700000000
            info.pax_headers = {"comment": "member %d" % i}
            archive.addfile(info, __import__("io").BytesIO(data))
    return path


def debian_data(path):
    """A Debian package's data.tar: "./" first, every directory an entry."""
    return tar_members(path, [("./", None), ("./usr/", None), ("./usr/bin/", None), ("./usr/bin/hello", b"ELF"),
                              ("./usr/share/", None), ("./usr/share/doc/", None), ("./usr/share/doc/hello/", None),
                              ("./usr/share/doc/hello/copyright", b"GPL"),
                              ("./usr/share/doc/hello/changelog.Debian.gz", b"\x1f\x8b")], layout=tarfile.GNU_FORMAT)


def long_names(path):
    # Past ustar's 100 bytes, within what a path under the test's folder
    # may take on Windows.
    deep = "google-cloud-sdk/platform/cloud-cli-bigtable-emulator/" + "changelog-" * 6 + ".md"
    return tar_members(path, [(deep, b"log"), ("google-cloud-sdk/" + "d" * 60 + "/" + "e" * 30 + ".txt", b"x")],
                       layout=tarfile.GNU_FORMAT)


def utf8_names(path):
    return tar_members(path, [("Документы/Über-uns/Grüße-aus-Köln.txt", b"hallo"), ("Документы/ärger.txt", b"a"),
                              ("日本語/ファイル.txt", b"j")])


def many_members(path, count):
    with open(path, "wb") as out:
        for i in range(count):
            out.write(ustar_member("tree/d%02d/f%05d" % (i // 1000, i), b""))
        out.write(b"\0" * 1024)
    return path


def damaged_header(path):
    return write_archive(path, ustar_member("a/first.txt", b"first\n"), ustar_member("a/second.txt", b"second\n"),
                         raw_member(b"a/third.txt", b"third\n", size_field=b"00000000009\0"))


def cut_member(path):
    whole = b"".join([ustar_member("keep/whole.txt", b"whole\n"), ustar_member("keep/cut.bin", b"c" * 5000)])
    with open(path, "wb") as out:
        out.write(whole[:512 + 512 + 512 + 2048])
    return path


class BrowserCase(tv.TarviewCase):
    def windows_to_linux(self, path):
        """C:\\ is the prefix's drive_c, Z:\\ the root."""
        if path[:3].upper() == "Z:\\":
            return "/" + path[3:].replace("\\", "/")
        return os.path.join(tv.OPTIONS.prefix, "drive_c", path[3:].replace("\\", "/"))

    def setUp(self):
        super().setUp()
        # The folders, as a user meets tarview first.
        gui.wine("reg", "add", r"HKCU\Software\tarreader\tarview", "/v", "EntriesView", "/t", "REG_DWORD", "/d", "0",
                "/f", display=False)

    def open_browser(self, archive, warning=False):
        self.start(windows(archive))
        if warning:
            code, _ = gui.probe("box", tv.WARNING_CAPTION, "30")
            self.assertEqual(code, 0, "no warning box")
            key("space")
        title = os.path.basename(archive) + " - tarview"
        return wait_browser("the title \"%s\"" % title, lambda lines: first(lines, "title") == [title])

    def search(self, text, everywhere):
        """The search box's text, typed, and its choice."""
        # Ctrl+F focuses the box with its text selected: typing replaces it.
        key("ctrl+f")
        if text:
            type_text(text)
        else:
            key("BackSpace")
        lines = browser()
        if (first(lines, "search")[1] == "whole archive") != everywhere:
            key("alt+w")
        return wait_browser("the search for %s" % text,
                            lambda lines: first(lines, "search") == [text, "whole archive" if everywhere else
                                                                     "this folder"])


class FolderTests(BrowserCase):
    """The folders and names the window shows are the tree extracting makes."""

    # name, how it is made, whether a warning box shows, what extracts the
    # reference tree: tarhost.exe, or the system tar where tarhost.exe under
    # this prefix cannot name the files (its code page has no Cyrillic).
    CASES = [
        ("debian-data.tar", debian_data, False, "tarhost"),
        ("pax-records.tar", with_record_per_member, False, "tarhost"),
        ("gnu-long-names.tar", long_names, False, "tarhost"),
        ("utf8-names.tar", utf8_names, False, "tar"),
        ("fifty-thousand.tar", lambda path: many_members(path, 50000), False, "tarhost"),
        # The host's walk finds the damage first, and the module, which
        # never meets that header, shows no box.
        ("damaged-header.tar", damaged_header, False, "tarhost"),
        ("cut-member.tar", cut_member, False, "tarhost"),
    ]

    def test_folders_and_names_are_the_extracted_tree(self):
        for number, (name, make, warning, extractor) in enumerate(self.CASES):
            with self.subTest(archive=name):
                self.screen.restart_session()
                archive = make(self.path(name))
                # A short folder: the module writes no path past 259 bytes.
                out = os.path.join(tv.OPTIONS.work, "tree%d" % number)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                if extractor == "tar":
                    subprocess.run(["tar", "-xf", archive, "-C", out], check=True, timeout=120)
                else:
                    code, _, err = tv.tarhost("extract", windows(archive), "-C", windows(out), "--all")
                    # Damage stops it after what comes before; every member
                    # of an undamaged archive is written, however many.
                    self.assertEqual(code, 0 if extractor == "tarhost" and name in (
                        "debian-data.tar", "pax-records.tar", "gnu-long-names.tar", "fifty-thousand.tar") else code,
                                     err)
                extracted = tv.tree_files(out)
                # A cut member is named in the window, but extracting it
                # fails and leaves nothing.
                wanted_files = sorted(path for path, data in extracted.items() if data is not None)
                wanted_folders = sorted(path for path, data in extracted.items() if data is None)
                self.open_browser(archive, warning)
                # Every folder of the tree, and the search for everything
                # in the whole archive lists each name with its folder; of
                # fifty thousand, the last ten, far past the module's 1,000
                # entries (every row of 50,000 is more than the probe reads).
                lines = self.search("f4999*" if name == "fifty-thousand.tar" else "*", True)
                folders = sorted(values[0].split("/", 1)[1] for values in every(lines, "folder") if "/" in values[0])
                shown = []
                for values in every(lines, "row"):
                    place = values[5].split("\\", 1)[1].replace("\\", "/") + "/" if "\\" in values[5] else ""
                    if place + values[0] not in folders:
                        shown.append(place + values[0])
                # The damage is named above the list and in the status bar,
                # in the words tarhost lists it with.
                damage = (first(lines, "damage") or [""])[0]
                if name in ("damaged-header.tar", "cut-member.tar"):
                    said = [line for line in tv.tarhost("list", windows(archive))[2].decode().splitlines()
                            if "damaged header" in line or "ends inside" in line]
                    self.assertEqual(len(said), 1, said)
                    # Named by the archive's name rather than its whole path.
                    words = said[0].split(windows(archive) + ": ", 1)[1]
                    self.assertEqual(damage, " \u26a0 %s: %s" % (name, words))
                    self.assertIn("%s: %s" % (name, words), first(lines, "status"))
                else:
                    self.assertEqual(damage, "")
                if name == "cut-member.tar":
                    self.assertIn("keep/cut.bin", shown)
                    cut = [values for values in every(lines, "row") if values[0] == "cut.bin"][0]
                    self.assertTrue(cut[3].endswith("(cut short)"), cut)
                    shown.remove("keep/cut.bin")
                    wanted_files = [path for path in wanted_files if path != "keep/cut.bin"]
                self.assertEqual(folders, wanted_folders)
                if name == "fifty-thousand.tar":
                    self.assertEqual(len(wanted_files), 50000)
                    self.assertEqual(sorted(shown), ["tree/d49/f4999%d" % i for i in range(10)])
                else:
                    self.assertEqual(sorted(shown), wanted_files)
                if name == "pax-records.tar":
                    self.assertNotIn("PaxHeaders", " ".join(folders + shown))
                gui.screenshot("browser-%s.png" % name.split(".")[0])
                self.close()


    def test_a_compressed_archive_s_damage_is_in_the_bar_not_a_second_box(self):
        plain = write_archive(self.path("plain.tar"), ustar_member("one.txt", b"one\n"))
        with open(plain, "rb") as data:
            tar_bytes = data.read()
        packed = self.path("trailing.tar.gz")
        with open(packed, "wb") as out:
            out.write(gzip.compress(tar_bytes) + b"not gzip at all")
        said = tv.tarhost_said(tv.tarhost("list", windows(packed))[2])
        self.assertEqual(len(said), 1, said)
        lines = self.open_browser(packed)
        lines = wait_browser("the damage named", lambda lines: (first(lines, "damage") or [""])[0] != "")
        self.assertEqual(first(lines, "damage"), [" \u26a0 " + said[0]])
        self.assertEqual(row_names(lines), ["one.txt"])
        self.assertEqual(gui.probe("box", "tarview", "2")[0], 2, "a box besides the bar")
        self.close()


class NavigationTests(BrowserCase):
    def test_enter_backspace_back_and_the_address(self):
        archive = tar_members(self.path("project.tar"), [
            ("myproject/README.md", b"read me\n"), ("myproject/readme-old.txt", b"old"),
            ("myproject/src/main.c", b"int main(void) { return 0; }\n"), ("myproject/docs/guide.txt", b"g" * 3000),
            ("myproject/LINK", ("link", "README.md")), ("notes.txt", b"n")])
        lines = self.open_browser(archive)
        self.assertEqual(first(lines, "address"), ["project.tar"])
        self.assertEqual(row_names(lines), ["myproject", "notes.txt"])
        self.assertEqual(first(lines, "nav"), ["", ""])
        # Enter on a folder enters it.
        key("Home", "Return")
        lines = wait_browser("myproject", lambda lines: first(lines, "address") == ["project.tar\\myproject"])
        self.assertEqual(row_names(lines), ["docs", "src", "LINK", "readme-old.txt", "README.md"])
        # The status bar: what this folder holds, its size in KB or MB.
        self.assertEqual(first(lines, "status")[:2], ["2 folders, 3 files", "11 bytes"])
        # The archive's path, whole or cut in its middle with an ellipsis.
        path = first(lines, "status")[2]
        self.assertTrue(path == windows(archive) or ("..." in path and path.endswith("\\project.tar")), path)
        link = [values for values in every(lines, "row") if values[0] == "LINK"][0]
        self.assertEqual(link[3:5], ["Symbolic link", "README.md"])
        self.assertEqual([values[0] for values in every(lines, "folder") if values[1] == "selected"],
                         ["project.tar/myproject"])
        # Type-ahead finds a name of this folder, without its path, whatever
        # its case (typed in lower case: Wine's list takes Shift as a
        # range selection).
        type_text("readme.")
        lines = wait_browser("README.md focused", lambda lines: first(lines, "focused-row") == ["4"])
        time.sleep(1.2)
        # A double click on a folder enters it too.
        double_click(*row_at(lines, "docs"))
        lines = wait_browser("docs", lambda lines: first(lines, "address") == ["project.tar\\myproject\\docs"])
        self.assertEqual(row_names(lines), ["guide.txt"])
        self.assertEqual([values[1:3] for values in every(lines, "row")], [["2.92 KB", "11/14/2023 10:13 PM"]])
        gui.screenshot("browser-folder.png", window_frame())
        # Backspace goes up, with the folder it came from selected.
        key("BackSpace")
        lines = wait_browser("up", lambda lines: first(lines, "address") == ["project.tar\\myproject"])
        self.assertEqual(first(lines, "focused-row"), ["0"])
        # Back goes where it was before.
        key("alt+Left")
        wait_browser("back", lambda lines: first(lines, "address") == ["project.tar\\myproject\\docs"])
        self.close()

    def test_a_path_typed_in_the_address_bar(self):
        archive = tar_members(self.path("deep.tar"), [("a/b/c/file.txt", b"f"), ("x/y.txt", b"y")])
        self.open_browser(archive)
        key("ctrl+f", "shift+Tab")
        lines = browser()
        self.assertTrue(first(lines, "focus")[0].endswith(":412"), first(lines, "focus"))
        key("ctrl+a")
        type_text("deep.tar\\a/b\\c")
        key("Return")
        lines = wait_browser("a/b/c", lambda lines: first(lines, "address") == ["deep.tar\\a\\b\\c"])
        self.assertEqual(row_names(lines), ["file.txt"])
        self.close()


class LayoutTests(BrowserCase):
    def test_placement_sort_and_choices_come_back(self):
        archive = tar_members(self.path("layout.tar"), [("b-big.bin", b"b" * 5000), ("a-small.txt", b"s"),
                                                        ("c-mid", b"m" * 300)])
        lines = self.open_browser(archive)
        self.assertEqual(row_names(lines), ["a-small.txt", "b-big.bin", "c-mid"])
        # Sorted by size, the other way round; the search box's choice;
        # maximized from the window's menu.
        header = {values[0]: (int(values[1]), int(values[2])) for values in every(lines, "header")}
        gui.click(*header["1"])
        gui.click(*header["1"])
        lines = wait_browser("sorted by size, largest first",
                             lambda lines: row_names(lines) == ["b-big.bin", "c-mid", "a-small.txt"] and
                             first(lines, "sort")[1] == "down")
        # The Name column made 60 pixels wider by dragging its edge (200
        # pixels from its centre's left half at 96 DPI).
        name_x, header_y = header["0"]
        size_x = header["1"][0]
        edge = name_x + 100
        subprocess.run(["xdotool", "mousemove", str(edge), str(header_y), "mousedown", "1", "mousemove",
                        str(edge + 20), str(header_y), "mousemove", str(edge + 60), str(header_y), "mouseup", "1"],
                       timeout=30, check=True)
        wait_browser("the Name column wider", lambda lines: int(every(lines, "header")[1][1]) == size_x + 60)
        key("ctrl+f", "alt+w")
        wait_browser("whole archive", lambda lines: first(lines, "search")[-1] == "whole archive")
        key("alt+space", "x")
        wait_until(15, "maximized", lambda: window_frame()[2] >= 1024)
        self.close()
        lines = self.open_browser(archive)
        # Maximized: the frame's borders lie beyond the screen's edges.
        self.assertGreaterEqual(window_frame()[2], 1024)
        self.assertEqual(first(lines, "sort")[1], "down")
        self.assertEqual(row_names(lines), ["b-big.bin", "c-mid", "a-small.txt"])
        self.assertEqual(first(lines, "search"), ["", "whole archive"])
        self.assertEqual(int(every(lines, "header")[1][1]) - int(every(lines, "header")[0][1]),
                         size_x - name_x + 30, "the Name column's width not kept")
        self.close()


class LocaleTests(BrowserCase):
    def test_sizes_and_times_in_the_user_s_locale(self):
        archive = tar_members(self.path("locale.tar"), [("guide.txt", b"g" * 3000)])
        cases = [("C.UTF-8", ["2.92 KB", "11/14/2023 10:13 PM"]), ("de_DE.UTF-8", ["2,92 KB", "14.11.2023 22:13"])]
        for locale, cells in cases:
            with self.subTest(locale=locale):
                self.screen.restart_session()
                before = os.environ.get("LC_ALL")
                # Wine takes a program's locale from its environment.
                os.environ["LC_ALL"] = locale
                try:
                    lines = self.open_browser(archive)
                finally:
                    os.environ["LC_ALL"] = before if before is not None else "C.UTF-8"
                self.assertEqual([values[1:3] for values in every(lines, "row")], [cells])
                self.close()


class SearchTests(BrowserCase):
    def test_substring_or_pattern_here_or_everywhere(self):
        archive = tar_members(self.path("search.tar"), [
            ("notes.txt", b"n"), ("docs/guide.txt", b"g"), ("docs/img/logo.png", b"p"), ("docs/txt/", None),
            ("src/main.c", b"m"), ("src/text.h", b"t")])
        self.open_browser(archive)
        cases = [
            ("txt", False, ["notes.txt"]),
            ("txt", True, ["txt", "guide.txt", "notes.txt"]),
            ("*.png", True, ["logo.png"]),
            ("*.png", False, []),
            ("T?XT*", True, ["text.h"]),
        ]
        for text, everywhere, names in cases:
            lines = self.search(text, everywhere)
            self.assertEqual(sorted(row_names(lines)), sorted(names), (text, everywhere))
            if everywhere and names:
                self.assertEqual(first(lines, "columns")[-1], "In folder")
        lines = self.search("txt", True)
        self.assertEqual(first(lines, "status")[:2], ["Found 1 folder, 2 files", "2 bytes"])
        gui.screenshot("browser-search.png", window_frame())
        # Emptied, the search shows the folder again.
        lines = self.search("", True)
        self.assertEqual(row_names(lines), ["docs", "src", "notes.txt"])
        self.assertEqual(first(lines, "columns")[-1], "Link target")
        self.close()


class ActionTests(BrowserCase):
    def test_double_click_opens_a_file_with_its_program(self):
        # A handler of the test's own for an extension of its own, in HKCR
        # (Wine does not merge the per-user classes into it): cmd writes
        # the path it is given to a file.
        said = self.path("opened.txt")
        command = 'C:\\windows\\system32\\cmd.exe /c echo %%1> "%s"' % windows(said)
        for arguments in ([r"HKCR\.tvtest", "/ve", "/d", "tarview.test", "/f"],
                          [r"HKCR\tarview.test\shell\open\command", "/ve", "/d", command, "/f"]):
            gui.wine("reg", "add", *arguments, display=False)
        try:
            archive = tar_members(self.path("open.tar"), [("inside/note.tvtest", b"the note\n")])
            lines = self.open_browser(archive)
            key("Home", "Return")
            lines = wait_browser("inside", lambda lines: row_names(lines) == ["note.tvtest"])
            double_click(*row_at(lines, "note.tvtest"))
            wait_until(30, "the handler's file", lambda: os.path.exists(said) and os.path.getsize(said) > 0)
            time.sleep(0.5)
            with open(said, "rb") as given:
                path = given.read().decode("utf-8", "replace").strip().strip('"')
            self.assertTrue(path.endswith("\\inside\\note.tvtest"), path)
            self.assertIn("\\tarview-", path)
            with open(self.windows_to_linux(path), "rb") as opened:
                self.assertEqual(opened.read(), b"the note\n")
            # The temporary folder goes with tarview.
            temp = self.windows_to_linux(path[:path.index("\\tarview-")] + "\\" +
                                         path[path.index("\\tarview-") + 1:].split("\\")[0])
            self.assertTrue(os.path.isdir(temp), temp)
            gui.screenshot("browser-opened.png")
            # The handler took the keyboard: a click on the list gives it back.
            frame = window_frame()
            gui.click(frame[0] + frame[2] * 2 // 3, frame[1] + frame[3] * 2 // 3)
            self.close()
            self.assertFalse(os.path.exists(temp), temp)
        finally:
            gui.wine("reg", "delete", r"HKCR\.tvtest", "/f", display=False)
            gui.wine("reg", "delete", r"HKCR\tarview.test", "/f", display=False)

    def test_context_menu_from_the_keyboard_and_its_commands(self):
        archive = tar_members(self.path("menu.tar"), [("docs/a.txt", b"alpha\n"), ("docs/b.txt", b"beta\n")])
        self.open_browser(archive)
        key("Home", "Return")
        wait_browser("docs", lambda lines: row_names(lines) == ["a.txt", "b.txt"])
        key("Home", "shift+F10")
        code, lines = gui.probe("menu", "10")
        self.assertEqual(code, 0, "no menu")
        # Another process may read a menu's items on Windows; under Wine it
        # sees none, and the commands below are reached by their access keys.
        items = [values[0] for values in every(lines, "item")]
        if items:
            self.assertEqual(items, ["&Open", "-", "Extract &to\u2026", "Extract &here", "-", "&Copy", "Copy &path",
                                     "-", "P&roperties"])
        time.sleep(0.3)
        gui.screenshot("browser-menu.png", window_frame())
        # Copy path puts the member's path on the clipboard.
        key("p")
        wait_until(10, "the path on the clipboard",
                   lambda: gui.wine(tv.OPTIONS.probe, "clipboard").stdout == "docs/a.txt".encode())
        # Copy hands the files to the clipboard as Explorer's Copy does: what
        # a drop onto Explorer would get.
        key("shift+End", "ctrl+c")
        def files():
            return [values[0] for values in every(gui.probe("clipboard-files")[1], "file")]
        copied = wait_until(30, "the files on the clipboard", lambda: files() if len(files()) == 2 else None)
        self.assertTrue(all("\\tarview-" in path for path in copied), copied)
        self.assertEqual([path.rsplit("\\", 2)[1:] for path in copied], [["docs", "a.txt"], ["docs", "b.txt"]])
        # Properties, from the menu's access key.
        key("Home", "shift+F10", "r")
        code, lines = gui.probe("box", "a.txt Properties - tarview", "10")
        self.assertEqual(code, 0, "no properties")
        self.assertEqual(first(lines, "owner"), ["tarview"])
        code, lines = gui.probe("box-list", "a.txt Properties - tarview", "10", "421")
        properties = dict(values[:2] for values in every(lines, "item"))
        self.assertEqual({name: properties.get(name) for name in ("Name", "Path", "Size", "Mode", "Entry")},
                         {"Name": "a.txt", "Path": "docs/a.txt", "Size": "6 bytes", "Mode": "rw-r--r-- (0644)",
                          "Entry": "1 in the listing"})
        self.assertEqual(properties.get("Modified"), "11/14/2023 10:13 PM")
        time.sleep(0.3)
        gui.screenshot("browser-properties.png")
        key("Escape")
        self.close()


    def test_extract_to_opens_the_folder_when_asked_and_keeps_the_choice(self):
        archive = tar_members(self.path("photos.tar.gz"), [("2023/beach.jpg", b"jpg")])
        self.open_browser(archive)
        key("alt+f", "t")
        code, lines = gui.probe("box", EXTRACT_CAPTION, "15")
        self.assertEqual(code, 0, "no Extract to box")
        # Beside the archive, named after it without what says it is one.
        self.assertIn(windows(self.path("photos")), gui.texts(lines))
        key("alt+o", "Return")
        self.summary()
        key("Return")
        # The folder in a window of the system's file manager.
        wait_until(30, "a window showing photos", lambda: gui.x_windows("photos"))
        with open(self.path("photos", "2023", "beach.jpg"), "rb") as written:
            self.assertEqual(written.read(), b"jpg")
        # That window took the keyboard: a click on tarview's list, where the
        # other window leaves it uncovered, gives it back.
        frame = window_frame()
        gui.click(frame[0] + frame[2] - 40, frame[1] + frame[3] // 2)
        self.close()
        kept = gui.wine("reg", "query", r"HKCU\Software\tarreader\tarview", "/v", "OpenWhenDone", display=False)
        self.assertIn(b"0x1", kept.stdout)


class TestArchiveTests(BrowserCase):
    """Test archive reads every member through the module into tarview's
    temporary folder and keeps nothing: the report says what was read whole,
    what failed and why, and the damage with its byte."""

    REPORT_CAPTION = "Test archive - tarview"

    def temp_left(self, files_only=False):
        """What is below the tarview-PID folders of the prefix's temporary
        folder (the folders themselves may stay until tarview closes)."""
        left = []
        for temp in glob.glob(os.path.join(tv.OPTIONS.prefix, "drive_c", "users", "*", "Temp", "tarview-*")) + \
                glob.glob(os.path.join(tv.OPTIONS.prefix, "drive_c", "users", "*", "AppData", "Local", "Temp",
                                       "tarview-*")):
            for folder, folders, files in os.walk(temp):
                left += [os.path.relpath(os.path.join(folder, name), temp)
                         for name in (files if files_only else folders + files)]
        return sorted(left)

    def report(self):
        code, lines = gui.probe("box", self.REPORT_CAPTION, "60")
        self.assertEqual(code, 0, "no Test archive box")
        self.assertEqual(first(lines, "owner"), ["tarview"])
        return [text for text in gui.texts(lines) if "\n" in text or text.startswith(("No damage", "Cancelled"))
                or " read whole" in text]

    def test_the_report_names_what_was_read_and_the_damage(self):
        def flipped(path):
            # One byte of the deflate stream flipped: the data decodes, and
            # the gzip trailer's check names where it did not match.
            plain = tar_members(self.path("flip.tar"), [("a.txt", b"a" * 100), ("b.bin", os.urandom(20000)),
                                                        ("c.txt", b"c" * 50)], layout=tarfile.USTAR_FORMAT)
            with open(plain, "rb") as data:
                packed = bytearray(gzip.compress(data.read(), mtime=0))
            packed[len(packed) // 2] ^= 0x10
            with open(path, "wb") as out:
                out.write(packed)
            return path

        sound = "No damage found: 2 members read whole (3 bytes); every header sound and all of each member's data there."
        cases = [
            ("sound.tar", lambda path: tar_members(path, [("a/x.txt", b"xx"), ("b.txt", b"b")]), [sound]),
            ("damaged.tar", damaged_header,
             ["2 members read whole (13 bytes), 0 failed, 0 not read.", "",
              "damaged.tar: damaged header at byte 2048 (entry 2): its size field is not a number; "
              "the entries before it are listed"]),
            ("flipped.tar.gz", flipped, ["3 members read whole (19.6 KB), 0 failed, 0 not read.", "", None]),
            ("cut.tar", cut_member,
             ["1 member read whole (6 bytes), 1 failed, 0 not read.", "", None, "", "Failed:",
              "keep/cut.bin: it could not be written in full: the archive ends inside it (only 2048 of its 5000 "
              "bytes are there)"]),
        ]
        for name, make, said in cases:
            with self.subTest(archive=name):
                self.screen.restart_session()
                archive = make(self.path(name))
                self.open_browser(archive)
                if None in said:
                    # The damage as the bar above the folders says it.
                    lines = wait_browser("the damage named", lambda lines: (first(lines, "damage") or [""])[0] != "")
                    bar = first(lines, "damage")[0]
                    self.assertTrue(bar.startswith(" \u26a0 "), bar)
                    said = [bar[3:] if line is None else line for line in said]
                key("alt+f", "e")
                report = self.report()
                self.assertEqual(report[0].split("\n") if report else [], said)
                gui.screenshot("browser-test-%s.png" % name.split(".")[0])
                key("Return")
                # Nothing of the test stays, not even its folder.
                self.assertEqual(self.temp_left(), [])
                self.close()

    def test_cancel_leaves_nothing_and_each_file_goes_once_read(self):
        archive = tv.sparse_member_archive(self.path("big.tar"), tv.CancelTests.BIG)
        self.open_browser(archive)
        key("alt+f", "e")

        def inside_big(lines):
            shown, position, _, text = first(lines, "progress")
            return shown == "shown" and text == "Testing 2 of 3: big.bin" and 0 < int(position) < 1000

        self.wait_window("progress inside big.bin", inside_big, seconds=60)
        # first.txt went as soon as it was read: the one file there is the
        # module's own for big.bin while it writes it, in the test's folder
        # below tarview's.
        left = self.temp_left(files_only=True)
        self.assertEqual(len(left), 1, left)
        self.assertTrue(fnmatch.fnmatch(left[0], os.path.join("[0-9]*", ".tarreader-*.part")), left)
        key("Escape")
        report = self.report()
        self.assertEqual(report[0].split("\n") if report else [],
                         ["Cancelled: 1 member read whole (6 bytes), 0 failed, 2 not read before the test stopped."])
        key("Return")
        self.assertEqual(self.temp_left(), [])
        self.close()


class SelectionTests(BrowserCase):
    """What is selected in a folder is extracted from that folder, as a file
    manager copies its rows: their paths start below it."""

    MEMBERS = [("project/src/main.c", b"main\n"), ("project/src/util.c", b"util\n"), ("project/src/lib/x.c", b"x\n"),
               ("project/README", b"read me\n"), ("other/main.c", b"other\n")]

    def go_to(self, address, names):
        key("ctrl+f", "shift+Tab", "ctrl+a")
        type_text(address)
        key("Return")
        return wait_browser(address, lambda lines: first(lines, "address") == [address] and row_names(lines) == names)

    def test_a_folder_s_rows_go_by_their_paths_from_there(self):
        archive = tar_members(self.path("project.tar"), self.MEMBERS)
        # Ctrl+A in project/src, then Ctrl+E, into a folder that has a
        # main.c already: the question names that file, and the folder gets
        # lib/x.c beside main.c and util.c, with no project/src above them.
        self.open_browser(archive)
        lines = self.go_to("project.tar\\project\\src", ["lib", "main.c", "util.c"])
        self.assertEqual(first(lines, "status")[:2], ["1 folder, 2 files", "10 bytes"])
        target = self.path("target")
        os.makedirs(target)
        with open(os.path.join(target, "main.c"), "wb") as out:
            out.write(b"old\n")
        key("ctrl+a")
        wait_browser("every row selected", lambda lines: first(lines, "selected") == ["3"])
        key("ctrl+e")
        self.pick_folder("Extract selected into", target)
        code, lines = gui.probe("box", PROMPT_CAPTION, "15")
        self.assertEqual(code, 0, "no question for main.c")
        self.assertIn(windows(os.path.join(target, "main.c")), " ".join(gui.texts(lines)))
        key("y")
        lines = self.summary()
        self.assertEqual(first(lines, "headline"), ["Into %s: 3 members written, 0 left out, 0 failed." %
                                                    windows(target)])
        self.assertEqual(sorted(values[3] for values in every(lines, "outcome")),
                         [windows(os.path.join(target, *name.split("/"))) for name in ("lib/x.c", "main.c", "util.c")])
        key("Return")
        self.assertEqual(tv.tree_files(target), {"lib": None, "lib/x.c": b"x\n", "main.c": b"main\n",
                                                 "util.c": b"util\n"})
        # One row, by the rows' menu: Extract here puts it beside the archive.
        key("End", "shift+F10")
        self.assertEqual(gui.probe("menu", "10")[0], 0, "no menu")
        key("h")
        self.summary()
        key("Return")
        with open(self.path("util.c"), "rb") as written:
            self.assertEqual(written.read(), b"util\n")
        self.assertFalse(os.path.exists(self.path("project")))
        # Rows a search found in several folders keep their whole paths:
        # two main.c of two folders are two files.
        lines = self.search("main.c", True)
        self.assertEqual(row_names(lines), ["main.c", "main.c"])
        everywhere = self.path("everywhere")
        os.makedirs(everywhere)
        gui.click(*row_at(lines, "main.c"))
        key("ctrl+a", "ctrl+e")
        self.pick_folder("Extract selected into", everywhere)
        self.summary()
        key("Return")
        self.assertEqual(tv.tree_files(everywhere), {"other": None, "other/main.c": b"other\n", "project": None,
                                                     "project/src": None, "project/src/main.c": b"main\n"})
        self.close()


class ScalingTests(BrowserCase):
    """The window at 144 DPI: moved to a screen of that scale (WM_DPICHANGED,
    as Windows sends it on a move between monitors), and started on one."""

    def geometry(self, lines):
        """The gaps between the column headers' centres, and the rows' pitch."""
        centres = [int(values[1]) for values in every(lines, "header")]
        rows = [int(values[2]) for values in every(lines, "row-at")]
        return [b - a for a, b in zip(centres, centres[1:])], rows[1] - rows[0]

    def assert_scaled(self, gaps, at_96, what):
        for gap, small in zip(gaps, at_96):
            self.assertLessEqual(abs(gap - small * 3 / 2), 2, (what, gaps, at_96))

    def test_a_move_to_144_dpi_and_a_start_there(self):
        archive = tar_members(self.path("scale.tar"), [("docs/guide.txt", b"g" * 3000), ("notes.txt", b"n"),
                                                       ("other.txt", b"o")])
        self.open_browser(archive)
        self.assertEqual(gui.probe("resize", "600", "400")[0], 0)
        wait_until(15, "600 by 400", lambda: window_frame()[2:] == [600, 400])
        gaps, pitch = self.geometry(browser())
        # Told by the probe, in the window's own thread, as Windows tells it.
        self.assertEqual(gui.probe("dpi", "144", "96")[0], 0)
        wait_until(15, "the frame Windows suggests", lambda: window_frame()[2:] == [900, 600])
        lines = browser()
        scaled_gaps, scaled_pitch = self.geometry(lines)
        self.assert_scaled(scaled_gaps, gaps, "moved")
        self.assertGreater(scaled_pitch, pitch)
        self.assertEqual(row_names(lines), ["docs", "notes.txt", "other.txt"])
        # One byte, not the shell's "1 bytes".
        self.assertEqual([values[1] for values in every(lines, "row")], ["", "1 byte", "1 byte"])
        gui.screenshot("browser-144dpi.png", window_frame())
        # Kept at 96 DPI: back on a screen of 96, it is as it was.
        self.close()
        lines = self.open_browser(archive)
        self.assertEqual(window_frame()[2:], [600, 400])
        self.assertEqual(self.geometry(lines), (gaps, pitch))
        self.close()
        # Started at 144 DPI (Wine's setting, read when its session starts).
        desktop = r"HKCU\Control Panel\Desktop"
        gui.wine("reg", "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f", display=False)
        try:
            self.screen.restart_session()
            lines = self.open_browser(archive)
            self.assertEqual(window_frame()[2:], [900, 600])
            started_gaps, started_pitch = self.geometry(lines)
            self.assert_scaled(started_gaps, gaps, "started")
            self.assertGreater(started_pitch, pitch)
            gui.screenshot("browser-started-144dpi.png", window_frame())
            self.close()
        finally:
            gui.wine("reg", "delete", desktop, "/v", "LogPixels", "/f", display=False)
            self.screen.restart_session()


class DragTests(BrowserCase):
    def test_rows_dragged_onto_another_window_are_its_files(self):
        archive = tar_members(self.path("drag.tar"), [("docs/a.txt", b"alpha\n"), ("docs/b.txt", b"beta\n")])
        self.open_browser(archive)
        key("Home", "Return")
        lines = wait_browser("docs", lambda lines: row_names(lines) == ["a.txt", "b.txt"])
        key("Home", "shift+End")
        target = subprocess.Popen([tv.OPTIONS.session, "--prefix", tv.OPTIONS.prefix, "run-display",
                                   tv.OPTIONS.drop_target, "drop here", "60"], stdout=subprocess.PIPE)
        try:
            self.assertEqual(target.stdout.readline().strip(), b"ready")
            time.sleep(1)
            x, y = row_at(lines, "a.txt")
            # Pressed on a row, moved past the drag threshold while the files
            # are extracted, then carried over the target and let go there.
            steps = [["mousemove", str(x), str(y), "mousedown", "1"]]
            steps += [["mousemove", str(x + dx), str(y)] for dx in (4, 8, 12, 16, 20)]
            subprocess.run(["xdotool"] + [part for step in steps for part in step], timeout=30, check=True)
            time.sleep(2)
            for left in range(x + 40, 900, 40):
                subprocess.run(["xdotool", "mousemove", str(left), "200"], timeout=10, check=True)
                time.sleep(0.1)
            subprocess.run(["xdotool", "mousemove", "890", "250"], timeout=10, check=True)
            time.sleep(0.5)
            gui.screenshot("browser-drag.png")
            subprocess.run(["xdotool", "mouseup", "1"], timeout=10, check=True)
            out, _ = target.communicate(timeout=60)
        finally:
            if target.poll() is None:
                target.kill()
        said = out.decode("utf-8", "replace").splitlines()
        self.assertEqual(said[-1:], ["dropped"], said)
        files = [line.split("\t", 1)[1] for line in said if line.startswith("file\t")]
        self.assertEqual([path.rsplit("\\", 2)[1:] for path in files], [["docs", "a.txt"], ["docs", "b.txt"]])
        # The files are there for the target to copy while tarview runs.
        for path, data in zip(files, (b"alpha\n", b"beta\n")):
            with open(self.windows_to_linux(path), "rb") as dropped:
                self.assertEqual(dropped.read(), data)
        self.close()


class OverwriteTests(BrowserCase):
    """Extract to asks before replacing a file: each answer, as a person gives it."""

    CASES = [
        # answers, then what the two files hold afterwards
        (["y", "n"], [b"new a\n", b"old b\n"]),
        (["a"], [b"new a\n", b"new b\n"]),
        (["o"], [b"old a\n", b"old b\n"]),
        (["n", "y"], [b"old a\n", b"new b\n"]),
        (["Escape"], [b"old a\n", b"old b\n"]),
    ]

    def test_each_answer(self):
        archive = tar_members(self.path("over.tar"), [("a.txt", b"new a\n"), ("b.txt", b"new b\n"),
                                                      ("c.txt", b"new c\n")])
        for number, (answers, after) in enumerate(self.CASES):
            with self.subTest(answers=answers):
                # Nothing of an earlier case left on the screen.
                self.screen.restart_session()
                target = self.path("target%d" % number)
                os.makedirs(target)
                for name, data in (("a.txt", b"old a\n"), ("b.txt", b"old b\n")):
                    with open(os.path.join(target, name), "wb") as out:
                        out.write(data)
                self.open_browser(archive)
                key("alt+f", "t")
                code, lines = gui.probe("box", EXTRACT_CAPTION, "15")
                self.assertEqual(code, 0, "no Extract to box")
                controls = [values[2] for values in every(lines, "control")]
                self.assertIn(windows(self.path("over")), controls)
                # The folder's text is selected: typing replaces it.
                type_text(windows(target))
                key("Return")
                for answer in answers:
                    code, lines = gui.probe("box", PROMPT_CAPTION, "15")
                    self.assertEqual(code, 0, "no question for %s" % answers)
                    self.assertEqual(first(lines, "owner"), ["tarview"])
                    buttons = [values[2] for values in every(lines, "control") if values[0] == "Button"]
                    self.assertEqual(buttons, ["&Yes", "&No", "Yes to &all", "N&o to all", "Cancel"])
                    if number == 0:
                        time.sleep(0.3)
                        gui.screenshot("browser-overwrite.png")
                    key(answer)
                    time.sleep(0.5)
                if answers != ["Escape"]:
                    lines = self.summary()
                    kept = [values[1] for values in every(lines, "outcome")
                            if values[2:] == ["left out", "the file there was kept, as asked"]]
                    self.assertEqual(kept, [name for name, data in zip(("a.txt", "b.txt"), after)
                                            if data.startswith(b"old")], answers)
                    if number == 0:
                        time.sleep(0.3)
                        gui.screenshot("browser-summary.png")
                    key("Return")
                else:
                    self.assertEqual(gui.probe("summary", "2")[0], 2, "a summary after Cancel")
                for name, data in zip(("a.txt", "b.txt"), after):
                    with open(os.path.join(target, name), "rb") as got:
                        self.assertEqual(got.read(), data, (answers, name))
                self.assertEqual(os.path.exists(os.path.join(target, "c.txt")), answers != ["Escape"])
                self.close()


class AssociationTests(BrowserCase):
    CLASSES = r"HKCU\Software\Classes"
    PROG_ID = "tarreader.tarview.archive"

    def query(self, key_name):
        return gui.wine("reg", "query", key_name, display=False)

    def test_register_then_unregister(self):
        done = gui.wine(tv.OPTIONS.tarview, "--register", display=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        # "tarview now opens .tar .tgz ... files for this user, and is
        # offered for .gz ...": every form this build reads.
        said = done.stdout.decode().replace("\r\n", "\n")
        opened, offered = said.split(" files for this user, and is offered for ")
        opened = opened.split("tarview now opens ", 1)[1].split()
        offered = offered.split()
        self.assertIn(".tar", opened)
        self.assertIn(".tgz", opened)
        self.assertIn(".gz", offered)
        keys = [self.CLASSES + "\\" + self.PROG_ID + r"\shell\open\command",
                self.CLASSES + r"\Applications\tarview.exe\SupportedTypes"]
        keys += [self.CLASSES + "\\" + extension + r"\OpenWithProgids" for extension in opened + offered]
        for key_name in keys:
            self.assertEqual(self.query(key_name).returncode, 0, key_name)
        for extension in opened:
            self.assertIn(self.PROG_ID.encode(), self.query(self.CLASSES + "\\" + extension).stdout, extension)
        for extension in offered:
            self.assertNotIn(b"(Default)", self.query(self.CLASSES + "\\" + extension).stdout, extension)
        supported = self.query(keys[1]).stdout.decode()
        for extension in opened + offered:
            self.assertIn(extension + " ", supported)
        self.assertIn(windows(tv.OPTIONS.tarview).encode(), self.query(keys[0]).stdout)
        done = gui.wine(tv.OPTIONS.tarview, "--unregister", display=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        for key_name in keys + [self.CLASSES + "\\" + extension for extension in opened + offered]:
            self.assertNotEqual(self.query(key_name).returncode, 0, key_name)


    def test_the_options_menu_item_writes_and_removes_them(self):
        archive = tar_members(self.path("options.tar"), [("a.txt", b"a")])
        self.open_browser(archive)
        tar_key = self.CLASSES + r"\.tar"
        for written in (True, False):
            key("alt+o", "o")
            wait_until(15, "the association %s" % ("written" if written else "removed"),
                       lambda: (self.query(tar_key).returncode == 0 and
                                self.PROG_ID.encode() in self.query(tar_key).stdout) == written)
        self.close()


def main():
    parser = argparse.ArgumentParser()
    for name in ("session", "prefix", "tarview", "tarhost", "probe", "drop_target", "work", "artifacts"):
        parser.add_argument("--" + name.replace("_", "-"), dest=name, required=True)
    tv.OPTIONS, rest = parser.parse_known_args()
    gui.setup(tv.OPTIONS.session, tv.OPTIONS.prefix, tv.OPTIONS.probe, tv.OPTIONS.artifacts)
    os.environ["LC_ALL"] = "C.UTF-8"
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
