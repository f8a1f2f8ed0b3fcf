import { useEffect, useState, type FormEvent } from "react";
import { useTexts } from "../lib/texts";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { SectionHeading } from "./sectionParts";
import { AppIcon } from "./appIcon";

// The voice keyboard's three keys on the main page: what each does (dictate, translate, select an
// agent session, send a key, run a keyflow, take a screenshot). The profile is kept in native code
// in its normal form, which a save answers; everything the page does not edit is sent back as read.
// A dictating key also names where its text goes: the input that has the focus, or an application
// the key wakes first, chosen from the voice activation options with each application's icon.

// The three keys, as the keyboard sends them.
export const keyNames = ["F20", "F19", "F18"] as const;

export type KeyKind = "dictation" | "translate" | "text_assistant" | "select_agent" | "send_key" | "keyflow" | "screenshot" | "other";

type Json = Record<string, unknown>;

export interface KeyEdit {
  kind: KeyKind;
  text: string; // the shortcut, keyflow id, target language or session id, as the kind takes one
  provider: string;
  // A dictating key's activation target, as read or as chosen.
  target?: unknown;
}

const focusedInput = { type: "focused_input" };

// One choice of a dictating key's target: the focused input, or an application of the options'
// "applications" group.
export interface TargetChoice {
  id: string;
  label: string;
  iconCacheKey?: string;
  target: Json;
}

export function readTargetChoices(value: unknown): TargetChoice[] {
  const out: TargetChoice[] = [];
  if (!isObject(value) || !Array.isArray(value.groups)) return out;
  for (const group of value.groups) {
    if (!isObject(group) || (group.id !== "current_input" && group.id !== "applications")) continue;
    if (!Array.isArray(group.options)) continue;
    for (const option of group.options) {
      if (!isObject(option) || typeof option.id !== "string" || !isObject(option.target)) continue;
      const target = option.target;
      if (target.type !== "focused_input" && !(target.type === "application" && isObject(target.app))) continue;
      out.push({
        id: option.id,
        label: typeof option.label === "string" ? option.label : option.id,
        iconCacheKey: typeof option.iconCacheKey === "string" ? option.iconCacheKey : undefined,
        target,
      });
    }
  }
  return out;
}

// Whether two activation targets name the same thing: the same kind and, for an application, the
// same identity members (a missing member and a null or blank one are alike).
function sameTarget(a: unknown, b: unknown): boolean {
  if (!isObject(a) || !isObject(b) || a.type !== b.type) return false;
  if (a.type !== "application") return a.type === "focused_input";
  const members = (app: unknown) =>
    JSON.stringify(
      Object.entries(isObject(app) ? app : {})
        .filter(([, v]) => typeof v === "string" && v.trim())
        .sort(([x], [y]) => (x < y ? -1 : 1)),
    );
  return members(a.app) === members(b.app);
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function readKeyEdit(action: unknown): KeyEdit {
  if (!isObject(action)) return { kind: "other", text: "", provider: "codex" };
  switch (action.type) {
    case "voice_action": {
      const scenario = str(action.scenario);
      if (scenario === "translate") return { kind: "translate", text: str(action.targetLanguage), provider: "codex" };
      if (scenario === "text_assistant") return { kind: "text_assistant", text: "", provider: "codex" };
      return { kind: "dictation", text: "", provider: "codex", target: action.activationTarget ?? focusedInput };
    }
    case "select_agent": {
      const target = isObject(action.agentTarget) ? action.agentTarget : {};
      return { kind: "select_agent", text: str(target.sessionId), provider: str(target.provider) || "codex" };
    }
    case "send_key":
      return { kind: "send_key", text: str(action.shortcut), provider: "codex" };
    case "keyflow":
      return { kind: "keyflow", text: str(action.keyflowId), provider: "codex" };
    case "screenshot":
      return { kind: "screenshot", text: "", provider: "codex" };
    default:
      return { kind: "other", text: "", provider: "codex" };
  }
}

// The action of an edited key; a kind the page does not edit keeps the action it was read with.
export function keyAction(edit: KeyEdit, original: unknown): unknown {
  switch (edit.kind) {
    case "dictation":
      return { type: "voice_action", scenario: "dictation", activationTarget: edit.target ?? focusedInput };
    case "translate":
      return edit.text.trim()
        ? { type: "voice_action", scenario: "translate", targetLanguage: edit.text }
        : { type: "voice_action", scenario: "translate" };
    case "text_assistant":
      return { type: "voice_action", scenario: "text_assistant" };
    case "select_agent":
      return edit.text.trim()
        ? { type: "select_agent", agentTarget: { provider: edit.provider, sessionId: edit.text } }
        : { type: "select_agent" };
    case "send_key":
      return { type: "send_key", shortcut: edit.text };
    case "keyflow":
      return { type: "keyflow", keyflowId: edit.text };
    case "screenshot":
      return { type: "screenshot" };
    default:
      return original;
  }
}

// The kinds a key can be set to here, in the order the choice lists them.
const kinds: KeyKind[] = ["dictation", "translate", "text_assistant", "select_agent", "send_key", "keyflow", "screenshot"];

export function KeyboardProfilePanel({ bridge = nativeSectionBridge }: { bridge?: SectionBridge }) {
  const words = useTexts().keyboardProfile;
  const [targets, setTargets] = useState<TargetChoice[]>([]);
  const textLabel = words.textLabels;
  const [config, setConfig] = useState<Json | null>(null);
  const [edits, setEdits] = useState<KeyEdit[]>([]);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState("");
  const [applied, setApplied] = useState("");

  const take = (value: unknown) => {
    if (!isObject(value)) return;
    const actions = Array.isArray(value.classicActions) ? value.classicActions : [];
    setConfig(value);
    setEdits(keyNames.map((_, i) => readKeyEdit(actions[i])));
  };

  useEffect(() => {
    bridge
      .call("get_keyboard_profile_runtime_config")
      .then((reply) => {
        if (isObject(reply)) take(reply.config);
      })
      .catch((e) => setError(commandErrorText(e)));
    // Without the options the key can still send to the focused input, which needs no listing.
    bridge
      .call("list_keyboard_voice_activation_options")
      .then((options) => setTargets(readTargetChoices(options)))
      .catch(() => setTargets([]));
  }, [bridge]);

  const choices: TargetChoice[] = targets.some((t) => t.target.type === "focused_input")
    ? targets
    : [{ id: "focused-input", label: words.focusedInput, target: focusedInput }, ...targets];

  const edit = (i: number, change: Partial<KeyEdit>) => {
    setSaved(false);
    setEdits((all) => all.map((e, at) => (at === i ? { ...e, ...change } : e)));
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!config) return;
    setError("");
    const actions = Array.isArray(config.classicActions) ? config.classicActions : [];
    const next = { ...config, classicActions: edits.map((edit, i) => keyAction(edit, actions[i])) };
    try {
      take(await bridge.call("set_keyboard_profile_runtime_config", { config: next }));
      setSaved(true);
    } catch (err) {
      setError(commandErrorText(err));
    }
  };

  // The profile's keys reach the system twice: as global shortcuts, which native code registers
  // again on asking, and as the keyboard's own keymap: the stored device record's bindings of the
  // three keys on the first layer, written to its selected keyboard.
  const apply = async (what: "shortcuts" | "keymap") => {
    setApplied("");
    setError("");
    try {
      if (what === "shortcuts") {
        await bridge.call("refresh_keyboard_profile_runtime_shortcuts");
        setApplied(words.shortcutsApplied);
        return;
      }
      const device = await bridge.call("get_orvane_device_config");
      const deviceId = isObject(device) && typeof device.selectedDeviceId === "string" ? device.selectedDeviceId.trim() : "";
      if (!isObject(device) || deviceId === "") {
        setError(words.noKeyboard);
        return;
      }
      const keyBindings = (Array.isArray(device.keyBindings) ? device.keyBindings : []).filter(
        (b) => isObject(b) && typeof b.keyIndex === "number" && b.keyIndex < keyNames.length,
      );
      const written = await bridge.call("write_keyboard_profile_keymap_bindings", { request: { deviceId, layer: 0, keyBindings } });
      const count = isObject(written) && Array.isArray(written.keyBindings) ? written.keyBindings.length : keyBindings.length;
      setApplied(words.keymapWritten(count));
    } catch (err) {
      setError(commandErrorText(err));
    }
  };

  return (
    <section className="keyboard-profile-panel page-section" aria-labelledby="keyboard-profile-title">
      <SectionHeading id="keyboard-profile-title">{words.heading}</SectionHeading>
      <form onSubmit={save}>
        {edits.map((key, i) => (
          <fieldset key={keyNames[i]} data-key={i}>
            <legend>{words.keys[i]}</legend>
            <select name={`profileKind${i}`} value={key.kind} onChange={(e) => edit(i, { kind: e.target.value as KeyKind })}>
              {kinds.map((kind) => (
                <option key={kind} value={kind}>
                  {words.kinds[kind]}
                </option>
              ))}
              {key.kind === "other" && <option value="other">{words.kinds.other}</option>}
            </select>{" "}
            {key.kind === "select_agent" && (
              <select name={`profileProvider${i}`} value={key.provider} onChange={(e) => edit(i, { provider: e.target.value })}>
                <option value="codex">Codex</option>
                <option value="claude-code">Claude Code</option>
              </select>
            )}{" "}
            {key.kind === "dictation" && (
              <ul className="activation-targets">
                {choices.map((t) => (
                  <li key={t.id} data-option-id={t.id}>
                    <label>
                      <input
                        type="radio"
                        name={`profileTarget${i}`}
                        value={t.id}
                        checked={sameTarget(key.target ?? focusedInput, t.target)}
                        onChange={() => edit(i, { target: t.target })}
                      />{" "}
                      {t.target.type === "application" && <AppIcon bridge={bridge} iconKey={t.iconCacheKey} label={t.label} />}{" "}
                      {t.target.type === "focused_input" ? words.focusedInput : t.label}
                    </label>
                  </li>
                ))}
              </ul>
            )}
            {textLabel[key.kind] && (
              <label>
                {textLabel[key.kind]}{" "}
                <input name={`profileText${i}`} value={key.text} onChange={(e) => edit(i, { text: e.target.value })} />
              </label>
            )}
          </fieldset>
        ))}
        <button type="submit" name="saveKeyboardProfile" disabled={!config}>
          {words.save}
        </button>
        {saved && <span id="keyboard-profile-saved">{words.saved}</span>}
      </form>
      <div className="section-row keyboard-profile-apply">
        <button type="button" name="refreshProfileShortcuts" onClick={() => void apply("shortcuts")}>
          {words.applyShortcuts}
        </button>{" "}
        <button type="button" name="writeProfileKeymap" onClick={() => void apply("keymap")}>
          {words.writeKeymap}
        </button>
        {applied && <span id="keyboard-profile-applied"> {applied}</span>}
      </div>
      {error && (
        <p id="keyboard-profile-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
