#!/usr/bin/env python3
"""A loader's or a report program's client of cvpm for the tests, genuine or forged,
written with Python's socket module.

    transient_claims.py PORT PROCESS PID ROWS [TASK]

Connects and sends at once, without waiting for any answer: a transient CONNECT for
PROCESS naming PID ("self": its own process id, "parent": its parent's, else the number)
and TASK when given; when ROWS > 0 a table of ROWS data dependencies, the first of the key
61, the others of the keys 100001..., each for 2024/03/15 10:00 to 11:00 from loader
source 3 (a load table for "loader" and "pmdeps", else a report table of TASK); and last
its conflict question (a loader's "Conflict", a report's "BlockOnDataLoad").

Prints "PID n" (the pid it named), then "FRAME " + each answer (line ends as \\n) until
the answer to its question comes ("HOLDING": the connection is then kept until the
client is ended, at most WAIT seconds) or cvpm closes the connection ("CLOSED"). Every
wait is bounded; a failure prints "FAIL: ..." and exits 1.
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
from frames import read_text, send_text  # noqa: E402

WAIT = 120.0
LOADERS = ("loader", "pmdeps")


def key(i):
    return "61" if i == 0 else str(100000 + i)


def table(process, rows, task):
    if process in LOADERS:
        body = "".join(" <OBJECT> <![CDATA[%s\t03/15/24 10\t03/15/24 11\t3]]> </OBJECT>\n" % key(i)
                       for i in range(rows))
        return ('<RESPONSE Type="DB">\n <BULKINSERT>\n  <SCHEMA/>\n  <DATA>\n' + body +
                "  </DATA>\n </BULKINSERT>\n</RESPONSE>\n")
    body = "".join(" <OBJECT> <![CDATA[%s\t%s\t2024/03/15 10:00:00\t2024/03/15 11:00:00\t3]]> "
                   "</OBJECT>\n" % (task, key(i)) for i in range(rows))
    return ('<QUERY Type="DB">\n <BULKINSERT>\n  <SCHEMA/>\n  <DATA>\n' + body +
            "  </DATA>\n </BULKINSERT>\n</QUERY>\n")


def main():
    port, process, claim, rows = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    task = sys.argv[5] if len(sys.argv) > 5 else ""
    pid = {"self": os.getpid(), "parent": os.getppid()}.get(claim)
    pid = str(pid) if pid is not None else claim
    print("PID " + pid, flush=True)
    s = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    s.settimeout(WAIT)
    connect = '<CONNECT Type="transient" Process="%s" Pid="%s"%s/>' % (
        process, pid, ' TaskId="%s"' % task if task else "")
    question = ('<COMMAND Type="Conflict"/>' if process in LOADERS else
                '<COMMAND Type="BlockOnDataLoad"/>')
    try:
        send_text(s, connect)
        if rows > 0:
            send_text(s, table(process, rows, task))
        send_text(s, question)
    except OSError:
        pass  # closed by cvpm while sending: what it answered before is read below
    first = True
    while True:
        try:
            answer = read_text(s)
        except ConnectionResetError:
            answer = None
        if answer is None:
            print("CLOSED", flush=True)
            return
        print("FRAME " + answer.replace("\n", "\\n"), flush=True)
        if not first and 'Blocked="' in answer:
            break
        first = False
    print("HOLDING", flush=True)
    time.sleep(WAIT)


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError) as e:
        print("FAIL: %s" % e, flush=True)
        sys.exit(1)
