import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Companion } from "../../src/pages/Companion";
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
    expect(q(".companion-request-what")?.textContent).toBe("Read/tmp/outside.txt");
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
      items: [{ ...expired, summary: "Expired: the agent stopped waiting before a decision" }],
    });
    expect(q(".companion-request")).toBeNull();
    expect(q(".companion-feed-entry")?.dataset.status).toBe("failed");
    expect(q(".companion-feed-line")?.textContent).toBe("my project Read: Expired: the agent stopped waiting before a decision");
    expect(button("allow")).toBeNull();
  });
});
