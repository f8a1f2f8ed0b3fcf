import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { Companion } from "../../src/pages/Companion";
import { setupRequiredHint, voiceContinuationHint } from "../../src/pages/CompanionContinuation";
import type { LocalApiBridge } from "../../src/pages/SettingsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { feedEntry, presentationAnswers } from "./support/companion_shell";
import { button, cleanUp, click, held, installShell, ok, q, render, settle, text, unmount, type Reply } from "./support/stand_in_shell";
import { pageTexts } from "../../src/lib/texts";

// The voice reply the companion page arms for the agent its panel is on, with the shell's message
// handler standing in for the program: what it arms and clears is the commands it sends, what the
// program did with it is "completion-continuation-state".

const noLocalApi: LocalApiBridge = { call: async () => Promise.reject(new Error("local API off")) };

const entry = (over: Record<string, unknown>) => feedEntry({ itemId: "prompt", timestampMs: 1000, ...over });
const prompt = entry({});
const ANSWER = "message-assistant-1700-3";
const answer = entry({ itemId: ANSWER, kind: "assistant_message", status: "resolved", title: "Assistant", text: "Done.", summary: "Done.", timestampMs: 1700 });
const approval = entry({
  itemId: "request-r1",
  kind: "approval",
  status: "pending",
  title: "Read requires approval",
  request: { requestId: "r1", kind: "approval", toolName: "Read", approvalRequest: { requestId: "r1", toolInput: { file_path: "/tmp/x" } } },
});

const finishKeys = {
  completionKey: ANSWER,
  feedItemId: answer.id,
  provider: "claude-code",
  sessionId: "claude:s1",
  surfaceGeneration: `${ANSWER}:${answer.id}:1700`,
};
const reply = "session-reply:claude-code:claude:s1";
const replyKeys = { completionKey: reply, feedItemId: reply, provider: "claude-code", sessionId: "claude:s1", surfaceGeneration: reply };
const named = (keys: typeof replyKeys) => ({ completionKey: keys.completionKey, surfaceGeneration: keys.surfaceGeneration });

let shell: ReturnType<typeof installShell>;
const presentation = { mode: "collapsed" };
let feed: unknown[] = [];
let armReply: () => Reply | Promise<Reply> = () => ok({ armed: true, vibeCodingEnabled: true });

beforeEach(() => {
  resetForTest();
  presentation.mode = "collapsed";
  feed = [prompt];
  armReply = () => ok({ armed: true, vibeCodingEnabled: true });
  shell = installShell({
    ...presentationAnswers(presentation),
    rpc_call: (args) => (args.method === "pet.companion_feed" ? ok({ items: feed }) : ok({ time: "09:05" })),
    arm_completion_continuation: () => armReply(),
    clear_completion_continuation: () => ok(true),
    open_main_application_integrations: () => ok(null),
  });
});
afterEach(cleanUp);

const show = () => render(<Companion bridge={nativeSectionBridge} localApi={noLocalApi} ready={async () => undefined} />);
const armed = () => shell.calls("arm_completion_continuation").map((m) => m.args.request);
const cleared = () => shell.calls("clear_completion_continuation").map((m) => m.args);
const opened = () => shell.calls("set_pet_floating_presentation_mode").map((m) => m.args);
const finish = () => shell.emit("pet-companion-feed-changed", { items: [...feed, answer] });
const state = (over: Record<string, unknown>) =>
  shell.emit("completion-continuation-state", { ...named(replyKeys), status: "armed", outcome: null, settingsTarget: null, ...over });

describe("the completion continuation of the companion page", () => {
  it("opens the resting pet's panel on a finished turn's answer and arms that finish, never taking the focus", async () => {
    await show();
    expect(armed()).toEqual([]);
    await finish();
    expect(opened()).toEqual([{ mode: "agent" }]);
    expect(q(".companion-feed-entry[data-source='true']")?.textContent).toBe("my project Assistant: Done.");
    expect(armed()).toEqual([finishKeys]);
    expect(text(".companion-continuation")).toBe(voiceContinuationHint);
    // Only the presentation changed: nothing asked for the window's focus.
    expect(shell.sent.filter((m) => /focus/i.test(m.cmd) || /focus/i.test(String(m.args.event ?? "")))).toEqual([]);
  });

  it("arms a session reply while the agent panel shows a session", async () => {
    presentation.mode = "agent";
    await show();
    expect(armed()).toEqual([replyKeys]);
    expect(text(".companion-continuation")).toBe(voiceContinuationHint);
  });

  it.each([
    ["voice input is active when the turn ends", () => shell.emit("voice-input-starting", { surfaceGeneration: "4" }), {}, []],
    ["an approval waits when the turn ends", async () => void (feed = [prompt, approval]), {}, []],
    // The panel opens on it all the same: only the continuation needs the key.
    ["the finished answer has no item id", async () => undefined, { itemId: " " }, [{ mode: "agent" }]],
  ])("arms nothing when %s", async (_, before, changed, presented) => {
    await show();
    await before();
    await shell.emit("pet-companion-feed-changed", { items: [...feed, { ...answer, ...changed }] });
    expect(opened()).toEqual(presented);
    expect(armed()).toEqual([]);
    expect(q(".companion-continuation")).toBeNull();
  });

  it.each([
    ["an approval waits", [prompt, approval]],
    ["its session has no id", [entry({ sessionId: " " })]],
  ])("arms no session reply while %s", async (_, shown) => {
    presentation.mode = "agent";
    feed = shown;
    await show();
    expect(armed()).toEqual([]);
  });

  it.each([
    [{ armed: true, vibeCodingEnabled: true }, voiceContinuationHint],
    [{ armed: true, vibeCodingEnabled: false }, null],
    [{ armed: false, vibeCodingEnabled: true }, null],
    [{ armed: false, vibeCodingEnabled: false }, pageTexts.en.companion.continuationNoShortcut],
  ])("offers the voice reply only when armed with vibe coding on, and says when no shortcut answers: %j", async (answered, offered) => {
    armReply = () => ok(answered);
    presentation.mode = "agent";
    await show();
    expect(text(".companion-continuation")).toBe(offered);
  });

  // After the road, the panel may be on something else that it arms in turn.
  it.each([
    ["voice input starts", replyKeys, () => shell.emit("voice-input-starting", { surfaceGeneration: "5" }), []],
    ["the panel is left", replyKeys, () => click("collapse"), []],
    ["the page is unmounted", replyKeys, () => unmount(), []],
    ["the page is hidden", replyKeys, () => act(async () => void window.dispatchEvent(new Event("pagehide"))), []],
    ["the session leaves the feed", replyKeys, () => shell.emit("pet-companion-feed-changed", { items: [] }), []],
    ["the finished answer leaves the feed", finishKeys, () => shell.emit("pet-companion-feed-changed", { items: [prompt] }), [replyKeys]],
  ])("clears its continuation when %s", async (_, keys, road, armedNext) => {
    if (keys === replyKeys) presentation.mode = "agent";
    await show();
    if (keys === finishKeys) await finish();
    expect(armed()).toEqual([keys]);
    expect(cleared()).toEqual([]);
    await road();
    await settle();
    expect(cleared()).toEqual([named(keys)]);
    expect(armed()).toEqual([keys, ...armedNext]);
    if (armedNext.length === 0 && q(".companion-agent")) expect(q(".companion-continuation")).toBeNull();
  });

  it("clears a continuation whose arm answers after the panel was left", async () => {
    const answerLater = held<Reply>();
    armReply = () => answerLater.promise;
    presentation.mode = "agent";
    await show();
    expect(armed()).toEqual([replyKeys]);
    await click("collapse");
    expect(cleared()).toEqual([]);
    await act(async () => answerLater.settle(ok({ armed: true, vibeCodingEnabled: true })));
    await settle();
    expect(cleared()).toEqual([named(replyKeys)]);
  });

  it("follows only the states of its own keys, and offers the integration settings when setup is required", async () => {
    presentation.mode = "agent";
    await show();
    const others = [
      { completionKey: "session-reply:codex:c9" },
      { surfaceGeneration: `${ANSWER}:${answer.id}:1700` },
    ];
    for (const keys of others) await state({ ...keys, status: "failed", outcome: "setup_required", settingsTarget: "applications" });
    expect(text(".companion-continuation")).toBe(voiceContinuationHint);
    await state({ status: "preparing" });
    expect(q(".companion-continuation")).toBeNull();
    await state({ status: "armed", outcome: "cancelled" });
    expect(text(".companion-continuation")).toBe(voiceContinuationHint);
    await state({ status: "failed", outcome: "unavailable" });
    expect(q(".companion-continuation")).toBeNull();
    await state({ status: "failed", outcome: "setup_required", settingsTarget: "applications" });
    expect(text(".companion-continuation")).toContain(setupRequiredHint);
    await click("openIntegrations");
    expect(shell.calls("open_main_application_integrations").map((m) => m.args)).toEqual([{}]);
    expect(button("openIntegrations")).not.toBeNull();
  });

  // The press whose session's integration is off is told on the floater, over the panel, that
  // nothing was recorded and why; the panel that comes back still offers the settings for that
  // session, arming it anew, until it is closed.
  it.each([
    ["en", "Nothing was recorded: the Voice coding shortcut answers this agent once its terminal integration is set up (WezTerm)", "Hold the Voice coding shortcut to answer by voice"],
    ["zh", "未录音：设置好此代理的终端集成后，才能用语音编程快捷键回复它 (WezTerm)", "按住语音编程快捷键，用语音回复"],
  ] as const)("tells a press that needs the integration set up on the floater, and the panel keeps the settings (%s)", async (locale, told, hint) => {
    presentation.mode = "agent";
    const api: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
    expect(text(".companion-continuation")).toBe(hint);
    await state({ status: "preparing" });
    await state({ status: "failed", outcome: "setup_required", settingsTarget: "applications" });
    await shell.emit("pet-floating-presentation-requested", { mode: "voice", reason: "voice", revision: 3 });
    await shell.emit("voice-input-error", {
      surfaceGeneration: "8",
      sourceWindow: "floater",
      message: "Nothing was recorded: this agent's terminal integration needs setting up (WezTerm)",
    });
    expect(text(".companion-failure-lead")).toBe(told);
    // Named once, in the lead: no line under it repeats the program's sentence.
    expect(q(".companion-failure-detail")).toBeNull();
    await shell.emit("pet-floating-presentation-requested", { mode: "agent", reason: "status", revision: 4 });
    await settle();
    expect(armed().length).toBe(2);
    expect(button("openIntegrations")).not.toBeNull();
    await shell.emit("pet-floating-presentation-requested", { mode: "collapsed", reason: "status", revision: 5 });
    await shell.emit("pet-floating-presentation-requested", { mode: "agent", reason: "status", revision: 6 });
    await settle();
    expect(text(".companion-continuation")).toBe(hint);
  });

  // The user follows the offer to the Agents section and switches the terminal integration on
  // there: the panel reads the integrations again when that page says it changed them, and stops
  // offering the settings (arming the voice reply anew); a change that switched nothing on keeps it.
  it("stops offering the integration settings once the switch is on", async () => {
    presentation.mode = "agent";
    const terminals: Record<string, boolean> = { tmux: true, wezterm: false };
    const api: LocalApiBridge = {
      call: async (p) =>
        p === "agentIntegrations.getConfig"
          ? { providers: [], terminalIntegrations: Object.entries(terminals).map(([integrationId, enabled]) => ({ integrationId, enabled })) }
          : Promise.reject(new Error("off")),
    };
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
    await state({ status: "failed", outcome: "setup_required", settingsTarget: "applications" });
    expect(button("openIntegrations")).not.toBeNull();
    terminals.tmux = false;
    await shell.emit("agent-integrations-changed", null);
    await settle();
    expect(button("openIntegrations")).not.toBeNull();
    expect(armed().length).toBe(1);
    terminals.wezterm = true;
    await shell.emit("agent-integrations-changed", null);
    await settle();
    expect(button("openIntegrations")).toBeNull();
    expect(armed()).toEqual([replyKeys, replyKeys]);
    expect(text(".companion-continuation")).toBe(voiceContinuationHint);
  });

  // The integration the session's pane is reached through is switched off elsewhere (over the
  // local API, in the Agents section): the panel says at once that a hold (or, for a shortcut that
  // starts on a press, a press) records nothing and offers the settings; switched on again, it
  // offers the voice reply again.
  it.each([
    ["en", "hold", "Hold the Voice coding shortcut to answer by voice", "tmux is switched off: a hold of the Voice coding shortcut records nothing for this agent Open integration settings"],
    ["zh", "hold", "按住语音编程快捷键，用语音回复", "tmux 已关闭：按住语音编程快捷键不会为此代理录音 打开集成设置"],
    ["en", "press", "Press the Voice coding shortcut to answer by voice, and press it again when you are done", "tmux is switched off: a press of the Voice coding shortcut records nothing for this agent Open integration settings"],
    ["zh", "press", "按一下语音编程快捷键开始用语音回复，说完再按一下", "tmux 已关闭：按一下语音编程快捷键不会为此代理录音 打开集成设置"],
  ] as const)("follows the session's integration switched off and on elsewhere (%s, %s)", async (locale, trigger, offered, off) => {
    presentation.mode = "agent";
    armReply = () => ok({ armed: true, vibeCodingEnabled: true, vibeCodingTrigger: trigger });
    const terminals: Record<string, boolean> = { tmux: true, wezterm: false };
    const api: LocalApiBridge = {
      call: async (p) =>
        p === "appSettings.getLocale"
          ? locale
          : p === "agentIntegrations.getConfig"
            ? { providers: [], terminalIntegrations: Object.entries(terminals).map(([integrationId, enabled]) => ({ integrationId, displayName: integrationId, enabled })) }
            : Promise.reject(new Error("off")),
    };
    shell.answers.resolve_session_location_target = () => ok({ id: "tmux:%3", name: "tmux", backend: { kind: "tmux", paneId: "%3" } });
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
    expect(text(".companion-continuation")).toBe(offered);
    // WezTerm, which this session is not reached through, changes nothing.
    terminals.wezterm = true;
    await shell.emit("agent-integrations-changed", null);
    await settle();
    expect(text(".companion-continuation")).toBe(offered);
    terminals.tmux = false;
    await shell.emit("agent-integrations-changed", null);
    await settle();
    expect(text(".companion-continuation")).toBe(off);
    expect(button("openIntegrations")).not.toBeNull();
    terminals.tmux = true;
    await shell.emit("agent-integrations-changed", null);
    await settle();
    expect(text(".companion-continuation")).toBe(offered);
    expect(shell.calls("resolve_session_location_target").map((m) => m.args)[0]).toEqual({ provider: "claude-code", sessionId: "claude:s1" });
  });

  it("offers the settings at once when the panel opens on a session whose integration is off", async () => {
    presentation.mode = "agent";
    const api: LocalApiBridge = {
      call: async (p) =>
        p === "agentIntegrations.getConfig"
          ? { providers: [], terminalIntegrations: [{ integrationId: "tmux", displayName: "tmux", enabled: false }] }
          : Promise.reject(new Error("off")),
    };
    shell.answers.resolve_session_location_target = () => ok({ id: "tmux:%3", name: "tmux", backend: { kind: "tmux", paneId: "%3" } });
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
    expect(text(".companion-continuation")).toContain(pageTexts.en.companion.integrationOff("tmux"));
  });

  // A Voice coding shortcut that starts on a press is pressed, not held: the offer says so, and
  // follows the shortcut changed to a hold and back.
  it.each([
    ["en", "Press the Voice coding shortcut to answer by voice, and press it again when you are done", "Hold the Voice coding shortcut to answer by voice"],
    ["zh", "按一下语音编程快捷键开始用语音回复，说完再按一下", "按住语音编程快捷键，用语音回复"],
  ] as const)("tells to press a Voice coding shortcut that starts on a press (%s)", async (locale, press, hold) => {
    presentation.mode = "agent";
    armReply = () => ok({ armed: true, vibeCodingEnabled: true, vibeCodingTrigger: "press" });
    const api: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
    expect(text(".companion-continuation")).toBe(press);
    armReply = () => ok({ armed: true, vibeCodingEnabled: true, vibeCodingTrigger: "hold" });
    await shell.emit("shortcut-changed", "");
    await settle();
    expect(text(".companion-continuation")).toBe(hold);
    armReply = () => ok({ armed: true, vibeCodingEnabled: true, vibeCodingTrigger: "press" });
    await shell.emit("shortcut-changed", "");
    await settle();
    expect(text(".companion-continuation")).toBe(press);
  });

  // The Voice coding shortcut is removed, then set again, in the Shortcuts section ("shortcut-changed"):
  // the panel arms again at once each time and says what a hold does now.
  it.each(["en", "zh"] as const)("follows the Voice coding shortcut removed and set again (%s)", async (locale) => {
    presentation.mode = "agent";
    const api: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
    const words = pageTexts[locale].companion;
    expect(text(".companion-continuation")).toBe(words.continueByVoice);
    armReply = () => ok({ armed: false, vibeCodingEnabled: false });
    await shell.emit("shortcut-changed", "");
    await settle();
    expect(armed()).toEqual([replyKeys, replyKeys]);
    expect(text(".companion-continuation")).toBe(words.continuationNoShortcut);
    armReply = () => ok({ armed: true, vibeCodingEnabled: true });
    await shell.emit("shortcut-changed", "");
    await settle();
    expect(armed()).toEqual([replyKeys, replyKeys, replyKeys]);
    expect(text(".companion-continuation")).toBe(words.continueByVoice);
    // A press carrying it out is left to that press.
    await state({ status: "preparing" });
    await shell.emit("shortcut-changed", "");
    await settle();
    expect(armed()).toHaveLength(3);
  });

  it("arms when a Voice coding shortcut is set after the panel said none answers", async () => {
    armReply = () => ok({ armed: false, vibeCodingEnabled: false });
    presentation.mode = "agent";
    await show();
    expect(text(".companion-continuation")).toBe(pageTexts.en.companion.continuationNoShortcut);
    armReply = () => ok({ armed: true, vibeCodingEnabled: true });
    await shell.emit("shortcut-changed", "Ctrl+Shift+Space");
    await settle();
    expect(text(".companion-continuation")).toBe(voiceContinuationHint);
  });

  // Two sessions in the feed: the offer names the one a hold answers (the newest), as the floater
  // then does; with one session it names none.
  it.each([
    ["en", "Hold the Voice coding shortcut to answer Claude Code in w1proj by voice"],
    ["zh", "按住语音编程快捷键，用语音回复 w1proj 项目中的 Claude Code"],
  ] as const)("names the session a hold answers when the feed shows several (%s)", async (locale, named) => {
    presentation.mode = "agent";
    feed = [prompt, entry({ itemId: "prompt-2", sessionId: "claude:s2", sessionTitle: "w1proj", timestampMs: 2000 })];
    const api: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
    expect(armed().map((k) => k.sessionId)).toEqual(["claude:s2"]);
    expect(text(".companion-continuation")).toBe(named);
    await shell.emit("pet-companion-feed-changed", { items: [prompt] });
    await settle();
    expect(text(".companion-continuation")).toBe(pageTexts[locale].companion.continueByVoice);
  });

  it("offers the voice reply and the integration settings in the page's language", async () => {
    presentation.mode = "agent";
    const zhApi: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? "zh-CN" : Promise.reject(new Error("off"))) };
    await render(<Companion bridge={nativeSectionBridge} localApi={zhApi} ready={async () => undefined} />);
    await settle();
    expect(text(".companion-continuation")).toBe("按住语音编程快捷键，用语音回复");
    await state({ status: "failed", outcome: "setup_required", settingsTarget: "applications" });
    expect(text(".companion-continuation")).toBe("此代理的集成需要设置 打开集成设置");
    await shell.emit("locale-changed", "en");
    expect(text(".companion-continuation")).toBe(`${setupRequiredHint} Open integration settings`);
  });

  // A hold the panel's continuation takes says from its start which agent it answers, and the
  // result it leaves waiting names where it goes and what Enter does with it, also once a hold
  // revised it; a hold of the same shortcut that goes to the focused window says nothing of an
  // agent.
  it.each([
    ["en", "Answering Claude Code in my project…", "To Claude Code · my project", "Enter or a tap sends it to Claude Code · Esc dismisses", "Enter inserts · Esc dismisses"],
    ["zh", "正在回复 my project 项目中的 Claude Code…", "发给 Claude Code · my project", "Enter 或轻按快捷键发给 Claude Code · Esc 关闭", "Enter 插入 · Esc 关闭"],
  ] as const)("names the agent a hold answers and where its waiting result goes (%s)", async (locale, answering, destination, hint, plainHint) => {
    presentation.mode = "agent";
    const api: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
    const voice = (mode: string, revision: number) =>
      shell.emit("pet-floating-presentation-requested", { mode, reason: mode === "voice" ? "voice" : "status", revision });
    const starting = (surfaceGeneration: string, resultRevision = false) =>
      shell.emit("voice-input-starting", { surfaceGeneration, mode: "polish", sourceWindow: "floater", resultRevision });
    const waits = (surfaceGeneration: string, text: string) =>
      shell.emit("manual-delivery-ready", { surfaceGeneration, text, sourceWindow: "floater", confirmable: true, keysHeld: true });

    await state({ status: "preparing" });
    expect(text(".companion-answering")).toBe(answering);
    await state({ status: "ready", outcome: "ready_for_voice" });
    await voice("voice", 3);
    await starting("7");
    expect(text(".companion-answering")).toBe(answering);
    await waits("7", "Ship it");
    expect(text(".companion-pending-destination")).toBe(destination);
    expect(text(".companion-pending-hint")).toBe(hint);
    // A revision by voice goes where the result it revises goes.
    await starting("8", true);
    expect(text(".companion-pending-destination")).toBe(destination);
    await waits("8", "Ship it now");
    expect(text(".companion-pending-text")).toBe("Ship it now");
    expect(text(".companion-pending-destination")).toBe(destination);
    // Sent: the floater closes, and the next hold of the shortcut (no continuation) goes to the focused window.
    await shell.emit("voice-floater-dismissed", { surfaceGeneration: "8" });
    await starting("9");
    expect(q(".companion-answering")).toBeNull();
    await waits("9", "Plain words");
    expect(q(".companion-pending-destination")).toBeNull();
    expect(text(".companion-pending-hint")).toBe(plainHint);
  });

  it.each([
    ["failed because the integration needs setting up", { status: "failed", outcome: "setup_required", settingsTarget: "applications" }],
    ["was cancelled", { status: "armed", outcome: "cancelled" }],
  ])("says nothing of an agent once the continuation %s", async (_, ended) => {
    presentation.mode = "agent";
    await show();
    await state({ status: "preparing" });
    expect(text(".companion-answering")).toBe("Answering Claude Code in my project…");
    await state(ended);
    expect(q(".companion-answering")).toBeNull();
    await shell.emit("voice-input-starting", { surfaceGeneration: "7", mode: "polish", sourceWindow: "floater" });
    await shell.emit("manual-delivery-ready", { surfaceGeneration: "7", text: "words", sourceWindow: "floater", confirmable: true });
    expect(q(".companion-answering")).toBeNull();
    expect(q(".companion-pending-destination")).toBeNull();
  });
});

// The program lets an armed continuation lapse a while after it was armed (90 s; it says how long
// with the arm's answer) and tells nobody. The panel may stay open far longer: while it offers the
// voice reply, the page arms it again before it lapses, and once it cannot, the offer goes and the
// panel says what a hold of the shortcut does now.
describe("the voice reply offered while the panel stays open", () => {
  const lifetimeMs = 6000;
  beforeEach(() => void vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["setTimeout", "clearTimeout", "performance"] }));
  afterEach(() => void vi.useRealTimers());
  const pass = async (ms: number) => {
    await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
    await settle();
  };
  const showIn = async (locale: "en" | "zh") => {
    const api: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    await render(<Companion bridge={nativeSectionBridge} localApi={api} ready={async () => undefined} />);
    await settle();
  };

  it.each(["en", "zh"] as const)("arms it again before it lapses for as long as the offer is shown (%s)", async (locale) => {
    // When each arm reached the program (on the test's clock).
    const armedAt: number[] = [];
    armReply = () => {
      armedAt.push(performance.now());
      return ok({ armed: true, vibeCodingEnabled: true, lifetimeMs });
    };
    presentation.mode = "agent";
    await showIn(locale);
    expect(armed()).toEqual([replyKeys]);
    // Ten lifetimes open: at every look the offer is shown and the last arm is younger than the
    // lifetime, so a hold then still finds it armed.
    for (let look = 0; look < 16; ++look) {
      await pass(lifetimeMs * 0.6);
      expect(performance.now() - armedAt[armedAt.length - 1]).toBeLessThan(lifetimeMs);
      expect(text(".companion-continuation")).toBe(pageTexts[locale].companion.continueByVoice);
    }
    expect(armed().length).toBeGreaterThan(10);
    expect(new Set(armed().map((keys) => JSON.stringify(keys)))).toEqual(new Set([JSON.stringify(replyKeys)]));
    expect(cleared()).toEqual([]);
  });

  it("arms nothing again while a press carries it out, and again once the press hands it back", async () => {
    armReply = () => ok({ armed: true, vibeCodingEnabled: true, lifetimeMs });
    presentation.mode = "agent";
    await show();
    await state({ status: "preparing" });
    await pass(lifetimeMs * 2);
    expect(armed()).toEqual([replyKeys]);
    await state({ status: "armed", outcome: "cancelled" });
    await pass(10);
    expect(armed()).toEqual([replyKeys, replyKeys]);
    expect(text(".companion-continuation")).toBe(voiceContinuationHint);
  });

  const noAnswer = () => held<Reply>().promise;
  // Under a Voice coding shortcut that starts on a press, the panel says what a press does.
  const notArmed = (vibeCodingEnabled: boolean, vibeCodingTrigger: string) => () =>
    ok({ armed: false, vibeCodingEnabled, vibeCodingTrigger, lifetimeMs });
  it.each([
    ["en", "a press holds it", "hold", notArmed(true, "hold"), "continuationLapsed"],
    ["zh", "a press holds it", "hold", notArmed(true, "hold"), "continuationLapsed"],
    ["en", "no Voice coding shortcut is left", "hold", notArmed(false, "hold"), "continuationNoShortcut"],
    ["zh", "no Voice coding shortcut is left", "hold", notArmed(false, "hold"), "continuationNoShortcut"],
    ["en", "the program does not answer", "hold", noAnswer, "continuationLapsed"],
    ["zh", "the program does not answer", "hold", noAnswer, "continuationLapsed"],
    ["en", "a press holds it", "press", notArmed(true, "press"), "continuationLapsedPress"],
    ["zh", "a press holds it", "press", notArmed(true, "press"), "continuationLapsedPress"],
    ["en", "the program does not answer", "press", noAnswer, "continuationLapsedPress"],
    ["zh", "the program does not answer", "press", noAnswer, "continuationLapsedPress"],
  ] as const)("says what a hold or a press does once it cannot arm it again (%s, %s, %s)", async (locale, _, trigger, again, said) => {
    armReply = () => ok({ armed: true, vibeCodingEnabled: true, vibeCodingTrigger: trigger, lifetimeMs });
    presentation.mode = "agent";
    await showIn(locale);
    expect(text(".companion-continuation")).toBe(
      trigger === "press" ? pageTexts[locale].companion.pressToContinue : pageTexts[locale].companion.continueByVoice,
    );
    armReply = again;
    await pass(lifetimeMs * 0.6);
    expect(armed()).toHaveLength(2);
    await pass(lifetimeMs * 0.5);
    expect(text(".companion-continuation")).toBe(pageTexts[locale].companion[said]);
    // It stays said, and nothing more is armed for an offer no longer shown.
    await pass(lifetimeMs * 3);
    expect(armed()).toHaveLength(2);
    expect(text(".companion-continuation")).toBe(pageTexts[locale].companion[said]);
  });
});

// After the continuation's "ready" the polish start may end before its turn starts: signed out,
// the polish model or the speech engine not ready (each told as an error), or the shortcut let go
// at once (told nothing). The program's events in its order: the page drops its tie to the agent
// on the failed state, so the next turn of any shortcut names no agent.
describe("a continuation whose start fails after ready", () => {
  const ready = [
    ["completion-continuation-state", { status: "preparing", outcome: null }],
    ["completion-continuation-state", { status: "ready", outcome: "ready_for_voice" }],
  ] as const;
  const failed = ["completion-continuation-state", { status: "failed", outcome: "cancelled" }] as const;
  const error = (message: string) => ["voice-input-error", { message, sourceWindow: "floater", surfaceGeneration: "" }] as const;
  it.each([
    ["signed out", [error("请先登录后再使用语音输入")]],
    ["the polish model not ready", [error("Configure an AI Voice LLM provider and model before using AI polish.")]],
    ["the speech engine not ready", [error("Voice engine is starting")]],
    ["the shortcut released at entry", []],
  ] as const)("names no agent for the next turn (%s)", async (_, told) => {
    presentation.mode = "agent";
    await show();
    for (const [name, payload] of [...ready, ...told, failed]) {
      if (name === "completion-continuation-state") await state(payload);
      else await shell.emit(name, payload);
    }
    expect(q(".companion-answering")).toBeNull();
    await shell.emit("voice-input-starting", { surfaceGeneration: "9", mode: "polish", sourceWindow: "floater" });
    expect(q(".companion-answering")).toBeNull();
    await shell.emit("manual-delivery-ready", { surfaceGeneration: "9", text: "words", sourceWindow: "floater", confirmable: true, keysHeld: true });
    expect(q(".companion-pending-destination")).toBeNull();
    expect(text(".companion-pending-hint")).toBe("Enter inserts · Esc dismisses");
  });
});
