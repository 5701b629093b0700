"""A file dragged from another X program and dropped on a window, as a file
manager does it: the XDND protocol spoken through libX11 with ctypes, so the
test needs nothing beyond the X library the virtual screen already has.

    drop_file(window, x, y, path, seconds)

The source offers the file as text/uri-list, moves over (x, y) of the screen
inside window, waits for the target to accept, drops, hands over the URI
when the target asks for it and waits for the target to finish.  Every wait
is bounded by seconds.
"""
import ctypes
import ctypes.util
import time
import urllib.parse

_x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Atom = ctypes.c_ulong
Window = ctypes.c_ulong
Time = ctypes.c_ulong

CLIENT_MESSAGE = 33
SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
CURRENT_TIME = 0
PROP_MODE_REPLACE = 0
XDND_VERSION = 5


class ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom), ("format", ctypes.c_int),
                ("data", ClientMessageData)]


class SelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", Time)]


class SelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom), ("target", Atom),
                ("property", Atom), ("time", Time)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessageEvent), ("request", SelectionRequestEvent),
                ("selection", SelectionEvent), ("pad", ctypes.c_long * 24)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = Atom
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XCreateSimpleWindow.restype = Window
_x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x11.XDestroyWindow.argtypes = [ctypes.c_void_p, Window]
_x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, Time]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
_x11.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_char_p, ctypes.c_int]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]


def drop_file(window, x, y, path, seconds=10):
    """True once the target took the drop and said it was finished."""
    display = _x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        return _drop(display, window, x, y, path, seconds)
    finally:
        _x11.XCloseDisplay(display)


def _drop(display, target, x, y, path, seconds):
    def atom(name):
        return _x11.XInternAtom(display, name.encode(), 0)

    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")
    source = _x11.XCreateSimpleWindow(display, _x11.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    _x11.XSetSelectionOwner(display, selection, source, CURRENT_TIME)
    uri = ("file://" + urllib.parse.quote(path) + "\r\n").encode()

    def send(name, *longs):
        event = Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = target
        event.client.message_type = atom(name)
        event.client.format = 32
        for index, value in enumerate(longs):
            event.client.data.l[index] = value
        _x11.XSendEvent(display, target, 0, 0, ctypes.byref(event))
        _x11.XFlush(display)

    def wait(what):
        """The first client message named what, answering the target's
        requests for the data on the way."""
        end = time.monotonic() + seconds
        event = Event()
        while time.monotonic() < end:
            if not _x11.XPending(display):
                time.sleep(0.02)
                continue
            _x11.XNextEvent(display, ctypes.byref(event))
            if event.type == SELECTION_REQUEST:
                request = event.request
                answer = Event()
                answer.selection.type = SELECTION_NOTIFY
                answer.selection.requestor = request.requestor
                answer.selection.selection = request.selection
                answer.selection.target = request.target
                answer.selection.time = request.time
                answer.selection.property = 0
                if request.target == uri_list:
                    _x11.XChangeProperty(display, request.requestor, request.property, uri_list, 8,
                                         PROP_MODE_REPLACE, uri, len(uri))
                    answer.selection.property = request.property
                _x11.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(answer))
                _x11.XFlush(display)
            elif event.type == CLIENT_MESSAGE and event.client.message_type == atom(what):
                return event.client
        return None

    try:
        send("XdndEnter", source, XDND_VERSION << 24, uri_list, 0, 0)
        send("XdndPosition", source, 0, (x << 16) | y, CURRENT_TIME, atom("XdndActionCopy"))
        status = wait("XdndStatus")
        if status is None or not status.data.l[1] & 1:
            send("XdndLeave", source)
            return False
        send("XdndDrop", source, 0, CURRENT_TIME)
        return wait("XdndFinished") is not None
    finally:
        _x11.XDestroyWindow(display, source)
        _x11.XFlush(display)
