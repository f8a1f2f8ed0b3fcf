import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";

// The shell's script message handler as the page meets it, for the main page's section tests:
// commands answered from a table (an answer may be a promise, held until the test settles it),
// every message kept, events delivered through the page's real event sink (web/src/lib/ipc.ts).

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export type Reply = { ok: boolean; value?: unknown; error?: unknown };
export type Answer = (args: Record<string, unknown>) => Reply | Promise<Reply>;

export const ok = (value: unknown = null): Reply => ({ ok: true, value });
export const refused = (error: unknown): Reply => ({ ok: false, error });

export function installShell(answers: Record<string, Answer>) {
  const sent: { cmd: string; args: Record<string, unknown> }[] = [];
  window.webkit = {
    messageHandlers: {
      orvane: {
        postMessage: async (message: unknown) => {
          const { cmd, args } = message as { cmd: string; args: Record<string, unknown> };
          sent.push({ cmd, args });
          if (cmd.startsWith("plugin:event|")) return JSON.stringify({ ok: true, value: null });
          const answer = answers[cmd];
          if (!answer) return JSON.stringify(refused(`unknown command ${cmd}`));
          return JSON.stringify(await answer(args));
        },
      },
    },
  };
  const listening = (event: string) => {
    const on = sent.filter((m) => m.cmd === "plugin:event|listen" && m.args.event === event).map((m) => m.args.handler);
    const off = new Set(sent.filter((m) => m.cmd === "plugin:event|unlisten").map((m) => m.args.eventId));
    return on.filter((h) => !off.has(h)) as number[];
  };
  const emit = async (event: string, payload: unknown) => {
    await act(async () => {
      for (const id of listening(event)) window.__orvane_on_event?.({ event, id, payload });
    });
  };
  const calls = (cmd: string) => sent.filter((m) => m.cmd === cmd);
  return { sent, emit, calls, answers, listening };
}

// A promise the test settles, for a command that answers later.
export function held<T>() {
  let settle!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (settle = resolve));
  return { promise, settle };
}

let root: Root | null = null;
export let host: HTMLDivElement;

export async function render(element: ReactElement) {
  host = document.createElement("div");
  document.body.append(host);
  await act(async () => {
    root = createRoot(host);
    root.render(element);
  });
  // Replies of the commands sent at load.
  await settle();
}

export async function rerender(element: ReactElement) {
  await act(async () => root!.render(element));
  await settle();
}

export async function settle() {
  for (let i = 0; i < 5; ++i) await act(async () => new Promise((r) => setTimeout(r, 0)));
}

export async function unmount() {
  await act(async () => root?.unmount());
  root = null;
  await settle();
}

export function cleanUp() {
  act(() => root?.unmount());
  root = null;
  host?.remove();
  delete window.webkit;
}

export const q = <T extends Element = HTMLElement>(selector: string) => host.querySelector(selector) as T | null;
export const button = (name: string) => q<HTMLButtonElement>(`button[name="${name}"]`);
export const field = (name: string) => q<HTMLInputElement>(`input[name="${name}"]`);
export const choice = (name: string) => q<HTMLSelectElement>(`select[name="${name}"]`);
export const text = (selector: string) => q(selector)?.textContent ?? null;

export async function click(name: string) {
  const b = button(name);
  if (!b) throw new Error(`no button ${name} in ${host.innerHTML}`);
  await act(async () => void b.click());
  await settle();
}

export async function type(name: string, value: string) {
  const input = field(name)!;
  // React follows the value through the element's own setter and the input event.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
  await act(async () => void input.dispatchEvent(new Event("input", { bubbles: true })));
}

export async function pick(name: string, value: string) {
  const select = choice(name)!;
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value")!.set!.call(select, value);
  await act(async () => void select.dispatchEvent(new Event("change", { bubbles: true })));
}

export async function press(init: KeyboardEventInit) {
  await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
  await settle();
}

export async function submit(selector = "form") {
  await act(async () => void q(selector)!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
  await settle();
}
