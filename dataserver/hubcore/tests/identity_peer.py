# Sends the empty key/value request (00 02) to 127.0.0.1:PORT once per further argument,
# from the socket that argument names (the same name, the same socket), and prints for each
# "REPLY", one "ITEM key hex" line per item and "END", or "NONE" when no answer came within
# five seconds (long enough that a loaded machine's late answer is not taken for the next
# request's); "BAD" for a reply whose length header is wrong.
import socket
import sys

port = int(sys.argv[1])
sockets = {}
for name in sys.argv[2:]:
    s = sockets.get(name)
    if s is None:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(5.0)
        sockets[name] = s
    s.sendto(b"\x00\x02", ("127.0.0.1", port))
    try:
        data, _ = s.recvfrom(65536)
    except socket.timeout:
        print("NONE", flush=True)
        continue
    if len(data) < 2 or int.from_bytes(data[:2], "big") != len(data):
        print("BAD", flush=True)
        continue
    print("REPLY", flush=True)
    at = 2
    while at + 2 <= len(data):
        key, length = data[at], data[at + 1]
        print("ITEM %d %s" % (key, data[at + 2:at + 2 + length].hex()), flush=True)
        at += 2 + length
    print("END", flush=True)
