#!/usr/bin/env python3
"""A stand-in process manager (cvpm) for the report link tests, written with Python's
socket and struct modules only.

    fake_cvpm.py ANSWER...

It listens on a free loopback port and prints "PORT <n>". It accepts one client, answers
its CONNECT with <RESPONSE Result="OK"/>, and prints every text frame it receives as a line
"FRAME <seconds since the connection> <the text as JSON>". Each COMMAND of type
"BlockOnDataLoad" gets the next ANSWER (the last one repeats): "silence" answers nothing,
"raw:HEX" sends those bytes as they stand (a frame of the test's making), any other text is
sent as it stands in one text frame. Every QUERY's rows are decoded as
cvpm's dependency reader does: each OBJECT's CDATA record split at TAB into task id, key,
start, end and loader source id (times "%Y/%m/%d %H:%M:%S"), printed as a line
"RECORD <the fields as a JSON list>", or "BADRECORD <the record as JSON>" when it is not
such a record. It ends when the client closes the connection, printing "END"; every wait
is bounded.
"""
import datetime
import json
import re
import socket
import struct
import sys
import time

WAIT = 120.0  # seconds; reached only when something is wrong


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_text(conn):
    head = recv_exact(conn, 8)
    if head is None:
        return None
    if head[0] != 4 or head[1:4] != b"\0\0\0":
        raise ValueError("not a text frame: %r" % head)
    (length,) = struct.unpack(">i", head[4:])
    body = recv_exact(conn, length) if length > 0 else b""
    if body is None:
        return None
    return body.decode("latin-1")


def send_text(conn, text):
    payload = text.encode("latin-1")
    conn.sendall(bytes([4, 0, 0, 0]) + struct.pack(">i", len(payload)) + payload)


RECORD = re.compile(r"<OBJECT\b[^>]*>\s*<!\[CDATA\[(.*?)\]\]>\s*</OBJECT>", re.S)


def decode_records(query):
    for record in RECORD.findall(query):
        fields = record.split("\t")
        try:
            if len(fields) != 5:
                raise ValueError("fields: %d" % len(fields))
            int(fields[0])
            int(fields[4])
            for t in fields[2:4]:
                datetime.datetime.strptime(t, "%Y/%m/%d %H:%M:%S")
        except ValueError:
            print("BADRECORD %s" % json.dumps(record), flush=True)
            continue
        print("RECORD %s" % json.dumps(fields), flush=True)


def main():
    answers = sys.argv[1:] or ['<RESPONSE Result="OK"/>']
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(WAIT)
    start = time.monotonic()
    checks = 0
    while True:
        try:
            text = read_text(conn)
        except (ConnectionResetError, socket.timeout):
            break
        if text is None:
            break
        print("FRAME %.3f %s" % (time.monotonic() - start, json.dumps(text)), flush=True)
        if text.startswith("<CONNECT"):
            send_text(conn, '<RESPONSE Result="OK"/>')
        elif text.startswith("<QUERY"):
            decode_records(text)
        elif text.startswith('<COMMAND Type="BlockOnDataLoad"'):
            answer = answers[min(checks, len(answers) - 1)]
            checks += 1
            if answer.startswith("raw:"):
                conn.sendall(bytes.fromhex(answer[4:]))
            elif answer != "silence":
                send_text(conn, answer)
    print("END", flush=True)


if __name__ == "__main__":
    main()
