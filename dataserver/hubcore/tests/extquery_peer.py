#!/usr/bin/env python3
"""An external query program written apart from the server, with Python's standard
library only: it reads framed requests (an 8-byte header: the kind byte, three zero
bytes, the big-endian payload length; then the XML text) on the descriptor after -i and
writes one framed answer per request on the one after -o.

    kind 101 <RESPONSE>request</RESPONSE>; "PID" answers its process id, "ARGS" its
    arguments, "FDS" its open descriptors, "FAIL" kind 102 <ERROR Message="no"/>,
    "GARBAGE" a frame with non-zero reserved bytes, "HALF" half a header then silence.
    With --ignore-sigint it ignores SIGINT.
"""
import os
import signal
import socket
import struct
import sys
import time
from xml.sax.saxutils import escape

args = sys.argv
if "--ignore-sigint" in args:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
fd_in = int(args[args.index("-i") + 1])
fd_out = int(args[args.index("-o") + 1])
inp = socket.socket(fileno=fd_in)
out = socket.socket(fileno=fd_out)


def recv_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def send(kind, text):
    payload = text.encode("latin-1")
    out.sendall(bytes([kind, 0, 0, 0]) + struct.pack(">I", len(payload)) + payload)


while True:
    head = recv_exact(8)
    if head is None:
        sys.exit(0)
    (length,) = struct.unpack(">I", head[4:])
    body = recv_exact(length)
    if body is None:
        sys.exit(0)
    request = body.decode("latin-1")
    if head[0] != 100:
        send(102, '<ERROR Message="not a request"/>')
    elif "FAIL" in request:
        send(102, '<ERROR Message="no"/>')
    elif "GARBAGE" in request:
        out.sendall(bytes([101, 1, 2, 3]) + struct.pack(">I", 3) + b"<a>")
    elif "HALF" in request:
        out.sendall(bytes([101, 0, 0]))
        time.sleep(30)
    elif "PID" in request:
        send(101, "<RESPONSE>%d</RESPONSE>" % os.getpid())
    elif "ARGS" in request:
        send(101, "<RESPONSE>%s</RESPONSE>" % escape(" ".join(args)))
    elif "FDS" in request:
        fds = sorted(int(x) for x in os.listdir("/proc/self/fd"))
        send(101, "<RESPONSE>%s</RESPONSE>" % " ".join(str(x) for x in fds))
    else:
        send(101, "<RESPONSE>%s</RESPONSE>" % request)
