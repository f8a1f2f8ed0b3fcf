import { useEffect, useState } from "react";
import { useLocale, useTexts } from "../lib/texts";
import { AppIcon } from "./appIcon";
import { appLabelIn, readDesktopAppRows, type DesktopAppRow } from "./AppsPanel";
import { commandErrorText, type SectionBridge } from "./sectionBridge";

// The application picker of the keyflow editor: the catalog's presets and the installed
// applications, as `list_keyflow_desktop_apps` answers them, each with its icon and whether it is
// installed here. A keyflow may name an application this computer lacks (it can travel to
// another), so an unavailable one can still be picked; the row says it is missing.

// The identity a step stores for the picked application: those of its platform identities that
// hold a text.
const platformKeys = ["macosBundleId", "macosAppName", "windowsExe", "windowsAppUserModelId"] as const;
export function appTarget(row: DesktopAppRow): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of platformKeys) {
    const value = row.app?.[key];
    if (typeof value === "string" && value.trim()) out[key] = value;
  }
  return out;
}

export function AppPicker({
  bridge,
  name,
  onPick,
  disabled = false,
}: {
  bridge: SectionBridge;
  // The prefix of each row's button name, which the row's id completes.
  name: string;
  onPick: (row: DesktopAppRow) => void;
  disabled?: boolean;
}) {
  const words = useTexts().apps;
  const locale = useLocale();
  const [apps, setApps] = useState<DesktopAppRow[] | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    let current = true;
    bridge
      .call("list_keyflow_desktop_apps")
      .then((list) => current && setApps(readDesktopAppRows(list)))
      .catch((e) => {
        if (!current) return;
        setApps([]);
        setError(commandErrorText(e));
      });
    return () => {
      current = false;
    };
  }, [bridge]);
  return (
    <div className="app-picker" data-state={apps ? "ready" : "loading"}>
      {error && <p role="alert">{error}</p>}
      <ul>
        {(apps ?? []).map((a) => (
          <li key={a.id} data-app-id={a.id} data-available={String(a.available)}>
            <button type="button" name={`${name}-${a.id}`} disabled={disabled} onClick={() => onPick(a)}>
              <AppIcon bridge={bridge} iconKey={a.iconCacheKey} label={appLabelIn(a, locale)} />{" "}
              <span className="app-label">{appLabelIn(a, locale)}</span>
            </button>
            {!a.available && <span className="app-missing"> {words.notInstalled}</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}
