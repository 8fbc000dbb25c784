#!/usr/bin/env python3
"""A large DB.MAIN answer read as a client of the protocol reads it, against psql's reading
of the same rows, with Python's socket, subprocess and xml modules only.

    ds_rows.py PORT DATABASE SQL

Logs in as "system", sends SQL as one DB.MAIN request and reads its answer: one type-4
frame holding a RESPONSE with a DATASET, each OBJECT's text cut at the Separator, DEL
turned back into the separator and the writer's references to unwritable bytes (U+E000
plus the byte) back into the bytes. psql (the cluster's, unaligned, tuples only) reads the
same SQL, and each of its values is written as the data set writes a value of its column's
type: DOUBLE as "%.10g", TIME as "%Y/%m/%d %H:%M:%S", everything else as it is (where a
DEL reads back as the separator, the protocol's one escape).
Prints "ROWS n MATCH", or the first difference, then END.
"""
import os
import re
import socket
import subprocess
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

port, database, sql = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def server_rows():
    s = socket.create_connection(("127.0.0.1", port), timeout=120)
    frames.send_text(s, '<QUERY Type="USER"><LOGIN Name="system"/></QUERY>')
    frames.read_text(s)
    frames.send_text(s, '<QUERY Type="DB.MAIN"><SQL>%s</SQL></QUERY>' % escape(sql))
    text = frames.read_text(s)
    s.close()
    root = ET.fromstring(text)
    dataset = root.find("DATASET")
    if dataset is None:
        sys.exit("no data set in the answer: " + text[:500])
    separator = dataset.get("Separator")
    types = [m.get("Type") for m in dataset.iter("DATAMEMBER")]
    rows = []
    for obj in dataset.iter("OBJECT"):
        body = re.sub(r"\n *$", "", re.sub(r"^\n *", "", obj.text or ""), count=1)
        body = "".join(chr(ord(c) - 0xE000) if 0xE000 <= ord(c) < 0xE020 else c for c in body)
        rows.append([v.replace("\x7f", separator) for v in body.split(separator)])
    return types, separator, rows


def written(value, kind, separator):
    if value == "":
        return value
    if kind == "DOUBLE":
        return "%.10g" % float(value)
    if kind == "TIME":
        return re.sub(r"^(\d+)-(\d+)-(\d+) ", r"\1/\2/\3 ", value).split(".")[0]
    # The separator travels as DEL, so a DEL of the value reads back as the separator.
    return value.replace("\x7f", separator)


def psql_rows(types, separator):
    psql = os.path.join(os.environ.get("TELVORA_PG_BINDIR", "/usr/lib/postgresql/15/bin"), "psql")
    out = subprocess.run([psql, "-X", "-q", "-A", "-t", "-F", "\x1f", "-R", "\x1e", "-d", database,
                          "-c", sql], check=True, capture_output=True).stdout.decode("latin-1")
    out = out[:-1] if out.endswith("\n") else out
    return [[written(v, types[i], separator) for i, v in enumerate(record.split("\x1f"))]
            for record in out.split("\x1e") if record != ""]


types, separator, got = server_rows()
want = psql_rows(types, separator)
if len(got) != len(want):
    print("ROWS %d WANTED %d" % (len(got), len(want)))
else:
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            print("ROW %d GOT %r WANTED %r" % (i, g, w))
            break
    else:
        print("ROWS %d MATCH" % len(got))
print("END", flush=True)
