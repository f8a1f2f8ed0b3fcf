import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LinkedDevicesPanel } from "../../src/pages/LinkedDevicesPanel";
import { resetForTest } from "../../src/lib/ipc";
import { act } from "react";
import { cleanUp, click, field, installShell, ok, pick, q, refused, render, submit, text, type } from "./support/stand_in_shell";

const voiceAction = {
  id: "voice-input",
  shortcut: "Ctrl+Shift+Space",
  activationMode: "long_press",
  steps: [{ type: "voice_input" }],
  target: { type: "voice_input" },
};
const keyflowAction = { id: "keyflow-kf-1-x", shortcut: "", activationMode: "short_press", steps: [], target: { type: "keyflow", keyflowId: "kf-1" } };
const localApi = { call: async (procedure: string) => (procedure === "keyflows.list" ? [{ id: "kf-1", name: "Standup notes" }] : null) };
const disabled = { phase: "disabled", profileId: null, deviceId: null, message: null };

describe("linked devices section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("offers the actions by what they do, not by their ids", async () => {
    installShell({
      get_input_device_profile_linkage: () => ok({ config: null, status: disabled }),
      get_shortcut_actions: () => ok([voiceAction, keyflowAction]),
    });
    await render(<LinkedDevicesPanel localApi={localApi} />);
    const offered = [...document.querySelectorAll('select[name="linkAction"] option')].map((o) => o.textContent);
    expect(offered).toEqual(["Voice input into the focused field (Ctrl+Shift+Space)", "Runs the keyflow “Standup notes”"]);
  });

  it("links a device key to a shortcut action and follows the monitor's status", async () => {
    const shell = installShell({
      get_input_device_profile_linkage: () => ok({ config: null, status: disabled }),
      get_shortcut_actions: () => ok([voiceAction]),
      set_input_device_profile_linkage: () =>
        ok({ phase: "starting", profileId: "linked-device", deviceId: "2717:32b8", message: null }),
    });
    await render(<LinkedDevicesPanel />);
    expect(q("#linked-devices-status")!.getAttribute("data-phase")).toBe("disabled");
    await type("linkVendorId", "2717");
    await type("linkProductId", "32B8");
    await pick("linkSlot", "home");
    await submit();
    const [set] = shell.calls("set_input_device_profile_linkage");
    expect(set.args.config).toEqual({
      enabled: true,
      profileId: "linked-device",
      device: { deviceId: "2717:32b8", vendorId: 0x2717, productId: 0x32b8 },
      links: [{ slotId: "home", action: { ...voiceAction, shortcut: "Linked home" } }],
    });
    expect(text("#linked-devices-status")).toBe("Starting… (2717:32b8)");
    expect(q("section")!.getAttribute("data-phase")).toBe("starting");
    await shell.emit("input-device-linkage-status", {
      phase: "active",
      profileId: "linked-device",
      deviceId: "2717:32b8",
      message: null,
    });
    expect(q("#linked-devices-status")!.getAttribute("data-phase")).toBe("active");
  });

  it("lists the devices a discovery pass finds and links the chosen one with its whole identity", async () => {
    const remote = {
      deviceId: "2717:32b8:bluetooth:physical:a4c138000001",
      displayName: "Xiaomi Xiaomi RC",
      product: "Xiaomi",
      serialNumber: null,
      physicalDeviceId: "a4c138000001",
      vendorId: 0x2717,
      productId: 0x32b8,
      transport: "bluetooth",
      capabilities: { inputMonitoring: true, keymap: false, lighting: false, battery: false, microphone: false },
    };
    const keyboard = { ...remote, deviceId: "28e9:3297:usb:singleton", capabilities: { inputMonitoring: false } };
    const shell = installShell({
      get_input_device_profile_linkage: () => ok({ config: null, status: disabled }),
      get_shortcut_actions: () => ok([voiceAction]),
      discover_orvane_devices: () => ok([remote, keyboard]),
      set_input_device_profile_linkage: () =>
        ok({ phase: "starting", profileId: "linked-device", deviceId: remote.deviceId, message: null }),
    });
    await render(<LinkedDevicesPanel />);
    await click("findLinkDevices");
    const choices = [...document.querySelectorAll<HTMLInputElement>('input[name="linkDeviceChoice"]')];
    expect(choices.map((c) => c.value)).toEqual([remote.deviceId]);
    await act(async () => void choices[0].click());
    expect(field("linkVendorId")!.value).toBe("2717");
    expect(field("linkProductId")!.value).toBe("32b8");
    await submit();
    const [set] = shell.calls("set_input_device_profile_linkage");
    expect(set.args.config.device).toEqual({
      deviceId: remote.deviceId,
      vendorId: 0x2717,
      productId: 0x32b8,
      transport: "bluetooth",
      product: "Xiaomi",
      serialNumber: null,
      physicalDeviceId: "a4c138000001",
    });
  });

  it("shows a refused link's text", async () => {
    installShell({
      get_input_device_profile_linkage: () => ok({ config: null, status: disabled }),
      get_shortcut_actions: () => ok([voiceAction]),
      set_input_device_profile_linkage: () => refused("Device input label cannot be empty or contain control characters"),
    });
    await render(<LinkedDevicesPanel />);
    await type("linkVendorId", "1");
    await type("linkProductId", "2");
    await submit();
    expect(text("#linked-devices-error")).toBe("Device input label cannot be empty or contain control characters");
  });
});
