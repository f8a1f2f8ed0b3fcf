import { useState } from "react";
import { commandErrorText, isObject, useFollow, type SectionBridge } from "./sectionBridge";
import { pageTexts, type PageTexts } from "../lib/texts";

// The keyflow a shortcut runs, as the floater shows it: its name and Stop while it runs
// ("keyflow-run-state" with "running"); any other state of the same surface generation ends it.
// Stop is the floater's cancel of that generation, which the program carries out as the keyflow's
// cancel (as a second press of its trigger would): the run stops and lets go of its keys.

export interface KeyflowRunShown {
  surfaceGeneration: string;
  name: string;
}

export function readKeyflowRun(value: unknown): { surfaceGeneration: string; run: KeyflowRunShown | null } | null {
  if (!isObject(value) || typeof value.surfaceGeneration !== "string") return null;
  const surfaceGeneration = value.surfaceGeneration;
  if (value.status !== "running") return { surfaceGeneration, run: null };
  // One without a name is named by the floater, in its language.
  const name = typeof value.name === "string" ? value.name : "";
  return { surfaceGeneration, run: { surfaceGeneration, name } };
}

export function useKeyflowRun(bridge: SectionBridge) {
  const [run, setRun] = useState<KeyflowRunShown | null>(null);
  useFollow(
    bridge,
    {
      "keyflow-run-state": (p) => {
        const read = readKeyflowRun(p);
        if (!read) return;
        setRun((now) => (read.run ? read.run : now && now.surfaceGeneration === read.surfaceGeneration ? null : now));
      },
      // A newer turn or a dismissed floater takes the surface over.
      "voice-input-starting": () => setRun(null),
      "voice-floater-dismissed": () => setRun(null),
    },
    () => undefined,
    [],
  );
  return run;
}

export function KeyflowRunPanel({
  bridge,
  run,
  texts = pageTexts.en.companion,
}: {
  bridge: SectionBridge;
  run: KeyflowRunShown;
  texts?: PageTexts["companion"];
}) {
  const [note, setNote] = useState("");
  const stop = () =>
    void bridge
      .call("cancel_active_voice_floater_lifecycle", { expectedSurfaceGeneration: run.surfaceGeneration })
      .then((stopping) => setNote(stopping === true ? texts.stopping : texts.alreadyFinished))
      .catch((e) => setNote(commandErrorText(e)));
  return (
    <div className="companion-voice companion-keyflow" data-surface-generation={run.surfaceGeneration}>
      <span className="companion-keyflow-name">{texts.keyflowRunning(run.name || texts.keyflow)}</span>
      <button type="button" name="stopKeyflow" onClick={stop}>
        {texts.stop}
      </button>
      {note && <p className="companion-keyflow-note">{note}</p>}
    </div>
  );
}
