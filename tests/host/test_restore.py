#!/usr/bin/env python3
"""The host suite's restore group: what tar -xf restores of a member beyond
its data, tarhost restores too.  As root: the owner and group (by name
through the user database, else by number), every mode bit with the
set-ID and sticky bits, and the options that turn them off; as an ordinary
user: the umask's bits and no special ones.  Everywhere: the exact time (a
pax fraction, a time before 1970, GNU's base-256 form), directories and
links included.  Each row's archive is made here and extracted by tar and
by tarhost alike, tar's tree being the expected one."""
import io
import json
import os
import shutil
import stat
import subprocess
import tarfile
import time
import unittest

from harness import WINDOWS, HostCase, run

TAR = shutil.which("tar")
ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NOBODY = 65534
UMASK = 0o027
# 1960-01-01 00:00 UTC, before the epoch.
BEFORE_1970 = -315619200


def entry(name, kind=tarfile.REGTYPE, data=b"", mode=0o644, uid=0, gid=0, uname="", gname="", mtime=1700000000,
          link=""):
    return dict(name=name, kind=kind, data=data, mode=mode, uid=uid, gid=gid, uname=uname, gname=gname,
                mtime=mtime, link=link)


def build(format_, entries):
    """An archive of entries in the given tarfile format."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=format_) as archive:
        for item in entries:
            info = tarfile.TarInfo(item["name"])
            info.type = item["kind"]
            info.mode = item["mode"]
            info.uid, info.gid = item["uid"], item["gid"]
            info.uname, info.gname = item["uname"], item["gname"]
            info.mtime = item["mtime"]
            info.linkname = item["link"]
            info.size = len(item["data"])
            archive.addfile(info, io.BytesIO(item["data"]) if item["data"] else None)
    return out.getvalue()


def as_user(uid):
    def become():
        os.umask(UMASK)
        if uid is not None:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
    return become


def snapshot(root):
    """path -> (kind, mode bits, uid, gid, mtime in nanoseconds), links included."""
    out = {}
    for at, directories, files in os.walk(root):
        for name in directories + files:
            full = os.path.join(at, name)
            status = os.lstat(full)
            kind = "link" if stat.S_ISLNK(status.st_mode) else "dir" if stat.S_ISDIR(status.st_mode) else "file"
            out[os.path.relpath(full, root)] = (kind, oct(stat.S_IMODE(status.st_mode)), status.st_uid,
                                                status.st_gid, status.st_mtime_ns)
    return out


# label, format, entries: one row for each thing tar restores.
ROWS = [
    ("owner and group by number where no name is given", tarfile.GNU_FORMAT,
     [entry("numbers.txt", data=b"n", uid=1234, gid=5678)]),
    ("owner and group by the names the user database knows", tarfile.PAX_FORMAT,
     [entry("names.txt", data=b"n", uid=4321, gid=8765, uname="nobody", gname="nogroup")]),
    ("names the user database does not know: the numbers", tarfile.GNU_FORMAT,
     [entry("unknown.txt", data=b"u", uid=2345, gid=3456, uname="no-such-user-27", gname="no-such-group-27")]),
    ("set-user-ID, set-group-ID and sticky bits after the owner", tarfile.GNU_FORMAT,
     [entry("bin/", tarfile.DIRTYPE, mode=0o755), entry("bin/su", data=b"#!/bin/sh\n", mode=0o4755, uid=1234),
      entry("bin/wall", data=b"#!/bin/sh\n", mode=0o2755, gid=5678), entry("tmp/", tarfile.DIRTYPE, mode=0o1777),
      entry("shared/", tarfile.DIRTYPE, mode=0o2775, gid=5678)]),
    ("a pax mtime with a fraction", tarfile.PAX_FORMAT,
     [entry("fraction.txt", data=b"f", mtime=1700000000.75)]),
    ("a pax mtime before 1970", tarfile.PAX_FORMAT, [entry("old.txt", data=b"o", mtime=BEFORE_1970)]),
    ("a time before 1970 in GNU's base-256 form", tarfile.GNU_FORMAT,
     [entry("base256.txt", data=b"b", mtime=BEFORE_1970)]),
    ("a directory's and a link's exact times", tarfile.PAX_FORMAT,
     [entry("dir/", tarfile.DIRTYPE, mode=0o750, mtime=1600000000.5, uid=1234, gid=5678),
      entry("dir/file.txt", data=b"d", mtime=1600000001.25),
      entry("dir/link", tarfile.SYMTYPE, link="file.txt", mtime=1600000002.125, uid=1234, gid=5678)]),
]

OPTIONS = [[], ["--no-same-owner"], ["--no-same-permissions"], ["--numeric-owner"]]


@unittest.skipIf(TAR is None or WINDOWS, "needs tar to compare with, and POSIX owners and bits")
class RestoreTests(HostCase):
    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)

    def extract_both(self, path, options, uid, index):
        ours, theirs = self.path("ours-%d" % index), self.path("theirs-%d" % index)
        for directory in (ours, theirs):
            os.mkdir(directory)
            if uid is not None:
                os.chown(directory, uid, uid)
        tar = subprocess.run([TAR, *options, "-xf", path, "-C", theirs], preexec_fn=as_user(uid),
                             capture_output=True)
        self.assertEqual(tar.returncode, 0, tar.stderr)
        result = run(["extract", path, "-C", ours, "--all", *options], self.dir, preexec_fn=as_user(uid))
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        return snapshot(ours), snapshot(theirs)

    def test_what_tar_restores(self):
        users = [None, NOBODY] if ROOT else [None]
        index = 0
        for label, format_, entries in ROWS:
            self.write("row.tar", build(format_, entries))
            path = self.path("row.tar")
            for uid in users:
                for options in OPTIONS if uid is None else [[]]:
                    index += 1
                    with self.subTest(label, user="nobody" if uid else "the suite's", options=options):
                        ours, theirs = self.extract_both(path, options, uid, index)
                        self.assertEqual(ours, theirs)

    def test_root_gets_owners_and_special_bits(self):
        # What the rows above compare with tar, said outright.
        if not ROOT:
            self.skipTest("not run as root")
        self.write("special.tar", build(tarfile.GNU_FORMAT, ROWS[0][2] + ROWS[3][2]))
        path = self.path("special.tar")
        cases = [  # options, path -> (mode, uid, gid)
            ([], {"numbers.txt": ("0o644", 1234, 5678), "bin/su": ("0o4755", 1234, 0),
                  "bin/wall": ("0o2755", 0, 5678), "tmp": ("0o1777", 0, 0), "shared": ("0o2775", 0, 5678)}),
            (["--no-same-owner"], {"numbers.txt": ("0o644", 0, 0), "bin/su": ("0o4755", 0, 0)}),
            (["--no-same-permissions"], {"bin/su": ("0o750", 1234, 0), "tmp": ("0o750", 0, 0)}),
        ]
        for index, (options, expected) in enumerate(cases):
            with self.subTest(options=options):
                target = self.path("special-%d" % index)
                os.mkdir(target)
                result = run(["extract", path, "-C", target, "--all", *options], self.dir, preexec_fn=as_user(None))
                self.assertExit(result, 0)
                tree = snapshot(target)
                for name, (mode, uid, gid) in expected.items():
                    self.assertEqual(tree[name][1:4], (mode, uid, gid), name)

    def test_names_or_numbers(self):
        if not ROOT:
            self.skipTest("not run as root")
        self.write("names.tar", build(tarfile.PAX_FORMAT, ROWS[1][2]))
        path = self.path("names.tar")
        for options, ids in (([], (NOBODY, NOBODY)), (["--numeric-owner"], (4321, 8765))):
            with self.subTest(options=options):
                target = self.path("names-%d" % len(options))
                os.mkdir(target)
                result = run(["extract", path, "-C", target, "--all", *options], self.dir)
                self.assertExit(result, 0)
                status = os.lstat(os.path.join(target, "names.txt"))
                self.assertEqual((status.st_uid, status.st_gid), ids)

    def test_an_ordinary_user_gets_no_special_bits(self):
        if not ROOT:
            self.skipTest("needs root to become an ordinary user")
        self.write("special.tar", build(tarfile.GNU_FORMAT, ROWS[3][2]))
        path = self.path("special.tar")
        target = self.path("ordinary")
        os.mkdir(target)
        os.chown(target, NOBODY, NOBODY)
        result = run(["extract", path, "-C", target, "--all"], self.dir, preexec_fn=as_user(NOBODY))
        self.assertExit(result, 0)
        for name, (kind, mode, uid, gid, _) in snapshot(target).items():
            self.assertEqual(int(mode, 8) & ~0o777 & ~UMASK, 0, name)
            self.assertEqual(int(mode, 8) & UMASK, 0, name)
            self.assertEqual((uid, gid), (NOBODY, NOBODY), name)

    def test_exact_times_on_disk(self):
        self.write("times.tar", build(tarfile.PAX_FORMAT, ROWS[4][2] + ROWS[5][2] + ROWS[7][2]))
        target = self.path("times")
        os.mkdir(target)
        self.assertExit(self.tarhost("extract", "times.tar", "-C", "times", "--all"), 0)
        expected = {"fraction.txt": 1700000000750000000, "old.txt": BEFORE_1970 * 10 ** 9,
                    "dir": 1600000000500000000, "dir/file.txt": 1600000001250000000,
                    "dir/link": 1600000002125000000}
        tree = snapshot(target)
        self.assertEqual({name: tree[name][4] for name in expected}, expected)

    def test_the_listing_shows_the_hosts_time_where_the_module_has_none(self):
        # GNU's base-256 time: the module lists no date for it; -l and --json
        # give the host's reading, the plain listing stays the module's.
        self.write("old.tar", build(tarfile.GNU_FORMAT, ROWS[6][2]))
        date = time.strftime("%m/%d/%Y %H:%M", time.localtime(BEFORE_1970)).encode()
        plain = self.tarhost("list", "old.tar")
        self.assertExit(plain, 0)
        self.assertNotIn(date, plain.out)
        long_listing = self.tarhost("list", "-l", "old.tar")
        self.assertExit(long_listing, 0)
        self.assertIn(b"  " + date + b"  ", long_listing.out)
        listed = self.tarhost("list", "--json", "old.tar")
        self.assertExit(listed, 0)
        self.assertEqual(json.loads(listed.out)[0]["date"], date.decode())

    def test_the_options_belong_to_extract(self):
        self.write("x.tar", build(tarfile.GNU_FORMAT, ROWS[0][2]))
        for option in ("--no-same-owner", "--no-same-permissions", "--numeric-owner"):
            with self.subTest(option):
                result = self.tarhost("list", "x.tar", option)
                self.assertExit(result, 1)
                self.assertEqual(result.err, b"tarhost: " + option.encode() + b" belongs to extract\n")


if __name__ == "__main__":
    unittest.main()
