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
                       (genlinesz: type-5 frames, compressed)
    read               the next frame: "FRAME <type> <json of its first 400 characters>"
                       ("EOF" when the connection ended)
    frames:N           N frames: "FRAMES <count> ERRORS <error answers among them>"
    eof                "EOF" when the server closes the connection within 30 s, else "OPEN"
    waitfile:PATH      waits (up to 120 s) until the file exists
    print:TEXT         prints TEXT
    refused:N:KIND:M:PATTERN
                       up to N times, 50 ms apart: sends the made request KIND of M and
                       reads its answer, until an answer holds PATTERN; "REFUSED <try>" or
                       "NOT REFUSED <last answer>"
    login              the log-in of "system" (password "s3cret"); its answer as by read
    login:USER:PASS    the same for USER
    partial:LENGTH:TEXT
                       a type-4 frame header announcing LENGTH payload bytes, then TEXT
    fill:N             N bytes "x" (more of a frame begun with partial)
    drip:SECONDS:MOST  prints "DRIPPING", then one byte "x" every SECONDS (a decimal number)
                       until the server sends something or closes, MOST bytes are sent or a
                       write fails
    many:N:LENGTH:TEXT opens N more connections; on each, when LENGTH is above 0, a frame
                       header announcing LENGTH bytes and TEXT; "OPENED <N>" ("FAILED <i>"
                       when connection i could not be made)
    manysend:TEXT      TEXT as a type-4 frame on every extra connection, then one answer on
                       each: "ANSWERS <answers that came>"
    manyclosed:SECONDS:PATTERN
                       waits up to SECONDS until the server has closed every extra
                       connection, reading what each receives: "CLOSED <closed> ANSWERED
                       <connections whose answer held PATTERN>"
    paced:SECONDS:N:TEXT
                       up to N type-4 frames of TEXT, each "%d" in it the frame's number
                       (from 1), one every SECONDS, until the server sends something or
                       closes or a write fails: "PACED <frames sent>"
    slowread:BYTES:SECONDS
                       reads at most BYTES every SECONDS until the server closes the
                       connection: "SLOWREAD <bytes read> <seconds from the connection's
                       start to its end>"
    reconnect:SECONDS:COUNT:KIND:N
                       for SECONDS, on one new connection after another: COUNT type-5
                       frames of the made request KIND of N, then what comes until the
                       server closes it: "RECONNECTED <connections> <frames sent>"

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
    id         an ADMIN query naming a stored query by an Id of N bytes
    translation
               a parenthesised TRANSLATE of an ADMIN request of N values of 1,000 bytes:
               answered with their XML translation, about N KB
    mixed      an ADMIN query with an element holding N texts of 2,000 bytes, each followed
               by a CDATA section of one byte
    bulk       a bulk insert of N rows (ID, NAME) into the table bounds_rows, each row an
               OBJECT with a Class attribute and CDATA, as the system's own clients write them

Ends with "END".
"""
import json
import os
import select
import socket
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

LOGIN = '<QUERY Type="USER"><LOGIN Name="system" Password="s3cret"/></QUERY>'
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
    if kind == "id":
        return '<QUERY Type="ADMIN" Id="%s"/>' % ("i" * n)
    if kind == "translation":
        return "(TRANSLATE (ADMIN q" + (" " + "v" * 1000) * n + "))"
    if kind == "padded":
        return ADMIN.replace("</QUERY>", "<X/>" * n + "</QUERY>")
    if kind == "mixed":
        return ADMIN.replace("</QUERY>", "<X>" + ("t" * 2000 + "<![CDATA[c]]>") * n + "</X></QUERY>")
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


def show(conn):
    """Prints the next frame as by read."""
    kind, text = answer(conn)
    print("EOF" if kind is None else "FRAME %d %s" % (kind, json.dumps(text[:400])), flush=True)


def is_error(kind, text):
    return kind == 0 or 'Status="Error"' in text


def drip(s, every, most):
    """One byte every `every` seconds until the socket is readable (an answer or the end)."""
    for _ in range(most):
        if select.select([s], [], [], every)[0]:
            return
        try:
            s.sendall(b"x")
        except OSError:
            return


def paced(s, every, most, text):
    """Frames of text, numbered, one every `every` seconds until the socket is readable."""
    sent = 0
    for i in range(1, most + 1):
        if select.select([s], [], [], every if sent else 0)[0]:
            break
        try:
            send(s, text.replace("%d", str(i)), False)
        except OSError:
            break
        sent += 1
    return sent


def slow_read(s, most, every):
    """Reads at most `most` bytes every `every` seconds until the end of the connection."""
    total = 0
    while True:
        try:
            data = s.recv(most)
        except OSError:
            data = b""
        if not data:
            return total
        total += len(data)
        time.sleep(every)


def reconnecting(seconds, count, data):
    """New connections, each sent `count` times the data and read until the server closes it."""
    connections = sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            conn = socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            time.sleep(0.05)
            continue
        connections += 1
        try:
            for _ in range(count):
                conn.sendall(data)
                sent += 1
            while conn.recv(65536):
                pass
        except OSError:
            pass
        conn.close()
    return connections, sent


def closed_all(extra, seconds, pattern):
    """Reads every extra connection until the server closes it or the time is up."""
    received = [b""] * len(extra)
    open_ = set(range(len(extra)))
    deadline = time.monotonic() + seconds
    while open_ and time.monotonic() < deadline:
        ready = select.select([extra[i] for i in open_], [], [], 0.2)[0]
        for conn in ready:
            i = extra.index(conn)
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if data:
                received[i] += data
            else:
                open_.discard(i)
    answered = sum(1 for r in received if pattern.encode("latin-1") in r)
    return len(extra) - len(open_), answered


port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port), timeout=120)
connected = time.monotonic()
extra = []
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
    elif name == "genlinesz":
        n, kind, m = arg.split(":")
        data = frames.frame(5, zlib.compress(made(kind, int(m)).encode("latin-1"), 9))
        for _ in range(int(n)):
            s.sendall(data)
    elif name == "read":
        show(s)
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
    elif name == "login":
        if arg:
            user, _, password = arg.partition(":")
            send(s, '<QUERY Type="USER"><LOGIN Name="%s" Password="%s"/></QUERY>' % (user, password), False)
        else:
            send(s, LOGIN, False)
        show(s)
    elif name == "partial":
        n, _, text = arg.partition(":")
        s.sendall(bytes([4, 0, 0, 0]) + int(n).to_bytes(4, "big") + text.encode("latin-1"))
    elif name == "fill":
        s.sendall(b"x" * int(arg))
    elif name == "drip":
        every, _, most = arg.partition(":")
        print("DRIPPING", flush=True)
        drip(s, float(every), int(most))
    elif name == "many":
        n, _, rest = arg.partition(":")
        length, _, text = rest.partition(":")
        opened = 0
        for i in range(int(n)):
            try:
                conn = socket.create_connection(("127.0.0.1", port), timeout=120)
                if int(length) > 0:
                    conn.sendall(bytes([4, 0, 0, 0]) + int(length).to_bytes(4, "big") + text.encode("latin-1"))
            except OSError:
                print("FAILED %d" % i, flush=True)
                break
            extra.append(conn)
            opened += 1
        else:
            print("OPENED %d" % opened, flush=True)
    elif name == "manysend":
        for conn in extra:
            send(conn, arg, False)
        print("ANSWERS %d" % sum(1 for conn in extra if answer(conn)[0] is not None), flush=True)
    elif name == "paced":
        every, n, text = arg.split(":", 2)
        print("PACED %d" % paced(s, float(every), int(n), text), flush=True)
    elif name == "slowread":
        most, _, every = arg.partition(":")
        total = slow_read(s, int(most), float(every))
        print("SLOWREAD %d %.2f" % (total, time.monotonic() - connected), flush=True)
    elif name == "reconnect":
        seconds, count, kind, n = arg.split(":")
        data = frames.frame(5, zlib.compress(made(kind, int(n)).encode("latin-1"), 9))
        print("RECONNECTED %d %d" % reconnecting(float(seconds), int(count), data), flush=True)
    elif name == "manyclosed":
        seconds, _, pattern = arg.partition(":")
        closed, answered = closed_all(extra, float(seconds), pattern)
        print("CLOSED %d ANSWERED %d" % (closed, answered), flush=True)
    else:
        raise ValueError("no step " + step)
print("END", flush=True)
