import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { keyAction, KeyboardEditionPanel } from "../../src/pages/KeyboardEditionPanel";
import { LocaleContext, pageTexts, TextsContext } from "../../src/lib/texts";
import { resetForTest } from "../../src/lib/ipc";
import { cleanUp, click, installShell, ok, pick, q, refused, render, text, type } from "./support/stand_in_shell";

const ids = ["m1", "m2", "m3", "m4", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11", "k12"];
const profile = (actions: Record<string, unknown> = {}) => ({
  slots: ids.map((id) => ({ id, action: actions[id] ?? { type: "unassigned" } })),
});
const options = {
  groups: [
    { id: "current_input", label: "Current Input", options: [] },
    {
      id: "codex_cli",
      label: "Codex CLI",
      options: [{ id: "session:codex:s-1", label: "Fix tests", target: { type: "agent_session", provider: "codex", sessionId: "s-1" } }],
    },
  ],
};

// The local API's keyflow list: one of the user's, one built in.
const keyflows = [
  { id: "kf-1", name: "Standup notes", builtIn: false },
  { id: "builtin-switch", name: "Codex 切换项目", builtIn: true },
];
const localApi = { call: async (procedure: string) => (procedure === "keyflows.list" ? keyflows : null) };
const optionTexts = (name: string) =>
  [...document.querySelectorAll(`select[name="${name}"] option`)].map((o) => [o.getAttribute("value"), o.textContent]);

describe("keyboard edition section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("shows the sixteen slots and saves them with snake_case members", async () => {
    let sent: unknown = null;
    installShell({
      get_keyboard_edition_profile: () => ok(profile({ k2: { type: "keyflow", keyflow_id: "kf-1" } })),
      list_keyboard_voice_activation_options: () => ok(options),
      set_keyboard_edition_profile: (args) => {
        sent = args.profile;
        return ok(args.profile);
      },
    });
    await render(<KeyboardEditionPanel localApi={localApi} />);
    expect([...q("#edition-slots")!.querySelectorAll("li")].map((li) => li.getAttribute("data-slot"))).toEqual(ids);
    await pick("slot-m1", "codex\ns-1");
    await pick("slot-k1", "software_remap");
    await type("slot-k1-text", "Ctrl+K");
    await click("editionSave");
    const slots = (sent as { slots: { id: string; action: unknown }[] }).slots;
    expect(slots[0].action).toEqual({ type: "select_agent", provider: "codex", session_id: "s-1" });
    expect(slots[4].action).toEqual({ type: "software_remap", target_shortcut: "Ctrl+K" });
    expect(slots[5].action).toEqual({ type: "keyflow", keyflow_id: "kf-1" });
    expect(text("#edition-saved")).toBe("Saved.");
  });

  it("names the slots and picks a key's keyflow by name, in the page's language", async () => {
    let sent: unknown = null;
    installShell({
      get_keyboard_edition_profile: () => ok(profile({ k2: { type: "keyflow", keyflow_id: "kf-1" }, k3: { type: "send_key", shortcut: "Ctrl+J" } })),
      list_keyboard_voice_activation_options: () => ok(options),
      set_keyboard_edition_profile: (args) => {
        sent = args.profile;
        return ok(args.profile);
      },
    });
    await render(
      <LocaleContext.Provider value="zh">
        <TextsContext.Provider value={pageTexts.zh}>
          <KeyboardEditionPanel localApi={localApi} />
        </TextsContext.Provider>
      </LocaleContext.Provider>,
    );
    const names = [...document.querySelectorAll("#edition-slots .slot-id")].map((s) => s.textContent);
    expect(names.slice(0, 5)).toEqual(["编程助手键 1", "编程助手键 2", "编程助手键 3", "编程助手键 4", "按键 1"]);
    expect(names.at(-1)).toBe("按键 12");
    expect(names.some((n) => /^[mk]\d+$/.test(n ?? ""))).toBe(false);
    // The keyflow key shows its keyflow by name; no raw id field is asked for.
    expect(q('input[name="slot-k2-text"]')).toBeNull();
    expect((q('select[name="slot-k2-keyflow"]') as HTMLSelectElement).value).toBe("kf-1");
    expect(optionTexts("slot-k2-keyflow")).toEqual([
      ["", "—"],
      ["kf-1", "Standup notes"],
      ["builtin-switch", pageTexts.zh.keyflows.builtInNames["Codex 切换项目"]],
    ]);
    // A key turned to run a keyflow starts with none picked, not with its old shortcut as an id.
    await pick("slot-k3", "keyflow");
    expect((q('select[name="slot-k3-keyflow"]') as HTMLSelectElement).value).toBe("");
    await pick("slot-k3-keyflow", "builtin-switch");
    await click("editionSave");
    const slots = (sent as { slots: { id: string; action: unknown }[] }).slots;
    expect(slots[5].action).toEqual({ type: "keyflow", keyflow_id: "kf-1" });
    expect(slots[6].action).toEqual({ type: "keyflow", keyflow_id: "builtin-switch" });
  });

  // A key whose keyflow was deleted: named in words in the page's language, never by its id, kept
  // until the user picks another, which is then saved.
  it.each([
    ["en", "(deleted keyflow)", "Runs a keyflow that was deleted: pick another one or unassign this key"],
    ["zh", "（已删除的按键流程）", "它运行的按键流程已被删除：请另选一个，或将此按键设为未分配"],
  ] as const)("says a key's deleted keyflow in words and lets another be picked (%s)", async (locale, option, note) => {
    const gone = "keyflow-08319835-3f1c-4d5e-9a7b-2c6d8e0f1a2b";
    let sent: unknown = null;
    installShell({
      get_keyboard_edition_profile: () => ok(profile({ k2: { type: "keyflow", keyflow_id: gone }, k3: { type: "keyflow", keyflow_id: "kf-1" } })),
      list_keyboard_voice_activation_options: () => ok(options),
      set_keyboard_edition_profile: (args) => {
        sent = args.profile;
        return ok(args.profile);
      },
    });
    await render(
      <LocaleContext.Provider value={locale}>
        <TextsContext.Provider value={pageTexts[locale]}>
          <KeyboardEditionPanel localApi={localApi} />
        </TextsContext.Provider>
      </LocaleContext.Provider>,
    );
    const select = q('select[name="slot-k2-keyflow"]') as HTMLSelectElement;
    expect(select.value).toBe(gone);
    expect(select.selectedOptions[0].textContent).toBe(option);
    expect(text('li[data-slot="k2"] .slot-keyflow-deleted')).toBe(note);
    expect(q('li[data-slot="k2"]')!.textContent).not.toContain(gone);
    // A key whose keyflow is still there says nothing of the kind.
    expect(q('li[data-slot="k3"] .slot-keyflow-deleted')).toBeNull();
    await pick("slot-k2-keyflow", "builtin-switch");
    expect(q('li[data-slot="k2"] .slot-keyflow-deleted')).toBeNull();
    expect(optionTexts("slot-k2-keyflow").map(([value]) => value)).toEqual(["", "kf-1", "builtin-switch"]);
    await click("editionSave");
    const slots = (sent as { slots: { id: string; action: unknown }[] }).slots;
    expect(slots[5].action).toEqual({ type: "keyflow", keyflow_id: "builtin-switch" });
  });

  it("shows a refused save with its slot named as the section names it", async () => {
    const cases = [
      ["m1 no longer references an enabled local Agent session", "Agent key 1 no longer references an enabled local Agent session"],
      ["Keyboard profile is missing k7", "Keyboard profile is missing Key 7"],
      ["k12 only accepts a shortcut, remap, software macro, or Ziviz Eva", "Key 12 only accepts a shortcut, remap, software macro, or Ziviz Eva"],
      ["Keyboard profile must contain exactly 16 slots", "Keyboard profile must contain exactly 16 slots"],
    ];
    for (const [refusal, shown] of cases) {
      installShell({
        get_keyboard_edition_profile: () => ok(profile()),
        list_keyboard_voice_activation_options: () => ok(options),
        set_keyboard_edition_profile: () => refused(refusal),
      });
      await render(<KeyboardEditionPanel />);
      await click("editionSave");
      expect(text("#edition-error")).toBe(shown);
      cleanUp();
    }
  });

  it("writes a macro's steps from its shortcuts", () => {
    expect(keyAction("software_macro", "Ctrl+C, , Ctrl+V")).toEqual({
      type: "software_macro",
      steps: [
        { shortcut: "Ctrl+C", delayAfterMs: 0 },
        { shortcut: "Ctrl+V", delayAfterMs: 0 },
      ],
    });
  });
});
