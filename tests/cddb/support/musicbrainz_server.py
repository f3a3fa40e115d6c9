#!/usr/bin/python3
"""A MusicBrainz-like web service for the tests, speaking HTTPS itself.

Usage: musicbrainz_server.py CERT KEY CONFIG LOG

CONFIG is a JSON file, read again whenever it changes, that maps a path prefix to the answers
given in turn (the last one repeats):
  {"/ws/2/discid/": [{"status": 503, "headers": {"Retry-After": "1"}, "body": "..."}, ...],
   "/release/": [{"status": 307, "headers": {"Location": "https://localhost:PORT/x.jpg"}}],
   "/x.jpg": [{"status": 200, "file": "/path/cover.jpg", "headers": {...}}]}
"{discid}" in a body becomes the disc identifier of the request.

Each request appends one line to LOG:
  MONOTONIC_MS PATH<TAB>USER_AGENT<TAB>IDCHECK
where IDCHECK is for a discid request "id-ok" when the identifier is the one Debian's
libdiscid computes from the request's toc, "id-bad" when not, "-" for other requests.

Prints the port it listens on as its first line and serves until killed.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

import libdiscid

cert, key, config_path, log_path = sys.argv[1:5]
lock = threading.Lock()
state = {"mtime": None, "config": {}, "turns": {}}


def config():
    mtime = os.stat(config_path).st_mtime_ns
    if mtime != state["mtime"]:
        with open(config_path, encoding="utf-8") as f:
            state["config"] = json.load(f)
        state["mtime"] = mtime
        state["turns"] = {}
    return state["config"]


def id_check(path, query):
    disc_id = path.rsplit("/", 1)[-1]
    toc = urllib.parse.parse_qs(query).get("toc", [""])[0].replace("+", " ").split()
    try:
        numbers = [int(n) for n in toc]
        first, last, sectors = numbers[0], numbers[1], numbers[2]
        reference = libdiscid.put(first, last, sectors, numbers[3:]).id
    except Exception:  # a toc libdiscid refuses
        return disc_id, "id-bad"
    return disc_id, "id-ok" if reference == disc_id else "id-bad"


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        disc_id, check = "", "-"
        if parsed.path.startswith("/ws/2/discid/"):
            disc_id, check = id_check(parsed.path, parsed.query)
        with lock:
            with open(log_path, "a", encoding="utf-8") as log:
                log.write("%d %s\t%s\t%s\n" % (time.monotonic_ns() // 1000000, self.path,
                                               self.headers.get("User-Agent", ""), check))
            answers, prefix = None, ""
            for candidate, listed in config().items():
                if parsed.path.startswith(candidate) and len(candidate) > len(prefix):
                    answers, prefix = listed, candidate
            if answers:
                turn = state["turns"].get(prefix, 0)
                state["turns"][prefix] = turn + 1
                answer = answers[min(turn, len(answers) - 1)]
            else:
                answer = {"status": 404, "body": '{"error": "Not Found"}'}
        if "file" in answer:
            with open(answer["file"], "rb") as f:
                body = f.read()
        else:
            body = answer.get("body", "").replace("{discid}", disc_id).encode("utf-8")
        delay = answer.get("delay", 0)
        if delay:
            time.sleep(delay)
        self.send_response(answer.get("status", 200))
        headers = answer.get("headers", {})
        if "Content-Type" not in headers:
            self.send_header("Content-Type", "application/json; charset=utf-8")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
