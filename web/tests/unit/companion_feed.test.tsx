import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Companion, machineStatusEveryMs } from "../../src/pages/Companion";
import { answerGuardMs, keepNewestWhole, outsideProject, sessionHead, shortenMiddle } from "../../src/pages/CompanionFeed";
import type { LocalApiBridge } from "../../src/pages/SettingsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { act } from "react";
import { feedEntry, presentationAnswers } from "./support/companion_shell";
import { button, cleanUp, click, field, installShell, ok, q, refused, render, settle, submit, type, type Reply } from "./support/stand_in_shell";

// The companion page's agent panel with the shell's message handler standing in for the program:
// the feed comes from "pet.companion_feed" and "pet-companion-feed-changed"; every choice is the
// "hook.resolve_approval" call it sends.

const noLocalApi: LocalApiBridge = { call: async () => Promise.reject(new Error("local API off")) };
const REQUEST = "0b9c6f3e-2d1a-4c1e-9b8f-5e4d3c2b1a00";

const entry = feedEntry;

const approval = (toolName: string, toolInput: unknown, kind = "approval", status = "pending") =>
  entry({
    itemId: `request-${REQUEST}`,
    kind,
    status,
    title: `${toolName} requires approval`,
    summary: `${toolName} requires approval`,
    request: {
      requestId: REQUEST,
      kind,
      toolName,
      approvalRequest: { requestId: REQUEST, toolName, toolInput, expectsAnswers: kind === "user_question" },
      ...(kind === "user_question" ? { responseMetadata: { response: "updatedInput" } } : {}),
    },
  });

let shell: ReturnType<typeof installShell>;
const presentation = { mode: "collapsed" };
let feed: unknown[] = [];
let resolveReply: Reply = ok({ ok: true, sessionId: "claude:s1" });
let systemInfo: Reply = ok({ time: "09:05", cpu_percent: 12.4, battery_percent: null });

beforeEach(() => {
  resetForTest();
  presentation.mode = "collapsed";
  feed = [];
  resolveReply = ok({ ok: true, sessionId: "claude:s1" });
  systemInfo = ok({ time: "09:05", cpu_percent: 12.4, battery_percent: null });
  shell = installShell({
    ...presentationAnswers(presentation),
    rpc_call: (args) => {
      if (args.method === "pet.companion_feed") return ok({ items: feed });
      if (args.method === "hook.resolve_approval") return resolveReply;
      if (args.method === "system.info") return systemInfo;
      return ok(null);
    },
  });
});
afterEach(cleanUp);

const show = () => render(<Companion bridge={nativeSectionBridge} localApi={noLocalApi} ready={async () => undefined} />);
const resolved = () => shell.calls("rpc_call").filter((m) => m.args.method === "hook.resolve_approval").map((m) => m.args.params);

describe("the companion feed", () => {
  it("marks the collapsed pet while a request waits and opens the panel only on a click", async () => {
    feed = [entry({}), approval("Read", { file_path: "/tmp/outside.txt" })];
    await show();
    expect(q(".companion-pet")?.dataset.waiting).toBe("true");
    expect(q(".companion-request")).toBeNull();
    expect(shell.calls("set_pet_floating_presentation_mode")).toEqual([]);
    await click("openWaiting");
    expect(shell.calls("set_pet_floating_presentation_mode").map((m) => m.args)).toEqual([{ mode: "agent" }]);
    expect(q(".companion-request-what")?.textContent).toBe("Read a file/tmp/outside.txt");
    expect(q(".companion-feed-line")?.textContent).toBe("my project You: read the notes");
  });

  it.each([
    [ok({ time: "09:05", cpu_percent: 12.4, battery_percent: null }), "09:05 · CPU 12%"],
    [ok({ time: "21:05", cpu_percent: null, battery_percent: null }), "21:05"],
    [refused("serialize system info: bad float"), "serialize system info: bad float"],
  ])("the agent panel shows the machine's clock and load it asks for when it opens: %j", async (reply, shown) => {
    systemInfo = reply;
    await show();
    const asked = () => shell.calls("rpc_call").filter((m) => m.args.method === "system.info");
    expect(asked()).toEqual([]);
    feed = [approval("Read", { file_path: "/tmp/outside.txt" })];
    await shell.emit("pet-companion-feed-changed", { items: feed });
    await click("openWaiting");
    expect(asked().map((m) => m.args.params)).toEqual([{}]);
    expect(q(".companion-machine")?.textContent).toBe(shown);
  });

  it.each([
    ["allow", "allow"],
    ["deny", "deny"],
    ["ask", "ask"],
  ])("sends %s as the decision of an approval", async (name, decision) => {
    presentation.mode = "agent";
    feed = [approval("Read", { file_path: "/tmp/outside.txt" })];
    await show();
    await click(name);
    expect(resolved()).toEqual([{ provider: "claude-code", sessionId: "claude:s1", requestId: REQUEST, decision }]);
  });

  // How each request ended comes with its entry, not from what this page sent: a page that loads
  // again (the feed read afresh, no decision sent from it) says the same, in its language.
  it.each([
    [
      "en",
      [
        "my project Read a file: Asked in the terminal",
        "my project Read a file: Not answered within 2 minutes: asked in the terminal now",
        "my project Read a file: Answered",
        "my project Read a file: Not allowed",
        "my project Read a file: Ended: the agent stopped waiting before a decision",
        "my project Read a file: Handed back: the agent asks in its own terminal",
        "my project Read a file: Answered in the terminal",
        "my project Read a file: Ended: the agent is no longer running",
      ],
    ],
    [
      "zh-CN",
      [
        "my project 读取文件: 已转到终端中询问",
        "my project 读取文件: 2 分钟内未回答：已改在终端中询问",
        "my project 读取文件: 已回答",
        "my project 读取文件: 未获允许",
        "my project 读取文件: 已结束：代理在你作出决定前已停止等待",
        "my project 读取文件: 已交回：代理会在自己的终端中询问",
        "my project 读取文件: 已在终端中回答",
        "my project 读取文件: 已结束：代理已不在运行",
      ],
    ],
  ])("a reloaded page says how each request ended (%s)", async (locale, lines) => {
    const localApi: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    presentation.mode = "agent";
    // As the program keeps them: the status, the ending, and the program's own note where it wrote one.
    const endings: [string, string, string?][] = [
      ["resolved", "asked_in_terminal"],
      ["failed", "expired", "Not answered within 2 minutes: asked in the terminal now"],
      ["resolved", "allowed"],
      ["failed", "denied"],
      ["failed", "withdrawn", "Ended: the agent stopped waiting before a decision"],
      ["failed", "handed_back", "Handed back: the agent asks in its own terminal"],
      ["resolved", "answered_in_terminal", "Answered in the terminal"],
      ["failed", "agent_gone", "Ended: the agent is no longer running"],
    ];
    feed = endings.map(([status, ending, note], i) => {
      const e = approval("Read", { file_path: `/tmp/${i}` }, "approval", status);
      (e.request as { requestId: string }).requestId = `7d6c5b4a-3928-4170-8e9f-a0b1c2d3e4f${i}`;
      return { ...e, id: `${e.id}-${i}`, ending, ...(note ? { summary: note } : {}) };
    });
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} ready={async () => undefined} />);
    await settle();
    expect(resolved()).toEqual([]);
    expect([...document.querySelectorAll(".companion-feed-line")].map((l) => l.textContent)).toEqual(lines);
  });

  // The user's "Ask in terminal", as the program tells it back: the line says so.
  it("shows a request the user sent to the terminal as asked there", async () => {
    presentation.mode = "agent";
    feed = [approval("Read", { file_path: "/tmp/one" })];
    await show();
    await click("ask");
    await shell.emit("pet-companion-feed-changed", {
      items: [{ ...approval("Read", { file_path: "/tmp/one" }, "approval", "resolved"), ending: "asked_in_terminal" }],
    });
    expect(q(".companion-feed-line")?.textContent).toBe("my project Read a file: Asked in the terminal");
  });

  // Claude Code's plan, as its ExitPlanMode request carries it (its plan file's text and path): the
  // card shows the plan in its own scrolled box, above the choices, which offer no lasting rule.
  it("shows the plan a planning agent asks to start on", async () => {
    presentation.mode = "agent";
    const plan = "# Plan\n\n1. Write hello.txt\n2. Check it";
    feed = [approval("ExitPlanMode", { plan: `${plan}\n`, planFilePath: "/home/u/.claude/plans/p.md" })];
    await show();
    expect(q(".companion-request-what")?.textContent).toBe("Start on its plan");
    expect(q(".companion-request-plan")?.textContent).toBe(plan);
    expect(button("allowAlways")).toBeNull();
    await click("allow");
    expect(resolved()).toEqual([{ provider: "claude-code", sessionId: "claude:s1", requestId: REQUEST, decision: "allow" }]);
  });

  it("offers a lasting rule for a Claude command and sends it as the prefix rule", async () => {
    presentation.mode = "agent";
    feed = [approval("Bash", { command: "cat /etc/hostname" })];
    await show();
    await click("allowAlways");
    expect(resolved()).toEqual([
      { provider: "claude-code", sessionId: "claude:s1", requestId: REQUEST, decision: "allow", updatedInput: { prefix_rule: "cat /etc/hostname" } },
    ]);
  });

  it("answers a question with an option or a typed answer as the updated input", async () => {
    presentation.mode = "agent";
    const questions = [{ question: "Which colour?", header: "Colour", options: [{ label: "Red" }, { label: "Blue" }], multiSelect: false }];
    feed = [approval("AskUserQuestion", { questions }, "user_question")];
    await show();
    expect(q(".companion-request-question p")?.textContent).toBe("Which colour?");
    await click("option");
    await type("answer", "Green");
    await submit(".companion-request-answer");
    expect(resolved().map((p) => (p as { updatedInput: unknown }).updatedInput)).toEqual([
      { questions, answers: { "Which colour?": "Red" } },
      { questions, answers: { "Which colour?": "Green" } },
    ]);
    expect(field("answer")).not.toBeNull();
  });

  it("has the window take the focus only while the user works in the answer field", async () => {
    presentation.mode = "agent";
    const questions = [{ question: "Which colour?", options: [{ label: "Red" }] }];
    feed = [approval("AskUserQuestion", { questions }, "user_question")];
    await show();
    const lent = () =>
      shell
        .calls("plugin:event|emit")
        .filter((m) => m.args.event === "pet-answer-focus")
        .map((m) => m.args.payload);
    expect(lent()).toEqual([]);
    const into = async (name: string) => {
      await act(async () => void field("answer")!.dispatchEvent(new Event(name, { bubbles: true })));
      await settle();
    };
    await into("pointerdown");
    await into("pointerdown");
    expect(lent()).toEqual([{ focused: true }]);
    await act(async () => field("answer")!.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(lent()).toEqual([{ focused: true }, { focused: false }]);
    // Lent again, then the request ends while the user is still in the field: the focus goes back.
    await into("pointerdown");
    await shell.emit("pet-companion-feed-changed", { items: [approval("AskUserQuestion", { questions }, "user_question", "resolved")] });
    expect(q(".companion-request")).toBeNull();
    expect(lent()).toEqual([{ focused: true }, { focused: false }, { focused: true }, { focused: false }]);
  });

  it("shows a refused call in words and follows the program's status of the entry", async () => {
    presentation.mode = "agent";
    feed = [approval("Read", { file_path: "/tmp/outside.txt" })];
    resolveReply = refused(`No pending hook approval found for request: ${REQUEST}`);
    await show();
    await click("allow");
    expect(q(".companion-request-note")?.textContent).toBe(`No pending hook approval found for request: ${REQUEST}`);

    const expired = approval("Read", { file_path: "/tmp/outside.txt" }, "approval", "failed");
    await shell.emit("pet-companion-feed-changed", {
      items: [{ ...expired, summary: "Not answered within 2 minutes: asked in the terminal now", ending: "expired" }],
    });
    expect(q(".companion-request")).toBeNull();
    expect(q(".companion-feed-entry")?.dataset.status).toBe("failed");
    expect(q(".companion-feed-line")?.textContent).toBe("my project Read a file: Not answered within 2 minutes: asked in the terminal now");
    expect(button("allow")).toBeNull();
  });

  // Codex's patches, as its apply_patch request carries them: one file inside the project and one
  // outside, and one file inside.
  const patchOutside = "*** Begin Patch\n*** Update File: src/a.ts\n@@\n-a\n+b\n*** Update File: ../target.txt\n@@\n-a\n+b\n*** End Patch";
  const patchInside = "*** Begin Patch\n*** Add File: src/new.ts\n+x\n*** End Patch";
  // What a user decides on: the agent and its project, the tool in words with its command or path,
  // whether the path lies outside the project, the agent's reason as the program read it (none of
  // the page's own from the tool input), a question's options with what each means.
  it.each([
    {
      name: "Claude Code reading outside the project",
      provider: "claude-code",
      tool: "Read",
      input: { file_path: "/etc/hostname" },
      agent: "Claude Code in my project",
      what: "Read a fileoutside the project/etc/hostname",
      reason: null,
    },
    {
      name: "Claude Code editing inside it, by a relative path",
      provider: "claude-code",
      tool: "Edit",
      input: { file_path: "src/main.ts", old_string: "a", new_string: "b" },
      agent: "Claude Code in my project",
      what: "Edit a filesrc/main.ts",
      reason: null,
    },
    {
      name: "Codex running a command, with its reason",
      provider: "codex",
      tool: "Bash",
      input: { command: "touch ../outside.txt", description: "Create the marker outside the workspace" },
      given: "Create the marker outside the workspace",
      agent: "Codex in my project",
      what: "Run a commandtouch ../outside.txt",
      reason: "Reason: Create the marker outside the workspace",
    },
    {
      name: "Codex with a justification the program did not read as its reason",
      provider: "codex",
      tool: "exec_command",
      input: { cmd: "touch /tmp/x", justification: "Create the marker outside the workspace" },
      agent: "Codex in my project",
      what: "Run a commandtouch /tmp/x",
      reason: null,
    },
    {
      name: "Codex writing outside through ..",
      provider: "codex",
      tool: "Write",
      input: { path: "../other/notes.md" },
      agent: "Codex in my project",
      what: "Write a fileoutside the project../other/notes.md",
      reason: null,
    },
    {
      name: "Codex running a command in a folder outside the project",
      provider: "codex",
      tool: "Bash",
      input: { command: ["touch", "marker"], workdir: "/tmp/elsewhere" },
      agent: "Codex in my project",
      what: "Run a commandoutside the projecttouch marker/tmp/elsewhere",
      reason: null,
    },
    {
      name: "an MCP tool by its server",
      provider: "claude-code",
      tool: "mcp__notes__write_note",
      input: { text: "x" },
      agent: "Claude Code in my project",
      what: "Use write_note of notestext: x",
      reason: null,
    },
    {
      name: "a Codex MCP tool with its arguments, as Codex's own prompt shows them",
      provider: "codex",
      tool: "mcp__lab__write_note",
      input: { text: "hello", tags: ["a"] },
      agent: "Codex in my project",
      what: 'Use write_note of labtext: hello, tags: ["a"]',
      reason: null,
    },
    {
      name: "Codex patching a file outside the project",
      provider: "codex",
      tool: "apply_patch",
      input: { command: patchOutside },
      agent: "Codex in my project",
      what: `Change filesoutside the project${patchOutside}../target.txt`,
      reason: null,
    },
    {
      name: "Codex patching inside the project",
      provider: "codex",
      tool: "apply_patch",
      input: { command: patchInside },
      agent: "Codex in my project",
      what: `Change files${patchInside}src/new.ts`,
      reason: null,
    },
  ])("names what $name asks for", async ({ provider, tool, input, given, agent, what, reason }) => {
    presentation.mode = "agent";
    const shown = approval(tool, input);
    shown.provider = provider;
    const asked = (shown.request as { approvalRequest: Record<string, unknown> }).approvalRequest;
    asked.cwd = "/home/me/project";
    if (given !== undefined) asked.reason = given;
    feed = [shown];
    await show();
    expect(q(".companion-request-agent")?.textContent).toBe(agent);
    expect(q(".companion-request-what")?.textContent).toBe(what);
    expect(q(".companion-request-reason")?.textContent ?? null).toBe(reason);
  });

  // Two sessions of one project each have a card: each card says which session it is; a card
  // alone in its project does not.
  it.each([
    ["en", "Claude Code in my project · Session 4f2a9c1e", "Claude Code in my project · Session 77b0d3aa", "Claude Code in other"],
    ["zh-CN", "my project · 会话 4f2a9c1e 项目中的 Claude Code", "my project · 会话 77b0d3aa 项目中的 Claude Code", "other 项目中的 Claude Code"],
  ])("names the session of each card of one project (%s)", async (locale, first, second, alone) => {
    const localApi: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    presentation.mode = "agent";
    const card = (session: string, project: string, i: number) => {
      const e = approval("Read", { file_path: `/tmp/${i}` });
      (e.request as { requestId: string }).requestId = `7d6c5b4a-3928-4170-8e9f-a0b1c2d3e4f${i}`;
      return { ...e, id: `${e.id}-${i}`, sessionId: `claude:${session}`, sessionTitle: project };
    };
    feed = [
      card("4f2a9c1e-0000-4000-8000-000000000001", "my project", 1),
      card("77b0d3aa-0000-4000-8000-000000000002", "my project", 2),
      card("0c1d2e3f-0000-4000-8000-000000000003", "other", 3),
    ];
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} ready={async () => undefined} />);
    await settle();
    const named = [...document.querySelectorAll(".companion-request-agent, .companion-request-who")].map((l) => l.textContent);
    expect(named).toEqual([first, second, alone]);
  });

  it("shows a question's options with their descriptions", async () => {
    presentation.mode = "agent";
    const questions = [
      {
        question: "Which colour?",
        options: [
          { label: "Red", description: "Warm and loud" },
          { label: "Blue", description: "Calm" },
        ],
      },
    ];
    feed = [approval("AskUserQuestion", { questions }, "user_question")];
    await show();
    const options = [...document.querySelectorAll<HTMLButtonElement>("button[name=option]")].map((b) => [
      b.querySelector(".companion-option-label")?.textContent,
      b.querySelector(".companion-option-description")?.textContent,
    ]);
    expect(options).toEqual([
      ["Red", "Warm and loud"],
      ["Blue", "Calm"],
    ]);
  });

  it.each([
    ["/home/me/project/a.txt", "/home/me/project", false],
    ["/home/me/project", "/home/me/project/", false],
    ["/home/me/projectile/a.txt", "/home/me/project", true],
    ["/home/me/project/../secret", "/home/me/project", true],
    ["a/../../b", "/home/me/project", true],
    ["./a/b", "/home/me/project", false],
    ["~/.ssh/id_rsa", "/home/me/project", true],
    ["C:\\Users\\me\\proj\\x.ts", "c:\\users\\me\\proj", false],
    ["D:\\x.ts", "C:\\proj", true],
    ["/etc/hostname", "", false],
  ])("places %s against the project %s: outside %s", (path, project, outside) => {
    expect(outsideProject(path, project)).toBe(outside);
  });

  // Codex's ids begin with their time: two sessions started within a minute are named by their
  // random ends, any other id by its head.
  it.each([
    ["codex:01a2d1c6-0f3a-7b20-91ee-d79f31a992b9", "31a992b9"],
    ["codex:01a2d1c6-5e71-7c42-8a10-0c5be4d07e13", "e4d07e13"],
    ["claude:9f2c1e04-5b6a-4c3d-8e7f-0a1b2c3d4e5f", "9f2c1e04"],
    ["abcdefghij", "abcdefgh"],
  ])("names the session %s by %s", (id, head) => {
    expect(sessionHead(id)).toBe(head);
  });

  // Two requests: the one below the first is one row, its tool and path with its own choices,
  // which answer it and not the first.
  it("draws a request below the first on one row whose choices answer it", async () => {
    const second = "5c4b3a29-1807-4f6e-9d5c-4b3a29180700";
    const below = approval("Bash", { command: "rm -rf build" });
    below.id = `${below.id}-2`;
    (below.request as { requestId: string }).requestId = second;
    presentation.mode = "agent";
    feed = [approval("Read", { file_path: "/tmp/outside.txt" }), below];
    await show();
    const rows = [...document.querySelectorAll<HTMLElement>(".companion-request")];
    expect(rows.map((r) => r.classList.contains("companion-request-compact"))).toEqual([false, true]);
    expect(rows[1].querySelector(".companion-request-who")?.textContent).toBe("Claude Code in my project");
    expect(rows[1].querySelector(".companion-request-what")?.textContent).toBe("Run a commandrm -rf build");
    expect([...rows[1].querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Allow", "Deny", "Ask in terminal"]);
    expect(q(".companion-feed-all")?.dataset.waiting).toBe("several");
    await act(async () => rows[1].querySelector<HTMLButtonElement>("button[name=deny]")!.click());
    await settle();
    expect(resolved()).toEqual([{ provider: "claude-code", sessionId: "claude:s1", requestId: second, decision: "deny" }]);
  });

  // The row below the first: its agent and project whole, on their own line; what it asks on a line
  // of its own (not cut off behind the choices), shortened in its middle to the line's room, the
  // whole of it on hover.
  it.each([
    {
      name: "a long path",
      provider: "codex",
      title: "shop",
      tool: "Read",
      input: { file_path: "/home/me/work/orvane/desktop-app/src/session_store/hook_forwarder.cpp" },
      who: "Codex in shop",
      what: "Read a file/home/me/work…e/hook_forwarder.cpp",
      whole: "Read a file /home/me/work/orvane/desktop-app/src/session_store/hook_forwarder.cpp",
    },
    {
      name: "a long command in a project named like the first one's",
      provider: "claude-code",
      title: "my project2",
      tool: "Bash",
      input: { command: "cargo test --workspace --all-features -- --nocapture session_store::hook" },
      who: "Claude Code in my project2",
      what: "Run a commandcargo test -…session_store::hook",
      whole: "Run a command cargo test --workspace --all-features -- --nocapture session_store::hook",
    },
    {
      name: "a short command, whole",
      provider: "claude-code",
      title: "my project",
      tool: "Bash",
      input: { command: "ls -la" },
      who: "Claude Code in my project",
      what: "Run a commandls -la",
      whole: "Run a command ls -la",
    },
  ])("shows what a request below the first asks under its agent: $name", async ({ provider, title, tool, input, who, what, whole }) => {
    const below = { ...approval(tool, input), provider, sessionTitle: title };
    below.id = `${below.id}-2`;
    (below.request as { requestId: string }).requestId = "5c4b3a29-1807-4f6e-9d5c-4b3a29180701";
    presentation.mode = "agent";
    feed = [approval("Bash", { command: "ls" }), below];
    await show();
    const row = q(".companion-request-compact")!;
    const lines = [...row.querySelectorAll(":scope > p")];
    expect(lines.map((l) => l.className)).toEqual(["companion-request-who", "companion-request-what"]);
    expect(lines[0].textContent).toBe(who);
    expect(lines[1].textContent).toBe(what);
    expect(lines[1].getAttribute("title")).toBe(whole);
    expect(lines[0].contains(row.querySelector("button[name=allow]"))).toBe(false);
    // The agent and project are whole on their own line: no tooltip of theirs lies over the choices.
    expect(lines[0].hasAttribute("title")).toBe(false);
  });

  it.each([
    ["short", 5, "short"],
    ["abcdefghij", 5, "a…hij"],
    ["一二三四五六七八九十", 6, "一二…八九十"],
  ])("cuts %s to %d characters in its middle", (text, max, cut) => {
    expect(shortenMiddle(text, max)).toBe(cut);
  });

  // Two requests: the click that answers the first does not answer the second, which moved into
  // its place; once the moment passed the second takes its own click.
  it("refuses a click on the next request's choices for a moment after an answer", async () => {
    let now = 1_000_000;
    const clock = vi.spyOn(Date, "now").mockImplementation(() => now);
    try {
      presentation.mode = "agent";
      const second = "1c9c6f3e-2d1a-4c1e-9b8f-5e4d3c2b1a01";
      const first = approval("Read", { file_path: "/etc/one" });
      const next = approval("Read", { file_path: "/etc/two" });
      next.id = `${next.id}-2`;
      (next.request as { requestId: string }).requestId = second;
      feed = [first, next];
      await show();
      await click("allow");
      feed = [approval("Read", { file_path: "/etc/one" }, "approval", "resolved"), next];
      await shell.emit("pet-companion-feed-changed", { items: feed });
      expect(q(".companion-request")?.dataset.requestId).toBe(second);
      now += 399;
      await shell.emit("pet-companion-feed-changed", { items: feed });
      await act(async () => void button("allow")!.click());
      await settle();
      expect(resolved().map((p) => (p as { requestId: string }).requestId)).toEqual([REQUEST]);
      now += 2;
      await shell.emit("pet-companion-feed-changed", { items: feed });
      await click("allow");
      expect(resolved().map((p) => (p as { requestId: string }).requestId)).toEqual([REQUEST, second]);
    } finally {
      clock.mockRestore();
    }
  });

  // The panel's and the floater's own words follow the page's language; the choices keep their
  // names whatever they say.
  it.each([
    {
      locale: "zh-CN",
      choices: ["允许", "拒绝", "在终端中询问", "始终允许"],
      head: "2 项等你处理",
      asks: "向你提问",
      question: ["你的回答", "发送", "在终端中询问"],
      lines: [
        "会话 claude:p 你: read the notes",
        "my project 助手: done",
        "my project 子代理的任务: list the folder",
        "my project 读取文件: 已回答",
        "my project 读取文件: 未获允许",
        "my project 向你提问: 已回答",
        "my project 运行命令: 已交回：代理会在自己的终端中询问",
      ],
      empty: "还没有来自代理的消息。",
      agents: "编程助手",
      listening: "正在聆听…",
    },
    {
      locale: "en",
      choices: ["Allow", "Deny", "Ask in terminal", "Always allow"],
      head: "2 waiting for you",
      asks: "Asks you a question",
      question: ["Your answer", "Send", "Ask in terminal"],
      lines: [
        "Session claude:p You: read the notes",
        "my project Assistant: done",
        "my project Helper agent's task: list the folder",
        "my project Read a file: Answered",
        "my project Read a file: Not allowed",
        "my project Asks you a question: Answered",
        "my project Run a command: Handed back: the agent asks in its own terminal",
      ],
      empty: "Nothing from the agents yet.",
      agents: "Agents",
      listening: "Listening…",
    },
  ])("draws the pet's words in the page's language ($locale)", async (c) => {
    const localApi: LocalApiBridge = {
      call: async (procedure) => (procedure === "appSettings.getLocale" ? c.locale : Promise.reject(new Error("off"))),
    };
    const bash = approval("Bash", { command: "ls" });
    const asked = approval("AskUserQuestion", { questions: [{ question: "Which?", options: [{ label: "A" }] }] }, "user_question");
    asked.id = `${asked.id}-q`;
    (asked.request as { requestId: string }).requestId = "q1";
    const answered = approval("Read", { file_path: "/a" }, "approval", "resolved");
    answered.id = `${answered.id}-r`;
    const refusedLine = approval("Read", { file_path: "/b" }, "approval", "failed");
    refusedLine.id = `${refusedLine.id}-f`;
    const said = entry({ itemId: "p1", sessionTitle: "Session claude:p" });
    const reply = entry({ itemId: "a1", kind: "assistant_message", status: "resolved", title: "Assistant", text: "done", summary: "done" });
    // The task Codex's main agent gave a helper it spawned: the agent's words, never the user's.
    const task = entry({ itemId: "t1", kind: "helper_task", title: "Helper agent", text: "list the folder", summary: "list the folder" });
    const answeredQuestion = approval("AskUserQuestion", { questions: [] }, "user_question", "resolved");
    answeredQuestion.id = `${answeredQuestion.id}-aq`;
    const handedBack = { ...approval("Bash", { command: "rm x" }, "approval", "failed"), summary: "Handed back: the agent asks in its own terminal", ending: "handed_back" };
    handedBack.id = `${handedBack.id}-hb`;
    presentation.mode = "agent";
    feed = [said, reply, task, bash, asked, answered, refusedLine, answeredQuestion, handedBack];
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} ready={async () => undefined} />);
    await settle();
    const approvalRow = q(`.companion-request[data-kind="approval"]`)!;
    expect(["allow", "deny", "ask", "allowAlways"].map((n) => approvalRow.querySelector(`button[name=${n}]`)?.textContent)).toEqual(c.choices);
    expect(q(".companion-agent-head span")?.textContent).toBe(c.head);
    // The question below the first request: its tool in words and its option on one row.
    const below = q(`.companion-request[data-kind="user_question"]`)!;
    expect(below.classList.contains("companion-request-compact")).toBe(true);
    expect([below.querySelector("strong")?.textContent, below.querySelector("button[name=option]")?.textContent]).toEqual([c.asks, "A"]);
    // Once it comes first it opens in full, with its answer field.
    await shell.emit("pet-companion-feed-changed", { items: feed.filter((e) => e !== bash) });
    const form = q(".companion-request-answer")!;
    expect([
      form.querySelector("input[name=answer]")?.getAttribute("placeholder"),
      form.querySelector("button[name=send]")?.textContent,
      form.querySelector("button[name=ask]")?.textContent,
    ]).toEqual(c.question);
    expect([...document.querySelectorAll(".companion-feed-line")].map((l) => l.textContent)).toEqual(c.lines);
    await shell.emit("pet-companion-feed-changed", { items: [] });
    expect(q(".companion-agent-head span")?.textContent).toBe(c.agents);
    expect(q(".companion-feed-empty")?.textContent).toBe(c.empty);
    await shell.emit("pet-floating-presentation-requested", { mode: "voice", reason: "voice", revision: 3 });
    expect(q(".companion-voice")?.textContent).toBe(c.listening);
  });

  it("keeps the lines under the cards at their newest when their room changes, and floats no tooltip of an option", async () => {
    const observed: { target: Element; call: () => void }[] = [];
    const original = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      constructor(private readonly call: () => void) {}
      observe(target: Element) {
        observed.push({ target, call: this.call });
      }
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    try {
      const asked = approval("AskUserQuestion", { questions: [{ question: "Which?", options: [{ label: "A", description: "the first" }] }] }, "user_question");
      presentation.mode = "agent";
      feed = [...Array.from({ length: 8 }, (_, i) => entry({ itemId: `p${i}`, summary: `line ${i}` })), asked];
      await show();
      const option = q<HTMLButtonElement>("button[name=option]")!;
      expect(option.hasAttribute("title")).toBe(false);
      expect(option.textContent).toBe("Athe first");
      const lines = q<HTMLOListElement>("ol.companion-feed")!;
      Object.defineProperty(lines, "scrollHeight", { configurable: true, value: 400 });
      lines.scrollTop = 0;
      const watch = observed.find((o) => o.target === lines);
      expect(watch).toBeDefined();
      await act(async () => watch!.call());
      expect(lines.scrollTop).toBe(400);
    } finally {
      globalThis.ResizeObserver = original;
    }
  });

  it("reads the clock again just after the minute turns, so it never shows the last minute for long", async () => {
    // The page's clock stands a tenth of a second before the minute turns; its timers run.
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      vi.setSystemTime(new Date(2026, 11, 31, 9, 5, 59, 900));
      presentation.mode = "agent";
      feed = [approval("Read", { file_path: "/tmp/outside.txt" })];
      await show();
      expect(q(".companion-machine")?.textContent).toBe("09:05 · CPU 12%");
      systemInfo = ok({ time: "09:06", cpu_percent: 3, battery_percent: null });
      // Read again within about a third of a second, not at the next 15 s read.
      await act(async () => void (await new Promise((r) => setTimeout(r, 1000))));
      await settle();
      expect(q(".companion-machine")?.textContent).toBe("09:06 · CPU 3%");
    } finally {
      vi.useRealTimers();
    }
  });

  it("reads the clock again while the panel stays open", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      presentation.mode = "agent";
      feed = [approval("Read", { file_path: "/tmp/outside.txt" })];
      await show();
      expect(q(".companion-machine")?.textContent).toBe("09:05 · CPU 12%");
      systemInfo = ok({ time: "09:06", cpu_percent: 3, battery_percent: null });
      await act(async () => void vi.advanceTimersByTime(machineStatusEveryMs));
      await settle();
      expect(q(".companion-machine")?.textContent).toBe("09:06 · CPU 3%");
    } finally {
      vi.useRealTimers();
    }
  });
});

// The agent panel is the pet's message box: a showing the user opened takes the global Escape
// for its presentation revision, and the program's Escape of that session and revision closes it;
// the panel's end lets Escape go. A panel that opened by itself takes no key from the user's window.
describe("the agent panel's Escape", () => {
  it("takes the global Escape only for a panel the user opened, and closes on the program's request for its session", async () => {
    let sessions = 40;
    feed = [approval("Read", { file_path: "/tmp/outside.txt" })];
    const escape = installShell({
      ...presentationAnswers(presentation),
      rpc_call: (args) => (args.method === "pet.companion_feed" ? ok({ items: feed }) : ok(null)),
      begin_pet_message_box_escape_session: () => ok(++sessions),
      set_pet_message_box_escape_dismissible: () => ok(true),
    });
    await show();
    await settle();
    // The program opens the panel by itself: the user's Escape stays the user's window's.
    await escape.emit("pet-floating-presentation-requested", { mode: "agent", reason: "status", revision: 4 });
    await settle();
    expect(escape.calls("begin_pet_message_box_escape_session")).toEqual([]);
    await escape.emit("pet-floating-presentation-requested", { mode: "collapsed", reason: "status", revision: 5 });
    await settle();
    await click("openWaiting");
    await settle();
    const dismissible = () => escape.calls("set_pet_message_box_escape_dismissible").map((c) => c.args);
    expect(dismissible()).toEqual([{ expectedSessionRevision: 41, expectedPresentationRevision: 2, dismissible: true }]);
    // Another session's or showing's Escape is not this panel's.
    await escape.emit("pet-message-box-dismiss-requested", { sessionRevision: 40, presentationRevision: 2 });
    await escape.emit("pet-message-box-dismiss-requested", { sessionRevision: 41, presentationRevision: 4 });
    await settle();
    const modes = () => escape.calls("set_pet_floating_presentation_mode").map((c) => c.args);
    expect(modes()).toEqual([{ mode: "agent" }]);
    await escape.emit("pet-message-box-dismiss-requested", { sessionRevision: 41, presentationRevision: 2 });
    await settle();
    expect(modes()).toEqual([{ mode: "agent" }, { mode: "collapsed" }]);
    expect(dismissible().at(-1)).toEqual({ expectedSessionRevision: 41, expectedPresentationRevision: 2, dismissible: false });
  });
});

describe("the feed's lines kept at their newest", () => {
  // A list laid out as the web view would: rows of the given heights, 6 px apart, in a list whose
  // room is `room` px once nothing is left empty at its top.
  const laidOut = (room: number, heights: number[]) => {
    const list = document.createElement("ol");
    list.style.rowGap = "6px";
    for (const h of heights) {
      const row = document.createElement("li");
      Object.defineProperty(row, "offsetHeight", { value: h });
      list.appendChild(row);
    }
    Object.defineProperty(list, "clientHeight", { get: () => room - (Number.parseFloat(list.style.marginTop) || 0) });
    Object.defineProperty(list, "scrollHeight", { value: heights.reduce((a, b) => a + b + 6, -6) });
    document.body.appendChild(list);
    return list;
  };
  it.each([
    // room, rows, room left empty above them: what shows is whole rows only
    { room: 60, heights: [18, 18, 18, 18], spare: 18 }, // three rows (66 px) do not fit: two do
    { room: 80, heights: [18, 18, 18, 18], spare: 14 },
    { room: 100, heights: [18, 18, 18], spare: 0 }, // all fit: at the top, as before
    { room: 10, heights: [18, 18], spare: 0 }, // not even the newest fits: shown cut, not hidden
    { room: 70, heights: [18, 40, 18], spare: 6 }, // a wrapped row (an approval's ending)
  ])("shows only whole rows in $room px of $heights", ({ room, heights, spare }) => {
    const list = laidOut(room, heights);
    keepNewestWhole(list);
    expect(Number.parseFloat(list.style.marginTop) || 0).toBe(spare);
    // Told again (the list's size changed by the room it left), it keeps the same room.
    keepNewestWhole(list);
    expect(Number.parseFloat(list.style.marginTop) || 0).toBe(spare);
    list.remove();
  });
});
