"""Clients of the aggregator's command port, run side by side.

agcommandclient.py PORT SPEC...  where each SPEC is one client:
  send:TEXT     one framed command, then every frame until the server closes
  trickle:TEXT  the same frame sent one byte a second
  silent        connects and sends nothing
  close         connects and closes at once
  raw:TEXT      TEXT sent unframed
  hangup:TEXT   one framed command, then closes after the first frame it reads
For each client, in SPEC order, one line: "CLIENT i", then "FRAME payload" per frame
(newlines as \\n) and "EOF" when the server closed, or "TIMEOUT".
"""
import socket
import struct
import sys
import threading
import time


def frame(text):
    data = text.encode()
    return struct.pack(">B3xI", 4, len(data)) + data


def read_frames(sock, deadline):
    out = []
    buf = b""
    while True:
        left = deadline - time.time()
        if left <= 0:
            out.append("TIMEOUT")
            return out
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            out.append("TIMEOUT")
            return out
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            out.append("EOF")
            return out
        buf += chunk
        while len(buf) >= 8:
            length = struct.unpack(">I", buf[4:8])[0]
            if len(buf) < 8 + length:
                break
            out.append("FRAME " + buf[8:8 + length].decode().replace("\n", "\\n"))
            buf = buf[8 + length:]


def read_frames_until_one(sock, deadline):
    buf = b""
    while time.time() < deadline:
        sock.settimeout(max(deadline - time.time(), 0.01))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            return ["EOF"]
        buf += chunk
        if len(buf) >= 8 and len(buf) >= 8 + struct.unpack(">I", buf[4:8])[0]:
            length = struct.unpack(">I", buf[4:8])[0]
            return ["FRAME " + buf[8:8 + length].decode().replace("\n", "\\n")]
    return ["TIMEOUT"]


def client(port, spec, results, index):
    kind, _, text = spec.partition(":")
    sock = socket.create_connection(("127.0.0.1", port))
    try:
        if kind == "send":
            sock.sendall(frame(text))
        elif kind == "raw":
            sock.sendall(text.encode())
        elif kind == "trickle":
            for b in frame(text):
                try:
                    sock.sendall(bytes([b]))
                except OSError:
                    break
                time.sleep(1)
        elif kind == "hangup":
            sock.sendall(frame(text))
            first = read_frames_until_one(sock, time.time() + 25)
            sock.close()
            results[index] = first + ["HUNGUP"]
            return
        elif kind == "close":
            sock.close()
            results[index] = ["CLOSED"]
            return
        results[index] = read_frames(sock, time.time() + 25)
    finally:
        sock.close()


def main():
    port = int(sys.argv[1])
    specs = sys.argv[2:]
    results = [None] * len(specs)
    threads = [threading.Thread(target=client, args=(port, s, results, i))
               for i, s in enumerate(specs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, lines in enumerate(results):
        print("CLIENT %d" % i)
        for line in lines or ["NONE"]:
            print(line)
    print("END")
    sys.stdout.flush()


main()
