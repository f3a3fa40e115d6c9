#!/usr/bin/python3
"""A scripted TCP peer for the network tests.

Usage: script_server.py CONFIG.json

Binds 127.0.0.1 on a free port, prints the port on the first line of stdout, and serves every
connection on its own thread until killed. CONFIG holds:
  "log":     file that receives everything the peers sent, one record per connection
             (requests in "http" mode, lines in "script" mode);
  "mode":    "http" (read a request header, then run the steps of its path) or "script";
  "routes":  {"/path": [steps], "default": [steps]} in "http" mode;
  "script":  [steps] in "script" mode;
  "tls":     {"cert": PEM file, "key": PEM file}: every connection speaks TLS (server side)
             from its first byte.
Steps: {"send": text}, {"body": byte count}, {"sleep": seconds}, {"recv": byte count},
{"recv_line": true},
{"recv_data": true} (until a line holding a lone "."), {"hold": true} (until the peer
closes), {"close": true}, {"reset": true}.
"""
import json
import socket
import ssl
import struct
import sys
import threading
import time

config = json.load(open(sys.argv[1]))
log_lock = threading.Lock()


def log(text):
    if "log" in config:
        with log_lock:
            with open(config["log"], "ab") as f:
                f.write(text)


class Peer:
    def __init__(self, conn):
        self.conn = conn
        self.pending = b""

    def read_until(self, marker):
        while marker not in self.pending:
            data = self.conn.recv(65536)
            if not data:
                raise EOFError
            self.pending += data
        end = self.pending.index(marker) + len(marker)
        text, self.pending = self.pending[:end], self.pending[end:]
        return text

    def run(self, steps):
        for step in steps:
            if "send" in step:
                self.conn.sendall(step["send"].encode("latin-1"))
            elif "body" in step:
                chunk = bytes(range(256)) * 256
                left = int(step["body"])
                while left > 0:
                    piece = chunk[: min(left, len(chunk))]
                    self.conn.sendall(piece)
                    left -= len(piece)
            elif "sleep" in step:
                time.sleep(step["sleep"])
            elif "recv" in step:
                while len(self.pending) < int(step["recv"]):
                    data = self.conn.recv(65536)
                    if not data:
                        raise EOFError
                    self.pending += data
                count = int(step["recv"])
                log(self.pending[:count] + b"<end of body>\r\n")
                self.pending = self.pending[count:]
            elif "recv_line" in step:
                log(self.read_until(b"\n"))
            elif "recv_data" in step:
                text = self.read_until(b"\r\n")
                while text != b".\r\n":
                    log(text)
                    text = self.read_until(b"\r\n")
                log(b"<end of data>\r\n")
            elif "hold" in step:
                while self.conn.recv(65536):
                    pass
            elif "close" in step:
                self.conn.shutdown(socket.SHUT_RDWR)
                self.conn.close()
                return
            elif "reset" in step:
                self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.conn.close()
                return
        self.conn.close()


def serve(conn):
    try:
        if "tls" in config:
            conn = tls_context.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):
        conn.close()
        return
    peer = Peer(conn)
    try:
        if config.get("mode") == "http":
            # Read up to the empty line, whether lines end in CR LF or LF.
            while b"\r\n\r\n" not in peer.pending and b"\n\n" not in peer.pending:
                data = conn.recv(65536)
                if not data:
                    raise EOFError
                peer.pending += data
            marker = b"\r\n\r\n" if b"\r\n\r\n" in peer.pending else b"\n\n"
            head = peer.read_until(marker)
            log(head + b"<end of request>\r\n")
            target = head.split(b" ")[1].decode("latin-1") if b" " in head else "/"
            routes = config.get("routes", {})
            peer.run(routes.get(target, routes.get("default", [])))
        else:
            peer.run(config.get("script", []))
    except (EOFError, OSError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


tls_context = None
if "tls" in config:
    tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls_context.load_cert_chain(config["tls"]["cert"], config["tls"]["key"])


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
