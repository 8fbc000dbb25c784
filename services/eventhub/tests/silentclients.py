#!/usr/bin/env python3
"""Connections to an event server that send at most one connect request, then nothing.

    silentclients.py PORT COUNT SECONDS [XML]

Opens COUNT connections to 127.0.0.1:PORT and prints "OPEN n". With XML each connection,
before the next one opens, sends it as a connect request (a kind-2 frame) and reads frames
until the accept (a frame holding "<CONNECTED"), the server's closing or a wait of 20
seconds; "CONNECTED n" tells how many got theirs. Then it only watches them: each one the server closes (end of
stream or reset) is counted, other frames are skipped, and "ALL CLOSED" is printed once
every one has been closed, or "TIMEOUT n open" when SECONDS pass first.
"""
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import frame, read_frame  # noqa: E402


def send_request(s, xml):
    """Sends XML as a connect request: a kind-2 frame."""
    s.sendall(frame(2, xml))


def await_accept(s, seconds):
    """Reads frames until the connect accept: "OK", or why not ("closed", "timeout")."""
    end = time.monotonic() + seconds
    try:
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return "timeout"
            s.settimeout(left)
            data = read_frame(s)
            if data is None:
                return "closed"
            if b"<CONNECTED" in data[8:]:
                return "OK"
    except socket.timeout:
        return "timeout"
    except OSError as e:
        return e.__class__.__name__


def main():
    port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    request = sys.argv[4].encode() if len(sys.argv) > 4 else None
    open_ = []
    connected = 0
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        open_.append(s)
        if request is not None:
            send_request(s, request)
            connected += await_accept(s, 20) == "OK"
    print("OPEN %d" % len(open_), flush=True)
    if request is not None:
        print("CONNECTED %d" % connected, flush=True)
    end = time.time() + seconds
    while open_ and time.time() < end:
        ready, _, _ = select.select(open_, [], [], 0.5)
        for s in ready:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                s.close()
                open_.remove(s)
    print("ALL CLOSED" if not open_ else "TIMEOUT %d open" % len(open_), flush=True)


if __name__ == "__main__":
    main()
