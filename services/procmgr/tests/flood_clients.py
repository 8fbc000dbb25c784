#!/usr/bin/env python3
"""A flood of silent connections to cvpm for the tests, written with Python's socket, select
and resource modules.

    flood_clients.py PORT RATE SECONDS

Opens RATE connections a second to 127.0.0.1:PORT for SECONDS seconds and sends nothing on
any of them; each stays open until cvpm closes it (then it is closed here too). Prints
"flooding" once the first second's connections are opened, and at the end "opened N, closed
by cvpm C, open at most H"; then closes what is left and exits. Its own descriptor limit is
raised to its hard limit first.
"""
import errno
import resource
import select
import socket
import sys
import time


def main():
    port, rate, seconds = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    poller = select.epoll()
    open_ = {}
    opened = closed = most = 0
    begun = time.monotonic()
    told = False
    while True:
        now = time.monotonic()
        if now - begun >= seconds:
            break
        # The connections due by now, each its own socket.
        due = int((now - begun) * rate) - opened
        for _ in range(max(0, due)):
            if len(open_) >= hard - 64:
                break
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            err = s.connect_ex(("127.0.0.1", port))
            if err not in (0, errno.EINPROGRESS):
                s.close()
                continue
            open_[s.fileno()] = s
            poller.register(s.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
            opened += 1
        most = max(most, len(open_))
        if not told and now - begun >= 1.0:
            print("flooding", flush=True)
            told = True
        for fd, _ in poller.poll(0.005):
            s = open_.pop(fd, None)
            if s is None:
                continue
            poller.unregister(fd)
            s.close()
            closed += 1
    print("opened %d, closed by cvpm %d, open at most %d" % (opened, closed, most), flush=True)
    for s in open_.values():
        s.close()


if __name__ == "__main__":
    main()
