"""A stand-in data server for scenario requests, independent of the code under test.

    scenario_server.py REPLY...

Listens on loopback and prints "PORT <n>". Every connection is logged in; every query that
follows is printed as "QUERY <text>" (on one line) and answered with the next REPLY file's
text, in order; once the files are used up, queries get no answer.
"""
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import frame, read_text  # noqa: E402

DONE = '<RESPONSE><DONE SessionId="S-1"/></RESPONSE>'
replies = list(sys.argv[1:])
lock = threading.Lock()


def serve(conn):
    with conn:
        login = read_text(conn)
        if login is None:
            return
        conn.sendall(frame(4, DONE.encode("latin-1")))
        while True:
            query = read_text(conn)
            if query is None:
                return
            with lock:
                print("QUERY " + query.replace("\n", " "), flush=True)
                reply = replies.pop(0) if replies else None
            if reply is not None:
                with open(reply, encoding="latin-1") as f:
                    conn.sendall(frame(4, f.read().encode("latin-1")))


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print("PORT %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
