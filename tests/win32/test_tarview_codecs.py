#!/usr/bin/env python3
"""tarview on what Windows users download: a .tar.xz and a .tar.zst opened
in the window list and extract what tarhost.exe lists and extracts from the
plain archive.  The screen, the session and the probe are test_tarview.py's.

  test_tarview_codecs.py (test_tarview.py's options) [unittest arguments]
"""
import os
import subprocess
import sys
import tarfile
import unittest

import test_tarview as view
from test_tarview import first, key, tarhost, ustar_member, windows, write_archive

# name -> the command that compresses standard input to standard output.
COMPRESSORS = {
    "source.tar.xz": ["xz", "-c", "-T1"],
    "source.tar.zst": ["zstd", "-q", "-c"],
}


@unittest.skipIf(view.GZIP_ONLY, "a build that reads gzip alone")
class CodecTests(view.TarviewCase):
    def test_xz_and_zstd_archives_list_and_extract_as_their_tar(self):
        plain = write_archive(self.path("plain.tar"), ustar_member("src/", type=tarfile.DIRTYPE, mode=0o755),
                              ustar_member("src/main.c", b"int main(void) { return 0; }\n"),
                              ustar_member("src/data.bin", os.urandom(300 * 1024)),
                              ustar_member("README", b"read me\n"))
        with open(plain, "rb") as data:
            tar_bytes = data.read()
        listing = view.tarhost_listing(plain)
        expected = [[n, d, view.grouped(s), kind, path]
                    for (d, s, n), (kind, path) in zip(listing, view.tarhost_long_listing(plain))]
        reference = self.path("reference")
        os.makedirs(reference)
        code, _, err = tarhost("extract", windows(plain), "-C", windows(reference), "--all")
        self.assertEqual(code, 0, err)
        for name, command in COMPRESSORS.items():
            with self.subTest(archive=name):
                packed = self.path(name)
                with open(packed, "wb") as out:
                    out.write(subprocess.run(command, input=tar_bytes, stdout=subprocess.PIPE, check=True).stdout)
                lines = self.open_window(packed)
                self.assertEqual(self.rows(lines), expected)
                self.assertEqual(first(lines, "status"),
                                 [view.status_counts(4, 4), view.size_text(sum(s for _, s, _ in listing)),
                                  windows(packed)])
                view.screenshot("tarview-%s.png" % name.replace(".", "-"))
                out = self.path("out-" + name)
                os.makedirs(out)
                key("ctrl+shift+e")
                self.pick_folder("Extract all into", out)
                lines = self.summary()
                self.assertEqual(view.tree_files(out), view.tree_files(reference))
                self.assertEqual(first(lines, "headline"),
                                 ["Into %s: 4 members written, 0 left out, 0 failed." % windows(out)])
                key("Escape")
                self.wait_window("the summary closed", lambda lines: first(lines, "enabled") == ["1"], seconds=10)
                self.close()

    def test_the_open_dialog_offers_every_tar_form(self):
        self.start()
        self.wait_window("the empty window", lambda lines: first(lines, "title") == ["tarview"])
        key("ctrl+o")
        code, lines = view.probe("box", "Open an archive", "15")
        self.assertEqual(code, 0, "no Open dialog")
        self.assertIn(view.OPEN_FILTER, [values[2] for values in view.every(lines, "control")])
        view.screenshot("tarview-open-dialog.png")
        key("Escape")
        self.wait_window("the dialog closed", lambda lines: first(lines, "enabled") == ["1"], seconds=10)
        self.close()

    def test_what_is_left_is_named_for_a_windows_user(self):
        packed = self.path("old.tar.Z")
        with open(packed, "wb") as out:
            out.write(b"\x1f\x9d\x90" + ustar_member("a.txt", b"a") + b"\0" * (2 * view.BLOCK))
        self.start(windows(packed))
        code, lines = view.probe("box", "tarview", "30")
        self.assertEqual(code, 0)
        shown = [values[2] for values in view.every(lines, "control") if values[0] == "Static" and values[2]]
        self.assertEqual(shown, ["%s: compress'd data (.Z), which tarview cannot open" % windows(packed)])
        view.screenshot("tarview-cannot-open.png")
        key("Return")
        self.wait_window("the box gone", lambda lines: first(lines, "enabled") == ["1"])
        self.close()


if __name__ == "__main__":
    view.main()
