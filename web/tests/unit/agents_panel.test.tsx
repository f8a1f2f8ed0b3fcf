import { afterEach, describe, expect, it } from "vitest";
import { AgentsPanel, quotaReasonText, type AgentsBridges } from "../../src/pages/AgentsPanel";
import { LocalApiError } from "../../src/pages/SettingsPanel";
import { act } from "react";
import { cleanUp, click, field, q, render, rerender, settle, submit, text, type } from "./support/stand_in_shell";
import { pageTexts, TextsContext } from "../../src/lib/texts";

async function flip(name: string) {
  const box = field(name);
  if (!box) throw new Error(`no switch ${name}`);
  await act(async () => void box.click());
  await settle();
}

// A local API stand-in that keeps the agents' and the terminals' switches as the settings do and
// answers the lists, the conversation and the quota as the program does; the reply goes to a
// native stand-in.
function agentsStandIn(fail: Record<string, LocalApiError> = {}) {
  const calls: { procedure: string; input: unknown }[] = [];
  const native: { cmd: string; args: unknown }[] = [];
  const following = new Map<string, (payload: unknown) => void>();
  // What the unified list answers while Codex is on; a test may change it.
  const live = {
    sessions: [{ provider: "codex", sessionId: "t1", title: "Fix the build", projectName: "app", phase: "idle", active: true, source: "app-server" }] as unknown[],
    // What the hooks reported, as the observed list answers it.
    observed: [] as unknown[],
  };
  // An event of the program, as the page hears it.
  const hear = async (event: string) => {
    await act(async () => following.get(event)?.(null));
    await settle();
  };
  const enabled: Record<string, boolean> = { "claude-code": false, codex: false };
  const terminals: Record<string, { displayName: string; enabled: boolean }> = {
    cmux: { displayName: "cmux", enabled: false },
    tmux: { displayName: "tmux", enabled: true },
    iterm2: { displayName: "iTerm2", enabled: false },
    wezterm: { displayName: "WezTerm", enabled: false },
  };
  const config = () => ({
    providers: Object.entries(enabled).map(([provider, on]) => ({ provider, enabled: on })),
    surfaces: [],
    terminalIntegrations: Object.entries(terminals).map(([integrationId, t]) => ({
      integrationId,
      displayName: t.displayName,
      enabled: t.enabled,
      description: "",
    })),
  });
  const bridges: AgentsBridges = {
    api: {
      call: async (procedure, input) => {
        calls.push({ procedure, input });
        if (fail[procedure]) throw fail[procedure];
        switch (procedure) {
          case "agentIntegrations.getConfig":
            return config();
          case "agentIntegrations.setProviderEnabled": {
            const { provider, enabled: on } = input as { provider: string; enabled: boolean };
            enabled[provider] = on;
            return config();
          }
          case "agentIntegrations.setTerminalEnabled": {
            const { integrationId, enabled: on } = input as { integrationId: string; enabled: boolean };
            if (terminals[integrationId]) terminals[integrationId].enabled = on;
            return config();
          }
          case "agentIntegrations.detectClaudeCode":
            return { installed: false, path: null, version: null };
          case "agentIntegrations.detectCodex":
            return { installed: true, path: null, version: "codex-cli 0.47.0" };
          case "agentSessions.listUnified":
            return enabled.codex ? live.sessions : [];
          case "agentSessions.listObserved":
            return live.observed;
          case "agentSessions.getConversation":
            return {
              provider: "codex",
              sessionId: "t1",
              complete: true,
              source: "api",
              messages: [
                { id: "m1", role: "user", content: "Why does it fail?", createdAtUnixMs: null },
                { id: "m2", role: "assistant", content: "A missing include.", createdAtUnixMs: null },
              ],
            };
          case "agentIntegrations.getQuotaOverview":
            return {
              providers: [
                { provider: "codex", displayName: "Codex", enabled: enabled.codex, status: enabled.codex ? "unavailable" : "disabled", unavailableReason: enabled.codex ? "probe_failed" : null, message: null, windows: [] },
                {
                  provider: "claude-code",
                  displayName: "Claude Code",
                  enabled: true,
                  status: "ready",
                  unavailableReason: null,
                  message: null,
                  windows: [
                    { id: "5h", title: "5h limit", remainingPercent: 58 },
                    { id: "weekly", title: "Weekly limit", remainingPercent: 90 },
                  ],
                },
              ],
            };
        }
        throw new LocalApiError(`${procedure} is not available yet`, "NOT_IMPLEMENTED", 501);
      },
    },
    native: {
      call: async (cmd, args) => {
        native.push({ cmd, args });
        return null;
      },
      follow: async (event, fn) => {
        following.set(event, fn);
        return () => following.delete(event);
      },
    },
  };
  return { bridges, calls, native, enabled, terminals, live, hear };
}

describe("agents section", () => {
  afterEach(() => cleanUp());

  it("switches an agent, lists its sessions, opens one and replies into it", async () => {
    const api = agentsStandIn();
    await render(<AgentsPanel bridges={api.bridges} />);
    expect(text('[data-cli="codex"]')).toBe("Installed (codex-cli 0.47.0)");
    expect(text('[data-cli="claude-code"]')).toBe("Not found");
    expect(text(".agents-panel h2")).toBe("Coding agents");
    expect(text('.agents-switch[data-provider="claude-code"]')).toBe("Claude Code Command line: Not found");
    expect(text(".agents-empty")).toBe("No sessions.");

    await flip("agent-codex");
    expect(api.calls.find((c) => c.procedure === "agentIntegrations.setProviderEnabled")?.input).toEqual({
      provider: "codex",
      enabled: true,
    });
    expect(field("agent-codex")?.checked).toBe(true);
    expect(q('[data-session-id="t1"]')).not.toBeNull();

    await click("open-t1");
    expect([...document.querySelectorAll(".agents-conversation li")].map((e) => e.getAttribute("data-role"))).toEqual([
      "user",
      "assistant",
    ]);
    await type("agentReply", "Add it, please");
    await submit(".agents-reply");
    expect(api.native.filter((m) => m.cmd !== "plugin:event|emit")).toEqual([
      { cmd: "send_agent_session_reply", args: { request: { provider: "codex", sessionId: "t1", text: "Add it, please" } } },
    ]);
    expect(text(".agents-outcome")).toBe("Reply sent.");
  });

  // A session's conversation names who said each message in the page's words (the user, the
  // agent by its name), with no numbers or raw role names; a row's state parts never break inside.
  it.each([
    ["en", pageTexts.en, ["You: ", "Codex: "]],
    ["zh", pageTexts.zh, ["你说： ", "Codex说： "]],
  ] as const)("shows a conversation in the page's words (%s)", async (_, texts, said) => {
    const api = agentsStandIn();
    await render(
      <TextsContext.Provider value={texts}>
        <AgentsPanel bridges={api.bridges} />
      </TextsContext.Provider>,
    );
    await flip("agent-codex");
    await click("open-t1");
    const rows = [...document.querySelectorAll(".agents-conversation li")];
    expect(rows.map((e) => e.querySelector(".agents-message-who")?.textContent + " ")).toEqual(said);
    expect(q(".agents-conversation ol")).toBeNull();
    expect(rows.map((e) => e.textContent).join("\n")).not.toMatch(/\b(user|assistant)\b/);
    const parts = [...document.querySelectorAll('[data-session-id="t1"] .agents-session-words')].map((e) => e.textContent);
    expect(parts.length).toBeGreaterThan(1);
  });

  // Two sessions start while the section is shown: the hooks' reports bring them in without a
  // click, each with the agent's name, its project and its state in the page's words (one whose
  // request went back to its terminal waits there); two that would read alike are told apart by
  // the head of their ids.
  it.each([
    {
      texts: pageTexts.en,
      rows: [
        ["Fix the build", "Claude Code · shop · Thinking"],
        ["Fix the build", "Claude Code · shop · Idle · session open · 7f3a9c21"],
        ["Fix the build", "Claude Code · shop · Idle · session open · 0c11e5b2"],
        ["Ask first", "Claude Code · shop · Waiting for approval · session open"],
        ["Asked there", "Claude Code · shop · Waiting for your answer in its terminal · session open"],
        ["api", "Codex · Running"],
        ["web", "Codex · Idle · session open"],
      ],
    },
    {
      texts: pageTexts.zh,
      rows: [
        ["Fix the build", "Claude Code · shop · 正在思考"],
        ["Fix the build", "Claude Code · shop · 空闲 · 会话未结束 · 7f3a9c21"],
        ["Fix the build", "Claude Code · shop · 空闲 · 会话未结束 · 0c11e5b2"],
        ["Ask first", "Claude Code · shop · 等待批准 · 会话未结束"],
        ["Asked there", "Claude Code · shop · 正在其终端中等待你的回答 · 会话未结束"],
        ["api", "Codex · 运行中"],
        ["web", "Codex · 空闲 · 会话未结束"],
      ],
    },
  ])("lists the sessions that run now as the hooks report them ($texts.agents.heading)", async ({ texts, rows }) => {
    const api = agentsStandIn();
    api.enabled.codex = true;
    api.live.sessions = [];
    await render(
      <TextsContext.Provider value={texts}>
        <AgentsPanel bridges={api.bridges} />
      </TextsContext.Provider>,
    );
    expect(text(".agents-empty")).toBe(texts.agents.noSessions);
    const session = (sessionId: string, phase: string, active: boolean) => ({
      provider: "claude-code",
      sessionId,
      title: "Fix the build",
      projectName: "shop",
      phase,
      active,
      source: "claude-projects",
    });
    api.live.sessions = [
      session("9d2e4b10-aaaa", "thinking", false),
      session("7f3a9c21-5b6d-4e8f-9a0b-1c2d3e4f5a6b", "idle", true),
      session("0c11e5b2-7d8e-4f90-a1b2-c3d4e5f6a7b8", "idle", true),
      { ...session("5e6f7a8b", "waiting_approval", true), title: "Ask first" },
      // Its request went back to its terminal, where the agent asks now.
      { ...session("3a4b5c6d", "waiting_approval", true), title: "Asked there", waitingInTerminal: true },
      { provider: "codex", sessionId: "c1", title: null, projectName: "api", phase: "active", active: true, source: "hook" },
    ];
    // The hooks reported one of them under the agent's prefix, one the unified list does not have
    // yet, and one that ended.
    api.live.observed = [
      { ...session("claude:7f3a9c21-5b6d-4e8f-9a0b-1c2d3e4f5a6b", "idle", true), source: "hook" },
      { provider: "codex", sessionId: "c2", title: null, projectName: "web", phase: "idle", active: true, source: "hook" },
      { provider: "codex", sessionId: "c3", title: null, projectName: "old", phase: "ended", active: false, source: "hook" },
    ];
    await api.hear("agent-sessions-observed-changed");
    expect(q(".agents-empty")).toBeNull();
    expect([...document.querySelectorAll(".agents-sessions li")].map((li) => [li.querySelector("button")?.textContent, li.querySelector(".agents-session-meta")?.textContent])).toEqual(rows);
    expect(api.calls.filter((c) => c.procedure === "agentSessions.listUnified").map((c) => c.input)).toEqual([{ forceRefresh: false }, { forceRefresh: false }]);
  });

  // The program tells every page of a change of the integrations, whoever made it: the shown
  // section reads them again without a click (and leaves the telling to the program).
  it("shows a switch another client of the local API changed once the program says so", async () => {
    const api = agentsStandIn();
    await render(<AgentsPanel bridges={api.bridges} />);
    api.terminals.wezterm.enabled = true;
    api.enabled.codex = true;
    expect(field("terminal-wezterm")?.checked).toBe(false);
    await api.hear("agent-integrations-changed");
    expect(field("terminal-wezterm")?.checked).toBe(true);
    expect(field("agent-codex")?.checked).toBe(true);
    await flip("terminal-tmux");
    expect(api.native.filter((m) => m.cmd === "plugin:event|emit")).toEqual([]);
  });

  it("says, once Codex's hooks are written, that Codex asks the user to review them", async () => {
    const api = agentsStandIn();
    // No Codex session its hooks reported yet.
    api.live.sessions = [];
    await render(<AgentsPanel bridges={api.bridges} />);
    expect(q(".agents-notice")).toBeNull();
    await flip("agent-claude-code");
    expect(q(".agents-notice")).toBeNull();
    await flip("agent-codex");
    expect(text('.agents-notice[data-provider="codex"]')).toBe(
      "Codex will ask you to review these hooks the next time it starts; they run once you trust them.",
    );
    await flip("agent-codex");
    expect(q(".agents-notice")).toBeNull();
  });

  // Once a Codex session's hooks have reported it, the user has trusted them: the sentence goes.
  it.each([pageTexts.en, pageTexts.zh])("drops the review sentence once Codex's hooks have run ($agents.heading)", async (texts) => {
    const api = agentsStandIn();
    api.live.sessions = [];
    await render(
      <TextsContext.Provider value={texts}>
        <AgentsPanel bridges={api.bridges} />
      </TextsContext.Provider>,
    );
    await flip("agent-codex");
    expect(text('.agents-notice[data-provider="codex"]')).toBe(texts.agents.hookReview);
    // The observed list alone (a thread of the managed app server) says nothing of the hooks.
    api.live.observed = [{ provider: "codex", sessionId: "t9", title: null, projectName: "app", phase: "processing", active: true, source: "hook" }];
    await api.hear("agent-sessions-observed-changed");
    expect(text('.agents-notice[data-provider="codex"]')).toBe(texts.agents.hookReview);
    api.live.sessions = [{ provider: "codex", sessionId: "t9", title: null, projectName: "app", phase: "processing", active: true, source: "hook" }];
    await api.hear("agent-sessions-observed-changed");
    expect(q(".agents-notice")).toBeNull();
  });

  it.each([
    { texts: pageTexts.en, said: "No quota: Claude Code's status line has reported none so far." },
    { texts: pageTexts.zh, said: "没有额度：Claude Code 的状态栏至今没有报告额度。" },
  ])("says of a Claude Code quota not reported what is so ($texts.agents.heading)", async ({ texts, said }) => {
    const row = { provider: "claude-code", displayName: "Claude Code", status: "unavailable", unavailableReason: "snapshot_missing", message: null, updatedAtUnixSeconds: null, windows: [] };
    expect(quotaReasonText(row, texts.agents)).toBe(said);
  });

  // A Codex with a model provider of its own and no sign-in at all is not told "this sign-in":
  // the program's words for it are said in the page's; an API-key sign-in keeps the reason's.
  it.each([
    { texts: pageTexts.en, none: "No account is signed in: the model provider Codex uses reports no quota.", apiKey: "This sign-in shows no quota." },
    { texts: pageTexts.zh, none: "未登录任何账户：Codex 所用的模型提供方不提供额度信息。", apiKey: "这种登录方式不显示额度。" },
  ])("says of a Codex with no sign-in that no account is signed in ($texts.agents.heading)", async ({ texts, none, apiKey }) => {
    const row = { provider: "codex", displayName: "Codex", status: "unavailable", unavailableReason: "unsupported_authentication", updatedAtUnixSeconds: null, windows: [] };
    const message = "quota unavailable: no account is signed in; the model provider Codex uses reports no quota";
    expect(quotaReasonText({ ...row, message }, texts.agents)).toBe(none);
    expect(quotaReasonText({ ...row, message: null }, texts.agents)).toBe(apiKey);
  });

  // A Codex that needs a sign-in and has none is told so, not that its quota could not be read.
  it.each([
    { texts: pageTexts.en, said: "No Codex account is signed in: sign in to Codex (codex login) to see its quota." },
    { texts: pageTexts.zh, said: "未登录 Codex 账户：登录 Codex（codex login）后即可查看额度。" },
  ])("says of a Codex with no account signed in to sign in ($texts.agents.heading)", async ({ texts, said }) => {
    const row = { provider: "codex", displayName: "Codex", status: "unavailable", unavailableReason: "unsupported_authentication", updatedAtUnixSeconds: null, windows: [] };
    const message = "quota unavailable: no Codex account is signed in; sign in to Codex to see its quota";
    expect(quotaReasonText({ ...row, message }, texts.agents)).toBe(said);
  });

  it("shows each agent's quota or why there is none", async () => {
    const api = agentsStandIn();
    api.enabled.codex = true;
    await render(<AgentsPanel bridges={api.bridges} />);
    expect(text('[data-provider="claude-code"][data-status="ready"] [data-window="weekly"]')).toContain("90% left");
    expect(text('.agents-quota-row[data-provider="codex"]')).toContain("The quota could not be read.");
  });

  it("a refused switch shows its reason and leaves the switch as it was", async () => {
    const api = agentsStandIn({
      "agentIntegrations.setProviderEnabled": new LocalApiError(
        "quor-hook-bridge not found next to the app executable.",
        "INTERNAL_SERVER_ERROR",
        500,
      ),
    });
    await render(<AgentsPanel bridges={api.bridges} />);
    await flip("agent-claude-code");
    expect(text(".agents-error")).toBe("quor-hook-bridge not found next to the app executable.");
    expect(field("agent-claude-code")?.checked).toBe(false);
  });

  it("switches a terminal integration by its name and shows what is stored", async () => {
    const api = agentsStandIn();
    await render(<AgentsPanel bridges={api.bridges} />);
    expect([...document.querySelectorAll(".agents-terminal")].map((e) => [e.getAttribute("data-integration"), e.textContent])).toEqual([
      ["cmux", "cmux"],
      ["tmux", "tmux"],
      ["iterm2", "iTerm2"],
      ["wezterm", "WezTerm"],
    ]);
    expect(text(".agents-terminals legend")).toBe("Terminal integrations");
    expect(field("terminal-tmux")?.checked).toBe(true);
    expect(field("terminal-wezterm")?.checked).toBe(false);

    await flip("terminal-wezterm");
    expect(api.calls.filter((c) => c.procedure === "agentIntegrations.setTerminalEnabled").map((c) => c.input)).toEqual([
      { integrationId: "wezterm", enabled: true },
    ]);
    expect(field("terminal-wezterm")?.checked).toBe(true);
    await flip("terminal-tmux");
    expect(api.terminals.tmux.enabled).toBe(false);
    expect(field("terminal-tmux")?.checked).toBe(false);
    expect(q(".agents-error")).toBeNull();
  });

  it("a refused terminal switch tells the program's text and stays as stored", async () => {
    const api = agentsStandIn({
      "agentIntegrations.setTerminalEnabled": new LocalApiError(
        "Failed to write config: Read-only file system (os error 30)",
        "INTERNAL_SERVER_ERROR",
        500,
      ),
    });
    await render(<AgentsPanel bridges={api.bridges} />);
    await flip("terminal-wezterm");
    expect(text(".agents-error")).toBe("Failed to write config: Read-only file system (os error 30)");
    expect(field("terminal-wezterm")?.checked).toBe(false);
  });

  it("shows, when the section is shown again, a switch changed meanwhile by another caller", async () => {
    const api = agentsStandIn();
    await render(<AgentsPanel bridges={api.bridges} active />);
    await rerender(<AgentsPanel bridges={api.bridges} active={false} />);
    api.terminals.wezterm.enabled = true;
    api.enabled.codex = true;
    expect(field("terminal-wezterm")?.checked).toBe(false);
    await rerender(<AgentsPanel bridges={api.bridges} active />);
    expect(field("terminal-wezterm")?.checked).toBe(true);
    expect(field("agent-codex")?.checked).toBe(true);
  });

  it("speaks Chinese under the Chinese texts, with what the command-line check found", async () => {
    const api = agentsStandIn();
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <AgentsPanel bridges={api.bridges} />
      </TextsContext.Provider>,
    );
    expect(text(".agents-panel .section-heading")).toBe("编程助手");
    expect(text('[data-cli="claude-code"]')).toBe("未找到");
    expect(text('[data-cli="codex"]')).toBe("已安装（codex-cli 0.47.0）");
    expect(text('button[name="agents-quota-refresh"]')).toBe("刷新额度");
    expect(text(".agents-terminals legend")).toBe("终端集成");
  });
});
