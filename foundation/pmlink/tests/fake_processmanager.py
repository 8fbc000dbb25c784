#!/usr/bin/env python3
"""A stand-in process manager for the client tests: framed XML over loopback, written with
Python's socket module only.

    fake_processmanager.py PID

It listens on a free loopback port, prints "PORT <n>", checks what the client sends and
answers, then prints "ok", or "FAIL: ..." with exit status 1. Every wait is bounded.
"""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "sockipc", "tests"))
from frames import closed_by_peer, frame, read_text  # noqa: E402

WAIT = 20.0  # seconds; reached only when something is wrong


class Fail(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Fail(what)


def send_text(conn, text):
    conn.sendall(frame(4, text.encode("latin-1")))


def session(server, pid):
    conn, _ = server.accept()
    conn.settimeout(WAIT)
    hello = read_text(conn)
    expect(hello is not None, "no CONNECT came")
    expected = '<CONNECT Type="transient" Process="loader" Pid="%s"/>\n' % pid
    expect(hello == expected, "CONNECT was %r, expected %r" % (hello, expected))
    send_text(conn, '<RESPONSE Result="OK" Message="welcome"/>')
    activity = read_text(conn)
    expect(activity == '<COMMAND Type="Name" Activity="loading &quot;a.dat&quot;"/>\n',
           "activity report was %r" % activity)
    command = read_text(conn)
    expect(command == '<COMMAND Action="status"/>', "command was %r" % command)
    send_text(conn, '<RESPONSE Result="DONE">all done</RESPONSE>')
    send_text(conn, '<RESPONSE Result="FAIL" Message="no such service"/>')
    send_text(conn, '<STATUS Result="OK"/>')
    expect(closed_by_peer(conn), "the client did not close the connection")


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    try:
        session(server, sys.argv[1])
    except (Fail, OSError, ValueError) as e:
        print("FAIL: %s" % e, flush=True)
        sys.exit(1)
    print("ok", flush=True)


if __name__ == "__main__":
    main()
