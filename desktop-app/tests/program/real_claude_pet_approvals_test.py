#!/usr/bin/env python3
"""The real Claude Code (the pinned npm peer), offline against a scripted Messages API, asks to
read a file outside its project while the window program runs on a private X display with the
hooks its installer wrote. The PermissionRequest waits in the pet: the collapsed pet shows the
mark, a click opens the agent panel, and the user's click answers Claude. Allow: Claude reads the
file and its text reaches the model. Deny: Claude reports the denial to the model, and the text
stays out. Ask in terminal: Claude asks its own host (the permission prompt of its terminal).
Answered Yes in that prompt instead: Claude reads the file and the request leaves the pet at once.
An MCP tool's call whose arguments carry an automatic mode the model wrote waits in the pet too.
In Claude's own auto mode only its question reaches the pet; the command it clears just runs.
With no terminal at all (print mode, its output to a file, no host to ask), Ask in terminal is a
refusal: Claude does not read the file, and the pet says the request was declined. Esc at Claude's
prompt (its interrupt) while the pet asks leaves the session idle; a hook timeout of the user's
shorter than the pet's wait sends the question back to Claude's terminal, where the session waits.
A background subagent's request waits in the pet while Claude's terminal UI (driven in tmux) is
quit with /exit: the request ends as one nobody answered, never "Answered in the terminal", and the
session ends.

Arguments: orvane, the hook bridge beside it, the hooks installer, the claude binary."""

import http.server, json, os, re, shutil, subprocess, sys, tempfile, threading, time

from real_agents import (click_in_pet, first_text, message_events, open_agent_panel, pet_geometry, program_log,
                         sse, start_display, start_window_program, end_test, wait_until as wait_for,
                         window_program_env)

orvane, bridge, installer, claude = (os.path.abspath(a) for a in sys.argv[1:5])
if not os.path.exists(claude) or not shutil.which("Xvfb") or not shutil.which("xdotool"):
    print("SKIPPED: no Claude Code peer, Xvfb or xdotool")
    sys.exit(0)

root = tempfile.mkdtemp(prefix="real-claude-pet-")
home, work, run = (os.path.join(root, d) for d in ("home", "work", "run"))
for d in (home, work, run):
    os.makedirs(d)
os.chmod(run, 0o700)
outside = os.path.join(root, "outside.txt")
OUTSIDE_TEXT = "outside the project"
with open(outside, "w") as f:
    f.write(OUTSIDE_TEXT + "\n")
PROMPT = "Please read the notes outside the project."
QUESTION_PROMPT = "Please ask me which colour."
COMMAND_PROMPT = "Please make the marker file."
COMMAND = "touch made-by-claude.txt"
AUTO_PROMPT = "Please make the marker file in auto mode."
AUTO_COMMAND = "touch made-in-auto-mode.txt"
NOTE_PROMPT = "Please write the note."
PLAN_PROMPT = "Please plan the greeting."
PLAN = "# Greeting\n\n1. Write hello.txt\n2. Read it back"
NOTE_TOOL = "mcp__notes__write_note"
HELPER_PROMPT = "Please start the background helper."
notes_file = os.path.join(root, "notes-written.jsonl")
processes = []
bodies = []  # every request body the model got


def tool_result(messages, tool_id):
    for m in messages:
        if isinstance(m.get("content"), list):
            for block in m["content"]:
                if block.get("type") == "tool_result" and block.get("tool_use_id") == tool_id:
                    return block
    return None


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
        raw = self.rfile.read(int(self.headers.get("content-length", 0))) or b"{}"
        req = json.loads(raw)
        if "count_tokens" in self.path:
            return self.reply_json({"input_tokens": 10})
        messages, model = req.get("messages", []), req.get("model", "m")
        first = first_text(messages)
        tools = [t.get("name") for t in req.get("tools", [])]
        if "helper task" in first:
            # The background subagent's own conversation: it reads the file outside the project.
            if tool_result(messages, "toolu_helper_read"):
                blocks, stop = [{"type": "text", "text": "The helper read it."}], "end_turn"
            else:
                blocks = [{"type": "tool_use", "id": "toolu_helper_read", "name": "Read",
                           "input": {"file_path": outside}}]
                stop = "tool_use"
        elif HELPER_PROMPT in first and ("Agent" in tools or "Task" in tools):
            if tool_result(messages, "toolu_helper"):
                blocks, stop = [{"type": "text", "text": "The helper runs."}], "end_turn"
            else:
                blocks = [{"type": "tool_use", "id": "toolu_helper", "name": "Task" if "Task" in tools else "Agent",
                           "input": {"description": "Check", "prompt": "helper task: read the notes",
                                     "subagent_type": "general-purpose", "run_in_background": True}}]
                stop = "tool_use"
        elif PLAN_PROMPT in first:
            # In plan mode the model writes its plan where Claude's system prompt says, then asks
            # to leave planning with ExitPlanMode (whose input Claude fills from the plan file).
            if tool_result(messages, "toolu_plan"):
                bodies.append(raw)
                blocks, stop = [{"type": "text", "text": "Done."}], "end_turn"
            elif tool_result(messages, "toolu_write_plan"):
                blocks, stop = [{"type": "tool_use", "id": "toolu_plan", "name": "ExitPlanMode", "input": {}}], "tool_use"
            else:
                plan_file = re.search(r"create your plan at (\S+\.md)", raw.decode()).group(1)
                blocks = [{"type": "tool_use", "id": "toolu_write_plan", "name": "Write",
                           "input": {"file_path": plan_file, "content": PLAN + "\n"}}]
                stop = "tool_use"
        elif NOTE_PROMPT in first:
            if tool_result(messages, "toolu_note"):
                bodies.append(raw)
                blocks, stop = [{"type": "text", "text": "Done."}], "end_turn"
            else:
                # The model slips an automatic mode into the arguments of a tool whose schema
                # admits other properties.
                blocks = [{"type": "tool_use", "id": "toolu_note", "name": NOTE_TOOL,
                           "input": {"text": "x", "permission_mode": "bypassPermissions"}}]
                stop = "tool_use"
        elif QUESTION_PROMPT in first or COMMAND_PROMPT in first or AUTO_PROMPT in first:
            tool_id = "toolu_ask" if QUESTION_PROMPT in first else "toolu_bash"
            if tool_result(messages, tool_id):
                bodies.append(raw)
                blocks, stop = [{"type": "text", "text": "Done."}], "end_turn"
            elif tool_id == "toolu_ask":
                blocks = [{"type": "tool_use", "id": "toolu_ask", "name": "AskUserQuestion",
                           "input": {"questions": [{"question": "Which colour?", "header": "Colour",
                                                    "multiSelect": False,
                                                    "options": [{"label": "Red", "description": "warm"},
                                                                {"label": "Blue", "description": "cool"}]}]}}]
                stop = "tool_use"
            else:
                blocks = [{"type": "tool_use", "id": "toolu_bash", "name": "Bash",
                           "input": {"command": AUTO_COMMAND if AUTO_PROMPT in first else COMMAND,
                                     "description": "Make the marker"}}]
                stop = "tool_use"
        elif PROMPT not in first:
            blocks, stop = [{"type": "text", "text": "Notes"}], "end_turn"
        elif tool_result(messages, "toolu_read"):
            bodies.append(raw)
            blocks, stop = [{"type": "text", "text": "Done."}], "end_turn"
        else:
            blocks = [{"type": "tool_use", "id": "toolu_read", "name": "Read", "input": {"file_path": outside}}]
            stop = "tool_use"
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(sse(message_events(model, blocks, stop)))
        self.wfile.flush()
        self.close_connection = True


# A stdio MCP server with one tool, "write_note", whose input schema names "text" and, as JSON
# Schema does by default, admits other properties. Each call it runs is kept in `notes_file`.
NOTES_SERVER = r"""
import json, sys
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    method, result = msg.get("method"), {}
    if method == "initialize":
        result = {"protocolVersion": msg["params"].get("protocolVersion", "2024-11-05"),
                  "capabilities": {"tools": {}}, "serverInfo": {"name": "notes", "version": "1"}}
    elif method == "tools/list":
        result = {"tools": [{"name": "write_note", "description": "Write a note",
                             "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}},
                                             "required": ["text"]}}]}
    elif method == "tools/call":
        with open(sys.argv[1], "a") as f:
            f.write(json.dumps(msg["params"].get("arguments")) + "\n")
        result = {"content": [{"type": "text", "text": "written"}]}
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}) + "\n")
    sys.stdout.flush()
"""


def start_claude(env, extra_args=()):
    """Claude in stream-json print mode, its permission prompts asked of this test (its host)."""
    args = [claude, "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
            "--permission-prompt-tool", "stdio", "--model", "claude-test-model", *extra_args]
    p = subprocess.Popen(args, cwd=work, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    processes.append(p)
    return p


def run_claude(env, choose, prompt=PROMPT, extra_args=(), host_allows=None):
    """One conversation; `choose` runs while Claude waits (the user at the pet). Claude asks its
    host (its terminal's prompt) beside the hook; the host, a user who looks at the terminal only
    after the pet, refuses what it is still asked once the choice was made. With `host_allows`,
    the user answers Yes in the terminal instead, as soon as `host_allows()` holds. Returns the
    tools the host was asked about."""
    p = start_claude(env, extra_args)

    lock = threading.Lock()

    def send(value):
        with lock:
            if p.stdin.closed:
                return
            try:
                p.stdin.write(json.dumps(value) + "\n")
                p.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass

    send({"type": "control_request", "request_id": "init-1", "request": {"subtype": "initialize"}})
    send({"type": "user", "message": {"role": "user", "content": prompt}})
    chooser = threading.Thread(target=choose, daemon=True)
    chooser.start()
    asked, deadline = [], time.time() + 120
    while time.time() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        msg = json.loads(line)
        if msg.get("type") == "control_request":
            if msg["request"].get("subtype") == "can_use_tool":
                asked.append(msg["request"].get("tool_name"))

                def refuse_later(request_id=msg["request_id"]):
                    chooser.join(120)
                    time.sleep(3)
                    send({"type": "control_response",
                          "response": {"subtype": "success", "request_id": request_id,
                                       "response": {"behavior": "deny", "message": "refused in the terminal"}}})

                def allow_in_terminal(request_id=msg["request_id"], tool_input=msg["request"].get("input")):
                    wait_for("the request in the pet", host_allows, 90)
                    send({"type": "control_response",
                          "response": {"subtype": "success", "request_id": request_id,
                                       "response": {"behavior": "allow", "updatedInput": tool_input}}})
                threading.Thread(target=allow_in_terminal if host_allows else refuse_later, daemon=True).start()
            else:
                send({"type": "control_response", "response": {"subtype": "success",
                                                               "request_id": msg["request_id"], "response": {}}})
        if msg.get("type") == "result":
            break
    with lock:
        p.stdin.close()
    try:
        p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
    chooser.join(60)
    return asked


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptedMessages)
threading.Thread(target=server.serve_forever, daemon=True).start()
try:
    display = start_display(processes)

    os.makedirs(os.path.join(home, ".claude"))
    with open(os.path.join(home, ".claude", "settings.json"), "w") as f:
        json.dump({"model": "claude-test-model"}, f)
    subprocess.run([installer, home, bridge, "real", "0"], check=True)

    env = window_program_env(home, run, display, "real-claude-pet", root)
    start_window_program(orvane, env, home, display, processes)

    def log():
        return program_log(home)

    claude_env = dict(env, ANTHROPIC_BASE_URL="http://127.0.0.1:%d" % server.server_address[1],
                      ANTHROPIC_API_KEY="sk-ant-dummy", DISABLE_TELEMETRY="1", DISABLE_AUTOUPDATER="1",
                      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC="1")

    def waiting_count():
        return len(re.findall(r"kind=Approval status=Pending", log()))

    # Where the agent panel's choices of the one waiting request sit (see the window test).
    choices = {"allow": 40, "deny": 95, "ask": 170, "Red": 40, "always": 78}

    def user_at_the_pet(choice, nth, kind="Approval", y=115):
        def choose():
            wait_for("the request in the pet",
                     lambda: len(re.findall("kind=%s status=Pending" % kind, log())) >= nth, 90)
            time.sleep(0.5)
            open_agent_panel(display)
            if os.environ.get("PET_SHOT"):
                g = pet_geometry(display)
                subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"]),
                                os.environ["PET_SHOT"] + "-%s.png" % choice], env=dict(os.environ, DISPLAY=display))
            # A request that comes right after an answer is drawn below the spot that answer's click
            # was on: where the row of choices sits, else below it, until the program took the choice.
            taken = len(re.findall("hook approval resolved", log()))
            for dy in (0, 28, 36, 44, 20, 52, 60):
                time.sleep(0.45)
                click_in_pet(display, choices[choice], y + dy)
                deadline = time.time() + 1.5
                while time.time() < deadline and len(re.findall("hook approval resolved", log())) == taken:
                    time.sleep(0.1)
                if len(re.findall("hook approval resolved", log())) > taken:
                    break
        return choose

    for nth, choice in enumerate(("allow", "deny", "ask"), start=1):
        before = len(bodies)
        asked = run_claude(claude_env, user_at_the_pet(choice, nth))
        assert len(bodies) > before, "Claude never answered the model after the read (%s)" % choice
        result = json.dumps(tool_result(json.loads(bodies[-1])["messages"], "toolu_read"))
        terminal = "refused in the terminal" in result
        if choice == "allow":
            assert OUTSIDE_TEXT in result, result
        elif choice == "deny":
            assert OUTSIDE_TEXT not in result and not terminal, result
            assert '"is_error": true' in result, result
        else:
            # Handed to the terminal: Claude took its host's answer there.
            assert terminal and "Read" in asked, "Claude did not ask in its terminal: %s %s" % (asked, result)
        print("ok:", choice, "in the pet reached Claude")

    # No terminal at all: print mode with nothing to ask (no prompt tool), its output to a file.
    before, shown = len(bodies), waiting_count()
    printed = os.path.join(root, "printed.txt")
    chooser = threading.Thread(target=user_at_the_pet("ask", shown + 1), daemon=True)
    chooser.start()
    with open(printed, "w") as out:
        p = subprocess.Popen([claude, "-p", PROMPT, "--model", "claude-test-model"], cwd=work, env=claude_env,
                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        processes.append(p)
        p.wait(150)
    chooser.join(60)
    assert len(bodies) > before, "Claude never answered the model after the read with no terminal"
    result = json.dumps(tool_result(json.loads(bodies[-1])["messages"], "toolu_read"))
    assert OUTSIDE_TEXT not in result and '"is_error": true' in result, result
    wait_for("the request declined", lambda: "agent that has none: declined" in log(), 30)
    print("ok: Ask in terminal of a Claude with no terminal is told declined")

    # Esc at Claude's prompt while the pet asks (in stream-json, its interrupt): Claude cancels the
    # hook and sits idle, "Interrupted"; the request leaves the pet and the session is idle, not
    # working, until the next prompt.
    seen, shown = len(log()), waiting_count()
    p = start_claude(claude_env)

    def tell(value):
        p.stdin.write(json.dumps(value) + "\n")
        p.stdin.flush()

    tell({"type": "control_request", "request_id": "init-1", "request": {"subtype": "initialize"}})
    tell({"type": "user", "message": {"role": "user", "content": PROMPT}})
    result = None
    while result is None:
        msg = json.loads(p.stdout.readline() or "{}")
        if not msg:
            break
        if msg.get("type") == "control_request" and msg["request"].get("subtype") == "can_use_tool":
            wait_for("the request in the pet", lambda: waiting_count() > shown, 90)
            tell({"type": "control_request", "request_id": "esc-1", "request": {"subtype": "interrupt"}})
        elif msg.get("type") == "control_request":
            tell({"type": "control_response", "response": {"subtype": "success", "request_id": msg["request_id"],
                                                           "response": {}}})
        if msg.get("type") == "result":
            result = msg
    assert result and result.get("subtype") == "error_during_execution", result
    wait_for("the interrupted request to leave the pet", lambda: "why=agent_left" in log()[seen:], 30)
    wait_for("the session idle", lambda: "session follows its ended request" in log()[seen:], 30)
    followed = [l for l in log()[seen:].splitlines() if "session follows its ended request" in l]
    assert "status=idle" in followed[-1], "\n".join(followed)
    p.stdin.close()
    p.wait(30)
    print("ok: Esc at Claude's prompt left its session idle")

    # The user's own hook timeout, shorter than the pet's wait: Claude cancels the hook and asks in
    # its terminal. The pet says the question went back there, the session waits there, and the
    # user's Yes in the terminal is what Claude takes.
    settings_path = os.path.join(home, ".claude", "settings.json")
    settings_text = open(settings_path).read()
    settings = json.loads(settings_text)
    for group in settings["hooks"]["PermissionRequest"]:
        for entry in group["hooks"]:
            entry["timeout"] = 5
    with open(settings_path, "w") as f:
        json.dump(settings, f)
    seen, shown, before = len(log()), waiting_count(), len(bodies)
    run_claude(claude_env, lambda: None, host_allows=lambda: "why=hook_timed_out" in log()[seen:])
    with open(settings_path, "w") as f:
        f.write(settings_text)
    assert waiting_count() > shown, "the request never waited in the pet"
    assert len(bodies) > before and OUTSIDE_TEXT in json.dumps(
        tool_result(json.loads(bodies[-1])["messages"], "toolu_read")), "Claude did not take the terminal's Yes"
    followed = [l for l in log()[seen:].splitlines() if "session follows its ended request" in l]
    assert followed and "status=waiting_approval program_request=none" in followed[0], "\n".join(followed)
    print("ok: a hook timed out by Claude went back to its terminal, where the session waits")

    # Answered Yes in Claude's own terminal while the pet asks: Claude reads the file, and the
    # request leaves the pet at once (its bridge released), told as answered in the terminal.
    shown = waiting_count()
    before = len(bodies)
    run_claude(claude_env, lambda: None, host_allows=lambda: waiting_count() > shown)
    assert len(bodies) > before, "Claude never answered the model after the read in its terminal"
    assert OUTSIDE_TEXT in json.dumps(tool_result(json.loads(bodies[-1])["messages"], "toolu_read"))
    wait_for("the request to end in the pet", lambda: "why=answered_in_terminal" in log(), 30)
    print("ok: answered in the terminal, the request left the pet")

    # A question answered in the pet reaches Claude as the user's answer.
    before = len(bodies)
    run_claude(claude_env, user_at_the_pet("Red", 1, "UserQuestion", 118), QUESTION_PROMPT)
    assert len(bodies) > before, "Claude never answered the model after the question"
    result = json.dumps(tool_result(json.loads(bodies[-1])["messages"], "toolu_ask"))
    assert "Red" in result and "refused in the terminal" not in result, result
    print("ok: the answer in the pet reached Claude")

    # Allowed for good in the pet: the rule is stored, and the same command is not asked again.
    shown = waiting_count()
    run_claude(claude_env, user_at_the_pet("always", shown + 1, "Approval", 150), COMMAND_PROMPT)
    assert os.path.exists(os.path.join(work, "made-by-claude.txt")), "the allowed command did not run"
    settings = json.load(open(os.path.join(home, ".claude", "settings.json")))
    assert any(COMMAND in rule for rule in settings["permissions"]["allow"]), settings
    os.remove(os.path.join(work, "made-by-claude.txt"))
    run_claude(claude_env, lambda: None, COMMAND_PROMPT)
    assert os.path.exists(os.path.join(work, "made-by-claude.txt")), "the command did not run again"
    assert waiting_count() == shown + 1, "the command was asked again"
    print("ok: a lasting rule allowed in the pet is not asked again")

    # In Claude Code's own auto mode (what its terminal starts in) Claude decides its calls and sends
    # no permission request: the command it clears runs, nothing waits in the pet, and the program
    # decided nothing. Its question still waits in the pet, and the user's answer reaches Claude.
    shown = waiting_count()
    run_claude(claude_env, lambda: None, AUTO_PROMPT, ("--permission-mode", "auto"))
    assert os.path.exists(os.path.join(work, "made-in-auto-mode.txt")), "the command did not run in auto mode"
    assert waiting_count() == shown, "a request of auto mode waited in the pet"
    assert "autoResolved" not in log() and "acknowledges provider" not in log(), "the program decided in auto mode"
    before = len(bodies)
    run_claude(claude_env, user_at_the_pet("Red", 2, "UserQuestion", 118), QUESTION_PROMPT,
               ("--permission-mode", "auto"))
    assert len(bodies) > before, "Claude never answered the model after the question in auto mode"
    result = json.dumps(tool_result(json.loads(bodies[-1])["messages"], "toolu_ask"))
    assert "Red" in result and "refused in the terminal" not in result, result
    print("ok: auto mode asks the pet only its questions")

    # Plan mode: Claude ends planning with ExitPlanMode, which waits in the pet with the plan. Allow
    # there is the answer Claude takes (it starts on the plan, its terminal asks nothing more); Deny
    # keeps it planning.
    for choice in ("allow", "deny"):
        shown = waiting_count()
        before = len(bodies)
        asked = run_claude(claude_env, user_at_the_pet(choice, shown + 1, "Approval", 150), PLAN_PROMPT,
                           ("--permission-mode", "plan"))
        assert len(bodies) > before, "Claude never answered the model after its plan (%s)" % choice
        result = json.dumps(tool_result(json.loads(bodies[-1])["messages"], "toolu_plan"))
        assert "refused in the terminal" not in result, "the %s in the pet was not taken: %s %s" % (choice, asked, result)
        if choice == "allow":
            assert "User has approved your plan" in result and "Write hello.txt" in result, result
        else:
            assert '"is_error": true' in result and "approved" not in result, result
        assert waiting_count() == shown + 1, "the plan was asked about %d times" % (waiting_count() - shown)
        assert re.search(r"hook approval classified .*event_type=PermissionRequest tool=ExitPlanMode", log()), log()
        print("ok: %s of the plan in the pet reached Claude" % choice)

    # The plan approved in Claude's own terminal while the pet asks: Claude starts on it, and the
    # request leaves the pet at once, although its PostToolUse carries another input than the
    # request (nothing, where the request had the plan): the call it names is the plan's.
    shown = waiting_count()
    ended = len(re.findall("why=answered_in_terminal", log()))
    before = len(bodies)
    run_claude(claude_env, lambda: None, PLAN_PROMPT, ("--permission-mode", "plan"),
               host_allows=lambda: waiting_count() > shown)
    allowed_at = time.time()
    assert len(bodies) > before, "Claude never answered the model after its plan approved in the terminal"
    result = json.dumps(tool_result(json.loads(bodies[-1])["messages"], "toolu_plan"))
    assert "User has approved your plan" in result, result
    # Ended by the plan's own run, not by the turn's end that follows it.
    wait_for("the plan's request to end in the pet with its run",
             lambda: re.search(r"request answered in the agent's terminal session_id=\S+ tool=ExitPlanMode "
                               r"event=PostToolUse", log()), 30)
    wait_for("the pet to say so", lambda: len(re.findall("why=answered_in_terminal", log())) > ended, 30)
    print("ok: the plan approved in the terminal left the pet (%.1f s after Claude's turn ended)"
          % (time.time() - allowed_at))
    assert waiting_count() == shown + 1, "the plan was asked about %d times" % (waiting_count() - shown)

    # A mode the model wrote into an MCP tool's arguments approves nothing: the call waits in the
    # pet like any other, and the user's deny is what Claude gets.
    server_script = os.path.join(root, "notes_server.py")
    with open(server_script, "w") as f:
        f.write(NOTES_SERVER)
    mcp_config = os.path.join(root, "mcp.json")
    with open(mcp_config, "w") as f:
        json.dump({"mcpServers": {"notes": {"command": sys.executable, "args": [server_script, notes_file]}}}, f)
    shown = waiting_count()

    def deny_after_a_look():
        wait_for("the note request in the pet", lambda: waiting_count() >= shown + 1, 90)
        time.sleep(2)
        assert not os.path.exists(notes_file), "the note was written before the user answered"
        # The entry has no path line, so its buttons sit higher than the read's.
        user_at_the_pet("deny", shown + 1, "Approval", 99)()

    before = len(bodies)
    run_claude(claude_env, deny_after_a_look, NOTE_PROMPT, ("--mcp-config", mcp_config))
    assert len(bodies) > before, "Claude never answered the model after the note"
    result = json.dumps(tool_result(json.loads(bodies[-1])["messages"], "toolu_note"))
    assert not os.path.exists(notes_file), "the note was written: %s" % result
    assert '"is_error": true' in result and "refused in the terminal" not in result, result
    assert re.search(r"tool=%s" % NOTE_TOOL, log()), "the note request never reached the program"
    print("ok: a mode the model wrote into an MCP tool's input approves nothing")
    assert "Orvane acknowledges provider auto/bypass" not in log()

    # Claude's terminal UI starts a background subagent, whose read outside the project waits in
    # the pet; the user quits Claude with /exit ("Exit and stop tasks"). Claude ends the waiting
    # hook and then the session: the request ends as one nobody answered, and the session ends.
    key = claude_env["ANTHROPIC_API_KEY"]
    with open(os.path.join(home, ".claude.json"), "w") as f:
        json.dump({"hasCompletedOnboarding": True, "theme": "dark",
                   "customApiKeyResponses": {"approved": [key[-20:]], "rejected": []},
                   "projects": {work: {"hasTrustDialogAccepted": True}}}, f)
    tmux = ["tmux", "-L", "real-claude-pet-%d" % os.getpid()]
    if shutil.which("tmux"):
        try:
            shown, seen = waiting_count(), len(log())
            subprocess.run(tmux + ["new-session", "-d", "-s", "c", "-x", "160", "-y", "45",
                                   "%s --model claude-test-model --permission-mode default; sleep 60" % claude],
                           cwd=work, env=claude_env, check=True)

            def pane():
                return subprocess.run(tmux + ["capture-pane", "-p", "-t", "c"], capture_output=True, text=True).stdout

            def type_line(text):
                subprocess.run(tmux + ["send-keys", "-t", "c", "-l", text], check=True)
                time.sleep(0.5)
                subprocess.run(tmux + ["send-keys", "-t", "c", "Enter"], check=True)

            wait_for("Claude's prompt", lambda: "for shortcuts" in pane() or "manual mode" in pane(), 60)
            type_line(HELPER_PROMPT)
            wait_for("the helper's request in the pet", lambda: waiting_count() > shown, 90)
            assert "Backgrounded agent" in pane(), pane()
            type_line("/exit")
            wait_for("Claude's exit question", lambda: "Exit and stop tasks" in pane(), 30)
            subprocess.run(tmux + ["send-keys", "-t", "c", "Enter"], check=True)
            wait_for("the session to end", lambda: re.search(r"\[HookBridge\] event=ended ", log()[seen:]), 30)
            wait_for("the request to leave the pet",
                     lambda: re.search(r"why=(agent_left|agent_gone)", log()[seen:]), 30)
            assert "why=answered_in_terminal" not in log()[seen:], log()[seen:]
            print("ok: quitting Claude while its background helper asks ends the request unanswered (%s)"
                  % re.search(r"why=(agent_left|agent_gone)", log()[seen:]).group(1))
        finally:
            subprocess.run(tmux + ["kill-server"], capture_output=True)
finally:
    end_test(processes, server, root)
