#!/usr/bin/env python3
"""Holds places of a data server: logged-in connections that then send nothing.

    ds_holders.py PORT COUNT USER PASSWORD

Opens COUNT connections to 127.0.0.1:PORT one after the other and logs each in as USER
with PASSWORD. A connection that is refused (the server's places are still held by
another client for a moment) is closed and tried again, for up to 60 seconds. Prints
"HELD n" once all COUNT are logged in ("FAILED text" when not), then keeps them open
until it is ended by a signal.
"""
import os
import socket
import sys
import time
from xml.sax.saxutils import quoteattr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import frame, read_text  # noqa: E402


def login(port, user, password):
    """A logged-in connection, or None with the server's answer."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    request = '<QUERY Type="USER"><LOGIN Name=%s Password=%s/></QUERY>' % (
        quoteattr(user), quoteattr(password))
    s.sendall(frame(4, request.encode("latin-1")))
    answer = read_text(s)
    if answer is not None and "<DONE" in answer and "<ERROR" not in answer:
        return s, answer
    s.close()
    return None, answer


def main():
    port, count, user, password = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
    held = []
    last = ""
    end = time.time() + 60
    while len(held) < count and time.time() < end:
        try:
            s, answer = login(port, user, password)
        except (OSError, ValueError) as e:
            s, answer = None, str(e)
        if s is None:
            last = answer or "no answer"
            time.sleep(0.2)
            continue
        held.append(s)
    if len(held) < count:
        print("FAILED " + last, flush=True)
    else:
        print("HELD %d" % len(held), flush=True)
    while True:
        time.sleep(60)


if __name__ == "__main__":
    main()
