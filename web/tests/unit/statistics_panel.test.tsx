import { afterEach, describe, expect, it } from "vitest";
import { readDashboard, StatisticsPanel, weekOf } from "../../src/pages/StatisticsPanel";
import { LocalApiError, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { cleanUp, installShell, q, render, settle, text } from "./support/stand_in_shell";
import { pageTexts, TextsContext } from "../../src/lib/texts";

const day = (date: string, sessions: number, words: number) => ({ date, session_count: sessions, total_words: words, total_duration_ms: sessions * 1500 });

// The snapshot as the program answers it, changed by the test between calls.
function dashboard() {
  let snapshot: Record<string, unknown> = {
    dailyStats: [day("2026-12-25", 1, 4), day("2026-12-28", 2, 10)],
    todayStats: day("2026-12-28", 2, 10),
    totalStats: { totalSessions: 9, totalWords: 120, totalDurationMs: 61000 },
    polishStats: { daily: [], totals: { record_count: 3, template_count: 1, original_chars: 40, result_chars: 44, duration_ms: 2500 }, templates: [] },
  };
  const calls: string[] = [];
  let fail: LocalApiError | null = null;
  const bridge: LocalApiBridge = {
    call: async (procedure) => {
      calls.push(procedure);
      if (fail) throw fail;
      return snapshot;
    },
  };
  return { bridge, calls, set: (s: Record<string, unknown>) => (snapshot = { ...snapshot, ...s }), failWith: (e: LocalApiError | null) => (fail = e) };
}

const bars = () => [...document.querySelectorAll(".stats-chart g")].map((g) => `${g.getAttribute("data-date")}=${g.getAttribute("data-words")}`);
const height = (date: string) => Number(q(`.stats-chart g[data-date="${date}"] rect`)!.getAttribute("height"));

describe("statistics section", () => {
  afterEach(() => cleanUp());

  it("shows today, the totals, the polish figures and the week as bars, and reads again on the change event", async () => {
    const shell = installShell({});
    const api = dashboard();
    await render(<StatisticsPanel bridge={api.bridge} events={nativeSectionBridge} today={() => "2026-12-28"} />);
    expect(api.calls).toEqual(["activity.getDashboardSnapshot"]);
    expect(text(".stats-today")).toBe("2 sessions, 10 words, 3 s");
    expect(text(".stats-total")).toBe("9 sessions, 120 words, 61 s");
    expect(text(".stats-polish")).toBe("3 runs with 1 template, 44 characters, 3 s");
    // Seven days up to today, the days without dictation empty; the highest day the tallest bar.
    expect(bars()).toEqual(["2026-12-22=0", "2026-12-23=0", "2026-12-24=0", "2026-12-25=4", "2026-12-26=0", "2026-12-27=0", "2026-12-28=10"]);
    expect(height("2026-12-28")).toBeGreaterThan(height("2026-12-25"));
    expect(height("2026-12-22")).toBe(0);

    api.set({ dailyStats: [day("2026-12-25", 1, 4), day("2026-12-28", 3, 25)], todayStats: day("2026-12-28", 3, 25) });
    await shell.emit("dashboard-stats-changed", { sourceWindow: "main" });
    await settle();
    expect(api.calls.length).toBe(2);
    expect(text(".stats-today")).toBe("3 sessions, 25 words, 5 s");
    expect(bars().at(-1)).toBe("2026-12-28=25");
  });

  it("says why the snapshot could not be read and keeps the figures it had", async () => {
    const shell = installShell({});
    const api = dashboard();
    await render(<StatisticsPanel bridge={api.bridge} events={nativeSectionBridge} today={() => "2026-12-28"} />);
    api.failWith(new LocalApiError("load daily stats: database is locked", "INTERNAL_SERVER_ERROR", 500));
    await shell.emit("dashboard-stats-changed", { sourceWindow: "companion" });
    await settle();
    expect(text('[role="alert"]')).toBe("load daily stats: database is locked");
    expect(text(".stats-today")).toBe("2 sessions, 10 words, 3 s");
  });

  it.each([
    ["en", [1, 1, 1, 1], "1 run with 1 template, 1 character, 1 s", "1 session, 1 word, 1 s", "2026-12-28: 1 word"],
    ["en", [2, 2, 2, 2], "2 runs with 2 templates, 2 characters, 2 s", "2 sessions, 2 words, 2 s", "2026-12-28: 2 words"],
    ["en", [0, 0, 0, 0], "0 runs with 0 templates, 0 characters, 0 s", "0 sessions, 0 words, 0 s", "2026-12-28: 0 words"],
    ["zh", [1, 1, 1, 1], "1 次，用了 1 个模板，1 个字符，1 秒", "1 次，1 字，1 秒", "2026-12-28：1 字"],
  ] as const)("counts in the form each count takes (%s, %j)", (locale, [n, templates, chars, s], polish, figures, day) => {
    const words = pageTexts[locale].statistics;
    expect(words.polishFigures(n, templates, chars, s)).toBe(polish);
    expect(words.figures(n, chars, s)).toBe(figures);
    expect(words.dayWords("2026-12-28", chars)).toBe(day);
  });

  it("reads a snapshot without today and fills the week", () => {
    const view = readDashboard({ dailyStats: [], todayStats: null, totalStats: {}, polishStats: null });
    expect(view).toEqual({ today: null, days: [], total: { sessions: 0, words: 0, durationMs: 0 }, polish: { runs: 0, templates: 0, resultChars: 0, durationMs: 0 } });
    expect(readDashboard({ dailyStats: {} })).toBeNull();
    expect(weekOf([], "2027-01-02", 3).map((d) => d.date)).toEqual(["2026-12-31", "2027-01-01", "2027-01-02"]);
  });

  it("gives the figures in Chinese under the Chinese texts", async () => {
    const api = dashboard();
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <StatisticsPanel bridge={api.bridge} events={nativeSectionBridge} today={() => "2026-12-28"} />
      </TextsContext.Provider>,
    );
    expect(text(".stats-today")).toBe("2 次，10 字，3 秒");
    expect([...document.querySelectorAll(".stats-figures dt")].map((e) => e.textContent)).toEqual(["今天", "总计", "润色"]);
  });
});
