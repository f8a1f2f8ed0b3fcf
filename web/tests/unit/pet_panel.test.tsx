import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Companion } from "../../src/pages/Companion";
import { PetPanel } from "../../src/pages/PetPanel";
import { LocalApiError, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { cleanUp, click, installShell, ok, q, render, settle, text } from "./support/stand_in_shell";

const monitors = [
  { id: "A:0:0:1920:1040:1.00", name: "A", isPrimary: false, workArea: { x: 0, y: 0, width: 1920, height: 1040 }, scaleFactor: 1 },
  { id: "B:1920:0:2560:1400:2.00", name: "B", isPrimary: true, workArea: { x: 1920, y: 0, width: 2560, height: 1400 }, scaleFactor: 2 },
];

// The pet's configuration as the program keeps it: stored whole, answered normalised.
function storedPet(fail?: LocalApiError) {
  let config: Record<string, unknown> = { enabled: true, position: "bottom_right", displayMode: "follow_cursor", monitorId: "", renderEngine: "pixel" };
  const calls: { procedure: string; input: unknown }[] = [];
  const localApi: LocalApiBridge = {
    call: async (procedure, input) => {
      calls.push({ procedure, input });
      if (procedure === "pet.getConfig") return config;
      if (fail) throw fail;
      config = { ...(input as Record<string, unknown>) };
      return config;
    },
  };
  return { localApi, calls, config: () => config };
}

describe("pet section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("keeps the pet in a corner of the chosen monitor through its configuration", async () => {
    const s = installShell({
      list_pet_floating_monitors: () => ok(monitors),
      list_user_spritesheet_pet_packs: () => ok([{ id: "user:night-owl", name: "Night Owl", description: "" }]),
    });
    const pet = storedPet();
    await render(<PetPanel bridge={nativeSectionBridge} localApi={pet.localApi} />);
    expect([...q("#pet-packs")!.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["Night OwlShow"]);
    expect((q('select[name="petMonitor"]') as HTMLSelectElement).value).toBe(monitors[1].id);
    expect(q("#pet-status")).toBeNull();
    await click("petCorner-top_left");
    expect(pet.calls.at(-1)).toEqual({
      procedure: "pet.setConfig",
      input: { enabled: true, position: "top_left", displayMode: "fixed_monitor", monitorId: monitors[1].id, renderEngine: "pixel" },
    });
    expect(s.calls("snap_pet_floating_anchor")).toEqual([]);
    expect(text("#pet-status")).toBe("Placed: Top left of B");

    // Another client moves the pet: the section follows the event.
    await s.emit("pet-floating-config-changed", { ...pet.config(), monitorId: monitors[0].id, position: "bottom_left" });
    expect(text("#pet-status")).toBe("Placed: Bottom left of A");
    await s.emit("pet-floating-config-changed", { ...pet.config(), displayMode: "follow_cursor", renderEngine: "spritesheet", spritesheetCompanion: "user:night-owl" });
    expect(q("#pet-status")).toBeNull();
    expect(q('li[data-pack="user:night-owl"]')!.dataset.drawn).toBe("yes");
  });

  it("says when the pet cannot be shown, and shows a refused placement", async () => {
    installShell({ list_pet_floating_monitors: () => ok([]) });
    await render(<PetPanel localApi={storedPet().localApi} />);
    expect(text("#pet-no-monitor")).toContain("cannot be shown");
    cleanUp();
    installShell({ list_pet_floating_monitors: () => ok(monitors) });
    await render(<PetPanel localApi={storedPet(new LocalApiError("Failed to write config: disk full", "INTERNAL_SERVER_ERROR", 500)).localApi} />);
    await click("petCorner-top_left");
    expect(text("#pet-error")).toBe("Failed to write config: disk full");
  });
});

describe("companion page", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("listens before it says floater-ready, then follows the presentation and the voice text", async () => {
    const s = installShell({
      get_pet_floating_presentation: () => ok({ mode: "collapsed", reason: "status", revision: 3 }),
    });
    await render(<Companion bridge={nativeSectionBridge} />);
    await settle();
    const listened = s.calls("plugin:event|listen").map((m) => m.args.event);
    expect(listened).toContain("pet-floating-presentation-requested");
    const emits = s.sent.filter((m) => m.cmd === "plugin:event|emit").map((m) => m.args.event);
    expect(emits).toEqual(["floater-ready"]);
    const readyAt = s.sent.findIndex((m) => m.cmd === "plugin:event|emit");
    const lastListen = s.sent.map((m) => m.cmd).lastIndexOf("plugin:event|listen");
    expect(lastListen).toBeLessThan(readyAt);
    expect(q(".companion")!.dataset.mode).toBe("collapsed");
    await s.emit("pet-floating-presentation-requested", { mode: "voice", reason: "voice", revision: 4 });
    expect(q(".companion")!.dataset.mode).toBe("voice");
    await s.emit("voice-input-partial", { text: "hello there" });
    expect(text(".companion-voice")).toBe("hello there");
  });

  it("shows a result kept for confirmation with its three choices, each taken by its command", async () => {
    const s = installShell({
      get_pet_floating_presentation: () => ok({ mode: "voice", reason: "voice", revision: 5 }),
      confirm_pending_floater_result: () => ok(true),
      copy_pending_floater_result: () => ok(true),
      cancel_pending_floater_result: () => ok(true),
    });
    await render(<Companion bridge={nativeSectionBridge} />);
    await settle();
    const kept = { surfaceGeneration: "7", text: "Polished text.", sourceWindow: "floater", copiedToClipboard: false, templateId: "casual", deliveryStatus: "pending" };
    // A failed delivery kept for a manual copy is no confirmation: it is told as not typed, with no Insert.
    await s.emit("manual-delivery-ready", { ...kept, confirmable: false, deliveryStatus: "failed" });
    expect(q(".companion-undelivered")).not.toBeNull();
    expect(q("button[name=pendingConfirm]")).toBeNull();
    await s.emit("manual-delivery-ready", { ...kept, confirmable: true });
    expect(text(".companion-pending-text")).toBe("Polished text.");
    expect([...document.querySelectorAll(".companion-pending-choices button")].map((b) => b.textContent)).toEqual(["Insert", "Copy", "Dismiss"]);

    await click("pendingCopy");
    expect(s.calls("copy_pending_floater_result")[0].args).toEqual({ expectedSurfaceGeneration: "7" });
    expect(text(".companion-pending-note")).toBe("Copied");
    await click("pendingConfirm");
    expect(s.calls("confirm_pending_floater_result")[0].args).toEqual({ expectedSurfaceGeneration: "7" });
    expect(q(".companion-pending")).toBeNull();

    await s.emit("manual-delivery-ready", { ...kept, surfaceGeneration: "8", confirmable: true });
    await click("pendingDismiss");
    expect(s.calls("cancel_pending_floater_result")[0].args).toEqual({ expectedSurfaceGeneration: "8" });
    expect(q(".companion-pending")).toBeNull();
    // A new turn takes the floater back.
    await s.emit("manual-delivery-ready", { ...kept, surfaceGeneration: "9", confirmable: true });
    await s.emit("voice-input-starting", { surfaceGeneration: "10" });
    expect(q(".companion-pending")).toBeNull();
  });
});
