#!/usr/bin/env python3
"""The host suite's tree group: extract writes every member to DIR/<its path>
as tar -xf does (paths, bytes, masked modes, times, link targets, hard-link
identity), for archives from GNU tar, bsdtar and Python in their formats, as
root and as an ordinary user; and nothing an archive holds leads a write
outside DIR."""
import hashlib
import io
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import time
import unittest

from harness import (BLOCK, EMULATOR, TARHOST, HostCase, SEP, WINDOWS, archive, display, environment, header, listed,
                     member, run)
from tar_blocks import padded, pax_record

TAR = shutil.which("tar")
BSDTAR = shutil.which("bsdtar")
ROOT = hasattr(os, "geteuid") and os.geteuid() == 0
# Who the runs below are made as: the user the suite runs as, and when that
# is root an ordinary user as well (nobody), since tar treats them apart.
ORDINARY = 65534
# The umask the runs have: tar masks an ordinary user's modes with it, and
# tarhost everyone's.
UMASK = 0o027

LONG_DIRECTORY = "guides/" + "installing-on-systems-of-many-kinds-" + "x" * 24 + "/" + "chapter-" * 5
DEEP_FILE = "docs/" + LONG_DIRECTORY + "/deep-file-with-a-long-name-too.bin"
LONG_LAST_PART = "docs/2024-03-01-quarterly-financial-report-final-version-approved.pdf"


def set_times(path, mtime):
    os.utime(path, (mtime, mtime), follow_symlinks=False)


def make_source(root):
    """A tree with what real archives hold: nested directories with their
    own modes, files with theirs, names longer than 100 bytes, a last part
    longer than the module shows, symbolic and hard links, UTF-8 and spaces,
    and a time of its own on everything."""
    files = [  # path, bytes, mode
        ("docs/readme.txt", b"read me\n", 0o644),
        (LONG_LAST_PART, b"%PDF-1.", 0o644),
        (DEEP_FILE, bytes(range(256)) * 40, 0o640),
        ("bin/tool", b"#!/bin/sh\necho tool\n", 0o755),
        ("bin/setuid-tool", b"#!/bin/sh\n", 0o4755),
        ("private/secret", b"secret\n", 0o600),
        ("shared/group-file", b"group\n", 0o640),
        ("readonly/inside.txt", b"inside\n", 0o444),
        ("name with spaces.txt", b"spaces\n", 0o644),
        ("empty-file", b"", 0o644),
    ]
    if not WINDOWS:
        # Python writes it as "caf?.txt" in the header's own name field (its
        # UTF-8 form in a pax record), and "?" names no file on Windows, so
        # the module cannot write it there; the manifest's code page is
        # tested with an archive that holds the UTF-8 name itself.
        files.append(("caf\u00e9.txt", b"caf\xc3\xa9\n", 0o644))
    directories = [("docs", 0o755), ("docs/" + LONG_DIRECTORY, 0o755), ("bin", 0o755), ("private", 0o700),
                   ("shared", 0o750), ("readonly", 0o555), ("empty", 0o755)]
    for path, _ in directories:
        os.makedirs(os.path.join(root, path), exist_ok=True)
    for index, (path, data, mode) in enumerate(files):
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, mode)
        set_times(full, 1709294400 + index * 3600)
    os.link(os.path.join(root, "bin/tool"), os.path.join(root, "bin/tool-hard"))
    os.link(os.path.join(root, DEEP_FILE), os.path.join(root, "docs/deep-hard.bin"))
    if not WINDOWS:
        # Wine makes no symbolic links (CreateSymbolicLinkA answers success
        # and makes nothing); SymlinkTests shows what tarhost.exe says then.
        os.symlink("tool", os.path.join(root, "bin/tool-link"))
        os.symlink("../docs/" + LONG_DIRECTORY, os.path.join(root, "bin/long-target-link"))
        os.symlink("/nonexistent/absolute/target", os.path.join(root, "bin/absolute-link"))
        set_times(os.path.join(root, "bin/tool-link"), 1600000000)
        set_times(os.path.join(root, "bin/absolute-link"), 1600000100)
    # Directories last and deepest first, as their contents changed them.
    for index, (path, mode) in sorted(enumerate(directories), key=lambda item: -item[1][0].count("/")):
        full = os.path.join(root, path)
        os.chmod(full, mode | 0o700)
        set_times(full, 1650000000 + index * 86400)
    for path, mode in directories:
        os.chmod(os.path.join(root, path), mode)
    set_times(root, 1640000000)


def snapshot(root):
    """path -> what a person sees of it, and the hard-link groups."""
    entries = {}
    inodes = {}
    for directory, names, files in os.walk(root):
        for name in names + files:
            full = os.path.join(directory, name)
            relative = os.path.relpath(full, root)
            status = os.lstat(full)
            if stat.S_ISLNK(status.st_mode):
                entries[relative] = ("link", os.readlink(full), int(status.st_mtime))
            elif stat.S_ISDIR(status.st_mode):
                entries[relative] = ("dir", stat.S_IMODE(status.st_mode), int(status.st_mtime))
            else:
                with open(full, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                entries[relative] = ("file", digest, stat.S_IMODE(status.st_mode), int(status.st_mtime))
                inodes.setdefault((status.st_dev, status.st_ino), []).append(relative)
    groups = sorted(sorted(paths) for paths in inodes.values() if len(paths) > 1)
    return entries, groups


def masked(entries, mask):
    """The modes tar gives as it would to an ordinary user: what the umask
    leaves, without set-ID and sticky bits."""
    out = {}
    for path, entry in entries.items():
        if entry[0] == "dir":
            out[path] = ("dir", entry[1] & 0o777 & ~mask, entry[2])
        elif entry[0] == "file":
            out[path] = ("file", entry[1], entry[2] & 0o777 & ~mask, entry[3])
        else:
            out[path] = entry
    return out


def owners(root):
    """path -> (uid, gid) of everything below root, links included."""
    out = {}
    for at, directories, files in os.walk(root):
        for name in directories + files:
            status = os.lstat(os.path.join(at, name))
            out[os.path.relpath(os.path.join(at, name), root)] = (status.st_uid, status.st_gid)
    return out


def without_modes(entries):
    """The entries with their permission bits (the next to last field of a
    file or directory) left out."""
    return {path: entry if entry[0] == "link" else entry[:-2] + entry[-1:] for path, entry in entries.items()}


def owner_writable(entries):
    """file -> whether its owner may write it: on Windows the one bit of a
    mode there is (a missing one is the read-only attribute)."""
    return {path: bool(entry[2] & 0o200) for path, entry in entries.items() if entry[0] == "file"}


def as_user(uid):
    """A preexec_fn that makes the child the given user, with the suite's umask."""
    def become():
        os.umask(UMASK)
        if uid is not None:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
    return become


def name_fields(data):
    """(full path, name field) of every member whose path is longer than
    100 bytes, read from the archive's blocks by hand: a pax path or a GNU
    long name before it gives the full path."""
    found, at, pending = [], 0, None
    while at + BLOCK <= len(data):
        block = data[at:at + BLOCK]
        if block == bytes(BLOCK):
            break
        size = int(block[124:136].rstrip(b"\0 ") or b"0", 8)
        kind = block[156:157]
        body = data[at + BLOCK:at + BLOCK + size]
        if kind == b"L":
            pending = body.rstrip(b"\0")
        elif kind == b"x":
            for line in body.split(b"\n"):
                if b" path=" in line:
                    pending = line.split(b"=", 1)[1]
        elif kind not in (b"K", b"g"):
            name = block[:100].rstrip(b"\0")
            prefix = block[345:500].rstrip(b"\0") if block[257:263] == b"ustar\0" else b""
            path = pending or (prefix + b"/" + name if prefix else name)
            if len(path) > 100:
                found.append((path, block[:100]))
            pending = None
        at += BLOCK + (0 if kind in (b"1", b"2", b"3", b"4", b"5", b"6") else (size + BLOCK - 1) // BLOCK * BLOCK)
    return found


@unittest.skipIf(TAR is None, "no system tar to compare with")
class TreeTests(HostCase):
    """The tree table: each archive extracted by tar -xf and by tarhost
    extract --all gives the same tree (bsdtar's archive as bsdtar -xf gives
    it)."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.reference = {}  # archive -> the extractor to compare with, when not GNU tar
        self.source = self.path("source")
        os.mkdir(self.source)
        make_source(self.source)

    def archives(self):
        """name -> archive file, made here by each writer."""
        made = {}
        # ustar holds a link target of at most 100 bytes.
        short_links = ["--exclude=./docs/deep-hard.bin", "--exclude=./bin/long-target-link"]
        for name, options in (("gnu", ["--format=gnu"]), ("pax", ["--format=posix"]),
                              ("ustar", ["--format=ustar"] + short_links)):
            path = self.path(name + ".tar")
            subprocess.run([TAR] + options + ["-cf", path, "-C", self.source, "."], check=True)
            made["GNU tar, " + name] = path
        if BSDTAR is not None:
            path = self.path("bsdtar.tar")
            subprocess.run([BSDTAR, "-cf", path, "-C", self.source, "."], check=True)
            made["bsdtar's default"] = path
            # bsdtar writes a directory long before the last member in it,
            # and GNU tar sets a directory's time when the members leave it,
            # so the one that comes back later changes it again: bsdtar's own
            # extraction, which sets every directory's time last, is the
            # measure for its archives.
            self.reference[path] = BSDTAR
        path = self.path("python.tar")
        with tarfile.open(path, "w") as out:  # Python's default: pax
            out.add(self.source, arcname="python-root")
        made["Python's default (pax)"] = path
        return made

    def extract_both(self, tar_path, uid):
        ours, theirs = self.path("ours"), self.path("theirs")
        for directory in (ours, theirs):
            shutil.rmtree(directory, ignore_errors=True)
            os.mkdir(directory)
            if uid is not None:
                os.chown(directory, uid, uid)
        tar = subprocess.run([self.reference.get(tar_path, TAR), "-xf", tar_path, "-C", theirs],
                             preexec_fn=as_user(uid), capture_output=True)
        self.assertEqual(tar.returncode, 0, tar.stderr)
        result = run(["extract", tar_path, "-C", ours, "--all"], self.dir, preexec_fn=as_user(uid))
        return result, ours, theirs

    def compare(self, tar_path, uid):
        result, ours, theirs = self.extract_both(tar_path, uid)
        self.assertExit(result, 0)
        mine, my_groups = snapshot(ours)
        expected, expected_groups = snapshot(theirs)
        self.assertEqual(sorted(mine), sorted(expected))
        if WINDOWS:
            # Windows files have no permission bits to compare but the
            # owner's write bit, which the read-only attribute stands for.
            self.assertEqual(without_modes(mine), without_modes(expected))
            self.assertEqual(owner_writable(mine), owner_writable(expected))
        elif ROOT and uid is None:
            # As root, tar restores every bit without the umask, set-ID and
            # sticky too, and the owners; so does tarhost.
            self.assertEqual(mine, expected)
            self.assertEqual(owners(ours), owners(theirs))
        else:
            self.assertEqual(masked(mine, UMASK), mine, "tarhost set bits the umask takes, or set-ID bits")
            self.assertEqual(mine, masked(expected, UMASK))
        self.assertEqual(my_groups, expected_groups)
        with tarfile.open(tar_path) as archive_file:
            names = archive_file.getnames()
        if ("." in names or "./" in names) and tar_path not in self.reference and not WINDOWS:
            # The archive's own root: DIR takes its mode and time, as GNU tar
            # gives them to it (bsdtar leaves DIR as it is).
            mine_root, their_root = os.lstat(ours), os.lstat(theirs)
            their_mode = stat.S_IMODE(their_root.st_mode)
            self.assertEqual(stat.S_IMODE(mine_root.st_mode),
                             their_mode if ROOT and uid is None else their_mode & 0o777 & ~UMASK)
            self.assertEqual(int(mine_root.st_mtime), int(their_root.st_mtime))
        return result

    def test_every_archive_gives_the_tree_tar_gives(self):
        # tarhost.exe runs in the Wine prefix of the suite's user only.
        users = [None, ORDINARY] if ROOT and not WINDOWS else [None]
        counts = []
        for label, path in self.archives().items():
            with open(path, "rb") as f:
                data = f.read()
            long_names = name_fields(data)
            slashes = sum(1 for _, field in long_names if len(field) == 100 and field[99:100] == b"/")
            counts.append("%s: %d of %d" % (label, slashes, len(long_names)))
            self.assertTrue(long_names, "%s holds no path longer than 100 bytes" % label)
            for uid in users:
                with self.subTest(archive=label, user="nobody" if uid else "the suite's"):
                    self.compare(path, uid)
        # For the report: how often GNU tar's cut of a long name ends in a slash.
        print("\nlong names whose 100th byte is '/': " + "; ".join(counts), file=sys.stderr)

    def test_an_appended_update_gives_the_last_version(self):
        notes = os.path.join(self.source, "notes.txt")
        for version in (1, 2):
            with open(notes, "wb") as f:
                f.write(b"version %d\n" % version)
            set_times(notes, 1709294400 + version)
            subprocess.run([TAR, "-rf" if version == 2 else "-cf", self.path("appended.tar"), "-C", self.source,
                            "notes.txt"], check=True)
        for request in (["--all"], ["notes.txt"]):
            with self.subTest(request=request):
                shutil.rmtree(self.path("ours"), ignore_errors=True)
                os.mkdir(self.path("ours"))
                result = self.tarhost("extract", "appended.tar", "-C", "ours", *request)
                self.assertExit(result, 0)
                self.assertEqual(result.err, b"")
                self.assertEqual(self.read("ours", "notes.txt"), b"version 2\n")
                self.assertEqual(os.listdir(self.path("ours")), ["notes.txt"])
        self.compare(self.path("appended.tar"), None)


def process_start(pid):
    """A process's start time as /proc gives it (clock ticks since boot)."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        stat = f.read()
    return int(stat[stat.rindex(b")") + 2:].split()[19])


@unittest.skipIf(WINDOWS, "the owners are POSIX processes, read from /proc")
class ScratchTests(HostCase):
    """The scratch directory a member goes through when the module's name
    for it is not its own: a run killed between the module's commit and the
    move leaves one, named with its process and start time; the next run
    into that directory removes it and says so, but never one whose process
    still runs."""

    LONG = b"d/" + b"n" * 60 + b".txt"  # listed shortened: the module's name differs

    def setUp(self):
        super().setUp()
        if not os.path.exists("/proc/self/stat"):
            self.skipTest("needs /proc")
        os.mkdir(self.path("out"))
        self.write("long.tar", archive(member(self.LONG, b"whole"), member(b"d/short", b"short")))

    def scratch_in(self, *parts):
        return sorted(n for n in os.listdir(self.path(*parts)) if n.startswith(".tarhost-names-"))

    def test_a_run_killed_between_commit_and_move_is_cleaned_up_by_the_next(self):
        told = self.path("cue")
        env = environment()
        env["TARHOST_TEST_CUE"] = "commit:" + told
        process = subprocess.Popen(EMULATOR + [TARHOST, "extract", "long.tar", "--all", "-C", "out"], cwd=self.dir,
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(told) and process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.002)
            self.assertTrue(os.path.exists(told), "no cue (exit %r)" % process.poll())
            process.kill()
            process.wait()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        left = self.scratch_in("out", "d")
        self.assertEqual(len(left), 1, left)
        self.assertTrue(left[0].startswith(".tarhost-names-%d-" % process.pid), left)
        # The module's complete file, under its name, is what it holds.
        inside = os.listdir(self.path("out", "d", left[0]))
        self.assertEqual(len(inside), 1)
        self.assertEqual(self.read("out", "d", left[0], inside[0]), b"whole")

        again = self.tarhost("extract", "long.tar", "--all", "-C", "out")
        self.assertExit(again, 0)
        self.assertIn(b"tarhost: removed out/d/%s, which a run of tarhost (process %d) that no longer runs left "
                      b"behind\n" % (left[0].encode(), process.pid), again.err)
        self.assertEqual(self.scratch_in("out", "d"), [])
        self.assertEqual(self.read("out", *self.LONG.decode().split("/")), b"whole")

    def test_only_a_dead_owner_s_directory_is_removed(self):
        finished = subprocess.Popen(["true"])
        finished.wait()
        alive = os.getpid()
        names = {
            # This test's own process runs: its directory stays.
            "alive": ".tarhost-names-%d-%d-0" % (alive, process_start(alive)),
            # The same process id under another start: a process since gone.
            "reused": ".tarhost-names-%d-%d-0" % (alive, process_start(alive) + 1),
            "gone": ".tarhost-names-%d-1-0" % finished.pid,
            # Not a name tarhost gives: left alone.
            "other": ".tarhost-names-x",
        }
        os.mkdir(self.path("out", "d"))
        for name in names.values():
            os.mkdir(self.path("out", "d", name))
            with open(self.path("out", "d", name, "f"), "wb") as f:
                f.write(b"left")
        result = self.tarhost("extract", "long.tar", "--all", "-C", "out")
        self.assertExit(result, 0)
        self.assertEqual(self.scratch_in("out", "d"), sorted([names["alive"], names["other"]]))
        for gone in ("reused", "gone"):
            self.assertIn(b"removed out/d/%s," % names[gone].encode(), result.err)
        self.assertNotIn(names["alive"].encode(), result.err)


@unittest.skipIf(WINDOWS, "a POSIX limit on open files")
# valgrind keeps descriptors of its own below the limit and does not let the
# program it runs raise it.
@unittest.skipIf(EMULATOR, "tarhost's own limit, not an emulator's")
class DescriptorTests(HostCase):
    """A soft limit of 32 open files (ulimit -Sn 32) is raised to the hard
    limit at the start: a tree of 300 directories, and a path 200
    directories deep, are extracted whole."""

    def under_a_soft_limit(self, data):
        import resource
        self.write("many.tar", data)
        os.mkdir(self.path("out"))

        def soft_limit():
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (32, hard))
        return run(["extract", "many.tar", "--all", "-C", "out"], self.dir, preexec_fn=soft_limit)

    def test_three_hundred_directories(self):
        import resource
        if resource.getrlimit(resource.RLIMIT_NOFILE)[1] < 400:
            self.skipTest("the hard limit is below what the tree needs")
        result = self.under_a_soft_limit(archive(*(member(b"d%03d/f" % i, b"x%d" % i) for i in range(300))))
        self.assertExit(result, 0)
        for i in range(300):
            self.assertEqual(self.read("out", "d%03d" % i, "f"), b"x%d" % i)

    def test_a_path_two_hundred_deep(self):
        import resource
        if resource.getrlimit(resource.RLIMIT_NOFILE)[1] < 300:
            self.skipTest("the hard limit is below what the path needs")
        if not sys.platform.startswith("linux"):
            self.skipTest("a path this long reaches the module only as /proc/self/fd/N")
        parts = ["l%d" % i for i in range(200)]
        path = ("/".join(parts) + "/leaf").encode()
        record = pax_record(b"path", path)
        result = self.under_a_soft_limit(archive(header(b"PaxHeaders/leaf", len(record), type_byte=b"x") +
                                                 padded(record), member(b"leaf", b"deep")))
        self.assertExit(result, 0)
        self.assertEqual(self.read("out", *parts, "leaf"), b"deep")


class HardDescriptorLimitTests(HostCase):
    """Under a hard limit of 32 open files (ulimit -n 32, which no raise
    lifts), the run keeps only so many directories open and opens one again
    when it needs it: every member is written as without the limit."""

    def under_a_hard_limit(self, data, *request):
        import resource
        self.write("many.tar", data)
        os.mkdir(self.path("out"))

        def hard_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))
        return run(["extract", "many.tar", "-C", "out"] + list(request or ["--all"]), self.dir,
                   preexec_fn=hard_limit)

    def setUp(self):
        super().setUp()
        if WINDOWS:
            self.skipTest("Windows counts no open files against a limit")
        if EMULATOR:
            self.skipTest("the emulator needs open files of its own under the limit")

    def test_three_hundred_directories(self):
        for jobs in ([], ["--jobs", "1"], ["--jobs", "8"]):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                result = self.under_a_hard_limit(archive(*(member(b"d%03d/f" % i, b"x%d" % i) for i in range(300))),
                                                 "--all", *jobs)
                self.assertExit(result, 0)
                self.assertEqual(result.err, b"")
                for i in range(300):
                    self.assertEqual(self.read("out", "d%03d" % i, "f"), b"x%d" % i)

    def test_a_path_two_hundred_deep(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("a path this long reaches the module only as /proc/self/fd/N")
        parts = ["l%d" % i for i in range(200)]
        path = ("/".join(parts) + "/leaf").encode()
        record = pax_record(b"path", path)
        # Beside it, files at every tenth level, which send the run back up
        # the path and down again.
        others = [member(("/".join(parts[:depth]) + "/at-%d" % depth).encode()[-99:], b"%d" % depth)
                  for depth in range(10, 200, 10) if len("/".join(parts[:depth])) < 90]
        result = self.under_a_hard_limit(archive(header(b"PaxHeaders/leaf", len(record), type_byte=b"x") +
                                                 padded(record), member(b"leaf", b"deep"), *others))
        self.assertExit(result, 0)
        self.assertEqual(self.read("out", *parts, "leaf"), b"deep")
        for depth in range(10, 200, 10):
            if len("/".join(parts[:depth])) < 90:
                self.assertEqual(self.read("out", *parts[:depth], "at-%d" % depth), b"%d" % depth)

    def test_members_in_turn_across_directories(self):
        """The run goes back to each directory again and again: files whose
        names the module shortens (through a scratch directory), symbolic
        and hard links, and each directory's own time, set last."""
        directories = 150
        long_name = b"a-file-name-longer-than-the-module-shows-of-it-%d.txt"
        entries = [header(b"d%03d/" % i, 0, mtime=930730500 + i, mode=0o750) for i in range(directories)]
        for r in range(3):
            for i in range(directories):
                name = (long_name % r) if i % 2 else b"f%d" % r
                entries.append(member(b"d%03d/sub/%s" % (i, name), b"%d-%d" % (r, i)))
        for i in range(directories):
            first = b"sub/" + ((long_name % 0) if i % 2 else b"f0")
            entries.append(header(b"d%03d/link" % i, 0, type_byte=b"2", link=first))
            entries.append(header(b"d%03d/hard" % i, 0, type_byte=b"1", link=b"d%03d/%s" % (i, first)))
        result = self.under_a_hard_limit(archive(*entries))
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        for i in range(directories):
            top = self.path("out", "d%03d" % i)
            for r in range(3):
                name = ((long_name % r) if i % 2 else b"f%d" % r).decode()
                self.assertEqual(self.read(top, "sub", name), b"%d-%d" % (r, i))
            first = os.path.join("sub", ((long_name % 0) if i % 2 else b"f0").decode())
            self.assertEqual(os.readlink(os.path.join(top, "link")), first)
            self.assertTrue(os.path.samefile(os.path.join(top, "hard"), os.path.join(top, first)))
            self.assertEqual(os.stat(top).st_mtime, 930730500 + i)
            self.assertEqual([n for n in os.listdir(top) if n.startswith(".tarhost-")], [])

    def test_too_few_for_any_directory_names_emfile(self):
        """Below what a run needs at all, what fails says why."""
        import resource
        self.write("many.tar", archive(*(member(b"d%03d/f" % i, b"x") for i in range(20))))
        os.mkdir(self.path("out"))

        def tiny_limit():
            # The standard streams, the archive and the tree's root.
            resource.setrlimit(resource.RLIMIT_NOFILE, (7, 7))
        result = run(["extract", "many.tar", "--all", "-C", "out"], self.dir, preexec_fn=tiny_limit)
        self.assertNotEqual(result.code, 0)
        self.assertIn(b"EMFILE", result.err)
        self.assertNotIn(b"does not show", result.err)


class PaxHeaderTests(HostCase):
    def test_the_pdf_and_not_its_pax_header(self):
        """A pax header and its member show the same shortened name; the
        name means the member."""
        if TAR is None:
            self.skipTest("no system tar")
        os.makedirs(self.path("src", "docs"))
        with open(self.path("src", LONG_LAST_PART), "wb") as f:
            f.write(b"%PDF-1.")
        subprocess.run([TAR, "--format=posix", "-cf", self.path("a.tar"), "-C", self.path("src"), "docs"],
                       check=True)
        shown = display(os.path.basename(LONG_LAST_PART).encode()).decode()
        for flat, written in ((False, LONG_LAST_PART), (True, shown)):
            with self.subTest(flat=flat):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", "a.tar", "-C", "out", shown, *(["--flat"] if flat else []))
                self.assertExit(result, 0)
                self.assertEqual(self.read("out", *written.split("/")), b"%PDF-1.")
                if not flat:
                    self.assertEqual(os.listdir(self.path("out", "docs")), [os.path.basename(LONG_LAST_PART)])


class AttackTests(HostCase):
    """Archives made to write outside DIR: nothing lands there, and each
    member that tries is refused with its reason."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))
        os.mkdir(self.path("outside"))
        self.outside = self.path("outside")

    def assertNothingOutside(self):
        self.assertEqual(os.listdir(self.outside), [])

    def extract(self, data, *request):
        self.write("evil.tar", data)
        return self.tarhost("extract", "evil.tar", "-C", "out", *(request or ["--all"]))

    def link(self, name, target, kind=b"2"):
        return header(name, 0, type_byte=kind, link=target)

    def test_the_attack_table(self):
        outside = self.outside.encode()
        cases = [  # name, archive, messages on standard error, exit
            ("a link, then a file through it",
             archive(self.link(b"x", outside), member(b"x/passwd", b"root::0:0::/:/bin/sh\n")),
             [b"cannot extract entry 1 (x/passwd) into out: x is a symbolic link from entry 0 of this run, "
              b"not a directory"], 5),
            ("a link to a directory outside, then a member below it",
             archive(self.link(b"up", b"../outside"), member(b"up/evil", b"evil")),
             [b"cannot extract entry 1 (up/evil) into out: up is a symbolic link from entry 0 of this run, "
              b"not a directory"], 5),
            ("../x", archive(member(b"../x", b"evil")),
             [b"cannot extract entry 0 (../x) into out: its path has a \"..\" part, and nothing is written "
              b"outside DIR"], 5),
            ("a/../../b", archive(member(b"a/../../outside/b", b"evil")),
             [b"cannot extract entry 0 (a/../../outside/b) into out: its path has a \"..\" part"], 5),
            ("a hard link to /etc/passwd", archive(self.link(b"passwd", b"/etc/passwd", b"1")),
             [b"cannot extract entry 0 (passwd) into out: its link target /etc/passwd is no earlier member of "
              b"the archive, so there is nothing to link to"], 5),
            ("a hard link that climbs", archive(self.link(b"passwd", b"../../../../etc/passwd", b"1")),
             [b"its link target ../../../../etc/passwd cannot be used: its path has a \"..\" part"], 5),
        ]
        if WINDOWS:
            cases.append(("backslashes that climb", archive(member(b"a\\..\\..\\outside\\b", b"evil")),
                          [b"its path has a \"..\" part"], 5))
        for name, data, messages, code in cases:
            with self.subTest(case=name):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                before = os.stat("/etc/passwd").st_nlink if not WINDOWS else 0
                result = self.extract(data)
                self.assertExit(result, code)
                for message in messages:
                    self.assertIn(message, result.err)
                self.assertNothingOutside()
                if not WINDOWS:
                    self.assertEqual(os.stat("/etc/passwd").st_nlink, before)
                    self.assertFalse(os.path.exists(self.path("out", "passwd")) and
                                     os.path.samefile(self.path("out", "passwd"), "/etc/passwd"))

    def test_an_absolute_path_lands_inside_with_one_note(self):
        absolute = self.outside.encode() + b"/abs.txt"
        result = self.extract(archive(member(absolute, b"inside"), member(b"/second.txt", b"also")))
        self.assertExit(result, 0)
        self.assertEqual(result.err, b'tarhost: evil.tar: removing leading "/" from member names\n')
        self.assertNothingOutside()
        self.assertEqual(self.read("out", *absolute.decode().lstrip("/").split("/")), b"inside")
        self.assertEqual(self.read("out", "second.txt"), b"also")

    def test_a_top_level_drive_is_stripped_and_the_rest_written(self):
        result = self.extract(archive(member(b"C:owned", b"top"), member(b"d:s/x", b"below")))
        self.assertExit(result, 0)
        self.assertEqual(result.err, b'tarhost: evil.tar: removing leading "C:" from member names\n')
        self.assertEqual(self.read("out", "owned"), b"top")
        self.assertEqual(self.read("out", "s", "x"), b"below")
        self.assertNothingOutside()

    @unittest.skipUnless(WINDOWS, "Windows' own rules for a name")
    def test_each_refused_windows_name_says_why(self):
        cases = [  # the member's path, the reason tarhost gives
            (b"CON", b"CON is a device name on Windows, with any extension and in any case"),
            (b"dir/conin$.txt", b"conin$ is a device name on Windows"),
            (b"CONOUT$", b"CONOUT$ is a device name on Windows"),
            (b"COM0.log", b"COM0 is a device name on Windows"),
            (b"lpt0", b"lpt0 is a device name on Windows"),
            # tarhost.exe's code page is UTF-8: the superscript is two bytes.
            (b"COM\xc2\xb9", b"COM\xc2\xb9 is a device name on Windows"),
            (b"LPT\xc2\xb2.txt", b"LPT\xc2\xb2 is a device name on Windows"),
            (b"nul/x", b"nul is a device name on Windows"),
            (b"trailing.", b"Windows drops a dot or a space at the end of a file name"),
            (b"dir/a:stream", b"Windows reads a colon in a file name as a drive or a stream"),
            (b"what?", b"Windows takes no < > \" | ? * or control character in a file name"),
        ]
        for name, why in cases:
            with self.subTest(name=name):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.extract(archive(member(name, b"data")))
                self.assertExit(result, 5)
                self.assertIn(why, result.err)
                self.assertNotIn(b"does not show", result.err)
                self.assertEqual(os.listdir(self.path("out")), [])

    @unittest.skipIf(WINDOWS and not os.environ.get("TARHOST_EMULATOR"), "needs a POSIX file system under it")
    def test_a_link_already_in_the_directory_is_never_followed(self):
        """What DIR held before the run: a link there (to a directory
        outside, or to /etc) is refused for every member below it.  Under
        Wine the link is the Linux one, which Windows sees as a reparse
        point."""
        os.symlink(self.outside, self.path("out", "x"))
        os.symlink("/etc", self.path("out", "etc"))
        result = self.extract(archive(member(b"x/passwd", b"evil"), member(b"etc/passwd", b"evil"),
                                      member(b"x/deeper/file", b"evil"), member(b"fine.txt", b"fine")))
        self.assertExit(result, 5)
        link_kind = b"a reparse point" if WINDOWS else b"a symbolic link"
        for index, name in ((0, b"x/passwd"), (1, b"etc/passwd"), (2, b"x/deeper/file")):
            self.assertIn(b"cannot extract entry %d (%s) into out: out%sx is %s" %
                          (index, name, SEP.encode(), link_kind) if name.startswith(b"x") else
                          b"cannot extract entry %d (%s) into out: out%setc is %s" % (index, name, SEP.encode(),
                                                                                       link_kind), result.err)
        self.assertNothingOutside()
        self.assertEqual(self.read("out", "fine.txt"), b"fine")

    def test_a_file_in_the_way_is_refused_with_its_cause(self):
        with open(self.path("out", "docs"), "wb") as f:
            f.write(b"a file")
        result = self.extract(archive(member(b"docs/readme.txt", b"read me")))
        self.assertExit(result, 5)
        self.assertIn(b"out%sdocs is there and is not a directory" % SEP.encode(), result.err)
        self.assertEqual(self.read("out", "docs"), b"a file")


class DeepPathTests(HostCase):
    def test_a_path_deeper_than_the_modules_limit(self):
        """The module takes a path of at most 259 bytes.  On Linux it is
        given /proc/self/fd/N of the directory, so any depth works; elsewhere
        the member is refused with the module's limit."""
        path = b"/".join(b"directory-%02d-of-a-deep-tree" % i for i in range(16)) + b"/leaf.txt"
        assert len(path) > 400
        record = pax_record(b"path", path)
        self.write("deep.tar", archive(header(b"PaxHeaders/leaf.txt", len(record), type_byte=b"x") + padded(record),
                                       member(path[:100].rsplit(b"/", 1)[0] + b"/leaf.txt", b"deep")))
        os.mkdir(self.path("out"))
        result = self.tarhost("extract", "deep.tar", "-C", "out", "--all")
        if WINDOWS or not sys.platform.startswith("linux"):
            self.assertExit(result, 5)
            self.assertIn(b"the path of its file would be longer than the module's limit of 259 bytes", result.err)
        else:
            self.assertExit(result, 0)
            self.assertEqual(self.read("out", *path.decode().split("/")), b"deep")


@unittest.skipUnless(WINDOWS, "names that are one file on Windows")
class FoldingTests(HostCase):
    """Names Windows takes for one file, folded beyond A to Z: the UTF-8 code
    page of tarhost.exe's manifest makes these bytes the names \u00c4rger.txt
    and \u00e4rger.txt."""
    UPPER = "\u00c4rger.txt".encode()
    LOWER = "\u00e4rger.txt".encode()

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))

    def test_flat_leaves_out_the_second_of_one_file(self):
        self.write("a.tar", archive(member(b"a/" + self.UPPER, b"first"), member(b"b/" + self.LOWER, b"second")))
        result = self.tarhost("extract", "a.tar", "-C", "out", "--all", "--flat")
        self.assertExit(result, 5)
        self.assertIn(b"entry 1 (b/" + self.LOWER + b") not extracted", result.err)
        self.assertEqual([self.read("out", name) for name in os.listdir(self.path("out"))], [b"first"])

    def test_the_tree_keeps_the_last_of_one_path(self):
        self.write("a.tar", archive(member(b"d/" + self.UPPER, b"first"), member(b"D/" + self.LOWER, b"second")))
        result = self.tarhost("extract", "a.tar", "-C", "out", "--all")
        self.assertExit(result, 0)
        self.assertEqual(len(os.listdir(self.path("out"))), 1)
        directory = os.listdir(self.path("out"))[0]
        self.assertEqual([self.read("out", directory, name) for name in os.listdir(self.path("out", directory))],
                         [b"second"])


class LinkTests(HostCase):
    def test_symbolic_links_are_made_or_left_out_with_a_note(self):
        """Where the system makes symbolic links, tarhost makes them with
        their targets as they stand; Wine answers success and makes none,
        which tarhost.exe notices and says."""
        os.mkdir(self.path("out"))
        self.write("links.tar", archive(member(b"target.txt", b"data"),
                                        header(b"link", 0, type_byte=b"2", link=b"target.txt"),
                                        header(b"dangling", 0, type_byte=b"2", link=b"/no/such/place")))
        result = self.tarhost("extract", "links.tar", "-C", "out", "--all")
        self.assertExit(result, 0)
        if WINDOWS:
            self.assertEqual(result.err, b"tarhost: 2 symbolic links left out: this system does not let tarhost "
                                         b"create them\n")
            self.assertEqual(os.listdir(self.path("out")), ["target.txt"])
        else:
            self.assertEqual(result.err, b"")
            self.assertEqual(os.readlink(self.path("out", "link")), "target.txt")
            self.assertEqual(os.readlink(self.path("out", "dangling")), "/no/such/place")

    @unittest.skipUnless(os.environ.get("TARHOST_REFUSE_HARD_LINKS"), "needs the library that refuses hard links")
    def test_a_hard_link_the_system_refuses_gets_its_files_data(self):
        """Where the system makes no hard links (a file system without
        them, here a preloaded library that refuses each), every name gets
        the data of its file, with the file's mode and time."""
        os.mkdir(self.path("out"))
        data = b"the interpreter"
        self.write("hard.tar", archive(member(b"bin/python3.11", data, mode=0o755, mtime=1700000000),
                                       header(b"bin/python3", 0, type_byte=b"1", link=b"bin/python3.11"),
                                       header(b"lib/python3.11", 0, type_byte=b"1", link=b"bin/python3.11")))
        env = environment()
        env["LD_PRELOAD"] = os.environ["TARHOST_REFUSE_HARD_LINKS"]
        # The sanitizers' runtime is not first among the libraries then.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
        result = run(["extract", "hard.tar", "-C", "out", "--all"], self.dir, env=env, preexec_fn=as_user(None))
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        self.assertEqual(sorted(os.listdir(self.path("out", "bin"))), ["python3", "python3.11"])
        self.assertEqual(os.listdir(self.path("out", "lib")), ["python3.11"])
        for name in ("bin/python3.11", "bin/python3", "lib/python3.11"):
            with self.subTest(name=name):
                status = os.lstat(self.path("out", *name.split("/")))
                self.assertEqual(self.read("out", *name.split("/")), data)
                self.assertEqual(status.st_nlink, 1)
                # As root every bit, as tar gives them; else the umask's.
                self.assertEqual(stat.S_IMODE(status.st_mode), 0o755 if ROOT else 0o755 & ~UMASK)
                self.assertEqual(int(status.st_mtime), 1700000000)

    def test_a_hard_link_asked_for_alone_gets_its_targets_data(self):
        os.mkdir(self.path("out"))
        self.write("hard.tar", archive(member(b"bin/python3.11", b"the interpreter"),
                                       header(b"bin/python3", 0, type_byte=b"1", link=b"bin/python3.11")))
        result = self.tarhost("extract", "hard.tar", "-C", "out", "bin/python3")
        self.assertExit(result, 0)
        self.assertEqual(os.listdir(self.path("out", "bin")), ["python3"])
        self.assertEqual(self.read("out", "bin", "python3"), b"the interpreter")


@unittest.skipUnless(WINDOWS, "the Windows build's manifest")
class CodePageTests(HostCase):
    def test_a_utf8_name_is_the_same_name_to_the_system(self):
        """tarhost.exe's manifest makes the ANSI code page UTF-8, so the
        module's ANSI calls create caf\u00e9.txt from its UTF-8 bytes."""
        name = "caf\u00e9.txt".encode()
        os.mkdir(self.path("out"))
        self.write("utf8.tar", archive(member(b"docs/" + name, b"au lait")))
        result = self.tarhost("extract", "utf8.tar", "-C", "out", "--all", "-v")
        self.assertExit(result, 0)
        self.assertEqual(os.listdir(self.path("out", "docs")), [name.decode()])
        self.assertEqual(result.out, b"docs/" + name + b" -> out\\docs\\" + name + b"\n")


class SpecialFileTests(HostCase):
    def test_devices_and_fifos_are_counted_and_left_out(self):
        os.mkdir(self.path("out"))
        self.write("dev.tar", archive(header(b"dev/null", 0, type_byte=b"3"), header(b"dev/sda", 0, type_byte=b"4"),
                                      header(b"pipe", 0, type_byte=b"6"), member(b"file.txt", b"data")))
        result = self.tarhost("extract", "dev.tar", "-C", "out", "--all")
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"tarhost: 2 devices and 1 FIFO left out: tarhost creates no special files\n")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["file.txt"])


class TypeByteTests(HostCase):
    def test_a_file_whose_listed_name_gnu_tar_cut_at_a_slash(self):
        """GNU tar keeps a long name's first 100 bytes in the member's own
        header; when the 100th is a slash, the listed name ends in one
        although the member is a file with data.  The module would have no
        file name to write it under: tarhost hands it a header of its own
        making, with the file's name, and the file is written."""
        path = b"d/" + b"x" * 97 + b"/file.txt"
        assert path[99:100] == b"/"
        data = b"the data"
        long_record = header(b"././@LongLink", len(path) + 1, type_byte=b"L") + padded(path + b"\0")
        self.write("cut.tar", archive(long_record, header(path[:100], len(data), type_byte=b"0") + padded(data),
                                      member(b"after.txt", b"after")))
        os.mkdir(self.path("out"))
        result = self.tarhost("extract", "cut.tar", "-C", "out", "--all")
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        self.assertEqual(self.read("out", *path.decode().split("/")), data)
        self.assertEqual(self.read("out", "after.txt"), b"after")
        # By its path and by its entry number too.
        for request in (path.decode(), "1"):
            with self.subTest(request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                self.assertExit(self.tarhost("extract", "cut.tar", "-C", "out", request), 0)
                self.assertEqual(self.read("out", *path.decode().split("/")), data)


if __name__ == "__main__":
    unittest.main()
