#!/usr/bin/env python3
"""A stand-in for another event server's output socket, with its own frame code.

eventpeer.py EVENT...
Listens on loopback and prints "PORT n"; then serves connections one after another. Each
connection: the first frame (the connect request) is printed as "CONNECTED <count>", the
answer is a kind-1 <CONNECTED EventOutputId="1"/>, then every EVENT goes out as a kind-19
<Event Id="EVENT"/> frame; later frames of the client are answered (a kind-1 frame with a
heartbeat) until it closes. With the single argument --half the peer stalls mid-frame: the
first connection gets its accept and then half an event frame, every later one half of its
accept; then the peer sends nothing more and waits for the client to close. Frames: a kind byte, three zero bytes, the payload length as a
big-endian 32-bit integer, the payload.
"""
import socket
import struct
import sys


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def frame(kind, payload=b""):
    return bytes([kind, 0, 0, 0]) + struct.pack(">i", len(payload)) + payload


def exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(conn):
    head = exactly(conn, 8)
    if head is None:
        return None, None
    (length,) = struct.unpack(">i", head[4:8])
    if length < 0 or length > 1 << 20:
        return None, None
    payload = exactly(conn, length) if length else b""
    if payload is None:
        return None, None
    return head[0], payload


def main():
    events = sys.argv[1:]
    half = events == ["--half"]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    out("PORT %d" % server.getsockname()[1])
    count = 0
    while True:
        conn, _ = server.accept()
        try:
            kind, _ = read_frame(conn)
            if kind is None:
                continue
            count += 1
            out("CONNECTED %d" % count)
            accept = frame(1, b'<CONNECTED EventOutputId="1"/>')
            if half:
                if count == 1:
                    conn.sendall(accept)
                    conn.sendall(frame(19, b'<Event Id="HALF"/>')[:12])
                else:
                    conn.sendall(accept[:12])
                out("STALLED %d" % count)
                while conn.recv(65536):
                    pass
                continue
            conn.sendall(accept)
            for e in events:
                conn.sendall(frame(19, ('<Event Id="%s"/>' % e).encode()))
            while True:
                kind, _ = read_frame(conn)
                if kind is None:
                    break
                conn.sendall(frame(1, b'<HEARTBEAT Port="peer" Hostname="peer"/>'))
        except OSError:
            pass
        finally:
            conn.close()
            out("CLOSED %d" % count)


if __name__ == "__main__":
    main()
