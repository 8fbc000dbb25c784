#!/usr/bin/env python3
"""A data server for the report engine's instance-name fetch: framed XML over loopback,
written with Python's socket and xml modules only.

    instancenames_peer.py MODE FAILURES CONNECTIONS [WAIT]

It listens on a free loopback port, prints "PORT <n>" and takes CONNECTIONS connections,
one after the other. Each is logged in (any USER log-in, answered with a session id) and
gets one GATEWAY query. The first FAILURES queries fail by MODE:
    error   answered with an ERROR element
    cut     a reply frame cut off in the middle, then the connection closed
    silent  never answered (the client gives up and closes)
the later ones are answered with the rows "3|North" and "4|South". Each query's arrival is
printed at once as "QUERY <n>"; at the end each query is printed as "Q <json>", and what its
XML reader sees as "N <json>" (the class name) and "E <json>" (the ReportName expression);
then "ok", or "FAIL: ..." with exit status 1.
"""
import json
import os
import socket
import struct
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
from frames import frame, read_text  # noqa: E402

WAIT = 30.0  # seconds; reached only when something is wrong (WAIT: another bound)

ROWS = ["3|North", "4|South"]


def answer(conn, text):
    conn.sendall(frame(4, text.encode("latin-1")))


def data_set(rows):
    body = "".join('<OBJECT Id="%d" Class="Cell"><![CDATA[%s]]></OBJECT>' % (i, r)
                   for i, r in enumerate(rows, 1))
    return ('<RESPONSE><DATASET Separator="|"><SCHEMA><CLASS Name="Cell"><ID/>'
            '<DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="ReportName" Type="STRING"/>'
            '</CLASS></SCHEMA><DATA>%s</DATA></DATASET></RESPONSE>' % body)


def wait_closed(conn):
    try:
        while conn.recv(4096):
            pass
    except (ConnectionResetError, socket.timeout):
        pass


def main():
    global WAIT
    mode, failures, connections = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if len(sys.argv) > 4:
        WAIT = float(sys.argv[4])
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    out = []
    try:
        for n in range(connections):
            conn, _ = server.accept()
            conn.settimeout(WAIT)
            login = read_text(conn)
            if login is None or not login.startswith('<QUERY Type="USER">') or "<LOGIN" not in login:
                raise ValueError("log-in was %r" % login)
            answer(conn, '<RESPONSE><DONE SessionId="S-25"/></RESPONSE>')
            query = read_text(conn)
            if query is None:
                raise ValueError("no query on connection %d" % (n + 1))
            print("QUERY %d" % (n + 1), flush=True)
            out.append("Q " + json.dumps(query))
            root = ET.fromstring(query)
            cls = root.find("CLASS")
            member = [m for m in cls.findall("DATAMEMBER") if m.get("Name") == "ReportName"][0]
            out.append("N " + json.dumps(cls.get("Name")))
            out.append("E " + json.dumps((member.text or "").strip()))
            if n < failures and mode == "error":
                answer(conn, '<RESPONSE><ERROR Message="gateway query %d refused"/></RESPONSE>' % (n + 1))
            elif n < failures and mode == "cut":
                payload = data_set(ROWS).encode("latin-1")
                conn.sendall(bytes([4, 0, 0, 0]) + struct.pack(">i", len(payload)) + payload[:20])
                conn.close()
                continue
            elif n < failures and mode == "silent":
                wait_closed(conn)
                conn.close()
                continue
            else:
                answer(conn, data_set(ROWS))
            wait_closed(conn)
            conn.close()
    except Exception as e:  # noqa: BLE001
        print("\n".join(out))
        print("FAIL: %s" % e, flush=True)
        sys.exit(1)
    print("\n".join(out))
    print("ok", flush=True)


if __name__ == "__main__":
    main()
