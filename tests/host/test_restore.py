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

from harness import EMULATOR, TARHOST, WINDOWS, HostCase, Result, environment, run

TAR = shutil.which("tar")
BSDTAR = shutil.which("bsdtar")
UNSHARE = shutil.which("unshare")
ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
NOBODY = 65534
UMASK = 0o027
# 1960-01-01 00:00 UTC, before the epoch.
BEFORE_1970 = -315619200


def entry(name, kind=tarfile.REGTYPE, data=b"", mode=0o644, uid=0, gid=0, uname="", gname="", mtime=1700000000,
          link="", pax=None):
    """pax: records of the member's own pax header, over what tarfile would
    write there itself."""
    return dict(name=name, kind=kind, data=data, mode=mode, uid=uid, gid=gid, uname=uname, gname=gname,
                mtime=mtime, link=link, pax=pax or {})


def build(format_, entries, global_records=None):
    """An archive of entries in the given tarfile format, after a global pax
    header of global_records when there are any."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=format_, pax_headers=global_records) as archive:
        for item in entries:
            info = tarfile.TarInfo(item["name"])
            info.pax_headers = item["pax"]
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

# Names longer than the header's 32 bytes, in a user database of the test's
# own (the system's with these added), bound over /etc/passwd and /etc/group
# in a mount namespace of the run's own.
LONG_USER, LONG_GROUP = "u" * 40, "g" * 40
LONG_IDS = (7777777, 8888888)

# Owners given by pax records, where the header's fields cannot hold them or
# say otherwise: label, options, global records, entries, path -> (uid, gid),
# the peers that restore the same.  GNU tar takes ids from pax records (a
# member's own over a global one's) but looks up only the header's names;
# bsdtar looks up pax names too but passes over global headers.  tarhost
# takes every key as GNU tar does and decides between name and number as it
# does for the header's fields, so each row agrees with the peer named.
PAX_OWNER_ROWS = [
    ("ids beyond the ustar fields' 2097151", [], None,
     [entry("big.txt", data=b"b", uid=3000000, gid=3000001)], {"big.txt": (3000000, 3000001)}, ["tar", "bsdtar"]),
    ("pax ids over the header's", [], None,
     [entry("ids.txt", data=b"i", uid=2345, gid=3456, pax={"uid": "4000000", "gid": "4000001"})],
     {"ids.txt": (4000000, 4000001)}, ["tar", "bsdtar"]),
    ("pax names the user database knows, over the header's names and a pax id", [], None,
     [entry("names.txt", data=b"n", uid=2345, gid=3456, uname="no-such-user-27", gname="no-such-group-27",
            pax={"uid": "4000000", "uname": "nobody", "gname": "nogroup"})],
     {"names.txt": (NOBODY, NOBODY)}, ["bsdtar"]),
    ("--numeric-owner: the pax id, never the name", ["--numeric-owner"], None,
     [entry("names.txt", data=b"n", uid=2345, gid=3456, uname="no-such-user-27", gname="no-such-group-27",
            pax={"uid": "4000000", "uname": "nobody", "gname": "nogroup"})],
     {"names.txt": (4000000, 3456)}, ["tar", "bsdtar"]),
    ("names longer than the header's 32 bytes", [], None,
     [entry("long.txt", data=b"l", uid=2345, gid=3456, uname=LONG_USER, gname=LONG_GROUP)],
     {"long.txt": LONG_IDS}, ["bsdtar"]),
    ("a global header's ids, and the member's own pax id over one of them", [],
     {"uid": "5000000", "gid": "5000001"},
     [entry("global.txt", data=b"g", uid=2345, gid=3456),
      entry("own.txt", data=b"o", uid=2345, gid=3456, pax={"uid": "6000000"})],
     {"global.txt": (5000000, 5000001), "own.txt": (6000000, 5000001)}, ["tar"]),
    ("an empty pax name takes a global one away: the header's own counts", [], {"uname": "nobody"},
     [entry("emptied.txt", data=b"e", uid=2345, gid=3456, uname="no-such-user-27", pax={"uname": ""})],
     {"emptied.txt": (2345, 3456)}, ["tar", "bsdtar"]),
    # Neither peer: GNU tar looks up no pax name, and bsdtar reads no global
    # header; a global name is a name as any other.
    ("a global name the user database knows", [], {"uname": "nobody"},
     [entry("global-name.txt", data=b"g", uid=2345, gid=3456, uname="no-such-user-27")],
     {"global-name.txt": (NOBODY, 3456)}, []),
]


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

    def own_user_database(self):
        """A command prefix that runs a command with the system's user
        database and LONG_USER and LONG_GROUP added, or None where no mount
        namespace can be had."""
        if UNSHARE is None:
            return None
        files = {}
        for name, line in (("passwd", "%s:x:%d:%d::/:/bin/false\n" % (LONG_USER, LONG_IDS[0], LONG_IDS[1])),
                           ("group", "%s:x:%d:\n" % (LONG_GROUP, LONG_IDS[1]))):
            with open("/etc/" + name) as f:
                self.write(name, (f.read() + line).encode())
            files[name] = self.path(name)
        prefix = [UNSHARE, "--mount", "--propagation", "private", "sh", "-c",
                  'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && exec "$@"', "sh",
                  files["passwd"], files["group"]]
        probe = subprocess.run(prefix + ["id", "-u", LONG_USER], capture_output=True)
        if probe.returncode != 0 or probe.stdout.strip() != str(LONG_IDS[0]).encode():
            return None
        return prefix

    def test_owners_from_pax_records(self):
        if not ROOT:
            self.skipTest("not run as root")
        prefix = self.own_user_database()
        peers = {"tar": [TAR, "--same-owner", "-xpf"], "bsdtar": [BSDTAR, "-xpf"]}
        for index, (label, options, global_records, entries, expected, agree) in enumerate(PAX_OWNER_ROWS):
            with self.subTest(label):
                if prefix is None and any(item["uname"] == LONG_USER for item in entries):
                    self.skipTest("no mount namespace for a user database of the test's own")
                self.write("pax-owners-%d.tar" % index, build(tarfile.PAX_FORMAT, entries, global_records))
                path = self.path("pax-owners-%d.tar" % index)
                ours = self.path("pax-owners-%d" % index)
                os.mkdir(ours)
                arguments = ["extract", path, "-C", ours, "--all", *options]
                if prefix is None:
                    result = run(arguments, self.dir)
                else:
                    done = subprocess.run(prefix + EMULATOR + [TARHOST] + arguments, cwd=self.dir,
                                          capture_output=True, stdin=subprocess.DEVNULL, env=environment(), timeout=300)
                    result = Result(done.returncode, done.stdout, done.stderr)
                self.assertExit(result, 0)
                self.assertEqual(result.err, b"")
                tree = snapshot(ours)
                self.assertEqual({name: tree[name][2:4] for name in expected}, expected)
                for peer in agree:
                    if peers[peer][0] is None:
                        continue
                    theirs = self.path("pax-owners-%d-%s" % (index, peer))
                    os.mkdir(theirs)
                    done = subprocess.run((prefix or []) + peers[peer] + [path, "-C", theirs, *options],
                                          capture_output=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    peer_tree = snapshot(theirs)
                    self.assertEqual({name: peer_tree[name][2:4] for name in expected}, expected, peer)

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
