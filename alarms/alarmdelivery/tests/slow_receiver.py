"""A trap receiver that falls behind: a loopback UDP port with a small receive buffer
(SO_RCVBUF, first argument, bytes) that takes one datagram every few milliseconds (second
argument). Prints "PORT n", then "TRAP <n>" for each datagram holding the text "alarm <n>",
and "END" for each datagram "END" (sent after the burst: the datagrams before it in the
buffer have been counted then)."""
import re
import socket
import sys
import time

buffer_bytes = int(sys.argv[1])
delay = float(sys.argv[2]) / 1000.0
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer_bytes)
s.bind(("127.0.0.1", 0))
print("PORT %d" % s.getsockname()[1], flush=True)
alarm = re.compile(rb"alarm (\d+)")
while True:
    data, _ = s.recvfrom(65536)
    if data == b"END":
        print("END", flush=True)
        continue
    m = alarm.search(data)
    print("TRAP %s" % (m.group(1).decode() if m else "?"), flush=True)
    time.sleep(delay)
