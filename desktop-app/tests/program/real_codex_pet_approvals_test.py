#!/usr/bin/env python3
"""The real Codex (the pinned npm peer), offline against a scripted Responses service, runs commands
in one session while the window program runs on a private X display with the hooks its installer
wrote. Codex sends its PreToolUse hook before every command, also those its sandbox and approval
rules let through; the pet asks only what Codex would ask its user, which Codex sends as its
PermissionRequest:
- a plain `ls` in the sandbox runs with no card and Codex asks nothing;
- the model spawns a helper agent, whose hooks come under the session's id with its own agent id,
  and ends its turn while the helper works on: the session is idle once the parent's turn is done,
  after the helper ended too, and the helper's task (the parent's words) is no prompt of the user's;
- a command that asks to leave the sandbox shows one card, with the reason the model gave; Allow
  there runs it and Codex never asks in its own terminal;
- another such command sent from the pet to the terminal is asked there, and the user tells Codex
  not to ask again for it (Codex saves the rule);
- that command again runs with no card;
- Esc in Codex's terminal while a request waits in the pet interrupts Codex: the request leaves the
  pet and the session is idle;
- the user gave Codex's permission hook a timeout of its own (20 s), shorter than the pet's wait:
  at its end Codex ends the hook and asks in its terminal; the request ends handed back there and
  the session waits for the user's answer in its terminal, until the user answers it there;
- the user closes Codex's terminal while a request waits in the pet: Codex's turns run in an app
  server of its own that stays, but the terminal UI that owned the thread is gone, so the request
  leaves the pet as its agent's, ends its session, and nothing runs the command later; so too once
  the Codex that started the app server has quit and the server runs on with the system's first
  process as its parent, where Codex itself leaves the request waiting.

Arguments: orvane, the hook bridge beside it, the hooks installer, the codex launcher, a scratch
folder outside /tmp (Codex refuses its helpers under the temporary folder)."""

import http.server, json, os, re, shutil, subprocess, sys, threading, time

from real_agents import (CodexTerminal, click_in_pet, codex_scratch, end_test, kill_started_from, open_agent_panel,
                         program_log, scripted_turns, start_display, start_window_program, wait_until,
                         window_program_env, write_codex_config)

orvane, bridge, installer, codex, scratch_parent = sys.argv[1:6]
if not os.path.exists(codex) or not all(shutil.which(t) for t in ("tmux", "Xvfb", "xdotool")):
    print("SKIPPED: no Codex peer, tmux, Xvfb or xdotool")
    sys.exit(0)

root, home, codex_home, work, run = codex_scratch(scratch_parent, "real-codex-pet-")
outside, kept, closed = (os.path.join(root, f) for f in ("outside.txt", "kept.txt", "closed.txt"))
processes = []
codex_ui = CodexTerminal("orvane-real-codex-pet-%d" % os.getpid())

# Short commands, so that the pet shows each on one line above its choices.
justification = "the test's file outside the workspace"
ScriptedResponses = scripted_turns({"list the folder": ("ls", False),
                                    "spawn a helper": ("spawn_agent", "helper: count the files"),
                                    "helper: count the files": ("sleep 2; ls | wc -l", False),
                                    "make the file outside": ("touch ../outside.txt", True),
                                    "keep the file outside": ("touch ../kept.txt", True),
                                    "close the terminal": ("touch ../closed.txt", True),
                                    "press escape": ("touch ../escaped.txt", True),
                                    "let it time out": ("touch ../timed.txt", True),
                                    "close the orphan's terminal": ("touch ../orphan.txt", True)}, justification)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptedResponses)
threading.Thread(target=server.serve_forever, daemon=True).start()
CODEX_ASKS = "Would you like to run the following command?"


def app_server_of(pid, codex_home):
    """Whether process `pid` is the app server Codex's terminal UI started from `codex_home`."""
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return b"app-server" in args and b"--managed-daemon" in args and args[0].startswith(codex_home.encode())


def parent_of(pid):
    with open("/proc/%s/status" % pid) as f:
        return int(next(l for l in f if l.startswith("PPid:")).split()[1])
HOOK_TIMEOUT = 20
try:
    display = start_display(processes)
    # The socket's name comes from the account, not from USER: Codex runs its hooks without it.
    env = window_program_env(home, run, display, "", root)
    for name in ("USER", "USERNAME"):
        env.pop(name, None)
    env["TMPDIR"] = run
    start_window_program(orvane, env, home, display, processes)
    write_codex_config(codex_home, server.server_address[1])
    subprocess.run([installer, codex_home, bridge, "real", "0"], check=True)
    # The user's own timeout for the permission hook, shorter than the pet's 2 minutes.
    hooks_file = os.path.join(codex_home, "hooks.json")
    with open(hooks_file) as f:
        hooks = json.load(f)
    for group in hooks["hooks"]["PermissionRequest"]:
        for entry in group["hooks"]:
            entry["timeout"] = HOOK_TIMEOUT
    with open(hooks_file, "w") as f:
        json.dump(hooks, f)
    codex_command = "cd %s && env -u USER -u USERNAME HOME=%s CODEX_HOME=%s TMPDIR=%s XDG_RUNTIME_DIR=%s %s" % (
        work, home, codex_home, run, run, codex)
    codex_ui.start(codex_command)

    def log():
        return program_log(home)

    def turn(prompt, while_waiting=lambda seen: None):
        """One prompt, up to the command's output at the model; what the program logged meanwhile,
        and whether Codex asked in its own terminal."""
        seen, ran = len(log()), len(ScriptedResponses.runs)
        codex_ui.prompt(prompt)
        while_waiting(seen)
        codex_asked = [False]

        def ran_once():
            codex_asked[0] = codex_asked[0] or CODEX_ASKS in codex_ui.pane()
            return len(ScriptedResponses.runs) > ran

        codex_ui.wait_for(ran_once, "the command's output at the model", 90)
        codex_ui.wait_for(lambda: "Ask Codex to do anything" in codex_ui.pane(), "the turn's end", 30)
        text = log()[seen:]
        shown = set(re.findall(r"kind=Approval status=Pending .*request_id=Some\(([^)]*)\)", text))
        return text, shown, codex_asked[0]

    def left_to_codex(text):
        return [l for l in text.splitlines() if "Codex PreToolUse left to Codex's own approval" in l]

    # A command its sandbox allows: nothing waits in the pet, Codex asks nothing.
    text, shown, asked = turn("list the folder")
    assert not shown and not asked, "ls was asked about: %s\n%s" % (shown, codex_ui.pane())
    assert left_to_codex(text), text
    assert "hook approval classified" not in text, text
    print("ok: a plain ls ran with no card")

    # A helper agent: Codex's parent turn ends ("done") while the helper still runs its command;
    # once the helper ended too (its SubagentStop) the session is idle, as the parent is.
    seen, ran = len(log()), len(ScriptedResponses.runs)
    codex_ui.prompt("spawn a helper")
    codex_ui.wait_for(lambda: len(ScriptedResponses.runs) >= ran + 2, "the helper's command output at the model", 90)

    def session_lines(kind):
        return [l for l in log()[seen:].splitlines() if "[HookBridge] event=" + kind in l and "session_id=codex:" in l]

    def idle_after_helper():
        updated = session_lines("updated")
        return "helper agent ended" in log()[seen:] and updated and "state=Idle" in updated[-1]

    try:
        wait_until("the session idle after its helper ended", idle_after_helper, 30)
    except AssertionError:
        raise AssertionError("the session stayed %s after its helper ended\n%s" % (
            (session_lines("updated") or ["no state"])[-1], log()[seen:]))
    assert "Ask Codex to do anything" in codex_ui.pane(), codex_ui.pane()
    prompts, tasks = session_lines("userPrompt:"), session_lines("helperTask:")
    assert len(prompts) == 1 and len(tasks) == 1, "the user's prompts %s, the helper's tasks %s" % (prompts, tasks)
    # The pet's feed: one line of the user's ("You: spawn a helper"), the helper's task as its own.
    feed = [l for l in log()[seen:].splitlines() if "companion feed item provider=codex" in l]
    assert ["kind=UserPrompt" in l for l in feed].count(True) == 1, "\n".join(feed)
    assert ["kind=HelperTask" in l for l in feed].count(True) == 1, "\n".join(feed)
    print("ok: the session is idle once a helper agent ended after its parent's turn")

    def choose_in_pet(x, name):
        def choose(seen):
            codex_ui.wait_for(lambda: "kind=Approval status=Pending" in log()[seen:], "the request in the pet", 90)
            open_agent_panel(display)
            time.sleep(0.5)
            if os.environ.get("PET_SHOT"):
                subprocess.run(["import", "-window", "root", os.environ["PET_SHOT"] + "-codex-%s.png" % name],
                               env=dict(os.environ, DISPLAY=display))
            # The choices stand below the agent and project, the tool, its command and the reason,
            # and a line lower when the panel offers a voice reply above the entry: tried down the
            # entry until the request is answered (the other lines there answer nothing).
            for y in (135, 157, 146, 124, 168):
                click_in_pet(display, x, y)
                end = time.time() + 1.5
                while time.time() < end and "hook approval resolved" not in log()[seen:]:
                    time.sleep(0.1)
                if "hook approval resolved" in log()[seen:]:
                    break
            assert "hook approval resolved" in log()[seen:], "the click answered nothing\n" + log()[seen:]
        return choose

    # A command that asks to leave the sandbox: Codex would ask, so its permission request waits in
    # the pet, once; the user's Allow there is the answer Codex takes.
    text, shown, asked = turn("make the file outside", choose_in_pet(40, "allow"))
    assert os.path.exists(outside), "the allowed command did not run\n%s\n%s" % (codex_ui.pane(), text)
    assert len(shown) == 1, "the user was asked %d times in the pet:\n%s" % (len(shown), text)
    assert not asked, "Codex asked in its terminal after the Allow:\n" + codex_ui.pane()
    classified = [l for l in text.splitlines() if "hook approval classified" in l]
    assert len(classified) == 1 and "event_type=PermissionRequest tool=Bash" in classified[0], "\n".join(classified)
    # The reason is the permission request's own: nothing is read from Codex's session log.
    assert "hook approval reason read from the session log" not in text, text
    print("ok: an escalated command waited once in the pet and the Allow reached Codex")

    # Sent from the pet to the terminal: Codex asks there, and the user tells it never to ask again
    # for this command, which Codex keeps as a rule of its own.
    def ask_then_keep(seen):
        choose_in_pet(170, "ask")(seen)
        codex_ui.wait_for(lambda: CODEX_ASKS in codex_ui.pane(), "Codex's own approval prompt", 30)
        assert "don't ask again" in codex_ui.pane(), codex_ui.pane()
        codex_ui.keys("p")

    text, shown, asked = turn("keep the file outside", ask_then_keep)
    assert os.path.exists(kept) and len(shown) == 1, "%s\n%s\n%s" % (shown, codex_ui.pane(), text)
    rules = os.path.join(codex_home, "rules", "default.rules")
    assert os.path.exists(rules) and "kept.txt" in open(rules).read(), "Codex kept no rule"
    os.remove(kept)

    # The command the user's rule allows: Codex runs it without asking, and nothing waits in the pet.
    text, shown, asked = turn("keep the file outside")
    assert os.path.exists(kept), "the command of the saved rule did not run\n" + codex_ui.pane()
    assert not shown and not asked, "the saved rule's command was asked about: %s\n%s" % (shown, codex_ui.pane())
    assert "event_type=PermissionRequest" not in text and left_to_codex(text), text
    print("ok: a command of the user's saved rule ran with no card")
    assert "Orvane acknowledges provider auto/bypass" not in log()

    # Esc in Codex's terminal while its request waits in the pet: Codex interrupts its turn and sits
    # idle; the request leaves the pet and the session is idle, not working, until the next prompt.
    seen = len(log())
    codex_ui.prompt("press escape")
    codex_ui.wait_for(lambda: "kind=Approval status=Pending" in log()[seen:], "the request in the pet", 90)
    time.sleep(1)
    codex_ui.keys("Escape")
    codex_ui.wait_for(lambda: "interrupted" in codex_ui.pane(), "Codex's interruption", 30)
    wait_until("the request to leave the pet", lambda: "why=agent_left" in log()[seen:], 30)
    wait_until("the session to follow it", lambda: "session follows its ended request" in log()[seen:], 30)
    followed = [l for l in log()[seen:].splitlines() if "session follows its ended request" in l]
    assert "status=idle" in followed[-1], "\n".join(followed)
    assert not os.path.exists(os.path.join(root, "escaped.txt")), "the interrupted command ran"
    print("ok: Esc in Codex's terminal left its session idle")

    # Nobody answers in the pet: Codex's own hook timeout ends the hook first, and Codex asks in
    # its terminal. The request ends handed back, the session waits there; the user answers there.
    seen = len(log())
    codex_ui.prompt("let it time out")
    codex_ui.wait_for(lambda: "kind=Approval status=Pending" in log()[seen:], "the request in the pet", 90)
    codex_ui.wait_for(lambda: CODEX_ASKS in codex_ui.pane(), "Codex asking in its terminal", HOOK_TIMEOUT + 30)
    assert "hook timed out" in codex_ui.pane(), codex_ui.pane()
    wait_until("the request to leave the pet", lambda: "why=" in log()[seen:], 30)
    assert "why=hook_timed_out" in log()[seen:], log()[seen:]
    wait_until("the session to follow it", lambda: "session follows its ended request" in log()[seen:], 30)
    followed = [l for l in log()[seen:].splitlines() if "session follows its ended request" in l]
    assert "status=waiting_approval program_request=none" in followed[-1], "\n".join(followed)
    codex_ui.keys("y")
    codex_ui.wait_for(lambda: os.path.exists(os.path.join(root, "timed.txt")), "the command the user allowed there", 30)
    codex_ui.wait_for(lambda: "Ask Codex to do anything" in codex_ui.pane(), "the turn's end", 30)
    print("ok: Codex's own hook timeout handed the request back to its terminal, where the session waited")

    # A second Codex in another terminal of the same folder: its turns run in the app server the
    # first one started, which stays for the first. The user closes the second's terminal while its
    # request waits in the pet.
    second_ui = CodexTerminal("orvane-real-codex-pet-2-%d" % os.getpid())
    second_ui.start_again(codex_command)

    def close_while_asking(ui, prompt, made):
        """The user closes the terminal of `ui` while the request of `prompt` waits in the pet: the
        request leaves the pet as its agent's, its session ends, and nothing runs the command later."""
        seen = len(log())
        ui.prompt(prompt)
        ui.wait_for(lambda: "kind=Approval status=Pending" in log()[seen:], "the request in the pet", 90)
        time.sleep(2)
        assert "why=agent_gone" not in log()[seen:], "the request ended while Codex's terminal was open\n" + log()[seen:]
        ui.stop()
        try:
            wait_until("the request's end with its agent", lambda: "why=agent_gone" in log()[seen:], 30)
        except AssertionError:
            raise AssertionError("the request outlived Codex's terminal\n" + log()[seen:])
        ended = [l for l in log()[seen:].splitlines() if "event=ended session_id=codex:" in l]
        assert ended, "the session did not end with its terminal\n" + log()[seen:]
        time.sleep(3)
        assert not os.path.exists(made), "the command ran after its terminal was closed"

    close_while_asking(second_ui, "close the terminal", closed)
    assert "Ask Codex to do anything" in codex_ui.pane(), "the first Codex ended too\n" + codex_ui.pane()
    print("ok: closing Codex's terminal ended its waiting request and its session")

    # The first Codex quits: the app server it started stays, its parent now the system's first
    # process, and runs the turns of the next Codex, whose terminal the user closes while its
    # request waits. Codex itself leaves that request waiting: the program ends it with the
    # terminal UI that owned the thread, not with the app server that ran the hook.
    codex_ui.stop()
    third_ui = CodexTerminal("orvane-real-codex-pet-3-%d" % os.getpid())
    third_ui.start_again(codex_command)
    servers = [p for p in os.listdir("/proc") if p.isdigit() and app_server_of(p, codex_home)]
    assert servers and all(parent_of(p) == 1 for p in servers), "the app server's parents: %s" % [
        parent_of(p) for p in servers]
    close_while_asking(third_ui, "close the orphan's terminal", os.path.join(root, "orphan.txt"))
    print("ok: closing Codex's terminal ended its request while its app server ran on alone")
finally:
    codex_ui.stop()
    for ui in ("second_ui", "third_ui"):
        if ui in globals():
            globals()[ui].stop()
    kill_started_from(root, run)
    end_test(processes, server, root, run)
