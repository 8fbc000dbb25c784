#!/usr/bin/env python3
"""A client of a data server's port for requests of unusual shapes and sizes, written from
the protocol with Python's socket and zlib modules only.

    ds_bounds.py PORT STEP...

Steps, run in order on one connection:
    send:TEXT          one type-4 frame holding TEXT
    sendz:TEXT         one type-5 frame holding TEXT compressed
    gen:KIND:N         one type-4 frame of a made request (below); genz:KIND:N compressed
    lines:N:TEXT       N type-4 frames, each holding TEXT
    genlines:N:KIND:M  N type-4 frames, each holding the made request KIND of M
    read               the next frame: "FRAME <type> <json of its first 400 characters>"
                       ("EOF" when the connection ended)
    frames:N           N frames: "FRAMES <count> ERRORS <error answers among them>"
    eof                "EOF" when the server closes the connection within 30 s, else "OPEN"
    waitfile:PATH      waits (up to 120 s) until the file exists
    login:USER:PASS    a USER LOGIN: "LOGIN <json of the answer's first 200 characters>"
    print:TEXT         prints TEXT
    refused:N:KIND:M:PATTERN
                       up to N times, 50 ms apart: sends the made request KIND of M and
                       reads its answer, until an answer holds PATTERN; "REFUSED <try>" or
                       "NOT REFUSED <last answer>"

Made requests (KIND, N):
    elements   an ADMIN query holding N empty elements
    list       a QUERYLIST of N small ADMIN queries
    ffe        a parenthesised ADMIN request of N sub-entries
    ffevalues  a parenthesised ADMIN request of N values
    idvalues   one free-text ID line of N values
    setvalue   one free-text SET_VALUE line of one value of N bytes
    laughs     a document whose entities expand to 16^5 (about a million) elements
    pad        an ADMIN query with an attribute of N bytes
    padded     an ADMIN query with N more empty elements
    bulk       a bulk insert of N rows (ID, NAME) into the table bounds_rows, each row an
               OBJECT with a Class attribute and CDATA, as the system's own clients write them

Ends with "END".
"""
import json
import os
import socket
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

ADMIN = '<QUERY Type="ADMIN"><CLASS Name="DataServer"><DATAMEMBER Name="PortNumber"/></CLASS></QUERY>'


def made(kind, n):
    if kind == "elements":
        return '<QUERY Type="ADMIN">' + "<X/>" * n + "</QUERY>"
    if kind == "list":
        return "<QUERYLIST>" + ADMIN * n + "</QUERYLIST>"
    if kind == "ffe":
        return "(ADMIN q" + " (X)" * n + ")"
    if kind == "ffevalues":
        return "(ADMIN q" + " a" * n + ")"
    if kind == "idvalues":
        return "ID" + " v" * n
    if kind == "setvalue":
        return "SET_VALUE A " + "h" * n
    if kind == "laughs":
        text = '<!DOCTYPE Q [<!ENTITY a "<X/>">'
        previous = "a"
        for name in "bcdef":
            text += '<!ENTITY %s "%s">' % (name, ("&%s;" % previous) * 16)
            previous = name
        return text + ']><QUERY Type="ADMIN">&%s;</QUERY>' % previous
    if kind == "pad":
        return '<QUERY Type="ADMIN" Pad="%s"><CLASS Name="DataServer"><DATAMEMBER Name="PortNumber"/>' \
               '</CLASS></QUERY>' % ("x" * n)
    if kind == "padded":
        return ADMIN.replace("</QUERY>", "<X/>" * n + "</QUERY>")
    if kind == "bulk":
        rows = "".join('<OBJECT Class="bounds_rows"><![CDATA[%d|row %d]]></OBJECT>' % (i, i)
                       for i in range(1, n + 1))
        return ('<QUERY Type="DB.MAIN"><SET_VALUE Name="DB.MAIN.DataSeparator" Value="|"/><BULKINSERT><SCHEMA>'
                '<CLASS Name="bounds_rows"><DATAMEMBER Name="ID" Type="INT"/>'
                '<DATAMEMBER Name="NAME" Type="STRING"/></CLASS></SCHEMA><DATA>' + rows +
                "</DATA></BULKINSERT></QUERY>")
    raise ValueError("no kind " + kind)


def send(s, text, compressed):
    data = text.encode("latin-1")
    s.sendall(frames.frame(5, zlib.compress(data, 9)) if compressed else frames.frame(4, data))


def answer(s):
    data = frames.read_frame(s)
    if data is None:
        return None, None
    return data[0], data[8:].split(b"\0", 1)[0].decode("latin-1")


def is_error(kind, text):
    return kind == 0 or 'Status="Error"' in text


port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port), timeout=120)
for step in sys.argv[2:]:
    name, _, arg = step.partition(":")
    if name in ("send", "sendz"):
        send(s, arg, name == "sendz")
    elif name in ("gen", "genz"):
        kind, _, n = arg.partition(":")
        send(s, made(kind, int(n)), name == "genz")
    elif name == "lines":
        n, _, text = arg.partition(":")
        for _ in range(int(n)):
            send(s, text, False)
    elif name == "genlines":
        n, kind, m = arg.split(":")
        text = made(kind, int(m))
        for _ in range(int(n)):
            send(s, text, False)
    elif name == "read":
        kind, text = answer(s)
        print("EOF" if kind is None else "FRAME %d %s" % (kind, json.dumps(text[:400])), flush=True)
    elif name == "frames":
        count = errors = 0
        for _ in range(int(arg)):
            kind, text = answer(s)
            if kind is None:
                break
            count += 1
            errors += 1 if is_error(kind, text) else 0
        print("FRAMES %d ERRORS %d" % (count, errors), flush=True)
    elif name == "eof":
        s.settimeout(30)
        try:
            print("EOF" if frames.closed_by_peer(s) else "OPEN", flush=True)
        except socket.timeout:
            print("OPEN", flush=True)
        s.settimeout(120)
    elif name == "waitfile":
        deadline = time.monotonic() + 120
        while not os.path.exists(arg) and time.monotonic() < deadline:
            time.sleep(0.05)
    elif name == "print":
        print(arg, flush=True)
    elif name == "login":
        user, _, password = arg.partition(":")
        send(s, '<QUERY Type="USER"><LOGIN Name="%s" Password="%s"/></QUERY>' % (user, password), False)
        _, text = answer(s)
        print("LOGIN %s" % json.dumps((text or "")[:200]), flush=True)
    elif name == "refused":
        tries, kind, n, pattern = arg.split(":", 3)
        text = ""
        for attempt in range(1, int(tries) + 1):
            send(s, made(kind, int(n)), False)
            _, text = answer(s)
            if text is not None and pattern in text:
                print("REFUSED %d" % attempt, flush=True)
                break
            time.sleep(0.05)
        else:
            print("NOT REFUSED %s" % json.dumps((text or "")[:300]), flush=True)
    else:
        raise ValueError("no step " + step)
print("END", flush=True)
