#!/usr/bin/env python3
"""Clients of cvpm's rendezvous for the tests, written with Python's socket module.

    rendezvous_clients.py PORT refuse TEXT...
        For each TEXT: connects, sends it as one text frame and prints "closed" when cvpm
        closes the connection, or "answered " + the first answer when one comes instead.
    rendezvous_clients.py PORT crowd N
        N clients connect as "pmlink" at once; each sends a command (a start-all, a
        status, a stop of one service) or nothing, and closes without reading its answers,
        some right after their CONNECT. Prints "ok" once every one has closed.

Every wait is bounded; a failure prints "FAIL: ..." and exits 1.
"""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import read_text, send_text  # noqa: E402

WAIT = 20.0


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.settimeout(WAIT)
    return s


def refuse(port, texts):
    for text in texts:
        s = connect(port)
        send_text(s, text)
        answer = read_text(s)
        if answer is None:
            print("closed", flush=True)
        else:
            print("answered " + answer, flush=True)
        s.close()


def crowd(port, n):
    commands = ['<COMMAND Action="start" Set="all"/>', '<COMMAND Action="status"/>',
                '<COMMAND Action="stop" Set="sa"/>', None]
    clients = [connect(port) for _ in range(n)]
    for i, s in enumerate(clients):
        send_text(s, '<CONNECT Type="transient" Process="pmlink" Pid="%d"/>' % (1000 + i))
    for i, s in enumerate(clients):
        if read_text(s) != '<RESPONSE Result="OK"/>':
            raise OSError("client %d was not welcomed" % i)
        command = commands[i % len(commands)]
        if command:
            send_text(s, command)
        s.close()
    print("ok", flush=True)


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    try:
        if mode == "refuse":
            refuse(port, sys.argv[3:])
        else:
            crowd(port, int(sys.argv[3]))
    except (OSError, ValueError) as e:
        print("FAIL: %s" % e, flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
