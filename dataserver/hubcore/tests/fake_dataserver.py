#!/usr/bin/env python3
"""A stand-in for the other data server of a forwarded request, with Python's socket and
zlib modules only.

    fake_dataserver.py SCENARIO

Listens on a free loopback port, prints "PORT n", accepts one connection and prints
"RECV <json text>" for every frame it receives. It answers the first frame (the login)
with <RESPONSE><DONE/></RESPONSE> (scenario "silent": nothing, ever) and the second by the
scenario; "close" closes the connection after the login answer, "slow" answers the login
only after 0.3 s. Ends with "END".
"""
import json
import socket
import struct
import sys
import time
import zlib

ANSWER = b'<RESPONSE><ROW Name="cell&amp;1"/></RESPONSE>'
scenario = sys.argv[1]


def frame(kind, payload):
    return struct.pack(">B3xi", kind, len(payload)) + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            return None
        data += piece
    return data


def read_frame(conn):
    header = read_exact(conn, 8)
    if header is None:
        return None
    kind, length = struct.unpack(">B3xi", header)
    payload = read_exact(conn, length) if length > 0 else b""
    if payload is None:
        return None
    if kind == 5:
        payload = zlib.decompress(payload)
    return payload


ANSWERS = {
    "answer": [frame(4, ANSWER)],
    "error": [frame(4, b'<RESPONSE><ERROR Message="boom"/></RESPONSE>')],
    "errornomessage": [frame(4, b"<RESPONSE><ERROR/></RESPONSE>")],
    "notice": [frame(0, b"Query failed: notice"), frame(4, ANSWER)],
    "noticeonly": [frame(0, b"Query failed: notice")],
    "markers": [frame(8, b"<PACKAGE>"), frame(4, ANSWER), frame(8, b"</PACKAGE>")],
    "zlib": [frame(5, zlib.compress(ANSWER))],
    "corrupt": [frame(5, b"\x78\x9c not a deflate stream at all")],
    "notxml": [frame(4, b"<RESPONSE><ROW")],
    "nothing": [],
    "slow": [frame(4, ANSWER)],
}

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(20)
print("PORT %d" % server.getsockname()[1], flush=True)
conn, _ = server.accept()
conn.settimeout(20)
count = 0
try:
    while True:
        payload = read_frame(conn)
        if payload is None:
            break
        print("RECV " + json.dumps(payload.decode("latin-1")), flush=True)
        count += 1
        if scenario == "silent":
            continue
        if count == 1:
            if scenario == "slow":
                time.sleep(0.3)
            conn.sendall(frame(4, b"<RESPONSE><DONE/></RESPONSE>"))
            if scenario == "close":
                break
        elif count == 2:
            for piece in ANSWERS[scenario]:
                conn.sendall(piece)
except socket.timeout:
    pass
conn.close()
print("END", flush=True)
