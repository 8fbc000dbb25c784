# identity_spread.py PORT ADDRESSES ROUNDS: sends the empty key/value request (00 02) to
# 127.0.0.1:PORT from ADDRESSES sockets, each bound to an address of its own in 127.1.0.0/16,
# in ROUNDS rounds that cycle through the addresses in order (as a reflection spread over
# many addresses would). From the middle round on, an ordinary sender on 127.0.0.1 asks once
# every 100 ms (from a fresh port each time) until it is answered, for at most 20 s. Answers are collected until none has
# come for a second and the ordinary sender has its answer (or gave up). Prints "ANSWERS n"
# (well-formed answers to the spread addresses), "ORDINARY s" (seconds from its first request
# to its answer, -1 for none) and "SECONDS t" (from the first request to the last answer).
import select
import socket
import sys
import time

port, count, rounds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
target = ("127.0.0.1", port)
spread = []
for i in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.1.%d.%d" % (i // 250, i % 250 + 1), 0))
    spread.append(s)
# The ordinary sender asks each time from a fresh port of its address, so that no ask is
# taken for the repeat of one already held back.
ordinaries = set()
everyone = list(spread)


def well_formed(data):
    return len(data) >= 2 and int.from_bytes(data[:2], "big") == len(data)


answers = 0
ordinary_answer = -1.0
last_answer = None
ordinary_first = None
ordinary_next = None


def collect(timeout):
    global answers, ordinary_answer, last_answer
    ready, _, _ = select.select(everyone, [], [], timeout)
    for s in ready:
        data, _ = s.recvfrom(65536)
        if not well_formed(data):
            continue
        last_answer = time.monotonic()
        if s in ordinaries:
            if ordinary_answer < 0:
                ordinary_answer = last_answer - ordinary_first
        else:
            answers += 1
    return bool(ready)


def ask_ordinary():
    global ordinary_first, ordinary_next
    now = time.monotonic()
    if ordinary_answer >= 0 or (ordinary_next is not None and now < ordinary_next):
        return
    if ordinary_first is None:
        ordinary_first = now
    if now - ordinary_first > 20:
        return
    ordinary = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ordinary.bind(("127.0.0.1", 0))
    ordinaries.add(ordinary)
    everyone.append(ordinary)
    ordinary.sendto(b"\x00\x02", target)
    ordinary_next = now + 0.1


# The spread is paced at RATE requests a second, far past what the service answers: sent as
# fast as it can, it would overflow the service's socket buffer on a loaded machine, and the
# kernel, not the service, would drop the ordinary sender's requests.
RATE = 300
sent = 0
start = time.monotonic()
for r in range(rounds):
    for i, s in enumerate(spread):
        while sent >= (time.monotonic() - start) * RATE:
            if r >= rounds // 2:
                ask_ordinary()
            collect(0.002)
        s.sendto(b"\x00\x02", target)
        sent += 1
    if r >= rounds // 2:
        ask_ordinary()
    # A short pause between rounds, so that the service reads each round rather than the
    # socket dropping most of it.
    while collect(0.01):
        pass
quiet_since = time.monotonic()
while True:
    ask_ordinary()
    if collect(0.05):
        quiet_since = time.monotonic()
    now = time.monotonic()
    gave_up = ordinary_first is not None and now - ordinary_first > 20
    if now - quiet_since >= 1.0 and (ordinary_answer >= 0 or gave_up):
        break
print("ANSWERS %d" % answers, flush=True)
print("ORDINARY %.6f" % ordinary_answer, flush=True)
print("SECONDS %.6f" % ((last_answer if last_answer else time.monotonic()) - start), flush=True)
