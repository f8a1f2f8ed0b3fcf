#!/usr/bin/env python3
"""The real Codex (the pinned npm peer), offline, runs the hooks this program's installer wrote:
the user trusts them in Codex's own review screen (its terminal UI in tmux), then one turn against
a scripted Responses server on 127.0.0.1 fires SessionStart, UserPromptSubmit, PreToolUse,
PermissionRequest (the program leaves it to the user, who approves in Codex), PostToolUse and Stop
through the real bridge into `orvane --headless`, each with Codex's thread id. Codex runs its hooks without XDG_RUNTIME_DIR or USER, and the bridge still finds the socket.

Arguments: orvane, the hook bridge beside it, the hooks installer, the codex launcher, a scratch
folder outside /tmp (Codex refuses its helpers under the temporary folder)."""

import http.server, os, shutil, subprocess, sys, threading

from real_agents import (CodexTerminal, codex_scratch, end_test, kill_started_from, scripted_responses,
                         write_codex_config)

orvane, bridge, installer, codex, scratch_parent = sys.argv[1:6]
if not os.path.exists(codex) or shutil.which("tmux") is None:
    print("SKIPPED: no Codex peer or no tmux")
    sys.exit(0)

root, home, codex_home, work, tmp = codex_scratch(scratch_parent, "real-codex-hooks-")
# No XDG_RUNTIME_DIR reaches the program or Codex's hooks: the hook socket is in their temporary
# folder, the short one.
codex_ui = CodexTerminal("orvane-real-codex-%d" % os.getpid())
outside = os.path.join(root, "outside.txt")
processes = []


# A command outside the workspace, asking to leave the sandbox: Codex asks for approval.
ScriptedResponses = scripted_responses("touch " + outside, "the test's file outside the workspace")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptedResponses)
threading.Thread(target=server.serve_forever, daemon=True).start()
try:
    write_codex_config(codex_home, server.server_address[1])
    subprocess.run([installer, codex_home, bridge, "real", "0"], check=True)

    env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "USER", "USERNAME")}
    env.update(HOME=home, TMPDIR=tmp, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", ORVANE_LOCAL_API_DISABLED="1", ORVANE_LOG_LEVEL="debug")
    log_path = os.path.join(root, "orvane.log")
    log = open(log_path, "w")
    processes.append(subprocess.Popen([orvane, "--headless"], env=env, stdout=log, stderr=subprocess.STDOUT))
    # A loaded machine may take a while to start the program (as the C++ fixtures allow for).
    codex_ui.wait_for(lambda: "listening on" in open(log_path).read(), "the hook daemon", seconds=120)

    command = "cd %s && env -u XDG_RUNTIME_DIR -u USER HOME=%s CODEX_HOME=%s TMPDIR=%s %s" % (
        work, home, codex_home, tmp, codex)
    codex_ui.start(command)
    codex_ui.prompt("run echo")
    # PermissionRequest went to the program, which leaves the answer to the user: Codex asks.
    codex_ui.wait_for(lambda: "Would you like to run the following command?" in codex_ui.pane(),
                      "Codex's approval prompt")
    codex_ui.keys("y")
    codex_ui.wait_for(lambda: "stopAssistantMessage" in open(log_path).read(), "the Stop hook at the program", 45)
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
    assert "Hook failed" not in codex_ui.pane(), codex_ui.pane()
    print("ok: hooks of thread", thread_id, "reached the program")
finally:
    codex_ui.stop()
    kill_started_from(root, tmp)
    end_test(processes, server, root, tmp)
