#!/usr/bin/env python3
"""A stand-in data server for the process manager's tests, written with Python's socket,
threading, json and zlib modules only.

    ds_peer.py PORT SCENARIO [RECORD]

It listens on 127.0.0.1:PORT (0: a free port, printed first as "PORT n"), serves every
connection on a thread of its own until it is ended by a signal, and appends each text
frame it receives to RECORD as one JSON line {"conn": n, "text": ...} (to standard
output as "Q <json>" without RECORD). A log-in (a USER query) is answered
<RESPONSE><DONE SessionId="S-17"/></RESPONSE>, a DB query with one row, an ADMIN query
with its status. Scenarios change that:

    healthy   the answers above
    silent    no answer to anything
    mute      the log-in is answered, nothing after it
    error     DB and ADMIN queries get an ERROR answer (Message "probe refused")
    donetop   the log-in answer is <DONE SessionId="S-17"/>
    nodone    the log-in answer is <RESPONSE/>
    refused   the log-in is answered with an ERROR, as a data server whose places are
              all held answers a new connection
    badlogin  the log-in is answered with an ERROR "Login Failed", as to a wrong password
    garbage   DB and ADMIN queries get text that is no XML
    close     the connection is closed after a DB or ADMIN query
    type5     every answer is a compressed (type 5) frame
    trickle   every answer is sent one byte a second
"""
import json
import os
import signal
import socket
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import frame, read_text  # noqa: E402

LOGIN_ANSWER = '<RESPONSE><DONE SessionId="S-17"/></RESPONSE>'
DB_ANSWER = '<RESPONSE><RESULT><ROW>2026-12-28 08:00:00</ROW></RESULT></RESPONSE>'
ADMIN_ANSWER = '<RESPONSE><ADMIN Status="running"/></RESPONSE>'
ERROR_ANSWER = '<RESPONSE><ERROR Message="probe refused"/></RESPONSE>'
REFUSED_ANSWER = '<RESPONSE><ERROR Message="Connection refused - too many connections"/></RESPONSE>'
BAD_LOGIN_ANSWER = '<RESPONSE><ERROR Message="Login Failed"/></RESPONSE>'

lock = threading.Lock()
counter = [0]


def record(path, conn, text):
    line = json.dumps({"conn": conn, "text": text})
    with lock:
        if path:
            with open(path, "a") as f:
                f.write(line + "\n")
        else:
            print("Q " + line, flush=True)


def answer_for(scenario, text):
    """The answer text, None for no answer, or "CLOSE"."""
    if scenario == "silent":
        return None
    if scenario == "mute":
        return LOGIN_ANSWER if text.startswith('<QUERY Type="USER">') else None
    if text.startswith('<QUERY Type="USER">'):
        if scenario == "donetop":
            return '<DONE SessionId="S-17"/>'
        if scenario == "nodone":
            return "<RESPONSE/>"
        if scenario == "refused":
            return REFUSED_ANSWER
        if scenario == "badlogin":
            return BAD_LOGIN_ANSWER
        return LOGIN_ANSWER
    if scenario == "error":
        return ERROR_ANSWER
    if scenario == "garbage":
        return "this is <not xml"
    if scenario == "close":
        return "CLOSE"
    if text.startswith('<QUERY Type="DB"'):
        return DB_ANSWER
    if text.startswith('<QUERY Type="ADMIN"'):
        return ADMIN_ANSWER
    return "<RESPONSE/>"


def serve(conn, number, scenario, path):
    try:
        while True:
            try:
                text = read_text(conn)
            except ValueError:
                return
            if text is None:
                return
            record(path, number, text)
            reply = answer_for(scenario, text)
            if reply is None:
                continue
            if reply == "CLOSE":
                return
            data = reply.encode("latin-1")
            if scenario == "type5":
                out = frame(5, zlib.compress(data))
            else:
                out = frame(4, data)
            if scenario == "trickle":
                for i in range(len(out)):
                    conn.sendall(out[i:i + 1])
                    time.sleep(1.0)
            else:
                conn.sendall(out)
    except OSError:
        return
    finally:
        conn.close()


def main():
    # A process manager runs its children with its signal mask; the peer ends on SIGTERM.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    port, scenario = int(sys.argv[1]), sys.argv[2]
    path = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    if port == 0:
        print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        with lock:
            counter[0] += 1
            number = counter[0]
        threading.Thread(target=serve, args=(conn, number, scenario, path), daemon=True).start()


if __name__ == "__main__":
    main()
