import { describe, expect, it } from "vitest";
import { startMainPage } from "../../src/lib/page_start";

function recorder(failOn?: string) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const call = async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    if (cmd === failOn) throw new Error("refused");
    return null;
  };
  return { calls, call };
}

describe("main page start", () => {
  it("registers the page, then initialises the voice engine", async () => {
    const { calls, call } = recorder();
    await startMainPage("main", call);
    expect(calls).toEqual([["register_ipc_client", { sourceWindow: "main" }], ["init_voice_engine", undefined]]);
  });

  it.each(["companion", "identify-1"])("does nothing in window %s", async (label) => {
    const { calls, call } = recorder();
    await startMainPage(label, call);
    expect(calls).toEqual([]);
  });

  it("a refused registration is absorbed and stops there", async () => {
    const { calls, call } = recorder("register_ipc_client");
    await expect(startMainPage("main", call)).resolves.toBeUndefined();
    expect(calls.map(([cmd]) => cmd)).toEqual(["register_ipc_client"]);
  });
});
