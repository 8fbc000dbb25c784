#!/usr/bin/python3
"""Prints the text body of a mail file, as Python's email package decodes it, its lines ended
by newlines as a mail reader shows them (the mail itself carries CRLF)."""
import email
import email.policy
import sys

message = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
part = message.get_body(preferencelist=("plain",)) if message.is_multipart() else message
sys.stdout.write(part.get_content().replace("\r\n", "\n"))
