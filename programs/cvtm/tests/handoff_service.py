#!/usr/bin/python3
"""A socket service that takes task hand-offs, for the task manager's tests.

    handoff_service.py OUT MODE

Listens on a free loopback port and prints "PORT <n>". For each connection it reads one
frame, appends its text to OUT as one line, and answers as MODE says: "yes", "no" (the
attribute received with that value), "noattr" (a CVTM element without it), "other" (an
element of another name), "garbage" (text that is no XML), "close" (closes without an
answer) or "silent" (keeps the connection open and never answers).
"""
import socket
import struct
import sys
import threading

out, mode = sys.argv[1], sys.argv[2]
answers = {
    "yes": '<CVTM received="yes"/>',
    "no": '<CVTM received="no"/>',
    "noattr": "<CVTM/>",
    "other": '<OTHER received="yes"/>',
    "garbage": "this is <not xml",
}
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("PORT %d" % listener.getsockname()[1], flush=True)
held = []


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(conn):
    header = read_exact(conn, 8)
    if header is None:
        conn.close()
        return
    payload = read_exact(conn, struct.unpack(">I", header[4:8])[0]) or b""
    with open(out, "a") as f:
        f.write(payload.decode("latin-1") + "\n")
    if mode == "silent":
        held.append(conn)
        return
    if mode in answers:
        data = answers[mode].encode()
        conn.sendall(bytes([4, 0, 0, 0]) + struct.pack(">I", len(data)) + data)
    conn.close()


while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
