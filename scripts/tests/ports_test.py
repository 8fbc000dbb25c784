#!/usr/bin/env python3
"""scripts/start.d/ports over real sockets held by independent processes: the ports file
chosen once and kept, an older file extended, a kept port found in use at the start chosen
again (a connection's own port, a UDP port of another process) while a listener's is kept for
the start to name, and every socket's holder named, but not the sockets of the same port on
other addresses. The tests' ports lie outside the range of outgoing connections, which other
programs' connections take.

    ports_test.py        (unittest; CTest runs it)
"""
import os
import random
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PORTS = os.path.join(os.path.dirname(HERE), "start.d", "ports")
NAMES = ["FX_DS_PORT", "RS_DS_PORT", "PM_PORT", "FX_EVENT_PORT", "TRAPLISTEN_PORT"]


def ports(*args):
    return subprocess.run([PORTS] + list(args), capture_output=True, text=True, timeout=60)


def ephemeral():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(v) for v in f.read().split()[:2])
    return low, high


def outside(port):
    low, high = ephemeral()
    return port < low or port > high


def free_outside(kind):
    """A port outside the ephemeral range that 127.0.0.1 binds now, for that kind."""
    low, high = ephemeral()
    choices = [p for p in range(10000, 65536) if p < low or p > high]
    for _ in range(1000):
        port = random.choice(choices)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free port outside %s" % (ephemeral(),))


def read(path):
    out = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            out[name] = int(value)
    return out


class Holder:
    """A process of its own that holds a socket on a port ("listen", "wildcard": a listener
    on every address, "connection": the own port of an established connection, "udp"),
    reporting the port once it holds it."""

    PROGRAM = r"""
import socket, sys
how, port = sys.argv[1], int(sys.argv[2])
if how in ("listen", "wildcard"):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1" if how == "listen" else "0.0.0.0", port))
    s.listen()
    held = [s]
elif how == "connection":
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    s = socket.socket()
    s.bind(("127.0.0.1", port))
    s.connect(server.getsockname())
    held = [server, s, server.accept()[0]]
else:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    held = [s]
print(s.getsockname()[1], flush=True)
sys.stdin.read()
"""

    def __init__(self, how, port=None):
        if port is None:
            port = free_outside("udp" if how == "udp" else "tcp")
        self.child = subprocess.Popen([sys.executable, "-c", self.PROGRAM, how, str(port)], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        self.port = int(self.child.stdout.readline())
        self.pid = self.child.pid

    def close(self):
        self.child.stdin.close()
        self.child.wait(30)


class Busy(Holder):
    """A busy machine's sockets on a port at other loopback addresses: a TCP listener on
    127.0.0.2 with many connections to it (one of them from 127.0.0.3's own port PORT), a UDP
    socket on 127.0.0.2 and, where the machine has IPv6, a listener on ::1."""

    PROGRAM = r"""
import socket, sys
port = int(sys.argv[2])
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.2", port))
server.listen(64)
held = [server]
for own in ("127.0.0.3", port), ("127.0.0.4", 0), ("127.0.0.4", 0), ("127.0.0.5", 0), ("127.0.0.5", 0):
    for _ in range(10 if own[1] == 0 else 1):
        c = socket.socket()
        c.bind(own)
        c.connect(("127.0.0.2", port))
        held += [c, server.accept()[0]]
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("127.0.0.2", port))
held.append(u)
try:
    six = socket.socket(socket.AF_INET6)
    six.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    six.bind(("::1", port))
    six.listen()
    held.append(six)
except OSError:
    pass
print(port, flush=True)
sys.stdin.read()
"""


class Ports(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.folder.name, "ports")
        self.holders = []

    def tearDown(self):
        for h in self.holders:
            h.close()
        self.folder.cleanup()

    def hold(self, how, port=0):
        h = Holder(how, port)
        self.holders.append(h)
        return h

    def write(self, text):
        with open(self.file, "w") as f:
            f.write(text)

    def test_a_new_file_gets_every_port_outside_the_ephemeral_range(self):
        done = ports("keep", self.file)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        kept = read(self.file)
        self.assertEqual(list(kept), NAMES)
        self.assertEqual(len(set(kept.values())), len(NAMES))
        for name, port in kept.items():
            self.assertTrue(outside(port), "%s=%d lies in %s" % (name, port, ephemeral()))
        # Chosen once: a second start keeps the file as it is.
        before = os.stat(self.file).st_ino
        self.assertEqual(ports("keep", self.file).stdout, "")
        self.assertEqual(read(self.file), kept)
        self.assertEqual(os.stat(self.file).st_ino, before)

    def test_kept_ports_and_what_a_start_finds_on_them(self):
        # (what, the holder's kind on FX_EVENT_PORT or TRAPLISTEN_PORT, the name, chosen again)
        cases = [
            ("a free kept port stays", None, "FX_EVENT_PORT", False),
            ("a listener's port stays: the start names its holder", "listen", "FX_EVENT_PORT", False),
            ("a connection's own port is chosen again", "connection", "FX_EVENT_PORT", True),
            ("a UDP port taken by another process is chosen again", "udp", "TRAPLISTEN_PORT", True),
        ]
        for what, how, name, again in cases:
            with self.subTest(what):
                self.assertEqual(ports("keep", self.file).returncode, 0)
                kept = read(self.file)
                holder = Holder(how, kept[name]) if how else None
                try:
                    done = ports("keep", self.file)
                finally:
                    if holder:
                        holder.close()
                if holder:
                    self.assertEqual(holder.port, kept[name])
                self.assertEqual(done.returncode, 0, done.stderr)
                now = read(self.file)
                others = {n: p for n, p in now.items() if n != name}
                self.assertEqual(others, {n: p for n, p in kept.items() if n != name})
                if not again:
                    self.assertEqual((now[name], done.stdout), (kept[name], ""))
                    continue
                self.assertNotEqual(now[name], kept[name])
                self.assertTrue(outside(now[name]))
                self.assertNotIn(now[name], others.values())
                self.assertEqual(done.stdout, "== the kept port %d of %s (%s) is in use by pid %d (%s): %s is %d from"
                                 " now on, kept there\n" % (kept[name], name, self.file, holder.pid,
                                                            " ".join(holder.child.args).replace("\n", " ")[:80].rstrip(),
                                                            name, now[name]))
                # Kept from then on.
                self.assertEqual(ports("keep", self.file).stdout, "")
                self.assertEqual(read(self.file), now)

    def test_an_older_file_is_extended_and_a_bad_line_chosen_anew(self):
        self.write("FX_DS_PORT=15001\nRS_DS_PORT=15002\nPM_PORT=abc\nFX_EVENT_PORT=15004\nOTHER=7\n")
        self.assertEqual(ports("keep", self.file).returncode, 0)
        kept = read(self.file)
        self.assertEqual(list(kept), NAMES + ["OTHER"])
        self.assertEqual((kept["FX_DS_PORT"], kept["RS_DS_PORT"], kept["FX_EVENT_PORT"], kept["OTHER"]),
                         (15001, 15002, 15004, 7))
        self.assertTrue(outside(kept["PM_PORT"]) and outside(kept["TRAPLISTEN_PORT"]))

    def test_held_names_every_sockets_holder_on_the_address_the_start_binds(self):
        for how in ("listen", "wildcard", "connection", "udp"):
            with self.subTest(how):
                kind = "udp" if how == "udp" else "tcp"
                port = free_outside(kind)
                # Another program's sockets of the same port on other addresses hold nothing
                # (a listener on every address would not bind beside them).
                if how != "wildcard":
                    self.holders.append(Busy("busy", port))
                    self.assertEqual(ports("held", str(port), "", kind).stdout, "")
                    self.assertEqual(ports("listeners", str(port)).stdout, "")
                h = self.hold(how, port)
                command = " ".join(h.child.args).replace("\n", " ")[:80].rstrip()
                line = "; port %d is held by another process: pid %d (%s)" % (h.port, h.pid, command)
                self.assertEqual(ports("held", str(h.port), "", kind).stdout, line)
                self.assertEqual(ports("held", str(h.port), str(h.pid), kind).stdout, "")
                listens = ports("listeners", str(h.port), str(h.pid)).returncode
                listening = how in ("listen", "wildcard")
                self.assertEqual(listens, 0 if listening else 1)
                self.assertEqual(ports("listeners", str(h.port)).stdout, "%d\n" % h.pid if listening else "")

    def test_a_free_port_of_either_kind_lies_outside_the_range_and_binds(self):
        for kind, type_ in (("tcp", socket.SOCK_STREAM), ("udp", socket.SOCK_DGRAM)):
            with self.subTest(kind):
                port = int(ports("free", kind).stdout)
                self.assertTrue(outside(port))
                with socket.socket(socket.AF_INET, type_) as s:
                    s.bind(("127.0.0.1", port))

    def test_a_free_port_is_none_of_the_ports_named(self):
        # The start names the ports it has chosen for services that have not bound them yet:
        # here the choice meets them first, and takes the next free one.
        import importlib.machinery
        import importlib.util
        import io
        from unittest import mock
        loader = importlib.machinery.SourceFileLoader("ports_module", PORTS)
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
        loader.exec_module(module)
        for kind in ("tcp", "udp"):
            with self.subTest(kind):
                a, b = int(ports("free", kind).stdout), int(ports("free", kind).stdout)
                c = next(p for p in iter(lambda: int(ports("free", kind).stdout), None) if p not in (a, b))
                out = io.StringIO()
                with mock.patch.object(module, "candidate", side_effect=[a, b, a, c]), \
                        mock.patch.object(sys, "stdout", out):
                    self.assertEqual(module.main(["free", kind, str(a), str(b)]), 0)
                self.assertEqual(out.getvalue(), "%d\n" % c)

    def test_usage(self):
        for args in ([], ["keep"], ["free", "sctp"], ["free", "tcp", "70000"], ["free", "udp", "x"], ["held", "x"],
                     ["listeners", "70000"], ["bogus", "1"]):
            with self.subTest(args):
                done = ports(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage: ports ", done.stderr)


if __name__ == "__main__":
    unittest.main()
