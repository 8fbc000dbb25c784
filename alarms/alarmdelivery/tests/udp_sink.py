"""A UDP end point that answers nothing: binds a free loopback port, prints "PORT n", then
one line "DATAGRAM <bytes>" per datagram received, until stopped."""
import socket
import sys

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print("PORT %d" % s.getsockname()[1])
sys.stdout.flush()
while True:
    data, _ = s.recvfrom(65536)
    print("DATAGRAM %d" % len(data))
    sys.stdout.flush()
