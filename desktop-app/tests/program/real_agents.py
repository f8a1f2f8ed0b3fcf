"""What the tests with the real Claude Code and the real Codex share: the scripted model services
they talk to offline, Codex's terminal UI driven in tmux, and the window program's pet on a
private X display."""

import http.server, json, os, shutil, subprocess, tempfile, time


# ---- Claude Code's Messages API, as the service streams it ----

def sse(events):
    return "".join("event: %s\ndata: %s\n\n" % (e["type"], json.dumps(e)) for e in events).encode()


def message_events(model, blocks, stop_reason):
    events = [{"type": "message_start", "message": {"id": "msg_%d" % time.time_ns(), "type": "message",
                                                     "role": "assistant", "model": model, "content": [],
                                                     "stop_reason": None, "stop_sequence": None,
                                                     "usage": {"input_tokens": 10, "output_tokens": 1}}}]
    for i, block in enumerate(blocks):
        if block["type"] == "text":
            events += [{"type": "content_block_start", "index": i, "content_block": {"type": "text", "text": ""}},
                       {"type": "content_block_delta", "index": i,
                        "delta": {"type": "text_delta", "text": block["text"]}}]
        else:
            events += [{"type": "content_block_start", "index": i,
                        "content_block": {"type": "tool_use", "id": block["id"], "name": block["name"], "input": {}}},
                       {"type": "content_block_delta", "index": i,
                        "delta": {"type": "input_json_delta", "partial_json": json.dumps(block["input"])}}]
        events.append({"type": "content_block_stop", "index": i})
    events += [{"type": "message_delta", "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                "usage": {"output_tokens": 5}},
               {"type": "message_stop"}]
    return events


def first_text(messages):
    if not messages:
        return ""
    content = messages[0].get("content")
    if isinstance(content, str):
        return content
    return " ".join(b.get("text", "") for b in content if isinstance(b, dict))


# ---- Codex's Responses API and its terminal UI ----

def scripted_responses(command, justification):
    """A Responses service whose model runs `command` once, asking to leave the sandbox (so Codex
    asks for approval), and says "done" once it has the command's output. Keeps the outputs of the
    command's runs it was told of in `runs`."""
    return scripted_turns({"": (command, True)}, justification)


def scripted_turns(turns, justification):
    """A Responses service whose model answers each of the user's prompts with one command and then
    "done": `turns` maps a piece of the prompt's text to the command and whether the model asks to
    leave the sandbox for it (with `justification` as its reason); a command "spawn_agent" has the
    model spawn a helper agent (Codex's own tool) with the second member as the helper's task, which
    names the helper's own turn. Keeps the outputs of the commands' runs it was told of in `runs`.
    Codex's side requests, which offer no tools, get a plain answer."""

    class ScriptedResponses(http.server.BaseHTTPRequestHandler):
        runs = []

        def log_message(self, *args):
            pass

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers.get("content-length", 0))) or b"{}")
            items = body.get("input", [])
            prompts = [json.dumps(i.get("content")) for i in items if i.get("type") == "message" and i.get("role") == "user"]
            # The newest of the user's messages that names a turn (Codex adds messages of its own).
            turn = next((t for text in reversed(prompts) for key, t in turns.items() if key in text), None)
            if items and items[-1].get("type") == "function_call_output":
                ScriptedResponses.runs.append(items[-1])
                turn = None
            if turn is None or not body.get("tools"):
                item = {"type": "message", "id": "msg_1", "role": "assistant",
                        "content": [{"type": "output_text", "text": "done"}]}
            elif turn[0] == "spawn_agent":
                item = {"type": "function_call", "id": "fc_%d" % len(prompts), "call_id": "call_s%d" % len(prompts),
                        "name": "spawn_agent", "namespace": "multi_agent_v1",
                        "arguments": json.dumps({"message": turn[1]})}
            else:
                arguments = {"cmd": turn[0]}
                if turn[1]:
                    arguments.update(sandbox_permissions="require_escalated", justification=justification)
                item = {"type": "function_call", "id": "fc_%d" % len(prompts), "call_id": "call_%d" % len(prompts),
                        "name": "exec_command", "arguments": json.dumps(arguments)}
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

    return ScriptedResponses


def codex_scratch(scratch_parent, prefix):
    """The test's folders for Codex: root, home, Codex home and workspace under `scratch_parent`
    (Codex refuses its helpers under the temporary folder), and a short folder in the system's
    temporary folder for the hook socket (a socket's path has at most 108 bytes)."""
    os.makedirs(scratch_parent, exist_ok=True)
    root = tempfile.mkdtemp(prefix=prefix, dir=scratch_parent)
    home, codex_home, work = (os.path.join(root, d) for d in ("home", "codex-home", "work"))
    for d in (home, codex_home, work):
        os.makedirs(d)
    return root, home, codex_home, work, tempfile.mkdtemp(prefix="rc-", dir=tempfile.gettempdir())


def write_codex_config(codex_home, port):
    with open(os.path.join(codex_home, "config.toml"), "w") as f:
        f.write('approval_policy = "on-request"\nmodel = "test-model"\nmodel_provider = "scripted"\n\n'
                '[model_providers.scripted]\nname = "scripted"\nbase_url = "http://127.0.0.1:%d/v1"\n'
                'wire_api = "responses"\n' % port)


class CodexTerminal:
    """The real Codex's terminal UI in a tmux of its own."""

    def __init__(self, name):
        self.tmux = ["tmux", "-L", name]

    def pane(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p", "-t", "c"], capture_output=True, text=True).stdout

    def wait_for(self, check, what, seconds=30):
        end = time.time() + seconds
        while time.time() < end:
            if check():
                return
            time.sleep(0.2)
        raise SystemExit("timed out waiting for %s\n--- pane ---\n%s" % (what, self.pane()))

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys", "-t", "c", *keys], check=True)

    def start(self, command):
        """Starts Codex and trusts the installed hooks in its review screen, up to its prompt."""
        # Should Codex end early, its pane stays with its last words and how it ended, for the failure.
        command = "%s; echo \"[Codex ended with $?; $(df -h . | tail -1)]\"; sleep 3600" % command
        subprocess.run(self.tmux + ["new-session", "-d", "-s", "c", "-x", "160", "-y", "45", command], check=True)
        # The scratch folder may lie in a git checkout: Codex first asks whether to trust it (saved
        # in the temporary Codex home only).
        # An Enter sent while the screen is still being drawn can be lost, so the trust screen is
        # answered again each second it is still there.
        answered = [0.0]

        def past_trust():
            screen = self.pane()
            if "Hooks need review" in screen:
                return True
            if "Trust this folder?" in screen and time.time() - answered[0] >= 1.0:
                self.keys("Enter")
                answered[0] = time.time()
            return False

        self.wait_for(past_trust, "Codex's hook review")
        self.keys("2")
        time.sleep(0.5)
        self.keys("Enter")
        self.wait_for(lambda: "Ask Codex to do anything" in self.pane(), "the prompt")

    def start_again(self, command):
        """Starts another Codex on a Codex home whose folder and hooks the user already trusted,
        up to its prompt."""
        command = "%s; echo \"[Codex ended with $?]\"; sleep 3600" % command
        subprocess.run(self.tmux + ["new-session", "-d", "-s", "c", "-x", "160", "-y", "45", command], check=True)
        self.wait_for(lambda: "Ask Codex to do anything" in self.pane(), "the prompt")

    def prompt(self, text):
        self.keys(text)
        time.sleep(0.5)
        self.keys("Enter")

    def stop(self):
        subprocess.run(self.tmux + ["kill-server"], capture_output=True)


def kill_started_from(*folders):
    """Codex's terminal UI leaves an app-server daemon of its own running from the Codex home: it
    and anything else started from these folders ends with the test."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
            if any(folder.encode() in line for folder in folders):
                os.kill(int(pid), 9)
        except (OSError, ProcessLookupError):
            pass


# ---- The window program's pet on a private X display ----

def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          text=True, timeout=30).stdout


def pet_geometry(display):
    ids = xdotool(display, "search", "--onlyvisible", "--name", "^Orvane Companion$").split()
    if not ids:
        return None
    g = dict(line.split("=", 1) for line in xdotool(display, "getwindowgeometry", "--shell", ids[0]).split())
    return {k: int(v) for k, v in g.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


def click_in_pet(display, dx, dy):
    g = pet_geometry(display)
    xdotool(display, "mousemove", str(g["X"] + dx), str(g["Y"] + dy))
    xdotool(display, "click", "1")


def wait_until(what, check, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def start_display(processes):
    """Xvfb (with openbox, when there is one) on a display of its own; its processes join `processes`."""
    display = ":%d" % (200 + os.getpid() % 500)
    processes.append(subprocess.Popen(["Xvfb", display, "-noreset", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_until("the test display", lambda: os.path.exists("/tmp/.X11-unix/X" + display[1:]), 30)
    if shutil.which("openbox"):
        processes.append(subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    return display


def window_program_env(home, run, display, user, root):
    """The window program's environment under `home`, offline, with no session bus."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ANTHROPIC") and not k.startswith("CLAUDE")}
    env.update(HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_RUNTIME_DIR=run, USERNAME=user, DISPLAY=display,
               NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-bus"),
               ORVANE_LOCAL_API_DISABLED="1", ORVANE_LOG_LEVEL="info", QUOR_PALLO_HOOK_REPORT="0",
               ORVANE_AUTH_BASE_URL="http://127.0.0.1:9", ORVANE_VOICE_HTTP_BASE_URL="http://127.0.0.1:9",
               ORVANE_VOICE_WS_BASE_URL="ws://127.0.0.1:9")
    if os.geteuid() == 0:
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    # The pet's choices are clicked where the English page draws them.
    settings = os.path.join(home, ".config", "com.quor.orvane", "settings.json")
    if not os.path.exists(settings):
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w") as f:
            json.dump({"locale": "en"}, f)
    return env


def program_log(home):
    path = os.path.join(home, ".local/share/com.quor.orvane/logs/Orvane.log")
    return open(path, errors="replace").read() if os.path.exists(path) else ""


def start_window_program(orvane, env, home, display, processes):
    """The window program, up to its pet on the display."""
    processes.append(subprocess.Popen([orvane], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_until("the companion page", lambda: "Companion listeners ready" in program_log(home), 120)
    wait_until("the pet", lambda: pet_geometry(display) is not None, 60)


def open_agent_panel(display):
    """A click on the collapsed pet's mark (there only while something waits) opens the agent panel."""
    if pet_geometry(display)["WIDTH"] == 44:
        click_in_pet(display, 36, 8)
        wait_until("the agent panel", lambda: pet_geometry(display)["WIDTH"] == 404, 30)
        time.sleep(0.5)


def stop_all(processes):
    for p in reversed(processes):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


def end_test(processes, server, root, *more):
    """Stops the test's processes and its scripted service, and removes its folders (all but
    KEEP_ROOT's)."""
    stop_all(processes)
    server.shutdown()
    if os.environ.get("KEEP_ROOT"):
        print("kept", root)
        return
    for folder in (root, *more):
        shutil.rmtree(folder, ignore_errors=True)
