#!/usr/bin/env python3
"""Load on hubcore_host's data port, with Python's socket and threading modules only.

    load_client.py PORT load FILE  64 clients send 50 requests each (ECHO and FAIL, each
                                   answer checked exactly) beside clients that stall in half
                                   a frame header, announce a 2 GiB frame, close in the middle
                                   of a 50 MB answer or send nothing; prints "LOAD OK" or
                                   "LOAD BAD <why>", then "HELD" while the troublemakers
                                   still hold their connections, waits until FILE exists,
                                   closes them and prints "RELEASED".
    load_client.py PORT sigterm    64 clients send requests until the server ends their
                                   connection; prints "READY" once all are busy, then, at the
                                   end, "STOP OK" when every answer was its request's or
                                   "Dataserver Shutdown", else "STOP BAD <why>".
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "testing"))
import frames  # noqa: E402

port = int(sys.argv[1])
mode = sys.argv[2]
CLIENTS, REQUESTS = 64, 50
bad = []
lock = threading.Lock()


def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=60)


def fail(why):
    with lock:
        bad.append(why)


def ask(s, c, i):
    """Sends request i of client c; the text that must be in the answer, and whether it is an error."""
    if i % 2:
        frames.send_text(s, '<QUERY Type="FAIL" Message="boom-%d-%d"/>' % (c, i))
        return 'Message="boom-%d-%d"' % (c, i), True
    frames.send_text(s, '<QUERY Type="ECHO" N="%d-%d"/>' % (c, i))
    return 'N="%d-%d"' % (c, i), False


def check(answer, want, error):
    if answer is None:
        return "no answer"
    if want not in answer:
        return "wrong answer %r for %s" % (answer[:200], want)
    if error != ('Status="Error"' in answer):
        return "wrong status %r" % answer[:200]
    return None


def steady(c):
    try:
        s = connect()
        for i in range(REQUESTS):
            want, error = ask(s, c, i)
            why = check(frames.read_text(s), want, error)
            if why:
                fail("client %d request %d: %s" % (c, i, why))
                break
        s.close()
    except Exception as e:  # noqa: BLE001
        fail("client %d: %r" % (c, e))


def troublemakers():
    held = []
    for _ in range(4):  # half a frame header, then nothing
        s = connect()
        s.sendall(bytes([4, 0]))
        held.append(s)
    for _ in range(2):  # a 2 GiB frame announced
        s = connect()
        s.sendall(bytes([4, 0, 0, 0]) + (2**31 - 1).to_bytes(4, "big") + b"<QUERY")
        held.append(s)
    for _ in range(2):  # nothing at all
        held.append(connect())
    for _ in range(2):  # a 50 MB answer, left after its first megabyte
        s = connect()
        frames.send_text(s, '<QUERY Type="ECHO">' + "x" * (50 << 20) + "</QUERY>")
        frames.recv_exact(s, 1 << 20)
        s.close()
    return held


if mode == "load":
    held = troublemakers()
    threads = [threading.Thread(target=steady, args=(c,)) for c in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("LOAD OK" if not bad else "LOAD BAD " + bad[0], flush=True)
    print("HELD", flush=True)
    while not os.path.exists(sys.argv[3]):
        time.sleep(0.05)
    for s in held:
        s.close()
    print("RELEASED", flush=True)
elif mode == "sigterm":
    started = threading.Barrier(CLIENTS + 1)

    def until_stopped(c):
        try:
            s = connect()
            first = True
            i = 0
            while True:
                try:
                    want, error = ask(s, c, i)
                except OSError:
                    break
                if first:
                    started.wait()
                    first = False
                answer = frames.read_text(s)
                if answer is None:
                    break
                if "Dataserver Shutdown" in answer:
                    continue
                why = check(answer, want, error)
                if why:
                    fail("client %d request %d: %s" % (c, i, why))
                    break
                i += 1
            s.close()
        except Exception as e:  # noqa: BLE001
            fail("client %d: %r" % (c, e))
        finally:
            if first:
                started.abort()

    threads = [threading.Thread(target=until_stopped, args=(c,)) for c in range(CLIENTS)]
    for t in threads:
        t.start()
    try:
        started.wait()
    except threading.BrokenBarrierError:
        pass
    print("READY", flush=True)
    for t in threads:
        t.join()
    print("STOP OK" if not bad else "STOP BAD " + bad[0], flush=True)
print("END", flush=True)
