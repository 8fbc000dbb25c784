#!/usr/bin/env python3
"""A report listener for the engine's forwarding: framed text over loopback, written with
Python's socket module only.

    forward_peer.py

It listens on a free loopback port, prints "PORT <n>", takes one connection and reads
one text frame: prints "T <json>" with the text, then "ok" when the client closed the
connection after it, or "FAIL: ..." with exit status 1.
"""
import json
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
from frames import read_text  # noqa: E402

WAIT = 30.0  # seconds; reached only when something is wrong


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(WAIT)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    try:
        conn, _ = listener.accept()
        conn.settimeout(WAIT)
        text = read_text(conn)
        if text is None:
            print("FAIL: no text frame")
            return 1
        # The receiver's text ends at its first zero byte.
        print("T " + json.dumps(text.split("\0", 1)[0]), flush=True)
        rest = read_text(conn)
        if rest is not None:
            print("FAIL: a second frame %r" % rest)
            return 1
    except (OSError, ValueError) as e:
        print("FAIL: %s" % e)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
