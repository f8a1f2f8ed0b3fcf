import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { emit } from "../lib/ipc";
import { pageTexts, type PageTexts } from "../lib/texts";
import { commandErrorText, isObject, type SectionBridge } from "./sectionBridge";

// The companion feed in the pet's agent panel: what the coding agents' hooks reported, newest
// last (the program keeps at most 50), below what waits for the user. Prompts and answers are short lines; a question or an
// approval an agent waits on shows what it wants and the choices the user has. A choice goes to
// the program as "hook.resolve_approval"; the entry turns resolved or failed when the program's
// "pet-companion-feed-changed" says so, and a refused call shows its words on the entry. Nothing
// is chosen for the user: a request nobody answers within the bridge's 2 minutes goes back to the
// agent, which asks in its own terminal.

export interface FeedRequest {
  requestId: string;
  kind: string;
  toolName: string;
  toolInput: unknown;
  expectsAnswers: boolean;
  // The directory the agent works in, as its terminal reported it; "" when unknown.
  cwd: string;
  // A question's options with their descriptions, as the program read them from the request.
  questions: Question[];
  // The agent's stated reason, as the program read it from the request; "" when it gave none.
  reason: string;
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
  // How a request ended, as the program keeps it on the entry ("allowed", "denied",
  // "asked_in_terminal", "expired", "withdrawn", "handed_back", "answered_in_terminal",
  // "agent_gone", "declined_no_terminal"); "" while it waits or for a line.
  ending: string;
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
    cwd: text(approval.cwd),
    questions: readQuestions(approval.questions),
    reason: text(approval.reason),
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
            ending: text(item.ending),
          },
        ]
      : [],
  );
}

export const waitingEntries = (feed: FeedEntry[]) => feed.filter((e) => e.status === "pending" && e.request);

interface QuestionOption {
  label: string;
  description: string;
}

interface Question {
  question: string;
  options: QuestionOption[];
}

function readQuestions(value: unknown): Question[] {
  return Array.isArray(value)
    ? value.flatMap((q): Question[] =>
        isObject(q) && typeof q.question === "string"
          ? [
              {
                question: q.question,
                options: Array.isArray(q.options)
                  ? q.options.flatMap((o): QuestionOption[] =>
                      isObject(o) && typeof o.label === "string"
                        ? [{ label: o.label, description: text(o.description) }]
                        : typeof o === "string"
                          ? [{ label: o, description: "" }]
                          : [],
                    )
                  : [],
              },
            ]
          : [],
      )
    : [];
}

// What a request asks for, in the words of its tool input: the command it runs (Codex sends it
// as a list of words too) and the path it touches, its questions, and the plan a planning agent
// asks to start on (Claude Code's ExitPlanMode carries its plan file's text).
function describe(input: unknown): {
  command: string;
  path: string;
  files: string[];
  questions: Question[];
  plan: string;
} {
  if (!isObject(input)) return { command: "", path: "", files: [], questions: [], plan: "" };
  const words = (v: unknown) => (Array.isArray(v) && v.every((w) => typeof w === "string") ? v.join(" ") : text(v));
  const command = words(input.command) || words(input.cmd);
  // A command's working folder (Codex's "workdir") is where it reaches.
  const path = text(input.file_path) || text(input.notebook_path) || text(input.path) || text(input.workdir);
  const questions = readQuestions(input.questions);
  const plan = text(input.plan).trim();
  // Any other tool (an MCP server's) by its arguments, as the agent's own prompt shows them.
  const asArguments = () =>
    Object.entries(input)
      .map(([key, value]) => `${key}: ${typeof value === "string" ? value : JSON.stringify(value)}`)
      .join(", ");
  const other =
    command || path
      ? ""
      : text(input.url) || text(input.pattern) || text(input.query) || (questions.length || plan ? "" : asArguments());
  return { command: command || other, path, files: patchFiles(command), questions, plan };
}

// The files a patch (Codex's apply_patch: "*** Begin Patch", then a line per file it adds, changes,
// deletes or moves to) touches.
function patchFiles(command: string): string[] {
  if (!command.trimStart().startsWith("*** Begin Patch")) return [];
  const files: string[] = [];
  for (const line of command.split("\n")) {
    const named = /^\*\*\* (?:Add File|Update File|Delete File|Move to): (.+)$/.exec(line.trim());
    if (named) files.push(named[1].trim());
  }
  return files;
}

// A path with its "." and ".." steps taken, "/" between its parts; null when it is not absolute.
function absolutePath(path: string): string | null {
  const slashed = path.replace(/\\/g, "/");
  const drive = /^[A-Za-z]:\//.test(slashed);
  if (!slashed.startsWith("/") && !drive) return null;
  const parts: string[] = [];
  for (const part of slashed.split("/").slice(drive ? 1 : 0)) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  // Windows reads its paths, drive letter and folders alike, whatever their case.
  return drive ? `${slashed.slice(0, 2)}/${parts.join("/")}`.toLowerCase() : `/${parts.join("/")}`;
}

// Whether `path` (absolute, or relative to the project) lies outside the `project` folder. A path
// of the user's home ("~") cannot be placed from here and counts as outside; with no project
// known, nothing is said.
export function outsideProject(path: string, project: string): boolean {
  const root = absolutePath(project);
  if (!path || root === null) return false;
  if (path.startsWith("~")) return true;
  const full = absolutePath(path) ?? absolutePath(`${project}/${path}`);
  if (full === null) return false;
  return full !== root && !full.startsWith(root.endsWith("/") ? root : `${root}/`);
}

// A long text cut in its middle, so a path keeps its start and its file name.
export function shortenMiddle(text: string, max: number): string {
  const chars = [...text];
  if (chars.length <= max) return text;
  const tail = Math.ceil((max - 1) * 0.6);
  const head = max - 1 - tail;
  return `${chars.slice(0, head).join("")}…${chars.slice(chars.length - tail).join("")}`;
}

// The room of the line under a request below the first, in the panel's pixels (404 less its
// paddings), and what a character takes there: the tool's words are bold type (a CJK character
// wider), what it asks is in the code face. What it asks gets what the words beside it leave.
const compactLinePx = 356;
const wordPx = (c: string) => (/[\u2e80-\uffef]/.test(c) ? 13.5 : 8.6);
const codePx = 7.3;
export function compactBriefChars(beside: string): number {
  const used = [...beside].reduce((n, c) => n + wordPx(c), 0) + 6;
  return Math.max(12, Math.floor((compactLinePx - used) / codePx));
}

// The agent's name for the page; an agent this page does not know keeps its own id.
const agentNames: Record<string, string> = { "claude-code": "Claude Code", claude: "Claude Code", codex: "Codex" };
export const agentName = (provider: string) => agentNames[provider] ?? provider;

// The tool in words: the page's own for the tools it knows, an MCP tool by its server.
export function toolWords(tool: string, texts: PageTexts["waitingEntry"]): string {
  const known = texts.tools[tool];
  if (known) return known;
  const mcp = /^mcp__(.+?)__(.+)$/.exec(tool);
  if (mcp) return texts.mcpTool(mcp[2], mcp[1]);
  return tool ? texts.anyTool(tool) : "";
}

const isClaude = (provider: string) => provider === "claude" || provider === "claude-code";

// The decisions an approval allows: each the "decision" it sends and its words in the page's texts.
export const approvalChoices = [
  { name: "allow", decision: "allow", words: "allow" },
  { name: "deny", decision: "deny", words: "deny" },
  { name: "ask", decision: "ask", words: "ask" },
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

// How long after an answer the next request's choices take no click: the user sees it change
// before a second click of the same motion could answer it unread.
export const answerGuardMs = 400;

// The user's last answer: when it was given and where the pointer was (the page's coordinates).
export interface LastAnswer {
  requestId: string;
  at: number;
  x: number;
  y: number;
}

// A request waits for the user's choice. After an answer to another one, its choices take no
// click for `answerGuardMs`, and where a choice would sit under the point of that click the row of
// choices is drawn below it instead. One below the first is drawn `compact`: its agent and project
// beside or above its choices, and under them what it asks, so that its choices are in the panel's view
// beside the first one's and never pressed unread; it opens in full once it comes first.
function Waiting({
  entry,
  bridge,
  texts,
  lastAnswer,
  onAnswer,
  compact = false,
  twin = false,
}: {
  entry: FeedEntry;
  bridge: SectionBridge;
  texts: PageTexts["waitingEntry"];
  lastAnswer: LastAnswer | null;
  onAnswer: (answer: LastAnswer) => void;
  compact?: boolean;
  // Another session of the same agent and project has a card too: this one names its session.
  twin?: boolean;
}) {
  const request = entry.request!;
  const { command, path: named, files, questions: asked, plan } = describe(request.toolInput);
  // A patch names its files: the card's path is the one outside the project, where there is one.
  const path = named || (files.find((f) => outsideProject(f, request.cwd)) ?? files[0] ?? "");
  const reason = request.reason;
  const question = request.kind === "user_question";
  // A question's own options as the program read them; an approval shows no questions of its own.
  const questions = question && request.questions.length > 0 ? request.questions : asked;
  const [typed, setTyped] = useState("");
  const [note, setNote] = useState("");
  const [sending, setSending] = useState(false);
  const lendFocus = useLentFocus();
  const guardEnds = lastAnswer && lastAnswer.requestId !== request.requestId ? lastAnswer.at + answerGuardMs : 0;
  const [, redraw] = useState(0);
  const guarded = guardEnds > Date.now();
  useEffect(() => {
    const left = guardEnds - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(() => redraw((n) => n + 1), left);
    return () => clearTimeout(timer);
  }, [guardEnds]);
  const choicesRef = useRef<HTMLDivElement>(null);
  const [shift, setShift] = useState(0);
  useLayoutEffect(() => {
    const row = choicesRef.current;
    // Only what takes the answered one's place is moved: a request that comes later is drawn as usual.
    if (!row || !lastAnswer || guardEnds <= Date.now() || shift !== 0) return;
    const under = [...row.querySelectorAll("button")].some((b) => {
      const r = b.getBoundingClientRect();
      return r.width > 0 && lastAnswer.x >= r.left && lastAnswer.x <= r.right && lastAnswer.y >= r.top && lastAnswer.y <= r.bottom;
    });
    if (under) setShift(Math.ceil(lastAnswer.y - row.getBoundingClientRect().top) + 16);
  }, [lastAnswer, guardEnds, shift]);

  const resolve = async (decision: string, at: { clientX: number; clientY: number }, updatedInput?: unknown) => {
    if (guardEnds > Date.now()) return;
    onAnswer({ requestId: request.requestId, at: Date.now(), x: at.clientX, y: at.clientY });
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
  const answer = (given: string, at: { clientX: number; clientY: number }) => {
    const input = isObject(request.toolInput) ? request.toolInput : {};
    const answers = Object.fromEntries(questions.map((q) => [q.question, given]));
    void resolve("allow", at, { ...input, answers });
  };
  const claudeCommand = isObject(request.toolInput) ? text(request.toolInput.command) : "";
  const outside = path !== "" && outsideProject(path, request.cwd);
  const titled = sessionTitleWords(entry.sessionTitle, texts);
  const project = twin && titled ? `${titled} · ${texts.session(sessionHead(entry.sessionId))}` : titled;
  const agent = agentName(entry.provider);
  const off = sending || guarded;
  const moved = shift > 0 ? { marginTop: shift } : undefined;

  if (compact) {
    // The agent and its project whole (beside the choices where both fit, else on their own line
    // above them), so they need no tooltip; under the choices, the tool in words and what it
    // touches (a question: what it asks), cut in the middle to the line's room, so a path keeps the
    // file it names, the whole of it on hover, its tooltip falling below the choices.
    const tool = toolWords(request.toolName, texts) || entry.title;
    // A patch by the file it changes, not by its text.
    const brief = question
      ? (questions[0]?.question ?? "")
      : (files.length > 0 && path) || command || path || plan.replace(/\s+/g, " ");
    const shown = shortenMiddle(brief, compactBriefChars(outside ? `${tool} ${texts.outside}  ` : tool));
    const whole = [tool, ...(question ? [brief] : [command, path, plan])].filter((t) => t !== "").join(" ");
    const who = project ? texts.inProject(agent, project) : agent;
    return (
      <div
        className="companion-request companion-request-compact"
        data-request-id={request.requestId}
        data-kind={request.kind}
        data-guarded={guarded ? "true" : undefined}
      >
        <p className="companion-request-who">{who}</p>
        <p className="companion-request-what" title={whole}>
          <strong>{tool}</strong>
          {outside && <span className="companion-request-outside">{texts.outside}</span>}
          {brief && <code className="companion-request-brief">{shown}</code>}
        </p>
        <div className="companion-request-choices" ref={choicesRef}>
          {question
            ? (questions[0]?.options ?? []).map((o) => (
                <button key={o.label} type="button" name="option" disabled={off} onClick={(e) => answer(o.label, e)}>
                  {o.label}
                </button>
              ))
            : approvalChoices.map((c) => (
                <button key={c.name} type="button" name={c.name} disabled={off} onClick={(e) => void resolve(c.decision, e)}>
                  {texts[c.words]}
                </button>
              ))}
        </div>
        {note && <p className="companion-request-note">{note}</p>}
      </div>
    );
  }

  return (
    <div
      className="companion-request"
      data-request-id={request.requestId}
      data-kind={request.kind}
      data-guarded={guarded ? "true" : undefined}
    >
      <p className="companion-request-agent">{project ? texts.inProject(agent, project) : agent}</p>
      <p className="companion-request-what">
        <strong>{toolWords(request.toolName, texts) || entry.title}</strong>
        {/* Beside the tool's words, which are short: a long path below does not move the choices. */}
        {outside && <span className="companion-request-outside">{texts.outside}</span>}
        {command && <code className="companion-request-target">{command}</code>}
        {path && <code className="companion-request-target companion-request-path">{path}</code>}
      </p>
      {reason && <p className="companion-request-reason">{texts.reason(reason)}</p>}
      {/* Scrolled on its own, so a long plan leaves the choices in view below it. */}
      {plan && <pre className="companion-request-plan">{plan}</pre>}
      {questions.map((q) => (
        <div key={q.question} className="companion-request-question">
          <p>{q.question}</p>
          {question && (
            <div className="companion-request-options" ref={choicesRef} style={moved}>
              {q.options.map((o) => (
                <button
                  key={o.label}
                  type="button"
                  name="option"
                  disabled={off}
                  onClick={(e) => answer(o.label, e)}
                >
                  <span className="companion-option-label">{o.label}</span>
                  {o.description && <span className="companion-option-description">{o.description}</span>}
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
            if (typed.trim()) answer(typed.trim(), { clientX: -1, clientY: -1 });
          }}
        >
          <input
            name="answer"
            value={typed}
            placeholder={texts.answerPlaceholder}
            onPointerDown={() => lendFocus(true)}
            onBlur={() => lendFocus(false)}
            onChange={(e) => setTyped(e.target.value)}
          />
          <button type="submit" name="send" disabled={off || !typed.trim()}>
            {texts.send}
          </button>
          <button type="button" name="ask" disabled={off} onClick={(e) => void resolve("ask", e)}>
            {texts.ask}
          </button>
        </form>
      ) : (
        <div className="companion-request-choices" ref={choicesRef} style={moved}>
          {approvalChoices.map((c) => (
            <button key={c.name} type="button" name={c.name} disabled={off} onClick={(e) => void resolve(c.decision, e)}>
              {texts[c.words]}
            </button>
          ))}
          {isClaude(entry.provider) && claudeCommand && (
            <button
              type="button"
              name="allowAlways"
              disabled={off}
              onClick={(e) => void resolve("allow", e, { prefix_rule: claudeCommand })}
            >
              {texts.allowAlways}
            </button>
          )}
        </div>
      )}
      {note && <p className="companion-request-note">{note}</p>}
    </div>
  );
}

// The head of a session's id, as the program names a session by it: its first 8 characters, the
// agent's prefix aside; of a time-ordered id (a UUID of version 7, as Codex's threads have), which
// begins with its time alike for sessions started within a minute, its last 8.
export function sessionHead(sessionId: string): string {
  const id = sessionId.replace(/^(claude-code|claude|codex):/, "");
  if (/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(id)) return id.slice(-8);
  return [...id].slice(0, 8).join("");
}

// The sessions whose cards share their agent and project with another session's card.
function twinSessions(waiting: FeedEntry[]): Set<string> {
  const sessions = new Map<string, Set<string>>();
  for (const e of waiting) {
    const place = `${e.provider}\n${e.sessionTitle}`;
    sessions.set(place, (sessions.get(place) ?? new Set()).add(e.sessionId));
  }
  return new Set(waiting.filter((e) => sessions.get(`${e.provider}\n${e.sessionTitle}`)!.size > 1).map((e) => e.sessionId));
}

// The session's title as the program gives it: its folder, else "Session " and the head of its id,
// which is said in the page's words.
export function sessionTitleWords(title: string, texts: PageTexts["waitingEntry"]): string {
  return title.startsWith("Session ") ? texts.session(title.slice("Session ".length)) : title;
}

// A line of the feed in the page's words: who said it (the user, the agent), or the tool a request
// was for in the card's words with how it ended, as the entry keeps it (so a page that reloads
// says the same); an ending this page does not know keeps the program's own note.
export function feedLine(entry: FeedEntry, texts: PageTexts["waitingEntry"]): string {
  if (entry.request) {
    const ended =
      texts.endings[entry.ending] ??
      (entry.summary && entry.summary !== entry.title ? entry.summary : (texts.statuses[entry.status] ?? entry.status));
    return `${toolWords(entry.request.toolName, texts) || entry.title}: ${ended}`;
  }
  const who =
    entry.kind === "user_prompt"
      ? texts.you
      : entry.kind === "assistant_message"
        ? texts.assistant
        : entry.kind === "helper_task"
          ? texts.helperTask
          : entry.title;
  return `${who}: ${entry.summary}`;
}

// The lines scrolled to their newest show only whole rows: the room a row would show only part of
// (under the line above the list) is left empty at the list's top, so no row is read half hidden.
// The room is measured as the list would have it with no space left, so a second call keeps it.
export function keepNewestWhole(list: HTMLElement) {
  const left = Number.parseFloat(list.style.marginTop) || 0;
  const room = list.clientHeight + left;
  const gap = Number.parseFloat(getComputedStyle(list).rowGap) || 0;
  const rows = [...list.children] as HTMLElement[];
  let used = 0;
  let shown = 0;
  for (let i = rows.length - 1; i >= 0; i--) {
    const next = used + rows[i].offsetHeight + (used > 0 ? gap : 0);
    if (next > room) break;
    used = next;
    shown++;
  }
  // All rows fit: they sit at the top as before. Not even the newest fits whole: it is shown cut
  // rather than not at all.
  const spare = shown > 0 && shown < rows.length ? Math.floor(room - used) : 0;
  if (spare !== left) list.style.marginTop = spare > 0 ? `${spare}px` : "";
  list.scrollTop = list.scrollHeight;
}

// What waits for the user comes first, each in the same place, the oldest on top; below it the
// feed's lines, scrolled to the newest, the one the panel opened on (`sourceId`) marked.
export function CompanionFeed({
  feed,
  bridge,
  sourceId,
  texts = pageTexts.en.waitingEntry,
}: {
  feed: FeedEntry[];
  bridge: SectionBridge;
  sourceId?: string;
  texts?: PageTexts["waitingEntry"];
}) {
  const waiting = waitingEntries(feed);
  const twins = twinSessions(waiting);
  const lines = feed.filter((e) => !(e.status === "pending" && e.request));
  const [lastAnswer, setLastAnswer] = useState<LastAnswer | null>(null);
  // The guard counts from when the answered request left the panel, so the next one is seen
  // moving into its place however long the program took to say so.
  const answeredGone = lastAnswer !== null && !waiting.some((e) => e.request!.requestId === lastAnswer.requestId);
  useLayoutEffect(() => {
    if (answeredGone) setLastAnswer((now) => (now && now.at < Date.now() ? { ...now, at: Date.now() } : now));
  }, [answeredGone]);
  const linesRef = useRef<HTMLOListElement>(null);
  const newest = lines.length > 0 ? `${lines[lines.length - 1].id}:${lines.length}` : "";
  const waitingIds = waiting.map((e) => e.id).join(" ");
  useLayoutEffect(() => {
    const list = linesRef.current;
    if (list) keepNewestWhole(list);
  }, [newest, waitingIds]);
  // The lines get what the cards above leave them: whenever that room changes (a card comes, goes
  // or grows), they are kept at their newest, not left showing the oldest ones.
  const hasLines = lines.length > 0;
  useEffect(() => {
    const list = linesRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const keep = new ResizeObserver(() => keepNewestWhole(list));
    keep.observe(list);
    return () => keep.disconnect();
  }, [hasLines, feed.length === 0]);
  // The requests scroll whole, each stopping with its top at the top of the view: once they do
  // not all fit, the list gets room below the last one, so that it too can come to the top.
  const waitingRef = useRef<HTMLDivElement>(null);
  const several = waiting.length > 1;
  useLayoutEffect(() => {
    const list = waitingRef.current;
    if (!list) return;
    const fit = () => {
      const cards = [...list.children] as HTMLElement[];
      const first = cards[0];
      const last = cards[cards.length - 1];
      if (!first || !last) return;
      const natural = last.offsetTop + last.offsetHeight - first.offsetTop;
      const room = natural > list.clientHeight + 1 ? Math.max(0, list.clientHeight - last.offsetHeight) : 0;
      if (list.style.paddingBottom !== `${room}px`) list.style.paddingBottom = `${room}px`;
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const keep = new ResizeObserver(fit);
    keep.observe(list);
    for (const card of list.children) keep.observe(card);
    return () => keep.disconnect();
  }, [waitingIds, several]);
  if (feed.length === 0) return <p className="companion-feed-empty">{texts.nothingYet}</p>;
  return (
    <div className="companion-feed-all" data-waiting={waiting.length > 1 ? "several" : waiting.length === 1 ? "one" : "none"}>
      {waiting.length > 0 && (
        <div className="companion-feed-waiting" ref={waitingRef}>
          {waiting.map((entry, i) => (
            <div key={entry.id} className="companion-feed-entry" data-kind={entry.kind} data-status={entry.status}>
              <Waiting
                entry={entry}
                bridge={bridge}
                texts={texts}
                lastAnswer={lastAnswer}
                onAnswer={setLastAnswer}
                compact={i > 0}
                twin={twins.has(entry.sessionId)}
              />
            </div>
          ))}
        </div>
      )}
      <ol className="companion-feed" ref={linesRef}>
        {lines.map((entry) => (
          <li
            key={entry.id}
            className="companion-feed-entry"
            data-kind={entry.kind}
            data-status={entry.status}
            data-source={entry.id === sourceId ? "true" : undefined}
          >
            <p className="companion-feed-line">
              <span className="companion-feed-session">{sessionTitleWords(entry.sessionTitle, texts)}</span>{" "}
              {feedLine(entry, texts)}
            </p>
          </li>
        ))}
      </ol>
    </div>
  );
}
