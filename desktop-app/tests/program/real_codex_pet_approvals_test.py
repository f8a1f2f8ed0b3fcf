#!/usr/bin/env python3
"""The real Codex (the pinned npm peer), offline against a scripted Responses service, wants to run
a command outside its workspace while the window program runs on a private X display with the
hooks its installer wrote. Codex asks about the command twice, its PreToolUse hook and then its
PermissionRequest; the user is asked once: the PreToolUse waits in the pet, the user's Allow there
answers it, and the PermissionRequest that follows for the same command takes that answer. The
command runs once, and Codex never asks in its own terminal.

Arguments: orvane, the hook bridge beside it, the hooks installer, the codex launcher, a scratch
folder outside /tmp (Codex refuses its helpers under the temporary folder)."""

import http.server, os, re, shutil, subprocess, sys, threading

from real_agents import (CodexTerminal, click_in_pet, codex_scratch, end_test, kill_started_from, open_agent_panel,
                         program_log, scripted_responses, start_display, start_window_program,
                         window_program_env, write_codex_config)

orvane, bridge, installer, codex, scratch_parent = sys.argv[1:6]
if not os.path.exists(codex) or not all(shutil.which(t) for t in ("tmux", "Xvfb", "xdotool")):
    print("SKIPPED: no Codex peer, tmux, Xvfb or xdotool")
    sys.exit(0)

root, home, codex_home, work, run = codex_scratch(scratch_parent, "real-codex-pet-")
outside = os.path.join(root, "outside.txt")
codex_ui = CodexTerminal("orvane-real-codex-pet-%d" % os.getpid())
processes = []

# A short command, so that the pet shows it on one line above its choices.
ScriptedResponses = scripted_responses("touch ../outside.txt", "the test's file outside the workspace")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptedResponses)
threading.Thread(target=server.serve_forever, daemon=True).start()
try:
    display = start_display(processes)
    write_codex_config(codex_home, server.server_address[1])
    subprocess.run([installer, codex_home, bridge, "real", "0"], check=True)

    # The socket's name comes from the account, not from USER: Codex runs its hooks without it.
    env = window_program_env(home, run, display, "", root)
    for name in ("USER", "USERNAME"):
        env.pop(name, None)
    env["TMPDIR"] = run
    start_window_program(orvane, env, home, display, processes)

    def log():
        return program_log(home)

    command = "cd %s && env -u USER -u USERNAME HOME=%s CODEX_HOME=%s TMPDIR=%s XDG_RUNTIME_DIR=%s %s" % (
        work, home, codex_home, run, run, codex)
    codex_ui.start(command)
    codex_ui.prompt("make the file outside")

    # The PreToolUse waits in the pet; the user opens the panel and allows the command.
    codex_ui.wait_for(lambda: "kind=Approval status=Pending" in log(), "the request in the pet", 90)
    open_agent_panel(display)
    if os.environ.get("PET_SHOT"):
        subprocess.run(["import", "-window", "root", os.environ["PET_SHOT"] + "-codex.png"],
                       env=dict(os.environ, DISPLAY=display))
    click_in_pet(display, 40, 115)  # Allow, where the window test finds it

    codex_ui.wait_for(lambda: ScriptedResponses.runs, "the command's output at the model", 60)
    assert os.path.exists(outside), "the allowed command did not run: %s\n--- pane ---\n%s\n--- log ---\n%s" % (
        ScriptedResponses.runs, codex_ui.pane(), "\n".join(l for l in log().splitlines() if "ook" in l))
    assert len(ScriptedResponses.runs) == 1, ScriptedResponses.runs
    text = log()
    asked = re.findall(r"kind=Approval status=Pending", text)
    assert len(asked) == 1, "the user was asked %d times in the pet:\n%s" % (len(asked), text)
    assert "Would you like to run the following command?" not in codex_ui.pane(), codex_ui.pane()
    # The PreToolUse was shown; the PermissionRequest for the same command was answered with the
    # user's Allow at once, so it never reached the pet.
    classified = [l for l in text.splitlines() if "hook approval classified" in l]
    assert any("event_type=PreToolUse tool=Bash" in l for l in classified), "\n".join(classified)
    assert not any("event_type=PermissionRequest" in l for l in classified), "\n".join(classified)
    assert "Orvane acknowledges provider auto/bypass" not in text
    print("ok: Codex asked once, in the pet, and ran the command once")
finally:
    codex_ui.stop()
    kill_started_from(root, run)
    end_test(processes, server, root, run)
