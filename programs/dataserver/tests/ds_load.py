#!/usr/bin/env python3
"""Load on a data server, written from the protocol with Python's socket module only.

    ds_load.py PORT SECONDS THREADS     THREADS connections, each logging in (CV_DS_PASSWORD)
                                        and then sending DB, GATEWAY.A and ADMIN requests in
                                        turn for SECONDS; prints READY once all are logged in,
                                        then per connection "CONN i answers A errors E broken B
                                        first F" (F the first error text), then END
    ds_load.py PORT slow [SECONDS]      one connection that sends a DB request taking SECONDS
                                        (20 unless given), prints SENT, waits for its answer and
                                        prints "ANSWERED" with the answer's first error text (or
                                        "none"), or "ANSWERED ended" when the connection ended
    ds_load.py PORT hangup SECONDS      as slow, but on SIGUSR1 (sent once SENT is printed) the
                                        client closes its socket and prints "CLOSED"
    ds_load.py PORT big KIND COUNT      one connection, logged in, that sends one request of
                                        COUNT elements: KIND "freetext" (a free-text request of
                                        COUNT SET_VALUE lines), "xml" (an XML request of COUNT
                                        SET_VALUE elements), "ffe" (a parenthesised GATEWAY.A
                                        request of COUNT SET_VALUE entries) or "empty" (COUNT
                                        empty elements);
                                        prints "SENT" and the request's bytes, then "ANSWERED",
                                        the answer frame's type and the start of its text
"""
import os
import signal
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

REQUESTS = [
    '<QUERY Type="DB.MAIN"><SQL>select 1 as one</SQL></QUERY>',
    '<QUERY Type="GATEWAY.A"><CLASS Name="CELL"/></QUERY>',
    '<QUERY Type="ADMIN"><CLASS Name="DataServer"/></QUERY>',
]


def send(s, text):
    frames.send_text(s, text)


def answer(s):
    """The next answer's text (type 4, or 5 inflated); None when the connection ended."""
    while True:
        data = frames.read_frame(s)
        if data is None:
            return None
        if data[0] == 5:
            return zlib.decompress(data[8:]).split(b"\0", 1)[0].decode("latin-1")
        if data[0] == 4:
            return data[8:].split(b"\0", 1)[0].decode("latin-1")


def error_of(text):
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return "unparsed answer"
    if root.get("Status") == "Error" or root.find(".//ERROR") is not None:
        e = root.find(".//ERROR")
        return (e.get("Message") if e is not None else None) or "error"
    return None


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    send(s, '<QUERY Type="USER"><LOGIN Name="system" Password="%s"/></QUERY>'
         % os.environ.get("CV_DS_PASSWORD", ""))
    text = answer(s)
    if text is None or error_of(text):
        raise RuntimeError("login failed: %r" % text)
    return s


def load(port, seconds, threads):
    results = [None] * threads
    connections = []
    for i in range(threads):
        connections.append(connect(port))
    print("READY", flush=True)
    deadline = time.monotonic() + seconds

    def run(i):
        s = connections[i]
        answers = errors = broken = 0
        first = "-"
        n = i
        while time.monotonic() < deadline:
            try:
                send(s, REQUESTS[n % len(REQUESTS)])
                text = answer(s)
            except OSError as e:
                text = None
                first = first if first != "-" else str(e)
            n += 1
            if text is None:
                broken += 1
                break
            message = error_of(text)
            if message:
                errors += 1
                if first == "-":
                    first = message
            else:
                answers += 1
        results[i] = (answers, errors, broken, first)
        s.close()

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for i, (answers, errors, broken, first) in enumerate(results):
        print("CONN %d answers %d errors %d broken %d first %s" % (i, answers, errors, broken,
                                                                  first.replace("\n", " ")), flush=True)
    print("END", flush=True)


def slow(port, seconds):
    s = connect(port)
    s.settimeout(None)
    send(s, '<QUERY Type="DB.MAIN"><SQL>select pg_sleep(%d)</SQL></QUERY>' % seconds)
    print("SENT", flush=True)
    try:
        text = answer(s)
    except OSError:
        text = None
    print("ANSWERED", "ended" if text is None else (error_of(text) or "none"), flush=True)


class HangUp(Exception):
    pass


def hang_up(signum, frame):
    raise HangUp()


def hangup(port, seconds):
    s = connect(port)
    s.settimeout(None)
    signal.signal(signal.SIGUSR1, hang_up)
    send(s, '<QUERY Type="DB.MAIN"><SQL>select pg_sleep(%d)</SQL></QUERY>' % seconds)
    print("SENT", flush=True)
    try:
        text = answer(s)
        print("ANSWERED", "ended" if text is None else (error_of(text) or "none"), flush=True)
    except HangUp:
        s.close()
        print("CLOSED", flush=True)


def big(port, kind, count):
    s = connect(port)
    s.settimeout(None)
    if kind == "freetext":
        lines = ["DB.MAIN big"]
        lines += ['SET_VALUE Name%06d "a value of the line"' % i for i in range(count)]
        lines.append("SEND_DATA")
        data = b"".join(frames.frame(4, line.encode("latin-1")) for line in lines)
    elif kind == "ffe":
        text = "(GATEWAY.A big" + "".join(
            ' (SET_VALUE Name%06d "a value")' % i for i in range(count)) + " (PACKAGE CELL))"
        data = frames.frame(4, text.encode("latin-1"))
    else:
        element = '<SET_VALUE Name="n%06d" Value="a value"/>' if kind == "xml" else "<a/>"
        text = '<QUERY Type="DB.MAIN">' + "".join(
            element % i if "%" in element else element for i in range(count))
        text += "<SQL>select 1</SQL></QUERY>"
        data = frames.frame(4, text.encode("latin-1"))
    s.sendall(data)
    print("SENT", len(data), flush=True)
    while True:
        reply = frames.read_frame(s)
        if reply is None:
            print("ANSWERED ended", flush=True)
            return
        if reply[0] in (0, 4):
            shown = reply[8:].split(b"\0", 1)[0].decode("latin-1")[:300].replace("\n", " ")
            print("ANSWERED", reply[0], shown, flush=True)
            return


if __name__ == "__main__":
    port = int(sys.argv[1])
    if sys.argv[2] == "big":
        big(port, sys.argv[3], int(sys.argv[4]))
    elif sys.argv[2] == "hangup":
        hangup(port, int(sys.argv[3]))
    elif sys.argv[2] == "slow":
        slow(port, int(sys.argv[3]) if len(sys.argv) > 3 else 20)
    else:
        load(port, float(sys.argv[2]), int(sys.argv[3]))
