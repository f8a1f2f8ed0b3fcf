import { useEffect, useRef, useState } from "react";
import { isObject, localApiErrorText, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { SectionHeading } from "./sectionParts";
import { useTexts } from "../lib/texts";

// The voice activity: today's figures, the totals, the polish figures and the week's days as a
// small bar chart, read from the local API's dashboard snapshot and read again whenever native
// code says a recorded session changed them.

export const dashboardStatsChangedEvent = "dashboard-stats-changed";

export interface DayFigures {
  date: string;
  sessions: number;
  words: number;
  durationMs: number;
}

export interface DashboardView {
  today: DayFigures | null;
  days: DayFigures[];
  total: { sessions: number; words: number; durationMs: number };
  polish: { runs: number; templates: number; resultChars: number; durationMs: number };
}

const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

function readDay(value: unknown): DayFigures | null {
  if (!isObject(value) || typeof value.date !== "string") return null;
  return {
    date: value.date,
    sessions: count(value.session_count),
    words: count(value.total_words),
    durationMs: count(value.total_duration_ms),
  };
}

export function readDashboard(value: unknown): DashboardView | null {
  if (!isObject(value) || !Array.isArray(value.dailyStats) || !isObject(value.totalStats)) return null;
  const polish = isObject(value.polishStats) && isObject(value.polishStats.totals) ? value.polishStats.totals : {};
  return {
    today: readDay(value.todayStats),
    days: value.dailyStats.map(readDay).filter((d): d is DayFigures => d !== null),
    total: {
      sessions: count(value.totalStats.totalSessions),
      words: count(value.totalStats.totalWords),
      durationMs: count(value.totalStats.totalDurationMs),
    },
    polish: {
      runs: count(polish.record_count),
      templates: count(polish.template_count),
      resultChars: count(polish.result_chars),
      durationMs: count(polish.duration_ms),
    },
  };
}

// The last `span` days up to `today` ("YYYY-MM-DD", the program's own day), each with its figures
// or none, so a day without dictation shows as an empty place rather than going missing.
export function weekOf(days: DayFigures[], today: string, span = 7): DayFigures[] {
  const end = Date.parse(`${today}T00:00:00Z`);
  if (Number.isNaN(end)) return days;
  const byDate = new Map(days.map((d) => [d.date, d]));
  const week: DayFigures[] = [];
  for (let back = span - 1; back >= 0; --back) {
    const date = new Date(end - back * 86_400_000).toISOString().slice(0, 10);
    week.push(byDate.get(date) ?? { date, sessions: 0, words: 0, durationMs: 0 });
  }
  return week;
}

const seconds = (ms: number) => Math.round(ms / 1000);

export function DayChart({ days }: { days: DayFigures[] }) {
  const words = useTexts().statistics;
  const width = 280;
  const height = 120;
  const base = height - 18;
  const slot = width / Math.max(days.length, 1);
  const top = Math.max(1, ...days.map((d) => d.words));
  return (
    <svg className="stats-chart" role="img" aria-label={words.chart} viewBox={`0 0 ${width} ${height}`} width={width} height={height}>
      <line x1={0} y1={base} x2={width} y2={base} stroke="currentColor" strokeOpacity={0.4} />
      {days.map((d, i) => {
        const tall = Math.round((d.words / top) * (base - 14));
        return (
          <g key={d.date} data-date={d.date} data-words={d.words}>
            <rect x={i * slot + slot * 0.2} y={base - tall} width={slot * 0.6} height={tall} fill="currentColor" fillOpacity={0.7}>
              <title>{words.dayWords(d.date, d.words)}</title>
            </rect>
            {d.words > 0 && (
              <text x={i * slot + slot / 2} y={base - tall - 3} textAnchor="middle" fontSize={10} fill="currentColor">
                {d.words}
              </text>
            )}
            <text x={i * slot + slot / 2} y={height - 5} textAnchor="middle" fontSize={10} fill="currentColor">
              {d.date.slice(5)}
            </text>
          </g>
        );
      })}
    </svg>
  );
}


export function StatisticsPanel({
  bridge = nativeLocalApiBridge,
  events = nativeSectionBridge,
  today = () => new Date().toISOString().slice(0, 10),
}: {
  bridge?: LocalApiBridge;
  events?: SectionBridge;
  today?: () => string;
}) {
  const words = useTexts().statistics;
  const [view, setView] = useState<DashboardView | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Answers can cross: only the last asked is drawn.
  const asked = useRef(0);

  const load = async () => {
    const mine = ++asked.current;
    try {
      const answer = readDashboard(await bridge.call("activity.getDashboardSnapshot"));
      if (mine !== asked.current) return;
      if (answer) setView(answer);
      setError(null);
    } catch (e) {
      if (mine === asked.current) setError(localApiErrorText(e));
    }
  };

  useEffect(() => {
    void load();
  }, [bridge]);
  useFollow(events, { [dashboardStatsChangedEvent]: () => void load() }, setError, [bridge]);

  const day = view?.today?.date ?? today();
  return (
    <section className="statistics-panel page-section" aria-label={words.heading} data-sessions-today={view?.today?.sessions ?? (view ? 0 : "")}>
      <SectionHeading>{words.heading}</SectionHeading>
      {view && (
        <>
          <dl className="stats-figures">
            <dt>{words.today}</dt>
            <dd className="stats-today">
              {words.figures(view.today?.sessions ?? 0, view.today?.words ?? 0, seconds(view.today?.durationMs ?? 0))}
            </dd>
            <dt>{words.inAll}</dt>
            <dd className="stats-total">{words.figures(view.total.sessions, view.total.words, seconds(view.total.durationMs))}</dd>
            <dt>{words.polished}</dt>
            <dd className="stats-polish">
              {words.polishFigures(view.polish.runs, view.polish.templates, view.polish.resultChars, seconds(view.polish.durationMs))}
            </dd>
          </dl>
          <DayChart days={weekOf(view.days, day)} />
        </>
      )}
      {error !== null && (
        <p className="section-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
