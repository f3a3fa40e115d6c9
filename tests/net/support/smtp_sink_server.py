#!/usr/bin/python3
"""aiosmtpd storing every mail in a Maildir, refusing recipients whose address starts with
"refused", and offering PIPELINING (RFC 2920) when asked to.

Usage: smtp_sink_server.py PORT MAILDIR PIPELINING(0|1)

Listens on 127.0.0.1:PORT until killed.
"""
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox

port, maildir, pipelining = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1"


class Handler(Mailbox):
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if pipelining:
            responses.insert(-1, "250-PIPELINING")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 <%s>: no such user" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"


controller = Controller(Handler(maildir), hostname="127.0.0.1", port=port)
controller.start()
while True:
    time.sleep(3600)
