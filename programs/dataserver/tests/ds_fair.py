#!/usr/bin/env python3
"""Shapes of floods of connections that never log in, against a data server's port, each
from one process (run as whichever user the test chooses); written with Python's socket
and selectors modules only.

    ds_fair.py silent PORT SECONDS RATE
    ds_fair.py churn PORT SECONDS KEEP LIFE
    ds_fair.py holders PORT SECONDS ADDRESSES PERIOD
    ds_fair.py blink PORT SECONDS RATE
    ds_fair.py logins PORT TRIES DELAY SECONDS
    ds_fair.py burst PORT COUNT DELAY

silent: RATE new connections a second to 127.0.0.1, each sending nothing and kept open until
the server closes it.
churn: KEEP connections kept open, each sending nothing and closed by this process LIFE
seconds after it was opened, another opened at once (one the server ends is opened again a
twentieth of a second later).
holders: one connection from each of ADDRESSES source addresses (a comma-separated list;
"A.B.C.D-N": N addresses from A.B.C.D up), to the first of them with its last number 1,
each sending nothing and kept open until the server closes it: all opened at the start,
one ended at its login deadline opened again at once, one closed for a newcomer (or
refused) at its address's next turn (every PERIOD seconds, at a phase of its own).
blink: RATE connections a second to 127.0.0.1, each from a random address of 127/8 and
closed at once.

Each flood ends after SECONDS, or at once on SIGTERM, and prints, then "END":

    OPENED <connections made> ENDED <closed by the server> REFUSED <told "Connection refused">
        CLOSED <told "Connection closed"> FAILED <connects that failed>

logins: TRIES connections to 127.0.0.1 one after another, each sending its log-in
("system", "s3cret") DELAY seconds after connecting and waiting (up to 10 s) for the answer;
none begun after SECONDS. Prints, then "END":

    LOGINS <logged in within 5 s of sending> <tries> <longest wait for an answer>

burst: COUNT connections to 127.0.0.1 opened at once, each sending its log-in DELAY seconds
after it connected; then the answers are read (up to 10 s). Prints, then "END":

    BURST <logged in> <count>
"""
import ipaddress
import os
import random
import selectors
import socket
import sys
import time
import resource
import signal

role = sys.argv[1]
port = int(sys.argv[2])
seconds = float(sys.argv[5] if role == "logins" else 60 if role == "burst" else sys.argv[3])
start = time.monotonic()
end = start + seconds
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

stopped = []
signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))


def running():
    return not stopped and time.monotonic() < end


selector = selectors.DefaultSelector()
counts = {"opened": 0, "ended": 0, "refused": 0, "closed": 0, "failed": 0}


class Conn:
    def __init__(self, sock, owner):
        self.sock = sock
        self.owner = owner
        self.opened = time.monotonic()
        self.received = b""


def connect(host, source=None, owner=None):
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if source is not None:
            s.bind((source, 0))
        s.settimeout(5)
        s.connect((host, port))
    except OSError:
        s.close()
        counts["failed"] += 1
        return None
    s.setblocking(False)
    counts["opened"] += 1
    c = Conn(s, owner)
    selector.register(s, selectors.EVENT_READ, c)
    return c


def close(c, by_server):
    selector.unregister(c.sock)
    c.sock.close()
    if by_server:
        counts["ended"] += 1
        if b"Connection refused" in c.received:
            counts["refused"] += 1
        elif b"Connection closed" in c.received:
            counts["closed"] += 1


def poll(timeout, ended):
    """Reads what came; each connection the server closed is handed to ended()."""
    for key, _ in selector.select(timeout):
        c = key.data
        try:
            data = c.sock.recv(65536)
        except BlockingIOError:
            continue
        except OSError:
            data = b""
        if data:
            c.received = (c.received + data)[-4096:]
        else:
            close(c, True)
            ended(c)


def addresses(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            first, n = part.split("-")
            base = ipaddress.IPv4Address(first)
            out.extend(str(base + i) for i in range(int(n)))
        else:
            out.append(part)
    return out


def silent(rate):
    made = 0
    while running():
        due = int((time.monotonic() - start) * rate) - made
        for _ in range(min(max(due, 0), max(1, int(rate / 100)))):
            connect("127.0.0.1")
        made += max(due, 0)
        poll(0.01, lambda c: None)


def churn(keep, life):
    live = []
    again = []  # times at which one the server ended is opened again

    def ended(c):
        live.remove(c)
        again.append(time.monotonic() + 0.05)

    while running():
        now = time.monotonic()
        for c in [c for c in live if now - c.opened >= life]:
            live.remove(c)
            close(c, False)
        again = [t for t in again if t > now]
        while len(live) + len(again) < keep:
            c = connect("127.0.0.1")
            if c is None:
                again.append(now + 0.05)
            else:
                live.append(c)
        poll(0.01, ended)


def holders(sources, period):
    target = sources[0].rsplit(".", 1)[0] + ".1"
    held = {a: None for a in sources}
    turn = {a: start + period * i / len(sources) for i, a in enumerate(sources)}
    at_once = set(sources)

    def ended(c):
        held[c.owner] = None
        if b"Request too slow" in c.received:
            at_once.add(c.owner)

    while running():
        now = time.monotonic()
        for a in sources:
            due = now >= turn[a]
            if due:
                turn[a] += period
            if held[a] is None and (due or a in at_once):
                at_once.discard(a)
                held[a] = connect(target, a, a)
        poll(0.01, ended)


def blink(rate):
    made = 0
    rng = random.Random(os.getpid())
    while running():
        # At most a hundredth of a second's worth at once: a slow connect skips the rest.
        due = int((time.monotonic() - start) * rate) - made
        for _ in range(min(max(due, 0), max(1, int(rate / 100)))):
            source = "127.%d.%d.%d" % (rng.randrange(256), rng.randrange(256), rng.randrange(1, 255))
            c = connect("127.0.0.1", source)
            if c is not None:
                close(c, False)
        made += max(due, 0)
        time.sleep(0.002)


LOGIN = '<QUERY Type="USER"><LOGIN Name="system" Password="s3cret"/></QUERY>'


def frames_module():
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
    import frames
    return frames


def burst(count, delay):
    frames = frames_module()
    opened = []
    for _ in range(count):
        try:
            opened.append((socket.create_connection(("127.0.0.1", port), timeout=10), time.monotonic()))
        except OSError:
            pass
    logged = 0
    for s, at in opened:
        time.sleep(max(0.0, at + delay - time.monotonic()))
        try:
            frames.send_text(s, LOGIN)
        except OSError:
            pass
    for s, _ in opened:
        try:
            data = frames.read_frame(s)
            logged += data is not None and b"<DONE" in data[8:]
        except OSError:
            pass
        s.close()
    print("BURST %d %d" % (logged, count), flush=True)
    print("END", flush=True)
    sys.exit(0)


def logins(tries, delay):
    frames = frames_module()
    login = LOGIN
    done = [0, 0, 0.0]  # in, tries, longest wait
    for _ in range(tries):
        if time.monotonic() >= end:
            break
        text, waited = None, 0.0
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                time.sleep(delay)
                sent = time.monotonic()
                frames.send_text(s, login)
                data = frames.read_frame(s)
                waited = time.monotonic() - sent
                text = None if data is None else data[8:].decode("latin-1")
        except OSError:
            pass
        done[1] += 1
        if text and "<DONE" in text and waited < 5:
            done[0] += 1
        if text:
            done[2] = max(done[2], waited)
        time.sleep(0.05)
    print("LOGINS %d %d %.2f" % tuple(done), flush=True)
    print("END", flush=True)
    sys.exit(0)


if role == "logins":
    logins(int(sys.argv[3]), float(sys.argv[4]))
elif role == "burst":
    burst(int(sys.argv[3]), float(sys.argv[4]))
elif role == "silent":
    silent(float(sys.argv[4]))
elif role == "churn":
    churn(int(sys.argv[4]), float(sys.argv[5]))
elif role == "holders":
    holders(addresses(sys.argv[4]), float(sys.argv[5]))
elif role == "blink":
    blink(float(sys.argv[4]))
else:
    raise SystemExit("no role " + role)
print("OPENED %d ENDED %d REFUSED %d CLOSED %d FAILED %d" % (
    counts["opened"], counts["ended"], counts["refused"], counts["closed"], counts["failed"]), flush=True)
print("END", flush=True)
