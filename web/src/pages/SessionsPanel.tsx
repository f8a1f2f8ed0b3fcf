import { useState, type FormEvent } from "react";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { SectionHeading } from "./sectionParts";
import { useTexts, type PageTexts } from "../lib/texts";

// A coding-agent session by its provider and id: where it runs (its tmux pane or terminal), bring
// it forward, or type a reply into its pane (sent with Enter). The sessions become known when the
// agent's hooks report from inside a terminal; the answers are native code's, shown as they come.

export type SessionsBridge = SectionBridge;
export const nativeSessionsBridge: SessionsBridge = nativeSectionBridge;

export interface SessionTarget {
  id: string;
  name: string;
  backend: { kind: string; paneId?: string };
  currentDirectory?: string;
}

export interface SessionActivation {
  status: "activated" | "setup_required" | "unavailable";
  method?: string;
  integrationId?: string;
  displayName?: string;
  settingsTarget?: string;
}

export const sessionProviders = [
  { id: "claude-code", title: "Claude Code" },
  { id: "codex", title: "Codex" },
] as const;

function activationWords(a: SessionActivation, words: PageTexts["sessions"]): string {
  if (a.status === "activated") return words.broughtForward(`${a.method ?? "?"}${a.integrationId ? `, ${a.integrationId}` : ""}`);
  if (a.status === "setup_required") return words.switchOnFirst(a.displayName ?? a.integrationId ?? words.terminal);
  return words.unreachable;
}

export function SessionsPanel({ bridge = nativeSessionsBridge }: { bridge?: SessionsBridge }) {
  const words = useTexts().sessions;
  const [provider, setProvider] = useState<string>("claude-code");
  const [sessionId, setSessionId] = useState("");
  const [reply, setReply] = useState("");
  const [busy, setBusy] = useState(false);
  const [target, setTarget] = useState<SessionTarget | null | undefined>(undefined);
  const [outcome, setOutcome] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    setOutcome(null);
    try {
      await work();
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  const ids = () => ({ provider, sessionId: sessionId.trim() });

  const locate = () =>
    run(async () => {
      const value = await bridge.call("resolve_session_location_target", ids());
      setTarget(isObject(value) ? (value as unknown as SessionTarget) : null);
    });
  const activate = () =>
    run(async () => {
      const value = await bridge.call("activate_session_location", ids());
      if (isObject(value)) setOutcome(activationWords(value as unknown as SessionActivation, words));
    });
  const send = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      await bridge.call("send_agent_session_reply", { request: { ...ids(), text: reply } });
      setReply("");
      setOutcome(words.replySent);
    });
  };

  return (
    <section className="sessions-panel page-section" aria-label={words.heading} aria-busy={busy}>
      <SectionHeading>{words.heading}</SectionHeading>
      <div className="sessions-which">
        <select name="sessionProvider" aria-label={words.agent} value={provider} onChange={(e) => setProvider(e.target.value)}>
          {sessionProviders.map((p) => (
            <option key={p.id} value={p.id}>
              {p.title}
            </option>
          ))}
        </select>
        <input
          name="sessionId"
          aria-label={words.sessionId}
          placeholder={words.sessionId}
          value={sessionId}
          onChange={(e) => setSessionId(e.target.value)}
        />
        <button type="button" name="locateSession" disabled={busy} onClick={() => void locate()}>
          {words.locate}
        </button>
        <button type="button" name="activateSession" disabled={busy} onClick={() => void activate()}>
          {words.bringForward}
        </button>
      </div>
      {target !== undefined && (
        <p className="sessions-target" data-kind={target?.backend.kind ?? "none"}>
          {target === null ? words.noTerminal : `${target.name}${target.currentDirectory ? ` — ${target.currentDirectory}` : ""}`}
        </p>
      )}
      <form className="sessions-reply" onSubmit={send}>
        <input name="sessionReply" aria-label={words.reply} placeholder={words.reply} value={reply} onChange={(e) => setReply(e.target.value)} />
        <button type="submit" name="sendReply" disabled={busy}>
          {words.sendReply}
        </button>
      </form>
      {outcome !== null && (
        <p className="sessions-outcome" role="status">
          {outcome}
        </p>
      )}
      {error !== null && (
        <p className="sessions-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
