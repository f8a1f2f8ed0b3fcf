#!/usr/bin/python3
"""A loopback HTTPS server for the account server's own routes, answering what the test scripted.

Usage: scripted_account_server.py CERT KEY. Prints the port on the first line of stdout, serves
until its stdin closes.

POST /__script with {"path": P, "status": S, "body": text, "headers": [[name, value], ...],
"bodyBytes": n (a body of n bytes instead), "chunked": true (no content-length), "mode": "silence"
| "drop"} queues one answer for path P (matched without the query); answers are given in the order
queued, and the last one is repeated until another is queued. GET /__reset forgets every queued answer. GET /__log serves every request seen, in order, with its method, path,
headers and body.
"""
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPTS = {}
LOG = []
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode() if length else ""
        path = self.path.split("?")[0]
        if path == "/__script":
            entry = json.loads(raw)
            with LOCK:
                SCRIPTS.setdefault(entry["path"], []).append(entry)
            self.send(200, b"{}")
            return
        if path == "/__reset":
            with LOCK:
                SCRIPTS.clear()
            self.send(200, b"{}")
            return
        if path == "/__log":
            with LOCK:
                self.send(200, json.dumps(LOG).encode())
            return
        with LOCK:
            LOG.append({"method": self.command, "path": self.path, "body": raw,
                        "headers": {k.lower(): v for k, v in self.headers.items()}})
            queue = SCRIPTS.get(path, [])
            while len(queue) > 1 and queue[0].get("used"):
                queue.pop(0)
            entry = queue[0] if queue else None
            if entry is not None:
                entry["used"] = True
        if entry is None:
            self.send(404, b'{"code":"NOT_FOUND"}')
            return
        mode = entry.get("mode")
        if mode == "silence":
            time.sleep(30)
            return
        if "bodyBytes" in entry:
            body = b"\x89" * entry["bodyBytes"]
        else:
            body = entry.get("body", "").encode()
        if mode == "drop":
            self.send_response(entry.get("status", 200))
            self.send_header("Content-Length", str(len(body) + 100))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.send(entry.get("status", 200), body, entry.get("headers", [["Content-Type", "application/json"]]),
                  entry.get("chunked", False))

    def send(self, status, body, headers=(("Content-Type", "application/json"),), chunked=False):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 65536):
                part = body[i:i + 65536]
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    do_GET = answer
    do_POST = answer
    do_PATCH = answer


class QuietServer(ThreadingHTTPServer):
    # A client that stops reading (a body over its cap) is an expected case, not a fault.
    def handle_error(self, request, client_address):
        pass


def main():
    server = QuietServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
