#!/usr/bin/env python3
"""The real Claude Code (the pinned npm peer), offline, runs the hooks and status line this
program's installer wrote into a home that already holds the user's own hooks and status line.
Claude talks to a scripted Messages API on 127.0.0.1 (server-sent events as the service streams
them) with a dummy key, in `-p` stream-json mode with a small host that answers its permission
prompts; one conversation asks the user a question (AskUserQuestion), runs a subagent, asks to
read a file outside the project (which the program never approves by itself: Claude asks its host,
which refuses, and the file's text never reaches the model) and runs a shell command, so SessionStart, UserPromptSubmit, PreToolUse, PermissionRequest, PostToolUse,
SubagentStop, Stop and SessionEnd go through the installed command lines and the real bridge into
`orvane --headless`, each with Claude's own session id (the daemon's stage reports say so).
Claude's debug log shows each hook's output accepted. Then the uninstall gives the user's settings
back (the parsed JSON equal to what the user had). A stand-in bridge that prints a malformed reply
is the negative control: Claude reports that its output failed validation.

Arguments: orvane, the hook bridge beside it, the hooks installer, the claude binary."""

import http.server, json, os, shutil, socket, subprocess, sys, tempfile, threading, time

from real_agents import end_test, first_text, message_events, sse

orvane, bridge, installer, claude = (os.path.abspath(a) for a in sys.argv[1:5])
if not os.path.exists(claude):
    print("SKIPPED: no Claude Code peer (scripts/setup installs it)")
    sys.exit(0)

root = tempfile.mkdtemp(prefix="real-claude-hooks-")
home, work, run = (os.path.join(root, d) for d in ("home", "work", "run"))
for d in (home, work, run):
    os.makedirs(d)
os.chmod(run, 0o700)
processes = []
outside = os.path.join(root, "outside.txt")
with open(outside, "w") as f:
    f.write("outside the project\n")
PROMPT = "Please ask me which colour, then check with a helper and run echo."
OUTSIDE_TEXT = "outside the project"
model_saw_outside = []  # request bodies that carried the outside file's text


def answered(messages, tool_id):
    for m in messages:
        if isinstance(m.get("content"), list):
            for block in m["content"]:
                if block.get("type") == "tool_result" and block.get("tool_use_id") == tool_id:
                    return True
    return False


class ScriptedMessages(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply_json(self, value):
        body = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.reply_json({})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", 0))) or b"{}"
        if OUTSIDE_TEXT.encode() in body:
            model_saw_outside.append(body)
        req = json.loads(body)
        if "count_tokens" in self.path:
            return self.reply_json({"input_tokens": 10})
        messages, model = req.get("messages", []), req.get("model", "m")
        tools = [t.get("name") for t in req.get("tools", [])]
        first = first_text(messages)
        if "helper task" in first:  # the subagent's own conversation
            blocks, stop = [{"type": "text", "text": "The helper checked it."}], "end_turn"
        elif PROMPT not in first or "AskUserQuestion" not in tools:
            blocks, stop = [{"type": "text", "text": "Colour question"}], "end_turn"
        elif answered(messages, "toolu_bash"):
            blocks, stop = [{"type": "text", "text": "All done."}], "end_turn"
        elif answered(messages, "toolu_read"):
            blocks = [{"type": "tool_use", "id": "toolu_bash", "name": "Bash",
                       "input": {"command": "echo hooks-ran > hooks-ran.txt", "description": "Write a file"}}]
            stop = "tool_use"
        elif answered(messages, "toolu_task"):
            # A file outside the project: Claude asks for the read; the program leaves it to the
            # user (here Claude's host, which refuses it).
            blocks = [{"type": "tool_use", "id": "toolu_read", "name": "Read", "input": {"file_path": outside}}]
            stop = "tool_use"
        elif answered(messages, "toolu_ask"):
            task = "Task" if "Task" in tools else "Agent"
            blocks = [{"type": "tool_use", "id": "toolu_task", "name": task,
                       "input": {"description": "Check", "prompt": "helper task: say it is fine",
                                 "subagent_type": "general-purpose"}}]
            stop = "tool_use"
        else:
            blocks = [{"type": "tool_use", "id": "toolu_ask", "name": "AskUserQuestion",
                       "input": {"questions": [{"question": "Which colour?", "header": "Colour", "multiSelect": False,
                                                "options": [{"label": "Red", "description": "warm"},
                                                            {"label": "Blue", "description": "cool"}]}]}}]
            stop = "tool_use"
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("cache-control", "no-cache")
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(sse(message_events(model, blocks, stop)))
        self.wfile.flush()
        self.close_connection = True


def run_claude(env, debug_file):
    """One stream-json conversation; the host allows every permission prompt but the read outside
    the project, answering the question with its first option. Returns Claude's session id, its
    output lines, its standard error and the tools the host was asked about."""
    args = [claude, "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
            "--permission-prompt-tool", "stdio", "--debug-file", debug_file, "--model", "claude-test-model"]
    p = subprocess.Popen(args, cwd=work, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    processes.append(p)

    def send(value):
        p.stdin.write(json.dumps(value) + "\n")
        p.stdin.flush()

    send({"type": "control_request", "request_id": "init-1", "request": {"subtype": "initialize"}})
    send({"type": "user", "message": {"role": "user", "content": PROMPT}})
    lines, session, asked = [], None, []
    deadline = time.time() + 90
    while time.time() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        lines.append(line)
        msg = json.loads(line)
        session = session or msg.get("session_id")
        if msg.get("type") == "control_request":
            request = msg["request"]
            if request.get("subtype") == "can_use_tool":
                asked.append(request.get("tool_name"))
                updated = dict(request.get("input") or {})
                if request.get("tool_name") == "Read" and updated.get("file_path") == outside:
                    send({"type": "control_response",
                          "response": {"subtype": "success", "request_id": msg["request_id"],
                                       "response": {"behavior": "deny", "message": "refused by the user"}}})
                    continue
                if request.get("tool_name") == "AskUserQuestion":
                    updated["answers"] = {q["question"]: q["options"][0]["label"] for q in updated.get("questions", [])}
                send({"type": "control_response", "response": {"subtype": "success", "request_id": msg["request_id"],
                                                               "response": {"behavior": "allow",
                                                                            "updatedInput": updated}}})
            else:
                send({"type": "control_response", "response": {"subtype": "success",
                                                               "request_id": msg["request_id"], "response": {}}})
        if msg.get("type") == "result":
            break
    p.stdin.close()  # the session ends: SessionEnd
    try:
        p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
    return session, lines, p.stderr.read(), asked


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptedMessages)
threading.Thread(target=server.serve_forever, daemon=True).start()
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 0))
udp.settimeout(0.5)
try:
    # The user's own settings, and the bridge at a path with a blank.
    user_settings = {"model": "claude-test-model", "env": {"KEEP": "1"},
                     "statusLine": {"type": "command", "command": "echo my-status"},
                     "hooks": {"Stop": [{"matcher": "*", "hooks": [{"type": "command", "command": "true"}]}]}}
    os.makedirs(os.path.join(home, ".claude"))
    with open(os.path.join(home, ".claude", "settings.json"), "w") as f:
        json.dump(user_settings, f)
    placed = os.path.join(root, "bridge dir", "quor-hook-bridge")
    os.makedirs(os.path.dirname(placed))
    shutil.copy(bridge, placed)
    subprocess.run([installer, home, placed, "real", "0"], check=True)
    installed = json.load(open(os.path.join(home, ".claude", "settings.json")))
    assert installed["hooks"]["Stop"][0] == user_settings["hooks"]["Stop"][0], installed
    assert "'" in installed["statusLine"]["command"], installed["statusLine"]

    env = {k: v for k, v in os.environ.items() if not k.startswith("ANTHROPIC") and not k.startswith("CLAUDE")}
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_RUNTIME_DIR=run, USERNAME="real-claude",
               ORVANE_LOCAL_API_DISABLED="1", ORVANE_LOG_LEVEL="debug",
               QUOR_PALLO_HOOK_REPORT="1", QUOR_PALLO_HOOK_REPORT_ADDR="127.0.0.1:%d" % udp.getsockname()[1])
    log_path = os.path.join(root, "orvane.log")
    processes.append(subprocess.Popen([orvane, "--headless"], env=env, stdout=open(log_path, "w"),
                                      stderr=subprocess.STDOUT))
    end = time.time() + 60
    while not os.path.exists(os.path.join(run, "quor-hooks-real-claude")) and time.time() < end:
        time.sleep(0.1)

    claude_env = dict(env, ANTHROPIC_BASE_URL="http://127.0.0.1:%d" % server.server_address[1],
                      ANTHROPIC_API_KEY="sk-ant-dummy", DISABLE_TELEMETRY="1", DISABLE_AUTOUPDATER="1",
                      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC="1")
    debug_file = os.path.join(root, "claude-debug.txt")
    session, lines, stderr, asked = run_claude(claude_env, debug_file)
    assert session, "no session id from Claude:\n" + "".join(lines) + stderr

    reports, end = [], time.time() + 20
    wanted = {"session_start", "user_prompt_submit", "pre_tool_use", "permission_request", "post_tool_use",
              "subagent_stop", "stop", "session_end"}
    while time.time() < end:
        try:
            reports.append(json.loads(udp.recv(65536)))
        except socket.timeout:
            pass
        seen = {r.get("event_type") for r in reports if r.get("source") == "daemon"}
        if wanted <= seen:
            break
    daemon = [r for r in reports if r.get("source") == "daemon"]
    seen = {r.get("event_type") for r in daemon}
    debug = open(debug_file).read() if os.path.exists(debug_file) else ""
    missing = wanted - seen
    assert not missing, "events that did not reach the program: %s\nseen: %s\n--- claude ---\n%s\n%s\n--- debug ---\n%s" % (
        sorted(missing), sorted(seen), "".join(lines)[-4000:], stderr[-2000:],
        "\n".join(l for l in debug.splitlines() if "ook" in l)[-6000:])
    wrong = [r for r in daemon if r.get("session_id") != session]
    assert not wrong, "reports under another session id than %s: %s" % (session, wrong)
    ask = [r for r in daemon if r.get("event_type") == "pre_tool_use"]
    assert any(r.get("tool_name") == "AskUserQuestion" for r in ask), ask
    assert "hooks-ran" in open(os.path.join(work, "hooks-ran.txt")).read()
    # The read outside the project was left to the user: Claude asked its host, which refused,
    # and the program approved nothing by itself.
    assert "Read" in asked, "Claude never asked its host about the read: %s" % asked
    assert not model_saw_outside, "the outside file's text reached the model"
    orvane_log = open(log_path, errors="replace").read()
    assert "autoResolved:Allow" not in orvane_log, \
        "\n".join(l for l in orvane_log.splitlines() if "autoResolved" in l)
    # With nobody at the window the bridge printed no decision, so Claude parsed no hook reply
    # that granted anything, and none failed validation.
    granted = [l for l in debug.splitlines() if "Parsed initial response" in l and '"allow"' in l]
    assert not granted, "\n".join(granted)
    assert "validation failed" not in debug, "\n".join(l for l in debug.splitlines() if "validation failed" in l)
    print("ok: events", sorted(seen), "of session", session, "reached the program")

    # The uninstall gives the user's own settings back, parsed, with no list the install added,
    # and leaves nothing of the program's beside them (backup, lock).
    subprocess.run([installer, home, placed, "real", "uninstall"], check=True)
    after = json.load(open(os.path.join(home, ".claude", "settings.json")))
    assert after == user_settings, after
    assert not os.path.exists(os.path.join(home, ".claude", "quor-pallo-statusline-backup.json"))
    beside = [n for n in os.listdir(os.path.join(home, ".claude")) if n.startswith("settings.json") and n != "settings.json"]
    assert not beside, beside
    text = open(os.path.join(home, ".claude", "settings.json")).read()
    assert text == json.dumps(json.loads(text), indent=2, sort_keys=True, ensure_ascii=False), text
    print("ok: uninstall restored the user's settings")

    # The negative control: a stand-in bridge whose PreToolUse reply is malformed.
    fake = os.path.join(root, "fake bridge", "quor-hook-bridge")
    os.makedirs(os.path.dirname(fake))
    with open(fake, "w") as f:
        f.write("#!/bin/sh\ncat >/dev/null\ncase \"$*\" in *pre-tool-use*) "
                "echo '{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"permissionDecision\":7}}';; esac\n")
    os.chmod(fake, 0o755)
    subprocess.run([installer, home, fake, "real", "0"], check=True)
    bad_debug = os.path.join(root, "claude-debug-bad.txt")
    run_claude(claude_env, bad_debug)
    bad = open(bad_debug).read() if os.path.exists(bad_debug) else ""
    assert "Hook JSON output validation failed" in bad, \
        "Claude accepted a malformed hook reply:\n" + "\n".join(l for l in bad.splitlines() if "ook" in l)[-4000:]
    print("ok: a malformed reply is refused by Claude")
finally:
    end_test(processes, server, root)
