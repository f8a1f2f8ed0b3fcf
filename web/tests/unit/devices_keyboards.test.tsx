import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { actionOfText, keyText, KeyboardsPart } from "../../src/pages/DevicesPanelKeyboards";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import { resetForTest } from "../../src/lib/ipc";
import { pageTexts, TextsContext } from "../../src/lib/texts";
import type { ReactElement } from "react";
import { button, choice, cleanUp, click, field, installShell, ok, pick, q, refused, render, rerender, settle, text, type } from "./support/stand_in_shell";

const rx = { deviceId: "28e9:3297:usb:singleton", displayName: "Orvane RX83154", protocol: "rx83154", transport: "usb" };
const zmk = { deviceId: "1d50:615e:usb:E1A2B3", displayName: "Corne", protocol: "zmk", transport: "bluetooth" };
const rxKeymap = {
  deviceId: rx.deviceId,
  product: "Orvane",
  modelId: "RX83154-Zentrova",
  protocol: "rx83154",
  source: "device",
  writable: true,
  keyCount: 3,
  layer: 0,
  keyBindings: [
    { keyIndex: 0, action: { type: "key", value: "F13" } },
    { keyIndex: 1, action: { type: "chord", value: ["LeftControl", "C"] } },
    { keyIndex: 2, action: { type: "disabled" } },
  ],
  message: null,
};
const zmkFallback = {
  ...rxKeymap,
  deviceId: zmk.deviceId,
  protocol: "zmk",
  source: "default",
  writable: false,
  message: "No ZMK Studio USB CDC serial port was available for this device. Showing the default keymap.",
};
const lighting = { enabled: true, effect: 17, effectName: "custom", brightness: 80, color: "#112233" };
const state = () => q(".keyboards-part")!.dataset.state;

describe("devices section, keyboards", () => {
  beforeEach(() => resetForTest());
  afterEach(() => {
    vi.useRealTimers();
    cleanUp();
  });

  it("lists the keyboards and edits an RX83154 key, showing what the keyboard answered", async () => {
    const s = installShell({
      discover_orvane_devices: () => ok([zmk, rx]),
      read_orvane_keymap: () => ok(rxKeymap),
      read_rx83154_lighting_mode: () => ok(lighting),
      write_orvane_keymap: (args) => ok(args.keymap),
    });
    await render(<KeyboardsPart bridge={nativeSectionBridge} />);
    await click("discoverKeyboards");
    const listed = [...q('[data-list="keyboards"]')!.querySelectorAll("li")].map((li) => li.dataset.deviceId);
    expect(listed).toEqual([zmk.deviceId, rx.deviceId]);
    await click(`open-${rx.deviceId}`);
    expect(state()).toBe("open");
    expect(field("key-0")!.value).toBe("F13");
    expect(field("key-1")!.value).toBe("LeftControl+C");
    expect(field("key-2")!.value).toBe("");
    expect(text(".lighting-state")).toBe("Custom, brightness 80, colour #112233");
    await type("key-2", "F20");
    await click("writeKeymap");
    const sent = s.calls("write_orvane_keymap")[0].args as { deviceId: string; keymap: typeof rxKeymap };
    expect(sent.deviceId).toBe(rx.deviceId);
    expect(sent.keymap.keyBindings[2]).toEqual({ keyIndex: 2, action: { type: "key", value: "F20" } });
    expect(sent.keymap.keyBindings[1]).toEqual(rxKeymap.keyBindings[1]);
    expect(sent.keymap.writable).toBe(true);
    expect(sent.keymap.source).toBe("device");
    expect(text(".keymap-done")).toBe("The keymap was written to the keyboard.");
  });

  // The key grid runs long: what the write did is said beside its button, not at the grid's foot.
  it("says beside the Write keymap button a keymap the keyboard refused, and no earlier success with it", async () => {
    let refuse = false;
    installShell({
      discover_orvane_devices: () => ok([rx]),
      read_orvane_keymap: () => ok(rxKeymap),
      read_rx83154_lighting_mode: () => ok(lighting),
      write_orvane_keymap: (args) => (refuse ? refused("Keymap write failed: key 2: timed out") : ok(args.keymap)),
    });
    await render(<KeyboardsPart bridge={nativeSectionBridge} />);
    await click("discoverKeyboards");
    await click(`open-${rx.deviceId}`);
    await click("writeKeymap");
    expect(text(".keymap-done")).toBe("The keymap was written to the keyboard.");
    expect(q(".keymap-done")!.parentElement).toBe(button("writeKeymap")!.parentElement);
    refuse = true;
    await click("writeKeymap");
    expect(q(".keymap-done")).toBeNull();
    expect(text(".keymap-error")).toBe("Keymap write failed: key 2: timed out");
    const grid = q(".keymap-keys")!;
    expect(q(".keymap-error")!.compareDocumentPosition(grid) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("shows a fallback keymap read-only with its reason and no lighting for ZMK", async () => {
    installShell({ discover_orvane_devices: () => ok([zmk]), read_orvane_keymap: () => ok(zmkFallback) });
    await render(<KeyboardsPart bridge={nativeSectionBridge} />);
    await click("discoverKeyboards");
    await click(`open-${zmk.deviceId}`);
    expect(q(".keyboard-keymap")!.dataset.writable).toBe("false");
    expect(text(".keymap-message")).toBe(zmkFallback.message);
    expect(field("key-0")!.readOnly).toBe(true);
    expect(button("writeKeymap")).toBeNull();
    expect(q(".keyboard-lighting")).toBeNull();
  });

  it("sets the effect, and a refused backlight off keeps the switch on", async () => {
    const s = installShell({
      discover_orvane_devices: () => ok([rx]),
      read_orvane_keymap: () => ok(rxKeymap),
      read_rx83154_lighting_mode: () => ok(lighting),
      set_rx83154_lighting_mode: (args) => ok({ ...lighting, effect: args.effect, effectName: "fly" }),
      apply_orvane_backlight_settings: () => refused("Backlight off is not supported by this keyboard; nothing was changed"),
    });
    await render(<KeyboardsPart bridge={nativeSectionBridge} />);
    await click("discoverKeyboards");
    await click(`open-${rx.deviceId}`);
    await pick("lightingEffect", "5");
    await click("setLightingEffect");
    expect(s.calls("set_rx83154_lighting_mode")[0].args).toEqual({ deviceId: rx.deviceId, effect: 5 });
    expect(text(".lighting-state")).toBe("Fly, brightness 80, colour #112233");
    expect(text(".lighting-done")).toBe("The keyboard now shows Fly.");
    expect(text(".keyboard-lighting h4")).toBe("The keyboard's lighting now");
    expect(choice("lightingEffect")!.querySelector('option[value="18"]')).toBeNull();
    await act(async () => void field("backlight")!.click());
    await settle();
    expect(s.calls("apply_orvane_backlight_settings")[0].args).toEqual({ deviceId: rx.deviceId, settings: { enabled: false } });
    // Told in the page's words beside the switch, not on a line of its own that moves what is below.
    expect(text(".lighting-backlight .lighting-error")).toBe("This keyboard cannot switch its backlight off; nothing was changed");
    expect(q(".keyboard-lighting > .lighting-error")).toBeNull();
    expect(field("backlight")!.checked).toBe(true);
    expect(q(".keyboard-lighting")!.dataset.backlight).toBe("on");
  });

  it("says a refused backlight off in Chinese on the Chinese page", async () => {
    installShell({
      discover_orvane_devices: () => ok([rx]),
      read_orvane_keymap: () => ok(rxKeymap),
      read_rx83154_lighting_mode: () => ok(lighting),
      apply_orvane_backlight_settings: () => refused("Backlight off is not supported by this keyboard; nothing was changed"),
    });
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <KeyboardsPart bridge={nativeSectionBridge} />
      </TextsContext.Provider>,
    );
    await click("discoverKeyboards");
    await click(`open-${rx.deviceId}`);
    await act(async () => void field("backlight")!.click());
    await settle();
    expect(text(".lighting-backlight .lighting-error")).toBe("此键盘不支持关闭背光，未做任何更改");
  });

  it("draws the lighting and the keymap once each, however many keymap and lighting actions answered", async () => {
    installShell({
      discover_orvane_devices: () => ok([rx]),
      read_orvane_keymap: () => ok(rxKeymap),
      read_rx83154_lighting_mode: () => ok(lighting),
      write_orvane_keymap: (args) => ok(args.keymap),
      set_rx83154_lighting_mode: (args) => ok({ ...lighting, effect: args.effect, effectName: "fly" }),
      apply_orvane_backlight_settings: (args) => ok(args.settings),
    });
    await render(<KeyboardsPart bridge={nativeSectionBridge} />);
    await click("discoverKeyboards");
    await click(`open-${rx.deviceId}`);
    const drawn = () => [document.querySelectorAll(".keyboard-lighting").length, document.querySelectorAll(".keyboard-keymap").length];
    expect(drawn()).toEqual([1, 1]);
    await type("key-2", "F20");
    await click("writeKeymap");
    await pick("lightingEffect", "5");
    await click("setLightingEffect");
    await act(async () => void field("backlight")!.click());
    await settle();
    await click("writeKeymap");
    expect(drawn()).toEqual([1, 1]);
    // Opening it again after the four actions still draws each part once.
    await click(`open-${rx.deviceId}`);
    expect(drawn()).toEqual([1, 1]);
    expect(text(".lighting-state")).toBe("Custom, brightness 80, colour #112233");
  });

  // What the section said stays said in the language the page switches to; an effect goes by its
  // name, and by its number only where it has none.
  it.each([
    { from: pageTexts.zh, to: pageTexts.en, name: "custom", state: "Custom, brightness 80, colour #112233", done: "The keyboard now shows Fly.", written: "The keymap was written to the keyboard." },
    { from: pageTexts.en, to: pageTexts.zh, name: "custom", state: "自定义，亮度 80，颜色 #112233", done: "键盘现在显示“飞舞”效果。", written: "键位已写入键盘。" },
    { from: pageTexts.en, to: pageTexts.en, name: "", state: "Custom, brightness 80, colour #112233", done: "The keyboard now shows Fly.", written: "The keymap was written to the keyboard." },
    { from: pageTexts.en, to: pageTexts.en, name: "", effect: 40, state: "effect 40, brightness 80, colour #112233", done: "The keyboard now shows Fly.", written: "The keymap was written to the keyboard." },
  ])("tells the lighting and the keymap written in the page's language, after a switch too ($to.devices.heading, effect $name)", async ({ from, to, name, effect, state, done, written }) => {
    installShell({
      discover_orvane_devices: () => ok([rx]),
      read_orvane_keymap: () => ok(rxKeymap),
      read_rx83154_lighting_mode: () => ok({ ...lighting, effectName: name, effect: effect ?? 17 }),
      set_rx83154_lighting_mode: (args) => ok({ ...lighting, effect: args.effect, effectName: "fly" }),
      write_orvane_keymap: (args) => ok(args.keymap),
    });
    const inLanguage = (texts: typeof pageTexts.en): ReactElement => (
      <TextsContext.Provider value={texts}>
        <KeyboardsPart bridge={nativeSectionBridge} />
      </TextsContext.Provider>
    );
    await render(inLanguage(from));
    await click("discoverKeyboards");
    await click(`open-${rx.deviceId}`);
    await rerender(inLanguage(to));
    expect(text(".lighting-state")).toBe(state);
    expect(choice("lightingEffect")!.querySelector('option[value="5"]')?.textContent).toBe(to.devices.keyboards.effects.fly);
    await rerender(inLanguage(from));
    await pick("lightingEffect", "5");
    await click("setLightingEffect");
    await click("writeKeymap");
    await rerender(inLanguage(to));
    expect(text(".lighting-done")).toBe(done);
    expect(text(".keymap-done")).toBe(written);
  });

  it("says when no keyboard is connected, and why a discovery failed", async () => {
    const answers = { discover_orvane_devices: () => ok([]) };
    installShell(answers);
    await render(<KeyboardsPart bridge={nativeSectionBridge} />);
    await click("discoverKeyboards");
    expect(text(".keyboards-none")).toBe("No keyboard is connected.");
    answers.discover_orvane_devices = () => refused("Orvane HID enumeration lock poisoned");
    await click("discoverKeyboards");
    expect(state()).toBe("failed");
    expect(text(".keyboards-error")).toBe("Orvane HID enumeration lock poisoned");
  });

  it("reads key texts as keys, chords or nothing", () => {
    expect(actionOfText(" F13 ")).toEqual({ type: "key", value: "F13" });
    expect(actionOfText("LeftControl + C")).toEqual({ type: "chord", value: ["LeftControl", "C"] });
    expect(actionOfText("  ")).toEqual({ type: "disabled" });
    expect(keyText({ type: "confirm" })).toBe("confirm");
  });

  it("says the microphone is being prepared while discovery answers preparing, asking each second until idle", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let activity = "preparing";
    const s = installShell({
      discover_orvane_devices: () => ok([rx]),
      get_orvane_discovery_activity: () => ok({ activity }),
    });
    const preparing = () => q(".keyboards-preparing")?.textContent ?? null;
    const asked = () => s.calls("get_orvane_discovery_activity").length;
    await render(<KeyboardsPart bridge={nativeSectionBridge} />);
    await click("discoverKeyboards");
    await settle();
    expect(preparing()).toBe("Preparing the keyboard's microphone…");
    expect(q('[data-list="keyboards"]')).not.toBeNull();
    const first = asked();
    await act(async () => void vi.advanceTimersByTime(1000));
    await settle();
    expect(asked()).toBe(first + 1);
    expect(preparing()).toBe("Preparing the keyboard's microphone…");
    activity = "idle";
    await act(async () => void vi.advanceTimersByTime(1000));
    await settle();
    expect(preparing()).toBeNull();
    const last = asked();
    await act(async () => void vi.advanceTimersByTime(3000));
    await settle();
    expect(asked()).toBe(last);
  });
});
