"""A stand-in event server output socket for the socket input's tests.

fake_eventserver.py SCRIPT...
Listens on loopback, prints "PORT n", then serves one connection per SCRIPT in turn. A
SCRIPT is a comma-separated list of steps, run after the client's first frame (the connect
request, printed as "REQUEST <kind> <payload>"):
  kind1         answer with a kind-1 frame <CONNECTED EventOutputId="1"/>
  kind0         answer with a kind-0 frame
  silent        answer nothing
  beat          a kind-1 heartbeat frame
  event:TEXT    a kind-19 frame with TEXT ("|" stands for a newline)
  other:TEXT    a kind-6 frame with TEXT (a kind the input ignores)
  sleep:S       wait S seconds
  close         close the connection now
Afterwards every frame the client sends is printed as "RECV <kind> <length>" until the
client closes the connection. Frames: a type byte, three zero bytes, the payload length as
a big-endian 32-bit integer, the payload.
"""
import socket
import struct
import sys
import time


def frame(kind, payload=b""):
    return bytes([kind, 0, 0, 0]) + struct.pack(">i", len(payload)) + payload


def exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(conn):
    head = exactly(conn, 8)
    if head is None:
        return None
    (length,) = struct.unpack(">i", head[4:])
    payload = exactly(conn, length) if length > 0 else b""
    return head[0], payload or b""


def serve(conn, script):
    first = read_frame(conn)
    if first is None:
        print("NOREQUEST", flush=True)
        return
    print("REQUEST", first[0], first[1].decode("latin-1").replace("\n", " "), flush=True)
    for step in script.split(","):
        name, _, arg = step.partition(":")
        if name == "kind1":
            conn.sendall(frame(1, b'<CONNECTED EventOutputId="1"/>'))
        elif name == "kind0":
            conn.sendall(frame(0, b"<ERROR/>"))
        elif name == "beat":
            conn.sendall(frame(1, b"heartbeat"))
        elif name == "event":
            conn.sendall(frame(19, arg.replace("|", "\n").encode("latin-1")))
        elif name == "other":
            conn.sendall(frame(6, arg.encode("latin-1")))
        elif name == "sleep":
            time.sleep(float(arg))
        elif name == "close":
            return
    print("SCRIPTED", flush=True)
    while True:
        try:
            got = read_frame(conn)
        except OSError:
            got = None
        if got is None:
            print("CLOSED", flush=True)
            return
        print("RECV", got[0], len(got[1]), flush=True)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("PORT", listener.getsockname()[1], flush=True)
    for script in sys.argv[1:]:
        conn, _ = listener.accept()
        with conn:
            serve(conn, script)
    time.sleep(30)


main()
