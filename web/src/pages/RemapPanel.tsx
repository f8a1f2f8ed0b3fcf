import { useEffect, useState, type FormEvent } from "react";
import { useTexts } from "../lib/texts";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { SectionHeading } from "./sectionParts";

// Software remap on the main page: a key of any keyboard sends another key or shortcut instead, or
// plays a short macro. The rules are kept and checked in native code; a save answers "starting"
// while the remap takes its keys, and the page asks again until the status has settled.

export interface RemapStatus {
  supported: boolean;
  phase: "inactive" | "starting" | "active" | "error" | "unsupported";
  message: string | null;
}

// One rule as the form edits it; the macro as text, "Ctrl+C 100, Ctrl+V 0" (shortcut, then the
// milliseconds to wait after it).
export interface RemapRow {
  id: string;
  enabled: boolean;
  sourceKey: string;
  targetShortcut: string;
  macro: string;
}

export function readRemapStatus(value: unknown): RemapStatus | null {
  if (!isObject(value) || typeof value.phase !== "string") return null;
  return {
    supported: value.supported !== false,
    phase: value.phase as RemapStatus["phase"],
    message: typeof value.message === "string" ? value.message : null,
  };
}

function macroText(macro: unknown): string {
  if (!isObject(macro) || !Array.isArray(macro.steps)) return "";
  return macro.steps
    .filter(isObject)
    .map((step) => `${String(step.shortcut ?? "")} ${Number(step.delayAfterMs ?? 0)}`)
    .join(", ");
}

export function readRemapRows(config: unknown): RemapRow[] {
  if (!isObject(config) || !Array.isArray(config.rules)) return [];
  return config.rules.filter(isObject).map((rule) => ({
    id: String(rule.id ?? ""),
    enabled: rule.enabled !== false,
    sourceKey: String(rule.sourceKey ?? ""),
    targetShortcut: String(rule.targetShortcut ?? ""),
    macro: macroText(rule.macro),
  }));
}

// The rows as the native side reads them. A macro step whose delay is not a whole number is sent
// as written, for the native check to refuse with its own text.
export function remapConfigOf(rows: RemapRow[]) {
  return {
    rules: rows.map((row) => {
      const rule: Record<string, unknown> = {
        id: row.id,
        enabled: row.enabled,
        sourceKey: row.sourceKey,
        targetShortcut: row.targetShortcut,
      };
      const steps = row.macro
        .split(",")
        .map((part) => part.trim())
        .filter((part) => part !== "")
        .map((part) => {
          const at = part.lastIndexOf(" ");
          const delay = at < 0 ? "0" : part.slice(at + 1);
          return {
            shortcut: at < 0 ? part : part.slice(0, at).trim(),
            delayAfterMs: /^\d+$/.test(delay) ? Number(delay) : delay,
          };
        });
      if (steps.length > 0) rule.macro = { steps };
      return rule;
    }),
  };
}

// The text fields of a rule: the input's name ("remapKey0"), its label's text, field, example.
// A rule's id is kept as it was read (a new rule is given one) and shown to nobody: the page calls
// a rule by its place in the list.
const textFields: [string, "key" | "sends" | "macro", "sourceKey" | "targetShortcut" | "macro", string | undefined][] = [
  ["Key", "key", "sourceKey", undefined],
  ["Sends", "sends", "targetShortcut", undefined],
  ["Macro", "macro", "macro", "Ctrl+C 100, Ctrl+V 0"],
];

const settleTries = 20;
const settleIntervalMs = 250;

export function RemapPanel({ bridge = nativeSectionBridge }: { bridge?: SectionBridge }) {
  const words = useTexts().remap;
  const [rows, setRows] = useState<RemapRow[]>([]);
  const [status, setStatus] = useState<RemapStatus | null>(null);
  const [error, setError] = useState("");

  const show = (snapshot: unknown) => {
    if (!isObject(snapshot)) return null;
    const next = readRemapStatus(snapshot.status);
    setStatus(next);
    return next;
  };
  // While the remap starts, its status is asked for again until it has settled.
  const follow = async (snapshot: unknown) => {
    let shown = show(snapshot);
    for (let i = 0; i < settleTries && shown?.phase === "starting"; i++) {
      await new Promise((resolve) => setTimeout(resolve, settleIntervalMs));
      shown = show(await bridge.call("get_software_remap_config"));
    }
  };

  useEffect(() => {
    bridge
      .call("get_software_remap_config")
      .then((snapshot) => {
        if (!isObject(snapshot)) return;
        setRows(readRemapRows(snapshot.config));
        return follow(snapshot);
      })
      .catch((e) => setError(commandErrorText(e)));
  }, [bridge]);

  const edit = (index: number, change: Partial<RemapRow>) =>
    setRows((current) => current.map((row, i) => (i === index ? { ...row, ...change } : row)));
  const add = () =>
    setRows((current) => [
      ...current,
      { id: `rule-${current.length + 1}`, enabled: true, sourceKey: "", targetShortcut: "", macro: "" },
    ]);
  const remove = (index: number) => setRows((current) => current.filter((_, i) => i !== index));

  const save = async (e: FormEvent) => {
    e.preventDefault();
    setError("");
    try {
      const snapshot = await bridge.call("set_software_remap_config", { config: remapConfigOf(rows) });
      if (isObject(snapshot)) setRows(readRemapRows(snapshot.config));
      await follow(snapshot);
    } catch (err) {
      setError(commandErrorText(err));
    }
  };

  return (
    <section className="remap-panel page-section" aria-labelledby="remap-title" data-phase={status?.phase ?? "inactive"}>
      <SectionHeading id="remap-title">{words.heading}</SectionHeading>
      <p id="remap-status" data-phase={status?.phase ?? "inactive"}>
        {words.phases[status?.phase ?? "inactive"] ?? status?.phase}
        {status?.message ? `: ${status.message}` : ""}
      </p>
      <form onSubmit={save}>
        {rows.map((row, index) => (
          <div className="remap-rule" key={index} data-rule={row.id}>
            <h3 className="remap-rule-title">{words.rule(index + 1)}</h3>
            {/* Each field its own row, its words right before it: side by side the wide fields
                wrapped and left a label at a line's end beside the next field. */}
            {textFields.map(([name, label, key, placeholder]) => (
              <label key={key} className="section-row remap-field">
                <span className="section-label">{words[label]}</span>
                <input
                  name={`remap${name}${index}`}
                  value={row[key]}
                  placeholder={placeholder}
                  onChange={(e) => edit(index, { [key]: e.target.value })}
                />
              </label>
            ))}
            <div className="section-row">
              <label>
                <input
                  type="checkbox"
                  name={`remapEnabled${index}`}
                  checked={row.enabled}
                  onChange={(e) => edit(index, { enabled: e.target.checked })}
                />{" "}
                {words.on}
              </label>
              <button type="button" name={`remapRemove${index}`} onClick={() => remove(index)}>
                {words.remove}
              </button>
            </div>
          </div>
        ))}
        <button type="button" name="remapAdd" onClick={add}>
          {words.addRule}
        </button>{" "}
        <button type="submit" name="remapSave">
          {words.save}
        </button>
      </form>
      {error && (
        <p id="remap-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
