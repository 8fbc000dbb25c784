#!/usr/bin/env python3
"""A data server that is there but never answers: it accepts every connection and closes it
at once.

closingpeer.py: prints "PORT n" once listening on loopback, then "CONN p" for every
connection it accepted (p: the client's port) before it closes it. Runs until it is ended.
"""
import socket


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, peer = listener.accept()
        print("CONN %d" % peer[1], flush=True)
        conn.close()


if __name__ == "__main__":
    main()
