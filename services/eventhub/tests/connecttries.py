#!/usr/bin/env python3
"""Event clients that each connect, wait a moment, send a connect request and wait for
its accept: how many got in, and how long each took.

    connecttries.py PORT TRIES DELAY PARALLEL WAIT [PAUSE]

Makes TRIES attempts, PARALLEL at a time, each of those PARALLEL pausing PAUSE seconds
(default 0) after each of its attempts. Each connects to 127.0.0.1:PORT, waits DELAY
seconds, sends a connect request (a kind-2 frame) and reads frames until one holds
"<CONNECTED", waiting at most WAIT seconds from its connect. Prints "TRY i OK s" or
"TRY i FAILED why s" (s: seconds from the start of the connect), then "DONE ok n".
"""
import socket
import sys
import threading
import time

from silentclients import await_accept, send_request

REQUEST = b'<CONNECT Hostname="h" ProcessId="1" Port="svc" IdFilter="N" Filter=""/>'


def attempt(port, delay, wait):
    """(True when accepted, why not, seconds from the start of the connect)."""
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=wait)
    except OSError as e:
        return False, "connect " + e.__class__.__name__, time.monotonic() - start
    try:
        time.sleep(delay)
        send_request(s, REQUEST)
        why = await_accept(s, wait - (time.monotonic() - start))
    except OSError as e:
        why = e.__class__.__name__
    finally:
        s.close()
    return why == "OK", why, time.monotonic() - start


def main():
    port, tries, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    parallel, wait = int(sys.argv[4]), float(sys.argv[5])
    pause = float(sys.argv[6]) if len(sys.argv) > 6 else 0.0
    lock = threading.Lock()
    state = {"next": 0, "ok": 0}

    def worker():
        while True:
            with lock:
                i = state["next"]
                if i >= tries:
                    return
                state["next"] += 1
            ok, why, took = attempt(port, delay, wait)
            with lock:
                state["ok"] += ok
                print("TRY %d %s %.2f" % (i, "OK" if ok else "FAILED " + why, took), flush=True)
            time.sleep(pause)

    threads = [threading.Thread(target=worker) for _ in range(parallel)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("DONE ok %d" % state["ok"], flush=True)


if __name__ == "__main__":
    main()
