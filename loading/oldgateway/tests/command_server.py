"""A scripted stand-in server for command actions, independent of the code under test.

    command_server.py SCRIPT

Listens on loopback and prints "PORT <n>". Each accepted connection plays the next
section of SCRIPT (sections are separated by lines "accept"); a connection beyond the
last section plays nothing. Script lines:

    recv [FILE]        read one frame; print "GOT <text>" (line ends as "\\n"), and with
                       FILE also write the text to that file
    send TYPE TEXT     send TEXT (with \\n, \\t escapes) as a frame of TYPE
    sendz TEXT         send TEXT zlib-compressed as a frame of type 5
    sendhead TYPE LEN  send a bare frame header announcing LEN (any int, negative too)
    sleep SECONDS      pause

Frames: a type byte, three zero bytes, the big-endian payload length, the payload.
After its section the connection is kept until the client closes it.
"""
import socket
import struct
import sys
import threading
import time
import zlib


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_frame(conn):
    head = recv_exact(conn, 8)
    if head is None:
        return None
    length = struct.unpack(">i", head[4:8])[0]
    body = recv_exact(conn, length) if length > 0 else b""
    if body is None:
        return None
    return head[0], body


def frame(kind, body):
    return bytes([kind, 0, 0, 0]) + struct.pack(">i", len(body)) + body


def unescape(text):
    return text.replace("\\n", "\n").replace("\\t", "\t")


def play(conn, lines):
    with conn:
        for line in lines:
            word, _, rest = line.partition(" ")
            if word == "recv":
                got = read_frame(conn)
                if got is None:
                    return
                text = got[1].rstrip(b"\0").decode("latin-1")
                print("GOT " + text.replace("\n", "\\n"), flush=True)
                if rest:
                    with open(rest, "w", encoding="latin-1") as f:
                        f.write(text)
            elif word == "send":
                kind, _, text = rest.partition(" ")
                conn.sendall(frame(int(kind), unescape(text).encode("latin-1")))
            elif word == "sendz":
                conn.sendall(frame(5, zlib.compress(unescape(rest).encode("latin-1"))))
            elif word == "sendhead":
                kind, _, length = rest.partition(" ")
                conn.sendall(bytes([int(kind), 0, 0, 0]) + struct.pack(">i", int(length)))
            elif word == "sleep":
                time.sleep(float(rest))
        while True:
            try:
                if not conn.recv(4096):
                    return
            except OSError:
                return


def main():
    sections = [[]]
    with open(sys.argv[1], encoding="latin-1") as f:
        for line in f.read().splitlines():
            if line == "accept":
                sections.append([])
            elif line.strip():
                sections[-1].append(line)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print("PORT %d" % server.getsockname()[1], flush=True)
    n = 0
    while True:
        conn, _ = server.accept()
        lines = sections[n] if n < len(sections) else []
        n += 1
        threading.Thread(target=play, args=(conn, lines), daemon=True).start()


main()
