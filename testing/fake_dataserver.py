#!/usr/bin/env python3
"""A stand-in data server for the tests: framed XML over loopback, written with Python's
socket and zlib modules only.

    fake_dataserver.py SCENARIO [STEP...]
    fake_dataserver.py forward KIND

It listens on a free loopback port and prints "PORT <n>", then plays the scenario. At the
end it prints the query texts it received (one JSON string per line, after "QUERIES")
and "ok", or "FAIL: ..." with exit status 1. Every wait is bounded.

"forward KIND" is the other data server of a forwarded request: it prints "RECV <json
text>" for every frame it receives on its one connection, answers the first (the login)
with <RESPONSE><DONE/></RESPONSE> and the second with the frames of KIND (FORWARD_ANSWERS;
"silent": nothing, ever; "close": the connection closes after the login answer; "slow":
the login answer comes after 0.3 s), and prints "END" when the connection ends.
"""
import json
import os
import socket
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frames import closed_by_peer, frame, read_frame, read_text  # noqa: E402

WAIT = 20.0  # seconds; reached only when something is wrong

LOGIN = '<QUERY Type="USER"> <LOGIN Name="system"/></QUERY>'
DONE = '<RESPONSE><DONE SessionId="S-17"/></RESPONSE>'

received = []


class Fail(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Fail(what)


def read_query(conn):
    """The next text frame from the client, or None when it closed the connection."""
    text = read_text(conn)
    if text is not None:
        received.append(text)
    return text


def answer(conn, text, kind=4):
    data = text.encode("latin-1")
    conn.sendall(frame(kind, zlib.compress(data) if kind == 5 else data))


def expect_closed(conn):
    expect(closed_by_peer(conn), "the client did not close the connection")


def accept(server):
    conn, _ = server.accept()
    conn.settimeout(WAIT)
    return conn


def login(conn):
    expect(read_query(conn) == LOGIN, "login frame was %r" % (received[-1:] or None))
    answer(conn, DONE)


def data_set(rows):
    body = "".join('<OBJECT Id="%d" Class="Cell"><![CDATA[%s]]></OBJECT>' % (i, r)
                   for i, r in enumerate(rows, 1))
    return ('<RESPONSE><DATASET Separator="|"><SCHEMA><CLASS Name="Cell"><ID/>'
            '<DATAMEMBER Name="name" Type="STRING"/><DATAMEMBER Name="carriers" Type="INT"/>'
            '</CLASS></SCHEMA><DATA><!-- rows %d -->%s</DATA></DATASET></RESPONSE>' % (len(rows), body))


def session(server):
    """Login, a compressed answer behind a ping, an ERROR answer, a new session."""
    conn = accept(server)
    login(conn)
    query = read_query(conn)
    expect(query is not None and '<SQL Query="select name, carriers from cell"/>' in query,
           "query was %r" % query)
    conn.sendall(frame(1))  # a ping before the answer
    time.sleep(0.3)
    answer(conn, data_set(["north|3", "south\x7f|1"]), kind=5)
    read_query(conn)
    answer(conn, '<RESPONSE><ERROR Message="ORA-00942: table or view does not exist"/></RESPONSE>')
    expect_closed(conn)
    conn.close()
    conn = accept(server)
    login(conn)
    expect(read_query(conn) == "<QUIT/>", "expected the last query")
    answer(conn, DONE)
    expect_closed(conn)


def silent(server):
    """Answers the login, then never answers."""
    conn = accept(server)
    login(conn)
    expect(read_query(conn) is not None, "no query came")
    expect_closed(conn)


def nokeep(server):
    """No login: each query on a connection of its own, closed after the answer."""
    for n in (1, 2):
        conn = accept(server)
        query = read_query(conn)
        expect(query == "<QUERY Type=\"SYSTEM\" N=\"%d\"/>" % n, "query %d was %r" % (n, query))
        answer(conn, '<RESPONSE><DONE N="%d"/></RESPONSE>' % n)
        expect_closed(conn)
        conn.close()


def serve(server, reply):
    """Logs in every connection that comes and answers each query with reply(query), a text
    and a frame kind, until <QUIT/> (answered DONE)."""
    while True:
        conn = accept(server)
        login(conn)
        while True:
            query = read_query(conn)
            if query is None:
                break
            answer(conn, *(reply(query) if query != "<QUIT/>" else (DONE, 4)))
            if query == "<QUIT/>":
                expect_closed(conn)
                return
        conn.close()


def record(server):
    """Answers DONE to everything, over as many connections as come, until <QUIT/>."""
    serve(server, lambda query: ("<RESPONSE>" + "x" * 5000 + "</RESPONSE>", 5)
          if "big answer" in query else (DONE, 4))


def error_in_transaction(server):
    """A query inside a transaction fails; the commit must not go to a new session."""
    conn = accept(server)
    login(conn)
    expect("begin" in (read_query(conn) or ""), "expected the begin request")
    answer(conn, DONE)
    read_query(conn)
    answer(conn, '<RESPONSE><ERROR Message="ORA-00001: unique constraint violated"/></RESPONSE>')
    expect_closed(conn)
    conn.close()
    conn = accept(server)
    login(conn)
    expect(read_query(conn) == "<QUIT/>", "expected the last query, not %r" % received[-1])
    answer(conn, DONE)
    expect_closed(conn)


def refusals(server):
    """Two log-ins answered with something else than a RESPONSE holding DONE."""
    for reply in ("<OTHER/>", "<RESPONSE><NOTDONE/></RESPONSE>"):
        conn = accept(server)
        expect(read_query(conn) == LOGIN, "login frame was %r" % (received[-1:] or None))
        answer(conn, reply)
        expect_closed(conn)
        conn.close()


def answers(server):
    """Answers that come later, a query in the parenthesised form, then broken answers:
    corrupt compressed data, text that is no XML, and a connection closed unanswered."""
    conn = accept(server)
    login(conn)
    first = read_query(conn)
    # The first answer waits for the second query: the client has looked for it by then.
    second = read_query(conn)
    expect((first, second) == ('<QUERY N="1"/>', '<QUERY N="2"/>'),
           "queries were %r, %r" % (first, second))
    answer(conn, '<RESPONSE><DONE N="1"/></RESPONSE>')
    answer(conn, '<RESPONSE><DONE N="2"/></RESPONSE>', kind=5)
    form = read_query(conn) or ""
    expect(form.startswith("(QUERY") and "(SQL" in form, "form query was %r" % form)
    answer(conn, '<RESPONSE><DONE F="1"/></RESPONSE>')
    read_query(conn)
    conn.sendall(frame(5, b"this is not zlib data"))
    expect_closed(conn)
    conn.close()
    for broken in ("<RESPONSE><DONE>", None):
        conn = accept(server)
        login(conn)
        read_query(conn)
        if broken is not None:
            answer(conn, broken)
            expect_closed(conn)
        conn.close()


SITE_CELL_SCHEMA = (
    '<CLASS Name="Site"><DATAMEMBER Name="Id" Type="INT"/><DATAMEMBER Name="Name" Type="STRING"/>%s'
    '</CLASS><CLASS Name="Cell"><DATAMEMBER Name="Id" Type="INT"/>'
    '<DATAMEMBER Name="SiteId" Type="INT"/><DATAMEMBER Name="Label" Type="STRING"/>%s</CLASS>')
SITE_CELL_GATEWAY = (
    '<INDEX Name="byId" Method="hashed" Constraint="unique"><DATAMEMBER Name="Id"/></INDEX>',
    '<RELATIONDEF Name="site" To="Site" Index="byId" Reverse="cells" Coupling="parent">'
    '<DATAMEMBER Name="SiteId"/></RELATIONDEF>')
SITE_CELL_DATA = (
    '<DATA><!-- objects 2 --><OBJECT Class="Site"><![CDATA[7|North]]></OBJECT>'
    '<OBJECT Class="Site"><![CDATA[8|South]]></OBJECT><!-- objects 4 -->'
    + "".join('<OBJECT Class="Cell"><![CDATA[%s]]></OBJECT>' % r
              for r in ("1|7|A", "2|7|B", "3|9|C", "4|8|D")) + '</DATA>')


def site_cell(flat):
    """The Site and Cell data set; with the gateway elements (index, relation) unless flat."""
    schema = SITE_CELL_SCHEMA % (("", "") if flat else SITE_CELL_GATEWAY)
    return ('<RESPONSE><DATASET Separator="|"><SCHEMA>%s</SCHEMA>%s</DATASET></RESPONSE>'
            % (schema, SITE_CELL_DATA))


def gateway(server):
    """Answers each query by a word in it: "SiteCellFlat" the flat Site and Cell data set,
    "SiteCell" the same with its index and relation, "NoClasses" a data set without
    classes, anything else an ERROR; ends at <QUIT/>."""
    def reply(query):
        if "SiteCellFlat" in query:
            return site_cell(True), 4
        if "SiteCell" in query:
            return site_cell(False), 4
        if "NoClasses" in query:
            return '<RESPONSE><DATASET Separator="|"><SCHEMA/><DATA/></DATASET></RESPONSE>', 4
        return ('<RESPONSE><ERROR Message="ORA-00942: table or view does not exist"/>'
                '</RESPONSE>', 4)
    serve(server, reply)


def xml_attr(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def report(server, steps):
    """One report server connection: the login, then the steps in order. "query" reads a
    query; "ack" answers a first acknowledgement, "done" the completion, "error:TEXT" an
    ERROR with that message; "sleep:S" waits S seconds; "close" ends the connection at
    once; without it the client is to close the connection after the last step."""
    conn = accept(server)
    login(conn)
    for step in steps:
        word, _, arg = step.partition(":")
        if word == "query":
            expect(read_query(conn) is not None, "no query came")
        elif word == "ack":
            answer(conn, '<RESPONSE><DONE Accepted="Y"/></RESPONSE>')
        elif word == "done":
            answer(conn, '<RESPONSE Completed="Y"><DONE/></RESPONSE>')
        elif word == "error":
            answer(conn, '<RESPONSE><ERROR Message="%s"/></RESPONSE>' % xml_attr(arg))
        elif word == "sleep":
            time.sleep(float(arg))
        elif word == "close":
            conn.close()
            return
        else:
            raise Fail("unknown step %r" % step)
    expect_closed(conn)
    conn.close()


FORWARD_ROW = b'<RESPONSE><ROW Name="cell&amp;1"/></RESPONSE>'
FORWARD_ANSWERS = {
    "answer": [frame(4, FORWARD_ROW)],
    "error": [frame(4, b'<RESPONSE><ERROR Message="boom"/></RESPONSE>')],
    "errornomessage": [frame(4, b"<RESPONSE><ERROR/></RESPONSE>")],
    "notice": [frame(0, b"Query failed: notice"), frame(4, FORWARD_ROW)],
    "noticeonly": [frame(0, b"Query failed: notice")],
    "markers": [frame(8, b"<PACKAGE>"), frame(4, FORWARD_ROW), frame(8, b"</PACKAGE>")],
    "zlib": [frame(5, zlib.compress(FORWARD_ROW))],
    "corrupt": [frame(5, b"\x78\x9c not a deflate stream at all")],
    "notxml": [frame(4, b"<RESPONSE><ROW")],
    "nothing": [],
    "slow": [frame(4, FORWARD_ROW)],
    "silent": [],
    "close": [],
}


def forward(server, kind):
    """The peer of a forwarded request; see the module's text."""
    replies = FORWARD_ANSWERS[kind]
    conn = accept(server)
    count = 0
    try:
        while True:
            data = read_frame(conn)
            if data is None or len(data) != 8 + max(struct.unpack(">i", data[4:8])[0], 0):
                break
            payload = data[8:]
            if data[0] == 5:
                payload = zlib.decompress(payload)
            print("RECV " + json.dumps(payload.decode("latin-1")), flush=True)
            count += 1
            if kind == "silent":
                continue
            if count == 1:
                if kind == "slow":
                    time.sleep(0.3)
                conn.sendall(frame(4, b"<RESPONSE><DONE/></RESPONSE>"))
                if kind == "close":
                    break
            elif count == 2:
                for piece in replies:
                    conn.sendall(piece)
    except socket.timeout:
        pass
    conn.close()
    print("END", flush=True)


def main():
    steps = sys.argv[2:]
    if sys.argv[1] == "report":
        def scenario(server):
            report(server, steps)
    elif sys.argv[1] == "forward":
        def scenario(server):
            forward(server, steps[0])
    else:
        scenario = {"session": session, "silent": silent, "nokeep": nokeep, "record": record,
                    "error_in_transaction": error_in_transaction, "refusals": refusals,
                    "answers": answers, "gateway": gateway}[sys.argv[1]]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(5)
    server.settimeout(WAIT)
    print("PORT %d" % server.getsockname()[1], flush=True)
    status = 0
    try:
        scenario(server)
    except (Fail, OSError, ValueError) as e:
        print("FAIL: %s" % e)
        status = 1
    print("QUERIES")
    for text in received:
        print(json.dumps(text))
    print("ok" if status == 0 else "failed", flush=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
