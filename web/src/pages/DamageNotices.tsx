import { useEffect, useState } from "react";
import { useTexts } from "../lib/texts";
import { isObject, nativeSectionBridge, setUnwritableFolder, type SectionBridge } from "./sectionBridge";
import { Notice } from "./sectionParts";

// What the program found damaged in the user's files (a settings file it could not read, a
// database it cannot open), told above every section: what happened, what was kept and where,
// and what to do. Asked again whenever the window comes back, as a save may have moved a damaged
// settings file aside meanwhile.

export type DamageBridge = SectionBridge;
export const nativeDamageBridge: DamageBridge = nativeSectionBridge;

export interface DamageNotice {
  kind: "settings_unreadable" | "settings_moved_aside" | "database_unavailable" | "folder_not_writable";
  file: string;
  keptAs: string | null;
  folder: string;
  reason: string;
  // False when the database file is not there at all: it could not be created, so the folder is
  // not writable; nothing is damaged.
  fileExists: boolean;
}

const kinds = ["settings_unreadable", "settings_moved_aside", "database_unavailable", "folder_not_writable"];

export function readDamageNotices(value: unknown): DamageNotice[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((n): n is Record<string, unknown> => isObject(n) && typeof n.kind === "string" && kinds.includes(n.kind))
    .map((n) => ({
      kind: n.kind as DamageNotice["kind"],
      file: String(n.file ?? ""),
      keptAs: typeof n.keptAs === "string" ? n.keptAs : null,
      folder: String(n.folder ?? ""),
      reason: String(n.reason ?? ""),
      fileExists: n.fileExists !== false,
    }));
}

export function DamageNotices({ bridge = nativeDamageBridge }: { bridge?: DamageBridge }) {
  const t = useTexts().damage;
  const [notices, setNotices] = useState<DamageNotice[]>([]);

  useEffect(() => {
    let live = true;
    const read = () =>
      bridge
        .call("get_damage_notices")
        .then((value) => {
          if (!live) return;
          const read = readDamageNotices(value);
          // A save refused for the folder's sake names it in the page's words.
          setUnwritableFolder(read.find((n) => n.kind === "folder_not_writable")?.folder ?? null);
          setNotices(read);
        })
        .catch(() => undefined);
    void read();
    window.addEventListener("focus", read);
    return () => {
      live = false;
      window.removeEventListener("focus", read);
    };
  }, [bridge]);

  if (notices.length === 0) return null;
  const words = (n: DamageNotice): [string, string] => {
    if (n.kind === "settings_moved_aside") return [t.settingsMovedAside(n.keptAs ?? "", n.folder), t.settingsMovedAsideDo];
    if (n.kind === "settings_unreadable") return [t.settingsUnreadable(n.folder), t.settingsUnreadableDo];
    if (n.kind === "folder_not_writable") return [t.configFolderNotWritable(n.folder), t.configFolderNotWritableDo];
    if (!n.fileExists) return [t.folderNotWritable(n.folder), t.folderNotWritableDo];
    return [t.databaseUnavailable(n.file, n.folder), t.databaseUnavailableDo];
  };
  return (
    <aside className="damage-notices" aria-label={t.heading}>
      {notices.map((n) => {
        const [happened, todo] = words(n);
        return (
          <Notice key={`${n.kind}-${n.keptAs ?? n.file}`} role="alert" kind={n.kind}>
            <strong>{n.kind === "folder_not_writable" ? t.folderHeading : t.heading}</strong>
            <p>{happened}</p>
            <p>{todo}</p>
            {n.reason !== "" && (
              <p className="section-fine">
                {t.reason}: {n.reason}
              </p>
            )}
          </Notice>
        );
      })}
    </aside>
  );
}
