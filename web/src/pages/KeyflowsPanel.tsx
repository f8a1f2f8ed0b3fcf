import { useCallback, useEffect, useState, type FormEvent } from "react";
import { useTexts } from "../lib/texts";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { isObject, localApiErrorText, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { SectionHeading } from "./sectionParts";
import { AppPicker, appTarget } from "./appPicker";
import type { DesktopAppRow } from "./AppsPanel";
import { keyflowOf, type ShortcutAction } from "./ShortcutsPanel";

// The user's keyflows over the program's local API ("/rpc"): the list (built-in ones first, read
// only), and a form that creates a keyflow, or edits the one chosen, with its steps written as the
// JSON list the local API takes. Every failure shows the program's own text ("name is required",
// "keyflows.list is not available yet"); a passed check says so, and a delete asks first, naming the
// shortcuts that run the keyflow by their keys. Built-in keyflows are named in the page's language. Picking an application
// below the steps adds a step that wakes it (the application list is a native command, so it goes
// over the native bridge, not "/rpc").

export interface KeyflowSummary {
  id: string;
  name: string;
  description: string;
  builtIn: boolean;
  steps: unknown[];
}

function readKeyflows(value: unknown): KeyflowSummary[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((k) => ({
    id: String(k.id ?? ""),
    name: String(k.name ?? ""),
    description: String(k.description ?? ""),
    builtIn: k.builtIn === true,
    steps: Array.isArray(k.steps) ? k.steps : [],
  }));
}

// The key combinations of the shortcut actions that run `keyflowId` ("get_shortcut_actions").
export function shortcutsRunning(actions: unknown, keyflowId: string, noKeys: string): string[] {
  if (!Array.isArray(actions)) return [];
  return actions
    .filter((a): a is ShortcutAction => isObject(a) && typeof a.id === "string")
    .filter((a) => keyflowOf(a) === keyflowId)
    .map((a) => (typeof a.shortcut === "string" && a.shortcut !== "" ? a.shortcut : noKeys));
}

const exampleSteps = '[{"type": "wait", "millis": 250}]';

// The steps text with a step that wakes `row`'s application added at its end; none when the text
// is not a JSON list. The times are the built-in keyflows' own: two seconds to come up, then a
// quarter second before the next step.
export function withWakeStep(steps: string, row: DesktopAppRow): string | null {
  let list: unknown;
  try {
    list = JSON.parse(steps);
  } catch {
    return null;
  }
  if (!Array.isArray(list)) return null;
  return JSON.stringify([...list, { type: "wake_app", app: appTarget(row), timeoutMs: 2000, waitMs: 250 }], null, 2);
}

// A built-in keyflow's name in the page's language (the page's texts hold each built-in's English
// name beside its own); the user's keyflows keep the names they were given.
export function keyflowName(k: Pick<KeyflowSummary, "name" | "builtIn">, words: { builtInNames: Record<string, string> }): string {
  return k.builtIn ? (words.builtInNames[k.name] ?? k.name) : k.name;
}

export function KeyflowsPanel({
  bridge = nativeLocalApiBridge,
  native = nativeSectionBridge,
}: {
  bridge?: LocalApiBridge;
  native?: SectionBridge;
}) {
  const words = useTexts().keyflows;
  const [keyflows, setKeyflows] = useState<KeyflowSummary[] | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [steps, setSteps] = useState(exampleSteps);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [checked, setChecked] = useState(false);
  // The keyflow whose Delete waits for the question on the page to be answered.
  const [asking, setAsking] = useState<{ id: string; shown: string; runBy: string[] } | null>(null);

  const reload = useCallback(async () => setKeyflows(readKeyflows(await bridge.call("keyflows.list"))), [bridge]);

  useEffect(() => {
    let gone = false;
    void (async () => {
      try {
        const read = readKeyflows(await bridge.call("keyflows.list"));
        if (!gone) setKeyflows(read);
      } catch (e) {
        if (!gone) setError(localApiErrorText(e));
      }
    })();
    return () => {
      gone = true;
    };
  }, [bridge]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(localApiErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const clearForm = () => {
    setEditing(null);
    setName("");
    setDescription("");
    setSteps(exampleSteps);
  };

  const edit = (k: KeyflowSummary) => {
    setEditing(k.id);
    setName(k.name);
    setDescription(k.description);
    setSteps(JSON.stringify(k.steps, null, 2));
    setError(null);
  };

  const wake = (row: DesktopAppRow) => {
    const next = withWakeStep(steps, row);
    if (next === null) {
      setError(words.notAList);
      return;
    }
    setError(null);
    setSteps(next);
  };

  const parsedSteps = (): unknown => {
    try {
      return JSON.parse(steps);
    } catch {
      throw new Error(words.notAList);
    }
  };

  const save = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      const input = { name, description, steps: parsedSteps() };
      if (editing === null) {
        await bridge.call("keyflows.create", input);
      } else {
        await bridge.call("keyflows.update", { keyflowId: editing, ...input });
      }
      clearForm();
      await reload();
    });
  };

  const check = () =>
    run(async () => {
      setChecked(false);
      await bridge.call("keyflows.validate", { name, steps: parsedSteps() });
      setError(null);
      setChecked(true);
    });

  // The question names the shortcuts that run the keyflow; when they cannot be read it asks all the same.
  const ask = async (k: KeyflowSummary) => {
    let runBy: string[] = [];
    try {
      runBy = shortcutsRunning(await native.call("get_shortcut_actions"), k.id, words.noKeys);
    } catch {
      runBy = [];
    }
    setAsking({ id: k.id, shown: keyflowName(k, words), runBy });
  };

  const remove = (id: string) =>
    run(async () => {
      setAsking(null);
      await bridge.call("keyflows.delete", { keyflowId: id });
      if (editing === id) clearForm();
      await reload();
    });

  return (
    <section className="keyflows-panel page-section" aria-label={words.heading} data-state={busy ? "saving" : "idle"}>
      <SectionHeading>{words.heading}</SectionHeading>
      <ul className="keyflows-list">
        {keyflows === null && <li>…</li>}
        {keyflows?.map((k) => (
          <li key={k.id} data-keyflow-id={k.id} data-built-in={k.builtIn ? "true" : "false"}>
            <span className="keyflow-name">{keyflowName(k, words)}</span>{" "}
            <span className="keyflow-steps">({words.steps(k.steps.length)})</span>
            {!k.builtIn && (
              <>
                <button type="button" name={`edit-${k.id}`} disabled={busy} onClick={() => edit(k)}>
                  {words.edit}
                </button>
                <button type="button" name={`delete-${k.id}`} disabled={busy} onClick={() => void ask(k)}>
                  {words.delete}
                </button>
              </>
            )}
            {asking?.id === k.id && (
              <div className="keyflow-delete-confirm" role="alertdialog" aria-label={words.deleteAsk(asking.shown)}>
                <p>{words.deleteAsk(asking.shown)}</p>
                {asking.runBy.length > 0 && <p className="keyflow-delete-shortcuts">{words.runBy(asking.runBy.length, asking.runBy.join(", "))}</p>}
                <button type="button" name="confirmDeleteKeyflow" disabled={busy} onClick={() => void remove(k.id)}>
                  {words.delete}
                </button>
                <button type="button" name="cancelDeleteKeyflow" disabled={busy} autoFocus onClick={() => setAsking(null)}>
                  {words.cancel}
                </button>
              </div>
            )}
          </li>
        ))}
      </ul>
      <form className="keyflow-form" aria-label={editing === null ? words.newKeyflow : words.editKeyflow} onSubmit={save}>
        <h3>{editing === null ? words.newKeyflow : words.editKeyflow}</h3>
        <input
          name="keyflowName"
          placeholder={words.name}
          aria-label={words.name}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <input
          name="keyflowDescription"
          placeholder={words.description}
          aria-label={words.description}
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
        <textarea name="keyflowSteps" aria-label={words.stepsLabel} rows={6} value={steps} onChange={(e) => setSteps(e.target.value)} />
        <fieldset className="keyflow-apps">
          <legend>{words.wakeApp}</legend>
          <AppPicker bridge={native} name="keyflowApp" disabled={busy} onPick={wake} />
        </fieldset>
        <div className="section-row">
          <button type="submit" name="saveKeyflow" disabled={busy}>
            {editing === null ? words.create : words.save}
          </button>
          <button type="button" name="validateKeyflow" disabled={busy} onClick={() => void check()}>
            {words.check}
          </button>
          {editing !== null && (
            <button type="button" name="cancelKeyflowEdit" disabled={busy} onClick={clearForm}>
              {words.cancel}
            </button>
          )}
        </div>
      </form>
      {checked && error === null && (
        <p className="keyflow-checked" role="status">
          {words.valid}
        </p>
      )}
      {error !== null && (
        <p className="section-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
