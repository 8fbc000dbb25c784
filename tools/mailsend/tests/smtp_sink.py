#!/usr/bin/python3
"""An SMTP server on loopback for the mail sender's tests, over Debian's aiosmtpd.

    smtp_sink.py OUT [--tls CERT KEY] [--silent] [--refuse-rcpt ADDRESS] [--reject-data]

Each AUTH is also written at once as a line "AUTHSEEN <login> <password> <tls yes|no>".
It listens on a free loopback port and prints "PORT <n>". Each message it receives is
appended to OUT as one JSON line: the envelope (mail_from, rcpt_tos), the credentials an
AUTH gave, whether the session ran under TLS, the message's header lines, and its parts as
Python's email package reads them (content type, transfer encoding, file name and the
decoded payload in hexadecimal), as lines:

    MAIL <from>
    RCPT <address>              (one per recipient)
    AUTH <login> <password>     (or NOAUTH)
    TLS yes|no
    WIRE <bare-lf yes|no> <longest line> <8-bit byte yes|no>   (the message's bytes as they came)
    HEADER <name>: <value>      (one per header, unfolded, encoded words decoded)
    PART <type> <encoding or -> <file name or -> <payload in hex or -> <charset or -> <text or ->
         <longest line of the encoded payload>

where the text of a text/* part is what a reader shows: the payload decoded by the part's
charset (US-ASCII when it names none, an undecodable byte as U+FFFD), in UTF-8 and hex.
    END Every session accepts AUTH; with --tls it offers STARTTLS
with the certificate and key given and requires it before MAIL and AUTH. With --silent it
accepts connections and never answers. --refuse-rcpt answers RCPT of that address with
"550 5.1.1 No such user here"; --reject-data answers every message with "554 5.6.0 Message
refused by policy" (nothing is written). It runs until it is ended.
"""
import asyncio
import email
import email.header
import email.policy
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


class Sink:
    def __init__(self, out, refuse_rcpt=None, reject_data=False):
        self.out = out
        self.auth = {}
        self.refuse_rcpt = refuse_rcpt
        self.reject_data = reject_data

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == self.refuse_rcpt:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.reject_data:
            return "554 5.6.0 Message refused by policy"
        raw = envelope.original_content
        bare_lf = any(i == 0 or raw[i - 1] != 13 for i, b in enumerate(raw) if b == 10)
        longest = max((len(l) for l in raw.split(b"\r\n")), default=0)
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.compat32)
        lines = ["MAIL %s" % envelope.mail_from]
        lines += ["RCPT %s" % r for r in envelope.rcpt_tos]
        auth = self.auth.get(id(session))
        lines.append("AUTH %s %s" % tuple(auth) if auth else "NOAUTH")
        lines.append("TLS %s" % ("yes" if session.ssl is not None else "no"))
        eight_bit = any(b >= 0x80 for b in raw)
        lines.append("WIRE %s %d %s" % ("yes" if bare_lf else "no", longest, "yes" if eight_bit else "no"))
        lines += ["HEADER %s: %s" % (k, " ".join(decoded(v).split())) for k, v in message.items()]
        for part in message.walk():
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b""
            charset = part.get_content_charset()
            text = "-"
            if part.get_content_maintype() == "text":
                try:
                    shown = payload.decode(charset or "us-ascii", errors="replace")
                except LookupError:
                    shown = payload.decode("us-ascii", errors="replace")
                text = shown.encode("utf-8").hex() or "-"
            encoded = part.get_payload(decode=False) or ""
            longest_encoded = max((len(l) for l in encoded.splitlines()), default=0)
            lines.append("PART %s %s %s %s %s %s %d" % (part.get_content_type(),
                                                       part.get("Content-Transfer-Encoding") or "-",
                                                       part.get_filename() or "-", payload.hex() or "-",
                                                       charset or "-", text, longest_encoded))
        lines.append("END")
        with open(self.out, "a") as f:
            f.write("\n".join(lines) + "\n")
        return "250 OK"


def main():
    args = sys.argv[1:]
    out = args[0]
    refuse = args[args.index("--refuse-rcpt") + 1] if "--refuse-rcpt" in args else None
    sink = Sink(out, refuse, "--reject-data" in args)

    def authenticator(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("latin-1")
        password = auth_data.password.decode("latin-1")
        sink.auth[id(session)] = [login, password]
        # Recorded at once, also when no message follows.
        with open(out, "a") as f:
            f.write("AUTHSEEN %s %s %s\n" % (login, password, "yes" if session.ssl is not None else "no"))
        return AuthResult(success=True)

    if "--silent" in args:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        held = []
        while True:
            conn, _ = listener.accept()
            held.append(conn)  # never answered, closed when the sink ends

    context = None
    if "--tls" in args:
        i = args.index("--tls")
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args[i + 1], args[i + 2])

    def factory():
        return SMTP(sink, hostname="sink.test", authenticator=authenticator,
                    auth_require_tls=context is not None, tls_context=context,
                    require_starttls=context is not None)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
