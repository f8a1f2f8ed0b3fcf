import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { VoicePanel } from "../../src/pages/VoicePanel";
import { LocaleContext, pageTexts, TextsContext } from "../../src/lib/texts";
import { resetForTest } from "../../src/lib/ipc";
import { voiceFailureCases } from "./support/voice_failures";
import { cleanUp, click, installShell, ok, q, refused, render, text, button, type Answer } from "./support/stand_in_shell";

const signedOut = { authenticated: false, user: null, tokenExpiresAt: null };
const signedIn = { authenticated: true, user: { id: "u1", name: null, email: "ada@example.com", image: null }, tokenExpiresAt: null };
const panel = () => q(".voice-panel")!;

function shell(engine: unknown, more: Record<string, Answer> = {}) {
  return installShell({
    get_voice_engine_status: () => ok(engine),
    get_orvane_account_state: () => ok(signedIn),
    ...more,
  });
}

// The section with a ready engine, in `locale`'s language.
async function renderIn(locale: "en" | "zh", failureLinger?: number) {
  const s = shell({ status: "ready", message: null });
  await render(
    <LocaleContext.Provider value={locale}>
      <TextsContext.Provider value={pageTexts[locale]}>
        <VoicePanel failureLinger={failureLinger} />
      </TextsContext.Provider>
    </LocaleContext.Provider>,
  );
  return s;
}

describe("voice section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it.each([
    [{ status: "ready", message: null }, "ready", "Ready", false],
    [{ status: "loading", message: null }, "loading", "Starting…", false],
    [{ status: "unknown", message: null }, "unknown", "Not started yet", true],
    [{ status: "error", message: "model files missing" }, "error", "Failed to start", true],
  ])("shows the engine status read at load: %j", async (status, shown, words, retry) => {
    const s = shell(status);
    await render(<VoicePanel />);
    expect(panel().dataset.engine).toBe(shown);
    expect(text(".voice-engine-status")).toBe(words);
    expect(button("retry") !== null).toBe(retry);
    expect(text(".voice-engine-message")).toBe(status.message);
    for (const event of ["startup-service-changed", "voice-input-error", "voice-input-done", "voice-input-starting"])
      expect(s.listening(event)).toHaveLength(1);
  });

  it.each([
    ["en", "The voice shortcut types the text and presses Enter", "A polished result waits on the floater"],
    ["zh", "语音快捷键会输入文字并按下回车", "润色后的结果在浮窗上等待"],
  ] as const)("says that the voice shortcut presses Enter and a polished result waits on the floater (%s)", async (locale, voice, polish) => {
    await renderIn(locale);
    const note = text(".voice-shortcut-note") ?? "";
    expect(note).toContain(voice);
    expect(note).toContain(polish);
    expect(note).not.toMatch(/does not press Enter|不按回车/);
  });

  it("retries a failed engine, then follows the start-up service of the voice engine only", async () => {
    let engine: unknown = { status: "error", message: "model files missing" };
    const s = shell(null, {
      get_voice_engine_status: () => ok(engine),
      init_voice_engine: () => {
        engine = { status: "ready", message: null };
        return ok(null);
      },
    });
    await render(<VoicePanel />);
    await click("retry");
    expect(s.calls("init_voice_engine")).toHaveLength(1);
    expect(panel().dataset.engine).toBe("ready");
    expect(button("retry")).toBeNull();

    engine = { status: "error", message: "the engine stopped" };
    await s.emit("startup-service-changed", { id: "polish_templates", status: "failed" });
    expect(panel().dataset.engine).toBe("ready");
    await s.emit("startup-service-changed", { id: "voice_engine", status: "failed", message: "x" });
    expect(panel().dataset.engine).toBe("error");
    expect(text(".voice-engine-message")).toBe("the engine stopped");
  });

  it("a refused status read shows its text and a retry reads it again", async () => {
    let answer = refused("voice runtime unavailable");
    shell(null, { get_voice_engine_status: () => answer, init_voice_engine: () => ok(null) });
    await render(<VoicePanel />);
    expect(text(".voice-engine-error")).toBe("voice runtime unavailable");
    expect(text(".voice-engine-status")).toBe("Reading…");
    answer = ok({ status: "ready", message: null });
    await click("retry");
    expect(text(".voice-engine-status")).toBe("Ready");
    expect(text(".voice-engine-error")).toBeNull();
  });

  it("follows a turn from start to the delivered length", async () => {
    const s = shell({ status: "ready", message: null });
    await render(<VoicePanel />);
    expect(panel().dataset.turn).toBe("idle");
    await s.emit("voice-input-starting", { surfaceGeneration: "1", kind: "voice", sourceWindow: "main", actionId: "a" });
    expect(panel().dataset.turn).toBe("starting");
    await s.emit("voice-input-started", { surfaceGeneration: "1", mode: "ptt", activation: "hold", sourceWindow: "main" });
    await s.emit("voice-input-level", { surfaceGeneration: "1", level: 0.4, sourceWindow: "main" });
    expect(panel().dataset.turn).toBe("recording");
    expect(q<HTMLMeterElement>("meter.voice-level")!.value).toBeCloseTo(0.4);
    await s.emit("voice-input-partial", { surfaceGeneration: "1", text: "hello wor", sourceWindow: "main", streamKind: "asr" });
    expect(text(".voice-turn-text")).toBe("hello wor");
    await s.emit("voice-input-processing", { surfaceGeneration: "1", sourceWindow: "main" });
    expect(panel().dataset.turn).toBe("processing");
    expect(q("meter.voice-level")).toBeNull();
    // A level measured before the release that arrives after it leaves the turn processing.
    await s.emit("voice-input-level", { surfaceGeneration: "1", level: 0.3, sourceWindow: "main" });
    expect(panel().dataset.turn).toBe("processing");
    expect(q("meter.voice-level")).toBeNull();
    await s.emit("voice-input-done", { surfaceGeneration: "1", text: "Hello wörld.", sourceWindow: "main", committedToTarget: true });
    expect(panel().dataset.turn).toBe("done");
    expect(text(".voice-turn-delivered")).toBe("Delivered 12 characters.");
  });

  it.each([
    ["voice-input-no-result", {}, "no-result", "No result: nothing was recognised."],
    ["voice-input-done", { text: "  ", committedToTarget: false }, "no-result", "No result: nothing was recognised."],
    ["voice-input-error", { message: "Voice input needs sign-in: sign in first" }, "error", "The turn failed"],
  ])("a turn that ends with %s", async (event, payload, phase, words) => {
    const s = shell({ status: "ready", message: null });
    await render(<VoicePanel />);
    await s.emit("voice-input-starting", { surfaceGeneration: "2" });
    await s.emit(event, { surfaceGeneration: "2", sourceWindow: "main", ...payload });
    expect(panel().dataset.turn).toBe(phase);
    expect(text(".voice-turn-state")).toBe(words);
    expect(text(".voice-turn-error")).toBe("message" in payload ? payload.message : null);
  });

  // A delivery that failed after the turn finished: the section says the text was not typed, not
  // that the turn is done, and where the text is, in the page's language.
  // A window that fetched the text and showed no sign of it may hold it all the same: the section
  // says it may not have been typed, as the floater does.
  it.each([
    ["en", true, false, "Not typed into the window", "The text is on the clipboard and on the floater."],
    ["en", false, false, "Not typed into the window", "The text waits on the floater: copy it from there."],
    ["zh", true, false, "未输入到窗口", "文字已在剪贴板上，也在浮窗上。"],
    ["zh", false, false, "未输入到窗口", "文字在浮窗上等待：请从那里复制。"],
    ["en", true, true, "May not have been typed into the window", "The text is on the clipboard and on the floater."],
    ["en", false, true, "May not have been typed into the window", "The text waits on the floater: copy it from there."],
    ["zh", true, true, "可能未输入到窗口", "文字已在剪贴板上，也在浮窗上。"],
    ["zh", false, true, "可能未输入到窗口", "文字在浮窗上等待：请从那里复制。"],
  ] as const)("a turn whose text was not typed says so and where it is (%s, copied %s, may have been typed %s)", async (locale, copied, maybe, head, where) => {
    const s = await renderIn(locale);
    await s.emit("voice-input-starting", { surfaceGeneration: "4", sourceWindow: "floater" });
    await s.emit("voice-input-done", { surfaceGeneration: "4", text: "echo whole", sourceWindow: "floater", committedToTarget: false });
    await s.emit("manual-delivery-ready", {
      surfaceGeneration: "4",
      text: "echo whole",
      sourceWindow: "floater",
      copiedToClipboard: copied,
      templateId: null,
      confirmable: false,
      deliveryStatus: "failed",
      keysHeld: false,
      mayHaveBeenTyped: maybe,
    });
    expect(panel().dataset.turn).toBe("undelivered");
    expect(text(".voice-turn-state")).toBe(head);
    expect(text(".voice-turn-text")).toBe("echo whole");
    expect(text(".voice-turn-undelivered")).toBe(where);
    expect(q(".voice-turn-delivered")).toBeNull();
  });

  // A hold refused at once after a delivered turn: its failure is told alone, without the earlier
  // turn's words, and goes after a few seconds.
  it.each([
    ["en", "The voice turn failed."],
    ["zh", "语音输入失败。"],
  ] as const)("a refused hold's failure is told without another turn's words, and goes (%s)", async (locale, failed) => {
    const s = await renderIn(locale, 40);
    await s.emit("voice-input-starting", { surfaceGeneration: "6", sourceWindow: "main" });
    await s.emit("voice-input-done", { surfaceGeneration: "6", text: "Weekly report today.", sourceWindow: "main", committedToTarget: true });
    expect(panel().dataset.turn).toBe("done");
    await s.emit("voice-input-error", { surfaceGeneration: "7", sourceWindow: "main" });
    expect(panel().dataset.turn).toBe("error");
    expect(text(".voice-turn-error")).toBe(failed);
    expect(q(".voice-turn-text")).toBeNull();
    expect(q(".voice-turn-delivered")).toBeNull();
    expect(panel().textContent).not.toContain("Weekly report today.");
    await vi.waitFor(() => expect(panel().dataset.turn).toBe("idle"), { timeout: 5000 });
    expect(q(".voice-turn-error")).toBeNull();
  });

  // A hold refused while a result waits or an answer is coming, and a spoken revision that failed
  // (the earlier text waiting again, then the failure): the section goes on showing the turn that
  // waits, the notice passing beside it, never "The turn failed" over that turn's text, and once
  // the notice has gone the turn is as it was, not idle.
  const waitingResult = (generation: string, text: string) => ({
    surfaceGeneration: generation,
    text,
    sourceWindow: "floater",
    copiedToClipboard: false,
    templateId: null,
    confirmable: true,
    deliveryStatus: "awaiting_confirmation",
    keysHeld: true,
    mayHaveBeenTyped: false,
  });
  type Emit = Awaited<ReturnType<typeof renderIn>>["emit"];
  const polishWaits = async (emit: Emit) => {
    await emit("voice-input-starting", { surfaceGeneration: "6", mode: "polish", sourceWindow: "floater" });
    await emit("voice-input-started", { surfaceGeneration: "6", mode: "polish", sourceWindow: "floater" });
    await emit("manual-delivery-ready", waitingResult("6", "Weekly report today."));
  };
  const failed = (generation: string, message: string) => ({ surfaceGeneration: generation, sourceWindow: "floater", message });
  const waitsThenRefused = async (emit: Emit) => {
    await polishWaits(emit);
    await emit("voice-input-error", failed("6", "Nothing was recorded: a result waits on the floater; insert, copy or dismiss it first"));
  };
  const revisionFails = async (emit: Emit) => {
    await polishWaits(emit);
    await emit("voice-input-starting", { surfaceGeneration: "7", mode: "polish", sourceWindow: "floater", resultRevision: true });
    await emit("voice-input-started", { surfaceGeneration: "7", mode: "polish", sourceWindow: "floater" });
    await emit("voice-input-processing", { surfaceGeneration: "7", sourceWindow: "floater" });
    await emit("manual-delivery-ready", waitingResult("6", "Weekly report today."));
    const reason = "LLM API error 500: connection error: model is overloaded";
    await emit("voice-input-error", failed("6", `The revision failed; the earlier text still waits: ${reason}`));
  };
  const answerComes = async (emit: Emit) => {
    await emit("voice-input-starting", { surfaceGeneration: "8", mode: "voice", sourceWindow: "floater" });
    await emit("voice-input-partial", { surfaceGeneration: "8", text: "Weekly report today.", sourceWindow: "floater" });
    await emit("voice-input-processing", { surfaceGeneration: "8", sourceWindow: "floater" });
    await emit("ask-anything-started", { surfaceGeneration: "8" });
    await emit("voice-input-error", failed("8", "Nothing was recorded: the answer to your question is still coming"));
  };
  it.each([
    ["en", "a refused hold", waitsThenRefused, "waiting", "The result waits on the floater: Insert, Copy or Dismiss", "Nothing was recorded: a result waits on the floater; insert, copy or dismiss it first."],
    ["zh", "a refused hold", waitsThenRefused, "waiting", "结果在浮窗上等待：插入、复制或关闭", "未录音：浮窗上还有等待中的文字，请先插入、复制或关闭。"],
    ["en", "a failed revision", revisionFails, "waiting", "The result waits on the floater: Insert, Copy or Dismiss", "Revising the waiting text by voice failed"],
    ["zh", "a failed revision", revisionFails, "waiting", "结果在浮窗上等待：插入、复制或关闭", "语音修改失败，原来的文字仍在浮窗中等待插入、复制或关闭。"],
    ["en", "a hold while the answer comes", answerComes, "answering", "The assistant is answering your question on the floater…", "Nothing was recorded: the answer to your last question is still coming; it shows on the floater."],
    ["zh", "a hold while the answer comes", answerComes, "answering", "智能助手正在浮窗上回答你的问题…", "未录音：上一个问题的回答还没有出来，它会显示在浮窗上。"],
  ] as const)("%s: %s leaves the turn that waits as it was, its notice passing", async (locale, _case, events, phase, head, notice) => {
    const s = await renderIn(locale, 40);
    await events(s.emit);
    expect(panel().dataset.turn).toBe(phase);
    expect(text(".voice-turn-state")).toBe(head);
    expect(text(".voice-turn-text")).toBe("Weekly report today.");
    expect(text(".voice-turn-notice")).toContain(notice);
    expect(q(".voice-turn-error")).toBeNull();
    expect(panel().textContent).not.toContain(locale === "zh" ? pageTexts.zh.voice.phases.error : pageTexts.en.voice.phases.error);
    await vi.waitFor(() => expect(q(".voice-turn-notice")).toBeNull(), { timeout: 5000 });
    expect(panel().dataset.turn).toBe(phase);
    expect(text(".voice-turn-state")).toBe(head);
    expect(text(".voice-turn-text")).toBe("Weekly report today.");
  });

  // The failure can be told before the turn's end: the end then does not make it "Done".
  it.each([
    ["en", "Not typed into the window", "The text is on the clipboard and on the floater."],
    ["zh", "未输入到窗口", "文字已在剪贴板上，也在浮窗上。"],
  ] as const)("a failed delivery told before the turn ends stays not typed (%s)", async (locale, head, where) => {
    const s = await renderIn(locale);
    await s.emit("voice-input-starting", { surfaceGeneration: "5", sourceWindow: "floater" });
    await s.emit("manual-delivery-ready", {
      surfaceGeneration: "5",
      text: "Weekly report today.",
      sourceWindow: "floater",
      copiedToClipboard: true,
      templateId: null,
      confirmable: false,
      deliveryStatus: "failed",
    });
    await s.emit("voice-input-done", { surfaceGeneration: "5", text: "Weekly report today.", sourceWindow: "floater", committedToTarget: false });
    expect(panel().dataset.turn).toBe("undelivered");
    expect(text(".voice-turn-state")).toBe(head);
    expect(text(".voice-turn-undelivered")).toBe(where);
    expect(q(".voice-turn-delivered")).toBeNull();
  });

  // A tapped polish ends at the next tap: the program's events say the recording is over, then that
  // its result waits; the section shows it waiting, not listening, and Dictate is back.
  it.each([
    ["en", "The result waits on the floater: Insert, Copy or Dismiss", "Dictate"],
    ["zh", "结果在浮窗上等待：插入、复制或关闭", "听写"],
  ] as const)("a tapped polish whose result waits shows it waiting (%s)", async (locale, waits, dictate) => {
    const s = await renderIn(locale);
    await s.emit("voice-input-starting", { surfaceGeneration: "9", mode: "polish", sourceWindow: "main" });
    await s.emit("voice-input-started", { surfaceGeneration: "9", mode: "polish", activation: "tap", sourceWindow: "main" });
    await s.emit("voice-input-partial", { surfaceGeneration: "9", text: "Polished words.", sourceWindow: "main", streamKind: "polish" });
    await s.emit("voice-input-processing", { surfaceGeneration: "9", sourceWindow: "main" });
    await s.emit("manual-delivery-ready", {
      surfaceGeneration: "9",
      text: "Polished words.",
      sourceWindow: "main",
      copiedToClipboard: false,
      templateId: "t-1",
      confirmable: true,
      deliveryStatus: "awaiting_confirmation",
    });
    expect(panel().dataset.turn).toBe("waiting");
    expect(text(".voice-turn-state")).toBe(waits);
    expect(text(".voice-turn-text")).toBe("Polished words.");
    expect(button("stopVoice")).toBeNull();
    expect(button("launch-voice_input")?.textContent).toBe(dictate);
    await s.emit("voice-floater-dismissed", { surfaceGeneration: "9" });
    expect(panel().dataset.turn).toBe("done");
  });

  it("signed out: the turn's failure text and a way to the Account section", async () => {
    let shown = 0;
    const s = shell({ status: "ready", message: null }, { get_orvane_account_state: () => ok(signedOut) });
    await render(<VoicePanel onShowAccount={() => ++shown} />);
    expect(q(".voice-signed-out")).not.toBeNull();
    await s.emit("voice-input-error", { surfaceGeneration: "3", message: "Please sign in to use voice input", sourceWindow: "main" });
    expect(text(".voice-turn-error")).toBe("Please sign in to use voice input");
    await click("showAccount");
    expect(shown).toBe(1);
    await s.emit("orvane-account-changed", signedIn);
    expect(q(".voice-signed-out")).toBeNull();
  });

  it("a launcher button taps its voice action and says when the tap went to a running turn", async () => {
    let accepted = true;
    const s = shell({ status: "ready", message: null }, {
      activate_launcher_voice_action: () => ok({ accepted }),
    });
    await render(<VoicePanel />);
    await click("launch-ask_claude");
    expect(s.calls("activate_launcher_voice_action").map((m) => m.args)).toEqual([{ action: "ask_claude" }]);
    expect(text(".voice-launch-note")).toBeNull();
    accepted = false;
    await click("launch-translate");
    expect(s.calls("activate_launcher_voice_action")[1].args).toEqual({ action: "translate" });
    expect(text(".voice-launch-note")).toBe("That tap went to the voice turn already running.");
  });

  it("says what the next turn meets: signed out, or the last turn failed, not only the engine's start", async () => {
    const s = shell({ status: "ready", message: null }, { get_orvane_account_state: () => ok(signedOut) });
    await render(<VoicePanel />);
    expect(panel().dataset.readiness).toBe("signed-out");
    expect(text(".voice-engine-status")).toContain("Signed out");
    await s.emit("orvane-account-changed", signedIn);
    expect(panel().dataset.readiness).toBe("ready");
    expect(text(".voice-engine-status")).toBe("Ready");
    await s.emit("voice-input-error", { surfaceGeneration: "4", message: "speech service unreachable", sourceWindow: "main" });
    expect(panel().dataset.readiness).toBe("last-turn-failed");
    await s.emit("voice-input-starting", { surfaceGeneration: "5" });
    expect(panel().dataset.readiness).toBe("ready");
  });

  it("Dictate becomes Stop while its turn runs, and Stop is Dictate's second press", async () => {
    const s = shell({ status: "ready", message: null }, { activate_launcher_voice_action: () => ok({ accepted: true }) });
    await render(<VoicePanel />);
    expect(button("stopVoice")).toBeNull();
    await click("launch-voice_input");
    await s.emit("voice-input-started", { surfaceGeneration: "6" });
    expect(button("launch-voice_input")).toBeNull();
    expect(button("launch-translate")!.disabled).toBe(true);
    expect(button("stopVoice")!.disabled).toBe(false);
    await click("stopVoice");
    expect(s.calls("activate_launcher_voice_action").map((m) => m.args)).toEqual([
      { action: "voice_input" },
      { action: "voice_input" },
    ]);
    await s.emit("voice-input-processing", { surfaceGeneration: "6" });
    expect(button("stopVoice")).toBeNull();
    expect(button("launch-voice_input")).not.toBeNull();
  });

  it("a turn a shortcut started shows Stop, but leaves ending it to that shortcut", async () => {
    const s = shell({ status: "ready", message: null });
    await render(<VoicePanel />);
    await s.emit("voice-input-started", { surfaceGeneration: "7" });
    expect(button("stopVoice")!.disabled).toBe(true);
    expect(button("stopVoice")!.title).toBe(pageTexts.en.voice.stopWithShortcut);
    await s.emit("voice-input-done", { surfaceGeneration: "7", text: "", committedToTarget: false });
    expect(button("launch-voice_input")).not.toBeNull();
  });

  it("a native text is told in the page's words by what it means to the user, the text itself below them only in the page's language", async () => {
    const native = "Failed to build ASR config: 请先登录后再使用语音输入";
    for (const [locale, words, expected] of [
      ["en", "Sign in first to use voice input.", ["Sign in first to use voice input."]],
      ["zh", "需要登录账户才能听写。", ["需要登录账户才能听写。", native]],
    ] as const) {
      const s = shell({ status: "ready", message: null });
      await render(
        <LocaleContext.Provider value={locale}>
          <VoicePanel />
        </LocaleContext.Provider>,
      );
      await s.emit("voice-input-error", { surfaceGeneration: "7", message: native, sourceWindow: "main" });
      const shown = [...q(".voice-turn-error")!.querySelectorAll("p")].map((p) => p.textContent);
      expect(shown).toEqual(expected);
      expect(shown[0]).toBe(words);
      cleanUp();
    }
  });

  // A shortcut whose keyflow was deleted ran no voice input: its press is headed by what happened,
  // in the page's language, and never by the generic failure or the keyflow's id.
  it.each([
    ["en", "The keyflow this shortcut runs was deleted", ["Pick another keyflow for it under Shortcuts, or remove the shortcut.", "Keyflow not found: keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b"]],
    ["zh", "此快捷键运行的按键流程已被删除", ["请在“快捷键”中为它另选一个按键流程，或移除此快捷键。"]],
  ] as const)("heads a press whose keyflow was deleted with that, in words (%s)", async (locale, head, below) => {
    const s = await renderIn(locale);
    await s.emit("voice-input-error", {
      surfaceGeneration: "5",
      message: "Keyflow not found: keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b",
      sourceWindow: "floater",
    });
    expect(panel().dataset.turn).toBe("error");
    expect(text(".voice-turn-state")).toBe(head);
    expect([...q(".voice-turn-error")!.querySelectorAll("p")].map((p) => p.textContent)).toEqual(below);
    expect(panel().textContent).not.toContain(pageTexts[locale].voice.phases.error);
    // A failure of another kind keeps the generic head.
    await s.emit("voice-input-error", { surfaceGeneration: "6", message: "ASR error: connection error: Connection refused" });
    expect(text(".voice-turn-state")).toBe(pageTexts[locale].voice.phases.error);
  });

  it("speaks Chinese throughout under the Chinese texts", async () => {
    shell({ status: "ready", message: null }, { get_orvane_account_state: () => ok(signedOut) });
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <LocaleContext.Provider value="zh">
          <VoicePanel />
        </LocaleContext.Provider>
      </TextsContext.Provider>,
    );
    expect(text(".voice-engine-status")).toBe(pageTexts.zh.voice.readiness["signed-out"]);
    expect(button("launch-voice_input")?.textContent).toBe("听写");
    const shown = panel().textContent ?? "";
    // None of the English table's own sentences is left in the section.
    for (const english of [pageTexts.en.voice.shortcutNote, pageTexts.en.voice.needsAccount, pageTexts.en.voice.phases.idle, "Voice turn"])
      expect(shown).not.toContain(english);
    expect(shown).toContain(pageTexts.zh.voice.needsAccount);
  });

  it.each(["en", "zh"] as const)("shows the active speech model, read at load and then as the program changes it (%s)", async (locale) => {
    const s = shell({ status: "ready", message: null });
    const localApi = { call: async (procedure: string) => (procedure === "models.getActive" ? { asr: "bigmodel", tts: null } : null) };
    await render(
      <LocaleContext.Provider value={locale}>
        <TextsContext.Provider value={pageTexts[locale]}>
          <VoicePanel localApi={localApi} />
        </TextsContext.Provider>
      </LocaleContext.Provider>,
    );
    expect(text(".voice-speech-model")).toBe("bigmodel");
    await s.emit("active-models-changed", { asr: null, tts: null, tts_voice: null, tts_voice_by_model: {} });
    expect(text(".voice-speech-model")).toBe(locale === "zh" ? "未选择" : "None chosen");
    await s.emit("active-models-changed", { asr: "seed-asr", tts: null, tts_voice: null, tts_voice_by_model: {} });
    expect(text(".voice-speech-model")).toBe("seed-asr");
  });

  // An ask-anything question: the section says it is answered on the floater, with the answer, or
  // what became of it, and a failure in the assistant's words, never the service's status line.
  it.each(["en", "zh"] as const)("follows an ask-anything question to its outcome (%s)", async (locale) => {
    const words = pageTexts[locale].voice.phases;
    const cases = [
      { done: { mode: "preview", text: "Sunny, 21 degrees." }, head: words.answered, shown: "Sunny, 21 degrees." },
      { done: { mode: "voice_inbox", text: "River route" }, head: words.saved, shown: "River route" },
      { done: { mode: "invalid", text: "" }, head: words["nothing-asked"], shown: null },
    ];
    for (const c of cases) {
      const s = await renderIn(locale);
      await s.emit("voice-input-starting", { surfaceGeneration: "7", mode: "voice", sourceWindow: "floater" });
      await s.emit("voice-input-partial", { surfaceGeneration: "7", text: "weather in Paris", sourceWindow: "floater" });
      await s.emit("voice-input-processing", { surfaceGeneration: "7", sourceWindow: "floater" });
      await s.emit("ask-anything-started", { surfaceGeneration: "7" });
      expect(text(".voice-turn-state")).toBe(words.answering);
      expect(text(".voice-turn-text")).toBe("weather in Paris");
      await s.emit("ask-anything-done", { surfaceGeneration: "7", ...c.done });
      await s.emit("voice-input-done", { surfaceGeneration: "7", text: c.done.text, sourceWindow: "floater", committedToTarget: false });
      expect(text(".voice-turn-state")).toBe(c.head);
      expect(text(".voice-turn-text")).toBe(c.shown);
      cleanUp();
    }
    const s = await renderIn(locale);
    const failed = 'run local agent: LLM API error 503 Service Unavailable: {"error":"overloaded"}';
    await s.emit("ask-anything-started", { surfaceGeneration: "8" });
    await s.emit("voice-input-error", { surfaceGeneration: "8", sourceWindow: "floater", message: failed });
    await s.emit("ask-anything-error", { surfaceGeneration: "8", message: failed });
    expect(text(".voice-turn-state")).toBe(words["ask-failed"]);
    expect(text(".voice-turn-error")).toBe(
      locale === "zh" ? "聊天服务暂时不可用，请稍后再问" : "The chat service is unavailable right now: ask again in a moment",
    );
  });
});

describe("voice sessions counted by the statistics", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("sends each finished session once, with its times, words and source window", async () => {
    const s = shell({ status: "ready", message: null });
    const recorded: unknown[] = [];
    // The sessions it records (its read of the speech model aside).
    const localApi = {
      call: async (procedure: string, input?: unknown) => (procedure === "models.getActive" ? null : (recorded.push([procedure, input]), null)),
    };
    const times = [new Date("2026-12-29T10:00:00.000Z"), new Date("2026-12-29T10:00:04.500Z")];
    await render(<VoicePanel localApi={localApi} now={() => times.shift() ?? new Date("2026-12-29T11:00:00.000Z")} />);
    await s.emit("voice-input-starting", {});
    await s.emit("voice-input-started", {});
    await s.emit("voice-input-done", { text: "hello there 你好", sourceWindow: "floater", committedToTarget: true });
    // A second end of the same session, or an end with no session recording, counts nothing.
    await s.emit("voice-input-done", { text: "again", sourceWindow: "floater", committedToTarget: true });
    await s.emit("voice-input-started", {});
    await s.emit("voice-input-done", { text: "  ", sourceWindow: "floater", committedToTarget: false });
    await s.emit("voice-input-started", {});
    await s.emit("voice-input-error", { message: "ASR error: connection error: Connection refused" });
    await s.emit("voice-input-done", { text: "late", sourceWindow: "floater", committedToTarget: true });
    expect(recorded).toEqual([
      [
        "activity.recordVoiceSession",
        {
          startedAt: "2026-12-29T10:00:00.000Z",
          endedAt: "2026-12-29T10:00:04.500Z",
          durationMs: 4500,
          wordCount: 4,
          sourceWindow: "floater",
          recognizedText: "hello there 你好",
        },
      ],
    ]);
  });

  // A result that waited on the floater for the user: the session lasted from the start of its
  // recording to its text, whether the turn then failed to polish or not.
  it.each([
    ["polished", [] as string[]],
    ["kept after a failed polish", ["Polishing failed; the plain text is kept for you to deliver, copy or dismiss. LLM API error 400"]],
  ])("counts a %s result kept for confirmation by its speaking time, not its wait", async (_name, failures) => {
    const s = shell({ status: "ready", message: null });
    const recorded: unknown[] = [];
    // The sessions it records (its read of the speech model aside).
    const localApi = {
      call: async (procedure: string, input?: unknown) => (procedure === "models.getActive" ? null : (recorded.push([procedure, input]), null)),
    };
    const times = [
      new Date("2026-12-29T10:00:00.000Z"),
      new Date("2026-12-29T10:00:04.500Z"),
      new Date("2026-12-29T10:00:24.500Z"),
    ];
    await render(<VoicePanel localApi={localApi} now={() => times.shift() ?? new Date("2026-12-29T11:00:00.000Z")} />);
    await s.emit("voice-input-started", {});
    await s.emit("manual-delivery-ready", { surfaceGeneration: "3", text: "Polished.", confirmable: true });
    for (const message of failures) await s.emit("voice-input-error", { surfaceGeneration: "3", message });
    await s.emit("voice-input-done", { text: "Polished.", sourceWindow: "floater", committedToTarget: true });
    expect(recorded).toEqual([
      [
        "activity.recordVoiceSession",
        expect.objectContaining({ startedAt: "2026-12-29T10:00:00.000Z", endedAt: "2026-12-29T10:00:04.500Z", durationMs: 4500 }),
      ],
    ]);
  });

  // The events of a polish shortcut whose waiting result is revised by voice, revised again with
  // a failure, and then inserted, as the program sends them: the instructions are no sessions of
  // their own, and the one dictation counts once, with its speaking time and the words delivered.
  it("counts a result revised by voice once, when it is inserted, with the words inserted", async () => {
    const s = shell({ status: "ready", message: null });
    const recorded: unknown[] = [];
    // The sessions it records (its read of the speech model aside).
    const localApi = {
      call: async (procedure: string, input?: unknown) => (procedure === "models.getActive" ? null : (recorded.push([procedure, input]), null)),
    };
    const times = [new Date("2026-12-29T10:00:00.000Z"), new Date("2026-12-29T10:00:04.500Z")];
    await render(<VoicePanel localApi={localApi} now={() => times.shift() ?? new Date("2026-12-29T11:00:00.000Z")} />);
    const starting = (generation: string, resultRevision: boolean) => ({
      surfaceGeneration: generation,
      mode: "polish",
      sourceWindow: "floater",
      sourceActionId: "polish-1",
      templateId: null,
      targetLanguage: null,
      resultRevision,
    });
    const waiting = (text: string) => ({ surfaceGeneration: "3", text, sourceWindow: "floater", confirmable: true });
    await s.emit("voice-input-starting", starting("3", false));
    await s.emit("voice-input-started", { surfaceGeneration: "3", mode: "polish", sourceWindow: "floater" });
    await s.emit("voice-input-processing", { surfaceGeneration: "3", sourceWindow: "floater" });
    await s.emit("manual-delivery-ready", waiting("Polished zephyr note"));
    // A revision that succeeds: the revised text waits in the result's place.
    await s.emit("voice-input-starting", starting("4", true));
    await s.emit("voice-input-started", { surfaceGeneration: "4", mode: "polish", sourceWindow: "floater" });
    await s.emit("voice-input-processing", { surfaceGeneration: "4", sourceWindow: "floater" });
    await s.emit("voice-input-done", { surfaceGeneration: "3", text: "POLISHED ZEPHYR NOTE", sourceWindow: "floater", committedToTarget: false });
    await s.emit("manual-delivery-ready", waiting("POLISHED ZEPHYR NOTE"));
    expect(recorded).toEqual([]);
    // A revision the model fails: the revised text waits again, the failure told above it.
    await s.emit("voice-input-starting", starting("5", true));
    await s.emit("voice-input-started", { surfaceGeneration: "5", mode: "polish", sourceWindow: "floater" });
    await s.emit("voice-input-processing", { surfaceGeneration: "5", sourceWindow: "floater" });
    await s.emit("manual-delivery-ready", waiting("POLISHED ZEPHYR NOTE"));
    await s.emit("voice-input-error", { surfaceGeneration: "3", sourceWindow: "floater", message: "The revision failed: model is overloaded" });
    expect(recorded).toEqual([]);
    // Insert.
    await s.emit("voice-input-done", { surfaceGeneration: "3", text: "POLISHED ZEPHYR NOTE", sourceWindow: "floater", committedToTarget: true });
    expect(recorded).toEqual([
      [
        "activity.recordVoiceSession",
        {
          startedAt: "2026-12-29T10:00:00.000Z",
          endedAt: "2026-12-29T10:00:04.500Z",
          durationMs: 4500,
          wordCount: 3,
          sourceWindow: "floater",
          recognizedText: "POLISHED ZEPHYR NOTE",
        },
      ],
    ]);
    // The next dictation is a session of its own again.
    await s.emit("voice-input-starting", starting("6", false));
    await s.emit("voice-input-started", { surfaceGeneration: "6", mode: "polish", sourceWindow: "floater" });
    await s.emit("voice-input-done", { surfaceGeneration: "6", text: "next one", sourceWindow: "floater", committedToTarget: true });
    expect(recorded).toHaveLength(2);
  });

  it.each(
    voiceFailureCases.flatMap((c) => [
      ["en", c.native, c.section.en, !/[\u3400-\u9fff]/.test(c.native)] as const,
      ["zh", c.native, c.section.zh, /[\u3400-\u9fff]/.test(c.native)] as const,
    ]),
  )("leads a known failure in the page's language (%s: %s), its own text below only in that language", async (locale, native, lead, detailed) => {
    const s = await renderIn(locale);
    await s.emit("voice-input-error", { message: native });
    const shown = [...document.querySelectorAll(".voice-turn-error p")].map((p) => p.textContent);
    expect(shown).toEqual(detailed ? [lead, native] : [lead]);
  });
});
