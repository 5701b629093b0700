#!/usr/bin/env python3
"""The host suite's extraction group: which files extract writes, with which bytes, and what it
says of the members it leaves out."""
import io
import json
import os
import random
import shutil
import subprocess
import tarfile
import unittest

from harness import BLOCK, FAKE_MODULE, HostCase, SEP, WINDOWS, archive, display, environment, header, member


class ExtractionTests(HostCase):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))

    def sample(self):
        self.write("a.tar", archive(
            member(b"docs/"),
            member(b"docs/readme.txt", b"read me\n"),
            member(b"42", b"named by digits"),
            member(b"deep/" + b"very-long-directory-name/" * 3 + b"leaf.txt", b"long"),
            member(b"big.bin", random.Random(7).randbytes(300000))))
        return "a.tar"

    def test_members_by_index_and_by_name(self):
        name = self.sample()
        long_listed = display(b"deep/" + b"very-long-directory-name/" * 3 + b"leaf.txt").decode()
        long_path = "deep/" + "very-long-directory-name/" * 3 + "leaf.txt"
        cases = [  # request, file written (its path in the tree), its content
            (["1"], "docs/readme.txt", b"read me\n"),
            (["docs/readme.txt"], "docs/readme.txt", b"read me\n"),
            (["2"], "42", b"named by digits"),
            (["--name", "42"], "42", b"named by digits"),
            (["--name=42"], "42", b"named by digits"),
            ([long_listed], long_path, b"long"),
            ([long_path], long_path, b"long"),
            (["--", "4"], "big.bin", random.Random(7).randbytes(300000)),
        ]
        for request, written, content in cases:
            with self.subTest(request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", name, "-C", "out", *request)
                self.assertExit(result, 0)
                self.assertEqual(result.err, b"")
                self.assertEqual(list(self.tree("out")), [os.path.join(*written.split("/"))])
                self.assertEqual(self.read("out", *written.split("/")), content)
                # --flat: the file under the last part of the name the module lists.
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", name, "-C", "out", "--flat", *request)
                self.assertExit(result, 0)
                self.assertEqual(os.listdir(self.path("out")), [written.split("/")[-1]])
                self.assertEqual(self.read("out", written.split("/")[-1]), content)

    def test_a_shared_name_means_the_last_member(self):
        # As tar keeps the last member of a name, in the tree and flat alike.
        self.write("twice.tar", archive(member(b"same.txt", b"first"), member(b"same.txt", b"second")))
        for flat in ([], ["--flat"]):
            with self.subTest(flat=flat):
                result = self.tarhost("extract", "twice.tar", "-C", "out", "same.txt", *flat)
                self.assertExit(result, 0)
                self.assertEqual(self.read("out", "same.txt"), b"second")

    def test_all_gives_the_bytes_system_tar_gives(self):
        tar = shutil.which("tar")
        if tar is None:
            self.skipTest("no system tar")
        rng = random.Random(11)
        files = {"empty": 0, "one": 1, "block-short": 511, "block": 512, "block-over": 513,
                 "page": 4096, "odd": 70001, "large.bin": 3 * 1024 * 1024 + 17}
        os.makedirs(self.path("src", "dir", "sub"))
        for index, (name, size) in enumerate(sorted(files.items())):
            where = [["src"], ["src", "dir"], ["src", "dir", "sub"]][index % 3]
            with open(self.path(*where, name), "wb") as f:
                f.write(rng.randbytes(size))
        subprocess.run([tar, "-cf", self.path("system.tar"), "-C", self.path("src"), "."], check=True)
        os.mkdir(self.path("ref"))
        subprocess.run([tar, "-xf", self.path("system.tar"), "-C", self.path("ref")], check=True)

        result = self.tarhost("extract", "system.tar", "--all", "-C", "out")
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")  # not a terminal: no progress
        self.assertEqual(self.tree("out"), self.tree("ref"))
        self.assertEqual(sorted(os.path.basename(path) for path in self.tree("out")), sorted(files))

    def test_members_not_listed_are_named_and_the_rest_extracted(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "out", "nope.txt", "1", "99", "1000000000000")
        self.assertExit(result, 4)
        lines = result.err.splitlines()
        self.assertEqual(len(lines), 3, result)
        self.assertIn(b"no entry named nope.txt", lines[0])
        self.assertIn(b"no entry with index 99", lines[1])
        self.assertIn(b"no entry with index 1000000000000", lines[2])
        self.assertTrue(all(b"a.tar" in line for line in lines))
        self.assertEqual(self.read("out", "docs", "readme.txt"), b"read me\n")

    def test_a_directory_entry_is_refused_by_the_module(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "out", "--flat", "docs/", "1")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 0 (docs/) into out: it is a directory; nothing to extract", result.err)
        self.assertEqual(os.listdir(self.path("out")), ["readme.txt"])

    def test_a_directory_by_name_brings_what_lies_below_it(self):
        name = self.sample()
        for request in ("docs/", "docs", "./docs"):
            with self.subTest(request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", name, "-C", "out", request)
                self.assertExit(result, 0)
                self.assertEqual(self.tree("out"), {os.path.join("docs", "readme.txt"): b"read me\n"})
        # A path no member has, as tar takes it: the members below it.
        shutil.rmtree(self.path("out"))
        os.mkdir(self.path("out"))
        result = self.tarhost("extract", name, "-C", "out", "deep/very-long-directory-name")
        self.assertExit(result, 0)
        self.assertEqual(list(self.tree("out")), [os.path.join("deep", *["very-long-directory-name"] * 3, "leaf.txt")])

    def test_verbose_says_where_each_member_went(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "out", "-v", "1", "2")
        self.assertExit(result, 0)
        self.assertEqual(result.out, ("docs/readme.txt -> out%sdocs%sreadme.txt\n42 -> out%s42\n" % (SEP, SEP, SEP))
                         .encode())

    def test_a_cut_off_archive_lists_its_headers_but_not_the_cut_member(self):
        whole = member(b"kept.txt", b"kept") + member(b"cut.bin", b"c" * 5000)
        self.write("cut.tar", whole[:-3000])  # no end blocks, the last data short
        listed = self.tarhost("list", "--json", "cut.tar")
        self.assertExit(listed, 2)
        self.assertIn(b"cut.tar: ends inside entry 1 at byte 3656 (only 2120 of its 5000 bytes are there)", listed.err)
        entries = json.loads(listed.out)
        self.assertEqual([(e["name"], e["size"]) for e in entries], [("kept.txt", 4), ("cut.bin", 5000)])
        result = self.tarhost("extract", "cut.tar", "-C", "out", "--all")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 1 (cut.bin)", result.err)
        self.assertIn(b"the archive ends inside it (only 2120 of its 5000 bytes are there)", result.err)
        self.assertEqual(os.listdir(self.path("out")), ["kept.txt"])

    def test_the_target_directory_must_exist(self):
        name = self.sample()
        result = self.tarhost("extract", name, "-C", "missing", "1")
        self.assertExit(result, 2)
        self.assertIn(b"missing: cannot extract into it", result.err)

    def test_without_a_directory_the_current_one_is_used(self):
        self.write("a.tar", archive(member(b"sub/here.txt", b"here")))
        result = self.tarhost("extract", "a.tar", "sub/here.txt")
        self.assertExit(result, 0)
        self.assertEqual(self.read("sub", "here.txt"), b"here")


    # --- --flat: a file written earlier in the run is never replaced ---------

    def test_a_file_written_earlier_in_the_run_is_never_replaced(self):
        self.write("two.tar", archive(member(b"a/README", b"from a\n"), member(b"b/README", b"from b\n"),
                                      member(b"c/other.txt", b"other\n")))
        for request in (["--all"], ["a/README", "b/README", "c/other.txt"], ["0", "1", "2"]):
            with self.subTest(request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", "two.tar", "-C", "out", "--flat", *request)
                self.assertExit(result, 5)
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["README", "other.txt"])
                self.assertEqual(self.read("out", "README"), b"from a\n")
                lines = result.err.splitlines()
                self.assertEqual(len(lines), 1, result)
                self.assertIn(b"entry 1 (b/README) not extracted", lines[0])
                self.assertIn(b"out%sREADME was written from entry 0 (a/README) in this run" % SEP.encode(), lines[0])
                self.assertTrue(lines[0].endswith(b"to get it: tarhost extract two.tar --flat -C OTHERDIR 1"), lines[0])
        # The way out the message gives works.
        os.mkdir(self.path("other"))
        result = self.tarhost("extract", "two.tar", "--flat", "-C", "other", "1")
        self.assertExit(result, 0)
        self.assertEqual(self.read("other", "README"), b"from b\n")

    def test_flat_names_ten_entries_left_out_then_counts_the_rest(self):
        self.write("same.tar", archive(*(member(b"d%02d/same.txt" % i, b"%d" % i) for i in range(14))))
        result = self.tarhost("extract", "same.tar", "-C", "out", "--all", "--flat")
        self.assertExit(result, 5)
        lines = result.err.splitlines()
        self.assertEqual(len(lines), 11, result)
        for index, line in enumerate(lines[:10]):
            self.assertIn(b"entry %d (d%02d/same.txt) not extracted" % (index + 1, index + 1), line)
        self.assertEqual(lines[10], b"tarhost: same.tar: 3 more entries not extracted: an earlier entry of the "
                                    b"run wrote their file in out")
        self.assertEqual(self.read("out", "same.txt"), b"0")
        # In the tree each is a file of its own.
        shutil.rmtree(self.path("out"))
        os.mkdir(self.path("out"))
        result = self.tarhost("extract", "same.tar", "-C", "out", "--all")
        self.assertExit(result, 0)
        self.assertEqual(len(self.tree("out")), 14)

    def test_a_file_that_was_there_before_the_run_is_replaced(self):
        self.write("out/README", b"old contents\n")
        os.mkdir(self.path("out", "a"))
        self.write("out/a/README", b"old contents\n")
        self.write("one.tar", archive(member(b"a/README", b"new\n")))
        for flat, where in (([], ["a", "README"]), (["--flat"], ["README"])):
            with self.subTest(flat=flat):
                result = self.tarhost("extract", "one.tar", "-C", "out", "--all", *flat)
                self.assertExit(result, 0)
                self.assertEqual(result.err, b"")
                self.assertEqual(self.read("out", *where), b"new\n")

    def test_an_entry_asked_for_twice_is_extracted_once(self):
        self.write("one.tar", archive(member(b"a/README", b"once\n")))
        result = self.tarhost("extract", "one.tar", "-C", "out", "-v", "0", "a/README", "0")
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        self.assertEqual(result.out.count(b"\n"), 1, result)
        self.assertEqual(self.read("out", "a", "README"), b"once\n")

    def test_names_that_differ_only_in_case_are_one_file_on_windows(self):
        self.write("case.tar", archive(member(b"a/Readme", b"upper\n"), member(b"b/README", b"lower\n")))
        result = self.tarhost("extract", "case.tar", "-C", "out", "--all", "--flat")
        if WINDOWS:
            self.assertExit(result, 5)
            self.assertIn(b"entry 1 (b/README) not extracted", result.err)
            self.assertEqual(os.listdir(self.path("out")), ["Readme"])
            self.assertEqual(self.read("out", "Readme"), b"upper\n")
        else:
            self.assertExit(result, 0)
            self.assertEqual(sorted(os.listdir(self.path("out"))), ["README", "Readme"])

    def test_a_link_with_an_earlier_file_name_is_refused_as_a_link(self):
        # The module writes nothing for a link (or, before it learnt that, an
        # empty file): either way the file from entry 0 must stay.
        self.write("link.tar", archive(member(b"a/README", b"the data\n"),
                                       header(b"b/README", 0, type_byte=b"2", link=b"../a/README")))
        result = self.tarhost("extract", "link.tar", "-C", "out", "--all", "--flat")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 1 (b/README) into out: it is a symbolic link to ../a/README, which has "
                      b"no data of its own; nothing to extract", result.err)
        self.assertEqual(self.read("out", "README"), b"the data\n")

    def test_all_leaves_out_the_records_that_describe_the_next_entry(self):
        tar = shutil.which("tar")
        long_dir = "a-directory-name-long-enough-for-a-long-name-record/" * 2
        cases = [  # label, how the archive is made; a long name needs a record
            ("pax headers from tarfile", "tarfile", tarfile.PAX_FORMAT),
            ("GNU long names from tarfile", "tarfile", tarfile.GNU_FORMAT),
        ]
        if tar is not None:
            cases.append(("pax headers from tar --format=posix", "tar", "posix"))
        for label, maker, form in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                contents = {"plain.txt": b"plain\n", "other.txt": b"other\n", "deep.txt": b"deep\n"}
                names = {"plain.txt": "plain.txt", "other.txt": "other.txt", "deep.txt": long_dir + "deep.txt"}
                if maker == "tarfile":
                    buffer = io.BytesIO()
                    with tarfile.open(fileobj=buffer, mode="w", format=form) as out:
                        for key, data in contents.items():
                            info = tarfile.TarInfo(names[key])
                            info.size = len(data)
                            info.mtime = 1700000000
                            out.addfile(info, io.BytesIO(data))
                    self.write("meta.tar", buffer.getvalue())
                else:
                    source = self.path("src")
                    shutil.rmtree(source, True)
                    for key, data in contents.items():
                        os.makedirs(os.path.dirname(os.path.join(source, names[key])), exist_ok=True)
                        with open(os.path.join(source, names[key]), "wb") as f:
                            f.write(data)
                    subprocess.run([tar, "--format=" + form, "-cf", self.path("meta.tar"), "-C", source,
                                    "plain.txt", "other.txt", names["deep.txt"]], check=True)
                listed = self.tarhost("list", "meta.tar")
                self.assertExit(listed, 0)
                result = self.tarhost("extract", "meta.tar", "-C", "out", "--all")
                self.assertExit(result, 0)
                self.assertEqual(result.err, b"")
                # Each member at its full path, the long one too, and no
                # record among them.
                self.assertEqual(self.tree("out"), {os.path.join(*names[key].split("/")): data
                                                    for key, data in contents.items()})

    # --- many members: every extraction rescans the headers ------------------

    def many_members(self, count):
        """count members whose sizes put every kind of gap between two headers
        (none, a short block, exactly one block, many blocks), each with bytes
        of its own; one member's data is itself a header block, so that a
        stream that took data for a header would show it.  Answers the
        archive and the members as (name, data), None for the dataless ones."""
        rng = random.Random(count)
        sizes = [0, 1, 100, 511, 512, 513, 2000, 2001, 4096, 10000]
        members, parts = [], []
        for index in range(count):
            name = b"m%05d.bin" % index
            if index == 7:
                parts.append(header(name, 0, type_byte=b"2", link=b"m00001.bin"))
                members.append((name, None))
                continue
            if index == 9:
                data = header(b"not-a-member.txt", 3)
            else:
                data = b"%05d" % index + rng.randbytes(sizes[index % len(sizes)])
            parts.append(member(name, data))
            members.append((name, data))
        return archive(*parts), members

    def assertMembersWritten(self, directory, members, indices):
        written = sorted(os.listdir(self.path(directory)))
        self.assertEqual(written, sorted(members[i][0].decode() for i in indices))
        for index in indices:
            name, data = members[index]
            self.assertEqual(self.read(directory, name.decode()), data, index)

    def test_each_of_many_members_gets_its_own_bytes(self):
        # Past the module's 1000 entries, with a link among them that the
        # module refuses, so that extractions also follow a failed one.
        data, members = self.many_members(1004)
        self.write("many.tar", data)
        reachable = [i for i in range(1004) if members[i][1] is not None]
        # --flat hands the link to the module, which refuses it.
        result = self.tarhost("extract", "many.tar", "-C", "out", "--all", "--flat")
        self.assertExit(result, 5)
        self.assertIn(b"cannot extract entry 7 (m00007.bin) into out: it is a symbolic link", result.err)
        self.assertEqual(result.err.count(b"\n"), 1, result)
        self.assertMembersWritten("out", members, reachable)
        # Asked for out of order, past the first window's edge too.
        shuffled = [999, 0, 512, 9, 3, 998, 1, 700, 2, 10, 1003, 1000]
        os.mkdir(self.path("again"))
        result = self.tarhost("extract", "many.tar", "-C", "again", *map(str, shuffled))
        self.assertExit(result, 0)
        self.assertEqual(result.err, b"")
        self.assertMembersWritten("again", members, shuffled)
        # Each member alone, as a run that keeps no headers reads it.
        for index in (999, 9, 1002):
            shutil.rmtree(self.path("again"))
            os.mkdir(self.path("again"))
            self.assertExit(self.tarhost("extract", "many.tar", "-C", "again", str(index)), 0)
            self.assertMembersWritten("again", members, [index])

    def mixed_run(self):
        """Enough members for several threads, with refusals, shared file
        names and a member the archive cuts short among them.  A shared name
        goes to the first entry that writes it: after a link that writes
        nothing, the next entry of that name.  Answers the archive, its
        entry count, and what going through the entries one by one prints
        (the -v lines, the starts of the messages) and leaves (file name ->
        bytes)."""
        rng = random.Random(17)
        parts, expected_out, expected_err, files = [], [], [], {}
        writer_of = {}
        count = 240
        for index in range(count):
            if index % 37 == 5 or index == 3:
                name = b"d%03d/shared.txt" % index
            elif index % 29 == 3:
                name = b"d%03d/link.txt" % index
            else:
                name = b"d%03d/f%03d.bin" % (index, index)
            file_name = name.rsplit(b"/", 1)[1]
            if index % 29 == 3:  # entry 3 among them, named like the shared ones
                parts.append(header(name, 0, type_byte=b"2", link=b"elsewhere"))
                expected_err.append(b"cannot extract entry %d (%s) into out: it is a symbolic link to elsewhere" %
                                    (index, name))
                continue
            data = b"%03d" % index + rng.randbytes(rng.choice([0, 100, 511, 512, 513, 3000, 70000]))
            if index == count - 1:
                parts.append(member(name, data)[:512 + len(data) // 2])
                expected_err.append(b"cannot extract entry %d (%s) into out: it could not be written in full: the "
                                    b"archive ends inside it" % (index, name))
                continue
            parts.append(member(name, data))
            if file_name in writer_of:
                expected_err.append(b"entry %d (%s) not extracted: out%s%s was written from entry %d" %
                                    (index, name, SEP.encode(), file_name, writer_of[file_name]))
                continue
            writer_of[file_name] = index
            files[file_name.decode()] = data
            expected_out.append(b"%s -> out%s%s" % (name, SEP.encode(), file_name))
        # The cut member is the last thing in the archive: no end blocks, and
        # the run's last line says where it ends.
        expected_err.append(b"a.tar: ends inside entry %d at byte" % (count - 1))
        return b"".join(parts), count, expected_out, expected_err, files

    def tree(self, directory):
        """Every file under directory: its path there -> its bytes ("-> "
        and the target for a symbolic link)."""
        found = {}
        root = self.path(directory)
        for where, _, names in os.walk(root):
            for name in names:
                full = os.path.join(where, name)
                if os.path.islink(full):
                    found[os.path.relpath(full, root)] = b"-> " + os.readlink(full).encode()
                    continue
                with open(full, "rb") as f:
                    found[os.path.relpath(full, root)] = f.read()
        return found

    def test_every_number_of_jobs_gives_the_same_run(self):
        # One thread or four: what the run prints, its exit code, and which
        # entry's bytes each file holds are what going through the entries
        # one by one gives.
        mixed, mixed_count, expected_out, expected_err, expected_files = self.mixed_run()
        many, _ = self.many_members(1004)
        small, _ = self.many_members(300)
        rng = random.Random(23)
        files = archive(*(member(b"dir/file%02d.bin" % i, rng.randbytes(rng.choice([0, 1, 511, 513, 5000, 70000])))
                          for i in range(24)))
        same_names = archive(*(member(b"d%d/%s" % (i, name), b"%d %s" % (i, name))
                               for i, name in enumerate([b"a.txt", b"b.txt", b"a.txt", b"A.txt", b"c.txt", b"b.txt",
                                                         b"a.txt", b"B.TXT", b"d.txt", b"c.txt"])))
        links = archive(member(b"data/one.txt", b"one\n"),
                        header(b"links/one.txt", 0, type_byte=b"2", link=b"../data/one.txt"),
                        member(b"data/two.txt", b"two\n"),
                        header(b"links/hard.txt", 0, type_byte=b"1", link=b"data/two.txt"),
                        header(b"links/two.txt", 0, type_byte=b"1", link=b"data/two.txt"),
                        member(b"more/two.txt", b"another two\n"),
                        header(b"fifo", 0, type_byte=b"6"),
                        member(b"data/three.txt", b"three\n"))
        cases = [  # label, archive, request, from standard input
            ("files", files, ["--all"], False),
            ("same names", same_names, ["--all"], False),
            ("links", links, ["--all"], False),
            ("many members", many, ["--all"], False),
            ("many members by index, out of order", many, [str(i) for i in range(999, -1, -37)], False),
            ("mixed", mixed, ["--all"], False),
            ("mixed by index", mixed, [str(i) for i in range(mixed_count)], False),
            ("standard input", small, ["--all"], True),
        ]
        # Every case in the tree and flat; what the mixed run prints is what
        # --flat leaves out and says.
        cases = [(label + (" (--flat)" if flat else ""), data, request, from_input, ["--flat"] if flat else [])
                 for label, data, request, from_input in cases for flat in (False, True)]
        for label, data, request, from_input, layout in cases:
            with self.subTest(label):
                self.write("a.tar", data)
                runs = {}
                for jobs in ("1", "4"):
                    shutil.rmtree(self.path("out"))
                    os.mkdir(self.path("out"))
                    if from_input:
                        result = self.tarhost("extract", "-", "-C", "out", "-v", "--jobs", jobs, *layout, *request,
                                              input=data)
                    else:
                        result = self.tarhost("extract", "a.tar", "-C", "out", "-v", "--jobs", jobs, *layout,
                                              *request)
                    runs[jobs] = (result, self.tree("out"))
                (one, one_tree), (four, four_tree) = runs["1"], runs["4"]
                self.assertEqual((four.code, four.out, four.err), (one.code, one.out, one.err), (one, four))
                self.assertEqual(four_tree, one_tree)
                self.assertNotEqual(one_tree, {})
                if label.startswith("mixed") and layout:
                    self.assertExit(one, 5)
                    self.assertEqual(one.out.splitlines(), expected_out)
                    lines = one.err.splitlines()
                    self.assertEqual(len(lines), len(expected_err), one)
                    for line, start in zip(lines, expected_err):
                        self.assertIn(start, line)
                    self.assertEqual(one_tree, expected_files)

    def test_workers_are_as_many_as_the_processors_allow(self):
        # The fake module notes every handle the run opens: the run's own,
        # and one for each window of up to 32 entries the extractions go
        # through (here one: it lists first.txt and second.txt), whether
        # workers or the run itself on its one thread extract through it;
        # and how many threads the process has at each extraction.
        if not FAKE_MODULE:
            self.skipTest("no fake module")
        if not hasattr(os, "sched_setaffinity"):
            self.skipTest("the processors a process may run on cannot be chosen here")
        self.write("fake.tar", archive(member(b"first.txt", b"abc"), member(b"second.txt", b"abcd")))
        usable = sorted(os.sched_getaffinity(0))
        cases = [  # processors, arguments, workers started
            (usable[:1], [], 0),
            (usable[:1], ["--jobs", "1"], 0),
            (usable[:1], ["--jobs", "2"], 2),
            (usable, ["--jobs=1"], 0),
        ]
        if len(usable) >= 2:
            cases.append((usable[:2], [], 2))
        for processors, args, workers in cases:
            with self.subTest(processors=len(processors), args=args):
                if os.path.exists(self.path("opens.txt")):
                    os.remove(self.path("opens.txt"))
                env = environment()
                env["TARHOST_FAKE_OPENS"] = "opens.txt"
                result = self.tarhost("--module", FAKE_MODULE, "extract", "fake.tar", "-C", "out", "--all", *args,
                                      env=env, preexec_fn=lambda: os.sched_setaffinity(0, processors))
                self.assertExit(result, 0)
                notes = self.read("opens.txt").splitlines()
                self.assertEqual(notes.count(b"open"), 2, notes)
                threads = [int(note.split()[1]) for note in notes if note.startswith(b"extract, ")]
                self.assertEqual(len(threads), 2, notes)
                if workers:
                    # A worker that extracts sees itself; when the run does
                    # both members itself, the workers wait for the second
                    # job while it extracts the first.
                    self.assertGreater(max(threads), 1, notes)
                else:
                    self.assertEqual(threads, [1, 1], notes)

    def test_many_members_from_standard_input(self):
        # Held in memory (small), and spooled into a temporary file (past
        # 16 MiB), where the stream keeps headers as it does for a file.
        small, small_members = self.many_members(300)
        rng = random.Random(3)
        large_members = [(b"l%03d.bin" % i, rng.randbytes(rng.choice([0, 512, 700000, 1100001])))
                         for i in range(40)]
        large = archive(*(member(name, data) for name, data in large_members))
        self.assertGreater(len(large), 16 * 1024 * 1024)
        os.mkdir(self.path("tmp"))
        env = environment()
        if not WINDOWS:
            env["TMPDIR"] = self.path("tmp")
        for label, data, members in (("in memory", small, small_members), ("spooled", large, large_members)):
            with self.subTest(label):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                extractable = [i for i, (_, content) in enumerate(members) if content is not None]
                result = self.tarhost("extract", "-", "-C", "out", "--all", "--flat", input=data, env=env)
                self.assertExit(result, 5 if len(extractable) < len(members) else 0)
                self.assertMembersWritten("out", members, extractable)
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                picked = [len(members) - 1, 0, len(members) // 2, 1]
                result = self.tarhost("extract", "-", "-C", "out", "--flat", *map(str, picked), input=data, env=env)
                self.assertExit(result, 0)
                self.assertMembersWritten("out", members, picked)
        self.assertEqual(os.listdir(self.path("tmp")), [])

    # --- the module's limit ---------------------------------------------------

    def test_all_brings_every_member_past_the_modules_limit(self):
        # A tail shorter than a block is no header to the module: 1000
        # members and ten bytes hold nothing more, and the header the end cut
        # short is named as such (exit 2).
        for members, tail, code in [(1000, None, 0), (1003, None, 0), (1000, b"second\0\0\0\0", 2)]:
            with self.subTest(members=members, tail=tail):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                headers = [header(b"m%05d" % i, 0) for i in range(members)]
                self.write("many.tar", archive(*headers) if tail is None else b"".join(headers) + tail)
                result = self.tarhost("extract", "many.tar", "-C", "out", "--all")
                self.assertExit(result, code)
                self.assertEqual(len(os.listdir(self.path("out"))), members)
                if tail is not None:
                    self.assertEqual(result.err, b"tarhost: many.tar: ends inside entry 1000 at byte 512010 (only 10 "
                                                 b"of its 512 bytes are there)\n")
                else:
                    self.assertEqual(result.err, b"")

    def test_a_member_past_the_modules_limit_is_found_by_name_and_by_index(self):
        self.write("many.tar", archive(*(member(b"m%05d" % i, b"x%d" % i) for i in range(1003))))
        self.write("few.tar", archive(*(member(b"m%05d" % i, b"x") for i in range(999))))
        for request in ("m01001", "1001"):
            with self.subTest(request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", "many.tar", "-C", "out", request)
                self.assertExit(result, 0)
                self.assertEqual(os.listdir(self.path("out")), ["m01001"])
                self.assertEqual(self.read("out", "m01001"), b"x1001")
        cases = [  # request, what the message says
            ("m01001", b"few.tar: no entry named m01001\n"),
            ("1001", b"few.tar: no entry with index 1001 (the listing has 999)\n"),
        ]
        shutil.rmtree(self.path("out"))
        os.mkdir(self.path("out"))
        for request, said in cases:
            with self.subTest(archive="few.tar", request=request):
                result = self.tarhost("extract", "few.tar", "-C", "out", request)
                self.assertExit(result, 4)
                self.assertIn(said, result.err)
                self.assertEqual(result.err.count(b"\n"), 1, result)
                self.assertEqual(os.listdir(self.path("out")), [])

    # --- every refused extraction says why -------------------------------------

    def test_every_refused_extraction_says_why(self):
        # 209 characters and a 50-character name: one too many for the
        # module's 260-byte path, while the directory itself stays short
        # enough for Windows' 260 even as an absolute path.
        os.makedirs(self.path("out", "d" * 100, "e" * 104))
        deep = "d" * 100 + SEP + "e" * 104
        fitting = b"f" * 46 + b".txt"
        self.write("why.tar", archive(
            member(b"docs/"),
            member(b"dir/..", b"up"),
            member(b"dir/.", b"here"),
            member(fitting, b"fits"),
            member(b"x/CON", b"device"),
            member(b"x/aux.txt", b"device too"),
            member(b"x/a:stream", b"stream"),
            member(b"x/trailing.", b"dot"),
            member(b"x/what?", b"question"),
            header(b"olddir/", 0, type_byte=b"\0"),
            member(b"x/sparse.img", b"s" * 700, type_byte=b"S"),
            member(b"x/continued.bin", b"c" * 700, type_byte=b"M"),
            member(b"x/after.txt", b"after"),
        ))
        windows_name = b"its file name %s is not allowed here: %s"
        device = b"%s is a device name on Windows, with any extension and in any case"
        no_file = b"it names no file of its own"
        cases = [  # directory, request, on POSIX, on Windows (None: extracted)
            ("out", "docs/", b"it is a directory; nothing to extract", b"it is a directory; nothing to extract"),
            ("out", "olddir/", b"it is a directory; nothing to extract", b"it is a directory; nothing to extract"),
            ("out", "dir/..", windows_name % (b"..", no_file), windows_name % (b"..", no_file)),
            ("out", "dir/.", windows_name % (b".", no_file), windows_name % (b".", no_file)),
            ("out", "x/CON", None, windows_name % (b"CON", device % b"CON")),
            ("out", "x/aux.txt", None, windows_name % (b"aux.txt", device % b"aux")),
            ("out", "x/a:stream", None,
             windows_name % (b"a:stream", b"Windows reads a colon in a file name as a drive or a stream")),
            ("out", "x/trailing.", None,
             windows_name % (b"trailing.", b"Windows drops a dot or a space at the end of a file name")),
            ("out", "x/what?", None,
             windows_name % (b"what?", b"Windows takes no < > \" | ? * or control character in a file name")),
            ("out" + SEP + deep, fitting.decode(), b"the path of its file would be longer than the module's limit of 259 "
             b"bytes", b"the path of its file would be longer than the module's limit of 259 bytes"),
            # Data that are not the file's: listed, passed over by their size
            # (the member after them is whole), never written.
            ("out", "x/sparse.img", b"it is a sparse file; its holes cannot be rebuilt",
             b"it is a sparse file; its holes cannot be rebuilt"),
            ("out", "x/continued.bin", b"it is the rest of a file begun on an earlier volume; its start is not in this "
             b"archive", b"it is the rest of a file begun on an earlier volume; its start is not in this archive"),
            ("out", "x/after.txt", None, None),
        ]
        for directory, request, posix, windows in cases:
            with self.subTest(request=request, directory=directory[:20]):
                said = windows if WINDOWS else posix
                before = set(os.listdir(self.path("out")))
                # --flat: what the module refuses, as it refuses it.
                result = self.tarhost("extract", "why.tar", "-C", directory, "--flat", request)
                if said is None:
                    self.assertExit(result, 0)
                    continue
                self.assertExit(result, 5)
                self.assertEqual(result.err.count(b"\n"), 1, result)
                self.assertIn(b"cannot extract entry", result.err)
                self.assertIn(b": " + said + b"\n", result.err)
                self.assertNotIn(b"result 1", result.err)
                self.assertEqual(set(os.listdir(self.path("out"))), before)

        # Where the archive ends: ten bytes after a whole member are no
        # header (module and host alike list no entry for them), and a
        # member whose data the end cuts is named as such.  Either way the
        # archive is cut off, which the run's last line says (exit 2).
        whole = member(b"whole.bin", b"w" * 600)
        self.write("tail.tar", whole + b"second\0\0\0\0")
        self.write("cut.tar", whole[:BLOCK + 10])
        cut_header = b"tail.tar: ends inside entry 1 at byte 1546 (only 10 of its 512 bytes are there)"
        cut_data = b"cut.tar: ends inside entry 0 at byte 522 (only 10 of its 600 bytes are there)"
        for name, line in (("tail.tar", cut_header), ("cut.tar", cut_data)):
            listed = self.tarhost("list", "--json", name)
            self.assertExit(listed, 2)
            self.assertEqual(listed.err, b"tarhost: " + line + b"\n")
            self.assertEqual([(e["name"], e["size"]) for e in json.loads(listed.out)], [("whole.bin", 600)])
        cases = [  # archive, request, exit, what is said first (None: nothing), the archive's line
            ("tail.tar", "1", 4, b"tail.tar: no entry with index 1 (the listing has 1)", cut_header),
            ("tail.tar", "whole.bin", 2, None, cut_header),
            ("cut.tar", "whole.bin", 5, b"cannot extract entry 0 (whole.bin) into out: it could not be written in full: "
                                        b"the archive ends inside it (only 10 of its 600 bytes are there)", cut_data),
        ]
        for name, request, code, said, line in cases:
            with self.subTest(archive=name, request=request):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                result = self.tarhost("extract", name, "-C", "out", request)
                self.assertExit(result, code)
                self.assertTrue(result.err.endswith(b"tarhost: " + line + b"\n"), result)
                if said is None:
                    self.assertEqual(result.err.count(b"\n"), 1, result)
                    self.assertEqual(self.read("out", "whole.bin"), b"w" * 600)
                else:
                    self.assertEqual(result.err.count(b"\n"), 2, result)
                    self.assertIn(said + b"\n", result.err)
                    self.assertEqual(os.listdir(self.path("out")), [])

    def test_entries_without_data_of_their_own_say_so(self):
        # The fake module answers 1 for every extraction, as the module does
        # for the header-only types; the host tells the kind from the header.
        if not FAKE_MODULE:
            self.skipTest("no fake module")
        self.write("dataless.tar", archive(header(b"first.txt", 0, type_byte=b"2", link=b"target.txt"),
                                           header(b"second.txt", 0, type_byte=b"6")))
        env = environment()
        env["TARHOST_FAKE"] = "extract=1"
        for request, said in [("0", b"it is a symbolic link to target.txt, which has no data of its own; "
                                    b"nothing to extract"),
                              ("1", b"it is a FIFO, which has no data of its own; nothing to extract")]:
            with self.subTest(request=request):
                # --flat: the module is asked, and its answer explained.
                result = self.tarhost("--module", FAKE_MODULE, "extract", "dataless.tar", "-C", "out", "--flat",
                                      request, env=env)
                self.assertExit(result, 5)
                self.assertIn(said, result.err)
                self.assertEqual(result.err.count(b"\n"), 1, result)


if __name__ == "__main__":
    unittest.main()
