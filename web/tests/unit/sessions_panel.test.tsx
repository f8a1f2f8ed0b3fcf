import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SessionsPanel } from "../../src/pages/SessionsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { cleanUp, click, installShell, ok, pick, refused, render, submit, text, type } from "./support/stand_in_shell";

describe("sessions section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("locates a session by provider and trimmed id and shows its pane", async () => {
    const s = installShell({
      resolve_session_location_target: () =>
        ok({ id: "session-location-tmux-%3", name: "tmux %3", backend: { kind: "tmux", paneId: "%3" }, currentDirectory: "/repo" }),
    });
    await render(<SessionsPanel />);
    await pick("sessionProvider", "codex");
    await type("sessionId", "  abc  ");
    await click("locateSession");
    expect(s.calls("resolve_session_location_target").map((c) => c.args)).toEqual([{ provider: "codex", sessionId: "abc" }]);
    expect(text(".sessions-target")).toBe("tmux %3 — /repo");
  });

  it("an unknown session has no terminal; activation outcomes are said in words", async () => {
    let outcome: unknown = { status: "setup_required", integrationId: "tmux", displayName: "tmux", settingsTarget: "applications" };
    installShell({ resolve_session_location_target: () => ok(null), activate_session_location: () => ok(outcome) });
    await render(<SessionsPanel />);
    await type("sessionId", "s1");
    await click("locateSession");
    expect(text(".sessions-target")).toBe("No terminal is known for this session.");
    await click("activateSession");
    expect(text(".sessions-outcome")).toBe("Switch on the tmux integration first.");
    outcome = { status: "unavailable" };
    await click("activateSession");
    expect(text(".sessions-outcome")).toBe("This session cannot be reached.");
  });

  it("a reply goes as one request and a refusal shows native code's text", async () => {
    let answer = refused("Agent reply route is no longer available");
    const s = installShell({ send_agent_session_reply: () => answer });
    await render(<SessionsPanel />);
    await type("sessionId", "s1");
    await type("sessionReply", "yes; go on");
    await submit(".sessions-reply");
    expect(s.calls("send_agent_session_reply").map((c) => c.args)).toEqual([{ request: { provider: "claude-code", sessionId: "s1", text: "yes; go on" } }]);
    expect(text(".sessions-error")).toBe("Agent reply route is no longer available");
    answer = ok(null);
    await submit(".sessions-reply");
    expect(text(".sessions-outcome")).toBe("Reply sent.");
    expect(text(".sessions-error")).toBeNull();
  });
});
