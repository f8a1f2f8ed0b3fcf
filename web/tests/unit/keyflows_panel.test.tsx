import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { KeyflowsPanel, keyflowName } from "../../src/pages/KeyflowsPanel";
import { pageTexts, TextsContext } from "../../src/lib/texts";
import { LocalApiError, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import type { SectionBridge } from "../../src/pages/sectionBridge";
import { cleanUp, click, q, render, settle, submit, type } from "./support/stand_in_shell";

// A keyflow store behind a local API stand-in: the built-ins first, every call kept.
function storedKeyflows(refuse: Record<string, LocalApiError> = {}) {
  const calls: { procedure: string; input: unknown }[] = [];
  let user: Record<string, unknown>[] = [];
  let next = 1;
  const builtIn = { id: "builtin-screenshot", name: "Screenshot", description: "", builtIn: true, steps: [{ type: "screenshot" }], createdAtMs: 0, updatedAtMs: 0 };
  const bridge: LocalApiBridge = {
    call: async (procedure, input) => {
      calls.push({ procedure, input });
      if (refuse[procedure]) throw refuse[procedure];
      const i = (input ?? {}) as Record<string, unknown>;
      if (procedure === "keyflows.list") return [builtIn, ...user];
      if (procedure === "keyflows.create") {
        const k = { id: `keyflow-${next++}`, name: i.name, description: i.description, steps: i.steps, createdAtMs: 1, updatedAtMs: 1 };
        user.push(k);
        return k;
      }
      if (procedure === "keyflows.update") {
        user = user.map((k) => (k.id === i.keyflowId ? { ...k, name: i.name, description: i.description, steps: i.steps } : k));
        return user.find((k) => k.id === i.keyflowId);
      }
      if (procedure === "keyflows.delete") {
        user = user.filter((k) => k.id !== i.keyflowId);
        return null;
      }
      if (procedure === "keyflows.validate") return null;
      throw new LocalApiError(`${procedure} is not available yet`, "NOT_IMPLEMENTED", 501);
    },
  };
  return { bridge, calls, user: () => user };
}

async function typeSteps(value: string) {
  const area = q<HTMLTextAreaElement>('textarea[name="keyflowSteps"]')!;
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, value);
  await act(async () => void area.dispatchEvent(new Event("input", { bubbles: true })));
}

// The native side's application list: a preset not installed here and an installed editor with
// an icon the cache drew.
const desktopApps = [
  {
    id: "common:feishu",
    label: "飞书 / Lark",
    logoId: "feishu",
    iconCacheKey: "common:feishu",
    app: { macosBundleId: null, macosAppName: null, windowsExe: "Feishu.exe", windowsAppUserModelId: null },
    available: false,
    common: true,
  },
  {
    id: "windows:aumid:fixture-editor.desktop",
    label: "Editor",
    iconCacheKey: "windows-icon:/data/applications/fixture-editor.desktop",
    app: { macosBundleId: null, macosAppName: null, windowsExe: "fixture-editor", windowsAppUserModelId: "fixture-editor.desktop" },
    available: true,
  },
];
function nativeApps(): SectionBridge & { asked: unknown[] } {
  const asked: unknown[] = [];
  return {
    asked,
    call: async (cmd, args) => {
      asked.push({ cmd, args });
      if (cmd === "list_keyflow_desktop_apps") return desktopApps;
      if (cmd === "resolve_keyflow_desktop_app_icon" && args?.iconCacheKey === desktopApps[1].iconCacheKey)
        return "/home/u/.cache/com.quor.orvane/keyflow-app-icons/windows-icon-0123456789abcdef.png";
      throw "no icon";
    },
    follow: async () => () => undefined,
  };
}
const stepsText = () => q<HTMLTextAreaElement>('textarea[name="keyflowSteps"]')!.value;

const names = () => [...document.querySelectorAll(".keyflow-name")].map((e) => e.textContent);

describe("keyflows section", () => {
  afterEach(() => cleanUp());

  it("lists the built-ins read only, then creates, edits and deletes a keyflow", async () => {
    const api = storedKeyflows();
    await render(<KeyflowsPanel bridge={api.bridge} />);
    await settle();
    expect(names()).toEqual(["Screenshot"]);
    expect(q('button[name="edit-builtin-screenshot"]')).toBeNull();
    expect(q('button[name="delete-builtin-screenshot"]')).toBeNull();

    await type("keyflowName", "Open code");
    await type("keyflowDescription", "wakes the editor");
    await typeSteps('[{"type":"wake_app","app":{"windowsExe":"code.exe"}}]');
    await submit(".keyflow-form");
    expect(api.calls.find((c) => c.procedure === "keyflows.create")?.input).toEqual({
      name: "Open code",
      description: "wakes the editor",
      steps: [{ type: "wake_app", app: { windowsExe: "code.exe" } }],
    });
    expect(names()).toEqual(["Screenshot", "Open code"]);

    await click("edit-keyflow-1");
    expect(q<HTMLInputElement>('input[name="keyflowName"]')!.value).toBe("Open code");
    await type("keyflowName", "Open the editor");
    await submit(".keyflow-form");
    expect(api.calls.find((c) => c.procedure === "keyflows.update")?.input).toEqual({
      keyflowId: "keyflow-1",
      name: "Open the editor",
      description: "wakes the editor",
      steps: [{ type: "wake_app", app: { windowsExe: "code.exe" } }],
    });
    expect(names()).toEqual(["Screenshot", "Open the editor"]);

    // Delete asks first, on the page and in its words; Cancel keeps the keyflow.
    await click("delete-keyflow-1");
    expect(q("[role=alertdialog]")?.textContent).toContain("Delete the keyflow “Open the editor”?");
    await click("cancelDeleteKeyflow");
    expect(q("[role=alertdialog]")).toBeNull();
    expect(api.calls.some((c) => c.procedure === "keyflows.delete")).toBe(false);
    await click("delete-keyflow-1");
    await click("confirmDeleteKeyflow");
    expect(api.calls.at(-2)).toEqual({ procedure: "keyflows.delete", input: { keyflowId: "keyflow-1" } });
    expect(names()).toEqual(["Screenshot"]);
  });

  it("names the shortcuts that run a keyflow in its delete question, in the page's language", async () => {
    const api = storedKeyflows();
    await api.bridge.call("keyflows.create", { name: "Greet", description: "", steps: [{ type: "wait", millis: 1 }] });
    const running = (id: string, shortcut: string, keyflowId: string) => ({
      id, shortcut, activationMode: "short_press", steps: [{ type: "keyflow", keyflowId }], target: { type: "keyflow", keyflowId },
    });
    const actions = [
      { id: "voice", shortcut: "Ctrl+Shift+Space", activationMode: "long_press", steps: [], target: { type: "voice_input" } },
      running("a", "Ctrl+Alt+G", "keyflow-1"),
      running("b", "", "keyflow-1"),
      running("c", "Alt+X", "keyflow-9"),
    ];
    const native: SectionBridge = {
      call: async (cmd) => (cmd === "get_shortcut_actions" ? actions : null),
      follow: async () => () => undefined,
    };
    for (const [locale, asked] of [
      ["en", "The shortcuts Ctrl+Alt+G, without keys run it, and will run nothing once it is deleted."],
      ["zh", "快捷键 Ctrl+Alt+G、未设组合键 运行此按键流程，删除后将不再运行任何流程。"],
    ] as const) {
      await render(
        <TextsContext.Provider value={pageTexts[locale]}>
          <KeyflowsPanel bridge={api.bridge} native={native} />
        </TextsContext.Provider>,
      );
      await settle();
      await click("delete-keyflow-1");
      expect(q(".keyflow-delete-shortcuts")?.textContent).toBe(asked);
      await click("cancelDeleteKeyflow");
      cleanUp();
    }
    // One shortcut is named alone; a keyflow no shortcut runs asks only whether to delete it.
    actions.splice(2, 1);
    await render(<KeyflowsPanel bridge={api.bridge} native={native} />);
    await settle();
    await click("delete-keyflow-1");
    expect(q(".keyflow-delete-shortcuts")?.textContent).toBe("The shortcut Ctrl+Alt+G runs it, and will run nothing once it is deleted.");
    actions.splice(1, 1);
    await click("cancelDeleteKeyflow");
    await click("delete-keyflow-1");
    expect(q(".keyflow-delete-shortcuts")).toBeNull();
    expect(q("[role=alertdialog]")?.textContent).toBe("Delete the keyflow “Greet”?DeleteCancel");
  });

  it("shows the program's text when a call is refused, and refuses steps that are not JSON", async () => {
    const api = storedKeyflows({ "keyflows.create": new LocalApiError("name is required", "INTERNAL_SERVER_ERROR", 500) });
    await render(<KeyflowsPanel bridge={api.bridge} />);
    await settle();
    await submit(".keyflow-form");
    expect(q(".section-error")?.textContent).toBe("name is required");
    await typeSteps("[{");
    await click("validateKeyflow");
    expect(q(".section-error")?.textContent).toBe("The steps are not a JSON list.");
    expect(api.calls.some((c) => c.procedure === "keyflows.validate")).toBe(false);
  });

  it("says so when a keyflow passes its check, and names a built-in in the page's words", async () => {
    const api = storedKeyflows();
    await render(<KeyflowsPanel bridge={api.bridge} />);
    await settle();
    await type("keyflowName", "Fine");
    await typeSteps('[{"type":"wait","millis":10}]');
    await click("validateKeyflow");
    expect(q(".keyflow-checked")?.textContent).toBe("The keyflow is valid.");
    expect(keyflowName({ name: "Codex 切换项目", builtIn: true }, pageTexts.en.keyflows)).toBe("Codex: switch project");
    expect(keyflowName({ name: "Codex 切换项目", builtIn: true }, pageTexts.zh.keyflows)).toBe("Codex 切换项目");
    expect(keyflowName({ name: "Codex 切换项目", builtIn: false }, pageTexts.en.keyflows)).toBe("Codex 切换项目");
    // Every built-in name is in the Chinese page's words: no English word left in it.
    expect(keyflowName({ name: "Codex 截图给 Agent", builtIn: true }, pageTexts.zh.keyflows)).toBe("Codex 截图发给代理");
    for (const name of Object.values(pageTexts.zh.keyflows.builtInNames)) expect(name).not.toMatch(/Agent/);
  });

  it("says so while the keyflows are not available", async () => {
    const api = storedKeyflows({ "keyflows.list": new LocalApiError("keyflows.list is not available yet", "NOT_IMPLEMENTED", 501) });
    await render(<KeyflowsPanel bridge={api.bridge} />);
    await settle();
    expect(q(".section-error")?.textContent).toBe("keyflows.list is not available yet");
  });

  it("offers the presets and installed applications with icons, and a pick adds a step that wakes it", async () => {
    const api = storedKeyflows();
    const native = nativeApps();
    await render(<KeyflowsPanel bridge={api.bridge} native={native} />);
    await settle();
    const rows = [...document.querySelectorAll(".keyflow-apps li")];
    expect(rows.map((r) => [r.getAttribute("data-app-id"), r.getAttribute("data-available")])).toEqual([
      ["common:feishu", "false"],
      ["windows:aumid:fixture-editor.desktop", "true"],
    ]);
    expect(rows[0].querySelector(".app-missing")?.textContent?.trim()).toBe("not installed");
    expect(rows[1].querySelector(".app-missing")).toBeNull();
    expect(rows[0].querySelector("img")).toBeNull();
    expect(rows[1].querySelector("img")!.getAttribute("src")).toBe("/keyflow-app-icons/windows-icon-0123456789abcdef.png");

    await click("keyflowApp-windows:aumid:fixture-editor.desktop");
    // A preset this computer lacks can be named too; its null members are not stored.
    await click("keyflowApp-common:feishu");
    const wake = (app: unknown) => ({ type: "wake_app", app, timeoutMs: 2000, waitMs: 250 });
    const expected = [
      { type: "wait", millis: 250 },
      wake({ windowsExe: "fixture-editor", windowsAppUserModelId: "fixture-editor.desktop" }),
      wake({ windowsExe: "Feishu.exe" }),
    ];
    expect(JSON.parse(stepsText())).toEqual(expected);

    await type("keyflowName", "Wake");
    await submit(".keyflow-form");
    expect((api.calls.find((c) => c.procedure === "keyflows.create")?.input as { steps: unknown }).steps).toEqual(expected);
  });

  it("leaves steps that are not a JSON list as they are when an application is picked", async () => {
    await render(<KeyflowsPanel bridge={storedKeyflows().bridge} native={nativeApps()} />);
    await settle();
    for (const written of ["[{", '{"type": "wait"}']) {
      await typeSteps(written);
      await click("keyflowApp-common:feishu");
      expect(stepsText()).toBe(written);
      expect(q(".section-error")?.textContent).toBe("The steps are not a JSON list.");
    }
  });
});
