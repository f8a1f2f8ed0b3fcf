import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Companion } from "../../src/pages/Companion";
import { PetPanel } from "../../src/pages/PetPanel";
import { frameStyle, packImageUrl, readPetState, readSpritePack, type SpritePack } from "../../src/pages/petSprite";
import type { LocalApiBridge } from "../../src/pages/SettingsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { cleanUp, click, installShell, ok, q, render, settle } from "./support/stand_in_shell";

const owl = {
  id: "user:night owl",
  manifestId: "night-owl",
  name: "Night Owl",
  description: "",
  spritesheetPath: "/home/u/.local/share/com.quor.orvane/pet/spritesheet/night owl/spritesheet.webp",
  cols: 8,
  rows: 9,
  frameCounts: [6, 8, 8, 4, 5, 8, 6, 6, 1],
  rowMapping: { idle: 0, busy: 7, pending: 6, listening: 8 },
};

const spriteConfig = { enabled: true, position: "bottom_right", renderEngine: "spritesheet", spritesheetCompanion: owl.id };

function localApiStandIn(answers: Record<string, (input: unknown) => unknown>) {
  const calls: { procedure: string; input: unknown }[] = [];
  const bridge: LocalApiBridge = {
    call: async (procedure, input) => {
      calls.push({ procedure, input });
      const answer = answers[procedure];
      if (!answer) throw new Error(`no procedure ${procedure}`);
      return answer(input);
    },
  };
  return { bridge, calls };
}

const sprite = () => q(".companion-sprite");
const sheet = () => q<HTMLImageElement>(".companion-sprite img");

describe("sprite-sheet pack forms", () => {
  it("names a user pack's sheet under the page origin, by its key", () => {
    expect(packImageUrl("user:night-owl")).toBe("/pet-packs/night-owl");
    expect(packImageUrl("user:a b/..")).toBe("/pet-packs/a%20b%2F..");
    expect(packImageUrl("cube")).toBeNull();
    expect(packImageUrl("user:")).toBeNull();
  });

  it("reads a listed pack and refuses one whose rows do not fit", () => {
    expect(readSpritePack(owl)?.rowMapping.busy).toBe(7);
    expect(readSpritePack({ ...owl, rowMapping: { ...owl.rowMapping, busy: 9 } })).toBeNull();
    expect(readSpritePack({ ...owl, frameCounts: [1, 2] })).toBeNull();
    expect(readSpritePack(null)).toBeNull();
  });

  it("reads the pet's state from an activity record, anything unknown as idle", () => {
    expect(readPetState({ provider: "codex", sessionId: "s", state: "busy", source: "hook" })).toBe("busy");
    expect(readPetState({ state: "pending" })).toBe("pending");
    expect(readPetState({ state: "Busy" })).toBe("idle");
    expect(readPetState(null)).toBe("idle");
  });

  it("moves the sheet by whole boxes: column by frame, row by state", () => {
    const pack = readSpritePack(owl) as SpritePack;
    expect(frameStyle(pack, 7, 3)).toEqual({ width: "800%", height: "900%", left: "-300%", top: "-700%" });
  });
});

describe("companion page drawn from a pack", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("draws the configured pack, plays its row, and follows the agents' state and the voice panel", async () => {
    const s = installShell({
      get_pet_floating_presentation: () => ok({ mode: "collapsed", reason: "status", revision: 2 }),
      list_user_spritesheet_pet_packs: () => ok([{ ...owl, id: "user:other" }, owl]),
      rpc_call: (args) => (args.method === "pet.activity_context" ? ok(null) : ok()),
    });
    const api = localApiStandIn({ "pet.getConfig": () => spriteConfig });
    await render(<Companion bridge={nativeSectionBridge} localApi={api.bridge} frameMs={5} />);
    await settle();
    expect(sprite()?.dataset.pack).toBe(owl.id);
    expect(sheet()?.getAttribute("src")).toBe("/pet-packs/night%20owl");
    expect(sprite()?.dataset.row).toBe("0");
    // The idle row has six frames: they play in a loop.
    const seen = new Set<string>();
    for (let i = 0; i < 20 && seen.size < 3; ++i) {
      await settle();
      seen.add(sprite()!.dataset.frame!);
    }
    expect(seen.size).toBeGreaterThan(1);
    expect([...seen].every((f) => Number(f) < 6)).toBe(true);

    await s.emit("pet-activity-changed", { provider: "codex", sessionId: "s1", state: "busy", source: "hook", updatedAtMs: 1 });
    expect(sprite()?.dataset.row).toBe("7");
    expect(sprite()?.dataset.state).toBe("busy");

    // The voice panel shows the listening row, which has one frame: it stands still.
    await s.emit("pet-floating-presentation-requested", { mode: "voice", reason: "voice", revision: 3 });
    expect(q(".companion-voice .companion-sprite")?.dataset.row).toBe("8");
    await settle();
    expect(q(".companion-voice .companion-sprite")?.dataset.frame).toBe("0");
  });

  it("starts from the agents' current state, and a changed configuration back to the built-in pet drops the sheet", async () => {
    const s = installShell({
      get_pet_floating_presentation: () => ok({ mode: "collapsed", reason: "status", revision: 2 }),
      list_user_spritesheet_pet_packs: () => ok([owl]),
      rpc_call: () => ok({ provider: "claude", sessionId: "s2", state: "pending", source: "hook", updatedAtMs: 5 }),
    });
    const api = localApiStandIn({ "pet.getConfig": () => spriteConfig });
    await render(<Companion bridge={nativeSectionBridge} localApi={api.bridge} frameMs={1000} />);
    await settle();
    expect(sprite()?.dataset.row).toBe("6");
    expect(s.calls("rpc_call").map((m) => m.args)).toContainEqual({ method: "pet.activity_context", params: {} });
    // A change that keeps the pack (a snap) lists nothing again.
    await s.emit("pet-floating-config-changed", { ...spriteConfig, position: "top_left" });
    expect(s.calls("list_user_spritesheet_pet_packs")).toHaveLength(1);
    expect(sprite()?.dataset.row).toBe("6");
    await s.emit("pet-floating-config-changed", { ...spriteConfig, renderEngine: "pixel" });
    expect(sprite()).toBeNull();
    expect(q(".companion-pet")).not.toBeNull();
  });

  it("draws nothing of a pack without a readable configuration, and lists no packs for it", async () => {
    const s = installShell({
      get_pet_floating_presentation: () => ok({ mode: "collapsed", reason: "status", revision: 2 }),
      list_user_spritesheet_pet_packs: () => ok([owl]),
    });
    const api = localApiStandIn({});
    await render(<Companion bridge={nativeSectionBridge} localApi={api.bridge} />);
    await settle();
    expect(sprite()).toBeNull();
    expect(s.calls("list_user_spritesheet_pet_packs")).toHaveLength(0);
    // A pack named but no longer listed leaves the plain pet too.
    await s.emit("pet-floating-config-changed", { ...spriteConfig, spritesheetCompanion: "user:gone" });
    expect(s.calls("list_user_spritesheet_pet_packs")).toHaveLength(1);
    expect(sprite()).toBeNull();
  });

  it("a sheet that does not load leaves the plain pet", async () => {
    installShell({
      get_pet_floating_presentation: () => ok({ mode: "collapsed", reason: "status", revision: 2 }),
      list_user_spritesheet_pet_packs: () => ok([owl]),
      rpc_call: () => ok(null),
    });
    const api = localApiStandIn({ "pet.getConfig": () => spriteConfig });
    await render(<Companion bridge={nativeSectionBridge} localApi={api.bridge} frameMs={1000} />);
    await settle();
    await act(async () => void sheet()!.dispatchEvent(new Event("error")));
    await settle();
    expect(sprite()).toBeNull();
  });
});

describe("pet section chooses a pack", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("stores the chosen pack in the whole configuration, and goes back to the built-in pet", async () => {
    installShell({
      list_pet_floating_monitors: () => ok([]),
      list_user_spritesheet_pet_packs: () => ok([owl]),
    });
    let stored: Record<string, unknown> = { enabled: true, position: "top_left", size: "small", renderEngine: "pixel", spritesheetCompanion: "" };
    const api = localApiStandIn({
      "pet.getConfig": () => stored,
      "pet.setConfig": (input) => (stored = input as Record<string, unknown>),
    });
    await render(<PetPanel localApi={api.bridge} />);
    expect(q(`li[data-pack="${owl.id}"]`)?.dataset.drawn).toBe("no");
    await click(`petPack-${owl.id}`);
    expect(api.calls.filter((c) => c.procedure === "pet.setConfig").map((c) => c.input)).toEqual([
      { enabled: true, position: "top_left", size: "small", renderEngine: "spritesheet", spritesheetCompanion: owl.id },
    ]);
    expect(q(`li[data-pack="${owl.id}"]`)?.dataset.drawn).toBe("yes");
    await click(`petPackOff-${owl.id}`);
    expect(stored.renderEngine).toBe("pixel");
    expect(q(`li[data-pack="${owl.id}"]`)?.dataset.drawn).toBe("no");
  });
});
