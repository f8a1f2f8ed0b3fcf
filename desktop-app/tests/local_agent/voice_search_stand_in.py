"""A voice server search stand-in over TLS for the search client's tests.

    python3 voice_search_stand_in.py CERT KEY LOG REDIRECT_TO

Serves https on 127.0.0.1 (port 0, printed on the first line of stdout). POST /v1/search answers
one web result; POST /moved/v1/search answers 307 to REDIRECT_TO. Each request appends
"<path> <authorization header or ->" to LOG.
"""
import http.server
import json
import ssl
import sys

cert, key, log, redirect_to = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        with open(log, "a", encoding="utf-8") as out:
            out.write(f"{self.path} {self.headers.get('Authorization', '-')}\n")
        if self.path == "/moved/v1/search":
            self.send_response(307)
            self.send_header("Location", redirect_to)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = json.dumps({"results": [{"kind": "web", "title": "Over TLS", "url": "https://tls.example/"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
