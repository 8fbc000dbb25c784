#!/usr/bin/python3
"""An SMTP server on loopback over Debian's aiosmtpd that writes each message it receives
to a file of its own in a folder, for the task manager's tests.

    smtp_folder.py FOLDER

Prints "PORT <n>" once it listens. Message k goes to FOLDER/mail-<k>.eml (the bytes as
received), with FOLDER/mail-<k>.rcpt holding the envelope's recipients, one a line.
"""
import asyncio
import os
import socket
import sys

from aiosmtpd.smtp import SMTP


class Folder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "mail-%d" % self.count)
        with open(base + ".rcpt.part", "w") as f:
            f.write("\n".join(envelope.rcpt_tos) + "\n")
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".rcpt.part", base + ".rcpt")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 OK"


def main():
    folder = sys.argv[1]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    loop = asyncio.new_event_loop()
    handler = Folder(folder)
    server = loop.run_until_complete(
        loop.create_server(lambda: SMTP(handler, hostname="localhost"), sock=listener))
    print("PORT %d" % listener.getsockname()[1], flush=True)
    loop.run_forever()


main()
