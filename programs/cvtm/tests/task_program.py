#!/usr/bin/python3
"""A task program for the task manager's tests, written from the link alone.

It takes "-socket N" (and every other argument) from its command line, and its script from
$TASKPROG_DIR/<jobId>.json, a list of steps:

    {"send": "12|1003|text"}     one type-4 frame with the text
    {"await": seconds}           reads one frame (recorded as "frame"), or records "none"
    {"sleep": seconds}
    {"exit": code}               ends with the exit code
    {"kill": signal}             ends by the signal, sent to itself
    {"ignore": signal}           ignores the signal from now on
    {"drain": seconds}           records frames until the link ends or the time is out

What it sees goes to $TASKPROG_DIR/<jobId>.out as JSON lines, written at once:
{"args": [...]}, {"frame": [type, hex header, text]}, {"none": true}, {"eof": true}.
Without a script it records the greeting and exits with 0.
"""
import json
import os
import select
import signal
import socket
import struct
import sys
import time

args = sys.argv[1:]
job = args[args.index("-jobId") + 1] if "-jobId" in args else "nojob"
fd = int(args[args.index("-socket") + 1])
folder = os.environ["TASKPROG_DIR"]
out = open(os.path.join(folder, job + ".out"), "a")


def note(item):
    out.write(json.dumps(item) + "\n")
    out.flush()


note({"args": sys.argv})
link = socket.socket(fileno=fd)


def read_exact(n, deadline):
    data = b""
    while len(data) < n:
        left = deadline - time.time()
        if left <= 0:
            return None
        ready, _, _ = select.select([link], [], [], left)
        if not ready:
            return None
        chunk = link.recv(n - len(data))
        if not chunk:
            return b""
        data += chunk
    return data


def read_frame(seconds):
    deadline = time.time() + seconds
    header = read_exact(8, deadline)
    if header is None:
        note({"none": True})
        return None
    if len(header) < 8:
        note({"eof": True})
        return ""
    length = struct.unpack(">I", header[4:8])[0]
    payload = read_exact(length, deadline + 5) or b""
    note({"frame": [header[0], header.hex(), payload.decode("latin-1")]})
    return payload


def send(text):
    data = text.encode("latin-1")
    link.sendall(bytes([4, 0, 0, 0]) + struct.pack(">I", len(data)) + data)


read_frame(10)
script_path = os.path.join(folder, job + ".json")
steps = json.load(open(script_path)) if os.path.exists(script_path) else []
for step in steps:
    if "send" in step:
        send(step["send"])
    elif "await" in step:
        read_frame(step["await"])
    elif "sleep" in step:
        time.sleep(step["sleep"])
    elif "ignore" in step:
        signal.signal(step["ignore"], signal.SIG_IGN)
    elif "drain" in step:
        deadline = time.time() + step["drain"]
        while time.time() < deadline:
            if read_frame(deadline - time.time()) in (None, ""):
                break
    elif "kill" in step:
        out.close()
        os.kill(os.getpid(), step["kill"])
        time.sleep(10)
    elif "exit" in step:
        out.close()
        os._exit(step["exit"])
os._exit(0)
