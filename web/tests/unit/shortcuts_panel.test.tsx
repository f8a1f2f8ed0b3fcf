import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ShortcutsPanel, acceleratorOf, targetWords, type ShortcutAction } from "../../src/pages/ShortcutsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { pageTexts, TextsContext } from "../../src/lib/texts";
import { button, choice, cleanUp, click, installShell, ok, pick, press, q, refused, render, rerender, settle, text, unmount } from "./support/stand_in_shell";

// As get_shortcut_actions answers for a new installation, plus an action aimed at an app.
const voice = {
  id: "voice", shortcut: "Ctrl+Shift+Space", activationMode: "long_press", steps: [],
  target: { type: "voice_input" },
};
const polish = {
  id: "polish", shortcut: "Ctrl+Shift+P", activationMode: "short_press", steps: [],
  target: { type: "voice_input", templateId: "formal", activationTarget: { type: "agent_conversation", provider: "codex" } },
};
const cursor = {
  id: "to-cursor", shortcut: "Alt+C", activationMode: "long_press",
  steps: [{ type: "wake_app", app: { windowsExe: "Cursor.exe", displayName: "Cursor" }, timeoutMs: 5000 }, { type: "voice_input" }],
  target: { type: "voice_input" },
};
const apps = [
  { id: "cursor", label: "Cursor", app: { windowsExe: "Cursor.exe", displayName: "Cursor" }, available: false },
];

function shell(actions: unknown[] = [voice, polish, cursor], save = (_: Record<string, unknown>) => ok(null)) {
  let list = actions;
  return installShell({
    get_shortcut_actions: () => ok(list),
    list_supported_shortcut_apps: () => ok(apps),
    begin_shortcut_capture: () => ok(null),
    end_shortcut_capture: () => ok(null),
    set_shortcut_actions: (args) => {
      const answer = save(args);
      if (answer.ok) list = args.actions as unknown[];
      return answer;
    },
  });
}

const row = (id: string) => q(`li[data-action="${id}"]`)!;
const combination = (id: string) => row(id).querySelector(".shortcut-combination")!.textContent;
const state = () => q(".shortcuts-panel")!.dataset.state;

describe("shortcuts section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("lists the actions with combination, trigger and target in words", async () => {
    const s = shell();
    await render(<ShortcutsPanel />);
    expect(state()).toBe("saved");
    expect([...q(".shortcut-list")!.querySelectorAll("li")].map((li) => li.dataset.action)).toEqual(["voice", "polish", "to-cursor"]);
    expect(combination("voice")).toBe("Ctrl+Shift+Space");
    expect(row("voice").querySelector(".shortcut-target")!.textContent).toBe("Voice input into the focused field");
    expect(row("polish").querySelector(".shortcut-target")!.textContent).toBe(
      "Voice input polished with the template “formal” into the codex conversation");
    expect(row("to-cursor").querySelector(".shortcut-target")!.textContent).toBe(
      "Voice input into the focused field (in Cursor (not installed))");
    expect(choice("trigger-voice")!.value).toBe("long_press");
    expect(choice("trigger-polish")!.value).toBe("short_press");
    expect([...choice("trigger-voice")!.options].map((o) => o.value)).toEqual(["long_press", "short_press"]);
    expect(button("save")!.disabled).toBe(true);
    expect(s.listening("shortcut-changed")).toHaveLength(1);
  });

  it("shows why a saved action does not register and saves the others with it kept as it was", async () => {
    const broken = { ...cursor, error: "Shortcut workflow must include exactly one delivery step, found 2" };
    const s = shell([voice, broken]);
    await render(<ShortcutsPanel />);
    expect(row("to-cursor").querySelector(".shortcut-action-error")!.textContent).toBe(
      "This action is not registered: Shortcut workflow must include exactly one delivery step, found 2");
    expect(row("voice").querySelector(".shortcut-action-error")).toBeNull();
    await pick("trigger-voice", "short_press");
    await click("save");
    const sent = (s.calls("set_shortcut_actions")[0].args as { actions: Record<string, unknown>[] }).actions;
    expect(sent[1]).toEqual(broken);
    expect(sent[0].activationMode).toBe("short_press");
  });

  it("captures a combination and saves the whole list with it", async () => {
    const s = shell();
    await render(<ShortcutsPanel />);
    await click("capture-voice");
    expect(s.calls("begin_shortcut_capture")).toHaveLength(1);
    expect(state()).toBe("capturing");
    // Modifiers alone are not a combination yet.
    await press({ key: "Control", code: "ControlLeft", ctrlKey: true });
    expect(state()).toBe("capturing");
    await press({ key: "v", code: "KeyV", ctrlKey: true, altKey: true });
    expect(s.calls("end_shortcut_capture")).toHaveLength(1);
    expect(combination("voice")).toBe("Ctrl+Alt+V");
    expect(state()).toBe("edited");
    await pick("trigger-voice", "short_press");
    await click("save");
    const saved = s.calls("set_shortcut_actions");
    expect(saved).toHaveLength(1);
    expect(saved[0].args).toEqual({
      actions: [{ ...voice, shortcut: "Ctrl+Alt+V", activationMode: "short_press" }, polish, cursor],
    });
    expect(state()).toBe("saved");
    expect(text(".shortcuts-notice")).toBe("Saved.");
  });

  it("a refused save shows the validation text and keeps the edit", async () => {
    shell(undefined, () => refused("Duplicate shortcut: Ctrl+Shift+P"));
    await render(<ShortcutsPanel />);
    await click("capture-voice");
    await press({ key: "P", code: "KeyP", ctrlKey: true, shiftKey: true });
    await click("save");
    expect(text(".shortcuts-error")).toBe("Duplicate shortcut: Ctrl+Shift+P");
    expect(combination("voice")).toBe("Ctrl+Shift+P");
    expect(state()).toBe("edited");
    expect(button("save")!.disabled).toBe(false);
  });

  it("Escape ends the capture and changes nothing", async () => {
    const s = shell();
    await render(<ShortcutsPanel />);
    await click("capture-polish");
    await press({ key: "Escape", code: "Escape" });
    expect(s.calls("end_shortcut_capture")).toHaveLength(1);
    expect(combination("polish")).toBe("Ctrl+Shift+P");
    expect(state()).toBe("saved");
  });

  it.each([
    ["leaving the section", async () => rerender(<ShortcutsPanel active={false} />)],
    ["the page going", async () => unmount()],
  ])("capture ends on %s", async (_, leave) => {
    const s = shell();
    await render(<ShortcutsPanel active />);
    await click("capture-voice");
    expect(s.calls("end_shortcut_capture")).toHaveLength(0);
    await leave();
    expect(s.calls("end_shortcut_capture")).toHaveLength(1);
  });

  it("a refused capture shows its text and captures nothing", async () => {
    const s = installShell({
      get_shortcut_actions: () => ok([voice]),
      list_supported_shortcut_apps: () => ok([]),
      begin_shortcut_capture: () => refused("Failed to suspend shortcuts for capture: X error"),
      end_shortcut_capture: () => ok(null),
    });
    await render(<ShortcutsPanel />);
    await click("capture-voice");
    expect(text(".shortcuts-error")).toBe("Failed to suspend shortcuts for capture: X error");
    await press({ key: "v", code: "KeyV", ctrlKey: true });
    expect(combination("voice")).toBe("Ctrl+Shift+Space");
    expect(s.calls("end_shortcut_capture")).toHaveLength(0);
  });

  it("shortcut-changed reads the list again", async () => {
    let list: unknown[] = [voice];
    const s = installShell({ get_shortcut_actions: () => ok(list), list_supported_shortcut_apps: () => ok([]) });
    await render(<ShortcutsPanel />);
    list = [{ ...voice, shortcut: "Ctrl+Alt+V" }];
    await s.emit("shortcut-changed", "Ctrl+Alt+V");
    await settle();
    expect(s.calls("get_shortcut_actions")).toHaveLength(2);
    expect(combination("voice")).toBe("Ctrl+Alt+V");
  });

  it.each([
    [{ key: "v", code: "KeyV", ctrlKey: true, altKey: true }, "Ctrl+Alt+V"],
    [{ key: "!", code: "Digit1", shiftKey: true, ctrlKey: true }, "Ctrl+Shift+1"],
    [{ key: " ", code: "Space", ctrlKey: true, shiftKey: true }, "Ctrl+Shift+Space"],
    [{ key: "F8", code: "F8" }, "F8"],
    [{ key: "ArrowUp", code: "ArrowUp", metaKey: true }, "Super+ArrowUp"],
    [{ key: "Shift", code: "ShiftLeft", shiftKey: true }, null],
  ])("accelerator of %j", (e, accelerator) => {
    expect(acceleratorOf({ ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...e })).toBe(accelerator);
  });

  it.each([
    // Before the keyflows are read, one is never named by its id.
    [{ type: "keyflow", keyflowId: "keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b" }, "Runs a keyflow"],
    [{ type: "send_key", shortcut: "Enter" }, "Sends the key Enter"],
    [{ type: "system_voice_action", scenario: "translate" }, "Translation by voice into the focused field"],
    [{ type: "ask_anything" }, "Ask anything"],
  ])("target words of %j", (target, words) => {
    expect(targetWords({ id: "x", shortcut: "", activationMode: "long_press", target } as ShortcutAction)).toBe(words);
  });

  it("speaks Chinese under the Chinese texts, down to what each action does and its trigger", async () => {
    shell();
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <ShortcutsPanel />
      </TextsContext.Provider>,
    );
    expect(row("polish").querySelector(".shortcut-target")!.textContent).toBe("使用模板“formal”润色的语音输入，输入到 codex 对话");
    expect(row("to-cursor").querySelector(".shortcut-apps")!.textContent).toBe("（在 Cursor（未安装） 中）");
    expect([...choice("trigger-voice")!.options].map((o) => o.textContent)).toEqual(["按住说话", "按一下开始，再按一下停止"]);
    expect(button("save")!.textContent).toBe("保存快捷键");
  });
});

describe("keyflows on shortcuts", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());
  const keyflows = [
    { id: "kf-greet", name: "Greet", builtIn: false, steps: [] },
    { id: "kf-standup", name: "Stand-up notes", builtIn: false, steps: [] },
  ];
  const localApi = { call: async (procedure: string) => (procedure === "keyflows.list" ? keyflows : null) };
  const sent = (s: ReturnType<typeof shell>) =>
    (s.calls("set_shortcut_actions").at(-1)!.args as { actions: Record<string, unknown>[] }).actions;

  it("adds an action that runs a keyflow picked by name, with the keys pressed for it, and saves it", async () => {
    const s = shell([voice]);
    await render(<ShortcutsPanel localApi={localApi} />);
    await settle();
    await pick("addKeyflow", "kf-greet");
    await click("addKeyflowAction");
    await press({ key: "g", code: "KeyG", ctrlKey: true, altKey: true });
    const added = q<HTMLElement>("li.shortcut-action:last-child")!;
    expect(added.querySelector(".shortcut-target")!.textContent).toBe("Runs the keyflow “Greet”");
    await click("save");
    const saved = sent(s);
    expect(saved).toHaveLength(2);
    expect(saved[1]).toMatchObject({
      shortcut: "Ctrl+Alt+G",
      activationMode: "short_press",
      steps: [{ type: "keyflow", keyflowId: "kf-greet" }],
      target: { type: "keyflow", keyflowId: "kf-greet" },
    });
  });

  it("changes the keyflow of an action by name, and removes the action", async () => {
    const runs = { id: "run-greet", shortcut: "Alt+G", activationMode: "short_press", steps: [{ type: "keyflow", keyflowId: "kf-greet" }], target: { type: "keyflow", keyflowId: "kf-greet" } };
    const s = shell([voice, runs]);
    await render(<ShortcutsPanel localApi={localApi} />);
    await settle();
    expect(text('li[data-action="run-greet"] .shortcut-target')).toBe("Runs the keyflow “Greet”");
    await pick("keyflow-run-greet", "kf-standup");
    expect(text('li[data-action="run-greet"] .shortcut-target')).toBe("Runs the keyflow “Stand-up notes”");
    await click("save");
    expect(sent(s)[1]).toMatchObject({ id: "run-greet", shortcut: "Alt+G", steps: [{ type: "keyflow", keyflowId: "kf-standup" }] });
    await click("remove-run-greet");
    await click("save");
    expect(sent(s).map((a) => a.id)).toEqual(["voice"]);
  });

  // The combination names a place on the keyboard; where the layout prints another character on
  // that key, the row says which key it is.
  it.each([
    ["en", "On this keyboard, the key labelled З"],
    ["zh", "在此键盘上是标有 З 的键"],
  ] as const)("shows which key a combination is where the layout labels it otherwise (%s)", async (locale, shown) => {
    shell([voice, { ...polish, keyLabel: "З" }]);
    await render(
      <TextsContext.Provider value={pageTexts[locale]}>
        <ShortcutsPanel localApi={localApi} />
      </TextsContext.Provider>,
    );
    await settle();
    expect(row("polish").querySelector(".shortcut-key-label")?.textContent).toBe(shown);
    expect(row("voice").querySelector(".shortcut-key-label")).toBeNull();
  });

  it("says in words, in the page's language, that an action's keyflow was deleted, never showing its id", async () => {
    const gone = "keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b";
    const runs = { id: "run-gone", shortcut: "Alt+K", activationMode: "short_press", steps: [{ type: "keyflow", keyflowId: gone }], target: { type: "keyflow", keyflowId: gone } };
    for (const [locale, card, option] of [
      ["en", "Runs a keyflow that was deleted: pick another one or remove this shortcut", "(deleted keyflow)"],
      ["zh", "它运行的按键流程已被删除：请另选一个，或移除此快捷键", "（已删除的按键流程）"],
    ] as const) {
      shell([voice, runs]);
      await render(
        <TextsContext.Provider value={pageTexts[locale]}>
          <ShortcutsPanel localApi={localApi} />
        </TextsContext.Provider>,
      );
      await settle();
      expect(text('li[data-action="run-gone"] .shortcut-target')).toBe(card);
      const select = choice("keyflow-run-gone")!;
      expect(select.value).toBe(gone);
      expect(select.selectedOptions[0].textContent).toBe(option);
      expect(row("run-gone").textContent).not.toContain(gone);
      cleanUp();
      resetForTest();
    }
  });
});
