import { useState, type FormEvent } from "react";
import { commandErrorText, isObject, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { SectionHeading } from "./sectionParts";
import { askAnythingFailure, useLocale, useTexts } from "../lib/texts";

// The local assistant: a message goes to "localAgent.sendMessage" over the local API, and while its
// turn runs the section follows the turn's events (web search, flash note, the answer). The
// conversation continues in one session until the page is reloaded. A turn this section did not
// send (a question asked by voice, or through the local API) is followed too: that it runs, then its
// answer or why it has none, the newest few kept.

export interface AssistantMessage {
  role: "user" | "assistant";
  content: string;
}

function field(value: unknown, key: string): string | null {
  return isObject(value) && typeof value[key] === "string" ? (value[key] as string) : null;
}

// A turn asked elsewhere, from "local-agent-turn-started" to "local-agent-completed" or
// "local-agent-failed"; `byVoice` when it carries a Voice surface (the ask-anything shortcut).
export interface ElsewhereTurn {
  turnId: string;
  byVoice: boolean;
  state: "running" | "answered" | "failed";
  text: string;
}
export const elsewhereKept = 3;

function Speaker({ role }: { role: AssistantMessage["role"] }) {
  const words = useTexts().assistant;
  return <strong className="assistant-speaker">{role === "user" ? words.you : words.assistant}</strong>;
}

export function AssistantPanel({
  api = nativeLocalApiBridge,
  events = nativeSectionBridge,
}: {
  api?: LocalApiBridge;
  events?: SectionBridge;
}) {
  const words = useTexts().assistant;
  const locale = useLocale();
  const [elsewhere, setElsewhere] = useState<ElsewhereTurn[]>([]);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [messages, setMessages] = useState<AssistantMessage[]>([]);
  const [draft, setDraft] = useState("");
  const [busy, setBusy] = useState(false);
  const [streamed, setStreamed] = useState("");
  const [activity, setActivity] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Only this section's session (or, before the first answer names it, the running turn).
  const ours = (payload: unknown) => busy && (sessionId === null || field(payload, "sessionId") === sessionId);
  useFollow(
    events,
    {
      "local-agent-tool-activity": (p) => {
        if (!ours(p)) return;
        setActivity(words.activity[`${field(p, "tool")}:${field(p, "status")}`] ?? null);
      },
      "local-agent-delta": (p) => ours(p) && setStreamed((s) => s + (field(p, "delta") ?? "")),
      "local-agent-turn-started": (p) => {
        const turnId = field(p, "turnId");
        const byVoice = field(p, "surfaceGeneration") !== null;
        if ((ours(p) && !byVoice) || turnId === null) return;
        setElsewhere((list) => [...list.filter((t) => t.turnId !== turnId), { turnId, byVoice, state: "running" as const, text: "" }].slice(-elsewhereKept));
      },
      "local-agent-completed": (p) => {
        const turnId = field(p, "turnId");
        const content = field(isObject(p) ? p.message : null, "content") ?? "";
        setElsewhere((list) => list.map((t) => (t.turnId === turnId ? { ...t, state: "answered", text: content } : t)));
      },
      "local-agent-failed": (p) => {
        const turnId = field(p, "turnId");
        const message = field(p, "message") ?? "";
        setElsewhere((list) => list.map((t) => (t.turnId === turnId ? { ...t, state: "failed", text: message } : t)));
      },
    },
    setError,
    [busy, sessionId],
  );

  const send = async (e: FormEvent) => {
    e.preventDefault();
    const message = draft.trim();
    if (!message || busy) return;
    setBusy(true);
    setError(null);
    setStreamed("");
    setActivity(null);
    setMessages((m) => [...m, { role: "user", content: message }]);
    setDraft("");
    try {
      const answer = await api.call("localAgent.sendMessage", sessionId ? { sessionId, message } : { message });
      const session = isObject(answer) ? answer.session : null;
      const id = field(session, "id");
      if (id) setSessionId(id);
      const reply = field(isObject(answer) ? answer.assistantMessage : null, "content") ?? "";
      setMessages((m) => [...m, { role: "assistant", content: reply }]);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : commandErrorText(failure));
    } finally {
      setBusy(false);
      setStreamed("");
      setActivity(null);
    }
  };

  return (
    <section className="assistant-panel page-section" aria-label={words.heading} data-state={busy ? "answering" : "idle"}>
      <SectionHeading>{words.heading}</SectionHeading>
      <ol className="assistant-messages">
        {messages.map((m, i) => (
          <li key={i} data-role={m.role}>
            <Speaker role={m.role} /> <span className="assistant-text">{m.content}</span>
          </li>
        ))}
        {busy && streamed && (
          <li data-role="assistant" className="assistant-streamed">
            <Speaker role="assistant" /> <span className="assistant-text">{streamed}</span>
          </li>
        )}
      </ol>
      {busy && <p role="status">{activity ?? words.answering}</p>}
      {elsewhere.length > 0 && (
        <ul className="assistant-elsewhere" aria-label={words.elsewhere}>
          {elsewhere.map((t) => (
            <li key={t.turnId} data-state={t.state}>
              {words.elsewhereStates[t.byVoice ? "voice" : "other"][t.state]}
              {t.text !== "" && (
                <span className="assistant-text"> {t.state === "failed" ? askAnythingFailure(t.text, locale).lead : t.text}</span>
              )}
            </li>
          ))}
        </ul>
      )}
      <form className="section-row" onSubmit={(e) => void send(e)}>
        <input
          name="assistantMessage"
          aria-label={words.message}
          value={draft}
          disabled={busy}
          onChange={(e) => setDraft(e.target.value)}
          placeholder={words.placeholder}
        />
        <button type="submit" name="sendAssistantMessage" disabled={busy || !draft.trim()}>
          {words.send}
        </button>
      </form>
      {error !== null && (
        <p className="assistant-error section-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
