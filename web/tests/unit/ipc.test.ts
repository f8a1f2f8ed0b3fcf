import { beforeEach, describe, expect, it, vi } from "vitest";
import { CommandError, currentWindowLabel, invoke, listen, resetForTest } from "../../src/lib/ipc";

function installBridge(reply: (msg: { cmd: string; args: Record<string, unknown> }) => unknown) {
  const postMessage = vi.fn(async (msg: { cmd: string; args: Record<string, unknown> }) => JSON.stringify(reply(msg)));
  window.webkit = { messageHandlers: { orvane: { postMessage } } };
  return postMessage;
}

describe("native bridge", () => {
  beforeEach(() => {
    resetForTest();
    delete window.webkit;
    delete window.__ORVANE_INTERNALS__;
  });

  it("resolves with the value of an ok reply", async () => {
    const post = installBridge(() => ({ ok: true, value: { echoed: 1 } }));
    await expect(invoke("probe", { a: 1 })).resolves.toEqual({ echoed: 1 });
    expect(post).toHaveBeenCalledWith({ cmd: "probe", args: { a: 1 } });
  });

  it("rejects with the error text of a refused call", async () => {
    installBridge((m) => ({ ok: false, error: `Command ${m.cmd} not allowed by ACL` }));
    await expect(invoke("plugin:window|set_size")).rejects.toThrow("Command plugin:window|set_size not allowed by ACL");
    await expect(invoke("x")).rejects.toBeInstanceOf(CommandError);
  });

  it("fails without the bridge", async () => {
    await expect(invoke("anything")).rejects.toThrow("native bridge unavailable");
  });

  it("delivers native events only to listeners of that event, until unlistened", async () => {
    installBridge(() => ({ ok: true, value: null }));
    const seen: unknown[] = [];
    const unlisten = await listen<string>("ping", (m) => seen.push(m.payload));
    window.__orvane_on_event!({ event: "other", id: 0, payload: "no" });
    window.__orvane_on_event!({ event: "ping", id: 0, payload: "yes" });
    await unlisten();
    window.__orvane_on_event!({ event: "ping", id: 0, payload: "late" });
    expect(seen).toEqual(["yes"]);
  });

  it("reads the window label the shell injects, main by default", () => {
    expect(currentWindowLabel()).toBe("main");
    window.__ORVANE_INTERNALS__ = { label: "companion" };
    expect(currentWindowLabel()).toBe("companion");
  });
});
