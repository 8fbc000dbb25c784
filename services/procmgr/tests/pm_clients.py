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
Prints "ok", or "FAIL: ..." with exit status 1. Every wait is bounded.
"""
import os
import socket
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import closed_by_peer, frame  # noqa: E402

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


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    try:
        {"bad": bad, "crowd": crowd}[mode](port)
    except (Fail, OSError) as e:
        print("FAIL: %s" % e, flush=True)
        sys.exit(1)
    print("ok", flush=True)


if __name__ == "__main__":
    main()
