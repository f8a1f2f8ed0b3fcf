"""A stand-in for the transcription service on 127.0.0.1: reads the multipart upload with Python's
own parser, transcribes the WAV file with pocketsphinx, and answers in the service's JSON form.

usage: openai_stub.py PORT_FILE LOG_FILE [--delay SECONDS] [--huge-error BYTES] [STATUS BODY]
With STATUS and BODY it answers every request with them instead of transcribing. --delay waits
that long (after logging the request) before answering; --huge-error answers 500 with a body of
BYTES bytes made as it is sent, never held whole."""
import email.parser, email.policy, http.server, io, json, subprocess, sys, tempfile, time, wave

port_file, log_file = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
delay, huge = 0.0, 0
while args and args[0].startswith('--'):
    if args[0] == '--delay':
        delay = float(args[1])
    elif args[0] == '--huge-error':
        huge = int(args[1])
    args = args[2:]
fixed = (int(args[0]), args[1]) if len(args) > 1 else None


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b'Content-Type: ' + self.headers['Content-Type'].encode() + b'\r\n\r\n' + body)
        parts = {p.get_param('name', header='content-disposition'): p for p in message.iter_parts()}
        wav = parts['file'].get_payload(decode=True)
        with wave.open(io.BytesIO(wav)) as w:
            frames = w.getnframes()
            rate = w.getframerate()
        with open(log_file, 'a') as log:
            log.write(json.dumps({'path': self.path, 'auth': self.headers['Authorization'],
                                  'filename': parts['file'].get_filename(),
                                  'model': parts['model'].get_payload(decode=True).decode(),
                                  'format': parts['response_format'].get_payload(decode=True).decode(),
                                  'rate': rate, 'frames': frames}) + '\n')
        time.sleep(delay)
        if huge:
            self.send_response(500)
            self.send_header('Content-Type', 'text/plain')
            self.send_header('Content-Length', str(huge))
            self.end_headers()
            block = b'x' * 65536
            try:
                for start in range(0, huge, len(block)):
                    self.wfile.write(block[:min(len(block), huge - start)])
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if fixed:
            status, reply = fixed
        else:
            with tempfile.NamedTemporaryFile(suffix='.wav') as f:
                f.write(wav)
                f.flush()
                text = subprocess.run(['pocketsphinx_continuous', '-infile', f.name, '-logfn', '/dev/null'],
                                      capture_output=True, text=True, timeout=120).stdout.strip()
            status, reply = 200, json.dumps({'text': text, 'language': 'en', 'duration': frames / rate,
                                             'segments': [{'id': 0, 'text': text}]})
        data = reply.encode()
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + '.tmp', port_file)
server.serve_forever()
