#!/usr/bin/python3
"""A TLS front for a plain test server: accepts TLS on 127.0.0.1 and passes the plain bytes
both ways to a server on another port.

Usage: tls_front.py CERT KEY BACKEND_PORT

Prints the port it listens on as its first line and serves until killed.
"""
import socket
import ssl
import sys
import threading

cert, key, backend = sys.argv[1], sys.argv[2], int(sys.argv[3])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for conn in (source, target):
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(conn):
    try:
        secure = context.wrap_socket(conn, server_side=True)
        plain = socket.create_connection(("127.0.0.1", backend))
    except (ssl.SSLError, OSError):
        conn.close()
        return
    back = threading.Thread(target=pipe, args=(plain, secure), daemon=True)
    back.start()
    pipe(secure, plain)
    back.join()
    secure.close()
    plain.close()


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
while True:
    client, _ = server.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
