import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Companion, pendingKeysHint } from "../../src/pages/Companion";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { resetForTest } from "../../src/lib/ipc";
import { act } from "react";
import { voiceFailureCases } from "./support/voice_failures";
import { cleanUp, installShell, ok, q, render, settle, text } from "./support/stand_in_shell";

// The floater between turns: each turn starts clean, a failure is told for a few seconds (or until
// clicked), and a waiting result says which keys answer it while they do.
describe("companion turns", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  const voiceShell = (more: Record<string, () => ReturnType<typeof ok>> = {}) =>
    installShell({
      get_pet_floating_presentation: () => ok({ mode: "voice", reason: "voice", revision: 2 }),
      dismiss_voice_floater_lifecycle: () => ok(true),
      ...more,
    });

  it("shows Listening… on the second turn, not the first turn's text or failure", async () => {
    for (const [event, payload] of [
      ["voice-input-partial", { text: "first turn words" }],
      ["voice-input-error", { surfaceGeneration: "3", message: "ASR error: connection error: Connection refused" }],
    ] as const) {
      const s = voiceShell();
      await render(<Companion bridge={nativeSectionBridge} />);
      await settle();
      await s.emit(event, payload);
      expect(text(".companion-voice")).not.toBe("Listening…");
      await s.emit("voice-input-starting", { surfaceGeneration: "4" });
      expect(text(".companion-voice")).toBe("Listening…");
      cleanUp();
    }
  });

  // The program keeps a floater it opens off the screen until the page has drawn it at the
  // window's new size: the page tells each presentation it drew, with the size it drew it at, and
  // again when the window's size reaches it later.
  // A dictation's polish: while the polished words stream in, the floater says it polishes (only
  // for the turn it shows), until the polish ends, done or failed.
  it.each(["en", "zh"] as const)("says it polishes the turn's text while the polish runs (%s)", async (locale) => {
    for (const end of ["polish-done", "polish-error"] as const) {
      const s = voiceShell();
      const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
      await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
      await settle();
      await s.emit("voice-input-starting", { surfaceGeneration: "5" });
      await s.emit("polish-started", { surfaceGeneration: "4" });
      expect(q(".companion-polishing")).toBeNull();
      await s.emit("polish-started", { surfaceGeneration: "5" });
      await s.emit("voice-input-partial", { surfaceGeneration: "5", text: "Polished wo", streamKind: "polish" });
      expect(text(".companion-polishing")).toBe(locale === "zh" ? "正在润色…" : "Polishing…");
      expect(text(".companion-voice")).toContain("Polished wo");
      await s.emit(end, { surfaceGeneration: "5", text: "Polished words.", message: "overloaded" });
      expect(q(".companion-polishing")).toBeNull();
      cleanUp();
    }
  });

  it("tells the program each presentation it drew and the size it drew it at", async () => {
    const s = voiceShell();
    const told: Array<{ mode: string; revision: number; width: number; height: number }> = [];
    const frames = () => act(async () => await new Promise((done) => setTimeout(done, 120)));
    await render(<Companion bridge={nativeSectionBridge} presentationDrawn={async (shown) => void told.push(shown)} />);
    await settle();
    await frames();
    await s.emit("pet-floating-presentation-requested", { mode: "voice", reason: "voice", revision: 7 });
    expect(text(".companion-voice")).toBe("Listening…");
    await frames();
    expect(told.at(-1)).toEqual({ mode: "voice", revision: 7, width: window.innerWidth, height: window.innerHeight });
    const before = told.length;
    await act(async () => {
      Object.defineProperty(window, "innerWidth", { configurable: true, value: 404 });
      Object.defineProperty(window, "innerHeight", { configurable: true, value: 248 });
      window.dispatchEvent(new Event("resize"));
    });
    await frames();
    expect(told.slice(before)).toEqual([{ mode: "voice", revision: 7, width: 404, height: 248 }]);
  });

  it("closes a failure after a few seconds, or at once when clicked, through the floater's dismissal", async () => {
    for (const way of ["timeout", "close_button", "escape"] as const) {
      const s = voiceShell();
      await render(<Companion bridge={nativeSectionBridge} errorLinger={way === "timeout" ? 20 : 600_000} />);
      await settle();
      await s.emit("voice-input-error", { surfaceGeneration: "9", message: "Sign in to dictate" });
      expect(text(".companion-failure")).toBe("Sign in to dictate");
      await act(async () => {
        if (way === "timeout") await new Promise((done) => setTimeout(done, 100));
        if (way === "close_button") q<HTMLElement>(".companion-failure")!.click();
        if (way === "escape") window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      });
      expect(q(".companion-failure")).toBeNull();
      expect(s.calls("dismiss_voice_floater_lifecycle").map((c) => c.args)).toEqual([
        { expectedSurfaceGeneration: "9", reason: way },
      ]);
      cleanUp();
    }
  });

  it("leads a failure it knows with its own sentence in the page's language, the program's text below", async () => {
    const s = voiceShell();
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? "zh-CN" : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
    await settle();
    await s.emit("voice-input-error", { surfaceGeneration: "2", message: "请先登录后再使用语音输入" });
    expect(text(".companion-failure-lead")).toBe("请先登录再听写");
    expect(text(".companion-failure-detail")).toBe("请先登录后再使用语音输入");
    await s.emit("locale-changed", "en");
    expect(text(".companion-failure-lead")).toBe("Sign in to dictate");
    await s.emit("voice-input-error", { surfaceGeneration: "3", message: "ASR error: connection error: Connection refused" });
    expect(text(".companion-failure-lead")).toBe("The speech service cannot be reached");
  });

  // A hold of a voice shortcut while a result waits records nothing: the program says so with the
  // waiting result's generation, and the floater tells it above the result for a few seconds in
  // the page's language. The kept turn's own reason stays, the result is not dismissed, and it
  // still goes in by Insert.
  // The notices above a waiting result keep the room they took: when the refused hold's notice
  // goes, the result and its choices stay where the pointer found them; another result starts anew.
  it("keeps the choices of a waiting result in their place when a notice above them goes", async () => {
    // Each notice drawn 20 px under the one before it, as the web view stacks them.
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const box = this.parentElement?.classList.contains("companion-pending-notices") ? this.parentElement : null;
      const bottom = box ? ([...box.children].indexOf(this) + 1) * 20 : 0;
      return { top: 0, bottom, left: 0, right: 0, width: 0, height: bottom, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
    });
    try {
      const s = voiceShell();
      await render(<Companion bridge={nativeSectionBridge} errorLinger={40} />);
      await settle();
      const polishFailed = voiceFailureCases.find((c) => c.kind === "polish failed")!;
      await s.emit("manual-delivery-ready", { surfaceGeneration: "5", text: "kept words", confirmable: true });
      await s.emit("voice-input-error", { surfaceGeneration: "5", message: polishFailed.native });
      const room = () => q<HTMLElement>(".companion-pending-notices")?.style.minHeight ?? null;
      expect(room()).toBe("20px");
      await s.emit("voice-input-error", {
        surfaceGeneration: "5",
        sourceWindow: "floater",
        message: "Nothing was recorded: a result waits on the floater; insert, copy or dismiss it first",
      });
      expect(q(".companion-pending-refused")).not.toBeNull();
      expect(room()).toBe("40px");
      await act(async () => void (await new Promise((done) => setTimeout(done, 100))));
      expect(q(".companion-pending-refused")).toBeNull();
      expect(room()).toBe("40px");
      // The next result keeps only its own notices' room.
      await s.emit("manual-delivery-ready", { surfaceGeneration: "6", text: "next words", confirmable: true });
      await settle();
      expect(text(".companion-pending-text")).toBe("next words");
      const own = q(".companion-pending-notices")!.children.length;
      expect(own).toBeLessThan(2);
      expect(room()).toBe(own === 0 ? null : "20px");
    } finally {
      rect.mockRestore();
    }
  });

  it.each(["en", "zh"] as const)("tells a hold refused for a waiting result above it, and the result stays (%s)", async (locale) => {
    const s = voiceShell({ confirm_pending_floater_result: () => ok(true) });
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} errorLinger={40} />);
    await settle();
    const polishFailed = voiceFailureCases.find((c) => c.kind === "polish failed")!;
    await s.emit("manual-delivery-ready", { surfaceGeneration: "5", text: "kept words", confirmable: true });
    await s.emit("voice-input-error", { surfaceGeneration: "5", message: polishFailed.native });
    const refusal = {
      surfaceGeneration: "5",
      sourceWindow: "floater",
      message: "Nothing was recorded: a result waits on the floater; insert, copy or dismiss it first",
    };
    const said =
      locale === "zh" ? "未录音：请先插入、复制或关闭等待中的文字" : "Nothing was recorded: insert, copy or dismiss the waiting text first";
    for (let hold = 0; hold < 2; ++hold) {
      await s.emit("voice-input-error", refusal);
      expect(text(".companion-pending-refused")).toBe(said);
      expect(text(".companion-pending-reason")).toBe(polishFailed.floater[locale]);
      expect(text(".companion-pending-text")).toBe("kept words");
      await act(async () => void (await new Promise((done) => setTimeout(done, 100))));
      expect(q(".companion-pending-refused")).toBeNull();
    }
    expect(text(".companion-pending-reason")).toBe(polishFailed.floater[locale]);
    expect(text(".companion-pending-text")).toBe("kept words");
    expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);
    await act(async () => q<HTMLButtonElement>("button[name=pendingConfirm]")!.click());
    await settle();
    expect(s.calls("confirm_pending_floater_result").map((c) => c.args)).toEqual([{ expectedSurfaceGeneration: "5" }]);
    expect(q(".companion-pending")).toBeNull();
  });

  // A hold of the shortcut over its waiting result edits it: the text stays in view while the user
  // says how to change it and while the model revises it; the revision then waits, said to be one,
  // or the earlier text waits again with the failure above it.
  it.each([
    ["en", false],
    ["en", true],
    ["zh", false],
    ["zh", true],
  ] as const)("keeps the waiting text in view while a hold edits it, and says how it ended (%s, fails %s)", async (locale, fails) => {
    const s = voiceShell({ confirm_pending_floater_result: () => ok(true), copy_pending_floater_result: () => ok(true) });
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
    await settle();
    const words = {
      en: { prompt: "Say how to change this text", revising: "Revising…", revised: "Revised as you said" },
      zh: { prompt: "请说出要怎样修改这段文字", revising: "正在修改…", revised: "已按你说的修改" },
    }[locale];
    const waiting = { surfaceGeneration: "5", text: "Polished zephyr note", sourceWindow: "floater", confirmable: true };
    await s.emit("manual-delivery-ready", waiting);
    const starting = { surfaceGeneration: "6", mode: "polish", sourceWindow: "floater", sourceActionId: "polish", templateId: "casual", targetLanguage: null };
    await s.emit("voice-input-starting", { ...starting, resultRevision: true });
    expect(text(".companion-editing-prompt")).toBe(words.prompt);
    expect(text(".companion-pending-text")).toBe("Polished zephyr note");
    expect(q(".companion-pending-choices")).toBeNull();
    await s.emit("voice-input-started", { surfaceGeneration: "6" });
    await s.emit("voice-input-partial", { surfaceGeneration: "6", text: "shout it" });
    expect(text(".companion-editing-instruction")).toBe("shout it");
    await s.emit("voice-input-processing", { surfaceGeneration: "6", sourceWindow: "floater" });
    await s.emit("voice-input-done", { surfaceGeneration: "6", text: "shout it in capitals", sourceWindow: "floater", committedToTarget: false });
    expect(text(".companion-editing-prompt")).toBe(words.revising);
    expect(text(".companion-pending-text")).toBe("Polished zephyr note");
    const now = fails ? "Polished zephyr note" : "POLISHED ZEPHYR NOTE";
    if (!fails) await s.emit("voice-input-done", { surfaceGeneration: "6", text: now, sourceWindow: "floater", committedToTarget: false });
    await s.emit("manual-delivery-ready", { ...waiting, surfaceGeneration: "6", text: now });
    if (fails) {
      const failed = voiceFailureCases.find((c) => c.kind === "revision failed")!;
      await s.emit("voice-input-error", { surfaceGeneration: "6", sourceWindow: "floater", message: failed.native });
      expect(text(".companion-pending-reason")).toBe(failed.floater[locale]);
      expect(q(".companion-pending-revised")).toBeNull();
    } else {
      expect(text(".companion-pending-revised")).toBe(words.revised);
      expect(q(".companion-pending-reason")).toBeNull();
      // A copy shows the same result again, still said to be revised.
      await act(async () => q<HTMLButtonElement>("button[name=pendingCopy]")!.click());
      await s.emit("manual-delivery-ready", { ...waiting, surfaceGeneration: "6", text: now, copiedToClipboard: true });
      expect(text(".companion-pending-revised")).toBe(words.revised);
    }
    expect(q(".companion-editing-prompt")).toBeNull();
    expect(text(".companion-pending-text")).toBe(now);
    await act(async () => q<HTMLButtonElement>("button[name=pendingConfirm]")!.click());
    await settle();
    expect(s.calls("confirm_pending_floater_result").map((c) => c.args)).toEqual([{ expectedSurfaceGeneration: "6" }]);
    // The next turn, an ordinary one, shows nothing of the edit.
    await s.emit("voice-input-starting", { ...starting, surfaceGeneration: "7", resultRevision: false });
    expect(text(".companion-voice")).toBe(locale === "zh" ? "正在聆听…" : "Listening…");
  });

  // A delivery that failed: the floater says the text was not typed (or, where the window took it
  // and showed no sign of it, that it may not have been) and where it is, in the page's language,
  // with the text and its Copy and Dismiss (no Insert); the next turn starts clean.
  it.each([
    ["en", true, false, "Not typed into the window: the text is on the clipboard", ["Copy", "Dismiss"]],
    ["en", false, false, "Not typed into the window: copy the text from here", ["Copy", "Dismiss"]],
    ["zh", true, false, "未输入到窗口：文字已在剪贴板上", ["复制", "关闭"]],
    ["zh", false, false, "未输入到窗口：请从这里复制文字", ["复制", "关闭"]],
    ["en", true, true, "May not have been typed into the window: the text is on the clipboard", ["Copy", "Dismiss"]],
    ["en", false, true, "May not have been typed into the window: copy the text from here", ["Copy", "Dismiss"]],
    ["zh", true, true, "可能未输入到窗口：文字已在剪贴板上", ["复制", "关闭"]],
    ["zh", false, true, "可能未输入到窗口：请从这里复制文字", ["复制", "关闭"]],
  ] as const)("tells in %s that a failed delivery typed nothing (copied %s, maybe typed %s)", async (locale, copied, maybe, said, choices) => {
    const s = voiceShell({ copy_pending_floater_result: () => ok(true), cancel_pending_floater_result: () => ok(true) });
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
    await settle();
    await s.emit("voice-input-done", { surfaceGeneration: "8", text: "echo whole", sourceWindow: "floater", committedToTarget: false });
    await s.emit("manual-delivery-ready", {
      surfaceGeneration: "8",
      text: "echo whole",
      sourceWindow: "floater",
      copiedToClipboard: copied,
      templateId: null,
      confirmable: false,
      deliveryStatus: "failed",
      keysHeld: false,
      mayHaveBeenTyped: maybe,
    });
    expect(text(".companion-undelivered .companion-pending-reason")).toBe(said);
    expect(text(".companion-undelivered .companion-pending-text")).toBe("echo whole");
    expect([...document.querySelectorAll(".companion-pending-choices button")].map((b) => b.textContent)).toEqual(choices);
    await act(async () => q<HTMLButtonElement>("button[name=pendingCopy]")!.click());
    await settle();
    expect(s.calls("copy_pending_floater_result").map((c) => c.args)).toEqual([{ expectedSurfaceGeneration: "8" }]);
    expect(text(".companion-pending-note")).toBe(locale === "zh" ? "已复制" : "Copied");
    await act(async () => q<HTMLButtonElement>("button[name=pendingDismiss]")!.click());
    await settle();
    expect(s.calls("cancel_pending_floater_result").map((c) => c.args)).toEqual([{ expectedSurfaceGeneration: "8" }]);
    expect(q(".companion-undelivered")).toBeNull();
    await s.emit("manual-delivery-ready", { surfaceGeneration: "8", text: "echo whole", confirmable: false, deliveryStatus: "failed" });
    await s.emit("voice-input-starting", { surfaceGeneration: "9" });
    expect(q(".companion-undelivered")).toBeNull();
    expect(text(".companion-voice")).toBe(locale === "zh" ? "正在聆听…" : "Listening…");
  });

  // Once another key gave Enter and Escape back, the hint says what inserts the result now. Each
  // telling of the result says which holds: a copy after the keys went back, a showing again that
  // took them anew, and a page that loads again while the result waits with its keys given back.
  it.each([
    ["en", "Enter inserts · Esc dismisses", "Click Insert to insert it · Enter and Esc type in your window again"],
    ["zh", "Enter 插入 · Esc 关闭", "点击“插入”插入 · Enter 和 Esc 已交还给你的窗口"],
  ] as const)("says Enter inserts while the result holds the keys, and what inserts it once they are given back (%s)", async (locale, held, given) => {
    const s = voiceShell();
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
    await settle();
    const kept = { surfaceGeneration: "7", text: "Polished.", sourceWindow: "floater", copiedToClipboard: false, templateId: "casual", deliveryStatus: "pending", confirmable: true, keysHeld: true };
    await s.emit("manual-delivery-ready", kept);
    expect(text(".companion-pending-hint")).toBe(held);
    await s.emit("voice-result-keys-released", { surfaceGeneration: "6" });
    expect(text(".companion-pending-hint")).toBe(held);
    await s.emit("voice-result-keys-released", { surfaceGeneration: "7" });
    expect(text(".companion-pending-hint")).toBe(given);
    expect(text(".companion-pending-text")).toBe("Polished.");
    await s.emit("manual-delivery-ready", { ...kept, copiedToClipboard: true, keysHeld: false });
    expect(text(".companion-pending-hint")).toBe(given);
    // Shown again, the same result took its keys anew.
    await s.emit("manual-delivery-ready", kept);
    expect(text(".companion-pending-hint")).toBe(held);
    // A new result holds the keys too.
    await s.emit("manual-delivery-ready", { ...kept, surfaceGeneration: "8", text: "Next." });
    expect(text(".companion-pending-hint")).toBe(held);

    // The page loads again while a result waits with its keys given back: the first telling it
    // hears says so, and Enter is not offered.
    cleanUp();
    resetForTest();
    const again = voiceShell();
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
    await settle();
    await again.emit("manual-delivery-ready", { ...kept, surfaceGeneration: "8", text: "Next.", keysHeld: false });
    expect(text(".companion-pending-text")).toBe("Next.");
    expect(text(".companion-pending-hint")).toBe(given);
  });

  it("offers a waiting result's choices and keys in the page's language", async () => {
    const s = voiceShell();
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? "zh-CN" : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
    await settle();
    await s.emit("manual-delivery-ready", { surfaceGeneration: "5", text: "你好", confirmable: true, keysHeld: true });
    const choices = () => [...document.querySelectorAll(".companion-pending-choices button")].map((b) => b.textContent);
    expect(choices()).toEqual(["插入", "复制", "关闭"]);
    expect(text(".companion-pending-hint")).toBe("Enter 插入 · Esc 关闭");
    await s.emit("locale-changed", "en");
    expect(choices()).toEqual(["Insert", "Copy", "Dismiss"]);
  });

  it.each([
    ["zh", true, "已复制"],
    ["zh", false, "没有可复制的内容"],
    ["en", true, "Copied"],
    ["en", false, "Nothing to copy"],
  ] as const)("says in %s what a copy of the waiting result did (copied %s)", async (locale, copied, said) => {
    const s = voiceShell({ copy_pending_floater_result: () => ok(copied) });
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
    await settle();
    await s.emit("manual-delivery-ready", { surfaceGeneration: "5", text: "你好", confirmable: true });
    await act(async () => q<HTMLButtonElement>("button[name=pendingCopy]")!.click());
    await settle();
    expect(text(".companion-pending-note")).toBe(said);
    expect(text(".companion-pending-text")).toBe("你好");
  });

  // A newer start that fails before it starts (here: signed out) while an older result waits: the
  // failure is told above the result for its few seconds, or until clicked or Escape, and then
  // only its line goes. The result stays for the user's choice, and the failed turn's dismissal
  // is not asked for, since it would hide the floater with the result on it.
  it.each((["timeout", "close_button", "escape"] as const).flatMap((way) => [["en", way] as const, ["zh", way] as const]))(
    "tells another turn's failure above a waiting result, then drops only the failure (%s, %s)",
    async (locale, way) => {
      const s = voiceShell({ cancel_pending_floater_result: () => ok(true) });
      const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
      await render(<Companion bridge={nativeSectionBridge} localApi={localApi} errorLinger={way === "timeout" ? 20 : 600_000} />);
      await settle();
      await s.emit("manual-delivery-ready", { surfaceGeneration: "5", text: "kept words", confirmable: true });
      await s.emit("voice-input-error", { surfaceGeneration: "6", message: "请先登录后再使用语音输入" });
      expect(text(".companion-pending-failure")).toBe(locale === "zh" ? "请先登录再听写" : "Sign in to dictate");
      expect(q(".companion-pending-reason")).toBeNull();
      expect(text(".companion-pending-text")).toBe("kept words");
      await act(async () => {
        if (way === "timeout") await new Promise((done) => setTimeout(done, 100));
        if (way === "close_button") q<HTMLElement>(".companion-pending-failure")!.click();
        if (way === "escape") window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      });
      expect(q(".companion-pending-failure")).toBeNull();
      expect(text(".companion-pending-text")).toBe("kept words");
      expect(q(".companion-failure")).toBeNull();
      expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);
      // Long after the failure's time the result still waits, and goes by the user's choice.
      await act(async () => void (await new Promise((done) => setTimeout(done, 100))));
      expect(text(".companion-pending-text")).toBe("kept words");
      await act(async () => q<HTMLButtonElement>("button[name=pendingDismiss]")!.click());
      await settle();
      expect(s.calls("cancel_pending_floater_result").map((c) => c.args)).toEqual([{ expectedSurfaceGeneration: "5" }]);
      expect(q(".companion-pending")).toBeNull();
      expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);
    },
  );

  // Of a native text in parts, only the part in the page's language stands under the lead: the
  // signed-out hold's English label on the Chinese floater, a missing keyflow's id on either.
  it.each([
    ["zh", "Failed to build ASR config: 请先登录后再使用语音输入", "请先登录再听写", "请先登录后再使用语音输入"],
    ["en", "Failed to build ASR config: 请先登录后再使用语音输入", "Sign in to dictate", null],
    ["zh", "Keyflow not found: keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b", "此按键运行的按键流程已被删除", null],
    ["en", "Keyflow not found: keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b", "The keyflow this key runs was deleted",
      "Keyflow not found: keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b"],
  ] as const)("on the %s floater, %s is led by its sentence with only its own language below", async (locale, native, lead, detail) => {
    const s = voiceShell();
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
    await settle();
    await s.emit("voice-input-error", { surfaceGeneration: "5", message: native });
    expect(text(".companion-failure-lead")).toBe(lead);
    if (detail === null) expect(q(".companion-failure-detail")).toBeNull();
    else expect(text(".companion-failure-detail")).toBe(detail);
    if (locale === "zh") expect(q(".companion-failure")!.textContent).not.toMatch(/[A-Za-z]/);
  });

  it.each(voiceFailureCases.flatMap((c) => [["en", c] as const, ["zh", c] as const]))(
    "leads each kind of failure with its own sentence (%s: %o)",
    async (locale, c) => {
      const s = voiceShell();
      const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
      await render(<Companion bridge={nativeSectionBridge} localApi={localApi} />);
      await settle();
      await s.emit("voice-input-error", { surfaceGeneration: "5", message: c.native });
      expect(text(".companion-failure-lead")).toBe(c.floater[locale]);
      // The program's text below the lead only where it is written in the page's language.
      const chinese = /[\u4e00-\u9fff]/.test(c.native);
      if (chinese === (locale === "zh") && !c.leadSaysAll) expect(text(".companion-failure-detail")).toBe(c.native);
      else expect(q(".companion-failure-detail")).toBeNull();
    },
  );

  // The program stages the kept text, then tells the failure; either order leaves the result
  // waiting, told with its reason, long after a failure alone would have gone.
  it.each([
    ["result first", ["manual-delivery-ready", "voice-input-error"]],
    ["failure first", ["voice-input-error", "manual-delivery-ready"]],
  ] as const)("keeps a result staged after a failure until the user chooses (%s)", async (_name, order) => {
    for (const locale of ["en", "zh"] as const) {
      const s = voiceShell({ confirm_pending_floater_result: () => ok(true) });
      const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
      await render(<Companion bridge={nativeSectionBridge} localApi={localApi} errorLinger={20} />);
      await settle();
      const polishFailed = voiceFailureCases.find((c) => c.kind === "polish failed")!;
      const payloads = {
        "manual-delivery-ready": { surfaceGeneration: "8", text: "zephyr quokka dictated", sourceWindow: "floater", confirmable: true },
        "voice-input-error": { surfaceGeneration: "8", message: polishFailed.native },
      };
      for (const event of order) await s.emit(event, payloads[event]);
      await act(async () => {
        await new Promise((done) => setTimeout(done, 200));
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      });
      expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);
      expect(text(".companion-pending-text")).toBe("zephyr quokka dictated");
      expect(text(".companion-pending-reason")).toBe(polishFailed.floater[locale]);
      expect(q(".companion-failure")).toBeNull();
      await act(async () => q<HTMLButtonElement>("button[name=pendingConfirm]")!.click());
      await settle();
      expect(s.calls("confirm_pending_floater_result").map((c) => c.args)).toEqual([{ expectedSurfaceGeneration: "8" }]);
      expect(q(".companion-pending")).toBeNull();
      expect(q(".companion-failure")).toBeNull();
      expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);
      cleanUp();
    }
  });

  // A turn that recognised nothing: the floater says so in the page's words for its few seconds
  // and then asks for its own dismissal, as a failure does. A cancelled turn, whose floater the
  // program already closed, says nothing.
  it.each([
    ["en", "an empty final text", "No result: nothing was recognised."],
    ["zh", "an empty final text", "没有结果：未识别到内容。"],
    ["en", "a polish that made nothing", "No result: nothing was recognised."],
    ["zh", "a polish that made nothing", "没有结果：未识别到内容。"],
  ] as const)("tells on the %s floater that %s recognised nothing, then lets it go", async (locale, end, said) => {
    const s = voiceShell();
    const localApi = { call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} errorLinger={40} />);
    await settle();
    await s.emit("voice-input-starting", { surfaceGeneration: "4", mode: "voice", sourceWindow: "floater" });
    await s.emit("voice-input-started", { surfaceGeneration: "4", mode: "voice", activation: "ptt", sourceWindow: "floater" });
    if (end === "an empty final text")
      await s.emit("voice-input-done", { surfaceGeneration: "4", text: "", sourceWindow: "floater", committedToTarget: false });
    else await s.emit("voice-input-no-result", null);
    expect(text(".companion-no-result")).toBe(said);
    expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);
    await act(async () => void (await new Promise((done) => setTimeout(done, 120))));
    expect(q(".companion-no-result")).toBeNull();
    expect(s.calls("dismiss_voice_floater_lifecycle").map((c) => c.args)).toEqual([{ expectedSurfaceGeneration: "4", reason: "timeout" }]);
  });

  it("says nothing of a cancelled turn, whose floater the program closed before its empty end", async () => {
    const s = voiceShell();
    await render(<Companion bridge={nativeSectionBridge} errorLinger={40} />);
    await settle();
    await s.emit("voice-input-starting", { surfaceGeneration: "4", mode: "voice", sourceWindow: "floater" });
    await s.emit("voice-floater-dismissed", { surfaceGeneration: "4" });
    await s.emit("voice-input-done", { surfaceGeneration: "4", text: "", sourceWindow: "floater", committedToTarget: false });
    expect(q(".companion-no-result")).toBeNull();
    await act(async () => void (await new Promise((done) => setTimeout(done, 120))));
    expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);
  });
});

// The collapsed pet under the pointer: a press drags it only once the pointer has moved with the
// button down; a click asks the window manager for no move, so the next click reaches the mark.
describe("the collapsed pet", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  const at = (type: string, x: number, y: number, on: EventTarget) =>
    act(async () => void on.dispatchEvent(new MouseEvent(type, { bubbles: true, screenX: x, screenY: y, button: 0 })));

  it.each([
    ["a click asks for no window move", [] as [number, number][], 0],
    ["a press that trembles by 3 px asks for no window move", [[1583, 1023]] as [number, number][], 0],
    ["a press moved 10 px asks for one window move", [[1582, 1023], [1590, 1030]] as [number, number][], 1],
  ])("%s", async (_, moves, drags) => {
    const s = installShell({
      get_pet_floating_presentation: () => ok({ mode: "collapsed", reason: "status", revision: 1 }),
      "plugin:window|start_dragging": () => ok(null),
    });
    await render(<Companion bridge={nativeSectionBridge} />);
    await settle();
    const pet = q<HTMLElement>(".companion-pet")!;
    await at("pointerdown", 1580, 1020, pet);
    for (const [x, y] of moves) await at("pointermove", x, y, window);
    await at("pointerup", moves.at(-1)?.[0] ?? 1580, moves.at(-1)?.[1] ?? 1020, window);
    // Later moves with the button up drag nothing.
    await at("pointermove", 1500, 900, window);
    expect(s.calls("plugin:window|start_dragging").length).toBe(drags);
  });
});
