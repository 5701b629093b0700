#!/usr/bin/env python3
"""The host suite's sparse group: a sparse file as the peers write it.  GNU
tar's old form (type S, --format=gnu --sparse) keeps only the data and a
map of where the holes go; written out, those bytes are not the file, so
the member is listed as it stands and refused, and nothing is written."""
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
        self.assertTrue(listed.out.rstrip().endswith(b"  sparse.img"), listed)
        result = self.tarhost("extract", "gnu.tar", "-C", "out", "--all")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 0 (sparse.img) into out: it is a sparse file; its holes cannot be "
                      b"rebuilt", result.err)
        self.assertEqual(os.listdir(self.path("out")), [])
        # tar itself rebuilds it: the archive is sound, only not the file.
        os.mkdir(self.path("ref"))
        subprocess.run([tar, "-xf", self.path("gnu.tar"), "-C", self.path("ref")], check=True)
        self.assertEqual(os.path.getsize(self.path("ref", "sparse.img")), SIZE)


if __name__ == "__main__":
    unittest.main()
