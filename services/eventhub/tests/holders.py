#!/usr/bin/env python3
"""One connection to an event server from each of several source addresses, each sending
nothing and opened again when the server closes it.

    holders.py HOST PORT SECONDS FIRST COUNT DEADLINE PERIOD

The sources are COUNT addresses from FIRST up (FIRST's last number counted on), their
first connections opened one after another over DEADLINE seconds, so that their deadlines
come apart. A connection the server closes DEADLINE seconds or more after its opening (at its deadline)
is opened again at once; one it closes sooner (refused, or closed for another's newcomer)
at its address's next turn, every PERIOD seconds at a phase of its own. Runs for SECONDS
(or until SIGTERM), then closes them all. Prints "HOLDING n" once each has been opened, then
at the end "OPENED n CLOSED m" (m: those the server closed) and "DONE".
"""
import ipaddress
import random
import select
import signal
import socket
import sys
import time


def main():
    host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    first, count = ipaddress.ip_address(sys.argv[4]), int(sys.argv[5])
    deadline, period = float(sys.argv[6]), float(sys.argv[7])
    sources = [str(first + i) for i in range(count)]
    phase = {source: random.uniform(0, period) for source in sources}
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    held = {}  # descriptor -> (socket, source, opened at)
    opened = closed = 0
    ever = set()  # the sources opened once

    def open_from(source):
        nonlocal opened
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind((source, 0))
            s.connect((host, port))
        except OSError:
            s.close()
            return False
        held[s.fileno()] = (s, source, time.monotonic())
        opened += 1
        ever.add(source)
        return True

    start = time.monotonic()
    due = [(start + i * deadline / count, source) for i, source in enumerate(sources)]  # (when, source) to open
    printed = False
    end = start + seconds
    while time.monotonic() < end and not stop:
        now = time.monotonic()
        for when, source in [d for d in due if d[0] <= now]:
            due.remove((when, source))
            if not open_from(source):
                due.append((now + 0.1, source))
        if not printed and len(ever) == count:
            print("HOLDING %d" % count, flush=True)
            printed = True
        ready, _, _ = select.select([h[0] for h in held.values()], [], [], 0.02)
        for s in ready:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            _, source, at = held.pop(s.fileno())
            s.close()
            closed += 1
            now = time.monotonic()
            if now - at >= deadline:
                due.append((now, source))
            else:
                turns = int((now - start - phase[source]) // period) + 1
                due.append((start + phase[source] + max(turns, 0) * period, source))
    for s, _, _ in held.values():
        s.close()
    print("OPENED %d CLOSED %d" % (opened, closed), flush=True)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
