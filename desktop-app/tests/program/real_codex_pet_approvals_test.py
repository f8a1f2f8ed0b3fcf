#!/usr/bin/env python3
"""The real Codex (the pinned npm peer), offline against a scripted Responses service, wants to run
a command outside its workspace while the window program runs on a private X display with the
hooks its installer wrote. Codex asks about the command twice, its PreToolUse hook and then its
PermissionRequest; the user is asked once: the PreToolUse waits in the pet, with the reason the
model gave for the command (read from Codex's session log, a line of its own above the choices),
and the user's choice there answers the PermissionRequest that follows for the same command too. Allow: the command runs
once and Codex never asks in its own terminal. Ask in terminal: Codex asks there, and the pet does
not ask again.

Arguments: orvane, the hook bridge beside it, the hooks installer, the codex launcher, a scratch
folder outside /tmp (Codex refuses its helpers under the temporary folder)."""

import http.server, os, re, shutil, subprocess, sys, threading, time

from real_agents import (CodexTerminal, click_in_pet, codex_scratch, end_test, kill_started_from, open_agent_panel,
                         program_log, scripted_responses, start_display, start_window_program,
                         window_program_env, write_codex_config)

orvane, bridge, installer, codex, scratch_parent = sys.argv[1:6]
if not os.path.exists(codex) or not all(shutil.which(t) for t in ("tmux", "Xvfb", "xdotool")):
    print("SKIPPED: no Codex peer, tmux, Xvfb or xdotool")
    sys.exit(0)

root, home, codex_home, work, run = codex_scratch(scratch_parent, "real-codex-pet-")
outside = os.path.join(root, "outside.txt")
terminals, processes = [], []

# A short command, so that the pet shows it on one line above its choices.
justification = "the test's file outside the workspace"
ScriptedResponses = scripted_responses("touch ../outside.txt", justification)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptedResponses)
threading.Thread(target=server.serve_forever, daemon=True).start()
try:
    display = start_display(processes)
    # The socket's name comes from the account, not from USER: Codex runs its hooks without it.
    env = window_program_env(home, run, display, "", root)
    for name in ("USER", "USERNAME"):
        env.pop(name, None)
    env["TMPDIR"] = run
    start_window_program(orvane, env, home, display, processes)

    def log():
        return program_log(home)

    # Allow: the PermissionRequest that follows for the same command takes the user's Allow and
    # never reaches the pet. Ask in terminal: it goes to Codex's own prompt, not to the pet again.
    for leg, (choice, x) in enumerate((("allow", 40), ("ask", 170))):
        leg_home, leg_work = codex_home + "-" + choice, work + "-" + choice
        for d in (leg_home, leg_work):
            os.makedirs(d)
        write_codex_config(leg_home, server.server_address[1])
        subprocess.run([installer, leg_home, bridge, "real", "0"], check=True)
        del ScriptedResponses.runs[:]
        if os.path.exists(outside):
            os.remove(outside)
        seen = len(log())
        codex_ui = CodexTerminal("orvane-real-codex-pet-%d-%d" % (os.getpid(), leg))
        terminals.append(codex_ui)
        codex_ui.start("cd %s && env -u USER -u USERNAME HOME=%s CODEX_HOME=%s TMPDIR=%s XDG_RUNTIME_DIR=%s %s" % (
            leg_work, home, leg_home, run, run, codex))
        codex_ui.prompt("make the file outside")

        # The PreToolUse waits in the pet; the user opens the panel and chooses.
        codex_ui.wait_for(lambda: "kind=Approval status=Pending" in log()[seen:], "the request in the pet", 90)
        open_agent_panel(display)
        if os.environ.get("PET_SHOT"):
            subprocess.run(["import", "-window", "root", os.environ["PET_SHOT"] + "-codex-%s.png" % choice],
                           env=dict(os.environ, DISPLAY=display))
        # The reason is read from the session log Codex names, after the entry is shown.
        read = [l for l in log()[seen:].splitlines() if "hook approval reason read from the session log" in l]
        assert len(read) == 1 and read[0].endswith(" bytes=%d" % len(justification)), read
        time.sleep(0.5)  # the page draws the reason it was sent after the entry
        # The choices stand below the agent and project, the tool, its command and the reason, and
        # a line lower when the panel offers a voice reply above the entry: tried down the entry
        # until the request is answered (the other lines there answer nothing).
        for y in (135, 157, 146, 124, 168):
            click_in_pet(display, x, y)
            end = time.time() + 1.5
            while time.time() < end and "hook approval resolved" not in log()[seen:]:
                time.sleep(0.1)
            if "hook approval resolved" in log()[seen:]:
                break
        if choice == "ask":
            codex_ui.wait_for(lambda: "Would you like to run the following command?" in codex_ui.pane(),
                              "Codex's own approval prompt")
            codex_ui.keys("y")

        codex_ui.wait_for(lambda: ScriptedResponses.runs, "the command's output at the model", 60)
        text = log()[seen:]
        assert os.path.exists(outside), "the command did not run (%s): %s\n--- pane ---\n%s\n--- log ---\n%s" % (
            choice, ScriptedResponses.runs, codex_ui.pane(), text)
        assert len(ScriptedResponses.runs) == 1, ScriptedResponses.runs
        # The entry is shown at once and drawn again once its reason is read: one request either way.
        asked = set(re.findall(r"kind=Approval status=Pending .*request_id=Some\(([^)]*)\)", text))
        assert len(asked) == 1, "the user was asked %d times in the pet:\n%s" % (len(asked), text)
        classified = [l for l in text.splitlines() if "hook approval classified" in l]
        assert any("event_type=PreToolUse tool=Bash" in l for l in classified), "\n".join(classified)
        if choice == "allow":
            assert "Would you like to run the following command?" not in codex_ui.pane(), codex_ui.pane()
            assert not any("event_type=PermissionRequest" in l for l in classified), "\n".join(classified)
        else:
            assert [l for l in text.splitlines() if "hook approval hidden response" in l and
                    "event_type=PermissionRequest" in l and "decision=Ask" in l], text
        print("ok: Codex asked once about the command (%s in the pet), which ran once" % choice)
    assert "Orvane acknowledges provider auto/bypass" not in log()
finally:
    for codex_ui in terminals:
        codex_ui.stop()
    kill_started_from(root, run)
    end_test(processes, server, root, run)
