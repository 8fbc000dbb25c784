#!/usr/bin/env python3
"""A remote data server that records what the local data server forwards to it.

    recording_remote.py TESTING_DIR

It listens on a free loopback port and prints "PORT <n>". It takes one connection: the
first text frame (the forwarding server's log-in) is answered DONE, the next one is printed
as "QUERY <text as JSON>" and answered with an empty data set; then it waits (bounded) for
the connection to close and prints "END".
"""
import json
import socket
import sys

sys.path.insert(0, sys.argv[1])
from frames import read_text, send_text  # noqa: E402

WAIT = 60.0  # seconds; reached only when something is wrong


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(WAIT)
    login = read_text(conn)
    print("LOGIN " + json.dumps("Password" in (login or "")), flush=True)
    send_text(conn, '<RESPONSE><DONE SessionId="S-1"/></RESPONSE>')
    query = read_text(conn)
    print("QUERY " + json.dumps(query), flush=True)
    send_text(conn, '<RESPONSE><DATASET/></RESPONSE>')
    try:
        while read_text(conn) is not None:
            send_text(conn, '<RESPONSE><DONE/></RESPONSE>')
    except (OSError, ValueError):
        pass
    print("END", flush=True)


if __name__ == "__main__":
    main()
