#!/usr/bin/env python3
"""A peer that logs every connection in and answers each later request with a broken
answer: a text frame that is no XML.

brokenpeer.py: prints "PORT n" once listening on loopback, then "QUERY" for every request
it answered so. Runs until it is ended.
"""
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
from frames import frame, read_text  # noqa: E402

DONE = b'<RESPONSE><DONE SessionId="S-1"/></RESPONSE>'
lock = threading.Lock()


def serve(conn):
    conn.settimeout(60)
    try:
        if read_text(conn) is None:
            return
        conn.sendall(frame(4, DONE))
        while read_text(conn) is not None:
            conn.sendall(frame(4, b"<RESPONSE><DATASET>this is no answer"))
            with lock:
                sys.stdout.write("QUERY\n")
                sys.stdout.flush()
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    sys.stdout.write("PORT %d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
