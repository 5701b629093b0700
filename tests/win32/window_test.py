#!/usr/bin/env python3
"""The warning box as a user meets it, on a virtual screen.

An archive whose third header has a corrupted size field is opened by
e2e_host with a window of its own as the owner.  The test finds the box by
its title, saves a screenshot, checks that the open has not returned while
the box is up, presses OK and then expects the open's result: 0 with the
two entries before the bad header.  e2e_host's watcher thread describes the
box from inside (its controls, its owner).

Then tarhost.exe lists the same archive on the same screen: its stream
withholds the bad header from the module, so no box holds it up, and it
names the damage itself and exits 2.  The steps and their bounds are
gui.py's.

  window_test.py --session tools/wine-session --prefix WINEPREFIX
                 --host e2e_host.exe --module Z:\\...\\tarreader.dll
                 --tarhost tarhost.exe --work DIR --artifacts DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

# A run by hand leaves no bytecode in the source tree either.
sys.dont_write_bytecode = True

import gui

CAPTION = "Veltrane TAR speed reader"


def fail(message, work):
    print("FAIL: %s" % message, file=sys.stderr)
    output = os.path.join(work, "host.out")
    if os.path.exists(output):
        with open(output, "rb") as text:
            sys.stderr.write("--- host output:\n" + text.read().decode("utf-8", "replace"))
    sys.exit(1)


def text_of(path):
    with open(path, "rb") as text:
        return text.read().decode("utf-8", "replace").replace("\r", "")


def finished(process, seconds, what):
    """The exit code of process once it ends, within seconds."""
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        raise AssertionError("not within %g s: %s" % (seconds, what))


def corrupted_archive(work):
    """Three members of one block each, so the third header is at 2048; its
    size field gets a 9, which no octal number has."""
    source = os.path.join(work, "src")
    os.makedirs(source)
    for name in ("first", "second", "third"):
        with open(os.path.join(source, name + ".txt"), "w") as out:
            out.write(name + "\n")
    archive = os.path.join(work, "corrupted.tar")
    subprocess.run(["tar", "--format=ustar", "-C", source, "-cf", archive, "first.txt", "second.txt", "third.txt"],
                   check=True, timeout=60)
    with open(archive, "r+b") as out:
        out.seek(2048 + 124)
        out.write(b"9")
    return archive


def run(options):
    work = options.work
    archive = gui.windows(corrupted_archive(work))
    screen = gui.Screen(work)
    screen.start()
    host = None
    try:
        with open(os.path.join(work, "host.out"), "wb") as output:
            host = gui.start(options.host, "window", options.module, archive, output=output)
        host_out = os.path.join(work, "host.out")
        box = gui.wait_until(30, "a window titled \"%s\"" % CAPTION, lambda: gui.x_windows(CAPTION))
        gui.wait_until(10, "the host's watcher describing the box",
                       lambda: any(line.startswith("box shown") for line in text_of(host_out).split("\n")),
                       every=0.1)
        title = subprocess.run(["xdotool", "getwindowname", str(box[0])], stdout=subprocess.PIPE, timeout=30,
                               check=True).stdout.decode().strip()
        assert title == CAPTION, "box title is \"%s\"" % title
        boxes = gui.x_windows(CAPTION)
        assert len(boxes) == 1, "%d windows titled \"%s\"" % (len(boxes), CAPTION)
        # Painted by now: the watcher looked at the controls after they were
        # made.  A black screen has one colour; the box and the host's window
        # add more.
        time.sleep(0.5)
        gui.screenshot("warning.png")
        assert host.poll() is None, "the host ended while the box was up"
        assert not any(line.startswith("result=") for line in text_of(host_out).split("\n")), \
            "openArchive returned before the box was dismissed"
        # Space presses the focused OK button on release; Return would leave
        # a key release behind that dismisses the next box at once.
        gui.key("space", window=box[0])
        # A second box (a warning for every header after the bad one) would
        # keep the host waiting here.
        status = finished(host, 20, "the host finishing after OK was pressed")
        said = text_of(host_out)
        print(said)
        assert "result=0 entries=2" in said.split("\n"), "expected result=0 entries=2"
        assert not any(line.startswith("FAIL") for line in said.split("\n")), "the host reported failures"
        assert status == 0, "the host exited with %d" % status

        # tarhost.exe beside its DLL, on the same screen: a box would keep it
        # waiting until the bound.
        tarhost_out = os.path.join(work, "tarhost.out")
        with open(tarhost_out, "wb") as output:
            host = gui.start(options.tarhost, "list", archive, output=output)
        status = finished(host, 20, "tarhost.exe finishing: a box holds it up?")
        said = text_of(tarhost_out)
        print(said)
        assert not gui.x_windows(CAPTION), "tarhost.exe showed the module's box"
        assert status == 2, "tarhost.exe exited with %d, not 2" % status
        assert "damaged header at byte 2048 (entry 2): its size field is not a number" in said, \
            "tarhost.exe did not name the damaged header"
    finally:
        if host is not None and host.poll() is None:
            host.kill()
            host.wait(timeout=30)
        # The session was started on this test's X server: end it with it,
        # the next test starts a headless one.
        screen.stop()
    print("PASSED: screenshot in %s" % os.path.join(options.artifacts, "warning.png"))


def main():
    parser = argparse.ArgumentParser()
    for name in ("session", "prefix", "host", "module", "tarhost", "work", "artifacts"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    gui.setup(options.session, options.prefix, None, options.artifacts)
    warning = os.path.join(options.artifacts, "warning.png")
    if os.path.exists(warning):
        os.remove(warning)
    try:
        run(options)
    except AssertionError as failure:
        fail(str(failure), options.work)


if __name__ == "__main__":
    main()
