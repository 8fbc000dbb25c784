#!/usr/bin/env python3
"""Independent peers of the service registry, speaking raw frames over Python's socket
module (an 8-byte header: a type byte, three zero bytes, the big-endian payload length).

    registry_peer.py SCENARIO PORT     a client of the monitor; prints one line per result
    registry_peer.py late              a stand-in monitor that answers its first request
                                       12 s late and every later one at once, on every
                                       connection it is given ("PORT n" first)

Every wait is bounded by socket time-outs.
"""
import os
import socket
import struct
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import closed_by_peer, frame, read_frame, read_text  # noqa: E402

WAIT = 20.0


def still_open(s):
    """True when the connection is open and nothing is waiting on it."""
    s.setblocking(False)
    try:
        return len(s.recv(1, socket.MSG_PEEK)) > 0
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        s.setblocking(True)
        s.settimeout(WAIT)


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=WAIT)


def ask(s, text):
    s.sendall(frame(4, text.encode()))
    return read_text(s)


def one_line(text):
    return text.replace("\n", "|")


def wire(port):
    reg = b'<REGISTER Name="RS" Identity="4001@h" Version=""/>'
    a = connect(port)
    a.sendall(bytes.fromhex("0400000000000032") + reg)
    print("REGISTER", read_frame(a).hex())
    b = connect(port)
    b.sendall(bytes.fromhex("050000000000001a789cb3090c750d8a54f04bcc4db5550a0a56d2b7030032070507"))
    print("QUERY5", read_text(b))
    # The same query compressed here, and plain: the same answer.
    b.sendall(frame(5, zlib.compress(b'<QUERY Name="RS"/>')))
    print("QUERYZ", read_text(b))
    # Text that is not XML gets no answer and the connection stays.
    b.sendall(frame(4, b"not <xml"))
    print("AFTERJUNK", ask(b, '<QUERY Name="RS"/>'))
    # An element of the wrong role is ignored: the next answer is the next query's.
    b.sendall(frame(4, b'<REGISTER Name="X" Identity="i"/>'))
    print("AFTERROLE", ask(b, '<QUERY Name="X"/>'))
    a.close()
    start = time.monotonic()
    while time.monotonic() - start < WAIT:
        answer = ask(b, '<QUERY Name="RS"/>')
        if "Service not registered" in answer:
            print("GONE %.3f" % (time.monotonic() - start))
            print("GONEANSWER", answer)
            break
        time.sleep(0.05)
    print("LIST", one_line(ask(b, '<QUERY Name=""/>')))
    c = connect(port)
    c.sendall(frame(4, b'<SERVICE Name="RS"/>'))
    print("FIRSTSERVICE", "closed" if closed_by_peer(c) else "open")


def stall(port):
    a = connect(port)
    a.sendall(bytes.fromhex("0400000000"))  # five bytes of a header, then nothing
    time.sleep(0.3)
    b = connect(port)
    print("OTHER", ask(b, '<REGISTER Name="RS" Identity="b@h" Version="1"/>'))
    print("STALLED", "open" if still_open(a) else "closed")
    big = connect(port)
    big.sendall(frame(4)[:4] + struct.pack(">i", 100 << 20) + b"<QUERY")
    print("HUGE", "closed" if closed_by_peer(big) else "open")
    bomb = connect(port)
    body = b'<QUERY Name="' + b"x" * (2 << 20) + b'"/>'
    bomb.sendall(frame(5, zlib.compress(body, 9)))
    print("INFLATED", "closed" if closed_by_peer(bomb) else "open")
    print("STILL", ask(b, '<RESOURCE Mode="allocate"/>'))
    # The rest of the stalled frame still makes a request.
    text = b'<QUERY Name="RS"/>'
    a.sendall(bytes.fromhex("0000") + bytes([len(text)]) + text)
    print("COMPLETED", read_text(a))


def rereg(port):
    a = connect(port)
    print("FIRST", ask(a, '<REGISTER Name="RS" Identity="p@h" Version=""/>'))
    print("SECOND", ask(a, '<REGISTER Name="RS2" Identity="p@h" Version=""/>'))
    q = connect(port)
    print("RS", ask(q, '<QUERY Name="RS"/>'))
    print("RS2", ask(q, '<QUERY Name="RS2"/>'))
    a.close()
    start = time.monotonic()
    while time.monotonic() - start < WAIT:
        if "ErrorMessage" in ask(q, '<QUERY Name="RS2"/>'):
            break
        time.sleep(0.05)
    print("AFTER_RS", ask(q, '<QUERY Name="RS"/>'))
    print("AFTER_RS2", ask(q, '<QUERY Name="RS2"/>'))
    print("LIST", one_line(ask(q, '<QUERY Name=""/>')))


def late():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(5)
    print("PORT %d" % server.getsockname()[1], flush=True)
    server.settimeout(WAIT)
    count = [0]
    lock = threading.Lock()

    def serve(conn):
        conn.settimeout(60)
        while True:
            text = read_text(conn)
            if text is None:
                break
            with lock:
                count[0] += 1
                n = count[0]
            print("GOT %d %s" % (n, text), flush=True)
            if n == 1:
                time.sleep(12)
            try:
                conn.sendall(frame(4, ('<DONE Seq="%d"/>' % n).encode()))
            except OSError:
                break

    while True:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            break
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def crowd(port):
    """60 connections that never send anything, a provider, a user, a junk frame."""
    idle = [connect(port) for _ in range(60)]
    p = connect(port)
    print("REGISTER", ask(p, '<REGISTER Name="RS" Identity="crowd@h" Version=""/>'))
    q = connect(port)
    print("QUERY", ask(q, '<QUERY Name="RS"/>'))
    q.sendall(frame(4, b"j" * 1000000))
    q.sendall(frame(4, b"k" * 1000))
    print("AFTERJUNK", ask(q, '<QUERY Name="RS"/>'))
    start = time.monotonic()
    closed = 0
    while time.monotonic() - start < WAIT:
        closed = sum(1 for s in idle if not still_open(s))
        if closed == len(idle):
            break
        time.sleep(0.1)
    print("IDLECLOSED", closed)
    print("STILL", ask(p, '<RESOURCE Mode="allocate"/>'))


def hog(port):
    """Connections that the monitor has no descriptors for, held for three seconds."""
    waiting = []
    for _ in range(10):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        waiting.append(s)
    time.sleep(3)
    print("HELD", len(waiting))


if __name__ == "__main__":
    scenario = sys.argv[1]
    if scenario == "late":
        late()
    else:
        {"wire": wire, "stall": stall, "rereg": rereg, "crowd": crowd, "hog": hog}[scenario](int(sys.argv[2]))
    sys.stdout.flush()
