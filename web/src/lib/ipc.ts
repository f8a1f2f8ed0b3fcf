// The pages' one way into native code: named commands with a JSON reply, and native events.
//
// The shell registers a script message handler named "orvane" that answers every message with a
// JSON text: {"ok":true,"value":...} or {"ok":false,"error":...}.

export interface NativeReply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface ShellInternals {
  label: string;
}

export interface EventMessage<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

type Handler = (message: EventMessage) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __ORVANE_INTERNALS__?: ShellInternals;
    __orvane_on_event?: (message: EventMessage) => void;
  }
}

export class CommandError extends Error {
  readonly value: unknown;
  constructor(value: unknown) {
    super(typeof value === "string" ? value : JSON.stringify(value));
    this.value = value;
  }
}

function handler(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.orvane;
}

export function hasNativeBridge(): boolean {
  return handler() !== undefined;
}

export function currentWindowLabel(): string {
  return window.__ORVANE_INTERNALS__?.label ?? "main";
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = handler();
  if (!target) throw new CommandError("native bridge unavailable");
  const raw = await target.postMessage({ cmd, args });
  const reply = (typeof raw === "string" ? JSON.parse(raw) : raw) as NativeReply;
  if (!reply.ok) throw new CommandError(reply.error);
  return reply.value as T;
}

let nextHandlerId = 1;
const handlers = new Map<number, { event: string; fn: Handler }>();

function deliver(message: EventMessage): void {
  for (const [id, entry] of handlers) {
    if (entry.event === message.event) entry.fn({ ...message, id });
  }
}

export function installEventSink(): void {
  window.__orvane_on_event = deliver;
}

export type UnlistenFn = () => Promise<void>;

export async function listen<T>(event: string, fn: (message: EventMessage<T>) => void): Promise<UnlistenFn> {
  installEventSink();
  const id = nextHandlerId++;
  handlers.set(id, { event, fn: fn as Handler });
  await invoke("plugin:event|listen", { event, handler: id });
  return async () => {
    handlers.delete(id);
    await invoke("plugin:event|unlisten", { event, eventId: id });
  };
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}

export function resetForTest(): void {
  handlers.clear();
  nextHandlerId = 1;
}
