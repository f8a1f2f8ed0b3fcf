#!/usr/bin/python3
"""A stand-in for `codex app-server --listen ws://127.0.0.1:PORT` in tests.

Like the npm launcher, the started program runs the server as a child in its own process group.
FAKE_CODEX_MODE: "serve" (default) answers JSON-RPC; "mute" completes the WebSocket handshake
and never answers; "silent" accepts TCP and never answers the handshake; "exit0" and "exit1"
end at once. FAKE_CODEX_PIDFILE receives "<launcher pid> <server pid>" once both run, and
FAKE_CODEX_LOG one line per request method. "--version" answers as the real program does.
FAKE_CODEX_PORT_TAKEN_ONCE names a file: the first start, finding no such file, makes it, leaves
its port blocked as a short client connection of another program would (in TIME_WAIT, which no
listener can pass) and ends with 1; later starts run as usual.
FAKE_CODEX_SQUATTER: "process" runs the server outside the launcher's process group, as another
program of the same user that bound the port first would; "uid:N" runs it so under user id N
(through setpriv). The launcher then waits without serving; each such server's pid is added as a
line to the file FAKE_CODEX_SQUATTER_PIDS names. FAKE_CODEX_CONNECTIONS receives one line per
connection the server accepts.
"""
import base64
import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import threading

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def listen_port(argv):
    url = argv[argv.index("--listen") + 1]
    return int(url.rsplit(":", 1)[1].split("/")[0])


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(conn):
    head = read_exact(conn, 2)
    opcode = head[0] & 0x0F
    masked = head[1] & 0x80
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack(">H", read_exact(conn, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", read_exact(conn, 8))[0]
    mask = read_exact(conn, 4) if masked else b"\0\0\0\0"
    payload = bytearray(read_exact(conn, length))
    for i in range(length):
        payload[i] ^= mask[i % 4]
    return opcode, bytes(payload)


def send_frame(conn, opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    conn.sendall(head + payload)


def send_json(conn, value):
    send_frame(conn, 1, json.dumps(value).encode())


def answer(conn, message, log):
    method = message.get("method")
    if log:
        with open(log, "a") as out:
            out.write(str(method) + "\n")
    if "id" not in message:
        return
    rid = message["id"]
    if method == "initialize":
        send_json(conn, {"id": rid, "result": {"userAgent": "fake"}})
    elif method == "thread/list":
        send_json(conn, {"id": rid, "result": {"data": []}})
    elif method == "thread/start":
        send_json(conn, {"id": rid, "result": {"thread": {"id": "thr-1", "status": {"type": "idle"}}}})
        send_json(conn, {"method": "thread/started", "params": {"thread": {"id": "thr-1"}}})
    elif method == "turn/start":
        send_json(conn, {"id": rid, "result": {"turn": {"id": "turn-1"}}})
    elif method == "thread/read":
        send_json(conn, {"id": rid, "result": {"thread": {"id": message["params"]["threadId"], "turns": []}}})
    else:
        send_json(conn, {"id": rid, "error": {"code": -32600, "message": "not supported by the fake"}})


def serve_connection(conn, mode, log):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        if mode == "silent":
            threading.Event().wait()
        key = ""
        for line in request.decode().split("\r\n"):
            if line.lower().startswith("sec-websocket-key:"):
                key = line.split(":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode())
        while True:
            opcode, payload = read_frame(conn)
            if opcode == 8:
                send_frame(conn, 8, payload[:2])
                return
            if opcode == 9:
                send_frame(conn, 10, payload)
            elif opcode == 1 and mode == "serve":
                answer(conn, json.loads(payload), log)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def block_port_with_time_wait(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    client.bind(("127.0.0.1", port))
    client.connect(listener.getsockname())
    accepted, _ = listener.accept()
    client.shutdown(socket.SHUT_WR)  # the client closes first: the TIME_WAIT is on its side
    while accepted.recv(64):
        pass
    accepted.close()
    client.recv(64)  # the peer's close has arrived: the client's end is in TIME_WAIT now
    client.close()
    listener.close()


def serve(port, mode, log):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    connections = os.environ.get("FAKE_CODEX_CONNECTIONS")
    while True:
        conn, _ = server.accept()
        if connections:
            with open(connections, "a") as out:
                out.write("accepted\n")
        threading.Thread(target=serve_connection, args=(conn, mode, log), daemon=True).start()


def main():
    argv = sys.argv[1:]
    if argv == ["--version"]:
        # As the real program answers, so that discovery proves this stand-in.
        print("codex-cli 0.177.3")
        return 0
    mode = os.environ.get("FAKE_CODEX_MODE", "serve")
    if mode == "exit0":
        return 0
    if mode == "exit1":
        return 1
    if argv[:1] != ["app-server"] or "--listen" not in argv:
        return 2
    port = listen_port(argv)
    taken_once = os.environ.get("FAKE_CODEX_PORT_TAKEN_ONCE")
    if taken_once and not os.path.exists(taken_once) and os.environ.get("FAKE_CODEX_SERVER_CHILD") != "1":
        open(taken_once, "w").close()
        block_port_with_time_wait(port)
        return 1
    if os.environ.get("FAKE_CODEX_SERVER_CHILD") == "1":
        serve(port, mode, os.environ.get("FAKE_CODEX_LOG"))
        return 0
    squatter = os.environ.get("FAKE_CODEX_SQUATTER", "")
    command = [sys.executable, os.path.abspath(__file__)] + argv
    if squatter.startswith("uid:"):
        uid = squatter[4:]
        command = ["setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"] + command
    child = subprocess.Popen(command, env=dict(os.environ, FAKE_CODEX_SERVER_CHILD="1"),
                             start_new_session=bool(squatter))
    squatter_pids = os.environ.get("FAKE_CODEX_SQUATTER_PIDS")
    if squatter and squatter_pids:
        with open(squatter_pids, "a") as out:
            out.write("%d\n" % child.pid)
    pidfile = os.environ.get("FAKE_CODEX_PIDFILE")
    if pidfile:
        with open(pidfile + ".tmp", "w") as out:
            out.write("%d %d\n" % (os.getpid(), child.pid))
        os.rename(pidfile + ".tmp", pidfile)
    return child.wait()


if __name__ == "__main__":
    sys.exit(main())
