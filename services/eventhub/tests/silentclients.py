#!/usr/bin/env python3
"""Connections to an event server that never send anything.

    silentclients.py PORT COUNT SECONDS

Opens COUNT connections to 127.0.0.1:PORT and prints "OPEN n". Then it only watches them:
each one the server closes (end of stream or reset) is counted, and "ALL CLOSED" is printed
once every one has been closed, or "TIMEOUT n open" when SECONDS pass first.
"""
import select
import socket
import sys
import time


def main():
    port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    open_ = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(count)]
    print("OPEN %d" % len(open_), flush=True)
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
