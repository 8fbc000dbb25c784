#!/usr/bin/env python3
"""An event client of the event server's output port, with its own frame code.

A frame is a kind byte, three zero bytes and the payload length as a big-endian 32-bit
integer, then the payload. Usage: eventclient.py PORT ACTION...; actions run in order:
  rcvbuf=N           receive buffer size, set before connecting (first action only)
  connect=XML        sends XML as a kind-2 frame (a connect request)
  flood=N:XML        sends XML as N kind-2 frames at once, reading nothing; prints "SENT n"
                     with how many went out (a server that closes ends the flood)
  frame=K:TEXT       sends TEXT as a kind-K frame
  raw=HEX            sends the bytes as they are
  read=N[:SECS]      reads N frames (default wait 10 s), printing "FRAME kind text"
  until=KIND[:SECS]  reads frames until one of that kind came
  eof[=SECS]         reads until the server closes ("EOF") or the wait ends ("TIMEOUT")
  sleep=SECS         waits without reading
  reset              closes with a reset (linger 0)
Prints "READY" once connected, "EOF" when the server closed, "TIMEOUT" when a wait ran
out, and "DONE" at the end, then keeps the connection until killed unless it closed.
"""
import socket
import struct
import sys
import time


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, kind, payload):
        self.sock.sendall(bytes([kind, 0, 0, 0]) + struct.pack(">i", len(payload)) + payload)

    def fill(self, n, deadline):
        while len(self.buf) < n:
            left = deadline - time.time()
            if left <= 0:
                return "TIMEOUT"
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return "TIMEOUT"
            except ConnectionError:
                return "EOF"
            if not chunk:
                return "EOF"
            self.buf += chunk
        return None

    def frame(self, deadline):
        why = self.fill(8, deadline)
        if why:
            return why, None
        kind = self.buf[0]
        (length,) = struct.unpack(">i", self.buf[4:8])
        why = self.fill(8 + length, deadline)
        if why:
            return why, None
        payload = self.buf[8:8 + length]
        self.buf = self.buf[8 + length:]
        return kind, payload


def show(kind, payload):
    text = payload.decode("utf-8", "replace").rstrip("\n")
    out("FRAME %d %s" % (kind, text))


def main():
    port = int(sys.argv[1])
    actions = sys.argv[2:]
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if actions and actions[0].startswith("rcvbuf="):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(actions.pop(0)[7:]))
    s.connect(("127.0.0.1", port))
    c = Conn(s)
    out("READY")
    closed = False
    for action in actions:
        name, _, arg = action.partition("=")
        if name == "connect":
            c.send(2, arg.encode())
        elif name == "flood":
            count, _, xml = arg.partition(":")
            sent = 0
            s.settimeout(60)
            try:
                for _ in range(int(count)):
                    c.send(2, xml.encode())
                    sent += 1
            except (OSError, socket.timeout):
                pass
            out("SENT %d" % sent)
        elif name == "frame":
            kind, _, text = arg.partition(":")
            c.send(int(kind), text.encode())
        elif name == "raw":
            s.sendall(bytes.fromhex(arg))
        elif name in ("read", "until", "eof"):
            count, _, secs = arg.partition(":")
            if name == "eof":
                secs, count = count, ""
            deadline = time.time() + float(secs or 10)
            got = 0
            while True:
                kind, payload = c.frame(deadline)
                if payload is None:
                    out(kind)
                    closed = closed or kind == "EOF"
                    break
                show(kind, payload)
                got += 1
                if name == "read" and got >= int(count):
                    break
                if name == "until" and kind == int(count):
                    break
        elif name == "sleep":
            time.sleep(float(arg))
        elif name == "reset":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            closed = True
        else:
            out("UNKNOWN ACTION " + action)
    out("DONE")
    if not closed:
        while True:
            time.sleep(60)


if __name__ == "__main__":
    main()
