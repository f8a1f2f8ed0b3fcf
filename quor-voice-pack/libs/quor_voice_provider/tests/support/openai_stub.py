"""A stand-in for the transcription service on 127.0.0.1: reads the multipart upload with Python's
own parser, transcribes the WAV file with pocketsphinx, and answers in the service's JSON form.

usage: openai_stub.py PORT_FILE LOG_FILE [STATUS BODY]
With STATUS and BODY it answers every request with them instead of transcribing."""
import email.parser, email.policy, http.server, io, json, subprocess, sys, tempfile, wave

port_file, log_file = sys.argv[1], sys.argv[2]
fixed = (int(sys.argv[3]), sys.argv[4]) if len(sys.argv) > 4 else None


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
