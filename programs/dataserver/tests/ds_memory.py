#!/usr/bin/env python3
"""What requests of every shape cost a running data server, measured as its peak resident
memory (VmHWM of /proc/PID/status, reset through /proc/PID/clear_refs before each request),
written from the protocol with Python's socket and zlib modules only.

    ds_memory.py PORT PID STEP...

Steps, run in order:
    one:SHAPE:FORM         one request of the shape on a connection of its own:
                           "ONE <shape> <form> <growth bytes> <answer>"
    many:N:SHAPE:FORM      N connections send the request at the same moment:
                           "MANY <n> <shape> <form> <growth bytes> <answered> <refused> <others>"
    hold:N:SHAPE:FORM:PATH N connections that have not logged in each send the lines of the
                           free-text SHAPE but its SEND_DATA: "HELD <n>" once all are sent;
                           then, once the file PATH exists, "GROWN <growth bytes>" (from the
                           start of the step) and the connections close
    login:USER:PASSWORD    from now on, each request's connection logs in first (a USER LOGIN)
    other:USER:PASSWORD    the log-in of the other user of the crowd and stallers steps
    ask:SHAPE:FORM         one request on a connection of its own: "ASKED <shape> <answer>"
    refused:TRIES:SHAPE:FORM:PATTERN
                           up to TRIES times, 100 ms apart, one request on a connection of its
                           own, until its answer holds PATTERN: "REFUSED <try>" or
                           "NOT REFUSED <last answer>"
    rate:N:SECONDS:SHAPE:FORM
                           N connections (in processes of up to eight each) send the request
                           and read its answer in turn for SECONDS: "RATE <n> <shape> <form>
                           <answered> <others> <server CPU seconds> <growth bytes>" (the CPU
                           the server used meanwhile, from /proc/PID/stat)
    senders:N:SECONDS:SHAPE:FORM
                           N connections each send the request and then three admin
                           requests, in a loop, and one more sends the request every 0.5 s,
                           for SECONDS: "SENDERS <n> <answered> <refused> <small answered>
                           <small not answered> <longest turn> <least answered of one
                           sender> <the other's answered> <the other's refused> <growth
                           bytes> <refusals>" (a turn: from a request's first byte to its
                           answer, in seconds; the refusals: up to three texts, as JSON)
    crowd:N:SECONDS:SHAPE:FORM:EVERY
                           N connections (of the login's user) each send the request in a
                           loop, one connection of the other user sends it every EVERY
                           seconds, and every 0.5 s a new connection logs in (as the login's
                           user) and sends the admin request, for SECONDS: "CROWD <n>
                           <answered> <refused> <the other's answered> <the other's refused>
                           <the other's longest turn> <logins and small answered> <not
                           answered> <growth bytes> <refusals>"
    stallers:N:BYTES:SHAPE:FORM
                           N connections (of the login's user), one after another, each
                           announce a type-4 frame of BYTES and send half of it and 64 KiB
                           more, as far as
                           the server takes it (a send held for half a second is left there;
                           one sent whole is waited for until the server has read it, its
                           socket's queue empty); then the other user's connection
                           sends the request: "STALLERS <n> <bytes sent> <seconds> <growth
                           bytes> <answer>"; the stallers close
    stalled:PATH:SHAPE:FORM
                           for a server whose trims wait for the file PATH/open: one connection
                           sends the request ("FIRST <answer>"); once PATH/trimming exists
                           ("TRIMMING", or "NO TRIM" after 60 s) it sends it again and then
                           the admin request, each answer awaited 30 s ("AGAIN <answer>",
                           "SMALL <answer>", "TIMEOUT" when none came); another connection
                           sends the request ("OTHER <answer>"); PATH/open is made, and the
                           other connection's request is sent again up to 100 times, 100 ms
                           apart, until answered ("AFTER <try>" or "AFTER NONE <last answer>")

FORM is "plain" (a type-4 frame) or "zlib" (a type-5 frame). An answer is written
"ANSWER" (any answer that is not an error), "REFUSED <text>" (an error answer naming a bound)
or "ERROR <text>". The growth is the peak resident memory during the step less the resident
memory before it.

Shapes (each within the default bounds of one request: 64 MiB of text, 700,000 nodes):
    elements       699,990 empty elements <X/>
    longelements   699,990 empty elements with 20-character names
    longname       one element name of 67,108,000 bytes
    attributes     699,000 attributes of 20-character names and values, 1,000 to an element
    longvalue      one attribute value of 67,108,000 bytes
    longtext       one text of 67,108,000 bytes
    texts          349,990 texts of 100 bytes between empty elements
    longcdata      one CDATA section of 67,108,000 bytes
    comment        one comment of 67,108,000 bytes
    comments       9,000,000 empty comments
    ffeentries     a parenthesised request of 699,990 sub-entries
    ffevalues      a parenthesised request of 699,990 values
    ffename        a parenthesised request with a sub-entry name of 67,108,000 bytes
    ffemidname     the same with a name of 50,000,000 bytes (read, then refused)
    ffevalue       a parenthesised request with one value of 67,108,000 bytes
    freetext       a free-text request: one ID line of 699,990 values
    freelong       a free-text request: one ID line with one value of 67,108,000 bytes
    longid         a SYSTEM request whose Id is 30,000,000 bytes (quoted by its failure)
    longtype       a request whose Type is 30,000,000 bytes
    ffeid          a parenthesised SYSTEM request whose identifier is 40,000,000 bytes
    freeid         a free-text SYSTEM request whose identifier is 40,000,000 bytes
    deepN          N chains of elements nested 999 deep (inside the request's element)
    bulkNxT        a BULKINSERT of N rows, each an integer and T short texts (the numbers
                   after it), into the columns ID, T0, T1 ... of the table memory_rows of
                   DB.MAIN
    admin          a small ADMIN request (the port number)
    adminN         the ADMIN request with N more empty elements
    valueN         the ADMIN request with an attribute value of N bytes
    medium         the ADMIN request with 250,000 more empty elements (about 100 MB to read
                   and run)

Ends with "END".
"""
import json
import multiprocessing
import os
import socket
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

ADMIN = '<QUERY Type="ADMIN"><CLASS Name="DataServer"><DATAMEMBER Name="PortNumber"/></CLASS></QUERY>'
LONG = 67108000
MANY = 699990


def attributes():
    parts = ['<QUERY Type="ADMIN">']
    n = 0
    while n < 699000:
        k = min(1000, 699000 - n)
        parts.append("<X" + "".join(' a%019d="%020d"' % (n + i, n + i) for i in range(k)) + "/>")
        n += k
    parts.append("</QUERY>")
    return "".join(parts)


# The frames of each shape's request: a list of texts, one frame each.
SHAPES = {
    "elements": lambda: ['<QUERY Type="ADMIN">' + "<X/>" * MANY + "</QUERY>"],
    "longelements": lambda: ['<QUERY Type="ADMIN">' + "<XXXXXXXXXXXXXXXXXXXX/>" * MANY + "</QUERY>"],
    "longname": lambda: ['<QUERY Type="ADMIN"><' + "N" * LONG + "/></QUERY>"],
    "attributes": lambda: [attributes()],
    "longvalue": lambda: ['<QUERY Type="ADMIN" Pad="' + "v" * LONG + '"/>'],
    "longtext": lambda: ['<QUERY Type="ADMIN"><X>' + "t" * LONG + "</X></QUERY>"],
    "texts": lambda: ['<QUERY Type="ADMIN">' + ("<X/>" + "t" * 100) * (MANY // 2) + "</QUERY>"],
    "longcdata": lambda: ['<QUERY Type="ADMIN"><X><![CDATA[' + "c" * LONG + "]]></X></QUERY>"],
    "comment": lambda: ['<QUERY Type="ADMIN"><!--' + "c" * LONG + "--></QUERY>"],
    "comments": lambda: ['<QUERY Type="ADMIN">' + "<!---->" * 9000000 + "</QUERY>"],
    "ffeentries": lambda: ["(SYSTEM q" + " (X)" * MANY + ")"],
    "ffevalues": lambda: ["(SYSTEM q" + " a" * MANY + ")"],
    "ffename": lambda: ["(SYSTEM q (" + "N" * LONG + "))"],
    "ffemidname": lambda: ["(SYSTEM q (" + "N" * 50000000 + "))"],
    "ffevalue": lambda: ["(SYSTEM q " + "v" * LONG + ")"],
    "freetext": lambda: ["SYSTEM q", "ID" + " v" * MANY, "SEND_DATA"],
    "freelong": lambda: ["SYSTEM q", "ID " + "v" * LONG, "SEND_DATA"],
    "longid": lambda: ['<QUERY Type="SYSTEM" Id="' + "i" * 30000000 + '"/>'],
    "longtype": lambda: ['<QUERY Type="' + "T" * 30000000 + '"/>'],
    "ffeid": lambda: ["(SYSTEM " + "i" * 40000000 + ")"],
    "freeid": lambda: ["SYSTEM " + "i" * 40000000, "SEND_DATA"],
    "admin": lambda: [ADMIN],
    "medium": lambda: [ADMIN.replace("</QUERY>", "<X/>" * 250000 + "</QUERY>")],
}


def bulk(rows, texts):
    names = "".join('<DATAMEMBER Name="T%d" Type="STRING"/>' % k for k in range(texts))
    data = "".join('<OBJECT Class="memory_rows"><![CDATA[%d%s]]></OBJECT>' %
                   (i, "".join("|%d" % (i + k) for k in range(texts)))
                   for i in range(1, rows + 1))
    return ('<QUERY Type="DB.MAIN"><SET_VALUE Name="DB.MAIN.DataSeparator" Value="|"/><BULKINSERT><SCHEMA>'
            '<CLASS Name="memory_rows"><DATAMEMBER Name="ID" Type="INT"/>' + names +
            '</CLASS></SCHEMA><DATA>' + data + "</DATA></BULKINSERT></QUERY>")


def texts_of(shape):
    """The texts of the shape's frames."""
    if shape.startswith("deep"):
        return ['<QUERY Type="ADMIN">' + ("<X>" * 999 + "</X>" * 999) * int(shape[4:]) + "</QUERY>"]
    if shape.startswith("value") and shape[5:].isdigit():
        return [ADMIN.replace('Type="ADMIN"', 'Type="ADMIN" Pad="' + "v" * int(shape[5:]) + '"')]
    if shape.startswith("admin") and shape[5:].isdigit():
        return [ADMIN.replace("</QUERY>", "<X/>" * int(shape[5:]) + "</QUERY>")]
    if shape.startswith("bulk"):
        rows, _, texts = shape[4:].partition("x")
        return [bulk(int(rows), int(texts))]
    return SHAPES[shape]()


_made = {}


def framed(shape, form):
    """The request's frames as bytes, made once per shape and form."""
    key = (shape, form)
    if key not in _made:
        out = []
        for text in texts_of(shape):
            data = text.encode("latin-1")
            out.append(frames.frame(5, zlib.compress(data, 9)) if form == "zlib" else frames.frame(4, data))
        _made[key] = out
    return _made[key]


def status(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                values[name] = int(rest.split()[0]) * 1024
    return values


def reset(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def answer_of(s):
    data = frames.read_frame(s)
    if data is None:
        return "EOF"
    kind = data[0]
    text = data[8:].split(b"\0", 1)[0].decode("latin-1")
    if kind == 0 or 'Status="Error"' in text:
        bound = "Request too large" in text or "DataServer." in text
        return ("REFUSED " if bound else "ERROR ") + json.dumps(text[:300])
    return "ANSWER"


LOGIN = None
OTHER = None


def connect(login=None):
    login = login or LOGIN
    s = socket.create_connection(("127.0.0.1", PORT), timeout=600)
    if login:
        frames.send_text(s, '<QUERY Type="USER"><LOGIN Name="%s" Password="%s"/></QUERY>' % login)
        reply = answer_of(s)
        if reply != "ANSWER":
            raise RuntimeError("log-in refused: " + reply)
    return s


def ask(shape, form, s=None, ready=None):
    own = s is None
    if own:
        s = connect()
    try:
        data = framed(shape, form)
        if ready:
            ready.wait()
        for piece in data:
            s.sendall(piece)
        return answer_of(s)
    except OSError as e:
        return "ERROR " + json.dumps(str(e))
    finally:
        if own:
            s.close()


def one(shape, form):
    framed(shape, form)
    before = status(PID)["VmRSS"]
    reset(PID)
    reply = ask(shape, form)
    peak = status(PID)["VmHWM"]
    print("ONE %s %s %d %s" % (shape, form, peak - before, reply), flush=True)


def growth_while(threads, go):
    """Starts the threads, which wait for `go`, and calls it; the peak growth of the server's
    resident memory until they have ended."""
    for t in threads:
        t.start()
    time.sleep(0.2)  # every thread waits
    before = status(PID)["VmRSS"]
    reset(PID)
    go()
    for t in threads:
        t.join()
    return status(PID)["VmHWM"] - before


def many(n, shape, form):
    framed(shape, form)
    sockets = [connect() for _ in range(n)]
    replies = [None] * n
    ready = threading.Event()

    def run(i):
        replies[i] = ask(shape, form, sockets[i], ready)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(n)]
    growth = growth_while(threads, ready.set)
    for s in sockets:
        s.close()
    answered = sum(1 for r in replies if r == "ANSWER")
    refused = sum(1 for r in replies if r.startswith("REFUSED"))
    others = [r for r in replies if r != "ANSWER" and not r.startswith("REFUSED")]
    print("MANY %d %s %s %d %d %d %s" % (n, shape, form, growth, answered, refused,
                                         json.dumps(others[:3])), flush=True)


def hold(n, shape, form, path):
    data = framed(shape, form)[:-1]
    before = status(PID)["VmRSS"]
    reset(PID)
    held = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", PORT), timeout=600)
        for piece in data:
            s.sendall(piece)
        held.append(s)
    print("HELD %d" % n, flush=True)
    while not os.path.exists(path):
        time.sleep(0.05)
    print("GROWN %d" % (status(PID)["VmHWM"] - before), flush=True)
    for s in held:
        s.close()


def refused(tries, shape, form, pattern):
    reply = ""
    for attempt in range(1, tries + 1):
        reply = ask(shape, form)
        if pattern in reply:
            print("REFUSED %d" % attempt, flush=True)
            return
        time.sleep(0.1)
    print("NOT REFUSED %s" % reply[:300], flush=True)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rate_group(k, seconds, shape, form, go, out):
    """k connections of one process sending the request in turn once `go` is set."""
    sockets = [connect() for _ in range(k)]
    answered = [0] * k
    others = [0] * k
    go.wait()
    end = time.monotonic() + seconds

    def run(i):
        while time.monotonic() < end:
            reply = ask(shape, form, sockets[i])
            if reply == "ANSWER":
                answered[i] += 1
            else:
                others[i] += 1
                if reply == "EOF" or reply.startswith("ERROR"):
                    return

    threads = [threading.Thread(target=run, args=(i,)) for i in range(k)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s in sockets:
        s.close()
    out.put((sum(answered), sum(others)))


def rate(n, seconds, shape, form):
    framed(shape, form)
    context = multiprocessing.get_context("fork")
    go = context.Event()
    out = context.Queue()
    sizes = [min(8, n - i) for i in range(0, n, 8)]
    groups = [context.Process(target=rate_group, args=(k, seconds, shape, form, go, out)) for k in sizes]
    for g in groups:
        g.start()
    # Every connection is made (and logged in) before the count starts.
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and established() < n:
        time.sleep(0.05)
    before = status(PID)["VmRSS"]
    reset(PID)
    cpu = cpu_seconds(PID)
    go.set()
    results = [out.get() for _ in groups]
    cpu = cpu_seconds(PID) - cpu
    peak = status(PID)["VmHWM"]
    for g in groups:
        g.join()
    print("RATE %d %s %s %d %d %.2f %d" % (n, shape, form, sum(r[0] for r in results),
                                           sum(r[1] for r in results), cpu, peak - before), flush=True)


def senders(n, seconds, shape, form):
    framed(shape, form)
    framed("admin", form)
    sockets = [connect() for _ in range(n + 1)]
    large = [[0, 0] for _ in range(n + 1)]  # answered, refused
    small = [0, 0]
    turns = [0.0]
    refusals = []
    lock = threading.Lock()
    ready = threading.Event()
    end = [0.0]

    def large_one(i):
        start = time.monotonic()
        reply = ask(shape, form, sockets[i])
        with lock:
            turns[0] = max(turns[0], time.monotonic() - start)
            if reply == "ANSWER":
                large[i][0] += 1
            else:
                large[i][1] += 1
                if len(refusals) < 3:
                    refusals.append(reply[:300])
        return reply

    def sender(i):
        ready.wait()
        while time.monotonic() < end[0]:
            if large_one(i).startswith(("EOF", "ERROR")):
                return
            for _ in range(3):
                reply = ask("admin", form, sockets[i])
                with lock:
                    small[0 if reply == "ANSWER" else 1] += 1

    def other():
        ready.wait()
        while time.monotonic() < end[0]:
            next_one = time.monotonic() + 0.5
            if large_one(n).startswith(("EOF", "ERROR")):
                return
            time.sleep(max(0.0, next_one - time.monotonic()))

    threads = [threading.Thread(target=sender, args=(i,)) for i in range(n)]
    threads.append(threading.Thread(target=other))

    def go():
        end[0] = time.monotonic() + seconds
        ready.set()

    growth = growth_while(threads, go)
    for s in sockets:
        s.close()
    print("SENDERS %d %d %d %d %d %.2f %d %d %d %d %s" % (
        n, sum(a for a, _ in large[:n]), sum(r for _, r in large[:n]), small[0], small[1], turns[0],
        min(a for a, _ in large[:n]), large[n][0], large[n][1], growth, json.dumps(refusals)),
        flush=True)


def crowd(n, seconds, shape, form, every):
    framed(shape, form)
    framed("admin", form)
    sockets = [connect() for _ in range(n)]
    other_socket = connect(OTHER)
    counts = {"answered": 0, "refused": 0, "other": 0, "other refused": 0, "small": 0, "small not": 0}
    longest = [0.0]
    refusals = []
    lock = threading.Lock()
    ready = threading.Event()
    end = [0.0]

    def count(name, reply):
        with lock:
            counts[name] += 1
            if reply.startswith("REFUSED") and len(refusals) < 3:
                refusals.append(reply[:300])

    def member(i):
        ready.wait()
        while time.monotonic() < end[0]:
            reply = ask(shape, form, sockets[i])
            count("answered" if reply == "ANSWER" else "refused", reply)
            if reply.startswith(("EOF", "ERROR")):
                return

    def other():
        ready.wait()
        while time.monotonic() < end[0]:
            next_one = time.monotonic() + every
            start = time.monotonic()
            reply = ask(shape, form, other_socket)
            with lock:
                longest[0] = max(longest[0], time.monotonic() - start)
            count("other" if reply == "ANSWER" else "other refused", reply)
            if reply.startswith(("EOF", "ERROR")):
                return
            time.sleep(max(0.0, next_one - time.monotonic()))

    def prober():
        ready.wait()
        while time.monotonic() < end[0]:
            next_one = time.monotonic() + 0.5
            try:
                reply = ask("admin", form, connect())
            except (OSError, RuntimeError) as e:
                reply = "ERROR " + json.dumps(str(e))
            count("small" if reply == "ANSWER" else "small not", reply)
            time.sleep(max(0.0, next_one - time.monotonic()))

    threads = [threading.Thread(target=member, args=(i,)) for i in range(n)]
    threads += [threading.Thread(target=other), threading.Thread(target=prober)]

    def go():
        end[0] = time.monotonic() + seconds
        ready.set()

    growth = growth_while(threads, go)
    for s in sockets + [other_socket]:
        s.close()
    print("CROWD %d %d %d %d %d %.2f %d %d %d %s" % (
        n, counts["answered"], counts["refused"], counts["other"], counts["other refused"], longest[0],
        counts["small"], counts["small not"], growth, json.dumps(refusals)), flush=True)


def stallers(n, length, shape, form):
    framed(shape, form)
    before = status(PID)["VmRSS"]
    reset(PID)
    held = [connect() for _ in range(n)]
    half = frames.frame(4, b"<" + b"v" * (length - 1))[:8 + length // 2 + 65536]
    sent = [0] * n

    for i, s in enumerate(held):
        s.settimeout(0.5)
        try:
            while sent[i] < len(half):
                sent[i] += s.send(half[sent[i]:sent[i] + (1 << 20)])
        except socket.timeout:
            continue  # the server reads no more of it now
        except OSError:
            continue
        # All sent: the server has read it (up to 10 s).
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and unread(s.getsockname()[1]) > 0:
            time.sleep(0.02)
    start = time.monotonic()
    reply = ask(shape, form, connect(OTHER))
    took = time.monotonic() - start
    print("STALLERS %d %d %.2f %d %s" % (n, sum(sent), took, status(PID)["VmHWM"] - before, reply), flush=True)
    for s in held:
        s.close()


def unread(peer):
    """What the server's connection from the local port `peer` has received and not yet read."""
    total = 0
    for name in ("tcp", "tcp6"):
        try:
            with open("/proc/%d/net/%s" % (PID, name)) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if (fields[3] == "01" and int(fields[1].rsplit(":", 1)[1], 16) == PORT and
                            int(fields[2].rsplit(":", 1)[1], 16) == peer):
                        total += int(fields[4].split(":")[1], 16)
        except OSError:
            pass
    return total


def established():
    """The server's established connections on its port (from /proc/PID/net/tcp)."""
    count = 0
    for name in ("tcp", "tcp6"):
        try:
            with open("/proc/%d/net/%s" % (PID, name)) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "01" and int(fields[1].rsplit(":", 1)[1], 16) == PORT:
                        count += 1
        except OSError:
            pass
    return count


def timed(shape, form, s, seconds):
    s.settimeout(seconds)
    reply = ask(shape, form, s)
    s.settimeout(600)
    return "TIMEOUT" if reply == 'ERROR "timed out"' else reply


def stalled(path, shape, form):
    framed(shape, form)
    first = connect()
    print("FIRST %s" % ask(shape, form, first), flush=True)
    deadline = time.monotonic() + 60
    while not os.path.exists(os.path.join(path, "trimming")) and time.monotonic() < deadline:
        time.sleep(0.01)
    print("TRIMMING" if os.path.exists(os.path.join(path, "trimming")) else "NO TRIM", flush=True)
    print("AGAIN %s" % timed(shape, form, first, 30), flush=True)
    print("SMALL %s" % timed("admin", "plain", first, 30), flush=True)
    print("OTHER %s" % ask(shape, form), flush=True)
    with open(os.path.join(path, "open"), "w") as f:
        f.write("open")
    reply = ""
    for attempt in range(1, 101):
        reply = ask(shape, form)
        if reply == "ANSWER":
            print("AFTER %d" % attempt, flush=True)
            break
        time.sleep(0.1)
    else:
        print("AFTER NONE %s" % reply, flush=True)
    first.close()


PORT = int(sys.argv[1])
PID = int(sys.argv[2])
for step in sys.argv[3:]:
    name, _, arg = step.partition(":")
    if name == "one":
        one(*arg.split(":"))
    elif name == "many":
        n, shape, form = arg.split(":")
        many(int(n), shape, form)
    elif name == "hold":
        n, shape, form, path = arg.split(":", 3)
        hold(int(n), shape, form, path)
    elif name == "refused":
        tries, shape, form, pattern = arg.split(":", 3)
        refused(int(tries), shape, form, pattern)
    elif name == "rate":
        n, seconds, shape, form = arg.split(":")
        rate(int(n), float(seconds), shape, form)
    elif name == "senders":
        n, seconds, shape, form = arg.split(":")
        senders(int(n), float(seconds), shape, form)
    elif name == "crowd":
        n, seconds, shape, form, every = arg.split(":")
        crowd(int(n), float(seconds), shape, form, float(every))
    elif name == "stallers":
        n, length, shape, form = arg.split(":")
        stallers(int(n), int(length), shape, form)
    elif name == "stalled":
        path, shape, form = arg.rsplit(":", 2)
        stalled(path, shape, form)
    elif name == "login":
        user, _, password = arg.partition(":")
        LOGIN = (user, password)
    elif name == "other":
        user, _, password = arg.partition(":")
        OTHER = (user, password)
    elif name == "ask":
        shape, form = arg.split(":")
        print("ASKED %s %s" % (shape, ask(shape, form)), flush=True)
    else:
        raise ValueError("no step " + step)
print("END", flush=True)
