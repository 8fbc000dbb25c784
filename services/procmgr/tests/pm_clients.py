#!/usr/bin/env python3
"""Clients of cvpm for the tests, written with Python's socket, zlib and struct modules.

    pm_clients.py PORT MODE

MODE "bad": one client sends a type-5 frame of 100 random bytes (it must be closed by
cvpm), a second sends a type-9 frame, a type-4 frame of broken XML and a type-5 frame of
broken XML of 512 KiB (it must stay open), then the second is closed; a third sends a type-5
frame of a rejected element of 512 KiB (it must be closed). Both large texts stay under
cvpm's limit of 1 MiB for one command. MODE "crowd": fifty clients connect at once; one sends
its frame byte by byte, one a type-5 frame of random bytes, one closes mid-frame, and
every other one sends an element that cvpm rejects and must then be closed by it.
MODE "whole": the tables of data dependencies as senders that send a table in one message
(with no More) and read no answer to it: a loader's running load of one row (key K); a
report of 299,000 rows and one of 300,100 rows, both holding K, each followed by a
BlockOnDataLoad; a loader's table of 150,001 rows (four nodes a row) followed by a Conflict
command. Prints, for each, "report 299000: " / "report 300100: " / "loader 150001: " and the
Result and Blocked of the first answer (or "none"). MODE "liveness": a report's table of
50,000 rows in twenty whole messages; then, while one client after another connects as
"pmlink" and must be answered (within the usual bound of every wait), a loader's table of
50,000 rows on the same keys (each row overlapping one of the report's) in twenty whole
messages, each of which runs the loader's check, the loader's Conflict and the report's
BlockOnDataLoad; prints "report: ", "loader: " and the Result and Blocked of each answer,
then "connects: N, slowest S s, K over 1 s" (how long the CONNECTs waited is measured, not
judged: a loaded machine alone may hold one past a second).
MODE "unreadable SECONDS": a loader of its own process sends, for SECONDS seconds, batches
(More="1", each compressed, type 5) of a table of 10,000 records whose times do not read,
their keys of 2,100 bytes, each batch after the answer to the one before; prints "batches:
N, answered A" (A: the answers "OK 0").
MODE "holders N ROWS EVERY": N loaders, each a process of its own, each sending a table in
batches (More="1") of ROWS records that it never ends: its first batch at once, then one
every EVERY seconds (0: none more), each after the answer to the one before. Once every
first batch is answered prints "held N" and "pids: " with their process ids (or "FAIL:
..."), then waits until it is ended; its loaders end with it (within a second) or when cvpm
closes them.
MODE "pmlinks N": N "pmlink" clients connect one after another and stay; prints "held H,
refused R" (R: closed by cvpm, or not answered within 3 s), then on each SIGUSR1 closes
20 of those it holds and prints "released 20", until it is ended.
Prints "ok", or "FAIL: ..." with exit status 1. Every wait is bounded.
"""
import os
import re
import signal
import socket
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import closed_by_peer, frame, read_text, send_text  # noqa: E402

WAIT = 20.0


class Fail(Exception):
    pass


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.settimeout(WAIT)
    return s


def still_open(s):
    s.settimeout(1.5)
    try:
        data = s.recv(1)
        return data != b""
    except socket.timeout:
        return True
    finally:
        s.settimeout(WAIT)


def bad(port):
    garbage = connect(port)
    typed = connect(port)
    garbage.sendall(frame(5, os.urandom(100)))
    if not closed_by_peer(garbage):
        raise Fail("the client with the broken compressed frame was not closed")
    typed.sendall(frame(9, b"<X/>"))
    typed.sendall(frame(4, b"<unclosed"))
    # A small compressed frame of a large text that does not parse.
    typed.sendall(frame(5, zlib.compress(b"<unclosed " + b"a" * (1 << 19))))
    if not still_open(typed):
        raise Fail("the client with unparsable text was closed")
    typed.close()
    rejected = connect(port)
    rejected.sendall(frame(5, zlib.compress(b'<HELLO a="' + b"a" * (1 << 19) + b'"/>')))
    if not closed_by_peer(rejected):
        raise Fail("the client with the large rejected element was not closed")


def crowd(port):
    clients = [connect(port) for _ in range(50)]
    slow, garbage, half = clients[0], clients[1], clients[2]
    rest = clients[3:]
    half.sendall(frame(4, b"<HALF/>")[:6])
    half.close()
    garbage.sendall(frame(5, os.urandom(64)))
    for i, c in enumerate(rest):
        c.sendall(frame(4, ('<HELLO n="%d"/>' % i).encode()))
    for i, c in enumerate(rest):
        if not closed_by_peer(c):
            raise Fail("client %d was not answered by its close" % i)
    for b in frame(4, b"<SLOW/>"):
        slow.sendall(bytes([b]))
        time.sleep(0.01)
    if not closed_by_peer(slow):
        raise Fail("the byte-by-byte client was not served")
    if not closed_by_peer(garbage):
        raise Fail("the client with random compressed bytes was not closed")


def transient(port, process):
    """A transient client of this process."""
    s = connect(port)
    send_text(s, '<CONNECT Type="transient" Process="%s" Pid="%d"/>' % (process, os.getpid()))
    if read_text(s) != '<RESPONSE Result="OK"/>':
        raise Fail("%s was not welcomed" % process)
    return s


def report_table(rows, more=None):
    """A report's QUERY of (task id, key, start, end, source) rows."""
    mark = "" if more is None else ' More="%s"' % more
    body = "".join(" <OBJECT> <![CDATA[61\t%s\t2024/03/15 10:30:00\t2024/03/15 11:30:00\t3]]> </OBJECT>\n"
                   % key for key in rows)
    return '<QUERY Type="DB"%s>\n <BULKINSERT>\n  <SCHEMA/>\n  <DATA>\n%s  </DATA>\n </BULKINSERT>\n</QUERY>\n' % (
        mark, body)


def load_table(rows, more=None):
    """A loader's RESPONSE of (key, first, last, source) rows in its own form: Class and Id."""
    mark = "" if more is None else ' More="%s"' % more
    body = "".join(' <OBJECT Class="pm_data_depend" Id="%d"><![CDATA[%s|03/15/24 10|03/15/24 11|3]]></OBJECT>\n'
                   % (i, key) for i, key in enumerate(rows))
    return '<RESPONSE Completed=""%s><DATASET Separator="|"><SCHEMA/><DATA>\n%s</DATA></DATASET></RESPONSE>\n' % (
        mark, body)


def answer_of(s, wait):
    """Result and Blocked of the next answer, or "none"."""
    s.settimeout(wait)
    try:
        text = read_text(s)
    except socket.timeout:
        return "none"
    finally:
        s.settimeout(WAIT)
    if text is None:
        return "closed"
    result = re.search(r'Result="([^"]*)"', text)
    blocked = re.search(r'Blocked="([^"]*)"', text)
    return "%s %s" % (result.group(1) if result else "?", blocked.group(1) if blocked else "?")


def whole(port):
    running = transient(port, "loader")
    send_text(running, load_table(["K"]))
    for n in (299000, 300100):
        report = transient(port, "trg")
        send_text(report, report_table(["cell%d" % i for i in range(n - 1)] + ["K"]))
        send_text(report, '<COMMAND Type="BlockOnDataLoad"/>')
        print("report %d: %s" % (n, answer_of(report, 60)), flush=True)
        report.close()
    big = transient(port, "loader")
    send_text(big, load_table(["cell%d" % i for i in range(150001)]))
    send_text(big, '<COMMAND Type="Conflict"/>')
    print("loader 150001: %s" % answer_of(big, 60), flush=True)
    big.close()
    running.close()


def liveness(port):
    keys = ["cell%d" % i for i in range(50000)]
    parts = [keys[i:i + 2500] for i in range(0, len(keys), 2500)]
    report = transient(port, "trg")
    loader = transient(port, "loader")
    # The report's table whole in twenty messages; its first check finds no load yet.
    for part in parts:
        send_text(report, report_table(part))
    send_text(report, '<COMMAND Type="BlockOnDataLoad"/>')
    got = answer_of(report, 120)
    if got != "OK 0":
        raise Fail("report table: %s" % got)
    answers = {}

    def load():
        # Each message of the loader's table runs the check of what it holds so far.
        for part in parts:
            send_text(loader, load_table(part))
        send_text(loader, '<COMMAND Type="Conflict"/>')
        answers["loader"] = answer_of(loader, 600)
        send_text(report, '<COMMAND Type="BlockOnDataLoad"/>')
        answers["report"] = answer_of(report, 600)

    asker = threading.Thread(target=load, daemon=True)
    asker.start()
    slowest, connects, over = 0.0, 0, 0
    # Connects until both checks are answered, and a few after.
    while connects < 3 or asker.is_alive():
        started = time.monotonic()
        s = connect(port)
        send_text(s, '<CONNECT Type="transient" Process="pmlink" Pid="%d"/>' % os.getpid())
        try:
            text = read_text(s)
        except socket.timeout:
            text = None
        took = time.monotonic() - started
        s.close()
        if text != '<RESPONSE Result="OK"/>':
            raise Fail("a CONNECT was not answered within %d s (after %d answered)"
                       % (WAIT, connects))
        connects += 1
        slowest = max(slowest, took)
        over += took > 1.0
        time.sleep(0.05)
    print("report: %s" % answers.get("report"), flush=True)
    print("loader: %s" % answers.get("loader"), flush=True)
    print("connects: %d, slowest %.3f s, %d over 1 s" % (connects, slowest, over), flush=True)


def unreadable(port, seconds):
    loader = transient(port, "loader")
    records = ["k" * 2100 + "|not a time|03/15/24 11|3"] * 10000
    batch = frame(5, zlib.compress(load_table(records, more="1").encode("latin-1")))
    sent, answered = 0, 0
    ends = time.monotonic() + seconds
    while time.monotonic() < ends:
        loader.sendall(batch)
        sent += 1
        answered += answer_of(loader, 120) == "OK 0"
    print("batches: %d, answered %d" % (sent, answered), flush=True)
    loader.close()


def holder(port, rows, every, parent, report):
    """One loader of holders(): reports "PID" or "fail REASON" on the pipe once its first batch
    is answered, then sends the rest of its table until its parent or cvpm ends it."""
    sent = 0

    def batch():
        nonlocal sent
        keys = ["h%d-%d" % (os.getpid(), sent + i) for i in range(rows)]
        sent += rows
        send_text(loader, load_table(keys, more="1"))
        return answer_of(loader, 120)

    try:
        loader = transient(port, "loader")
        first = batch()
        os.write(report, (("%d" % os.getpid()) if first == "OK 0" else "fail " + first).encode()
                 + b"\n")
    except (Fail, OSError, ValueError) as e:
        os.write(report, ("fail %s\n" % e).encode())
        os._exit(1)
    os.close(report)
    loader.settimeout(0.5)
    last = time.monotonic()
    try:
        while os.getppid() == parent:
            if every > 0 and time.monotonic() - last >= every:
                last = time.monotonic()
                loader.settimeout(WAIT)
                if batch() == "closed":
                    break
                loader.settimeout(0.5)
                continue
            try:
                if loader.recv(65536) == b"":
                    break
            except socket.timeout:
                pass
    except (OSError, ValueError):
        pass
    os._exit(0)


def holders(port, n, rows, every):
    readable, report = os.pipe()
    children = []
    for _ in range(n):
        pid = os.fork()
        if pid == 0:
            os.close(readable)
            holder(port, rows, every, os.getppid(), report)
        children.append(pid)
    os.close(report)
    lines = os.fdopen(readable).read().split()
    failed = [line for line in lines if not line.isdigit()]
    pids = [line for line in lines if line.isdigit()]
    if failed or len(pids) != n:
        raise Fail("%d of %d held: %s" % (len(pids), n, " ".join(failed)[:400]))
    print("held %d" % n, flush=True)
    print("pids: " + " ".join(pids), flush=True)
    while True:
        time.sleep(3600)


def pmlinks(port, n):
    held, refused = [], 0
    for _ in range(n):
        s = connect(port)
        send_text(s, '<CONNECT Type="transient" Process="pmlink" Pid="%d"/>' % os.getpid())
        s.settimeout(3.0)
        try:
            answer = read_text(s)
        except (OSError, ValueError):
            answer = None
        s.settimeout(WAIT)
        if answer == '<RESPONSE Result="OK"/>':
            held.append(s)
        elif answer is None:
            refused += 1
            s.close()
        else:
            raise Fail("a pmlink was answered %r" % answer)
    print("held %d, refused %d" % (len(held), refused), flush=True)
    release = threading.Event()
    signal.signal(signal.SIGUSR1, lambda *_: release.set())
    while True:
        if release.wait(1.0):
            release.clear()
            for s in held[:20]:
                s.close()
            del held[:20]
            print("released 20", flush=True)


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    try:
        {"bad": bad, "crowd": crowd, "whole": whole, "liveness": liveness,
         "unreadable": lambda p: unreadable(p, float(sys.argv[3])),
         "holders": lambda p: holders(p, int(sys.argv[3]), int(sys.argv[4]),
                                      float(sys.argv[5])),
         "pmlinks": lambda p: pmlinks(p, int(sys.argv[3]))}[mode](port)
    except (Fail, OSError) as e:
        print("FAIL: %s" % e, flush=True)
        sys.exit(1)
    print("ok", flush=True)


if __name__ == "__main__":
    main()
