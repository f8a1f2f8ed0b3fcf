import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Companion } from "../../src/pages/Companion";
import type { LocalApiBridge } from "../../src/pages/SettingsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { cleanUp, click, installShell, ok, q, render, type Reply } from "./support/stand_in_shell";

// The floater's view of a keyflow a shortcut runs, with the shell's message handler standing in for
// the program: "keyflow-run-state" names it, Stop is the floater's cancel of its surface generation,
// and the run's end takes it away.

const noLocalApi: LocalApiBridge = { call: async () => Promise.reject(new Error("local API off")) };

let shell: ReturnType<typeof installShell>;
let stopReply: Reply = ok(true);

beforeEach(() => {
  resetForTest();
  stopReply = ok(true);
  shell = installShell({
    get_pet_floating_presentation: () => ok({ mode: "voice", reason: "voice", revision: 1 }),
    get_screenshot_quick_ask_active_capture_id: () => ok(null),
    rpc_call: () => ok(null),
    cancel_active_voice_floater_lifecycle: () => stopReply,
  });
});
afterEach(cleanUp);

const show = () => render(<Companion bridge={nativeSectionBridge} localApi={noLocalApi} ready={async () => undefined} />);
const running = { surfaceGeneration: "7", actionId: "a", keyflowId: "k", name: "Hold Ctrl", status: "running" };

describe("a running keyflow on the floater", () => {
  it("shows the keyflow's name with Stop, which stops the run of its generation", async () => {
    await show();
    await shell.emit("keyflow-run-state", running);
    expect(q(".companion-keyflow-name")?.textContent).toBe("Running Hold Ctrl");
    await click("stopKeyflow");
    expect(shell.calls("cancel_active_voice_floater_lifecycle").map((m) => m.args)).toEqual([{ expectedSurfaceGeneration: "7" }]);
    expect(q(".companion-keyflow-note")?.textContent).toBe("Stopping…");
    await shell.emit("keyflow-run-state", { surfaceGeneration: "7", keyflowId: "k", status: "stopped" });
    expect(q(".companion-keyflow")).toBeNull();
  });

  it("keeps a run when another generation's end is heard and says when nothing was left to stop", async () => {
    stopReply = ok(false);
    await show();
    await shell.emit("keyflow-run-state", running);
    await shell.emit("keyflow-run-state", { surfaceGeneration: "6", keyflowId: "k", status: "completed" });
    expect(q(".companion-keyflow")).not.toBeNull();
    await click("stopKeyflow");
    expect(q(".companion-keyflow-note")?.textContent).toBe("Already finished");
    await shell.emit("voice-floater-dismissed", {});
    expect(q(".companion-keyflow")).toBeNull();
  });

  it.each([
    ["en", "Hold Ctrl", ok(true), ["Running Hold Ctrl", "Stop", "Stopping…"]],
    ["en", "", ok(false), ["Running Keyflow", "Stop", "Already finished"]],
    ["zh-CN", "Hold Ctrl", ok(true), ["正在运行 Hold Ctrl", "停止", "正在停止…"]],
    ["zh-CN", "", ok(false), ["正在运行 按键流程", "停止", "已经结束"]],
  ] as const)("speaks the page's language (%s, named %j)", async (locale, name, reply, words) => {
    stopReply = reply;
    const localApi: LocalApiBridge = { call: async (p) => (p === "appSettings.getLocale" ? locale : Promise.reject(new Error("off"))) };
    await render(<Companion bridge={nativeSectionBridge} localApi={localApi} ready={async () => undefined} />);
    await shell.emit("keyflow-run-state", { ...running, name });
    await click("stopKeyflow");
    expect([q(".companion-keyflow-name"), q("button[name=stopKeyflow]"), q(".companion-keyflow-note")].map((e) => e?.textContent)).toEqual(words);
  });
});
