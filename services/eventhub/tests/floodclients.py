#!/usr/bin/env python3
"""A flood of connections to an event server that never send anything.

    floodclients.py PORT RATE SECONDS HOLD [random] [XML]

Opens connections to 127.0.0.1:PORT at RATE a second, evenly paced, for SECONDS (so at
most RATE x SECONDS of them), and sends nothing on any. Each is kept until the server
closes it (end of stream or reset) or until HOLD seconds after its opening, then closed
(HOLD 0: at once). With "random" each comes from a random address of 127/8. With XML
each sends it as a connect request (a kind-2 frame) once connected, and what the server
sends is read and dropped.
Prints "STARTED" once the first is opening, "OPENED n CLOSED m" every second (m: those the
server closed) and "DONE" at the end, when every connection left is closed. SIGTERM ends
the flood early, with the same last lines.
"""
import errno
import os
import random
import resource
import select
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import frame  # noqa: E402


def main():
    port, rate, seconds, hold = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    scattered = "random" in sys.argv[5:]
    request = next((frame(2, a.encode()) for a in sys.argv[5:] if a != "random"), None)
    _, most = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (most, most))
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    poller = select.poll()
    held = {}  # descriptor -> (socket, opened at)
    opened = closed = 0
    start = time.monotonic()
    report = start + 1
    print("STARTED", flush=True)
    while True:
        now = time.monotonic()
        if now - start >= seconds or stop:
            break
        if now >= report:
            print("OPENED %d CLOSED %d" % (opened, closed), flush=True)
            report += 1
        due = start + opened / rate
        if now >= due:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if scattered:
                s.bind(("127.%d.%d.%d" % (random.randrange(256), random.randrange(256), random.randrange(1, 255)), 0))
            if request is None:
                s.setblocking(False)
                err = s.connect_ex(("127.0.0.1", port))
            else:
                # Connected first (on loopback at once), so that the request goes out whole.
                s.settimeout(1)
                err = s.connect_ex(("127.0.0.1", port))
                try:
                    if err == 0:
                        s.sendall(request)
                except OSError:
                    err = errno.ECONNRESET
                s.setblocking(False)
            if err not in (0, errno.EINPROGRESS):
                s.close()
            else:
                held[s.fileno()] = (s, now)
                poller.register(s.fileno(), select.POLLIN)
            opened += 1
            continue
        for fd, _ in poller.poll(max(0.0, min(due - now, 0.01)) * 1000):
            s = held[fd][0]
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                poller.unregister(fd)
                del held[fd]
                s.close()
                closed += 1
        for fd, (s, at) in list(held.items()):
            if now - at < hold:
                break  # in the order opened
            poller.unregister(fd)
            del held[fd]
            s.close()
    for s, _ in held.values():
        s.close()
    print("OPENED %d CLOSED %d" % (opened, closed), flush=True)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
