import { useEffect, useRef, useState } from "react";
import { pageTexts, useTexts, type PageTexts } from "../lib/texts";
import { commandErrorText, isObject, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { SectionHeading, BusyState } from "./sectionParts";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { KeyflowSelect, useKeyflowLibrary, type KeyflowName } from "./keyflowPicker";

// The shortcut actions: each with its key combination, its trigger and what it does, in words. A
// combination is changed by capture: native code drops every global grab while the page records
// the keys, and takes stock again when the capture ends. The edited list is saved as a whole; a
// refused save keeps the edit and shows why.

export type ShortcutsBridge = SectionBridge;
export const nativeShortcutsBridge: ShortcutsBridge = nativeSectionBridge;

// An action as native code sends it; the page changes only "shortcut" and "activationMode" and
// sends the rest back as it came.
export type ShortcutAction = Record<string, unknown> & {
  id: string;
  shortcut: string;
  activationMode: string;
};

export interface SupportedApp {
  id: string;
  label: string;
  app: Record<string, unknown>;
  available: boolean;
}

const modifierKeys = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS", "Super", "Hyper"]);

// The accelerator of a key press, in the program's grammar ("Ctrl+Alt+V"); null for a modifier
// alone. The physical key names the key, so the keyboard layout and Shift do not change it.
export function acceleratorOf(e: Pick<KeyboardEvent, "ctrlKey" | "altKey" | "shiftKey" | "metaKey" | "key" | "code">): string | null {
  if (modifierKeys.has(e.key)) return null;
  let key = e.code;
  if (/^Key[A-Z]$/.test(key)) key = key.slice(3);
  else if (/^Digit[0-9]$/.test(key)) key = key.slice(5);
  else if (key === "" || key === "Unidentified") key = e.key.length === 1 ? e.key.toUpperCase() : e.key;
  const parts = [e.ctrlKey && "Ctrl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Super"].filter(Boolean);
  return [...parts, key].join("+");
}

type ShortcutWords = PageTexts["shortcuts"];

function intoWords(target: unknown, words: ShortcutWords): string {
  if (isObject(target) && target.type === "agent_conversation") return words.intoConversation(String(target.provider));
  return words.intoField;
}

function toWords(target: unknown, words: ShortcutWords): string {
  if (isObject(target) && target.type === "agent_conversation") return words.toConversation(String(target.provider));
  return words.toField;
}

export type { KeyflowName };

// The keyflow an action runs, if that is what it does.
export function keyflowOf(action: ShortcutAction): string | null {
  const target = isObject(action.target) ? action.target : {};
  if (target.type === "keyflow" && typeof target.keyflowId === "string") return target.keyflowId;
  const steps = Array.isArray(action.steps) ? action.steps : [];
  const step = steps.find((s) => isObject(s) && s.type === "keyflow" && typeof s.keyflowId === "string");
  return isObject(step) ? String(step.keyflowId) : null;
}

// An action that runs `keyflowId` (a new one, or `action` pointed at another keyflow).
export function keyflowAction(keyflowId: string, action?: ShortcutAction): ShortcutAction {
  const base: ShortcutAction = action ?? { id: `keyflow-${keyflowId}-${Date.now().toString(36)}`, shortcut: "", activationMode: "short_press" };
  return { ...base, steps: [{ type: "keyflow", keyflowId }], target: { type: "keyflow", keyflowId } };
}

// The keyflow's name in words: a keyflow the read list does not hold was deleted; before the list
// is read (null) the keyflow is not named at all, never by its id.
function keyflowWords(keyflowId: unknown, words: ShortcutWords, keyflows: KeyflowName[] | null): string {
  if (keyflows === null) return words.runsAKeyflow;
  const found = keyflows.find((k) => k.id === keyflowId);
  return found ? words.runsKeyflow(found.name) : words.keyflowDeleted;
}

// What an action does, in words.
export function targetWords(
  action: ShortcutAction,
  words: ShortcutWords = pageTexts.en.shortcuts,
  keyflows: KeyflowName[] | null = null,
): string {
  const target = isObject(action.target) ? action.target : {};
  switch (target.type) {
    case "voice_input":
    case "polish_template":
      return (
        // A built-in template is named as the page names it, not by its id.
        (typeof target.templateId === "string"
          ? words.polished(words.scenarios[target.templateId] ?? target.templateId)
          : words.voiceInput) +
        (typeof target.targetLanguage === "string" ? words.inLanguage(target.targetLanguage) : "") +
        intoWords(target.activationTarget, words)
      );
    case "activate":
      return words.bringsUp + toWords(target.activationTarget, words);
    case "keyflow":
      return keyflowWords(target.keyflowId, words, keyflows);
    case "send_key":
      return words.sendsKey(String(target.shortcut));
    case "system_voice_action":
      return words.byVoice(words.scenarios[String(target.scenario)] ?? String(target.scenario)) + intoWords(target.activationTarget, words);
    case "ask_anything":
      return words.askAnything;
    case "screenshot":
      return words.screenshot;
    default:
      return typeof target.type === "string" ? target.type : words.unknownAction;
  }
}

// The applications an action's steps name, in the supported list's words.
export function appWords(action: ShortcutAction, apps: SupportedApp[], words: ShortcutWords = pageTexts.en.shortcuts): string[] {
  const steps = Array.isArray(action.steps) ? action.steps : [];
  const names: string[] = [];
  for (const step of steps) {
    if (!isObject(step) || !isObject(step.app)) continue;
    const app = step.app;
    const known = apps.find((a) =>
      ["windowsExe", "macosBundleId", "displayName"].some((k) => typeof app[k] === "string" && app[k] === a.app[k]),
    );
    const name = known?.label ?? (typeof app.displayName === "string" ? app.displayName : null);
    if (name && !names.includes(name)) names.push(known && !known.available ? words.notInstalled(name) : name);
  }
  return names;
}

function readActions(value: unknown): ShortcutAction[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter(
    (a): a is ShortcutAction => isObject(a) && typeof a.id === "string" && typeof a.shortcut === "string",
  );
}

export function ShortcutsPanel({
  bridge = nativeShortcutsBridge,
  localApi = nativeLocalApiBridge,
  active = true,
}: {
  bridge?: ShortcutsBridge;
  localApi?: LocalApiBridge;
  active?: boolean;
}) {
  const words = useTexts().shortcuts;
  const [saved, setSaved] = useState<ShortcutAction[] | null>(null);
  const [edited, setEdited] = useState<ShortcutAction[] | null>(null);
  const [apps, setApps] = useState<SupportedApp[]>([]);
  const [capturing, setCapturing] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const capturingRef = useRef<string | null>(null);
  // The keyflows a shortcut can run, by name; read again whenever the section is shown.
  const library = useKeyflowLibrary(localApi, active);
  const keyflows = library ?? [];
  const [adding, setAdding] = useState("");

  const load = async () => {
    try {
      const actions = readActions(await bridge.call("get_shortcut_actions"));
      if (actions) {
        setSaved(actions);
        setEdited(actions);
      }
    } catch (e) {
      setError(commandErrorText(e));
    }
  };

  useEffect(() => {
    void load();
    bridge
      .call("list_supported_shortcut_apps")
      .then((value) => Array.isArray(value) && setApps(value.filter(isObject) as unknown as SupportedApp[]))
      .catch(() => undefined);
  }, [bridge]);

  useFollow(bridge, { "shortcut-changed": () => void load() }, setError, []);

  const endCapture = () => {
    if (capturingRef.current === null) return;
    capturingRef.current = null;
    setCapturing(null);
    void bridge.call("end_shortcut_capture").catch((e) => setError(commandErrorText(e)));
  };

  const beginCapture = async (id: string) => {
    if (capturingRef.current !== null) endCapture();
    setError(null);
    setNotice(null);
    try {
      await bridge.call("begin_shortcut_capture");
      capturingRef.current = id;
      setCapturing(id);
    } catch (e) {
      setError(commandErrorText(e));
    }
  };

  // The keys go to the page while native grabs are dropped; the first full combination is taken.
  useEffect(() => {
    if (capturing === null) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) return endCapture();
      const accelerator = acceleratorOf(e);
      if (accelerator === null) return;
      const id = capturingRef.current;
      setEdited((list) => list?.map((a) => (a.id === id ? { ...a, shortcut: accelerator } : a)) ?? list);
      endCapture();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [capturing]);

  // Leaving the section, or the page, ends a capture: the global shortcuts come back.
  useEffect(() => {
    if (!active) endCapture();
  }, [active]);
  useEffect(() => () => endCapture(), []);

  const setKeyflow = (id: string, keyflowId: string) =>
    setEdited((list) => list?.map((a) => (a.id === id ? keyflowAction(keyflowId, a) : a)) ?? list);
  const remove = (id: string) => {
    if (capturingRef.current === id) endCapture();
    setEdited((list) => list?.filter((a) => a.id !== id) ?? list);
  };
  // A new action starts without keys: its Change button takes them.
  const add = (keyflowId: string) => {
    if (!keyflowId) return;
    const action = keyflowAction(keyflowId);
    setEdited((list) => [...(list ?? []), action]);
    setAdding("");
    void beginCapture(action.id);
  };

  const setTrigger = (id: string, mode: string) =>
    setEdited((list) => list?.map((a) => (a.id === id ? { ...a, activationMode: mode } : a)) ?? list);

  const save = async () => {
    if (!edited) return;
    endCapture();
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      await bridge.call("set_shortcut_actions", { actions: edited });
      setSaved(edited);
      setNotice(words.saved);
    } catch (e) {
      // The edit stays, so it can be corrected.
      setError(commandErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const changed = JSON.stringify(saved) !== JSON.stringify(edited);
  return (
    <section
      className="shortcuts-panel page-section"
      aria-label={words.heading}
      data-state={edited === null ? "loading" : capturing !== null ? "capturing" : changed ? "edited" : "saved"}
    >
      <SectionHeading>{words.heading}</SectionHeading>
      {edited === null && error === null && <BusyState>{words.reading}</BusyState>}
      {edited !== null && edited.length === 0 && <p>{words.none}</p>}
      <ul className="shortcut-list">
        {edited?.map((action) => {
          const appsNamed = appWords(action, apps, words);
          const runs = keyflowOf(action);
          return (
            <li key={action.id} className="shortcut-action" data-action={action.id}>
              <p className="shortcut-target">
                {targetWords(action, words, library)}
                {appsNamed.length > 0 && <span className="shortcut-apps">{words.inApps(appsNamed.join(", "))}</span>}
              </p>
              {typeof action.error === "string" && (
                <p className="shortcut-action-error section-error">{words.notRegistered(action.error)}</p>
              )}
              <div className="section-row">
                <span className="section-label" id={`combo-${action.id}`}>{words.combination}</span>
                <kbd className="shortcut-combination" aria-labelledby={`combo-${action.id}`}>
                  {capturing === action.id ? words.pressKeys : action.shortcut || words.noCombination}
                </kbd>
                {capturing !== action.id && typeof action.keyLabel === "string" && action.keyLabel !== "" && (
                  <span className="shortcut-key-label">{words.keyLabelled(action.keyLabel)}</span>
                )}
                <button
                  type="button"
                  name={`capture-${action.id}`}
                  aria-label={words.changeOf(targetWords(action, words, library))}
                  onClick={() => (capturing === action.id ? endCapture() : void beginCapture(action.id))}
                >
                  {capturing === action.id ? words.stop : words.change}
                </button>
              </div>
              <label className="section-row">
                <span className="section-label">{words.trigger}</span>
                <select
                  name={`trigger-${action.id}`}
                  value={action.activationMode}
                  onChange={(e) => setTrigger(action.id, e.target.value)}
                >
                  {Object.entries(words.triggers).map(([mode, shown]) => (
                    <option key={mode} value={mode}>
                      {shown}
                    </option>
                  ))}
                </select>
              </label>
              {runs !== null && (
                <div className="section-row">
                  <label className="section-row">
                    <span className="section-label">{words.keyflow}</span>
                    <KeyflowSelect
                      name={`keyflow-${action.id}`}
                      value={runs}
                      keyflows={keyflows}
                      gone={library === null ? words.keyflow : words.deletedKeyflow}
                      onChange={(keyflowId) => setKeyflow(action.id, keyflowId)}
                    />
                  </label>
                  <button type="button" name={`remove-${action.id}`} onClick={() => remove(action.id)}>
                    {words.remove}
                  </button>
                </div>
              )}
            </li>
          );
        })}
      </ul>
      {edited !== null && (
        <div className="section-row shortcut-add-keyflow">
          {keyflows.length === 0 ? (
            <p>{words.noKeyflows}</p>
          ) : (
            <>
              <label className="section-row">
                <span className="section-label">{words.addKeyflow}</span>
                <KeyflowSelect name="addKeyflow" value={adding} keyflows={keyflows} none="—" onChange={setAdding} />
              </label>
              <button type="button" name="addKeyflowAction" disabled={adding === ""} onClick={() => add(adding)}>
                {words.add}
              </button>
            </>
          )}
        </div>
      )}
      {edited !== null && (
        <div className="section-row">
          <button type="button" name="save" disabled={busy || !changed} onClick={() => void save()}>
            {words.save}
          </button>
          {changed && (
            <button type="button" name="undo" disabled={busy} onClick={() => (endCapture(), setEdited(saved), setError(null))}>
              {words.undo}
            </button>
          )}
        </div>
      )}
      {notice !== null && <p className="shortcuts-notice" role="status">{notice}</p>}
      {error !== null && (
        <p className="shortcuts-error section-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
