import { useState } from "react";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { useTexts } from "../lib/texts";
import { BusyState, SectionDescription, SectionHeading } from "./sectionParts";

// Removing what the program keeps on this computer, behind a confirmation that says what goes and
// what stays; afterwards the report of what was removed, or the failures.

export type LocalDataBridge = SectionBridge;
export const nativeLocalDataBridge: LocalDataBridge = nativeSectionBridge;

export interface LocalDataReport {
  tablesCleared: string[];
  filesRemoved: string[];
  directoriesRemoved: string[];
  settingsKeysCleared: string[];
}

const reportLists: (keyof LocalDataReport)[] = ["filesRemoved", "directoriesRemoved", "tablesCleared", "settingsKeysCleared"];

function readReport(value: unknown): LocalDataReport | null {
  if (!isObject(value)) return null;
  const list = (k: string) => (Array.isArray(value[k]) ? (value[k] as unknown[]).map(String) : []);
  return {
    tablesCleared: list("tablesCleared"),
    filesRemoved: list("filesRemoved"),
    directoriesRemoved: list("directoriesRemoved"),
    settingsKeysCleared: list("settingsKeysCleared"),
  };
}

export function LocalDataPanel({ bridge = nativeLocalDataBridge }: { bridge?: LocalDataBridge }) {
  const words = useTexts().localData;
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [report, setReport] = useState<LocalDataReport | null>(null);
  const [error, setError] = useState<string | null>(null);

  const clear = async () => {
    setBusy(true);
    setError(null);
    setReport(null);
    try {
      setReport(readReport(await bridge.call("clear_local_data")));
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setBusy(false);
      setAsking(false);
    }
  };

  const state = busy ? "clearing" : asking ? "confirming" : report ? "cleared" : error !== null ? "failed" : "idle";
  return (
    <section className="local-data-panel page-section" aria-label={words.heading} data-state={state}>
      <SectionHeading>{words.heading}</SectionHeading>
      <SectionDescription>{words.about}</SectionDescription>
      {!asking && (
        <button type="button" name="clearLocalData" disabled={busy} onClick={() => (setAsking(true), setError(null))}>
          {words.clear}
        </button>
      )}
      {asking && (
        <div className="local-data-confirm" role="alertdialog" aria-label={words.confirmLabel} aria-describedby="local-data-what">
          <p id="local-data-what">{words.what}</p>
          <div className="section-row">
            <button type="button" name="confirmClear" disabled={busy} onClick={() => void clear()}>
              {words.remove}
            </button>
            <button type="button" name="cancelClear" disabled={busy} autoFocus onClick={() => setAsking(false)}>
              {words.cancel}
            </button>
          </div>
        </div>
      )}
      {busy && <BusyState>{words.removing}</BusyState>}
      {report !== null && (
        <div className="local-data-report" role="status">
          <p>{words.cleared}</p>
          {reportLists.map((key) =>
            report[key].length > 0 ? (
              <div key={key} data-list={key}>
                <h3>{words.lists[key]}</h3>
                <ul>
                  {report[key].map((item) => (
                    <li key={item}>{item}</li>
                  ))}
                </ul>
              </div>
            ) : null,
          )}
          {reportLists.every((key) => report[key].length === 0) && <p>{words.nothing}</p>}
        </div>
      )}
      {error !== null && (
        <p className="local-data-error section-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
