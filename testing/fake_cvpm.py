#!/usr/bin/env python3
"""The stand-in process manager (cvpm) of the tests, written with Python's socket and
struct modules only.

    fake_cvpm.py [--clients N] [--connect-answer TEXT] [--answer-on PREFIX] [--push STEP]...
                 [--batch-answer TEXT]... ANSWER...

It listens on a free loopback port and prints "PORT <n>". It accepts N clients (default 1)
one after the other, and prints every text frame a client sends as a line
"FRAME <seconds since the connection> <the text as JSON>". A CONNECT is answered with
--connect-answer (default <RESPONSE Result="OK"/>), then the --push steps run in order
(first client only): "wait:PATH" waits until the file exists, "sleep:SECONDS" pauses, and
any other step is an answer sent unasked (a command of the manager's). Each frame that
begins with --answer-on (default <COMMAND Type="BlockOnDataLoad") gets the next ANSWER (the
last one repeats). An answer (also the connect answer and a pushed step) is "silence":
nothing is sent; "close": the stand-in closes the connection, prints "CLOSE" and goes on
with the next client; "raw:HEX": those bytes as they stand (a frame of the test's making);
"frames:JSON": each text of the JSON list in a text frame of its own; any other text: sent
as it stands in one text frame. A batch of a dependency table (a frame whose root element
carries More) gets the next --batch-answer (the last one repeats; default
<RESPONSE Result="OK" Blocked="0"/>).
Every QUERY's rows are decoded as cvpm's dependency reader does: each OBJECT's CDATA
record split at TAB into task id, key, start, end and loader source id (times
"%Y/%m/%d %H:%M:%S"), printed as a line "RECORD <the fields as a JSON list>", or
"BADRECORD <the record as JSON>" when it is not such a record. When a client's connection
ends it prints "END"; a client silent for too long ends the stand-in with "TIMEOUT" and
exit status 1. Every wait is bounded.
"""
import argparse
import datetime
import json
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frames import read_text, send_text  # noqa: E402

WAIT = 120.0  # seconds; reached only when something is wrong


def answer(conn, text):
    """Sends the answer; False when it closed the connection."""
    if text == "silence":
        return True
    if text == "close":
        conn.shutdown(socket.SHUT_RDWR)
        print("CLOSE", flush=True)
        return False
    if text.startswith("raw:"):
        conn.sendall(bytes.fromhex(text[4:]))
    elif text.startswith("frames:"):
        for t in json.loads(text[7:]):
            send_text(conn, t)
    else:
        send_text(conn, text)
    return True


BATCH = re.compile(r"<[A-Za-z]+\b[^>]*\sMore=")


RECORD = re.compile(r"<OBJECT\b[^>]*>\s*<!\[CDATA\[(.*?)\]\]>\s*</OBJECT>", re.S)


def decode_records(query):
    for record in RECORD.findall(query):
        fields = record.split("\t")
        try:
            if len(fields) != 5:
                raise ValueError("fields: %d" % len(fields))
            int(fields[0])
            int(fields[4])
            for t in fields[2:4]:
                datetime.datetime.strptime(t, "%Y/%m/%d %H:%M:%S")
        except ValueError:
            print("BADRECORD %s" % json.dumps(record), flush=True)
            continue
        print("RECORD %s" % json.dumps(fields), flush=True)


def push(conn, steps):
    """Runs the steps after the connect answer; False when one closed the connection."""
    for step in steps:
        verb, _, arg = step.partition(":")
        if verb == "wait":
            end = time.monotonic() + WAIT
            while not os.path.exists(arg) and time.monotonic() < end:
                time.sleep(0.05)
        elif verb == "sleep":
            time.sleep(float(arg))
        elif not answer(conn, step):
            return False
    return True


def serve(conn, options, state):
    """One client until it closes (True) or stays silent too long (False)."""
    conn.settimeout(WAIT)
    start = time.monotonic()
    while True:
        try:
            text = read_text(conn)
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        if text is None:
            return True
        print("FRAME %.3f %s" % (time.monotonic() - start, json.dumps(text)), flush=True)
        if text.startswith("<CONNECT"):
            if not answer(conn, options.connect_answer):
                return True
            steps, options.push = options.push, []
            if not push(conn, steps):
                return True
        elif text.startswith("<QUERY"):
            decode_records(text)
        if BATCH.match(text):
            batches = options.batch_answer or ['<RESPONSE Result="OK" Blocked="0"/>']
            state["batches"] += 1
            if not answer(conn, batches[min(state["batches"] - 1, len(batches) - 1)]):
                return True
        if text.startswith(options.answer_on):
            answers = options.answers
            state["answered"] += 1
            if not answer(conn, answers[min(state["answered"] - 1, len(answers) - 1)]):
                return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=1)
    parser.add_argument("--connect-answer", default='<RESPONSE Result="OK"/>')
    parser.add_argument("--answer-on", default='<COMMAND Type="BlockOnDataLoad"')
    parser.add_argument("--push", action="append", default=[])
    parser.add_argument("--batch-answer", action="append", default=[])
    parser.add_argument("answers", nargs="*")
    options = parser.parse_args()
    if not options.answers:
        options.answers = ['<RESPONSE Result="OK"/>']
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    state = {"answered": 0, "batches": 0}
    for _ in range(options.clients):
        try:
            conn, _ = server.accept()
        except socket.timeout:
            print("TIMEOUT", flush=True)
            sys.exit(1)
        with conn:
            if not serve(conn, options, state):
                print("TIMEOUT", flush=True)
                sys.exit(1)
        print("END", flush=True)


if __name__ == "__main__":
    main()
