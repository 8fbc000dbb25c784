#!/usr/bin/env python3
"""A stand-in process manager for the sentry tests: framed XML over loopback.

    fake_cvpm.py STEP...

It listens on a free loopback port and prints "PORT <n>", accepts one client, prints the
first frame it receives as "CONNECT <text>" and answers it, then runs the steps in order:
  send:<text>     sends one text frame
  wait:<path>     waits until the file exists
  drop            closes the connection
  sleep:<sec>     pauses
Afterwards it keeps the connection open (printing every frame as "GOT <text>") until the
client closes it. Every wait is bounded.
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import frame, read_text  # noqa: E402

WAIT = 120.0


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(WAIT)
    hello = read_text(conn)
    print("CONNECT %s" % (hello or "").strip(), flush=True)
    conn.sendall(frame(4, b'<RESPONSE Result="OK" Message="welcome"/>'))
    for step in sys.argv[1:]:
        verb, _, arg = step.partition(":")
        if verb == "send":
            conn.sendall(frame(4, arg.encode("latin-1")))
        elif verb == "wait":
            end = time.time() + WAIT
            while not os.path.exists(arg) and time.time() < end:
                time.sleep(0.05)
        elif verb == "sleep":
            time.sleep(float(arg))
        elif verb == "drop":
            conn.close()
            print("DROPPED", flush=True)
            return
    while True:
        text = read_text(conn)
        if text is None:
            break
        print("GOT %s" % text.strip(), flush=True)
    print("CLOSED", flush=True)


if __name__ == "__main__":
    main()
