#!/usr/bin/env python3
"""The real Codex (the pinned npm peer), offline, runs the hooks this program's installer wrote:
the user trusts them in Codex's own review screen (its terminal UI in tmux), then one turn against
a scripted Responses server on 127.0.0.1 fires SessionStart, UserPromptSubmit, PreToolUse,
PermissionRequest (the program leaves it to the user, who approves in Codex), PostToolUse and Stop
through the real bridge into `orvane --headless`, each with Codex's thread id. Codex runs its hooks without XDG_RUNTIME_DIR or USER, and the bridge still finds the socket.

Arguments: orvane, the hook bridge beside it, the hooks installer, the codex launcher, a scratch
folder outside /tmp (Codex refuses its helpers under the temporary folder)."""

import http.server, json, os, shutil, subprocess, sys, tempfile, threading, time

orvane, bridge, installer, codex, scratch_parent = sys.argv[1:6]
if not os.path.exists(codex) or shutil.which("tmux") is None:
    print("SKIPPED: no Codex peer or no tmux")
    sys.exit(0)

os.makedirs(scratch_parent, exist_ok=True)
root = tempfile.mkdtemp(prefix="real-codex-hooks-", dir=scratch_parent)
home, codex_home, work = (os.path.join(root, d) for d in ("home", "codex-home", "work"))
for d in (home, codex_home, work):
    os.makedirs(d)
# The temporary folder of the program and of Codex's hooks holds the hook socket (no
# XDG_RUNTIME_DIR reaches them): a short one in the system's temporary folder, since the scratch
# folder lies under the checkout, whose path may pass the 108 bytes a socket's path may have.
tmp = tempfile.mkdtemp(prefix="rch-", dir=tempfile.gettempdir())
tmux = ["tmux", "-L", "orvane-real-codex-%d" % os.getpid()]
outside = os.path.join(root, "outside.txt")
processes = []


class ScriptedResponses(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("content-length", 0))) or b"{}")
        answered = any(i.get("type") == "function_call_output" for i in body.get("input", []))
        if answered:
            item = {"type": "message", "id": "msg_1", "role": "assistant",
                    "content": [{"type": "output_text", "text": "done"}]}
        else:
            # A command outside the workspace, asking to leave the sandbox: Codex asks for approval.
            item = {"type": "function_call", "id": "fc_1", "call_id": "call_1", "name": "exec_command",
                    "arguments": json.dumps({"cmd": "touch " + outside, "sandbox_permissions": "require_escalated",
                                             "justification": "the test's file outside the workspace"})}
        usage = {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 5,
                 "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 15}
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.end_headers()
        for event in ({"type": "response.created", "response": {"id": "r"}},
                      {"type": "response.output_item.done", "item": item},
                      {"type": "response.completed", "response": {"id": "r", "usage": usage}}):
            self.wfile.write(("event: %s\ndata: %s\n\n" % (event["type"], json.dumps(event))).encode())
            self.wfile.flush()


def pane():
    return subprocess.run(tmux + ["capture-pane", "-p", "-t", "c"], capture_output=True, text=True).stdout


def wait_for(check, what, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return
        time.sleep(0.2)
    raise SystemExit("timed out waiting for %s\n--- pane ---\n%s" % (what, pane()))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptedResponses)
threading.Thread(target=server.serve_forever, daemon=True).start()
try:
    with open(os.path.join(codex_home, "config.toml"), "w") as f:
        f.write('approval_policy = "on-request"\nmodel = "test-model"\nmodel_provider = "scripted"\n\n[model_providers.scripted]\n'
                'name = "scripted"\nbase_url = "http://127.0.0.1:%d/v1"\nwire_api = "responses"\n'
                % server.server_address[1])
    subprocess.run([installer, codex_home, bridge, "real", "0"], check=True)

    env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "USER", "USERNAME")}
    env.update(HOME=home, TMPDIR=tmp, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", ORVANE_LOCAL_API_DISABLED="1", ORVANE_LOG_LEVEL="debug")
    log_path = os.path.join(root, "orvane.log")
    log = open(log_path, "w")
    processes.append(subprocess.Popen([orvane, "--headless"], env=env, stdout=log, stderr=subprocess.STDOUT))
    # A loaded machine may take a while to start the program (as the C++ fixtures allow for).
    wait_for(lambda: "listening on" in open(log_path).read(), "the hook daemon", seconds=120)

    command = "cd %s && env -u XDG_RUNTIME_DIR -u USER HOME=%s CODEX_HOME=%s TMPDIR=%s %s" % (
        work, home, codex_home, tmp, codex)
    subprocess.run(tmux + ["new-session", "-d", "-s", "c", "-x", "160", "-y", "45", command], check=True)
    # The scratch folder may lie in a git checkout: Codex first asks whether to trust it (saved in
    # the temporary Codex home only).
    wait_for(lambda: "Hooks need review" in pane() or "Trust this folder?" in pane(), "Codex's first screen")
    if "Trust this folder?" in pane():
        subprocess.run(tmux + ["send-keys", "-t", "c", "Enter"], check=True)
    wait_for(lambda: "Hooks need review" in pane(), "Codex's hook review")
    subprocess.run(tmux + ["send-keys", "-t", "c", "2"], check=True)
    time.sleep(0.5)
    subprocess.run(tmux + ["send-keys", "-t", "c", "Enter"], check=True)
    wait_for(lambda: "Ask Codex to do anything" in pane(), "the prompt")
    subprocess.run(tmux + ["send-keys", "-t", "c", "run echo"], check=True)
    time.sleep(0.5)
    subprocess.run(tmux + ["send-keys", "-t", "c", "Enter"], check=True)
    # PermissionRequest went to the program, which leaves the answer to the user: Codex asks.
    wait_for(lambda: "Would you like to run the following command?" in pane(), "Codex's approval prompt")
    subprocess.run(tmux + ["send-keys", "-t", "c", "y"], check=True)
    wait_for(lambda: "stopAssistantMessage" in open(log_path).read(), "the Stop hook at the program", 45)
    assert os.path.exists(outside), "the approved command did not run"

    text = open(log_path).read()
    rollout = [f for dp, dn, fs in os.walk(os.path.join(codex_home, "sessions")) for f in fs if f.endswith(".jsonl")]
    assert len(rollout) == 1, rollout
    thread_id = rollout[0][-len("00000000-0000-0000-0000-000000000000.jsonl"):-len(".jsonl")]
    # SessionStart creates the session, UserPromptSubmit, PreToolUse and PostToolUse of the shell
    # tool (Bash to the hooks), and Stop: each under Codex's thread id.
    events = [l for l in text.splitlines() if "[HookBridge] event=" in l]
    for needed in ("event=created", "event=userPrompt", "event=autoResolved:Ask", "tool=Bash", "stopAssistantMessage"):
        assert any(needed in l and "session_id=codex:" + thread_id in l for l in events), \
            "no %s of %s in the program's log:\n%s" % (needed, thread_id, "\n".join(events))
    assert all("session_id=codex:" + thread_id in l for l in events), events
    for hook in ("event=PreToolUse tool=Bash", "event=PermissionRequest tool=Bash"):
        assert [l for l in text.splitlines() if hook in l and thread_id in l], "no %s:\n%s" % (hook, text)
    # Every hook but PreToolUse binds the session to where its bridge ran: SessionStart,
    # UserPromptSubmit, PostToolUse and Stop.
    bound = [l for l in text.splitlines() if "bound context provider=codex session_id=codex:" + thread_id in l]
    assert len(bound) >= 4, "\n".join(bound)
    assert "Hook failed" not in pane(), pane()
    print("ok: hooks of thread", thread_id, "reached the program")
finally:
    subprocess.run(tmux + ["kill-server"], capture_output=True)
    # Codex's terminal UI leaves an app-server daemon of its own running from the Codex home: it
    # and anything else started from the scratch folder ends with the test.
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
                if root.encode() in line or tmp.encode() in line:
                    os.kill(int(pid), 9)
        except (OSError, ProcessLookupError):
            pass
    for p in processes:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
    server.shutdown()
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(tmp, ignore_errors=True)
