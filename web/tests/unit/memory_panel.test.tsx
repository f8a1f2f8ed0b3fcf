import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryPanel, readMemoryProfile } from "../../src/pages/MemoryPanel";
import { LocalApiError, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import { cleanUp, click, q, render, text } from "./support/stand_in_shell";
import { LocaleContext, pageTexts, TextsContext } from "../../src/lib/texts";

// A memory profile stand-in answering as the program does: every procedure the whole profile.
function storedProfile(fail: Record<string, LocalApiError> = {}) {
  const calls: { procedure: string; input: unknown }[] = [];
  const settings = { enabled: true, learningEnabled: true, polishEnabled: true, updatedAt: "2026-12-19T08:00:00+00:00" };
  let items = [{ id: "mpi_1", kind: "terminology", subject: "Orvane", value: "the product", aliases: [] }];
  const profile = () => ({ settings: { ...settings }, items: [...items] });
  const bridge: LocalApiBridge = {
    call: async (procedure, input) => {
      calls.push({ procedure, input });
      if (fail[procedure]) throw fail[procedure];
      if (procedure === "memoryProfile.getProfile") return profile();
      if (procedure === "memoryProfile.updateSettings") {
        Object.assign(settings, input, { updatedAt: "2026-12-19T09:00:07.672821621+00:00" });
        return profile();
      }
      if (procedure === "memoryProfile.clearProfile") {
        items = [];
        return profile();
      }
      throw new LocalApiError(`${procedure} is not available yet`, "NOT_IMPLEMENTED", 501);
    },
  };
  return { bridge, calls };
}

const checked = (name: string) => (q(`input[name="${name}"]`) as HTMLInputElement).checked;

describe("memory section", () => {
  afterEach(() => cleanUp());

  it("shows the switches and the facts, switches one at a time and forgets", async () => {
    const api = storedProfile();
    await render(<MemoryPanel bridge={api.bridge} />);
    expect(api.calls[0]).toEqual({ procedure: "memoryProfile.getProfile", input: undefined });
    expect([checked("enabled"), checked("learningEnabled"), checked("polishEnabled")]).toEqual([true, true, true]);
    expect(text(".memory-items")).toBe("Orvane: the product");
    // Nothing changed yet: no time is claimed for it.
    expect(q(".memory-updated")).toBeNull();

    await act(async () => (q('input[name="learningEnabled"]') as HTMLInputElement).click());
    expect(api.calls.at(-1)).toEqual({ procedure: "memoryProfile.updateSettings", input: { learningEnabled: false } });
    expect([checked("enabled"), checked("learningEnabled"), checked("polishEnabled")]).toEqual([true, false, true]);
    // The native side's nanoseconds are read, and the time is the user's local one in the page's
    // language (the month named), not the stored text.
    const at = new Date(Date.UTC(2026, 11, 19, 9, 0, 7, 672));
    const enForm = new Intl.DateTimeFormat("en", { dateStyle: "medium", timeStyle: "short" }).format(at);
    expect(text(".memory-updated")).toBe(`Switches changed ${enForm}`);
    expect(text(".memory-updated")).toMatch(/Dec/);

    await click("forgetMemory");
    expect(api.calls.at(-1)).toEqual({ procedure: "memoryProfile.clearProfile", input: undefined });
    expect(text(".memory-empty")).toBe("Nothing learned yet.");
    expect((q('button[name="forgetMemory"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it("says why a call failed and keeps what it showed", async () => {
    const api = storedProfile({
      "memoryProfile.updateSettings": new LocalApiError("update memory profile settings: database is locked", "INTERNAL_SERVER_ERROR", 500),
    });
    await render(<MemoryPanel bridge={api.bridge} />);
    await act(async () => (q('input[name="enabled"]') as HTMLInputElement).click());
    expect(text('[role="alert"]')).toBe("update memory profile settings: database is locked");
    expect(checked("enabled")).toBe(true);
  });

  it("reads only a whole profile", () => {
    expect(readMemoryProfile({ settings: { enabled: true }, items: [] })).toBeNull();
    expect(readMemoryProfile(null)).toBeNull();
    expect(readMemoryProfile({ settings: { enabled: false, learningEnabled: true, polishEnabled: false, updatedAt: "t" }, items: [] })).toEqual({
      enabled: false,
      learningEnabled: true,
      polishEnabled: false,
      updatedAt: "t",
      items: [],
    });
  });

  it("speaks Chinese under the Chinese texts", async () => {
    const api = storedProfile();
    await render(
      <LocaleContext.Provider value="zh">
        <TextsContext.Provider value={pageTexts.zh}>
          <MemoryPanel bridge={api.bridge} />
        </TextsContext.Provider>
      </LocaleContext.Provider>,
    );
    expect(q(".memory-updated")).toBeNull();
    await act(async () => (q('input[name="polishEnabled"]') as HTMLInputElement).click());
    const labels = [...document.querySelectorAll(".memory-panel label")].map((l) => l.textContent);
    expect(labels).toEqual(["使用记忆", "从我说的话中学习", "润色时使用"]);
    expect(text(".memory-updated")).toMatch(/^开关更改于 2026年12月19日/);
    expect(q('button[name="forgetMemory"]')?.textContent).toBe("全部忘记");
  });
});
