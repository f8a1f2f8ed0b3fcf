import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DevicesPanel, firmwareProgressEvent } from "../../src/pages/DevicesPanel";
import { resetForTest } from "../../src/lib/ipc";
import { button, cleanUp, click, held, installShell, ok, q, refused, render, settle, text } from "./support/stand_in_shell";

const sha = "3f".repeat(32);
const offer = { firmwareVersion: "1.5.0+3", size: 3848, sha256: sha, sourceHost: "127.0.0.1", vendorId: 10473, productId: 12951 };
const state = () => q(".firmware-part")!.dataset.state;

describe("devices section, firmware part", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("shows the offered image and writes it only after its SHA-256 is confirmed", async () => {
    const upgrade = held<ReturnType<typeof ok>>();
    const s = installShell({
      get_rx83154_firmware_update_info: () => ok(offer),
      upgrade_rx83154_firmware_from_config: () => upgrade.promise,
    });
    await render(<DevicesPanel />);
    expect(state()).toBe("idle");
    await click("checkFirmware");
    expect(state()).toBe("offered");
    expect(text('[data-field="firmwareVersion"]')).toBe("1.5.0+3");
    expect(text('[data-field="sha256"]')).toBe(sha);
    expect(text('[data-field="target"]')).toBe("28e9:3297");
    await click("updateFirmware");
    expect(state()).toBe("confirming");
    expect(text("#firmware-sha")).toContain(sha);
    await click("cancelFirmware");
    expect(s.calls("upgrade_rx83154_firmware_from_config")).toHaveLength(0);

    await click("updateFirmware");
    await click("confirmFirmware");
    expect(s.calls("upgrade_rx83154_firmware_from_config").map((c) => c.args)).toEqual([{ expectedSha256: sha }]);
    expect(state()).toBe("updating");
    for (const [phase, progress] of [["erasing", 18], ["transferring", 57], ["verifying", 94], ["rebooting", 98]] as const) {
      await s.emit(firmwareProgressEvent, { phase, progress });
      expect(q(".firmware-progress")!.dataset.phase).toBe(phase);
      expect(text(".firmware-progress")).toContain(`${progress}%`);
    }
    await s.emit(firmwareProgressEvent, { phase: "complete", progress: 100 });
    // Every step stays listed once, in order, though only the latest one is current.
    const steps = () => [...document.querySelectorAll<HTMLElement>(".firmware-steps li")];
    expect(steps().map((li) => li.dataset.step)).toEqual(["erasing", "transferring", "verifying", "rebooting", "complete"]);
    expect(steps().map((li) => li.getAttribute("aria-current"))).toEqual([null, null, null, null, "step"]);
    upgrade.settle(ok({ firmwareVersion: "1.5.0+3", previousDeviceVersion: "1.4.2+99", size: 3848, sha256: sha }));
    await settle();
    expect(state()).toBe("updated");
    expect(text(".firmware-result")).toBe("Updated from 1.4.2+99 to 1.5.0+3.");
    expect(text(".firmware-progress")).toContain("Complete");
    expect(button("updateFirmware")).toBeNull();
  });

  it("a refused check or update shows its text", async () => {
    const upgradeAnswer = refused("RX83154 latest firmware changed after confirmation; refresh Settings and confirm the new image");
    installShell({
      get_rx83154_firmware_update_info: () => ok(offer),
      upgrade_rx83154_firmware_from_config: () => upgradeAnswer,
    });
    await render(<DevicesPanel />);
    await click("checkFirmware");
    await click("updateFirmware");
    await click("confirmFirmware");
    expect(state()).toBe("failed");
    expect(text(".firmware-error")).toContain("changed after confirmation");
    cleanUp();
    resetForTest();
    installShell({
      get_rx83154_firmware_update_info: () =>
        refused("RX83154 firmware vendor key is not configured; no firmware image can be verified"),
    });
    await render(<DevicesPanel />);
    await click("checkFirmware");
    expect(state()).toBe("failed");
    expect(text(".firmware-error")).toBe("RX83154 firmware vendor key is not configured; no firmware image can be verified");
    expect(button("updateFirmware")).toBeNull();
  });

  it("with no keyboard connected says that, in the page's words", async () => {
    installShell({ get_rx83154_firmware_update_info: () => refused("no RX83154 keyboard is connected; connect it by USB") });
    await render(<DevicesPanel />);
    await click("checkFirmware");
    expect(state()).toBe("failed");
    expect(text(".firmware-error")).toBe("No keyboard is connected.");
  });
});
