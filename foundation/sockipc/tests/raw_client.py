#!/usr/bin/env python3
"""An independent client of the echo server: raw frame bytes over Python's socket module.

    raw_client.py PORT SCENARIO

Each scenario checks what comes back and exits 0, or prints "FAIL: ..." and exits 1.
Every wait is bounded by socket time-outs.
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import closed_by_peer, frame, read_frame  # noqa: E402

WAIT = 20.0  # seconds; only reached when something is wrong


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.settimeout(WAIT)
    return s


def expect(cond, what):
    if not cond:
        print("FAIL: " + what)
        sys.exit(1)


def echo(port):
    with connect(port) as s:
        sent = frame(4, b"hello, framed world")
        s.sendall(sent)
        got = read_frame(s)
        expect(got == sent, "echo %r != %r" % (got, sent))


def ping(port):
    with connect(port) as s:
        s.sendall(frame(1))
        after = frame(4, b"after the ping")
        s.sendall(after)
        got = read_frame(s)
        expect(got == after, "first frame back %r, expected the echo of the frame after the ping" % got)


def bad_header(port):
    with connect(port) as s:
        s.sendall(frame(4, b"abc", reserved=b"\0\1\0"))
        expect(closed_by_peer(s), "a header with a reserved byte set did not close the connection")


def huge(port):
    # Announces 0x7FFFFFFF bytes, then goes away.
    with connect(port) as s:
        s.sendall(bytes([4, 0, 0, 0]) + struct.pack(">i", 0x7FFFFFFF))
    # Announces 200 MiB (within the server's limit), sends a little, then goes away.
    with connect(port) as s:
        s.sendall(bytes([4, 0, 0, 0]) + struct.pack(">i", 200 * 1024 * 1024) + b"x" * 1000)
    echo(port)


def three(port):
    socks = [connect(port) for _ in range(3)]
    try:
        frames = [frame(4, ("client %d says hello" % i).encode() * (i + 1)) for i in range(3)]
        for i in (2, 0, 1):
            socks[i].sendall(frames[i])
        for i in (1, 2, 0):
            got = read_frame(socks[i])
            expect(got == frames[i], "client %d got %r" % (i, got))
    finally:
        for s in socks:
            s.close()


def stall(port):
    with connect(port) as staller:
        staller.sendall(bytes([4, 0, 0, 0, 0]))  # five of the eight header bytes
        echo(port)
        echo(port)
        expect(closed_by_peer(staller), "the stalled connection was not dropped")


def trickle(port):
    # The server waits a minute for each frame: a loop that waited on the trickling peer
    # would keep every echo of the other client far beyond WAIT.
    whole = frame(4, b"one byte a time")
    with connect(port) as slow:
        for i in range(len(whole)):
            slow.sendall(whole[i : i + 1])
            if i % 4 == 0:
                echo(port)
        got = read_frame(slow)
        expect(got == whole, "the trickled frame came back as %r" % got)


def trickle_drop(port):
    # One byte every 0.3 s of a 23-byte frame, against a frame time-out of 1.5 s: the
    # server drops the connection long before the frame could be complete.
    whole = frame(4, b"one byte a time")
    with connect(port) as slow:
        slow.setblocking(False)
        dropped = False
        for i in range(len(whole)):
            try:
                slow.sendall(whole[i : i + 1])
                if slow.recv(1) == b"":
                    dropped = True
            except BlockingIOError:
                pass
            except (BrokenPipeError, ConnectionResetError):
                dropped = True
            if dropped:
                break
            echo(port)
            time.sleep(0.3)
        expect(dropped, "the trickling connection was not dropped before its frame was complete")
    echo(port)


def main():
    port = int(sys.argv[1])
    {"echo": echo, "ping": ping, "bad_header": bad_header, "huge": huge, "three": three, "stall": stall,
     "trickle": trickle, "trickle_drop": trickle_drop}[
        sys.argv[2]
    ](port)
    print("ok")


if __name__ == "__main__":
    main()
