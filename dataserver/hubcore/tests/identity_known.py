# identity_known.py PORT ADDRESSES ASKS: an ordinary sender on 127.0.0.1 asks (00 02) until
# it is answered, so that the service at 127.0.0.1:PORT knows it; then ADDRESSES sockets,
# each bound to an address of its own in 127.1.0.0/16, send the request in rounds that cycle
# through them at RATE requests a second (far past what the service answers, and far below
# what a loaded machine's socket buffers drop), while the ordinary sender asks ASKS times, once every
# 0.6 s (within its own rate), each time from a fresh port of its address (so that no ask is
# the repeat of an answered one). Then collects the answers until none has come for a second.
# Prints "KNOWN k" (answers to its ASKS), "ANSWERS n" (well-formed answers to the flooding
# addresses) and "SECONDS t" (from the first flooding request to the last answer).
import select
import socket
import sys
import time

port, count, asks = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
target = ("127.0.0.1", port)
INTERVAL = 0.6


def well_formed(data):
    return len(data) >= 2 and int.from_bytes(data[:2], "big") == len(data)


def ordinary_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


# Known first: answered at least once before the flood.
first = ordinary_socket()
for _ in range(20):
    first.sendto(b"\x00\x02", target)
    ready, _, _ = select.select([first], [], [], 1.0)
    if ready and well_formed(first.recvfrom(65536)[0]):
        break
else:
    print("FAIL the ordinary sender was never answered", flush=True)
    sys.exit(1)
first.close()

flood = []
for i in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.1.%d.%d" % (i // 250, i % 250 + 1), 0))
    flood.append(s)
flooders = set(flood)
ordinary = []
answers = 0
known = 0
last_answer = None


def collect(timeout):
    global answers, known, last_answer
    ready, _, _ = select.select(flood + ordinary, [], [], timeout)
    for s in ready:
        data, _ = s.recvfrom(65536)
        if not well_formed(data):
            continue
        last_answer = time.monotonic()
        if s in flooders:
            answers += 1
        else:
            known += 1
    return bool(ready)


start = time.monotonic()
asked = 0
next_ask = start + INTERVAL
RATE = 300
SLICE = 0.005
sent = 0
while asked < asks or time.monotonic() < next_ask:
    # The flood is paced evenly: as fast as it can, it would overflow the service's socket
    # buffer on a loaded machine, and the kernel, not the service, would drop the ordinary
    # asks; in bursts, the overall credit would refill between them for anyone.
    due = int((time.monotonic() - start) * RATE) + 1
    while sent < due:
        flood[sent % count].sendto(b"\x00\x02", target)
        sent += 1
    collect(SLICE)
    now = time.monotonic()
    if asked < asks and now >= next_ask:
        s = ordinary_socket()
        ordinary.append(s)
        s.sendto(b"\x00\x02", target)
        asked += 1
        next_ask = now + INTERVAL
    while collect(0.005):
        pass
while collect(1.0):
    pass
print("KNOWN %d" % known, flush=True)
print("ANSWERS %d" % answers, flush=True)
print("SECONDS %.6f" % ((last_answer if last_answer else time.monotonic()) - start), flush=True)
