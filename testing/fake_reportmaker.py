#!/usr/bin/env python3
"""A stand-in report data server for the alarm report tests: framed XML over loopback.

    fake_reportmaker.py [--repeat] BEHAVIOUR...

It listens on a free loopback port and prints "PORT <n>". It takes one connection per
BEHAVIOUR; each, in the order accepted, plays the next one:
    answer   log-in, read one TRG request, write "log line from reportmaker" into the
             logFile its TaskInfo names, answer the classes ElementAndTime and Cell
    cells:ENTITY:MEMBER:ID=VALUE,...
             the same, answering ElementAndTime with one instance per ID (name "cell<ID>",
             FDN "Net=1,Cell=<ID>", scenario instance ID) and the class ENTITY with
             InstanceId, MEMBER (the VALUE) and TimeOffset 0: the current values of a
             value report
    late     the same, answering after 1 s
    error    log-in, read the request, answer ERROR
    silent   log-in, read the request, answer nothing until the client closes
    cut      log-in, read the request, send half an answer frame and close
With --repeat the behaviours are played again and again, connection after connection,
until the process is stopped (nothing is printed after "PORT"). Otherwise, once all have
ended, it prints every request (one JSON object per
line, after "REQUESTS": the text and the TaskInfo and ReportDef rows by member name) and
"ok". Every wait is bounded.
"""
import json
import os
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frames import frame, read_text  # noqa: E402

WAIT = 20.0
DONE = '<RESPONSE><DONE SessionId="S-21"/></RESPONSE>'
LOG_LINE = "log line from reportmaker\n"

lock = threading.Lock()
requests = []


def rows_by_member(text):
    """{class: {member: value}} of the first object of each class of the request."""
    out = {}
    root = ET.fromstring(text)
    dataset = root.find("RESPONSE/DATASET")
    if dataset is None:
        return out
    sep = dataset.get("Separator", "|")
    schema = {}
    for cls in dataset.find("SCHEMA"):
        names = [m.get("Name") for m in cls if m.tag == "DATAMEMBER"]
        if cls.find("ID") is not None:
            names = ["(id)"] + names
        schema[cls.get("Name")] = names
    for obj in dataset.find("DATA"):
        if obj.tag != "OBJECT":
            continue
        name = obj.get("Class")
        if name in out or name not in schema:
            continue
        values = [v.strip() for v in (obj.text or "").strip().split(sep)]
        if len(values) == len(schema[name]) + 1:
            values = values[1:]  # the row's leading id
        out[name] = dict(zip(schema[name], values))
    return out


def canned_answer():
    schema = ('<SCHEMA><CLASS Name="ElementAndTime"><ID/>'
              '<DATAMEMBER Name="InstanceId" Type="INT"/><DATAMEMBER Name="InstanceName" Type="STRING"/>'
              '</CLASS><CLASS Name="Cell"><ID/><DATAMEMBER Name="InstanceId" Type="INT"/>'
              '<DATAMEMBER Name="field_17" Type="DOUBLE"/><DATAMEMBER Name="TimeOffset" Type="INT"/>'
              '</CLASS></SCHEMA>')
    data = ('<DATA><!-- rows 2 --><OBJECT Id="1" Class="ElementAndTime"><![CDATA[1|cell-1]]></OBJECT>'
            '<OBJECT Id="2" Class="ElementAndTime"><![CDATA[2|cell-2]]></OBJECT>'
            '<!-- rows 2 --><OBJECT Id="1" Class="Cell"><![CDATA[1|95|0]]></OBJECT>'
            '<OBJECT Id="2" Class="Cell"><![CDATA[2|80|1]]></OBJECT></DATA>')
    return '<RESPONSE><DATASET Separator="|">' + schema + data + '</DATASET></RESPONSE>'


def cells_answer(spec):
    """The answer of a "cells:ENTITY:MEMBER:ID=VALUE,..." behaviour."""
    _, entity, member, values = spec.split(":", 3)
    pairs = [v.split("=", 1) for v in values.split(",") if v]
    schema = ('<SCHEMA><CLASS Name="ElementAndTime"><ID/>'
              '<DATAMEMBER Name="InstanceId" Type="INT"/>'
              '<DATAMEMBER Name="ScenarioInstanceId" Type="INT"/>'
              '<DATAMEMBER Name="InstanceName" Type="STRING"/>'
              '<DATAMEMBER Name="InstanceFDN" Type="STRING"/>'
              '</CLASS><CLASS Name="%s"><ID/><DATAMEMBER Name="InstanceId" Type="INT"/>'
              '<DATAMEMBER Name="%s" Type="DOUBLE"/><DATAMEMBER Name="TimeOffset" Type="INT"/>'
              '</CLASS></SCHEMA>' % (entity, member))
    instances = "".join('<OBJECT Id="%d" Class="ElementAndTime"><![CDATA[%s|%s|cell%s|Net=1,Cell=%s]]></OBJECT>'
                        % (n, i, i, i, i) for n, (i, _) in enumerate(pairs, 1))
    current = "".join('<OBJECT Id="%d" Class="%s"><![CDATA[%s|%s|0]]></OBJECT>' % (n, entity, i, v)
                      for n, (i, v) in enumerate(pairs, 1))
    data = '<DATA><!-- rows %d -->%s<!-- rows %d -->%s</DATA>' % (len(pairs), instances, len(pairs), current)
    return '<RESPONSE><DATASET Separator="|">' + schema + data + '</DATASET></RESPONSE>'


def send(conn, text):
    conn.sendall(frame(4, text.encode("latin-1")))


def serve(conn, behaviour):
    conn.settimeout(WAIT)
    try:
        login = read_text(conn)
        if login is None:
            return
        send(conn, DONE)
        text = read_text(conn)
        if text is None:
            return
        record = {"text": text}
        try:
            record.update(rows_by_member(text))
        except ET.ParseError as e:
            record["error"] = str(e)
        with lock:
            requests.append(record)
        log_file = record.get("TaskInfo", {}).get("logFile")
        if log_file:
            with open(log_file, "a") as f:
                f.write(LOG_LINE)
        if behaviour == "late":
            time.sleep(1.0)
        if behaviour in ("answer", "late"):
            send(conn, canned_answer())
        elif behaviour.startswith("cells:"):
            send(conn, cells_answer(behaviour))
        elif behaviour == "error":
            send(conn, '<RESPONSE><ERROR Message="report generator failed"/></RESPONSE>')
        elif behaviour == "cut":
            whole = frame(4, canned_answer().encode("latin-1"))
            conn.sendall(whole[: len(whole) // 2])
            return
        elif behaviour == "silent":
            pass
        # Wait for the client to close.
        while conn.recv(4096):
            pass
    except OSError:
        pass
    finally:
        conn.close()


def main():
    behaviours = sys.argv[1:]
    repeat = bool(behaviours) and behaviours[0] == "--repeat"
    if repeat:
        behaviours = behaviours[1:]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    server.settimeout(0.2)
    print("PORT %d" % server.getsockname()[1], flush=True)
    threads = []
    n = 0
    deadline = time.time() + 60
    while behaviours and (repeat or (n < len(behaviours) and time.time() < deadline)):
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        behaviour = behaviours[n % len(behaviours)]
        n += 1
        t = threading.Thread(target=serve, args=(conn, behaviour), daemon=True)
        t.start()
        if not repeat:
            threads.append(t)
    for t in threads:
        t.join(WAIT)
    print("REQUESTS")
    with lock:
        for r in requests:
            print(json.dumps(r))
    print("ok", flush=True)


if __name__ == "__main__":
    main()
