import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { KeyboardProfilePanel } from "../../src/pages/KeyboardProfilePanel";
import { resetForTest } from "../../src/lib/ipc";
import { choice, cleanUp, installShell, ok, pick, q, refused, render, submit, text, type } from "./support/stand_in_shell";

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
});
