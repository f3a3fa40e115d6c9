#!/usr/bin/python3
"""aiosmtpd with STARTTLS and, when a user is given, sign-in with a password inside TLS.

Usage: smtp_tls_server.py PORT CERT KEY MAILDIR [USER PASSWORD]

Listens on 127.0.0.1:PORT and stores every mail in the Maildir until killed.
"""
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword

port, cert, key, maildir = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
user = sys.argv[5].encode() if len(sys.argv) > 5 else None
password = sys.argv[6].encode() if len(sys.argv) > 6 else None

context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and \
        auth_data.password == password
    return AuthResult(success=ok, handled=False)


options = {"tls_context": context, "require_starttls": user is not None}
if user is not None:
    options.update(authenticator=authenticator, auth_required=True, auth_require_tls=True)
controller = Controller(Mailbox(maildir), hostname="127.0.0.1", port=port, **options)
controller.start()
while True:
    time.sleep(3600)
