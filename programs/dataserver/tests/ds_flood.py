#!/usr/bin/env python3
"""Connections that never log in, held against a data server's port while a client logs in
again and again and a logged-in client asks on; written from the protocol with Python's
socket module only.

    ds_flood.py PORT SECONDS CONNECTIONS EVERY TRIES [KIND]

For SECONDS: CONNECTIONS connections are kept open, each holding its place as KIND says;
one the server closes is opened again a fifth of a second later. KIND:
    requests   (the default) a small request every EVERY seconds: even connections a
               translation, which is answered, odd ones a failed log-in, which is refused
    freetext   the first line of a free-text request ("ADMIN q"), then a directive line
               every EVERY seconds, never its SEND_DATA
    trickle    the start of a frame of 2,000 bytes, then one more byte every EVERY seconds
    announced  the start of a frame of 64 MiB, then 1,000 more bytes every EVERY seconds
Meanwhile
TRIES new connections, spread over the time, each log in ("system", "s3cret") and wait
(up to 10 s) for the answer; and one logged-in connection sends an ADMIN request every
half second and waits (up to 10 s) for each answer. Prints, then "END":

    FLOOD <opened> <ended> <longest life of an ended one> <oldest still open>
    WHY <ended> <of them told "Request too slow"> <told "Connection closed"> <told "Request too large">
        <told nothing>
    LOGINS <answered> <tries>
    SERVED <answered> <requests>
"""
import os
import selectors
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

LOGIN = '<QUERY Type="USER"><LOGIN Name="system" Password="s3cret"/></QUERY>'
FAILED = '<QUERY Type="USER"><LOGIN Name="system" Password="nope"/></QUERY>'
TRANSLATE = "(TRANSLATE (ADMIN q))"
ADMIN = '<QUERY Type="ADMIN"><CLASS Name="DataServer"><DATAMEMBER Name="PortNumber"/></CLASS></QUERY>'

port, seconds, connections, every, tries = (int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]),
                                            float(sys.argv[4]), int(sys.argv[5]))
kind = sys.argv[6] if len(sys.argv) > 6 else "requests"
if kind not in ("requests", "freetext", "trickle", "announced"):
    raise ValueError("no kind " + kind)


def frame_start(length, text):
    """A type-4 frame header announcing `length` payload bytes, then the first of them."""
    return bytes([4, 0, 0, 0]) + length.to_bytes(4, "big") + text


def opening(f):
    """What a holder sends once connected."""
    if kind == "freetext":
        return frames.frame(4, b"ADMIN q")
    if kind == "trickle":
        return frame_start(2000, b"<QUERY")
    if kind == "announced":
        return frame_start(64 << 20, b"<QUERY")
    return b""


def holding(f):
    """What a holder sends every EVERY seconds."""
    if kind == "freetext":
        return frames.frame(4, b"SET_VALUE A b")
    if kind == "trickle":
        return b"x"
    if kind == "announced":
        return b"x" * 1000
    return frames.frame(4, (TRANSLATE if f.index % 2 == 0 else FAILED).encode("latin-1"))
start = time.monotonic()
end = start + seconds


def ask(s, text):
    """Sends text, then the next frame's text (None when none came whole within the wait)."""
    try:
        frames.send_text(s, text)
        data = frames.read_frame(s)
    except OSError:
        return None
    return None if data is None else data[8:].decode("latin-1")


def logins(result):
    for i in range(tries):
        at = start + (seconds - 2) * i / tries
        while time.monotonic() < at:
            time.sleep(0.01)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                text = ask(s, LOGIN)
        except OSError:
            text = None
        if text and "<DONE" in text:
            result[0] += 1
        result[1] += 1


def served(result):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        ok = "<DONE" in (ask(s, LOGIN) or "")
    except OSError:
        ok = False
    while time.monotonic() < end:
        text = ask(s, ADMIN) if ok else None
        result[1] += 1
        if text and "PortNumber" in text:
            result[0] += 1
        time.sleep(0.5)


class Flooder:
    def __init__(self, index):
        self.index = index
        self.sock = None
        self.opened = 0.0
        self.next = 0.0
        self.received = b""


selector = selectors.DefaultSelector()
flooders = [Flooder(i) for i in range(connections)]
reopen = {f: 0.0 for f in flooders}
opened = ended = slow = closed = large = untold = 0
longest = 0.0


def open_(f):
    global opened
    try:
        f.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    except OSError:
        reopen[f] = time.monotonic() + 0.2
        return
    f.sock.setblocking(False)
    f.opened = time.monotonic()
    f.received = b""
    try:
        f.sock.send(opening(f))
    except OSError:
        pass
    f.next = f.opened + (every if kind != "requests" else 0)
    selector.register(f.sock, selectors.EVENT_READ, f)
    opened += 1


def gone(f):
    global ended, longest, slow, closed, large, untold
    selector.unregister(f.sock)
    f.sock.close()
    f.sock = None
    ended += 1
    longest = max(longest, time.monotonic() - f.opened)
    if b"Request too slow" in f.received:
        slow += 1
    elif b"Connection closed" in f.received:
        closed += 1
    elif b"Request too large" in f.received:
        large += 1
    elif b"Login Failed" not in f.received:
        untold += 1
    reopen[f] = time.monotonic() + 0.2


login_result = [0, 0]
served_result = [0, 0]
helpers = [threading.Thread(target=logins, args=(login_result,)),
           threading.Thread(target=served, args=(served_result,))]
for h in helpers:
    h.start()
while time.monotonic() < end:
    now = time.monotonic()
    for f in flooders:
        if f.sock is None and now >= reopen[f]:
            open_(f)
        elif f.sock is not None and now >= f.next:
            f.next = now + every
            try:
                f.sock.send(holding(f))
            except OSError:
                pass
    for key, _ in selector.select(0.05):
        f = key.data
        try:
            data = f.sock.recv(65536)
        except BlockingIOError:
            continue
        except OSError:
            data = b""
        if data:
            f.received = (f.received + data)[-4096:]
        else:
            gone(f)
now = time.monotonic()
oldest = max((now - f.opened for f in flooders if f.sock is not None), default=0.0)
for h in helpers:
    h.join()
print("FLOOD %d %d %.2f %.2f" % (opened, ended, longest, oldest), flush=True)
print("WHY %d %d %d %d %d" % (ended, slow, closed, large, untold), flush=True)
print("LOGINS %d %d" % tuple(login_result), flush=True)
print("SERVED %d %d" % tuple(served_result), flush=True)
print("END", flush=True)
