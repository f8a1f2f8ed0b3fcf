import { act, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { pageTexts, TextsContext } from "../../src/lib/texts";
import { resetForTest } from "../../src/lib/ipc";
import { AppsPanel } from "../../src/pages/AppsPanel";
import { DevicesPanel } from "../../src/pages/DevicesPanel";
import { KeyboardEditionPanel } from "../../src/pages/KeyboardEditionPanel";
import { KeyboardProfilePanel } from "../../src/pages/KeyboardProfilePanel";
import { KeyflowsPanel } from "../../src/pages/KeyflowsPanel";
import { LinkedDevicesPanel } from "../../src/pages/LinkedDevicesPanel";
import { LocalDataPanel } from "../../src/pages/LocalDataPanel";
import { PetPanel } from "../../src/pages/PetPanel";
import { RemapPanel } from "../../src/pages/RemapPanel";
import type { LocalApiBridge } from "../../src/pages/SettingsPanel";
import { VocabularyPanel } from "../../src/pages/VocabularyPanel";
import { cleanUp, click, host, installShell, ok, render, settle } from "./support/stand_in_shell";

// The page's words in both languages: one table per language with the same keys, each text in
// the Chinese table Chinese, and the sections that show them showing no English under Chinese.

type Leaf = { path: string; kind: string; shape: number };

// Every text of a table with its path; a function is called with as many numbers as it takes, or
// strings when it reads its arguments as text.
function leaves(table: unknown): Map<string, Leaf & { text: string }> {
  const out = new Map<string, Leaf & { text: string }>();
  const walk = (v: unknown, path: string) => {
    if (typeof v === "string") out.set(path, { path, kind: "text", shape: 0, text: v });
    else if (typeof v === "function") {
      const call = (...args: unknown[]) => (v as (...a: unknown[]) => unknown)(...args);
      const numbers = Array.from({ length: v.length }, (_, i) => i + 2);
      let shown: unknown;
      try {
        shown = call(...numbers);
      } catch {
        shown = call(...numbers.map(String));
      }
      out.set(path, { path, kind: "function", shape: v.length, text: String(shown) });
    } else if (Array.isArray(v)) v.forEach((x, i) => walk(x, `${path}[${i}]`));
    else if (v && typeof v === "object") for (const [k, x] of Object.entries(v)) walk(x, `${path}.${k}`);
    else out.set(path, { path, kind: typeof v, shape: 0, text: String(v) });
  };
  walk(table, "");
  return out;
}

const han = /[\u3400-\u9fff]/;

describe("page texts", () => {
  it("has every key in both languages, of the same kind", () => {
    const en = leaves(pageTexts.en);
    const zh = leaves(pageTexts.zh);
    expect([...zh.keys()].sort()).toEqual([...en.keys()].sort());
    for (const [path, leaf] of en) {
      const other = zh.get(path)!;
      expect({ path, kind: other.kind, shape: other.shape }).toEqual({ path, kind: leaf.kind, shape: leaf.shape });
      expect(leaf.text.trim(), `en${path}`).not.toBe("");
    }
  });

  it("says every Chinese text in Chinese", () => {
    const notChinese = [...leaves(pageTexts.zh).values()].filter((leaf) => !han.test(leaf.text)).map((l) => l.path);
    expect(notChinese).toEqual([]);
  });
});

// A local API stand-in answering each procedure from a table.
const localApi = (answers: Record<string, unknown>): LocalApiBridge => ({
  call: async (procedure) => {
    if (procedure in answers) return answers[procedure];
    throw new Error(`${procedure} is not available`);
  },
});

// Words in Latin letters a section may show in Chinese too: names of products, formats and
// things the stand-ins answer.
const allowedLatin = new Set(["Orvane", "USB", "SHA", "JSON", "Desk", "Codex", "Claude", "Code", "Ctrl"]);

// The text a person reads in the section: what fields hold is theirs, not the page's.
function shownText(): string {
  const copy = host.cloneNode(true) as HTMLElement;
  for (const field of copy.querySelectorAll("textarea, input")) field.remove();
  const labels = [...host.querySelectorAll("[aria-label], [placeholder]")].flatMap((el) => [
    el.getAttribute("aria-label") ?? "",
    el.getAttribute("placeholder") ?? "",
  ]);
  return [copy.textContent ?? "", ...labels].join("\n");
}

const latinWords = (text: string) => (text.match(/[A-Za-z]{3,}/g) ?? []).filter((w) => !allowedLatin.has(w));

interface Case {
  name: string;
  heading: string;
  shell: Record<string, unknown>;
  element: () => ReactElement;
  then?: () => Promise<void>;
}

const zh = pageTexts.zh;
const cases: Case[] = [
  {
    name: "Remap",
    heading: zh.remap.heading,
    shell: { get_software_remap_config: { config: { rules: [] }, status: { supported: true, phase: "inactive", message: null } } },
    element: () => <RemapPanel />,
    then: () => click("remapAdd"),
  },
  {
    name: "Keyflows",
    heading: zh.keyflows.heading,
    shell: { list_keyflow_desktop_apps: [{ id: "a", label: "终端", available: false, common: true, app: {} }] },
    element: () => (
      <KeyflowsPanel
        bridge={localApi({ "keyflows.list": [{ id: "k1", name: "截图", description: "", builtIn: false, steps: [{ type: "wait" }] }] })}
      />
    ),
  },
  {
    name: "Pet",
    heading: zh.pet.heading,
    shell: {
      list_pet_floating_monitors: [
        { id: "m1", name: "Desk", isPrimary: true, workArea: { x: 0, y: 0, width: 100, height: 100 }, scaleFactor: 1 },
      ],
      list_user_spritesheet_pet_packs: [{ id: "user:owl", name: "猫头鹰", description: "" }],
    },
    element: () => (
      <PetPanel localApi={localApi({ "pet.getConfig": { displayMode: "fixed_monitor", monitorId: "m1", position: "top_left" } })} />
    ),
  },
  {
    name: "Apps",
    heading: zh.apps.heading,
    shell: { list_keyflow_desktop_apps: [{ id: "a", label: "终端", available: false, common: true, app: {} }] },
    element: () => <AppsPanel />,
  },
  {
    name: "Devices",
    heading: zh.devices.heading,
    shell: {
      get_orvane_device_config: {
        enabled: false,
        product: "Orvane",
        modelId: "m",
        keyMode: "keymap",
        keyBindings: [{ keyIndex: 0, action: { type: "key", value: "F13" } }],
        lighting: { mode: "static", brightness: 80, staticColor: "#20c8bd" },
      },
      discover_orvane_devices: [],
    },
    element: () => <DevicesPanel />,
    then: () => click("discoverKeyboards"),
  },
  {
    name: "Linked devices",
    heading: zh.linkedDevices.heading,
    shell: {
      get_input_device_profile_linkage: { status: { phase: "disabled" }, config: null },
      get_shortcut_actions: [{ id: "听写", shortcut: "F9" }],
      discover_orvane_devices: [],
    },
    element: () => <LinkedDevicesPanel />,
    then: () => click("findLinkDevices"),
  },
  {
    name: "Keyboard edition",
    heading: zh.keyboardEdition.heading,
    shell: {
      get_keyboard_edition_profile: {
        slots: [
          { id: "m1", action: { type: "unassigned" } },
          { id: "k1", action: { type: "send_key", shortcut: "Ctrl+C" } },
        ],
      },
      list_keyboard_voice_activation_options: { groups: [] },
    },
    element: () => <KeyboardEditionPanel />,
  },
  {
    name: "Keyboard profile",
    heading: zh.keyboardProfile.heading,
    shell: {
      get_keyboard_profile_runtime_config: {
        config: { classicActions: [{ type: "voice_action", scenario: "dictation" }, { type: "send_key", shortcut: "F5" }, { type: "screenshot" }] },
      },
    },
    element: () => <KeyboardProfilePanel />,
  },
  { name: "Local data", heading: zh.localData.heading, shell: {}, element: () => <LocalDataPanel />, then: () => click("clearLocalData") },
  {
    name: "Vocabulary",
    heading: zh.vocabulary.heading,
    shell: {},
    element: () => <VocabularyPanel bridge={localApi({ "voiceDictionary.getConfig": { entries: [{ id: "t1", phrase: "桌宠", enabled: true }] } })} />,
  },
];

describe("sections under the Chinese texts", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it.each(cases)("$name shows its words in Chinese", async ({ heading, shell, element, then }) => {
    installShell(Object.fromEntries(Object.entries(shell).map(([command, value]) => [command, () => ok(value)])));
    await render(<TextsContext.Provider value={pageTexts.zh}>{element()}</TextsContext.Provider>);
    await settle();
    if (then) await then();
    await act(async () => {});
    expect(host.querySelector("h2")?.textContent).toBe(heading);
    const text = shownText();
    expect(latinWords(text), text).toEqual([]);
  });
});
