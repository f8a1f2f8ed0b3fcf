import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { KeyboardProfilePanel } from "../../src/pages/KeyboardProfilePanel";
import { resetForTest } from "../../src/lib/ipc";
import { act } from "react";
import { choice, cleanUp, click, installShell, ok, pick, q, refused, render, settle, submit, text, type } from "./support/stand_in_shell";

const dictation = { type: "voice_action", scenario: "dictation", activationTarget: { type: "focused_input" } };
const macro = { type: "software_macro", steps: [{ shortcut: "Ctrl+V", delayAfterMs: 0 }] };
const key = { target: "unassigned", voiceTrigger: "hold", confirmBeforeSend: true, fallbackFocusedInput: true };
const profile = (actions: unknown[]) => ({
  mode: "classic",
  statusBacklightPattern: "steady",
  statusBacklightMode: "per_agent",
  statusBacklightEffect: 17,
  statusBacklightKeyColors: ["#00ff00", "#ffd700", "#cc0000"],
  statusBacklightTimeoutSeconds: 60,
  classicActions: actions,
  classicKeys: [key, key, key],
});

describe("keyboard profile section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("edits the three keys and saves them with everything it does not edit", async () => {
    const shell = installShell({
      get_keyboard_profile_runtime_config: () => ok({ config: profile([dictation, dictation, macro]), hasSavedConfig: true }),
      set_keyboard_profile_runtime_config: (args) => ok(args.config),
    });
    await render(<KeyboardProfilePanel />);
    expect(choice("profileKind0")!.value).toBe("dictation");
    expect(choice("profileKind2")!.value).toBe("other");
    await pick("profileKind1", "select_agent");
    await pick("profileProvider1", "claude-code");
    await type("profileText1", "session-7");
    await submit();
    const [set] = shell.calls("set_keyboard_profile_runtime_config");
    expect(set.args.config).toEqual(
      profile([dictation, { type: "select_agent", agentTarget: { provider: "claude-code", sessionId: "session-7" } }, macro]),
    );
    expect(text("#keyboard-profile-saved")).toBe(" Saved");
  });

  it("shows a refused save's text", async () => {
    installShell({
      get_keyboard_profile_runtime_config: () => ok({ config: profile([dictation, dictation, dictation]), hasSavedConfig: false }),
      set_keyboard_profile_runtime_config: () => refused("Failed to lock config: timed out"),
    });
    await render(<KeyboardProfilePanel />);
    await pick("profileKind0", "send_key");
    await type("profileText0", "Enter");
    await submit();
    expect(text("#keyboard-profile-error")).toBe("Failed to lock config: timed out");
    expect(q("#keyboard-profile-saved")).toBeNull();
  });

  it("lets a dictating key send to an application of the activation options, each drawn with its icon", async () => {
    const editorApp = { windowsExe: "fixture-editor", windowsAppUserModelId: "fixture-editor.desktop", displayName: "Editor" };
    const feishuApp = { windowsExe: "Feishu.exe", displayName: "Feishu" };
    const option = (id: string, label: string, target: unknown, iconCacheKey: string | null = null) => ({
      id, label, description: null, clientKind: null, updatedAtUnixSeconds: null, logoId: null, iconCacheKey, current: false, target,
    });
    const options = {
      groups: [
        { id: "current_input", label: "Current Input", options: [{ ...option("focused-input", "Current Input", { type: "focused_input" }), current: true }] },
        {
          id: "applications",
          label: "Applications",
          options: [
            option("application:editor", "Editor", { type: "application", app: editorApp }, "windows-icon:/data/applications/fixture-editor.desktop"),
            option("application:common:feishu", "飞书 / Lark", { type: "application", app: feishuApp }),
          ],
        },
        { id: "codex_cli", label: "Codex CLI", options: [option("agent:codex:s1", "s1", { type: "agent_session", provider: "codex", sessionId: "s1" })] },
      ],
    };
    // The second key was stored sending to the editor, its members in another order with a null.
    const toEditor = {
      type: "voice_action",
      scenario: "dictation",
      activationTarget: { type: "application", app: { displayName: "Editor", macosBundleId: null, ...editorApp } },
    };
    const shell = installShell({
      get_keyboard_profile_runtime_config: () => ok({ config: profile([dictation, toEditor, macro]), hasSavedConfig: true }),
      set_keyboard_profile_runtime_config: (args) => ok(args.config),
      list_keyboard_voice_activation_options: () => ok(options),
      resolve_keyflow_desktop_app_icon: (args) =>
        args.iconCacheKey === "windows-icon:/data/applications/fixture-editor.desktop"
          ? ok("/home/u/.cache/com.quor.orvane/keyflow-app-icons/windows-icon-0123456789abcdef.png")
          : refused("Unknown icon key"),
    });
    await render(<KeyboardProfilePanel />);
    await settle();
    const radios = (key: number) => [...document.querySelectorAll<HTMLInputElement>(`input[name="profileTarget${key}"]`)];
    // The agent sessions are the agent kind's; only the focused input and the applications are offered.
    expect(radios(0).map((r) => [r.value, r.checked])).toEqual([
      ["focused-input", true],
      ["application:editor", false],
      ["application:common:feishu", false],
    ]);
    expect(radios(1).map((r) => r.checked)).toEqual([false, true, false]);
    const editorRow = q('[data-key="0"] li[data-option-id="application:editor"]')!;
    expect(editorRow.querySelector("img")!.getAttribute("src")).toBe("/keyflow-app-icons/windows-icon-0123456789abcdef.png");
    expect(q('[data-key="0"] li[data-option-id="application:common:feishu"] .app-icon')!.textContent).toBe("飞");

    await act(async () => radios(0)[2].click());
    await submit();
    const [set] = shell.calls("set_keyboard_profile_runtime_config");
    expect((set.args.config as { classicActions: unknown[] }).classicActions).toEqual([
      { ...dictation, activationTarget: { type: "application", app: feishuApp } },
      toEditor,
      macro,
    ]);
  });
  it("registers the keys' shortcuts again and writes the selected keyboard's three keys; a refusal shows as sent", async () => {
    const binding = (keyIndex: number) => ({ keyIndex, action: { type: "media", value: "play" } });
    let refresh = refused("shortcut registration failed");
    let device: unknown = { selectedDeviceId: " kb-1 ", keyBindings: [binding(0), binding(1), binding(2), binding(3)] };
    const shell = installShell({
      get_keyboard_profile_runtime_config: () => ok({ config: profile([dictation, dictation, macro]), hasSavedConfig: true }),
      refresh_keyboard_profile_runtime_shortcuts: () => refresh,
      get_orvane_device_config: () => ok(device),
      write_keyboard_profile_keymap_bindings: (args) =>
        ok({ writable: true, source: "device", message: null, keyBindings: (args.request as { keyBindings: unknown[] }).keyBindings }),
    });
    await render(<KeyboardProfilePanel />);
    await click("refreshProfileShortcuts");
    expect(text("#keyboard-profile-error")).toBe("shortcut registration failed");
    refresh = ok(null);
    await click("refreshProfileShortcuts");
    expect(shell.calls("refresh_keyboard_profile_runtime_shortcuts")).toHaveLength(2);
    expect(text("#keyboard-profile-error")).toBeNull();
    expect(text("#keyboard-profile-applied")).toBe(" Shortcuts registered.");

    await click("writeProfileKeymap");
    expect(shell.calls("write_keyboard_profile_keymap_bindings").map((m) => m.args)).toEqual([
      { request: { deviceId: "kb-1", layer: 0, keyBindings: [binding(0), binding(1), binding(2)] } },
    ]);
    expect(text("#keyboard-profile-applied")).toBe(" Written: 3 keys on the keyboard.");

    device = { selectedDeviceId: null, keyBindings: [] };
    await click("writeProfileKeymap");
    expect(shell.calls("write_keyboard_profile_keymap_bindings")).toHaveLength(1);
    expect(text("#keyboard-profile-error")).toBe("No keyboard is selected under Devices.");
  });
});
