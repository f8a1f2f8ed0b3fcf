import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DevicesPanel } from "../../src/pages/DevicesPanel";
import { resetForTest } from "../../src/lib/ipc";
import { choice, cleanUp, click, field, installShell, ok, pick, q, refused, render, rerender, text, type } from "./support/stand_in_shell";
import { pageTexts, TextsContext } from "../../src/lib/texts";

const stored = {
  enabled: false,
  selectedDeviceId: null,
  product: "Orvane",
  modelId: "Orvane-ZMK",
  keyMode: "keymap",
  keyBindings: [
    { keyIndex: 0, action: { type: "key", value: "F13" } },
    { keyIndex: 1, action: { type: "chord", value: ["LeftControl", "<b>C</b>"] } },
    { keyIndex: 2, action: { type: "cancel" } },
  ],
  lighting: {
    mode: "static",
    brightness: 80,
    staticColor: "#20c8bd",
    previewFlashSpeed: 2,
    petStateColors: [{ state: "idle", color: "#20c8bd" }],
    keyColors: [{ keyIndex: 0, staticColor: "#00ff00", petStateColors: [] }],
  },
};
const state = () => q(".devices-panel")!.dataset.state;

describe("devices section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("shows the stored configuration, the bindings as plain text once a keyboard is there", async () => {
    const answers = { get_orvane_device_config: () => ok(stored), discover_orvane_devices: () => ok([]) };
    installShell(answers);
    await render(<DevicesPanel />);
    // No keyboard found (not searched yet, then none connected): no keymap is shown.
    expect(q('[data-list="keyBindings"]')).toBeNull();
    await click("discoverKeyboards");
    expect(q('[data-list="keyBindings"]')).toBeNull();
    answers.discover_orvane_devices = () =>
      ok([{ deviceId: "28e9:3297:usb:serial:A1", displayName: "RX83154", protocol: "rx83154", transport: "usb" }]);
    await click("discoverKeyboards");
    expect(state()).toBe("ready");
    expect(field("modelId")!.value).toBe("Orvane-ZMK");
    // The product is said in words, not left as a lone name.
    expect(q('[data-field="product"]')?.textContent).toBe("Settings of the Orvane voice keyboard");
    expect(field("brightness")!.value).toBe("80");
    expect(choice("keyMode")!.value).toBe("keymap");
    expect(field("enabled")!.checked).toBe(false);
    const items = [...q('[data-list="keyBindings"]')!.querySelectorAll("li")].map((li) => li.textContent);
    expect(items).toEqual(["Key 0: F13", "Key 1: LeftControl+<b>C</b>", "Key 2: cancel"]);
    expect(q('[data-list="keyBindings"] b')).toBeNull();
  });

  it("saves the edited configuration whole and shows what was stored", async () => {
    const s = installShell({
      get_orvane_device_config: () => ok(stored),
      set_orvane_device_config: (args) => {
        const config = args.config as typeof stored;
        return ok({ ...config, lighting: { ...config.lighting, brightness: 100, mode: "static" } });
      },
    });
    await render(<DevicesPanel />);
    await act(async () => void field("enabled")!.click());
    await type("brightness", "255");
    await pick("lightingMode", "pet_state");
    await type("selectedDeviceId", "28e9:3000:usb:serial:A1");
    await click("saveDeviceConfig");
    const sent = s.calls("set_orvane_device_config")[0].args.config as typeof stored & { selectedDeviceId: string };
    expect(sent.enabled).toBe(true);
    expect(sent.selectedDeviceId).toBe("28e9:3000:usb:serial:A1");
    expect(sent.lighting.brightness).toBe(255);
    expect(sent.lighting.mode).toBe("pet_state");
    expect(sent.keyBindings).toEqual(stored.keyBindings);
    expect(sent.lighting.keyColors).toEqual(stored.lighting.keyColors);
    expect(state()).toBe("saved");
    expect(field("brightness")!.value).toBe("100");
    expect(choice("lightingMode")!.value).toBe("static");
  });

  it("a refused save says why and keeps the edit", async () => {
    installShell({
      get_orvane_device_config: () => ok(stored),
      set_orvane_device_config: () => refused("Failed to write config: No space left on device"),
    });
    await render(<DevicesPanel />);
    await type("modelId", "RX83154-Zentrova");
    await click("saveDeviceConfig");
    expect(state()).toBe("failed");
    expect(text(".devices-error")).toBe("Failed to write config: No space left on device");
    expect(field("modelId")!.value).toBe("RX83154-Zentrova");
  });

  it("a brightness that is no byte is not sent", async () => {
    const s = installShell({ get_orvane_device_config: () => ok(stored), set_orvane_device_config: () => ok(stored) });
    await render(<DevicesPanel />);
    await type("brightness", "1.5");
    await click("saveDeviceConfig");
    expect(s.calls("set_orvane_device_config")).toHaveLength(0);
    expect(state()).toBe("failed");
  });

  // The section's own words on what went wrong follow the page's language when it switches.
  it("tells a brightness that is no byte, and a missing keyboard, in the language the page switched to", async () => {
    installShell({
      get_orvane_device_config: () => ok(stored),
      get_rx83154_firmware_update_info: () => refused("no RX83154 keyboard is connected; connect it by USB"),
    });
    const inLanguage = (texts: typeof pageTexts.en) => (
      <TextsContext.Provider value={texts}>
        <DevicesPanel />
      </TextsContext.Provider>
    );
    await render(inLanguage(pageTexts.zh));
    await type("brightness", "300");
    await click("saveDeviceConfig");
    await click("checkFirmware");
    expect([text(".devices-error"), text(".firmware-error")]).toEqual(["亮度是 0 到 255 之间的整数。", "没有连接键盘。"]);
    await rerender(inLanguage(pageTexts.en));
    expect([text(".devices-error"), text(".firmware-error")]).toEqual(["Brightness is a whole number from 0 to 255.", "No keyboard is connected."]);
  });
});
