#!/usr/bin/python3
"""A loopback HTTPS account server answering with Better Auth's reply shapes.

Usage: fake_auth_server.py CERT KEY. Prints the port on the first line of stdout, serves until its
stdin closes. Behaviour is picked by the e-mail address of a sign-in; every request is logged and
served back by GET /__log.
"""
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USER = {"id": "u-1", "name": "Test User", "email": "user@example.com", "emailVerified": True,
        "image": None, "createdAt": "2026-01-01T00:00:00.000Z", "updatedAt": "2026-01-01T00:00:00.000Z"}
LOG = []
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=None):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/__log":
            with LOCK:
                self.reply(200, LOG)
            return
        with LOCK:
            LOG.append({"method": "GET", "path": self.path, "auth": self.headers.get("Authorization"),
                        "body": None})
        self.reply(404, {"code": "NOT_FOUND"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode()
        with LOCK:
            LOG.append({"method": "POST", "path": self.path, "auth": self.headers.get("Authorization"),
                        "body": raw, "contentType": self.headers.get("Content-Type")})
        if self.path == "/api/auth/sign-out":
            self.reply(200, {"success": True})
            return
        if self.path == "/elsewhere/sign-in":
            self.reply(200, {"token": "stolen", "user": USER})
            return
        if not self.path.startswith("/api/auth/sign-in/email"):
            self.reply(404, {"code": "NOT_FOUND"})
            return
        body = json.loads(raw)
        email = body.get("email", "")
        if self.path == "/api/auth/sign-in/email" and email.startswith("redirect-same@"):
            self.reply(307, b"", {"Location": "/api/auth/sign-in/email/final"})
        elif email.startswith("redirect-other@"):
            port = self.server.server_address[1]
            self.reply(307, b"", {"Location": "https://localhost:%d/elsewhere/sign-in" % port})
        elif email.startswith("unverified@"):
            self.reply(403, {"code": "EMAIL_NOT_VERIFIED", "message": "Email not verified"})
        elif email.startswith("limited@"):
            self.reply(429, {"message": "Too many requests. Please try again later."}, {"X-Retry-After": "10"})
        elif email.startswith("down@"):
            self.reply(503, {"code": "INVALID_EMAIL_OR_PASSWORD"})
        elif email.startswith("big@"):
            self.reply(200, b'{"token":"t","user":{"id":"u"},"pad":"' + b"x" * (2 << 20) + b'"}')
        elif email.startswith("deep@"):
            self.reply(200, b'{"token":"t","user":{"id":"u"},"pad":' + b"[" * 300 + b"]" * 300 + b"}")
        elif email.startswith("blank@"):
            self.reply(200, {"redirect": False, "token": "   ", "user": USER})
        elif email.startswith("notjson@"):
            self.reply(200, b"<html>hello</html>")
        elif email.startswith("drop@"):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"token":"t","user":')
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        elif body.get("password") == "correct horse":
            self.reply(200, {"redirect": False, "token": " tok-123 ", "url": None, "user": USER})
        else:
            self.reply(401, {"code": "INVALID_EMAIL_OR_PASSWORD", "message": "Invalid email or password"})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
