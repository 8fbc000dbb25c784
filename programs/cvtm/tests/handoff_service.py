#!/usr/bin/python3
"""A socket service that takes task hand-offs, for the task manager's tests.

    handoff_service.py OUT MODE

Listens on a free loopback port and prints "PORT <n>". For each connection it reads one
frame, appends its text to OUT as one line, and answers as MODE says: "yes", "no" (the
attribute received with that value), "noattr" (a CVTM element without it), "other" (an
element of another name), "garbage" (text that is no XML), "nodes" (a refusal of 20,000
child elements), "bigother" (an element of another name with a 1,000,000-byte attribute),
"close" (closes without an answer) or "silent" (keeps the connection open and never
answers).
"""
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import read_frame, send_text  # noqa: E402

out, mode = sys.argv[1], sys.argv[2]
answers = {
    "yes": '<CVTM received="yes"/>',
    "no": '<CVTM received="no"/>',
    "noattr": "<CVTM/>",
    "other": '<OTHER received="yes"/>',
    "garbage": "this is <not xml",
    "nodes": '<CVTM received="no">' + "<X/>" * 20000 + "</CVTM>",
    "bigother": '<OTHER received="yes" A="' + "a" * 1000000 + '"/>',
}
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print("PORT %d" % listener.getsockname()[1], flush=True)
held = []


def serve(conn):
    data = read_frame(conn)
    if data is None:
        conn.close()
        return
    payload = data[8:]
    with open(out, "a") as f:
        f.write(payload.decode("latin-1") + "\n")
    if mode == "silent":
        held.append(conn)
        return
    if mode in answers:
        send_text(conn, answers[mode])
    conn.close()


while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
