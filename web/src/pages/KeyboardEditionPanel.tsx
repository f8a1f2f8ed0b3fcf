import { useEffect, useState } from "react";
import { useTexts, type PageTexts } from "../lib/texts";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { SectionHeading } from "./sectionParts";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { KeyflowSelect, useKeyflowLibrary } from "./keyflowPicker";

// The keyboard edition's sixteen slots: four agent keys, each selecting one coding-agent session,
// and twelve action keys, each sending a shortcut, remapping the key, playing a macro or running a
// keyflow. The actions travel with snake_case members ("session_id", "target_shortcut",
// "keyflow_id"), as the native side reads them.

export type EditionAction =
  | { type: "unassigned" }
  | { type: "select_agent"; provider: string; session_id: string }
  | { type: "send_key"; shortcut: string }
  | { type: "software_remap"; target_shortcut: string }
  | { type: "software_macro"; steps: { shortcut: string; delayAfterMs: number }[] }
  | { type: "keyflow"; keyflow_id: string };

export interface EditionSlot {
  id: string;
  action: EditionAction;
}

interface AgentChoice {
  provider: string;
  sessionId: string;
  label: string;
}

const keyKinds = ["unassigned", "send_key", "software_remap", "software_macro", "keyflow"] as const;

export function readEditionSlots(value: unknown): EditionSlot[] {
  if (!isObject(value) || !Array.isArray(value.slots)) return [];
  return value.slots.filter(
    (slot): slot is EditionSlot =>
      isObject(slot) && typeof slot.id === "string" && isObject(slot.action) && typeof slot.action.type === "string",
  );
}

// The coding-agent sessions among the voice activation choices.
export function readAgentChoices(value: unknown): AgentChoice[] {
  if (!isObject(value) || !Array.isArray(value.groups)) return [];
  const out: AgentChoice[] = [];
  for (const group of value.groups) {
    if (!isObject(group) || !Array.isArray(group.options)) continue;
    for (const option of group.options) {
      if (!isObject(option) || !isObject(option.target) || option.target.type !== "agent_session") continue;
      const { provider, sessionId } = option.target;
      if (typeof provider === "string" && typeof sessionId === "string")
        out.push({ provider, sessionId, label: typeof option.label === "string" ? option.label : sessionId });
    }
  }
  return out;
}

// The text a key slot's field shows and edits.
function actionText(action: EditionAction): string {
  switch (action.type) {
    case "send_key":
      return action.shortcut;
    case "software_remap":
      return action.target_shortcut;
    case "keyflow":
      return action.keyflow_id;
    case "software_macro":
      return action.steps.map((s) => s.shortcut).join(", ");
    default:
      return "";
  }
}

// A slot as the user knows it: "m1"…"m4" are the agent keys, "k1"…"k12" the action keys.
export function slotName(id: string, words: PageTexts["keyboardEdition"]): string {
  const numbered = /^([mk])(\d+)$/.exec(id);
  if (!numbered) return id;
  const n = Number(numbered[2]);
  return numbered[1] === "m" ? words.agentKey(n) : words.actionKey(n);
}

const slotIds = new Set([
  ...[1, 2, 3, 4].map((n) => `m${n}`),
  ...Array.from({ length: 12 }, (_, i) => `k${i + 1}`),
]);

// The program's refusals name a slot by its id ("m2 only accepts …", "… is missing k7"); the user
// reads it by the name the section shows.
export function withSlotNames(message: string, words: PageTexts["keyboardEdition"]): string {
  return message.replace(/\b[mk]\d{1,2}\b/g, (id) => (slotIds.has(id) ? slotName(id, words) : id));
}

export function keyAction(kind: string, text: string): EditionAction {
  switch (kind) {
    case "send_key":
      return { type: "send_key", shortcut: text };
    case "software_remap":
      return { type: "software_remap", target_shortcut: text };
    case "keyflow":
      return { type: "keyflow", keyflow_id: text };
    case "software_macro":
      return {
        type: "software_macro",
        steps: text
          .split(",")
          .map((s) => s.trim())
          .filter((s) => s)
          .map((shortcut) => ({ shortcut, delayAfterMs: 0 })),
      };
    default:
      return { type: "unassigned" };
  }
}

export function KeyboardEditionPanel({
  bridge = nativeSectionBridge,
  localApi = nativeLocalApiBridge,
  active = true,
}: {
  bridge?: SectionBridge;
  localApi?: LocalApiBridge;
  active?: boolean;
}) {
  const words = useTexts().keyboardEdition;
  // A key that runs a keyflow picks it by name, as the Shortcuts section does; a keyflow the read
  // list does not hold was deleted, and is said so in words, never by its id.
  const library = useKeyflowLibrary(localApi, active);
  const keyflows = library ?? [];
  const deleted = (keyflowId: string) => library !== null && keyflowId !== "" && !library.some((k) => k.id === keyflowId);
  const kindTitles = words.kinds;
  const [slots, setSlots] = useState<EditionSlot[] | null>(null);
  const [agents, setAgents] = useState<AgentChoice[]>([]);
  const [error, setError] = useState("");
  const [saved, setSaved] = useState(false);

  useEffect(() => {
    bridge
      .call("get_keyboard_edition_profile")
      .then((profile) => setSlots(readEditionSlots(profile)))
      .catch((e) => setError(commandErrorText(e)));
    bridge
      .call("list_keyboard_voice_activation_options")
      .then((options) => setAgents(readAgentChoices(options)))
      .catch(() => setAgents([]));
  }, [bridge]);

  const change = (id: string, action: EditionAction) => {
    setSaved(false);
    setSlots((all) => (all ?? []).map((slot) => (slot.id === id ? { id, action } : slot)));
  };
  const save = () => {
    setError("");
    bridge
      .call("set_keyboard_edition_profile", { profile: { slots } })
      .then((profile) => {
        setSlots(readEditionSlots(profile));
        setSaved(true);
      })
      .catch((e) => setError(withSlotNames(commandErrorText(e), words)));
  };

  return (
    <section className="keyboard-edition-panel page-section" aria-labelledby="edition-title" data-state={slots ? "ready" : "loading"}>
      <SectionHeading id="edition-title">{words.heading}</SectionHeading>
      <ol id="edition-slots">
        {(slots ?? []).map((slot) => {
          const agentKey = slot.id.startsWith("m");
          const action = slot.action;
          return (
            <li key={slot.id} data-slot={slot.id} data-action={action.type}>
              <span className="slot-id">{slotName(slot.id, words)}</span>{" "}
              {agentKey ? (
                <select
                  name={`slot-${slot.id}`}
                  value={action.type === "select_agent" ? `${action.provider}\n${action.session_id}` : ""}
                  onChange={(e) => {
                    const [provider, session_id] = e.target.value.split("\n");
                    change(
                      slot.id,
                      e.target.value ? { type: "select_agent", provider, session_id } : { type: "unassigned" },
                    );
                  }}
                >
                  <option value="">{kindTitles.unassigned}</option>
                  {action.type === "select_agent" &&
                    !agents.some((a) => a.provider === action.provider && a.sessionId === action.session_id) && (
                      <option value={`${action.provider}\n${action.session_id}`}>{action.session_id}</option>
                    )}
                  {agents.map((a) => (
                    <option key={`${a.provider}:${a.sessionId}`} value={`${a.provider}\n${a.sessionId}`}>
                      {a.label}
                    </option>
                  ))}
                </select>
              ) : (
                <>
                  <select
                    name={`slot-${slot.id}`}
                    value={action.type}
                    onChange={(e) => {
                      // A shortcut's text carries over between the shortcut kinds; a keyflow is
                      // picked anew, and its id is no shortcut.
                      const kind = e.target.value;
                      const carried = kind === "keyflow" || action.type === "keyflow" ? "" : actionText(action);
                      change(slot.id, keyAction(kind, carried));
                    }}
                  >
                    {keyKinds.map((kind) => (
                      <option key={kind} value={kind}>
                        {kindTitles[kind]}
                      </option>
                    ))}
                  </select>{" "}
                  {action.type === "keyflow" && (
                    <KeyflowSelect
                      name={`slot-${slot.id}-keyflow`}
                      value={action.keyflow_id}
                      keyflows={keyflows}
                      none={keyflows.length === 0 ? words.noKeyflows : "—"}
                      gone={library === null ? kindTitles.keyflow : words.deletedKeyflow}
                      onChange={(keyflow_id) => change(slot.id, { type: "keyflow", keyflow_id })}
                    />
                  )}
                  {action.type === "keyflow" && deleted(action.keyflow_id) && (
                    <>
                      {" "}
                      <span className="slot-keyflow-deleted section-error">{words.keyflowDeleted}</span>
                    </>
                  )}
                  {action.type !== "unassigned" && action.type !== "keyflow" && (
                    <input
                      name={`slot-${slot.id}-text`}
                      value={actionText(action)}
                      onChange={(e) => change(slot.id, keyAction(action.type, e.target.value))}
                    />
                  )}
                </>
              )}
            </li>
          );
        })}
      </ol>
      <button type="button" name="editionSave" disabled={!slots} onClick={save}>
        {words.save}
      </button>
      {saved && <p id="edition-saved">{words.saved}</p>}
      {error && (
        <p id="edition-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
