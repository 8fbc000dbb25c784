#!/usr/bin/env python3
"""One connection to an event server from each of several source addresses, each sending
nothing and opened again a tenth of a second after the server closes it.

    holders.py HOST PORT SECONDS FIRST COUNT

The sources are COUNT addresses from FIRST up (FIRST's last number counted on). Runs for
SECONDS (or until SIGTERM), then closes them all. Prints "HOLDING n" once every one is open, then at the end
"OPENED n CLOSED m" (m: those the server closed) and "DONE".
"""
import ipaddress
import select
import signal
import socket
import sys
import time


def main():
    host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    first, count = ipaddress.ip_address(sys.argv[4]), int(sys.argv[5])
    sources = [str(first + i) for i in range(count)]
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    held = {}  # descriptor -> (socket, source)
    opened = closed = 0

    def open_from(source):
        nonlocal opened
        while True:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.bind((source, 0))
                s.connect((host, port))
            except OSError:
                s.close()
                time.sleep(0.05)
                continue
            held[s.fileno()] = (s, source)
            opened += 1
            return

    for source in sources:
        open_from(source)
    print("HOLDING %d" % len(held), flush=True)
    end = time.monotonic() + seconds
    due = []  # (when, source) to open again
    while time.monotonic() < end and not stop:
        now = time.monotonic()
        for when, source in [d for d in due if d[0] <= now]:
            due.remove((when, source))
            open_from(source)
        ready, _, _ = select.select([s for s, _ in held.values()], [], [], 0.02)
        for s in ready:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            _, source = held.pop(s.fileno())
            s.close()
            closed += 1
            due.append((time.monotonic() + 0.1, source))
    for s, _ in held.values():
        s.close()
    print("OPENED %d CLOSED %d" % (opened, closed), flush=True)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
