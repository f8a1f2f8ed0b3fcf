import { useEffect, useState } from "react";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { useLocale, useTexts, type Locale } from "../lib/texts";
import { EmptyState, SectionHeading } from "./sectionParts";
import { AppIcon } from "./appIcon";

// The applications installed on this desktop, as every app picker (keyflow steps, keyboard keys,
// shortcut targets) offers them: one row per application by its name and its desktop entry,
// `available` when it is installed here.
// An application with an icon carries the key its icon is drawn under, and shows that icon.

export interface DesktopAppRow {
  id: string;
  label: string;
  iconCacheKey?: string;
  available: boolean;
  // Sent only for a common application.
  common?: boolean;
  // The application's four platform identities, null where it has none.
  app: {
    macosBundleId?: string | null;
    macosAppName?: string | null;
    windowsExe?: string | null;
    windowsAppUserModelId?: string | null;
  };
}

export function readDesktopAppRows(value: unknown): DesktopAppRow[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (row): row is DesktopAppRow => isObject(row) && typeof row.id === "string" && typeof row.label === "string",
  );
}

// The application's entry on this desktop: its desktop entry's id ("org.gnome.gedit.desktop"), which
// the Linux inventory carries where the record has room for an application's own id. The catalog's
// Windows program names ("WeChat.exe") mean nothing here and are never shown.
export function desktopEntryOf(row: DesktopAppRow): string | null {
  const id = row.app.windowsAppUserModelId?.trim() ?? "";
  return id.endsWith(".desktop") ? id : null;
}

// The common applications the catalogue labels in Chinese, by the English names it also knows them
// by (their macOS application names).
const englishCommonNames: Record<string, string> = {
  wechat: "WeChat",
  feishu: "Feishu / Lark",
  wecom: "WeCom",
  dingtalk: "DingTalk",
};

// A row's name in the page's language: on the English page a common application by its English
// name where it has one, else its label.
export function appLabelIn(row: DesktopAppRow, locale: Locale): string {
  if (locale !== "en" || !row.common || !row.id.startsWith("common:")) return row.label;
  return englishCommonNames[row.id.slice("common:".length)] ?? row.label;
}

export function AppsPanel({ bridge = nativeSectionBridge }: { bridge?: SectionBridge }) {
  const words = useTexts().apps;
  const locale = useLocale();
  const [apps, setApps] = useState<DesktopAppRow[] | null>(null);
  const [error, setError] = useState<string>("");
  const [filter, setFilter] = useState<string>("");

  const load = () => {
    setError("");
    bridge
      .call("list_keyflow_desktop_apps")
      .then((list) => setApps(readDesktopAppRows(list)))
      .catch((e) => {
        setApps([]);
        setError(commandErrorText(e));
      });
  };
  useEffect(load, [bridge]);

  const wanted = filter.trim().toLowerCase();
  const labelOf = (a: DesktopAppRow) => appLabelIn(a, locale);
  const shown = (apps ?? []).filter(
    (a) => !wanted || labelOf(a).toLowerCase().includes(wanted) || a.label.toLowerCase().includes(wanted),
  );
  return (
    <section className="apps-panel page-section" aria-labelledby="apps-title" data-state={apps ? "ready" : "loading"}>
      <SectionHeading id="apps-title">{words.heading}</SectionHeading>
      <div className="section-row">
        <label>
          {words.find} <input name="appsFilter" value={filter} onChange={(e) => setFilter(e.target.value)} />
        </label>
        <button type="button" name="appsReload" onClick={load}>
          {words.reload}
        </button>
      </div>
      {error && (
        <p id="apps-error" role="alert">
          {error}
        </p>
      )}
      {apps && apps.length === 0 && !error && <EmptyState id="apps-none">{words.none}</EmptyState>}
      <ul id="apps-list">
        {shown.map((a) => (
          <li key={a.id} data-app-id={a.id} data-icon-key={a.iconCacheKey ?? ""} data-available={String(a.available)}>
            <AppIcon bridge={bridge} iconKey={a.iconCacheKey} label={labelOf(a)} />{" "}
            <span className="app-label">{labelOf(a)}</span>
            {desktopEntryOf(a) && <span className="app-program"> ({desktopEntryOf(a)})</span>}
            {!a.available && <span className="app-missing"> {words.notInstalled}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}
