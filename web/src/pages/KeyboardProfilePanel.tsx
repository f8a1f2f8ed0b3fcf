import { useEffect, useState, type FormEvent } from "react";
import { useTexts } from "../lib/texts";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { SectionHeading } from "./sectionParts";

// The voice keyboard's three keys on the main page: what each does (dictate, translate, select an
// agent session, send a key, run a keyflow, take a screenshot). The profile is kept in native code
// in its normal form, which a save answers; everything the page does not edit is sent back as read.

// The three keys, as the keyboard sends them.
export const keyNames = ["F20", "F19", "F18"] as const;

export type KeyKind = "dictation" | "translate" | "text_assistant" | "select_agent" | "send_key" | "keyflow" | "screenshot" | "other";

type Json = Record<string, unknown>;

export interface KeyEdit {
  kind: KeyKind;
  text: string; // the shortcut, keyflow id, target language or session id, as the kind takes one
  provider: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function readKeyEdit(action: unknown): KeyEdit {
  if (!isObject(action)) return { kind: "other", text: "", provider: "codex" };
  switch (action.type) {
    case "voice_action": {
      const scenario = str(action.scenario);
      if (scenario === "translate") return { kind: "translate", text: str(action.targetLanguage), provider: "codex" };
      if (scenario === "text_assistant") return { kind: "text_assistant", text: "", provider: "codex" };
      return { kind: "dictation", text: "", provider: "codex" };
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
      return { type: "voice_action", scenario: "dictation", activationTarget: { type: "focused_input" } };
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
  const textLabel = words.textLabels;
  const [config, setConfig] = useState<Json | null>(null);
  const [edits, setEdits] = useState<KeyEdit[]>([]);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState("");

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
  }, [bridge]);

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
      {error && (
        <p id="keyboard-profile-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
