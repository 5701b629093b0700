"""What every group of the host suite shares: running tarhost as a user
runs it (a process, judged by its exit code, its output and the files it
leaves), the case class with a scratch directory of its own, and what the
listing prints of a name.  The archives come from the block writer shared
with the fuzz seeds (tests/support/tar_blocks.py).

Each test_*.py beside this file is one group; CTest runs each as host.<Group>,
and each runs by hand against any build:
  TARHOST=build/win32/tarhost.exe TARHOST_EMULATOR=wine python3 tests/host/test_listing.py

Environment:
  TARHOST                       the executable (required)
  TARHOST_EMULATOR              a command to run it through, e.g. "wine"
  TARHOST_WINDOWS=1             the executable is a Windows build
  TARHOST_GZIP_ONLY=1           it decompresses gzip alone (a Win32 build
                                without the other four libraries)
  TARHOST_MAKE_EXTENDED_SAMPLE  the fixture writer (its tests skip without it)
  TARHOST_FAKE_MODULE           a module whose answers TARHOST_FAKE chooses
  TARHOST_NOT_A_READER          a library without GetInterface
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# A run by hand leaves no bytecode in the source tree either.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
# The groups take the writer from here.
from tar_blocks import BLOCK, MARKER, archive, header, member, octal, signed_checksum, unsigned_checksum

TARHOST = os.environ.get("TARHOST", "")
EMULATOR = shlex.split(os.environ.get("TARHOST_EMULATOR", ""))
WINDOWS = os.environ.get("TARHOST_WINDOWS") == "1"
GZIP_ONLY = os.environ.get("TARHOST_GZIP_ONLY") == "1"
EXTENDED_WRITER = os.environ.get("TARHOST_MAKE_EXTENDED_SAMPLE", "")
FAKE_MODULE = os.environ.get("TARHOST_FAKE_MODULE", "")
NOT_A_READER = os.environ.get("TARHOST_NOT_A_READER", "")
SEP = "\\" if WINDOWS else "/"
WARNING_LINE = b"Veltrane TAR speed reader: WARNING: corrupted file\n"


# --- what tarhost prints of an entry ----------------------------------------

def date_text(mtime):
    return time.strftime("%m/%d/%Y %H:%M", time.localtime(mtime))


def display(name):
    """The module's display name: at most 50 characters, else "..." and the
    last 47."""
    return name if len(name) <= 50 else b"..." + name[-47:]


def listed(name):
    """A name as the text listing prints it: control characters and the
    backslash as octal escapes."""
    out = bytearray()
    for byte in name:
        if byte == 0x5C:
            out += b"\\\\"
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\%03o" % byte
        else:
            out.append(byte)
    return bytes(out)


def json_name(name):
    """What a JSON reader gets back for a name: its UTF-8 text, and U+FFFD for
    every byte that is not part of valid UTF-8."""
    text = name.decode("utf-8", "surrogateescape")
    return "".join("\ufffd" if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)


def is_utf8(name):
    try:
        name.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def counted(n):
    """The line list --entries writes to standard error after the entries."""
    return b"%d %s\n" % (n, b"entry" if n == 1 else b"entries")


def counted_members(n):
    """The line list writes to standard error after the members."""
    return b"%d %s\n" % (n, b"member" if n == 1 else b"members")


# --- running tarhost ------------------------------------------------------

class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return "exit %d\nstdout: %r\nstderr: %r" % (self.code, self.out[:2000], self.err[:2000])


def normalise(text):
    return text.replace(b"\r\n", b"\n") if WINDOWS else text


def environment():
    env = dict(os.environ)
    if EMULATOR:
        env.setdefault("WINEDEBUG", "-all")
    return env


def run(args, cwd, program=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=None, input=None,
        stdin=None, preexec_fn=None):
    """input: bytes for standard input; stdin: a file for it; else nothing."""
    command = EMULATOR + [program or TARHOST] + list(args)
    if input is None and stdin is None:
        stdin = subprocess.DEVNULL
    # The timeout only keeps a hung run from holding up the suite.
    done = subprocess.run(command, cwd=cwd, stdout=stdout, stderr=stderr, stdin=stdin, input=input,
                          env=env or environment(), timeout=300, preexec_fn=preexec_fn)
    out = normalise(done.stdout) if done.stdout is not None else b""
    err = normalise(done.stderr) if done.stderr is not None else b""
    return Result(done.returncode, out, err)


class HostCase(unittest.TestCase):
    def setUp(self):
        if not TARHOST:
            self.skipTest("TARHOST names no executable")
        self.dir = tempfile.mkdtemp(prefix="tarhost-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def tarhost(self, *args, **kwargs):
        return run(args, self.dir, **kwargs)

    def assertExit(self, result, code):
        self.assertEqual(result.code, code, result)

    def listing(self, name):
        result = self.tarhost("list", "--json", name)
        self.assertExit(result, 0)
        return json.loads(result.out)


def screen(received):
    """What a terminal shows after receiving these bytes: a carriage return
    goes back to the line's start, a line feed to the next line, and other
    bytes overwrite what stands there.  Lines without text are left out."""
    lines, row, column = [bytearray()], 0, 0
    for byte in received:
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            row, column = row + 1, 0
            if row == len(lines):
                lines.append(bytearray())
        else:
            line = lines[row]
            line.extend(b" " * (column + 1 - len(line)))
            line[column] = byte
            column += 1
    return [bytes(line.rstrip()) for line in lines if line.strip()]


def on_terminal(args, cwd, both=False, terminal_input=False):
    """Runs tarhost with standard error on a new pseudo-terminal, and with
    both standard output too (with terminal_input, standard input as well).
    Answers the exit code, what the terminal received, and standard output
    when it was a pipe."""
    import pty
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([TARHOST] + list(args), cwd=cwd, stderr=slave,
                                   stdout=slave if both else subprocess.PIPE,
                                   stdin=slave if terminal_input else subprocess.DEVNULL)
        os.close(slave)
        slave = None
        received = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal closed with the process
                break
            if not chunk:
                break
            received += chunk
        out = b"" if both else process.stdout.read()
        process.wait(timeout=300)
        if process.stdout:
            process.stdout.close()
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
    return process.returncode, received, out


NEEDS_A_TERMINAL = unittest.skipIf(WINDOWS or sys.platform == "win32",
                                   "needs a POSIX pseudo-terminal; the Windows build has a console instead")
