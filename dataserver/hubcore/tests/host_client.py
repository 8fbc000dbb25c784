#!/usr/bin/env python3
"""A client of hubcore_host's data port, with Python's socket and zlib modules only.

    host_client.py PORT STEP...

Steps, run in order on one connection:
    send:TEXT     one type-4 frame holding TEXT
    timeout:S     the connection's reads wait up to S seconds (30 at first)
    sendz:TEXT    one type-5 frame holding TEXT compressed
    sendzpad:N    one type-5 frame: an ECHO request with a Pad attribute of N bytes, compressed
    read          the next frame, printed as "FRAME <type> <json text>" ("EOF" when closed)
    rows:TEXT     sends TEXT and reads the data-set answer as a client of the protocol does:
                  each OBJECT's text cut at the DATASET's Separator, DEL (0x7f) in a value
                  turned back into the separator; "ROW <class> <json values>" per object
    until:N       frames until one of type N (each printed)
    eof           waits for the end of the connection and prints "EOF" (or "OPEN")
    waitfile:PATH waits (up to 120 s) until the file exists, the connection left open
    burst:N:TEXT  N connections at once each send TEXT and read one frame; the answers are
                  printed in the order the connections were made
    trickle:TEXT  sends TEXT's frame one byte every 4 s, "TRICKLING" after the first;
                  "EOF" once the server has closed
    bombs:N:B     N connections at once each send one type-5 frame of an ECHO request
                  inflating to about B bytes and read one frame; "ANSWER <json text>" per
                  connection in the order they were made
    stall:N       on a connection with a small receive buffer asks ECHO for an answer of
                  about N bytes, peeks at its first byte, prints "STALLED" and reads no
                  more (the test ends it)

Ends with "END".
"""
import json
import os
import re
import socket
import sys
import select
import threading
import time
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

port = int(sys.argv[1])


def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=30)


def show(s):
    data = frames.read_frame(s)
    if data is None:
        print("EOF", flush=True)
        return None
    print("FRAME %d %s" % (data[0], json.dumps(data[8:].decode("latin-1"))), flush=True)
    return data[0]


s = connect()
for step in sys.argv[2:]:
    kind, _, arg = step.partition(":")
    if kind == "send":
        frames.send_text(s, arg)
    elif kind == "sendz":
        s.sendall(frames.frame(5, zlib.compress(arg.encode("latin-1"))))
    elif kind == "timeout":
        s.settimeout(float(arg))
    elif kind == "sendzpad":
        text = '<QUERY Type="ECHO" Pad="%s"/>' % ("x" * int(arg))
        s.sendall(frames.frame(5, zlib.compress(text.encode("latin-1"))))
    elif kind == "read":
        show(s)
    elif kind == "rows":
        frames.send_text(s, arg)
        answer = ET.fromstring(frames.read_text(s))
        dataset = answer if answer.tag == "DATASET" else answer.find("DATASET")
        separator = dataset.get("Separator")
        for obj in dataset.iter("OBJECT"):
            # The writer's layout around the CDATA: a line end and indent on each side.
            text = re.sub(r"\n *$", "", re.sub(r"^\n *", "", obj.text or ""))
            values = [v.replace("\x7f", separator) for v in text.split(separator)]
            print("ROW %s %s" % (obj.get("Class"), json.dumps(values)), flush=True)
    elif kind == "until":
        while True:
            got = show(s)
            if got is None or got == int(arg):
                break
    elif kind == "eof":
        s.settimeout(10)
        try:
            print("EOF" if frames.closed_by_peer(s) else "OPEN", flush=True)
        except socket.timeout:
            print("OPEN", flush=True)
    elif kind == "waitfile":
        deadline = time.monotonic() + 120
        while not os.path.exists(arg) and time.monotonic() < deadline:
            time.sleep(0.05)
    elif kind == "trickle":
        data = frames.frame(4, arg.encode("latin-1"))
        try:
            for i in range(len(data)):
                s.sendall(data[i:i + 1])
                if i == 0:
                    print("TRICKLING", flush=True)
                readable, _, _ = select.select([s], [], [], 4)
                if readable and not s.recv(65536):
                    break
        except OSError:
            pass
        print("EOF", flush=True)
    elif kind == "stall":
        t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        t.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        t.connect(("127.0.0.1", port))
        frames.send_text(t, '<QUERY Type="ECHO" Pad="%s"/>' % ("x" * int(arg)))
        t.recv(1, socket.MSG_PEEK)
        print("STALLED", flush=True)
        time.sleep(300)  # ended by the test
    elif kind == "bombs":
        count, _, size = arg.partition(":")
        # Compressed a megabyte at a time: the client never holds the inflated text.
        packer = zlib.compressobj(9)
        parts = [packer.compress(b'<QUERY Type="ECHO" Pad="')]
        chunk = b"x" * (1 << 20)
        for _ in range(max(1, int(size) >> 20)):
            parts.append(packer.compress(chunk))
        parts.append(packer.compress(b'"/>'))
        parts.append(packer.flush())
        bomb = frames.frame(5, b"".join(parts))
        conns = [connect() for _ in range(int(count))]
        answers = [None] * len(conns)
        start = threading.Barrier(len(conns))

        def blast(i):
            start.wait()
            conns[i].sendall(bomb)
            data = frames.read_frame(conns[i])
            answers[i] = "EOF" if data is None else data[8:].decode("latin-1")

        threads = [threading.Thread(target=blast, args=(i,)) for i in range(len(conns))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for a in answers:
            print("ANSWER %s" % json.dumps(a), flush=True)
        for c in conns:
            c.close()
    elif kind == "burst":
        count, _, text = arg.partition(":")
        conns = [connect() for _ in range(int(count))]
        answers = [None] * len(conns)
        start = threading.Barrier(len(conns))

        def ask(i):
            start.wait()
            frames.send_text(conns[i], text)
            answers[i] = frames.read_text(conns[i])

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(len(conns))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for a in answers:
            print("ANSWER %s" % json.dumps(a), flush=True)
        for c in conns:
            c.close()
s.close()
print("END", flush=True)
