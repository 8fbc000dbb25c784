#!/usr/bin/env python3
"""A reader of one named pipe: pipereader.py PATH.

Opens the pipe for reading and writing (so that it never sees an end when a writer goes),
prints "READY", then prints every line that arrives, as it arrives.
"""
import os
import sys


def main():
    fd = os.open(sys.argv[1], os.O_RDWR)
    sys.stdout.write("READY\n")
    sys.stdout.flush()
    rest = b""
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        rest += chunk
        while b"\n" in rest:
            line, rest = rest.split(b"\n", 1)
            sys.stdout.write(line.decode("utf-8", "replace") + "\n")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
