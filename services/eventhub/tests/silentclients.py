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
import select
import socket
import struct
import sys
import time


def accepted(s):
    """Reads frames until the connect accept: True, or False when the server closed."""
    buf = b""
    s.settimeout(20)
    try:
        while True:
            while len(buf) >= 8:
                (length,) = struct.unpack(">i", buf[4:8])
                if len(buf) < 8 + length:
                    break
                frame, buf = buf[8:8 + length], buf[8 + length:]
                if b"<CONNECTED" in frame:
                    return True
            chunk = s.recv(65536)
            if not chunk:
                return False
            buf += chunk
    except OSError:
        return False


def main():
    port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    request = sys.argv[4].encode() if len(sys.argv) > 4 else None
    open_ = []
    connected = 0
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        open_.append(s)
        if request is not None:
            s.sendall(bytes([2, 0, 0, 0]) + struct.pack(">i", len(request)) + request)
            connected += accepted(s)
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
