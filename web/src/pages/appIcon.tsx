import { useEffect, useState } from "react";
import type { SectionBridge } from "./sectionBridge";

// An application's icon in the app pickers. The native side draws it into its icon cache and
// answers the file's path; the page origin serves that folder's files under "/keyflow-app-icons/",
// so the page loads it by the file's name. Without an icon (none found, a refused key, a file that
// does not load) the application's initial stands in.

const cachedIconName = /^[A-Za-z0-9_-]+\.png$/;

// The address the page loads the cached icon at `path` from; none for a path the cache did not name.
export function appIconUrl(path: unknown): string | null {
  if (typeof path !== "string") return null;
  const name = path.slice(path.lastIndexOf("/") + 1);
  return cachedIconName.test(name) ? `/keyflow-app-icons/${name}` : null;
}

export function AppIcon({ bridge, iconKey, label }: { bridge: SectionBridge; iconKey?: string; label: string }) {
  const [url, setUrl] = useState<string | null>(null);
  const [broken, setBroken] = useState(false);
  useEffect(() => {
    setUrl(null);
    setBroken(false);
    if (!iconKey) return;
    let current = true;
    bridge
      .call("resolve_keyflow_desktop_app_icon", { iconCacheKey: iconKey })
      .then((path) => current && setUrl(appIconUrl(path)))
      .catch(() => current && setUrl(null));
    return () => {
      current = false;
    };
  }, [bridge, iconKey]);
  const drawn = !!url && !broken;
  return (
    <span className="app-icon" aria-hidden="true" data-has-icon={String(!!iconKey)} data-drawn={String(drawn)}>
      {drawn ? (
        <img src={url} alt="" width={16} height={16} onError={() => setBroken(true)} />
      ) : (
        label.slice(0, 1)
      )}
    </span>
  );
}
