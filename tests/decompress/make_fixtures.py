#!/usr/bin/env python3
"""make_fixtures.py DIR - the compressed inputs decompress_test reads, made
by the real tools (gzip, pigz, bzip2, xz, zstd, lz4, lzip) from one TAR archive
that the system tar writes, and damaged copies of some of them.

DIR/sample.tar is the archive: small text files, a megabyte of random bytes
and several of text, about 9 MiB in all, so that decoding wraps the source's
ring and lz4 -l writes two blocks.  The test knows the inputs by name.
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_tree(root):
    rng = random.Random(20)
    words = [b"archive", b"member", b"header", b"block", b"stream", b"frame", b"ustar", b"offset", b"gzip",
             b"window", b"dictionary", b"checksum", b"padding", b"record"]
    os.makedirs(os.path.join(root, "docs"))
    for i in range(120):
        line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        write(os.path.join(root, "docs", "note%03d.txt" % i), line * rng.randint(1, 40))
    write(os.path.join(root, "random.bin"), bytes(rng.getrandbits(8) for _ in range(1024 * 1024)))
    text = bytearray()
    while len(text) < 7 * 1024 * 1024 + 12345:
        text += b"%08d " % rng.randint(0, 99999999) + rng.choice(words) + b"\n"
    write(os.path.join(root, "text.log"), bytes(text))


def skippable_frame(payload):
    return (0x184D2A50 + 3).to_bytes(4, "little") + len(payload).to_bytes(4, "little") + payload


def main():
    out = os.path.abspath(sys.argv[1])
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    tree = os.path.join(out, "tree")
    make_tree(tree)
    tar = os.path.join(out, "sample.tar")
    subprocess.run(["tar", "-C", tree, "--sort=name", "--mtime=@1700000000", "--owner=0", "--group=0", "-cf", tar, "."], check=True)
    shutil.rmtree(tree)
    whole = read(tar)
    # Two halves, for inputs made of several members: the cut lies inside a
    # member's data, so only their concatenation is a TAR archive.
    half = len(whole) // 2 + 777

    def path(name):
        return os.path.join(out, name)

    write(path("first.part"), whole[:half])
    write(path("second.part"), whole[half:])

    whole_tar, first, second = tar, path("first.part"), path("second.part")
    gzip, bzip2, zstd = ["gzip", "-c", "-6"], ["bzip2", "-c"], ["zstd", "-q", "-c"]
    xz = ["xz", "-c", "-0", "-T1"]
    lz4, lz4_legacy = ["lz4", "-q", "-c"], ["lz4", "-q", "-l", "-c"]
    # Each input: the pieces it is made of, in order: bytes as they are, or
    # a file compressed by a command.
    inputs = {
        # gzip, as gzip (with the file's name in its header), pigz and cat
        # make it, and with the zero blocks a tape drive leaves.
        "sample.tar.gz": [(["gzip", "-c", "-6", "-N", whole_tar], None)],
        "pigz.tar.gz": [(["pigz", "-c", "-p", "4"], whole_tar)],
        "members.tar.gz": [(gzip, first), (gzip, second)],
        "zeros.tar.gz": [(["gzip", "-c", "-6", "-N", whole_tar], None), bytes(10240)],
        # bzip2: one stream, two streams.
        "sample.tar.bz2": [(bzip2, whole_tar)],
        "streams.tar.bz2": [(bzip2, first), (bzip2, second)],
        # xz: one block; several blocks, which decode on several threads; two
        # streams with stream padding between them.
        "sample.tar.xz": [(xz, whole_tar)],
        "blocks.tar.xz": [(["xz", "-c", "-0", "-T4", "--block-size=1MiB"], whole_tar)],
        "streams.tar.xz": [(xz, first), bytes(8), (xz, second)],
        # zstd: one frame; frames with skippable frames before and between.
        "sample.tar.zst": [(zstd, whole_tar)],
        "frames.tar.zst": [skippable_frame(b"x" * 40), (zstd, first), skippable_frame(b"between"), (zstd, second)],
        # lz4: the frame format; the legacy one (lz4 -l, two blocks here); a
        # frame followed by a legacy stream, which lz4 -d reads as one.
        "sample.tar.lz4": [(lz4, whole_tar)],
        "legacy.tar.lz4": [(lz4_legacy, whole_tar)],
        "mixed.tar.lz4": [(lz4, first), (lz4_legacy, second)],
        # liblzma's other two: lzma_alone; lzip, one member and two.
        "sample.tar.lzma": [(["xz", "--format=lzma", "-c", "-0"], whole_tar)],
        "sample.tar.lz": [(["lzip", "-c", "-0"], whole_tar)],
        "members.tar.lz": [(["lzip", "-c", "-0"], first), (["lzip", "-c", "-0"], second)],
    }

    def piece(part):
        if isinstance(part, bytes):
            return part
        command, source = part
        if source is None:
            return subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout
        with open(source, "rb") as f:
            return subprocess.run(command, stdin=f, stdout=subprocess.PIPE, check=True).stdout

    # The tools run side by side: one after the other they take ten times as long.
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        made = {name: [pool.submit(piece, part) for part in parts] for name, parts in inputs.items()}
        for name, futures in made.items():
            write(path(name), b"".join(future.result() for future in futures))

    # Damage to each format's single-member file.  The check that a flipped
    # byte breaks: gzip's CRC-32 in the trailer's first four bytes; xz's
    # stream footer CRC-32, twelve bytes from the end; bzip2's stream CRC in
    # the last bytes; zstd's and lz4's checksum in the last four.  lz4 -l
    # checks nothing, so only its cuts are damage it can tell.
    damaged = [
        ("sample.tar.gz", -8),
        ("sample.tar.bz2", -3),
        ("sample.tar.xz", -12),
        ("sample.tar.zst", -2),
        ("sample.tar.lz4", -2),
        ("legacy.tar.lz4", None),
        # lzma_alone checks nothing, but a byte of its end marker changed
        # breaks it; lzip's CRC-32 opens its 20-byte trailer.
        ("sample.tar.lzma", -2),
        ("sample.tar.lz", -20),
    ]
    for name, check_at in damaged:
        data = read(path(name))
        base = name.replace("sample.", "")
        # Six bytes: past every signature, inside every header.
        write(path("cut-header." + base), data[:6])
        write(path("cut-member." + base), data[:len(data) * 3 // 4])
        middle = len(data) // 2
        if check_at is not None:
            flipped = bytearray(data)
            flipped[len(data) + check_at] ^= 0x55
            write(path("check." + base), bytes(flipped))
            flipped = bytearray(data)
            flipped[middle] ^= 0x55
            write(path("flipped." + base), bytes(flipped))
        write(path("garbage." + base), data + b"trailing junk\n")

    # A run of 0xff inside an lz4 frame's block breaks the block's structure
    # before any checksum is reached: the library's own decoding error.
    data = read(path("sample.tar.lz4"))
    smashed = bytearray(data)
    middle = len(data) // 2
    smashed[middle:middle + 4096] = b"\xff" * 4096
    write(path("smashed.tar.lz4"), bytes(smashed))


if __name__ == "__main__":
    main()
