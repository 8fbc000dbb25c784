#!/usr/bin/env python3
"""A data server's identity service as dsping meets it, written with Python's socket and
struct modules only.

    ds_responder.py ANSWER

It binds a UDP socket on a free loopback port and prints "PORT <n>". For every datagram
it receives it prints "REQUEST <payload as hex>" and answers the sender with ANSWER: a
JSON list of [key, value] items (a value "hex:..." is those bytes, an int is 4 bytes
big-endian, [n, size] is n in size bytes, any other text is its UTF-8 bytes) written as a
key-value datagram (2-byte big-endian total length, then key, length, value per item),
or "raw:HEX" for those bytes as they stand. It ends after 60 seconds without a datagram.
"""
import json
import socket
import struct
import sys


def item_bytes(value):
    if isinstance(value, int):
        return struct.pack(">i", value)
    if isinstance(value, list):
        return value[0].to_bytes(value[1], "big", signed=True)
    if value.startswith("hex:"):
        return bytes.fromhex(value[4:])
    return value.encode("utf-8")


def payload(answer):
    if answer.startswith("raw:"):
        return bytes.fromhex(answer[4:])
    body = b""
    for key, value in json.loads(answer):
        data = item_bytes(value)
        body += bytes([key, len(data)]) + data
    return struct.pack(">H", len(body) + 2) + body


def main():
    reply = payload(sys.argv[1])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(60.0)
    print("PORT %d" % sock.getsockname()[1], flush=True)
    while True:
        try:
            data, peer = sock.recvfrom(65536)
        except socket.timeout:
            return
        print("REQUEST %s" % data.hex(), flush=True)
        sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
