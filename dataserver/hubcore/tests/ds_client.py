#!/usr/bin/env python3
"""A client of the data server's port, with Python's socket module only.

    ds_client.py PORT requests     ECHO twice on one connection, then an unknown type
    ds_client.py PORT limit N      N served connections, the refused one, then a new one
                                   once one of the N closed
    ds_client.py PORT idle         connects, says nothing, prints what comes
    ds_client.py PORT huge         announces a 2 GiB frame, then asks ECHO on a new
                                   connection

Prints one line per finding ("ANSWER <type> <json text>", ...) and "END".
"""
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

port = int(sys.argv[1])
scenario = sys.argv[2]
ECHO = '<QUERY Type="ECHO">x</QUERY>'


def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    return s


def answer(s):
    data = frames.read_frame(s)
    if data is None:
        return None, None
    return data[0], data[8:].decode("latin-1")


def show(label, s):
    kind, text = answer(s)
    print("%s %s %s" % (label, kind, json.dumps(text)), flush=True)
    return text


if scenario == "requests":
    s = connect()
    for _ in range(2):
        frames.send_text(s, ECHO)
        show("ANSWER", s)
    frames.send_text(s, '<QUERY Type="nope"/>')
    show("ANSWER", s)
    s.close()
elif scenario == "limit":
    n = int(sys.argv[3])
    served = []
    for i in range(n):
        s = connect()
        frames.send_text(s, ECHO)
        show("SERVED", s)
        served.append(s)
    extra = connect()
    show("REFUSED", extra)
    print("CLOSED %s" % ("yes" if frames.closed_by_peer(extra) else "no"), flush=True)
    extra.close()
    served.pop(0).close()
    deadline = time.time() + 10
    while True:
        s = connect()
        frames.send_text(s, ECHO)
        kind, text = answer(s)
        if text is not None and "too many connections" in text and time.time() < deadline:
            s.close()
            time.sleep(0.2)
            continue
        print("AGAIN %s %s" % (kind, json.dumps(text)), flush=True)
        s.close()
        break
    for s in served:
        s.close()
elif scenario == "idle":
    s = connect()
    print("CONNECTED", flush=True)
    show("GOT", s)
    print("CLOSED %s" % ("yes" if frames.closed_by_peer(s) else "no"), flush=True)
elif scenario == "huge":
    s = connect()
    s.sendall(bytes([4, 0, 0, 0]) + (2**31 - 1).to_bytes(4, "big") + b"<QUERY")
    print("CLOSED %s" % ("yes" if frames.closed_by_peer(s) else "no"), flush=True)
    s.close()
    s = connect()
    frames.send_text(s, ECHO)
    show("ANSWER", s)
    s.close()
print("END", flush=True)
