#!/usr/bin/env python3
"""A peer that accepts connections and never answers within their time-out.

slowpeer.py HOLD: prints "PORT n" once listening on loopback, then for every connection
"OPEN k" (k: connections open at once, this one counted) and, after holding it HOLD
seconds without a byte of answer, closes it and prints "CLOSE k" (k: those still open).
Runs until it is ended.
"""
import socket
import sys
import threading
import time

hold = float(sys.argv[1]) if len(sys.argv) > 1 else 5.0
lock = threading.Lock()
open_now = 0


def say(text):
    with lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def serve(conn):
    global open_now
    conn.settimeout(0.2)
    end = time.monotonic() + hold
    try:
        while time.monotonic() < end:
            try:
                if not conn.recv(65536):
                    break
            except socket.timeout:
                pass
    except OSError:
        pass
    with lock:
        open_now -= 1
        left = open_now
    conn.close()
    say("CLOSE %d" % left)


def main():
    global open_now
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    say("PORT %d" % listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        with lock:
            open_now += 1
            now = open_now
        say("OPEN %d" % now)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
