#!/usr/bin/env python3
"""A client of the data server's USER requests, with Python's socket module and
xml.etree only, reading the answers as an outside client does.

    user_client.py PORT STEPS.json

STEPS is a list of {"conn": NAME, "send": TEXT} (the request on connection NAME, opened
at its first use). For each step one line "STEP <i> <json>" with the answer read by
xml.etree: "root" (element name), "status", "error" (the ERROR element's Message), "done"
(a DONE element in the answer), "bookmarks" (the whole text of BOOKMARKS, or null),
"notices" (type-0 texts before the answer), "raw". Then "END".
"""
import json
import os
import socket
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

port = int(sys.argv[1])
with open(sys.argv[2]) as f:
    steps = json.load(f)
connections = {}


def answer(s):
    notices = []
    while True:
        data = frames.read_frame(s)
        if data is None:
            return None, notices
        if data[0] == 0:
            notices.append(data[8:].decode("latin-1"))
            continue
        if data[0] == 8:
            continue
        return data[8:].decode("latin-1"), notices


for i, step in enumerate(steps):
    name = step["conn"]
    if name not in connections:
        connections[name] = socket.create_connection(("127.0.0.1", port), timeout=30)
    s = connections[name]
    frames.send_text(s, step["send"])
    text, notices = answer(s)
    found = {"root": None, "status": None, "error": None, "done": False, "bookmarks": None,
             "notices": notices, "raw": text}
    if text is not None:
        try:
            root = ET.fromstring(text)
            found["root"] = root.tag
            found["status"] = root.get("Status")
            error = root.find(".//ERROR")
            if error is not None:
                found["error"] = error.get("Message") or "".join(error.itertext())
            found["done"] = root.tag == "DONE" or root.find(".//DONE") is not None
            b = root if root.tag == "BOOKMARKS" else root.find(".//BOOKMARKS")
            if b is not None:
                found["bookmarks"] = "".join(b.itertext())
        except ET.ParseError as e:
            found["root"] = "unparsed: %s" % e
    print("STEP %d %s" % (i, json.dumps(found)), flush=True)
for s in connections.values():
    s.close()
print("END", flush=True)
