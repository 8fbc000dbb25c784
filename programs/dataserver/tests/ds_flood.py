#!/usr/bin/env python3
"""Connections that never log in, held against a data server's port, and clients that log
in meanwhile; written from the protocol with Python's socket module only. The two roles run
as separate processes, so that the flood may come from another local user.

    ds_flood.py flood PORT SECONDS KIND CONNECTIONS RATE EVERY
    ds_flood.py clients PORT SECONDS TRIES DELAYS

flood: for SECONDS, up to CONNECTIONS connections are kept open. With RATE 0 one the
server closes is opened again a fifth of a second later; otherwise RATE new ones are opened
each second (as long as fewer than CONNECTIONS are open). Each connection, by KIND:
"requests" sends a small request every EVERY seconds (even ones a translation, which is
answered, odd ones a failed log-in, which is refused); "silent" sends nothing; "broken"
sends, EVERY seconds after connecting, a frame header whose reserved bytes are not zero;
"freetext" the first line of a free-text request ("ADMIN q"), then a directive line every
EVERY seconds, never its SEND_DATA; "trickle" the start of a frame of 2,000 bytes, then one
more byte every EVERY seconds; "announced" the start of a frame of 64 MiB, then 1,000 more
bytes every EVERY seconds. Prints, then "END":

    FLOOD <opened> <ended> <longest life of an ended one> <oldest still open>
    WHY <ended> <of them told "Request too slow"> <told "Connection closed"> <refused as
        too many of one peer> <ended after their broken frame, told nothing> <told "Request
        too large"> <told nothing else, or anything else>

clients: TRIES new connections, spread over the time, each sending its log-in ("system",
"s3cret") the next of the comma-separated DELAYS (seconds) after connecting and waiting (up
to 10 s) for the answer; and one logged-in connection that sends an ADMIN request every
half second and waits (up to 10 s) for each answer. Prints, then "END":

    LOGINS <logged in within 5 s of sending> <tries> <longest wait for an answer>
    SERVED <answered> <requests>
"""
import os
import resource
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

role = sys.argv[1]
port, seconds = int(sys.argv[2]), float(sys.argv[3])
start = time.monotonic()
end = start + seconds
# A peer of many connections: its own limit of descriptors raised to what it may.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def ask(s, text):
    """Sends text, then the next frame's text (None when none came whole within the wait)."""
    try:
        frames.send_text(s, text)
        data = frames.read_frame(s)
    except OSError:
        return None
    return None if data is None else data[8:].decode("latin-1")


def clients(tries, delays):
    logins = [0, 0, 0.0]  # in, tries, longest wait
    lock = threading.Lock()

    def login(delay):
        text, waited = None, 0.0
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                time.sleep(delay)
                sent = time.monotonic()
                text = ask(s, LOGIN)
                waited = time.monotonic() - sent
        except OSError:
            pass
        with lock:
            if text and "<DONE" in text and waited < 5:
                logins[0] += 1
            logins[1] += 1
            if text:
                logins[2] = max(logins[2], waited)

    served = [0, 0]

    def serve():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            ok = "<DONE" in (ask(s, LOGIN) or "")
        except OSError:
            ok = False
        while time.monotonic() < end:
            text = ask(s, ADMIN) if ok else None
            served[1] += 1
            if text and "PortNumber" in text:
                served[0] += 1
            time.sleep(0.5)

    server = threading.Thread(target=serve)
    server.start()
    threads = []
    for i in range(tries):
        # The last one's wait for its answer ends before the time is up.
        at = start + (seconds - 12) * i / tries
        while time.monotonic() < at:
            time.sleep(0.01)
        t = threading.Thread(target=login, args=(delays[i % len(delays)],))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    server.join()
    print("LOGINS %d %d %.2f" % tuple(logins), flush=True)
    print("SERVED %d %d" % tuple(served), flush=True)


def frame_start(length, text):
    """A type-4 frame header announcing `length` payload bytes, then the first of them."""
    return bytes([4, 0, 0, 0]) + length.to_bytes(4, "big") + text


def opening(kind):
    """What a holder of the kind sends once connected."""
    if kind == "freetext":
        return frames.frame(4, b"ADMIN q")
    if kind == "trickle":
        return frame_start(2000, b"<QUERY")
    if kind == "announced":
        return frame_start(64 << 20, b"<QUERY")
    return b""


def holding(kind, f):
    """What a holder of the kind sends every EVERY seconds."""
    if kind == "freetext":
        return frames.frame(4, b"SET_VALUE A b")
    if kind == "trickle":
        return b"x"
    if kind == "announced":
        return b"x" * 1000
    return frames.frame(4, (TRANSLATE if f.index % 2 == 0 else FAILED).encode("latin-1"))


class Flooder:
    def __init__(self, index):
        self.index = index
        self.sock = None
        self.opened = 0.0
        self.next = 0.0
        self.broke = False
        self.received = b""


def flood(kind, connections, rate, every):
    selector = selectors.DefaultSelector()
    flooders = [Flooder(i) for i in range(connections)]
    reopen = {f: 0.0 for f in flooders}
    if kind not in ("requests", "silent", "broken", "freetext", "trickle", "announced"):
        raise ValueError("no kind " + kind)
    counts = {"opened": 0, "ended": 0, "slow": 0, "closed": 0, "refused": 0, "broke": 0, "large": 0,
              "untold": 0}
    longest = 0.0
    made = 0  # connections opened or tried at the rate

    def open_(f):
        try:
            f.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            f.sock = None
            reopen[f] = time.monotonic() + 0.2
            return
        f.sock.setblocking(False)
        f.opened = time.monotonic()
        f.next = f.opened + (0 if kind == "requests" else every)
        f.broke = False
        f.received = b""
        try:
            f.sock.send(opening(kind))
        except OSError:
            pass
        selector.register(f.sock, selectors.EVENT_READ, f)
        counts["opened"] += 1

    def gone(f):
        nonlocal longest
        selector.unregister(f.sock)
        f.sock.close()
        f.sock = None
        counts["ended"] += 1
        longest = max(longest, time.monotonic() - f.opened)
        if b"Request too slow" in f.received:
            counts["slow"] += 1
        elif b"Connection closed - too many connections not logged in" in f.received:
            counts["closed"] += 1
        elif b"Connection refused - too many connections not logged in from this peer" in f.received:
            counts["refused"] += 1
        elif f.broke and not f.received:
            counts["broke"] += 1
        elif b"Request too large" in f.received:
            counts["large"] += 1
        elif b"Login Failed" not in f.received:
            counts["untold"] += 1
        reopen[f] = time.monotonic() + 0.2 if rate == 0 else float("inf")

    while time.monotonic() < end:
        now = time.monotonic()
        if rate > 0:
            due = int((now - start) * rate) - made
            for f in flooders:
                if due <= 0:
                    break
                if f.sock is None:
                    open_(f)
                    made += 1
                    due -= 1
            made += max(due, 0)  # none free: those are not made
        for f in flooders:
            if f.sock is None and rate == 0 and now >= reopen[f]:
                open_(f)
            elif f.sock is not None and kind != "silent" and not f.broke and now >= f.next:
                if kind == "broken":
                    data = frames.frame(4, b"", reserved=b"\0\1\0")
                    f.broke = True
                else:
                    f.next = now + every
                    data = holding(kind, f)
                try:
                    f.sock.send(data)
                except OSError:
                    pass
        for key, _ in selector.select(0.01 if rate > 0 else 0.05):
            f = key.data
            data = frames.recv_ready(f.sock)
            if data is None:
                continue
            if data:
                f.received = (f.received + data)[-4096:]
            else:
                gone(f)
    now = time.monotonic()
    oldest = max((now - f.opened for f in flooders if f.sock is not None), default=0.0)
    print("FLOOD %d %d %.2f %.2f" % (counts["opened"], counts["ended"], longest, oldest), flush=True)
    print("WHY %d %d %d %d %d %d %d" % (counts["ended"], counts["slow"], counts["closed"], counts["refused"],
                                        counts["broke"], counts["large"], counts["untold"]), flush=True)


if role == "clients":
    clients(int(sys.argv[4]), [float(d) for d in sys.argv[5].split(",")])
else:
    flood(sys.argv[4], int(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7]))
print("END", flush=True)
