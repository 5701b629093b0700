"""What the Win32 window tests share: a virtual screen (Xvfb) with the Wine
session started on it, the programs run in that session, and the three
steps every case is made of, each bounded in time:

  probe  view_probe.exe describes a window, a box or the summary from
         another process, as (key, [values]) lines;
  press  keys typed and clicks made with xdotool, as a person makes them;
  wait   a check called again until it holds, or a failure naming what
         did not happen within how many seconds.

setup() names the session, the prefix, the probe and the artifacts
directory before anything runs.
"""
import os
import re
import select
import subprocess
import time

SESSION = None
PREFIX = None
PROBE = None
ARTIFACTS = None


def setup(session, prefix, probe_program, artifacts):
    global SESSION, PREFIX, PROBE, ARTIFACTS
    SESSION, PREFIX, PROBE, ARTIFACTS = session, prefix, probe_program, artifacts
    os.makedirs(artifacts, exist_ok=True)


def windows(path):
    """The Windows spelling of a Linux path under Wine: drive Z: is /."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# --- wait ------------------------------------------------------------------------

def wait_until(seconds, what, check, every=0.2):
    """Calls check every `every` seconds for at most seconds; its first true
    answer."""
    end = time.monotonic() + seconds
    while True:
        answer = check()
        if answer:
            return answer
        if time.monotonic() >= end:
            raise AssertionError("not within %g s: %s" % (seconds, what))
        time.sleep(every)


# --- the programs ----------------------------------------------------------------

def session(command):
    subprocess.run([SESSION, "--prefix", PREFIX, command], timeout=120, check=False)


def wine(*arguments, display=True, timeout=60):
    """A Win32 program run to its end in the session, on the screen unless
    display is false."""
    command = [SESSION, "--prefix", PREFIX, "run-display" if display else "run"] + list(arguments)
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def start(program, *arguments, output):
    """A Win32 program started in the session on the screen; the caller waits
    for it, with a bound."""
    return subprocess.Popen([SESSION, "--prefix", PREFIX, "run-display", program] + list(arguments),
                            stdout=output, stderr=subprocess.STDOUT)


# --- probe -----------------------------------------------------------------------

ESCAPES = {"\\\\": "\\", "\\t": "\t", "\\n": "\n", "\\r": "\r"}


def unescaped(value):
    return re.sub(r"\\[\\tnr]", lambda match: ESCAPES[match.group(0)], value)


def probe(*arguments, timeout=60):
    """view_probe's exit code and its lines as (key, [values]) pairs."""
    done = wine(PROBE, *arguments, timeout=timeout)
    lines = []
    for line in done.stdout.decode("utf-8", "replace").split("\n"):
        if line:
            key_name, _, rest = line.partition("\t")
            lines.append((key_name, [unescaped(value) for value in rest.split("\t")] if rest else []))
    return done.returncode, lines


def first(lines, key_name):
    for name, values in lines:
        if name == key_name:
            return values
    return None


def every(lines, key_name):
    return [values for name, values in lines if name == key_name]


def texts(lines, kind=None):
    """The texts of a box's controls, of one window class only when kind
    names it, empty ones left out then."""
    return [values[2] for values in every(lines, "control") if kind is None or (values[0] == kind and values[2])]


# --- press -----------------------------------------------------------------------

def key(*names, window=None):
    """Keys as a person presses them, to the window that has the focus or to
    the X window given."""
    target = ["--window", str(window)] if window is not None else []
    subprocess.run(["xdotool", "key", "--delay", "60"] + target + list(names), timeout=30, check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], timeout=60, check=True)


LAST_CLICK = [0.0]


def click(x, y):
    """One click, never so soon after the last one that the two would make
    a double click."""
    pause = LAST_CLICK[0] + 1.0 - time.monotonic()
    if pause > 0:
        time.sleep(pause)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], timeout=30, check=True)
    LAST_CLICK[0] = time.monotonic()


def x_windows(title):
    """The X windows whose title is exactly title."""
    found = subprocess.run(["xdotool", "search", "--name", "^%s$" % re.escape(title)], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=30)
    return [int(window) for window in found.stdout.split()]


# --- the screen ------------------------------------------------------------------

class Screen:
    """Xvfb of our own and the Wine session started on it."""

    def __init__(self, work):
        self.work = work
        self.xvfb = None
        self.log = None

    def start(self):
        read, write = os.pipe()
        self.log = open(os.path.join(self.work, "xvfb.log"), "wb")
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                                      "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write)
        # -displayfd writes the display's number once the server is up.
        number = b""
        end = time.monotonic() + 20
        while not number.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([read], [], [], left)[0]:
                break
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise RuntimeError("Xvfb did not start within 20 s")
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        # The session takes its desktop from the display it starts on.
        self.restart_session()

    def restart_session(self):
        session("stop")
        session("start")

    def stop(self):
        session("stop")
        if self.xvfb is not None:
            self.xvfb.kill()
            self.xvfb.wait(timeout=20)
            self.xvfb = None
        if self.log is not None:
            self.log.close()
            self.log = None


def screenshot(name, frame=None):
    """The whole screen, or the part of it frame (left, top, width, height)
    covers, saved in the artifacts directory; one that shows nothing fails."""
    path = os.path.join(ARTIFACTS, name)
    crop = ["-crop", "%sx%s+%s+%s" % tuple(frame[2:] + frame[:2]), "+repage"] if frame else []
    subprocess.run(["import", "-window", "root"] + crop + [path], timeout=60, check=True)
    colours = subprocess.run(["identify", "-format", "%k", path], stdout=subprocess.PIPE, timeout=60).stdout
    assert int(colours or b"0") > 2, "the screenshot %s shows nothing" % name
    return path
