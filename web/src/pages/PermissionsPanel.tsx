import { useEffect, useState } from "react";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { SectionHeading, BusyState } from "./sectionParts";
import { useTexts } from "../lib/texts";

// What the system lets the program do: use the keyboard and other windows (accessibility), the
// microphone, and the screen. Each state in words; asking or opening the system's settings is
// offered only where the state says it can help. A system that has no such permission answers
// "unsupported", which is a fact about the system, not a failure.

export type PermissionsBridge = SectionBridge;
export const nativePermissionsBridge: PermissionsBridge = nativeSectionBridge;

export const permissionKinds = [
  { key: "accessibility", command: "accessibility" },
  { key: "microphone", command: "microphone" },
  { key: "screen_recording", command: "screen_recording" },
] as const;

export type PermissionStatus = Record<(typeof permissionKinds)[number]["key"], string>;

function readStatus(value: unknown): PermissionStatus | null {
  if (!isObject(value)) return null;
  if (!permissionKinds.every((k) => typeof value[k.key] === "string")) return null;
  return value as unknown as PermissionStatus;
}

export function PermissionsPanel({ bridge = nativePermissionsBridge }: { bridge?: PermissionsBridge }) {
  const words = useTexts().permissions;
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});

  const run = async (where: string, cmd: string) => {
    setBusy(where);
    setErrors((e) => ({ ...e, [where]: "" }));
    try {
      const reply = await bridge.call(cmd);
      const read = readStatus(reply);
      if (read) setStatus(read);
    } catch (e) {
      setErrors((all) => ({ ...all, [where]: commandErrorText(e) }));
    } finally {
      setBusy(null);
    }
  };

  useEffect(() => {
    void run("all", "get_permission_status");
  }, [bridge]);

  return (
    <section className="permissions-panel page-section" aria-label={words.heading} data-state={status ? "loaded" : "loading"}>
      <SectionHeading>{words.heading}</SectionHeading>
      {status === null && !errors.all && <BusyState>{words.reading}</BusyState>}
      {status !== null && (
        <ul className="permission-list">
          {permissionKinds.map((kind) => {
            const state = status[kind.key];
            return (
              <li key={kind.key} className="permission" data-permission={kind.key} data-status={state}>
                <span className="section-label">{words.kinds[kind.key]}</span>
                <span className="permission-status">{Object.hasOwn(words.states, state) ? words.states[state] : state}</span>
                {state === "not_determined" && (
                  <button type="button" name={`request-${kind.key}`} disabled={busy !== null}
                    onClick={() => void run(kind.key, `request_${kind.command}_permission`)}>
                    {words.askFor(words.kinds[kind.key])}
                  </button>
                )}
                {(state === "denied" || state === "restricted") && (
                  <button type="button" name={`open-${kind.key}`} disabled={busy !== null}
                    onClick={() => void run(kind.key, `open_${kind.command}_settings`)}>
                    {words.openSettings(words.kinds[kind.key])}
                  </button>
                )}
                {errors[kind.key] && (
                  <p className="permission-error section-error" role="alert">
                    {errors[kind.key]}
                  </p>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <button type="button" name="refreshPermissions" disabled={busy !== null} onClick={() => void run("all", "get_permission_status")}>
        {words.checkAgain}
      </button>
      {errors.all && (
        <p className="permission-error section-error" role="alert">
          {errors.all}
        </p>
      )}
    </section>
  );
}
