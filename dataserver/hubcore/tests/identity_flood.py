# identity_flood.py PORT SOURCE COUNT: sends the empty key/value request (00 02) to
# 127.0.0.1:PORT COUNT times, each from a socket of its own bound to the address SOURCE
# (every one on another port), as fast as it can; then collects the answers until none has
# come for a second and prints "SECONDS t" (from the first send to the last) and
# "ANSWERS n" (well-formed answers received).
import select
import socket
import sys
import time

port, source, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
sockets = []
for _ in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    sockets.append(s)
start = time.monotonic()
for s in sockets:
    s.sendto(b"\x00\x02", ("127.0.0.1", port))
sent = time.monotonic() - start
answers = 0
while True:
    ready, _, _ = select.select(sockets, [], [], 1.0)
    if not ready:
        break
    for s in ready:
        data, _ = s.recvfrom(65536)
        if len(data) >= 2 and int.from_bytes(data[:2], "big") == len(data):
            answers += 1
print("SECONDS %.6f" % sent, flush=True)
print("ANSWERS %d" % answers, flush=True)
