#!/usr/bin/env python3
"""A client of the data server's port, with Python's socket module only.

    query_client.py PORT seq REQUEST...    the requests in turn on one connection
    query_client.py PORT par N REQUEST     N connections at once, each asking REQUEST once

Prints "ANSWER <frame type> <json text>" per answer and "END".
"""
import json
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

port = int(sys.argv[1])
mode = sys.argv[2]
lock = threading.Lock()


def ask(s, request):
    frames.send_text(s, request)
    data = frames.read_frame(s)
    with lock:
        if data is None:
            print("ANSWER none null", flush=True)
        else:
            print("ANSWER %d %s" % (data[0], json.dumps(data[8:].decode("latin-1"))), flush=True)


def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=60)


if mode == "seq":
    s = connect()
    for request in sys.argv[3:]:
        ask(s, request)
    s.close()
elif mode == "par":
    n = int(sys.argv[3])
    request = sys.argv[4]

    def one():
        s = connect()
        ask(s, request)
        s.close()

    threads = [threading.Thread(target=one) for _ in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
print("END", flush=True)
