#!/usr/bin/python3
"""aiosmtpd discarding every mail, for the mail benchmark; offers PIPELINING when asked to.

Usage: smtp_sink.py PORT PIPELINING(0|1)

Prints "ready" once it listens on 127.0.0.1:PORT, then serves until killed.
"""
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Sink

port, pipelining = int(sys.argv[1]), sys.argv[2] == "1"


class Handler(Sink):
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if pipelining:
            responses.insert(-1, "250-PIPELINING")
        return responses


controller = Controller(Handler(), hostname="127.0.0.1", port=port)
controller.start()
print("ready", flush=True)
while True:
    time.sleep(3600)
