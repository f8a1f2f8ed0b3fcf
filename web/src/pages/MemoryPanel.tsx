import { useEffect, useState } from "react";
import { isObject, localApiErrorText } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { localDateTime } from "../lib/dates";
import { useLocale, useTexts } from "../lib/texts";
import { SectionHeading, EmptyState } from "./sectionParts";

// The personalization memory: its three switches (on at all, learning new facts, used when
// polishing), when they last changed, and the facts it holds, read and changed over the program's
// local API ("/rpc"). Every answer is the whole profile, so the section redraws from it.

export interface MemoryProfileItem {
  id: string;
  kind: string;
  subject: string;
  value: string;
}

export interface MemoryProfileView {
  enabled: boolean;
  learningEnabled: boolean;
  polishEnabled: boolean;
  updatedAt: string;
  items: MemoryProfileItem[];
}

export type MemorySwitch = "enabled" | "learningEnabled" | "polishEnabled";

export const memorySwitches: MemorySwitch[] = ["enabled", "learningEnabled", "polishEnabled"];

export function readMemoryProfile(value: unknown): MemoryProfileView | null {
  if (!isObject(value) || !isObject(value.settings) || !Array.isArray(value.items)) return null;
  const s = value.settings;
  if (typeof s.enabled !== "boolean" || typeof s.learningEnabled !== "boolean" || typeof s.polishEnabled !== "boolean") {
    return null;
  }
  const items = value.items.filter(isObject).map((item) => ({
    id: String(item.id ?? ""),
    kind: String(item.kind ?? ""),
    subject: String(item.subject ?? ""),
    value: String(item.value ?? ""),
  }));
  return {
    enabled: s.enabled,
    learningEnabled: s.learningEnabled,
    polishEnabled: s.polishEnabled,
    updatedAt: typeof s.updatedAt === "string" ? s.updatedAt : "",
    items,
  };
}


export function MemoryPanel({ bridge = nativeLocalApiBridge }: { bridge?: LocalApiBridge }) {
  const words = useTexts().memory;
  const locale = useLocale();
  // A fresh home has a time on its switches although nobody changed them; the line is shown only
  // once a switch differs from its default (all on) or was changed here.
  const [changedHere, setChangedHere] = useState(false);
  const [profile, setProfile] = useState<MemoryProfileView | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const answer = readMemoryProfile(await work());
      if (answer) setProfile(answer);
    } catch (e) {
      setError(localApiErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void run(() => bridge.call("memoryProfile.getProfile"));
  }, [bridge]);

  const flip = (key: MemorySwitch, on: boolean) => {
    setChangedHere(true);
    return run(() => bridge.call("memoryProfile.updateSettings", { [key]: on }));
  };
  const changed = profile !== null && (changedHere || memorySwitches.some((key) => !profile[key]));
  const forget = () => run(() => bridge.call("memoryProfile.clearProfile"));

  return (
    <section
      className="memory-panel page-section"
      aria-label={words.heading}
      data-state={busy ? "saving" : "idle"}
      data-items={profile?.items.length ?? ""}
    >
      <SectionHeading>{words.heading}</SectionHeading>
      {memorySwitches.map((key) => (
        <label key={key} className="section-row">
          <input
            type="checkbox"
            name={key}
            checked={profile?.[key] ?? false}
            disabled={busy || profile === null}
            onChange={(e) => void flip(key, e.target.checked)}
          />
          {words.switches[key]}
        </label>
      ))}
      {profile === null && <p className="memory-updated">…</p>}
      {changed && <p className="memory-updated">{words.changed(localDateTime(profile.updatedAt, locale))}</p>}
      <ul className="memory-items" aria-label={words.holds}>
        {profile?.items.map((item) => (
          <li key={item.id} data-kind={item.kind}>
            <strong>{item.subject}</strong>: {item.value}
          </li>
        ))}
      </ul>
      {profile !== null && profile.items.length === 0 && <EmptyState className="memory-empty">{words.nothing}</EmptyState>}
      <button type="button" name="forgetMemory" disabled={busy || profile === null || profile.items.length === 0} onClick={() => void forget()}>
        {words.forget}
      </button>
      {error !== null && (
        <p className="section-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
