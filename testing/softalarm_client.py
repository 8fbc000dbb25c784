#!/usr/bin/env python3
"""Clients of the alarm engine's command port, with their own frame code.

A frame is a kind byte, three zero bytes and the payload length as a big-endian 32-bit
integer, then the payload. Usage: softalarm_client.py PORT JSON, where JSON is a list of
clients, each {"text": request, "delay": seconds before sending, "mode": how}; mode is
"whole" (one write), "trickle" (one byte at a time, 20 ms apart), "silent" (sends
nothing), "close" (closes right after sending, reading nothing) or "none" (connects and
closes at once). The clients run at once; each prints, as it happens,
  C<i> FRAME <text as JSON>   for every frame the server sends
  C<i> EOF <seconds>          when the server closed (seconds since the connect)
  C<i> TIMEOUT                when nothing more came within 30 s
and "DONE" once every client has ended.
"""
import json
import socket
import struct
import sys
import threading
import time

lock = threading.Lock()


def out(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def frame(payload):
    return bytes([4, 0, 0, 0]) + struct.pack(">i", len(payload)) + payload


def read_exact(sock, n):
    buf = b""
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return buf


def client(i, port, spec):
    sock = socket.create_connection(("127.0.0.1", port))
    begun = time.time()
    mode = spec.get("mode", "whole")
    data = frame(spec.get("text", "").encode())
    time.sleep(spec.get("delay", 0))
    if mode == "none":
        sock.close()
        out("C%d CLOSED" % i)
        return
    if mode == "whole" or mode == "close":
        sock.sendall(data)
    elif mode == "trickle":
        for b in data:
            sock.sendall(bytes([b]))
            time.sleep(0.02)
    if mode == "close":
        sock.close()
        out("C%d CLOSED" % i)
        return
    sock.settimeout(30)
    try:
        while True:
            head = read_exact(sock, 8)
            if head is None:
                out("C%d EOF %.3f" % (i, time.time() - begun))
                break
            (length,) = struct.unpack(">i", head[4:8])
            body = read_exact(sock, length) if length > 0 else b""
            if body is None:
                out("C%d EOF %.3f" % (i, time.time() - begun))
                break
            out("C%d FRAME %s" % (i, json.dumps(body.decode("utf-8", "replace"))))
    except socket.timeout:
        out("C%d TIMEOUT" % i)
    except ConnectionError:
        out("C%d EOF %.3f" % (i, time.time() - begun))
    sock.close()


def main():
    port = int(sys.argv[1])
    specs = json.loads(sys.argv[2])
    threads = [threading.Thread(target=client, args=(i, port, s)) for i, s in enumerate(specs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out("DONE")


main()
