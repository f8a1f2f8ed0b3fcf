#!/usr/bin/python3
"""A loopback HTTPS firmware source with its own certificate authority.

Usage: firmware_server.py CERT KEY DIR. Prints the port on the first line of stdout and serves
until its stdin closes. GET /releases/NAME answers DIR/NAME as read at that moment (404 when it
is missing), /chunked/NAME the same in chunks without a declared length; /redirect answers 302,
/declared-over-cap declares 2 MiB + 1 bytes, /chunked-over-cap streams past 2 MiB in chunks.
"""
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CAP = 2 * 1024 * 1024
ROOT = sys.argv[3]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def whole(self, status, data, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def chunked(self, pieces):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            for piece in pieces:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True

    def file(self, name):
        path = os.path.join(ROOT, os.path.basename(name))
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        if self.path.startswith("/releases/"):
            data = self.file(self.path[len("/releases/"):])
            if data is None:
                self.whole(404, b"not found")
            else:
                self.whole(200, data)
        elif self.path.startswith("/chunked/"):
            data = self.file(self.path[len("/chunked/"):])
            self.chunked([data[i:i + 65536] for i in range(0, len(data), 65536)])
        elif self.path == "/redirect":
            self.whole(302, b"", [("Location", "/releases/RX83154_latest.bin")])
        elif self.path == "/declared-over-cap":
            self.send_response(200)
            self.send_header("Content-Length", str(CAP + 1))
            self.end_headers()
            try:
                self.wfile.write(b"\x00" * 1024)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True
        elif self.path == "/chunked-over-cap":
            self.chunked([b"\x3d" * 65536 for _ in range(CAP // 65536 + 8)])
        else:
            self.whole(404, b"not found")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
