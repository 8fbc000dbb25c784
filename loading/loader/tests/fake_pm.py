#!/usr/bin/env python3
"""A process-manager stand-in for the loader's link tests (socket and struct only).

It listens on a free loopback port and prints "PORT <n>", accepts one client, answers a
CONNECT element with <RESPONSE Result="OK"/>, and prints each text frame it receives as
"FRAME <the text in hex>". When the client closes it prints "END". Every wait is bounded.
"""
import socket
import struct

WAIT = 120.0


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(WAIT)
    while True:
        try:
            head = recv_exact(conn, 8)
        except (ConnectionResetError, socket.timeout):
            break
        if head is None:
            break
        if head[0] != 4 or head[1:4] != b"\0\0\0":
            print("BAD %s" % head.hex(), flush=True)
            break
        (length,) = struct.unpack(">i", head[4:])
        body = recv_exact(conn, length) if length > 0 else b""
        if body is None:
            break
        print("FRAME %s" % body.hex(), flush=True)
        if body.startswith(b"<CONNECT"):
            payload = b'<RESPONSE Result="OK"/>'
            conn.sendall(bytes([4, 0, 0, 0]) + struct.pack(">i", len(payload)) + payload)
    print("END", flush=True)


if __name__ == "__main__":
    main()
