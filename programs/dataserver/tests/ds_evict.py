#!/usr/bin/env python3
"""Connections not logged in of two other local users holding every place of a data server,
and newcomers of this process's own user taking places from them, round after round;
written from the protocol with Python's socket module only. Runs as root: the holders'
sockets are made under the two users' ids (os.seteuid), so that the server counts them
for those users.

    ds_evict.py PORT ROUNDS HOLDERS NEWCOMERS UID_A UID_B FLOOR BROKEN

HOLDERS connections (half made as UID_A, half as UID_B) connect, each send a failed log-in
(answered once the connection holds a place; one refused is made again) and then nothing.
Once the oldest has been open FLOOR seconds, each round: the BROKEN oldest holders each
send a frame header whose reserved bytes are not zero (a broken frame, which ends its
connection); then NEWCOMERS connections connect at once and log in ("system", "s3cret"),
each waiting (up to 10 s) for its answer and, once logged in, asking an ADMIN request; as
many holders as broke, or as newcomers got in, are awaited closed (up to 3 s) and made
again, each for the user that has fewer open; the next round waits until the oldest
holder has been open FLOOR seconds. A holder that the server closes tells what it received. Prints, then "END":

    ROUNDS <rounds> NEWCOMERS <newcomers> IN <logged in> REFUSED <told "Connection refused">
        EVICTED <told "Connection closed"> CUT <ended or reset with no answer>
    HOLDERS <connections made> TOLD <closed for a newcomer> SHORTEST <shortest life of
        those, seconds>
    FIRST <what the first newcomer that was neither logged in nor refused received>
"""
import os
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

LOGIN = '<QUERY Type="USER"><LOGIN Name="system" Password="s3cret"/></QUERY>'
FAILED = '<QUERY Type="USER"><LOGIN Name="system" Password="nope"/></QUERY>'
ADMIN = '<QUERY Type="ADMIN"><CLASS Name="DataServer"><DATAMEMBER Name="PortNumber"/></CLASS></QUERY>'
CLOSED = b"Connection closed - too many connections not logged in"

port, rounds, holders, newcomers = (int(a) for a in sys.argv[1:5])
uids = (int(sys.argv[5]), int(sys.argv[6]))
floor = float(sys.argv[7])
broken = int(sys.argv[8])


class Holder:
    def __init__(self, uid):
        self.uid = uid
        # The socket belongs to the user whose id it is made under.
        os.seteuid(uid)
        try:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        finally:
            os.seteuid(0)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.opened = time.monotonic()
        # A failed log-in, answered only once the connection holds a place.
        try:
            frames.send_text(self.sock, FAILED)
            data = frames.read_frame(self.sock)
        except OSError:
            data = None
        self.placed = data is not None and b"Login Failed" in data
        self.sock.setblocking(False)
        self.received = b""


open_ = []  # oldest first
made = told = ended = 0
shortest = None


def make(count):
    """Makes holders until `count` more hold places (a few tries each at most)."""
    global made
    for _ in range(3 * count):
        if count == 0:
            break
        mine = [sum(1 for h in open_ if h.uid == u) for u in uids]
        h = Holder(uids[0] if mine[0] <= mine[1] else uids[1])
        made += 1
        if h.placed:
            open_.append(h)
            count -= 1
        else:
            h.sock.close()
            time.sleep(0.01)


def collect(wait):
    """Reads what the holders received; those the server closed are dropped."""
    global told, shortest, ended
    ready = select.select([h.sock for h in open_], [], [], wait)[0] if open_ else []
    for h in [h for h in open_ if h.sock in ready]:
        data = frames.recv_ready(h.sock)
        if data is None:
            continue
        if data:
            h.received += data
            continue
        if CLOSED in h.received:
            told += 1
            life = time.monotonic() - h.opened
            shortest = life if shortest is None else min(shortest, life)
        h.sock.close()
        open_.remove(h)
        ended += 1


def newcomer(result, i):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            frames.send_text(s, LOGIN)
            data = frames.read_frame(s)
            result[i] = b"EOF" if data is None else data[8:]
            if b"<DONE" in result[i]:
                # Once this is answered the server no longer counts the connection among
                # those not logged in.
                frames.send_text(s, ADMIN)
                if frames.read_frame(s) is None:
                    result[i] = b"EOF after the login"
    except OSError as e:
        result[i] = str(e).encode()


make(holders)
counts = {"in": 0, "refused": 0, "evicted": 0, "cut": 0}
first = "none"
done = 0
for done in range(1, rounds + 1):
    while open_ and time.monotonic() - open_[0].opened < floor:
        collect(0.05)
    for h in open_[:broken]:
        try:
            h.sock.send(frames.frame(4, b"", reserved=b"\0\1\0"))
        except OSError:
            pass
    before = ended
    result = [None] * newcomers
    threads = [threading.Thread(target=newcomer, args=(result, i)) for i in range(newcomers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for answer in result:
        if b"<DONE" in answer:
            counts["in"] += 1
        elif b"Connection refused" in answer:
            counts["refused"] += 1
        else:
            counts["evicted" if CLOSED in answer else "cut"] += 1
            if first == "none":
                first = answer[:200].decode("latin-1")
    # Each newcomer that got in took a place a holder gave up, and each broken holder gives
    # up its own: those holders are seen closed (within a bound) and made again, so that
    # the next round finds every place held.
    settle = time.monotonic() + 3
    gone = max(broken, sum(1 for a in result if b"<DONE" in a))
    while ended - before < gone and time.monotonic() < settle:
        collect(0.01)
    make(holders - len(open_))
end = time.monotonic() + 1
while time.monotonic() < end:
    collect(0.1)
print("ROUNDS %d NEWCOMERS %d IN %d REFUSED %d EVICTED %d CUT %d" %
      (done, done * newcomers, counts["in"], counts["refused"], counts["evicted"], counts["cut"]), flush=True)
print("HOLDERS %d TOLD %d SHORTEST %.2f" % (made, told, -1.0 if shortest is None else shortest), flush=True)
print("FIRST %s" % first.replace("\n", " "), flush=True)
print("END", flush=True)
