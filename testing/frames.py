"""Raw frames of the socket protocol for the stand-in peers of the tests, written with
Python's socket and struct modules only (peers import it from testing/): an 8-byte header (a type byte, three reserved
bytes, the payload length as a big-endian 32-bit integer), then the payload.
"""
import struct


def frame(kind, payload=b"", reserved=b"\0\0\0"):
    return bytes([kind]) + reserved + struct.pack(">i", len(payload)) + payload


def recv_exact(s, n):
    """Up to n bytes: fewer only when the peer closed the connection."""
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def read_frame(s):
    """The next frame's bytes, header included, or None when no whole header came."""
    head = recv_exact(s, 8)
    if len(head) < 8:
        return None
    (length,) = struct.unpack(">i", head[4:])
    return head + recv_exact(s, max(length, 0))


def recv_ready(s):
    """What a non-blocking socket has received: its bytes, b"" when the peer closed the
    connection (or it failed), None when nothing has come yet."""
    try:
        return s.recv(65536)
    except BlockingIOError:
        return None
    except OSError:
        return b""


def closed_by_peer(s):
    """True when the peer closes the connection (end of stream or reset)."""
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True


def read_text(s):
    """The text of the next text frame, or None when the peer closed the connection. Any
    other frame, or one cut short, raises ValueError."""
    data = read_frame(s)
    if data is None:
        return None
    if data[0] != 4 or data[1:4] != b"\0\0\0":
        raise ValueError("not a text frame: %r" % data[:8])
    (length,) = struct.unpack(">i", data[4:8])
    if len(data) != 8 + length:
        raise ValueError("frame cut short")
    return data[8:].decode("latin-1")


def send_text(s, text):
    """One text frame (type 4) holding the text as LATIN1 bytes."""
    s.sendall(frame(4, text.encode("latin-1")))
