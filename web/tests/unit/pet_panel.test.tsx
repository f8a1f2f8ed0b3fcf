import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Companion } from "../../src/pages/Companion";
import { PetPanel, cornerPoint } from "../../src/pages/PetPanel";
import { resetForTest } from "../../src/lib/ipc";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { cleanUp, click, installShell, ok, q, refused, render, settle, text } from "./support/stand_in_shell";

const monitors = [
  { id: "A:0:0:1920:1040:1.00", name: "A", isPrimary: false, workArea: { x: 0, y: 0, width: 1920, height: 1040 }, scaleFactor: 1 },
  { id: "B:1920:0:2560:1400:2.00", name: "B", isPrimary: true, workArea: { x: 1920, y: 0, width: 2560, height: 1400 }, scaleFactor: 2 },
];

describe("pet section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("places the pet in a corner of the chosen monitor by snapping it there", async () => {
    const s = installShell({
      list_pet_floating_monitors: () => ok(monitors),
      snap_pet_floating_anchor: () => ok({ monitorId: monitors[1].id, edge: "bottom", offset: 1, x: 4392, y: 1312 }),
      list_user_spritesheet_pet_packs: () => ok([{ id: "user:night-owl", name: "Night Owl", description: "" }]),
    });
    await render(<PetPanel />);
    expect([...q("#pet-packs")!.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["Night Owl"]);
    expect((q('select[name="petMonitor"]') as HTMLSelectElement).value).toBe(monitors[1].id);
    await click("petCorner-bottom_right");
    expect(s.calls("snap_pet_floating_anchor")[0].args).toEqual({ x: 1920 + 2560, y: 1400 });
    expect(text("#pet-status")).toContain("bottom_right");
  });

  it("says when the pet cannot be shown, and shows a refused snap", async () => {
    installShell({ list_pet_floating_monitors: () => ok([]) });
    await render(<PetPanel />);
    expect(text("#pet-no-monitor")).toContain("cannot be shown");
    cleanUp();
    installShell({
      list_pet_floating_monitors: () => ok(monitors),
      snap_pet_floating_anchor: () => refused("No monitor is available for companion anchor"),
    });
    await render(<PetPanel />);
    await click("petCorner-top_left");
    expect(text("#pet-error")).toBe("No monitor is available for companion anchor");
  });

  it("corner points are the work area's corners", () => {
    expect(cornerPoint(monitors[0], "top_left")).toEqual({ x: 0, y: 0 });
    expect(cornerPoint(monitors[1], "bottom_left")).toEqual({ x: 1920, y: 1400 });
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
});
