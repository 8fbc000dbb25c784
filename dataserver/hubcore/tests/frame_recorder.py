#!/usr/bin/env python3
"""Records the frames a client sends, with Python's socket module only.

    frame_recorder.py

Listens on a free loopback port, prints "PORT n", accepts one connection and prints
"FRAME <type> <announced length> <json payload>" for every frame until the client closes
the connection (a short payload prints "SHORT" instead). Ends with "END".
"""
import json
import socket
import struct
import sys


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print("PORT %d" % listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
while True:
    head = read_exact(conn, 8)
    if head is None:
        break
    kind, reserved, length = head[0], head[1:4], struct.unpack(">i", head[4:8])[0]
    payload = read_exact(conn, length) if length > 0 else b""
    if payload is None:
        print("SHORT", flush=True)
        break
    print("FRAME %d %d %s" % (kind, length, json.dumps(payload.decode("latin-1"))), flush=True)
conn.close()
print("END", flush=True)
