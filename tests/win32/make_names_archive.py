#!/usr/bin/env python3
"""make_names_archive.py DIR - DIR/names.tar for e2e_host's names mode: one
member per Windows device name (CON PRN AUX NUL CONIN$ CONOUT$, COM and LPT
with 0 to 9 and the superscripts 1 2 3), each as it is, and in lower or upper case
with an extension, with a space before one, beside names that only look like
one.  A member's data say what the DLL must do with it: "refuse", "write",
or, for the superscripts, which code page makes it a device
("refuse-1252" spelt in single bytes, "refuse-utf8" in UTF-8)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from tar_blocks import archive, member  # noqa: E402

SUPERSCRIPTS = {"1252": [b"\xb9", b"\xb2", b"\xb3"], "utf8": [b"\xc2\xb9", b"\xc2\xb2", b"\xc2\xb3"]}


def variants(stem):
    # Four files even where case does not count, so every one that is
    # written stays there to be counted.
    return [stem, stem.lower() + b".log", stem + b".txt", stem.lower() + b" .tar.gz"]


def main():
    directory = sys.argv[1]
    os.makedirs(os.path.join(directory, "out-names"), exist_ok=True)
    members = []
    stems = [b"CON", b"PRN", b"AUX", b"NUL", b"CONIN$", b"CONOUT$"]
    stems += [prefix + b"%d" % digit for prefix in (b"COM", b"LPT") for digit in range(10)]
    for stem in stems:
        members += [(name, b"refuse") for name in variants(stem)]
    for page, digits in SUPERSCRIPTS.items():
        for prefix in (b"COM", b"Lpt"):
            for digit in digits:
                members += [(name, b"refuse-" + page.encode()) for name in variants(prefix + digit)]
    # Only like a device name: written.
    for name in (b"COM10", b"LPT", b"CONSOLE", b"CONIN", b"CONOUT$X", b"AUXILIARY.txt", b"NUL_", b"COM\xb4",
                 b"xCON"):
        members.append((name, b"write"))
    with open(os.path.join(directory, "names.tar"), "wb") as f:
        f.write(archive(*(member(name, data) for name, data in members)))
    print("made %s/names.tar: %d members" % (directory, len(members)))


if __name__ == "__main__":
    main()
