"""A stand-in data server for dictionary queries, independent of the code under test.

    dd_server.py answer DOCUMENT   logs the client in, reads one query (it must be a QUERY
                                   of type "DD"), answers with the file's text
    dd_server.py silent            logs the client in, reads the query, never answers

It prints "PORT <n>" first, then "QUERY" followed by the received query on one line.
"""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import closed_by_peer, frame, read_text  # noqa: E402

LOGIN = '<QUERY Type="USER"> <LOGIN Name="system"/></QUERY>'
DONE = '<RESPONSE><DONE SessionId="S-1"/></RESPONSE>'


def main():
    mode = sys.argv[1]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(30)
    print("PORT %d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(30)
    if read_text(conn) != LOGIN:
        print("FAIL: no login", flush=True)
        return 1
    conn.sendall(frame(4, DONE.encode("latin-1")))
    query = read_text(conn)
    print("QUERY " + (query or "").replace("\n", " "), flush=True)
    if mode == "answer":
        with open(sys.argv[2], encoding="latin-1") as f:
            conn.sendall(frame(4, f.read().encode("latin-1")))
    closed_by_peer(conn)
    return 0


sys.exit(main())
