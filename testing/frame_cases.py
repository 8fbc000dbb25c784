#!/usr/bin/env python3
"""Sends frames whose payloads come from files to a server, one connection per case, and
tells what the server did; written with Python's socket, struct and zlib modules only.

    frame_cases.py PORT JSON

JSON is a list of cases, run one after the other, each {"name": NAME, "frames": [[KIND,
FILE, COMPRESS], ...]}: the frames go out in order on a new connection (COMPRESS true:
the file's bytes zlib-compressed; a server that closes early ends the sending). Then
every frame the server sends is printed as "NAME FRAME KIND TEXT" (line ends as \\n)
until it closes the connection ("NAME CLOSED") or stays quiet for 3 s ("NAME OPEN"), at
most 60 s ("NAME TIMEOUT"). The text @SENDER_PID@ in a payload is sent as the sender's own
process id (a client that names its process, as a rendezvous does).
"DONE" at the end. Every wait is bounded.
"""
import json
import os
import socket
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frames import frame  # noqa: E402

QUIET = 3.0
WAIT = 60.0


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def payload(path, compress):
    with open(path, "rb") as f:
        data = f.read().replace(b"@SENDER_PID@", str(os.getpid()).encode())
    return zlib.compress(data) if compress else data


def run(port, case):
    name = case["name"]
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    try:
        for kind, path, compress in case["frames"]:
            s.sendall(frame(kind, payload(path, compress)))
    except OSError:
        pass
    buf = b""
    end = time.time() + WAIT
    while True:
        if time.time() >= end:
            out("%s TIMEOUT" % name)
            break
        s.settimeout(QUIET)
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            out("%s OPEN" % name)
            break
        except OSError:
            chunk = b""
        if not chunk:
            out("%s CLOSED" % name)
            break
        buf += chunk
        while len(buf) >= 8:
            length = int.from_bytes(buf[4:8], "big")
            if len(buf) < 8 + length:
                break
            text = buf[8:8 + length].decode("latin-1").replace("\n", "\\n")
            out("%s FRAME %d %s" % (name, buf[0], text))
            buf = buf[8 + length:]
    s.close()


def main():
    port, cases = int(sys.argv[1]), json.loads(sys.argv[2])
    for case in cases:
        run(port, case)
    out("DONE")


if __name__ == "__main__":
    main()
