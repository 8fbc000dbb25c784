"""Plays the task manager for one task program, as cvtm does: makes a UNIX stream socket
pair, starts the program with "-socket" and its end, and speaks framed text on its own end.

usage: cvtm_peer.py SCENARIO PROGRAM [ARGS...]
  greet      greeting, then answers 1001 (compressed XML) and echoes 1003 until the end
  silent     no greeting
  close      closes its end at once
  late       the greeting after 1.5 s
  signal:N   greeting; on the program's "READY" sends signal N (SIGSEGV: no greeting wait)
  terminate  greeting, then the termination text, then echoes as greet
  spawn      greeting; reads to the end of the stream (5 s at most) while the grandchild lives
  script     as greet, with the rules of CVTM_PEER_RULES (one a line, "[N:]TRIGGER=>ACTION"):
             the N-th frame (default the first) whose payload holds TRIGGER fires ACTION,
             after it is printed: "send:TEXT" sends TEXT, "signal:N" sends signal N to the
             program, "close" closes the peer's end (the program's output is still read);
             "delay:SECONDS,ACTION" and "waitfile:PATH,ACTION" (up to 120 s, until the file
             exists) come first; a rule with an empty trigger fires after the greeting
  noecho     as script (rules included), but 1003 is never echoed back

Prints "FRAME <type> <payload>" for every frame the program sends, the program's output
lines as "OUT <line>", and at the end "EXIT <status>" or "SIGNAL <number>".
"""
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time
import zlib


def frame(kind, payload):
    return struct.pack(">B3xI", kind, len(payload)) + payload


def read_frame(sock):
    """The next frame, or None at the end of the stream (a reset included: a program that
    ends without reading the greeting resets its end)."""
    try:
        header = b""
        while len(header) < 8:
            chunk = sock.recv(8 - len(header))
            if not chunk:
                return None
            header += chunk
        kind, length = struct.unpack(">B3xI", header)
        payload = b""
        while len(payload) < length:
            chunk = sock.recv(length - len(payload))
            if not chunk:
                return None
            payload += chunk
    except ConnectionResetError:
        return None
    return kind, payload


def main():
    scenario, program, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    env = dict(os.environ)
    # The sanitizer would report a sent SIGSEGV itself instead of leaving it to the task.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":handle_segv=0:handle_sigbus=0"
    child = subprocess.Popen([program, "-socket", str(theirs.fileno())] + args,
                             pass_fds=[theirs.fileno()], stdout=subprocess.PIPE, env=env)
    theirs.close()
    out = child.stdout

    def out_line():
        text = out.readline().decode().rstrip("\n")
        if text:
            print("OUT " + text, flush=True)
        return text

    if scenario == "close":
        ours.close()
    elif scenario == "late":
        time.sleep(1.5)
        try:
            ours.sendall(frame(4, b"cvtm.greetings"))
        except OSError:
            pass  # the task gave up waiting and has gone
    elif scenario != "silent":
        ours.sendall(frame(4, b"cvtm.greetings"))

    grandchild = None
    if scenario.startswith("signal:"):
        while out_line() != "READY":
            pass
        child.send_signal(int(scenario.split(":")[1]))
    elif scenario == "spawn":
        while True:
            text = out_line()
            if text.startswith("GRANDCHILD "):
                grandchild = int(text.split()[1])
                break
            if not text:
                break
        ready, _, _ = select.select([ours], [], [], 5.0)
        ended = bool(ready) and ours.recv(1) == b""
        print("STREAM " + ("ENDED" if ended else "OPEN"), flush=True)
        if grandchild:
            try:
                os.kill(grandchild, signal.SIGKILL)
            except ProcessLookupError:
                pass
    elif scenario in ("greet", "terminate", "script", "noecho"):
        if scenario == "terminate":
            ours.sendall(frame(4, b"5|7|Terminate requested by user/system"))
        rules = []
        if scenario in ("script", "noecho"):
            for line in os.environ.get("CVTM_PEER_RULES", "").splitlines():
                if "=>" not in line:
                    continue
                trigger, action = line.split("=>", 1)
                nth = 1
                head, sep, tail = trigger.partition(":")
                if sep and head.isdigit():
                    nth, trigger = int(head), tail
                rules.append({"trigger": trigger.encode(), "nth": nth, "seen": 0,
                              "action": action})

        def fire(payload):
            keep_open = True
            for rule in rules:
                if rule["action"] is None or rule["trigger"] not in payload:
                    continue
                rule["seen"] += 1
                if rule["seen"] != rule["nth"]:
                    continue
                action, rule["action"] = rule["action"], None
                print("FIRE " + action, flush=True)
                if action.startswith("waitfile:"):
                    path, _, action = action[9:].partition(",")
                    until = time.monotonic() + 120
                    while not os.path.exists(path) and time.monotonic() < until:
                        time.sleep(0.05)
                if action.startswith("delay:"):
                    pause, _, action = action[6:].partition(",")
                    time.sleep(float(pause))
                if action.startswith("send:"):
                    try:
                        ours.sendall(frame(4, action[5:].encode()))
                    except OSError:
                        pass  # the program has gone
                elif action.startswith("signal:"):
                    child.send_signal(int(action.split(":")[1]))
                elif action == "close":
                    keep_open = False
            return keep_open

        open_end = fire(b"")
        while open_end:
            got = read_frame(ours)
            if got is None:
                break
            kind, payload = got
            print("FRAME %d %s" % (kind, payload.decode()), flush=True)
            first, code, text = (payload.split(b"|", 2) + [b"", b""])[:3]
            if not fire(payload):
                break
            try:
                if code == b"1001":
                    ours.sendall(frame(5, zlib.compress(b"<ANSWER n='1'><ROW/></ANSWER>")))
                elif code == b"1003" and scenario != "noecho":
                    ours.sendall(frame(4, text))
            except OSError:
                break  # the program has gone
    if scenario in ("script", "noecho"):
        ours.close()
    for text in out:
        print("OUT " + text.decode().rstrip("\n"), flush=True)
    status = child.wait()
    if grandchild:
        try:
            os.waitpid(grandchild, os.WNOHANG)
        except ChildProcessError:
            pass
    print("SIGNAL %d" % -status if status < 0 else "EXIT %d" % status, flush=True)


main()
