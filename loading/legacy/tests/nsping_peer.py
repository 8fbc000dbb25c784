"""Answers the name servers' procedure 0 (program 0x22400001 version 1) over UDP, as the
tests' stand-in for the discovery.

    nsping_peer.py PORT --listen ADDR [ADDR ...] [--reply ADDR ...]

Listens on ADDR:PORT for each listed address. Once every listening address has received a
call, answers in the order of --reply: from a listening address with that address's own
call; from any other address (a server of another domain) through a socket of its own,
for the first call. "!ADDR" answers with an error (procedure unavailable). Without
--reply nothing is answered. Prints "READY", then "CALL ADDR" for each call received.
"""
import select
import socket
import struct
import sys

PROGRAM, VERSION, PING = 0x22400001, 1, 0


def parse(argv):
    port = int(argv[1])
    listen, reply, current = [], [], None
    for word in argv[2:]:
        if word == "--listen":
            current = listen
        elif word == "--reply":
            current = reply
        elif current is not None:
            current.append(word)
        else:
            sys.exit("usage: nsping_peer.py PORT --listen ADDR... [--reply ADDR...]")
    return port, listen, reply


def ping_xid(data):
    """The xid of a well-formed procedure-0 call, else None."""
    if len(data) < 40:
        return None
    xid, mtype, rpcvers, prog, vers, proc = struct.unpack(">6I", data[:24])
    if mtype != 0 or rpcvers != 2 or (prog, vers, proc) != (PROGRAM, VERSION, PING):
        return None
    return xid


def answer(xid, ok):
    # accepted, null verifier, SUCCESS (0) or PROC_UNAVAIL (3)
    return struct.pack(">6I", xid, 1, 0, 0, 0, 0 if ok else 3)


def main():
    port, listen, reply = parse(sys.argv)
    sockets = {}
    for address in listen:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, port))
        sockets[address] = s
    print("READY", flush=True)
    calls = {}
    while True:
        ready, _, _ = select.select(list(sockets.values()), [], [])
        for s in ready:
            data, client = s.recvfrom(65536)
            xid = ping_xid(data)
            if xid is None:
                continue
            address = s.getsockname()[0]
            print("CALL " + address, flush=True)
            calls.setdefault(address, (xid, client))
        if not reply or len(calls) < len(sockets):
            continue
        first = calls[listen[0]]
        for word in reply:
            ok = not word.startswith("!")
            address = word.lstrip("!")
            if address in sockets:
                xid, client = calls[address]
                sockets[address].sendto(answer(xid, ok), client)
            else:
                other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                other.bind((address, 0))
                other.sendto(answer(first[0], ok), first[1])
                other.close()
        calls = {}


if __name__ == "__main__":
    main()
