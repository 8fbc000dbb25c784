#!/usr/bin/env python3
"""A local data server for the remote-server tests, standing in for the one that forwards
queries to its peers: framed XML over loopback, Python's socket module only.

It listens on a free loopback port and prints "PORT <n>", answers log-ins with DONE, and
answers the first DB query with a one-row data set. It then prints "QUERY <hex of the
query text>" and ends when the client closes. Every wait is bounded.
"""
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import frame, read_text  # noqa: E402

WAIT = 20.0
DONE = '<RESPONSE><DONE SessionId="S-5"/></RESPONSE>'
REPLY = ('<RESPONSE><DATASET Separator="|"><SCHEMA><CLASS Name="Table1"><ID/>'
         '<DATAMEMBER Name="answer" Type="STRING"/></CLASS></SCHEMA><DATA>'
         '<OBJECT Id="1" Class="Table1"><![CDATA[forwarded]]></OBJECT></DATA></DATASET>'
         '</RESPONSE>')


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    conn.settimeout(WAIT)
    query = None
    while True:
        text = read_text(conn)
        if text is None:
            break
        if 'Type="USER"' in text:
            conn.sendall(frame(4, DONE.encode("latin-1")))
        elif query is None:
            query = text
            conn.sendall(frame(4, REPLY.encode("latin-1")))
        else:
            conn.sendall(frame(4, DONE.encode("latin-1")))
    print("QUERY %s" % (query or "").encode("latin-1").hex(), flush=True)


if __name__ == "__main__":
    main()
