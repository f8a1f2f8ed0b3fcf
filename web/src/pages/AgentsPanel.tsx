import { useEffect, useRef, useState, type FormEvent } from "react";
import {
  integrationsChangedEvent,
  isObject,
  localApiErrorText,
  nativeSectionBridge,
  type SectionBridge,
} from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { SectionHeading, EmptyState } from "./sectionParts";
import { sessionHead } from "./CompanionFeed";
import { pageTexts, useTexts, type PageTexts } from "../lib/texts";

// The coding agents: a switch for Claude Code and one for Codex (their hooks written or removed,
// Codex's app server following), a switch for each terminal integration the stored configuration
// lists (what lets a reply or the Voice coding shortcut reach the agent's own terminal pane), the
// command-line programs found, the agents' sessions with one
// session's conversation and a reply into it, and how much of each agent's quota is left. The
// switches, lists and quota go through the local API ("agentIntegrations", "agentSessions"); the
// reply is the native command that types it into the session's terminal.

export interface AgentsBridges {
  api: LocalApiBridge;
  native: SectionBridge;
}
export const nativeAgentsBridges: AgentsBridges = { api: nativeLocalApiBridge, native: nativeSectionBridge };

export const agentProviders = [
  { id: "claude-code", title: "Claude Code", detect: "agentIntegrations.detectClaudeCode" },
  { id: "codex", title: "Codex", detect: "agentIntegrations.detectCodex" },
] as const;

export interface AgentSessionRow {
  provider: string;
  sessionId: string;
  title: string | null;
  projectName: string | null;
  phase: string;
  active: boolean;
  source: string;
  // Listed running by the hook daemon: the agent's hooks have reported it.
  hooked?: boolean;
  // It waits for the user's answer in its own terminal (a request sent there, or not answered in time).
  waitingInTerminal?: boolean;
}

export interface ConversationMessage {
  id: string;
  role: string;
  content: string;
}

export interface QuotaWindowRow {
  id: string;
  title: string;
  remainingPercent: number | null;
}

export interface QuotaRow {
  provider: string;
  displayName: string;
  status: string;
  unavailableReason: string | null;
  message: string | null;
  updatedAtUnixSeconds: number | null;
  windows: QuotaWindowRow[];
}

// What runs now changes as the agents' hooks report: the program says so, and the list is read again.
export const observedSessionsEvent = "agent-sessions-observed-changed";

const agentTitle = (provider: string) => agentProviders.find((p) => p.id === provider)?.title ?? provider;

// A session's line beside its name: the agent, the project (where the name is not the project's
// already), its state in the page's words and whether it runs now; where two sessions would read
// alike, the head of each one's id tells them apart.
export function sessionMetaParts(s: AgentSessionRow, words: PageTexts["agents"], alike = false): string[] {
  const label = sessionLabel(s);
  const parts = [agentTitle(s.provider)];
  if (s.projectName && s.projectName !== label) parts.push(s.projectName);
  if (s.waitingInTerminal === true && s.phase === "waiting_approval") parts.push(words.waitingInTerminal);
  else if (s.phase) parts.push(words.phases[s.phase] ?? s.phase);
  if (s.active && s.phase !== "active" && s.phase !== "ended") parts.push(words.live);
  if (alike) parts.push(sessionHead(s.sessionId));
  return parts;
}
export const sessionMeta = (s: AgentSessionRow, words: PageTexts["agents"], alike = false) =>
  sessionMetaParts(s, words, alike).join(" · ");
// Who said a message of the conversation: the agent's answers by the agent's name, another role
// as the agent wrote it.
const agentRoleWords = (role: string, provider: string) => (role === "assistant" ? agentTitle(provider) : role);
const sessionLabel = (s: AgentSessionRow) => s.title ?? s.projectName ?? s.sessionId;

// A session by its agent and its id without the agent's own prefix, as both lists may write it.
const sessionKey = (s: AgentSessionRow) =>
  `${s.provider}\u0000${s.sessionId.trim().replace(/^(claude-code|claude|codex):/, "").trim()}`;

// The sessions the lists know, the live ones first: the unified list (what the agents' stores know,
// with the live sessions), and after it every session the hooks reported that it does not list yet
// and that has not ended. The hooks' report of a new session comes before the program has noted it
// as live, so the unified list alone can miss it for a moment.
export async function listSessions(api: LocalApiBridge, forceRefresh: boolean): Promise<AgentSessionRow[]> {
  const [unified, observed] = await Promise.all([
    api.call("agentSessions.listUnified", { forceRefresh }),
    api.call("agentSessions.listObserved", { forceRefresh: false }).catch(() => []),
  ]);
  // The unified list's running sessions are the ones the hook daemon tracks.
  const listed = readSessions(unified).map((s) => ({ ...s, hooked: s.active }));
  const known = new Set(listed.map(sessionKey));
  return [...listed, ...readSessions(observed).filter((s) => s.active && !known.has(sessionKey(s)))];
}

// Codex runs new hooks only once the user has trusted them in its own review screen: said when the
// switch has written them, so that the first Codex start asking about them comes as no surprise,
// and no longer once a Codex session's hooks have reported it (they are trusted then).
export const codexHookReviewNotice = pageTexts.en.agents.hookReview;
const codexHooksRan = (sessions: AgentSessionRow[]) => sessions.some((s) => s.provider === "codex" && s.hooked === true);

const text = (value: unknown) => (typeof value === "string" ? value : null);

export interface TerminalIntegrationRow {
  integrationId: string;
  displayName: string;
  enabled: boolean;
}

function readTerminals(config: unknown): TerminalIntegrationRow[] {
  const listed = isObject(config) && Array.isArray(config.terminalIntegrations) ? config.terminalIntegrations : [];
  return listed
    .filter(isObject)
    .filter((t) => typeof t.integrationId === "string" && t.integrationId !== "")
    .map((t) => ({
      integrationId: String(t.integrationId),
      displayName: text(t.displayName) ?? String(t.integrationId),
      enabled: t.enabled === true,
    }));
}

function readEnabled(config: unknown): Record<string, boolean> {
  const enabled: Record<string, boolean> = {};
  const providers = isObject(config) && Array.isArray(config.providers) ? config.providers : [];
  for (const entry of providers.filter(isObject)) enabled[String(entry.provider)] = entry.enabled === true;
  return enabled;
}

function readSessions(value: unknown): AgentSessionRow[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((s) => ({
    provider: String(s.provider ?? ""),
    sessionId: String(s.sessionId ?? ""),
    title: text(s.title),
    projectName: text(s.projectName),
    phase: String(s.phase ?? ""),
    active: s.active === true,
    source: String(s.source ?? ""),
    waitingInTerminal: s.waitingInTerminal === true,
  }));
}

function readQuota(value: unknown): QuotaRow[] {
  const providers = isObject(value) && Array.isArray(value.providers) ? value.providers : [];
  return providers.filter(isObject).map((p) => ({
    provider: String(p.provider ?? ""),
    displayName: String(p.displayName ?? p.provider ?? ""),
    status: String(p.status ?? ""),
    unavailableReason: text(p.unavailableReason),
    message: text(p.message),
    updatedAtUnixSeconds: typeof p.updatedAtUnixSeconds === "number" ? p.updatedAtUnixSeconds : null,
    windows: (Array.isArray(p.windows) ? p.windows : []).filter(isObject).map((w) => ({
      id: String(w.id ?? ""),
      title: String(w.title ?? w.id ?? ""),
      remainingPercent: typeof w.remainingPercent === "number" ? w.remainingPercent : null,
    })),
  }));
}

// Why a quota is not shown, in the user's words.
export function quotaReasonText(row: QuotaRow, words: PageTexts["agents"] = pageTexts.en.agents): string {
  const reason = row.unavailableReason;
  // The program's words where it knows more than the reason (a Codex with no sign-in at all).
  if (row.message !== null && Object.hasOwn(words.quotaMessages, row.message)) return words.quotaMessages[row.message];
  if (reason !== null && Object.hasOwn(words.reasons, reason)) return words.reasons[reason];
  return row.message ?? "";
}

// Follows a program event until the stop it gives is called, even when the follow is set up only
// after that.
function followUntilStopped(native: SectionBridge, event: string, heard: () => void): () => void {
  let live = true;
  let stop: (() => void) | undefined;
  native
    .follow(event, heard)
    .then((s) => (live ? (stop = s) : s()))
    .catch(() => undefined);
  return () => {
    live = false;
    stop?.();
  };
}

// What the command-line check found.
interface CliFound {
  installed: boolean;
  version: string | null;
}

export function AgentsPanel({ bridges = nativeAgentsBridges, active = true }: { bridges?: AgentsBridges; active?: boolean }) {
  const { api, native } = bridges;
  const words = useTexts().agents;
  const [enabled, setEnabled] = useState<Record<string, boolean>>({});
  const [terminals, setTerminals] = useState<TerminalIntegrationRow[]>([]);
  const [clis, setClis] = useState<Record<string, CliFound>>({});
  const [sessions, setSessions] = useState<AgentSessionRow[]>([]);
  const [quota, setQuota] = useState<QuotaRow[]>([]);
  const [open, setOpen] = useState<AgentSessionRow | null>(null);
  const [messages, setMessages] = useState<ConversationMessage[]>([]);
  const [reply, setReply] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<string | null>(null);
  const [codexNotice, setCodexNotice] = useState(false);

  // Every configuration the program answers is shown whole: a provider's switch answers the
  // terminal integrations too, and the other way round.
  const showConfig = (config: unknown) => {
    setEnabled(readEnabled(config));
    setTerminals(readTerminals(config));
  };

  const showSessions = (listed: AgentSessionRow[]) => {
    setSessions(listed);
    if (codexHooksRan(listed)) setCodexNotice(false);
  };
  const loadSessions = async (forceRefresh = false) => showSessions(await listSessions(api, forceRefresh));

  // The hooks report often (each tool an agent runs): one reading at a time, and one more after
  // it when reports came meanwhile.
  useEffect(() => {
    let live = true;
    let reading = false;
    let again = false;
    const reread = async () => {
      if (reading) {
        again = true;
        return;
      }
      reading = true;
      try {
        do {
          again = false;
          const listed = await listSessions(api, false);
          if (live) showSessions(listed);
        } while (again && live);
      } catch (e) {
        if (live) setError(localApiErrorText(e));
      } finally {
        reading = false;
      }
    };
    const stop = followUntilStopped(native, observedSessionsEvent, () => void reread());
    return () => {
      live = false;
      stop();
    };
  }, [api, native]);
  const loadQuota = async (forceRefresh = false) => setQuota(readQuota(await api.call("agentIntegrations.getQuotaOverview", { forceRefresh })));

  useEffect(() => {
    let gone = false;
    void (async () => {
      try {
        const config = await api.call("agentIntegrations.getConfig");
        if (!gone) showConfig(config);
        const found: Record<string, CliFound> = {};
        for (const p of agentProviders) {
          const status = await api.call(p.detect, { force: false });
          const installed = isObject(status) && status.installed === true;
          found[p.id] = { installed, version: isObject(status) && status.version ? String(status.version) : null };
        }
        if (gone) return;
        setClis(found);
        showSessions(await listSessions(api, false));
        setQuota(readQuota(await api.call("agentIntegrations.getQuotaOverview", { forceRefresh: false })));
      } catch (e) {
        if (!gone) setError(localApiErrorText(e));
      }
    })();
    return () => {
      gone = true;
    };
  }, [api]);

  // The program tells every page when the integrations changed, whoever changed them (this
  // section, the pet, or another client of the local API): the switches are read again.
  useEffect(() => {
    let live = true;
    const stop = followUntilStopped(native, integrationsChangedEvent, () => {
      api.call("agentIntegrations.getConfig").then(
        (config) => live && showConfig(config),
        (e) => live && setError(localApiErrorText(e)),
      );
    });
    return () => {
      live = false;
      stop();
    };
  }, [api, native]);

  // Coming back to the section (or being sent to it to switch an integration on) reads the stored
  // configuration again: another caller of the local API may have changed it meanwhile.
  const shownBefore = useRef(active);
  useEffect(() => {
    const wasShown = shownBefore.current;
    shownBefore.current = active;
    if (!active || wasShown) return;
    let gone = false;
    api.call("agentIntegrations.getConfig").then(
      (config) => !gone && showConfig(config),
      (e) => !gone && setError(localApiErrorText(e)),
    );
    return () => {
      gone = true;
    };
  }, [api, active]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    setOutcome(null);
    try {
      await work();
    } catch (e) {
      setError(localApiErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const toggle = (provider: string, on: boolean) =>
    run(async () => {
      const config = await api.call("agentIntegrations.setProviderEnabled", { provider, enabled: on });
      const switched = readEnabled(config);
      showConfig(config);
      if (provider === "codex") setCodexNotice(switched.codex === true);
      await loadSessions(true);
      await loadQuota(false);
    });

  const toggleTerminal = (integrationId: string, on: boolean) =>
    run(async () => {
      showConfig(await api.call("agentIntegrations.setTerminalEnabled", { integrationId, enabled: on }));
    });

  const openConversation = (session: AgentSessionRow) =>
    run(async () => {
      setOpen(session);
      setMessages([]);
      const conversation = await api.call("agentSessions.getConversation", {
        provider: session.provider,
        sessionId: session.sessionId,
        limit: 40,
      });
      const listed = isObject(conversation) && Array.isArray(conversation.messages) ? conversation.messages : [];
      setMessages(
        listed.filter(isObject).map((m) => ({ id: String(m.id ?? ""), role: String(m.role ?? ""), content: String(m.content ?? "") })),
      );
    });

  const send = (e: FormEvent) => {
    e.preventDefault();
    if (!open) return;
    void run(async () => {
      await native.call("send_agent_session_reply", {
        request: { provider: open.provider, sessionId: open.sessionId, text: reply },
      });
      setReply("");
      setOutcome(words.replySent);
    });
  };

  return (
    <section className="agents-panel page-section" aria-label={words.heading} aria-busy={busy}>
      <SectionHeading>{words.heading}</SectionHeading>
      <div className="agents-switches">
        {agentProviders.map((p) => (
          <div key={p.id} className="agents-switch section-row" data-provider={p.id}>
            <label className="section-row">
              <input
                type="checkbox"
                name={`agent-${p.id}`}
                checked={enabled[p.id] === true}
                disabled={busy}
                onChange={(e) => void toggle(p.id, e.target.checked)}
              />
              <span className="agents-name">{p.title}</span>
            </label>{" "}
            <span className="agents-cli-state">
              {words.commandLine}{" "}
              <span className="agents-cli" data-cli={p.id}>
                {clis[p.id] ? (clis[p.id].installed ? words.installed(clis[p.id].version) : words.notFound) : "…"}
              </span>
            </span>
          </div>
        ))}
      </div>

      {terminals.length > 0 ? (
        <fieldset className="agents-terminals section-choices" aria-label={words.terminals}>
          <legend>{words.terminals}</legend>
          {terminals.map((t) => (
            <label key={t.integrationId} className="agents-terminal" data-integration={t.integrationId}>
              <input
                type="checkbox"
                name={`terminal-${t.integrationId}`}
                checked={t.enabled}
                disabled={busy}
                onChange={(e) => void toggleTerminal(t.integrationId, e.target.checked)}
              />
              <span className="agents-name">{t.displayName}</span>
            </label>
          ))}
        </fieldset>
      ) : null}

      {codexNotice && enabled.codex === true ? (
        <p className="agents-notice" data-provider="codex" role="status">
          {words.hookReview}
        </p>
      ) : null}

      <div className="agents-quota" aria-label={words.quota}>
        {quota.map((q) => (
          <div key={q.provider} className="agents-quota-row" data-provider={q.provider} data-status={q.status}>
            <strong>{q.displayName}</strong>{" "}
            {q.status === "ready"
              ? q.windows.map((w) => (
                  <span key={w.id} className="agents-quota-window" data-window={w.id}>
                    {w.title}: {w.remainingPercent === null ? "?" : words.left(Math.round(w.remainingPercent))}{" "}
                  </span>
                ))
              : q.status === "disabled"
                ? words.off
                : quotaReasonText(q, words)}
          </div>
        ))}
        <button type="button" name="agents-quota-refresh" disabled={busy} onClick={() => void run(() => loadQuota(true))}>
          {words.refreshQuota}
        </button>
      </div>

      <div className="agents-sessions">
        <button type="button" name="agents-sessions-refresh" disabled={busy} onClick={() => void run(() => loadSessions(true))}>
          {words.refreshSessions}
        </button>
        {sessions.length === 0 ? <EmptyState className="agents-empty">{words.noSessions}</EmptyState> : null}
        <ul>
          {sessions.map((s) => {
            const alike = sessions.some((o) => o !== s && sessionLabel(o) === sessionLabel(s) && sessionMeta(o, words) === sessionMeta(s, words));
            return (
              <li key={`${s.provider}:${s.sessionId}`} data-session-id={s.sessionId} data-active={s.active}>
                <button type="button" name={`open-${s.sessionId}`} onClick={() => void openConversation(s)}>
                  {sessionLabel(s)}
                </button>{" "}
                {/* Each part whole on its line: a row breaks between them, never inside one. */}
                <span className="agents-session-meta">
                  {sessionMetaParts(s, words, alike).map((part, i) => (
                    <span key={i} className="agents-session-part">
                      {i > 0 ? " · " : ""}
                      <span className="agents-session-words">{part}</span>
                    </span>
                  ))}
                </span>
              </li>
            );
          })}
        </ul>
      </div>

      {open ? (
        <div className="agents-conversation" data-session-id={open.sessionId}>
          <ul className="agents-messages">
            {messages.map((m) => (
              <li key={m.id} data-role={m.role}>
                <strong className="agents-message-who">{words.said(words.roles[m.role] ?? agentRoleWords(m.role, open.provider))}</strong>{" "}
                {m.content}
              </li>
            ))}
          </ul>
          <form className="agents-reply" onSubmit={send}>
            <input name="agentReply" aria-label={words.reply} value={reply} onChange={(e) => setReply(e.target.value)} />
            <button type="submit" disabled={busy || !reply.trim()}>
              {words.send}
            </button>
          </form>
        </div>
      ) : null}

      {outcome ? <p className="agents-outcome">{outcome}</p> : null}
      {error ? (
        <p className="agents-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
