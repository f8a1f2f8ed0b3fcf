import { useEffect, useRef, useState } from "react";
import { emit } from "../lib/ipc";
import { commandErrorText, isObject, type SectionBridge } from "./sectionBridge";

// The companion feed in the pet's agent panel: what the coding agents' hooks reported, newest
// last (the program keeps at most 50), below what waits for the user. Prompts and answers are short lines; a question or an
// approval an agent waits on shows what it wants and the choices the user has. A choice goes to
// the program as "hook.resolve_approval"; the entry turns resolved or failed when the program's
// "pet-companion-feed-changed" says so, and a refused call shows its words on the entry. Nothing
// is chosen for the user: a request nobody answers ends as the agent's own deadline ends it.

export interface FeedRequest {
  requestId: string;
  kind: string;
  toolName: string;
  toolInput: unknown;
  expectsAnswers: boolean;
}

export interface FeedEntry {
  id: string;
  itemId: string;
  provider: string;
  sessionId: string;
  // Milliseconds since the Unix epoch; 0 when the entry has none.
  timestampMs: number;
  kind: string;
  status: string;
  title: string;
  sessionTitle: string;
  summary: string;
  request: FeedRequest | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function readRequest(value: unknown): FeedRequest | null {
  if (!isObject(value) || typeof value.requestId !== "string") return null;
  const approval = isObject(value.approvalRequest) ? value.approvalRequest : {};
  return {
    requestId: value.requestId,
    kind: text(value.kind),
    toolName: text(value.toolName),
    toolInput: approval.toolInput ?? null,
    expectsAnswers: approval.expectsAnswers === true,
  };
}

// The feed as the program sends it ({items: [...]}); entries that do not read are left out.
export function readFeed(value: unknown): FeedEntry[] {
  const items = isObject(value) && Array.isArray(value.items) ? value.items : [];
  return items.flatMap((item): FeedEntry[] =>
    isObject(item) && typeof item.id === "string"
      ? [
          {
            id: item.id,
            itemId: text(item.itemId),
            provider: text(item.provider),
            sessionId: text(item.sessionId),
            timestampMs: typeof item.timestampMs === "number" ? item.timestampMs : 0,
            kind: text(item.kind),
            status: text(item.status),
            title: text(item.title),
            sessionTitle: text(item.sessionTitle),
            summary: text(item.summary) || text(item.text),
            request: readRequest(item.request),
          },
        ]
      : [],
  );
}

export const waitingEntries = (feed: FeedEntry[]) => feed.filter((e) => e.status === "pending" && e.request);

interface Question {
  question: string;
  options: string[];
}

// What a request asks for, in the words of its tool input.
function describe(input: unknown): { target: string; questions: Question[] } {
  if (!isObject(input)) return { target: "", questions: [] };
  const target = text(input.command) || text(input.file_path) || text(input.path) || text(input.url) || text(input.pattern);
  const questions = Array.isArray(input.questions)
    ? input.questions.flatMap((q): Question[] =>
        isObject(q) && typeof q.question === "string"
          ? [
              {
                question: q.question,
                options: Array.isArray(q.options)
                  ? q.options.flatMap((o) => (isObject(o) && typeof o.label === "string" ? [o.label] : typeof o === "string" ? [o] : []))
                  : [],
              },
            ]
          : [],
      )
    : [];
  return { target, questions };
}

const isClaude = (provider: string) => provider === "claude" || provider === "claude-code";

// The decisions an approval allows: each the "decision" it sends.
export const approvalChoices = [
  { name: "allow", decision: "allow", words: "Allow" },
  { name: "deny", decision: "deny", words: "Deny" },
  { name: "ask", decision: "ask", words: "Ask in terminal" },
] as const;

// The pet's window never takes the focus from the user's window, except while the user works in
// an answer field: a click into it asks the program for the focus, and leaving the field (or the
// request ending) gives it back to the window the user worked in.
export const answerFocusEvent = "pet-answer-focus";

function useLentFocus() {
  const lent = useRef(false);
  const lend = (focused: boolean) => {
    if (lent.current === focused) return;
    lent.current = focused;
    void emit(answerFocusEvent, { focused }).catch(() => undefined);
  };
  useEffect(
    () => () => {
      if (lent.current) void emit(answerFocusEvent, { focused: false }).catch(() => undefined);
    },
    [],
  );
  return lend;
}

function Waiting({ entry, bridge }: { entry: FeedEntry; bridge: SectionBridge }) {
  const request = entry.request!;
  const { target, questions } = describe(request.toolInput);
  const [typed, setTyped] = useState("");
  const [note, setNote] = useState("");
  const [sending, setSending] = useState(false);
  const lendFocus = useLentFocus();

  const resolve = async (decision: string, updatedInput?: unknown) => {
    setSending(true);
    setNote("");
    try {
      const params: Record<string, unknown> = {
        provider: entry.provider,
        sessionId: entry.sessionId,
        requestId: request.requestId,
        decision,
      };
      if (updatedInput !== undefined) params.updatedInput = updatedInput;
      await bridge.call("rpc_call", { method: "hook.resolve_approval", params });
    } catch (e) {
      setNote(commandErrorText(e));
    } finally {
      setSending(false);
    }
  };
  // An answer goes back as the tool's input with the answers beside its questions.
  const answer = (given: string) => {
    const input = isObject(request.toolInput) ? request.toolInput : {};
    const answers = Object.fromEntries(questions.map((q) => [q.question, given]));
    void resolve("allow", { ...input, answers });
  };
  const question = request.kind === "user_question";
  const command = isObject(request.toolInput) ? text(request.toolInput.command) : "";

  return (
    <div className="companion-request" data-request-id={request.requestId} data-kind={request.kind}>
      <p className="companion-request-what">
        <strong>{request.toolName || entry.title}</strong>
        {target && <code className="companion-request-target">{target}</code>}
      </p>
      {questions.map((q) => (
        <div key={q.question} className="companion-request-question">
          <p>{q.question}</p>
          {question && (
            <div className="companion-request-options">
              {q.options.map((o) => (
                <button key={o} type="button" name="option" disabled={sending} onClick={() => answer(o)}>
                  {o}
                </button>
              ))}
            </div>
          )}
        </div>
      ))}
      {question ? (
        <form
          className="companion-request-answer"
          onSubmit={(e) => {
            e.preventDefault();
            if (typed.trim()) answer(typed.trim());
          }}
        >
          <input
            name="answer"
            value={typed}
            placeholder="Your answer"
            onPointerDown={() => lendFocus(true)}
            onBlur={() => lendFocus(false)}
            onChange={(e) => setTyped(e.target.value)}
          />
          <button type="submit" name="send" disabled={sending || !typed.trim()}>
            Send
          </button>
          <button type="button" name="ask" disabled={sending} onClick={() => void resolve("ask")}>
            Ask in terminal
          </button>
        </form>
      ) : (
        <div className="companion-request-choices">
          {approvalChoices.map((c) => (
            <button key={c.name} type="button" name={c.name} disabled={sending} onClick={() => void resolve(c.decision)}>
              {c.words}
            </button>
          ))}
          {isClaude(entry.provider) && command && (
            <button
              type="button"
              name="allowAlways"
              disabled={sending}
              onClick={() => void resolve("allow", { prefix_rule: command })}
            >
              Always allow
            </button>
          )}
        </div>
      )}
      {note && <p className="companion-request-note">{note}</p>}
    </div>
  );
}

const statusWords: Record<string, string> = { resolved: "Answered", failed: "Not allowed" };

// What waits for the user comes first, each in the same place; below it the feed's lines, the one
// the panel opened on (`sourceId`) marked.
export function CompanionFeed({ feed, bridge, sourceId }: { feed: FeedEntry[]; bridge: SectionBridge; sourceId?: string }) {
  const waiting = waitingEntries(feed);
  const lines = feed.filter((e) => !(e.status === "pending" && e.request));
  if (feed.length === 0) return <p className="companion-feed-empty">Nothing from the agents yet.</p>;
  return (
    <div className="companion-feed-all">
      {waiting.map((entry) => (
        <div key={entry.id} className="companion-feed-entry" data-kind={entry.kind} data-status={entry.status}>
          <span className="companion-feed-session">{entry.sessionTitle}</span>
          <Waiting entry={entry} bridge={bridge} />
        </div>
      ))}
      <ol className="companion-feed">
        {lines.map((entry) => (
          <li
            key={entry.id}
            className="companion-feed-entry"
            data-kind={entry.kind}
            data-status={entry.status}
            data-source={entry.id === sourceId ? "true" : undefined}
          >
            <p className="companion-feed-line">
              <span className="companion-feed-session">{entry.sessionTitle}</span>{" "}
              {entry.request
                ? `${entry.request.toolName || entry.title}: ${
                    entry.summary === entry.title ? (statusWords[entry.status] ?? entry.status) : entry.summary
                  }`
                : `${entry.title}: ${entry.summary}`}
            </p>
          </li>
        ))}
      </ol>
    </div>
  );
}
