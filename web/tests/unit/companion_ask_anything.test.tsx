import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { Companion } from "../../src/pages/Companion";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { resetForTest } from "../../src/lib/ipc";
import { cleanUp, installShell, ok, q, render, settle, text } from "./support/stand_in_shell";

// An ask-anything question on the floater, as the program tells it: the question heard, its
// answer coming, then the answer, a saved note, the note that nothing usable was said, or why it
// failed, each in the page's language; the outcome goes after its few seconds, or at once when
// clicked, through the floater's dismissal of its generation.
describe("an ask-anything question on the floater", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  const inLanguage = (locale: "en" | "zh") => ({
    call: async (procedure: string) => (procedure === "appSettings.getLocale" ? locale : null),
  });
  const floater = () =>
    installShell({
      get_pet_floating_presentation: () => ok({ mode: "voice", reason: "voice", revision: 2 }),
      dismiss_voice_floater_lifecycle: () => ok(true),
    });
  const wait = (ms: number) => act(async () => void (await new Promise((done) => setTimeout(done, ms))));
  // The program's events of one question of surface generation "7", up to its stop.
  const asked = async (s: ReturnType<typeof floater>, question: string) => {
    await s.emit("voice-input-starting", { surfaceGeneration: "7", mode: "voice", sourceWindow: "floater", templateId: "text_assistant" });
    await s.emit("voice-input-started", { surfaceGeneration: "7", mode: "voice", activation: "hold", sourceWindow: "floater" });
    await s.emit("voice-input-partial", { surfaceGeneration: "7", text: question, sourceWindow: "floater", streamKind: "asr" });
    await s.emit("voice-input-processing", { surfaceGeneration: "7", sourceWindow: "floater" });
    await s.emit("ask-anything-started", { surfaceGeneration: "7" });
  };

  const outcomes = [
    {
      name: "an answer",
      done: { mode: "preview", text: "It is sunny in Paris today, 21 degrees." },
      after: [] as Array<[string, unknown]>,
      en: { status: null, answer: "It is sunny in Paris today, 21 degrees.", question: true },
      zh: { status: null, answer: "It is sunny in Paris today, 21 degrees.", question: true },
    },
    {
      name: "a saved note",
      done: { mode: "voice_inbox", text: "River route" },
      after: [["voice-input-done", { surfaceGeneration: "7", text: "River route", sourceWindow: "floater", committedToTarget: false }]] as Array<
        [string, unknown]
      >,
      en: { status: "Saved to the voice inbox", answer: "River route", question: true },
      zh: { status: "已存入语音收件箱", answer: "River route", question: true },
    },
    {
      name: "a profile change",
      done: { mode: "preview", text: "已更新个性化画像。" },
      after: [] as Array<[string, unknown]>,
      en: { status: null, answer: "Your personalization profile was updated", question: true },
      zh: { status: null, answer: "已更新个性化画像。", question: true },
    },
    {
      name: "nothing usable said",
      done: { mode: "invalid", text: "" },
      after: [["voice-input-done", { surfaceGeneration: "7", text: "", sourceWindow: "floater", committedToTarget: false }]] as Array<
        [string, unknown]
      >,
      en: { status: "Nothing usable was said, so nothing was asked", answer: null, question: false },
      zh: { status: "没有听到可用的问题，未提问", answer: null, question: false },
    },
  ];
  for (const locale of ["en", "zh"] as const)
    it.each(outcomes)(`shows $name under the question, then lets it go (${locale})`, async (c) => {
      const s = floater();
      await render(<Companion bridge={nativeSectionBridge} localApi={inLanguage(locale)} answerLinger={60} errorLinger={60} />);
      await settle();
      await asked(s, c.name === "nothing usable said" ? "  " : "what is the weather in Paris");
      expect(q(".companion-ask")?.dataset.ask).toBe("answering");
      expect(text(".companion-ask-status")).toBe(locale === "zh" ? "正在回答…" : "Answering…");
      expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);

      await s.emit("ask-anything-done", { surfaceGeneration: "7", ...c.done });
      for (const [event, payload] of c.after) await s.emit(event, payload);
      const shown = c[locale];
      expect(q(".companion-ask")?.dataset.ask).toBe(c.done.mode);
      expect(text(".companion-ask-status")).toBe(shown.status);
      expect(text(".companion-ask-answer")).toBe(shown.answer);
      expect(text(".companion-ask-question")).toBe(shown.question ? "what is the weather in Paris" : null);
      // Not told as a dictation that recognised nothing.
      expect(q(".companion-failure")).toBeNull();
      await wait(150);
      expect(q(".companion-ask")).toBeNull();
      expect(s.calls("dismiss_voice_floater_lifecycle").map((call) => call.args)).toEqual([
        { expectedSurfaceGeneration: "7", reason: "timeout" },
      ]);
    });

  it("lets an answer go at once on a click or Escape", async () => {
    for (const way of ["close_button", "escape"] as const) {
      const s = floater();
      await render(<Companion bridge={nativeSectionBridge} answerLinger={600_000} />);
      await settle();
      await asked(s, "what is the weather in Paris");
      await s.emit("ask-anything-done", { surfaceGeneration: "7", mode: "preview", text: "Sunny." });
      await act(async () => {
        if (way === "close_button") q<HTMLElement>(".companion-ask")!.click();
        else window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
      });
      expect(q(".companion-ask")).toBeNull();
      expect(s.calls("dismiss_voice_floater_lifecycle").map((call) => call.args)).toEqual([
        { expectedSurfaceGeneration: "7", reason: way },
      ]);
      cleanUp();
    }
  });

  // The program tells a failed question twice: as the floater's failure, then as the question's.
  const failures = [
    {
      native: 'run local agent: LLM API error 503 Service Unavailable: {"error":{"message":"upstream overloaded","type":"server_error"}}',
      en: ["The chat service is unavailable right now: ask again in a moment", null],
      zh: ["聊天服务暂时不可用，请稍后再问", null],
    },
    {
      native: "run local agent: LLM API error 429 Too Many Requests: rate limited",
      en: ["The chat service is busy: ask again in a moment", null],
      zh: ["聊天服务繁忙，请稍后再问", null],
    },
    {
      native: "请先登录后再使用智能助手",
      en: ["Sign in to ask the assistant", null],
      zh: ["请先登录后再使用智能助手", null],
    },
    {
      native: "智能助理暂时未能完成这次请求，请重试。",
      en: ["The assistant could not finish this answer: ask again", null],
      zh: ["智能助手暂时未能完成这次回答，请重试", null],
    },
    {
      native: "Dovuz Uvozeradi Flash Note staging disappeared.",
      en: ["The assistant could not answer: ask again", "Dovuz Uvozeradi Flash Note staging disappeared."],
      zh: ["智能助手未能回答，请重试", null],
    },
    {
      native: "ASR error: connection error: Connection refused",
      en: ["The speech service cannot be reached", "ASR error: connection error: Connection refused"],
      zh: ["无法连接语音识别服务", null],
    },
  ];
  for (const locale of ["en", "zh"] as const)
    it.each(failures)(`tells a failed question in words: $native (${locale})`, async (c) => {
      const s = floater();
      await render(<Companion bridge={nativeSectionBridge} localApi={inLanguage(locale)} errorLinger={600_000} />);
      await settle();
      await asked(s, "what is the weather in Paris");
      await s.emit("voice-input-error", { surfaceGeneration: "7", sourceWindow: "floater", message: c.native });
      await s.emit("ask-anything-error", { surfaceGeneration: "7", message: c.native });
      const [lead, detail] = c[locale];
      expect(text(".companion-failure-lead")).toBe(lead);
      expect(text(".companion-failure-detail")).toBe(detail);
      expect(text(".companion-voice")).not.toContain("LLM API error");
      expect(q(".companion-ask")).toBeNull();
    });

  // A hold while the answer is coming records nothing: the program says so with the question's
  // generation, and the floater tells it above the question for a few seconds, the answer still to come.
  it.each(["en", "zh"] as const)("tells a hold refused while the answer is coming (%s)", async (locale) => {
    const s = floater();
    await render(<Companion bridge={nativeSectionBridge} localApi={inLanguage(locale)} errorLinger={40} answerLinger={600_000} />);
    await settle();
    await asked(s, "what is the weather in Paris");
    await s.emit("voice-input-error", {
      surfaceGeneration: "7",
      sourceWindow: "floater",
      message: "Nothing was recorded: the answer to your question is still coming",
    });
    expect(text(".companion-pending-refused")).toBe(
      locale === "zh" ? "未录音：上一个问题的回答还没有出来" : "Nothing was recorded: the answer to your question is still coming",
    );
    expect(q(".companion-ask")?.dataset.ask).toBe("answering");
    expect(q(".companion-failure")).toBeNull();
    await wait(100);
    expect(q(".companion-pending-refused")).toBeNull();
    await s.emit("ask-anything-done", { surfaceGeneration: "7", mode: "preview", text: "Sunny." });
    expect(text(".companion-ask-answer")).toBe("Sunny.");
    expect(s.calls("dismiss_voice_floater_lifecycle")).toEqual([]);
  });

  it("starts the next turn clean, without the last question's answer", async () => {
    const s = floater();
    await render(<Companion bridge={nativeSectionBridge} answerLinger={600_000} />);
    await settle();
    await asked(s, "what is the weather in Paris");
    await s.emit("ask-anything-done", { surfaceGeneration: "7", mode: "preview", text: "Sunny." });
    await s.emit("voice-input-starting", { surfaceGeneration: "8", mode: "voice", sourceWindow: "floater" });
    expect(q(".companion-ask")).toBeNull();
    expect(text(".companion-voice")).toBe("Listening…");
  });
});
