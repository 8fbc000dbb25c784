#!/usr/bin/env python3
"""Runs a program in a network of its own where the datagram numbers of all but the last of
its ports are taken.

usage: ds_udp_taken.py FIRST LAST PROGRAM [ARG ...]

Run inside a new network namespace (unshare -n): brings loopback up, lets the system choose
ports only from FIRST..LAST, holds UDP ports FIRST..LAST-1 (any address) in a child of its
own, then becomes PROGRAM. The child lets go when PROGRAM ends.
"""
import fcntl
import os
import socket
import struct
import sys

SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1


def loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH", b"lo", 0)))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))


def main():
    first, last = int(sys.argv[1]), int(sys.argv[2])
    loopback_up()
    with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
        f.write(f"{first} {last}\n")
    held = []
    for port in range(first, last):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("0.0.0.0", port))
        held.append(s)
    ended, alive = os.pipe()
    if os.fork() == 0:
        os.close(alive)
        os.read(ended, 1)  # end of file once the program has ended
        os._exit(0)
    os.close(ended)
    os.set_inheritable(alive, True)
    for s in held:
        s.close()
    os.execv(sys.argv[3], sys.argv[3:])


if __name__ == "__main__":
    main()
