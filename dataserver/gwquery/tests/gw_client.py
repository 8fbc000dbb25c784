#!/usr/bin/env python3
"""A client of the data server's port for the gateway query tests (Python's socket module
only).

    gw_client.py PORT STEP...

Each STEP is "N:REQUEST" (send REQUEST on connection N, opened on first use, and print
"ANSWER N <json text>"), "N:-REQUEST" (send it and close the connection without reading),
or "sleep:SECONDS". Prints "END" at the end.
"""
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

port = int(sys.argv[1])
connections = {}


def connection(n):
    if n not in connections:
        connections[n] = socket.create_connection(("127.0.0.1", port), timeout=60)
    return connections[n]


for step in sys.argv[2:]:
    head, _, request = step.partition(":")
    if head == "sleep":
        time.sleep(float(request))
        continue
    if request.startswith("-"):
        s = connection(head)
        frames.send_text(s, request[1:])
        s.close()
        del connections[head]
        continue
    s = connection(head)
    frames.send_text(s, request)
    data = frames.read_frame(s)
    text = None if data is None else data[8:].decode("latin-1")
    print("ANSWER %s %s" % (head, json.dumps(text)), flush=True)
for s in connections.values():
    s.close()
print("END", flush=True)
