import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PermissionsPanel } from "../../src/pages/PermissionsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { pageTexts, TextsContext } from "../../src/lib/texts";
import { button, cleanUp, click, installShell, ok, q, refused, render, text } from "./support/stand_in_shell";

const onLinux = { accessibility: "unsupported", microphone: "not_required", screen_recording: "unsupported" };
const row = (key: string) => q(`li[data-permission="${key}"]`)!;

describe("permissions section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("shows the Linux answers as facts: no error, nothing to ask or open", async () => {
    installShell({ get_permission_status: () => ok(onLinux) });
    await render(<PermissionsPanel />);
    expect(row("accessibility").querySelector(".permission-status")!.textContent).toBe("Not supported on this system");
    expect(row("microphone").querySelector(".permission-status")!.textContent).toBe("Not needed on this system");
    expect(q(".section-error")).toBeNull();
    expect([...q(".permissions-panel")!.querySelectorAll("button")].map((b) => b.name)).toEqual(["refreshPermissions"]);
  });

  it("asks where not asked yet and opens the settings where denied; the reply is the new status", async () => {
    const s = installShell({
      get_permission_status: () => ok({ accessibility: "not_determined", microphone: "denied", screen_recording: "restricted" }),
      request_accessibility_permission: () => ok({ accessibility: "granted", microphone: "denied", screen_recording: "restricted" }),
      open_microphone_settings: () => refused("no settings application"),
      open_screen_recording_settings: () => ok(null),
    });
    await render(<PermissionsPanel />);
    expect(button("open-accessibility")).toBeNull();
    expect(button("request-microphone")).toBeNull();
    await click("request-accessibility");
    expect(s.calls("request_accessibility_permission")).toHaveLength(1);
    expect(row("accessibility").dataset.status).toBe("granted");
    expect(button("request-accessibility")).toBeNull();
    await click("open-microphone");
    expect(row("microphone").querySelector(".permission-error")!.textContent).toBe("no settings application");
    await click("open-screen_recording");
    expect(s.calls("open_screen_recording_settings")).toHaveLength(1);
    expect(row("screen_recording").querySelector(".permission-error")).toBeNull();
  });

  it("a failed read shows its text and Check again reads again", async () => {
    let answer = refused("status unavailable");
    installShell({ get_permission_status: () => answer });
    await render(<PermissionsPanel />);
    expect(text(".permission-error")).toBe("status unavailable");
    answer = ok(onLinux);
    await click("refreshPermissions");
    expect(q(".section-error")).toBeNull();
    expect(row("screen_recording").dataset.status).toBe("unsupported");
  });

  it("speaks Chinese under the Chinese texts", async () => {
    installShell({ get_permission_status: () => ok({ ...onLinux, microphone: "denied" }) });
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <PermissionsPanel />
      </TextsContext.Provider>,
    );
    expect(row("accessibility").querySelector(".permission-status")!.textContent).toBe("此系统不支持");
    expect(button("open-microphone")!.textContent).toBe("打开麦克风设置");
    expect(button("refreshPermissions")!.textContent).toBe("重新检查");
  });
});
