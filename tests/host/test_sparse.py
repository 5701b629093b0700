#!/usr/bin/env python3
"""The host suite's sparse group: a sparse file as the peers write it.  GNU
tar's old form (type S, --format=gnu --sparse) and the pax forms (GNU.sparse
records before an ordinary file header, from GNU tar and bsdtar) keep only
the data and a map of where the holes go; written out, those bytes are not
the file, so the member is listed as it stands and refused, in the tree and
flat alike, and nothing is written."""
import os
import shutil
import subprocess
import unittest

from harness import HostCase

SIZE = 4 * 1024 * 1024


class SparseTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))
        os.mkdir(self.path("src"))
        # 4 MiB with data at its start and in its middle, holes elsewhere.
        with open(self.path("src", "sparse.img"), "wb") as f:
            f.write(b"data at the start")
            f.seek(SIZE // 2)
            f.write(b"data in the middle")
            f.truncate(SIZE)

    def test_gnu_tars_sparse_member_is_refused(self):
        tar = shutil.which("tar")
        if tar is None:
            self.skipTest("no system tar")
        subprocess.run([tar, "--format=gnu", "--sparse", "-cf", self.path("gnu.tar"), "-C", self.path("src"),
                        "sparse.img"], check=True)
        listed = self.tarhost("list", "gnu.tar")
        self.assertExit(listed, 0)
        self.assertEqual(listed.out, b"sparse.img\n")
        result = self.tarhost("extract", "gnu.tar", "-C", "out", "--all")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 0 (sparse.img) into out: it is a sparse file; its holes cannot be "
                      b"rebuilt", result.err)
        self.assertEqual(os.listdir(self.path("out")), [])
        # tar itself rebuilds it: the archive is sound, only not the file.
        os.mkdir(self.path("ref"))
        subprocess.run([tar, "-xf", self.path("gnu.tar"), "-C", self.path("ref")], check=True)
        self.assertEqual(os.path.getsize(self.path("ref", "sparse.img")), SIZE)

    def test_pax_sparse_members_are_refused(self):
        tar, bsdtar = shutil.which("tar"), shutil.which("bsdtar")
        makers = {  # label -> the command that archives src/sparse.img as a.tar
            "GNU tar, pax 0.0": [tar, "--format=posix", "--sparse", "--sparse-version=0.0"],
            "GNU tar, pax 0.1": [tar, "--format=posix", "--sparse", "--sparse-version=0.1"],
            "GNU tar, pax 1.0": [tar, "--format=posix", "--sparse", "--sparse-version=1.0"],
            "bsdtar": [bsdtar, "--format=pax"],
        }
        refused = b"it is a sparse file; its holes cannot be rebuilt"
        for label, command in makers.items():
            if command[0] is None:
                continue
            with self.subTest(maker=label):
                archive = self.path(label.replace(" ", "-").replace(",", "") + ".tar")
                subprocess.run(command + ["-cf", archive, "-C", self.path("src"), "sparse.img"], check=True)
                listed = self.tarhost("list", "--entries", archive)
                self.assertExit(listed, 0)
                # The sparse member is the last entry, whatever name the maker gives it.
                index = listed.out.rstrip().split(b"\n")[-1].split()[0]
                for how in (["--all"], ["--all", "--flat"], ["--flat", index.decode()]):
                    target = self.path("out", "-".join(how).strip("-") + "-" + os.path.basename(archive))
                    os.mkdir(target)
                    result = self.tarhost("extract", archive, "-C", target, *how)
                    self.assertExit(result, 5)
                    self.assertIn(refused, result.err)
                    self.assertEqual(list(os.walk(target))[0][1:], ([], []), how)
                # The archive is sound: the peer rebuilds the 4 MiB file.
                ref = self.path("ref-" + os.path.basename(archive))
                os.mkdir(ref)
                subprocess.run([command[0], "-xf", archive, "-C", ref], check=True)
                self.assertEqual(os.path.getsize(os.path.join(ref, "sparse.img")), SIZE)


if __name__ == "__main__":
    unittest.main()
