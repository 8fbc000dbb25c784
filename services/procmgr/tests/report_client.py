#!/usr/bin/env python3
"""A report program's malformed client for the tests, written with Python's socket module.

    report_client.py FD

FD is an inherited connected stream socket whose other end is a report manager's
connection. Sends broken XML and a frame of an unknown type (the connection must stay),
a session pair with an out-of-range serial number, a COMMAND without Type and a
BlockOnDataLoad (each answer is checked), then a type-5 frame of random bytes, which must
close the connection. Prints "ok", or "FAIL: ..." with exit status 1. Every wait is bounded.
"""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import closed_by_peer, frame, read_text, send_text  # noqa: E402


def main():
    s = socket.socket(fileno=int(sys.argv[1]))
    s.settimeout(20.0)
    send_text(s, "<COMMAND Type=")
    s.sendall(frame(9, b"<COMMAND/>"))
    send_text(s, '<COMMAND Type="oracleConnection" sid="-5" serialNumber="99999999999999"/>')
    send_text(s, "<COMMAND/>")
    answer = read_text(s)
    if answer is None or 'Result="FAIL" Blocked="unrecognised command: "/>' not in answer:
        raise SystemExit("FAIL: answer to COMMAND: %r" % answer)
    send_text(s, '<COMMAND Type="BlockOnDataLoad"/>')
    answer = read_text(s)
    if answer is None or 'Result="OK" Blocked="0"/>' not in answer:
        raise SystemExit("FAIL: answer to BlockOnDataLoad: %r" % answer)
    s.sendall(frame(5, os.urandom(100)))
    if not closed_by_peer(s):
        raise SystemExit("FAIL: still open after a frame that does not inflate")
    print("ok", flush=True)


if __name__ == "__main__":
    main()
