#!/usr/bin/env python3
"""An independent SNMP sender of hand-built datagrams (BER written here, no SNMP library).

trap_sender.py PORT error STATUS     one v2c trap whose error-status field is STATUS
trap_sender.py PORT junk             datagrams that are not SNMP notifications
trap_sender.py PORT inform-twice     one inform sent twice with the same request id; prints
                                     "ANSWERS n" for the responses received
trap_sender.py PORT burst TAG COUNT  COUNT v2c traps (binding value "TAG-i"), a junk
                                     datagram after each; prints "SENT COUNT"
"""
import socket
import sys


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    length = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + body


def integer(v, tag=0x02):
    size = max(1, (v.bit_length() + 8) // 8)
    return tlv(tag, v.to_bytes(size, "big", signed=True))


def unsigned(v, tag):
    size = max(1, (v.bit_length() + 8) // 8)
    return tlv(tag, v.to_bytes(size, "big"))


def octets(b):
    return tlv(0x04, b)


def oid(text):
    parts = [int(p) for p in text.split(".")]
    out = bytearray([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def seq(*items, tag=0x30):
    return tlv(tag, b"".join(items))


def notification(tag, reqid, trap_oid, binds, error=0):
    vbs = [seq(oid("1.3.6.1.2.1.1.3.0"), unsigned(12345, 0x43)),
           seq(oid("1.3.6.1.6.3.1.1.4.1.0"), oid(trap_oid))]
    vbs += [seq(oid(name), value) for name, value in binds]
    pdu = seq(integer(reqid), integer(error), integer(0), seq(*vbs), tag=tag)
    return seq(integer(1), octets(b"public"), pdu)


JUNK = [b"", b"hello", b"\x30\x03\x02\x01", b"\x30\x82\xff\xff\x02\x01\x01",
        bytes(range(256)), seq(integer(1), octets(b"public"), seq(integer(7), tag=0xA0))]


def main():
    port = int(sys.argv[1])
    mode = sys.argv[2]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target = ("127.0.0.1", port)
    if mode == "error":
        s.sendto(notification(0xA7, 77, "1.3.6.1.4.1.99999.0.5",
                              [("1.3.6.1.4.1.99999.1", octets(b"x"))], int(sys.argv[3])), target)
    elif mode == "junk":
        for j in JUNK:
            s.sendto(j, target)
    elif mode == "inform-twice":
        message = notification(0xA6, 4242, "1.3.6.1.4.1.99999.0.6", [("1.3.6.1.4.1.99999.1", integer(1))])
        s.settimeout(10)
        answers = 0
        for _ in range(2):
            s.sendto(message, target)
            data, _ = s.recvfrom(65535)
            if b"\xa2" in data:
                answers += 1
        print("ANSWERS %d" % answers, flush=True)
    elif mode == "burst":
        tag, count = sys.argv[3], int(sys.argv[4])
        for i in range(count):
            s.sendto(notification(0xA7, i + 1, "1.3.6.1.4.1.99999.0.7",
                                  [("1.3.6.1.4.1.99999.1", octets(("%s-%d" % (tag, i)).encode()))]), target)
            s.sendto(JUNK[i % len(JUNK)], target)
        print("SENT %d" % count, flush=True)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
