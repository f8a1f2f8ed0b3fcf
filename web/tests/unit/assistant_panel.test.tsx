import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { AssistantPanel } from "../../src/pages/AssistantPanel";
import { LocalApiError, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import type { SectionBridge } from "../../src/pages/sectionBridge";
import { cleanUp, click, q, render, text, type } from "./support/stand_in_shell";
import { LocaleContext, pageTexts, TextsContext } from "../../src/lib/texts";

// The pages' events as the native side sends them, delivered to whoever follows.
function eventStandIn() {
  const followers = new Map<string, ((payload: unknown) => void)[]>();
  const bridge: SectionBridge = {
    call: async () => null,
    follow: async (event, fn) => {
      followers.set(event, [...(followers.get(event) ?? []), fn]);
      return () => followers.set(event, (followers.get(event) ?? []).filter((f) => f !== fn));
    },
  };
  const emit = (event: string, payload: unknown) => act(async () => (followers.get(event) ?? []).forEach((f) => f(payload)));
  return { bridge, emit };
}

describe("assistant section", () => {
  afterEach(() => cleanUp());

  it("sends a message, shows the turn's progress and keeps the session", async () => {
    const events = eventStandIn();
    const calls: { procedure: string; input: unknown }[] = [];
    let answer: (value: unknown) => void = () => undefined;
    const api: LocalApiBridge = {
      call: (procedure, input) => {
        calls.push({ procedure, input });
        return new Promise((resolve) => (answer = resolve));
      },
    };
    await render(<AssistantPanel api={api} events={events.bridge} />);
    await type("assistantMessage", "  weather?  ");
    await click("sendAssistantMessage");
    expect(calls).toEqual([{ procedure: "localAgent.sendMessage", input: { message: "weather?" } }]);
    await events.emit("local-agent-tool-activity", { sessionId: "las_1", tool: "webSearch", status: "started" });
    expect(text('[role="status"]')).toBe("Searching the web…");
    await events.emit("local-agent-delta", { sessionId: "las_1", turnId: "lat_1", delta: "It is sunny." });
    expect(text(".assistant-streamed")).toBe("Assistant It is sunny.");
    await act(async () => answer({ session: { id: "las_1" }, assistantMessage: { content: "It is sunny." }, turnId: "lat_1" }));
    expect([...document.querySelectorAll(".assistant-messages li")].map((li) => li.textContent)).toEqual(["You weather?", "Assistant It is sunny."]);
    expect(q('[role="status"]')).toBeNull();

    await type("assistantMessage", "and tomorrow?");
    await click("sendAssistantMessage");
    expect(calls.at(-1)).toEqual({ procedure: "localAgent.sendMessage", input: { sessionId: "las_1", message: "and tomorrow?" } });
    // Another session's events are not this section's.
    await events.emit("local-agent-delta", { sessionId: "las_other", delta: "not ours" });
    expect(q(".assistant-streamed")).toBeNull();
  });

  it("says why a turn failed", async () => {
    const events = eventStandIn();
    const api: LocalApiBridge = {
      call: async () => {
        throw new LocalApiError("Local agent session is busy: las_1", "BAD_REQUEST", 400);
      },
    };
    await render(<AssistantPanel api={api} events={events.bridge} />);
    await type("assistantMessage", "hi");
    await click("sendAssistantMessage");
    expect(text(".assistant-error")).toBe("Local agent session is busy: las_1");
    expect((q('input[name="assistantMessage"]') as HTMLInputElement).disabled).toBe(false);
  });

  it("labels the speakers and the turn's progress in Chinese under the Chinese texts", async () => {
    const events = eventStandIn();
    let answer: (value: unknown) => void = () => undefined;
    const api: LocalApiBridge = { call: () => new Promise((resolve) => (answer = resolve)) };
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <AssistantPanel api={api} events={events.bridge} />
      </TextsContext.Provider>,
    );
    await type("assistantMessage", "天气？");
    await click("sendAssistantMessage");
    await events.emit("local-agent-tool-activity", { sessionId: "las_1", tool: "webSearch", status: "started" });
    expect(text('[role="status"]')).toBe("正在搜索网络…");
    await act(async () => answer({ session: { id: "las_1" }, assistantMessage: { content: "晴天。" }, turnId: "lat_1" }));
    expect([...document.querySelectorAll(".assistant-speaker")].map((e) => e.textContent)).toEqual(["你", "助手"]);
  });

  // A turn this section did not send (a question asked by voice, or through the local API) is
  // followed to its end: that it runs, then its answer, or why it has none in words.
  it.each(["en", "zh"] as const)("follows a turn asked elsewhere to its answer or its failure (%s)", async (locale) => {
    const events = eventStandIn();
    const api: LocalApiBridge = { call: async () => null };
    await render(
      <LocaleContext.Provider value={locale}>
        <TextsContext.Provider value={pageTexts[locale]}>
          <AssistantPanel api={api} events={events.bridge} />
        </TextsContext.Provider>
      </LocaleContext.Provider>,
    );
    const words = pageTexts[locale].assistant.elsewhereStates;
    const lines = () => [...document.querySelectorAll(".assistant-elsewhere li")].map((e) => e.textContent);
    await events.emit("local-agent-turn-started", { surfaceGeneration: "7", sessionId: "las_v", turnId: "lat_1" });
    await events.emit("local-agent-turn-started", { surfaceGeneration: null, sessionId: "las_x", turnId: "lat_2" });
    expect(lines()).toEqual([words.voice.running, words.other.running]);
    await events.emit("local-agent-completed", { sessionId: "las_v", turnId: "lat_1", message: { role: "assistant", content: "Sunny, 21 degrees." } });
    await events.emit("local-agent-failed", {
      sessionId: "las_x",
      turnId: "lat_2",
      message: 'run local agent: LLM API error 503 Service Unavailable: {"error":"overloaded"}',
    });
    expect(lines()).toEqual([
      `${words.voice.answered} Sunny, 21 degrees.`,
      `${words.other.failed} ${locale === "zh" ? "聊天服务暂时不可用，请稍后再问" : "The chat service is unavailable right now: ask again in a moment"}`,
    ]);
  });
});
