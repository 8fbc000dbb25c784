# identity_known.py PORT ADDRESSES ASKS: an ordinary sender on 127.0.0.1 asks (00 02) until
# it is answered, so that the service at 127.0.0.1:PORT knows it; then ADDRESSES sockets,
# each bound to an address of its own in 127.1.0.0/16, send the request in rounds that cycle
# through them at RATE requests a second (far past what the service answers, and far below
# what a loaded machine's socket buffers drop), while the ordinary sender asks ASKS times, once every
# 0.6 s (within its own rate), each time from a fresh port of its address (so that no ask is
# the repeat of an answered one). Then collects the answers until none has come for a second.
# Prints "KNOWN k" (answers to its ASKS), "ANSWERS n" (well-formed answers to the flooding
# addresses) and "SECONDS t" (from the first flooding request to the last answer).
#
# identity_known.py PORT ADDRESSES ASKS WARMUP PACE FLOOD JUDGE SILENCE RETURNS: first the
# first WARMUP flooding addresses each ask once, PACE seconds apart (PACE may be a list of
# seconds after each ask, "5.5,31", its last one repeated); then the flood lasts
# FLOOD seconds, the ordinary sender asking throughout (ASKS is ignored), and its asks of the
# last JUDGE seconds are judged; then, with SILENCE above 0, it is silent for SILENCE seconds
# while the flood goes on, and asks RETURNS times more. Prints besides "JUDGED a n" and
# "RETURNED a n" (answers of asks). An optional WARMRATE after RETURNS: during the flood each
# warmed-up address also asks WARMRATE times a second besides its turns. An optional LATER
# after WARMRATE, above 0: the ordinary sender is not made known first; it begins after the
# warm-up, asking every 10 s for LATER seconds before the flood.
import select
import socket
import sys
import time

port, count, asks = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
long_form = len(sys.argv) > 4
if long_form:
    warmup, paces = int(sys.argv[4]), [float(p) for p in sys.argv[5].split(",")]
    flood_seconds, judge = float(sys.argv[6]), float(sys.argv[7])
    silence, returns = float(sys.argv[8]), int(sys.argv[9])
    warm_rate = float(sys.argv[10]) if len(sys.argv) > 10 else 0.0
later = float(sys.argv[11]) if long_form and len(sys.argv) > 11 else 0.0
target = ("127.0.0.1", port)
INTERVAL = 0.6
LATER_INTERVAL = 10.0


def well_formed(data):
    return len(data) >= 2 and int.from_bytes(data[:2], "big") == len(data)


def ordinary_socket():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s


# Known first, unless it begins later: answered at least once before the flood.
if later <= 0:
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
phase_of = {}  # the ordinary sender's sockets: "judged", "returned" or ""
answered = {"judged": 0, "returned": 0, "": 0}
asked_in = {"judged": 0, "returned": 0, "": 0}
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
            answered[phase_of[s]] += 1
    return bool(ready)


def ask_ordinary(phase):
    s = ordinary_socket()
    ordinary.append(s)
    phase_of[s] = phase
    asked_in[phase] += 1
    s.sendto(b"\x00\x02", target)


def wait_until(until):
    while time.monotonic() < until:
        collect(max(0.0, min(0.05, until - time.monotonic())))


if long_form:
    for i in range(min(warmup, count)):
        flood[i].sendto(b"\x00\x02", target)
        wait_until(time.monotonic() + paces[min(i, len(paces) - 1)])
    # Begun later: asks on its own, not judged, until the flood.
    later_end = time.monotonic() + later
    while time.monotonic() < later_end:
        ask_ordinary("")
        wait_until(min(later_end, time.monotonic() + LATER_INTERVAL))


start = time.monotonic()
asked = 0
next_ask = start + INTERVAL
RATE = 300
SLICE = 0.005
sent = 0
warm_sent = 0
if long_form:
    silent_from = start + flood_seconds
    returns_from = silent_from + silence
    judged_from = silent_from - judge
    end = returns_from + (returns * INTERVAL if silence > 0 else 0)


def ordinary_due(now):
    if not long_form:
        return "" if asked < asks else None
    if now < silent_from:
        return "judged" if now >= judged_from else ""
    if silence > 0 and now >= returns_from and asked_in["returned"] < returns:
        return "returned"
    return None


def flooding():
    if long_form:
        return time.monotonic() < end
    return asked < asks or time.monotonic() < next_ask


while flooding():
    # The flood is paced evenly: as fast as it can, it would overflow the service's socket
    # buffer on a loaded machine, and the kernel, not the service, would drop the ordinary
    # asks; in bursts, the overall credit would refill between them for anyone.
    due = int((time.monotonic() - start) * RATE) + 1
    while sent < due:
        flood[sent % count].sendto(b"\x00\x02", target)
        sent += 1
    if long_form and warm_rate > 0 and time.monotonic() < silent_from:
        warm_due = int((time.monotonic() - start) * warm_rate * min(warmup, count)) + 1
        while warm_sent < warm_due:
            flood[warm_sent % min(warmup, count)].sendto(b"\x00\x02", target)
            warm_sent += 1
    collect(SLICE)
    now = time.monotonic()
    phase = ordinary_due(now)
    if phase is not None and now >= next_ask:
        ask_ordinary(phase)
        asked += 1
        next_ask = now + INTERVAL
    while collect(0.005):
        pass
while collect(1.0):
    pass
print("KNOWN %d" % known, flush=True)
if long_form:
    print("JUDGED %d %d" % (answered["judged"], asked_in["judged"]), flush=True)
    print("RETURNED %d %d" % (answered["returned"], asked_in["returned"]), flush=True)
print("ANSWERS %d" % answers, flush=True)
print("SECONDS %.6f" % ((last_answer if last_answer else time.monotonic()) - start), flush=True)
