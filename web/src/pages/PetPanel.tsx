import { useEffect, useState } from "react";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";

// The desktop pet on the main page: the user's sprite-sheet packs (one of which the pet can be
// drawn from, stored in its configuration over the local API), the monitors the pet can sit on,
// and the corner it sits in.
// A corner is chosen by snapping the pet to that corner of a monitor's work area, which stores it
// as the pet's configuration; the pet follows at once.

export interface PetMonitor {
  id: string;
  name: string;
  isPrimary: boolean;
  workArea: { x: number; y: number; width: number; height: number };
  scaleFactor: number;
}

export interface PetPack {
  id: string;
  name: string;
  description: string;
}

const corners = [
  { id: "top_left", title: "Top left" },
  { id: "top_right", title: "Top right" },
  { id: "bottom_left", title: "Bottom left" },
  { id: "bottom_right", title: "Bottom right" },
] as const;

// The point of a corner inside the work area; the snap clamps it to the pet's own square.
export function cornerPoint(monitor: PetMonitor, corner: string): { x: number; y: number } {
  const { x, y, width, height } = monitor.workArea;
  return { x: corner.endsWith("left") ? x : x + width, y: corner.startsWith("top") ? y : y + height };
}

const drawnPackOf = (config: unknown): string | null =>
  isObject(config) && config.renderEngine === "spritesheet" && typeof config.spritesheetCompanion === "string"
    ? config.spritesheetCompanion
    : null;

export function PetPanel({
  bridge = nativeSectionBridge,
  localApi = nativeLocalApiBridge,
}: {
  bridge?: SectionBridge;
  localApi?: LocalApiBridge;
}) {
  const [monitors, setMonitors] = useState<PetMonitor[] | null>(null);
  const [chosen, choose] = useState<string>("");
  const [status, setStatus] = useState<string>("");
  const [error, setError] = useState<string>("");
  const [packs, setPacks] = useState<PetPack[] | null>(null);
  const [packsError, setPacksError] = useState<string>("");
  // Which pack the pet is drawn from; undefined while the configuration cannot be read (the
  // local API is off), and then no pack can be chosen here.
  const [drawnFrom, setDrawnFrom] = useState<string | null | undefined>(undefined);

  useEffect(() => {
    bridge
      .call("list_pet_floating_monitors")
      .then((list) => {
        const all = (list as PetMonitor[]) ?? [];
        setMonitors(all);
        choose((all.find((m) => m.isPrimary) ?? all[0])?.id ?? "");
      })
      .catch((e) => setError(commandErrorText(e)));
    bridge
      .call("list_user_spritesheet_pet_packs")
      .then((list) => setPacks((list as PetPack[]) ?? []))
      .catch((e) => setPacksError(commandErrorText(e)));
    localApi
      .call("pet.getConfig")
      .then((config) => setDrawnFrom(drawnPackOf(config)))
      .catch(() => undefined);
  }, [bridge, localApi]);

  // The whole configuration is read, changed in its two drawing keys, and stored back.
  const drawWith = async (packId: string | null) => {
    setPacksError("");
    try {
      const config = await localApi.call("pet.getConfig");
      if (!isObject(config)) throw new Error("the pet's configuration did not read");
      const next = packId
        ? { ...config, renderEngine: "spritesheet", spritesheetCompanion: packId }
        : { ...config, renderEngine: "pixel" };
      setDrawnFrom(drawnPackOf(await localApi.call("pet.setConfig", next)));
    } catch (e) {
      setPacksError(e instanceof Error ? e.message : commandErrorText(e));
    }
  };

  const place = async (corner: string) => {
    const monitor = monitors?.find((m) => m.id === chosen);
    if (!monitor) return;
    setError("");
    try {
      const snap = (await bridge.call("snap_pet_floating_anchor", cornerPoint(monitor, corner))) as {
        edge: string | null;
      };
      setStatus(`${corner} (${snap.edge ?? "no edge"})`);
    } catch (e) {
      setError(commandErrorText(e));
    }
  };

  return (
    <section className="pet-panel" aria-labelledby="pet-title" data-state={monitors ? "ready" : "loading"}>
      <h2 id="pet-title">Pet</h2>
      {monitors && monitors.length === 0 && <p id="pet-no-monitor">The pet cannot be shown on this display.</p>}
      {monitors && monitors.length > 0 && (
        <>
          <label>
            Monitor{" "}
            <select name="petMonitor" value={chosen} onChange={(e) => choose(e.target.value)}>
              {monitors.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.name}
                  {m.isPrimary ? " (primary)" : ""}
                </option>
              ))}
            </select>
          </label>
          <div className="pet-corners">
            {corners.map((c) => (
              <button key={c.id} type="button" name={`petCorner-${c.id}`} onClick={() => void place(c.id)}>
                {c.title}
              </button>
            ))}
          </div>
        </>
      )}
      <h3>Sprite-sheet packs</h3>
      {packs && packs.length === 0 && <p id="pet-no-packs">No packs in the pet folder yet.</p>}
      {packs && packs.length > 0 && (
        <ul id="pet-packs">
          {packs.map((p) => (
            <li key={p.id} data-pack={p.id} data-drawn={drawnFrom === p.id ? "yes" : "no"}>
              {p.name}
              {p.description ? ` — ${p.description}` : ""}
              {drawnFrom === undefined ? null : drawnFrom === p.id ? (
                <button type="button" name={`petPackOff-${p.id}`} onClick={() => void drawWith(null)}>
                  Built-in pet
                </button>
              ) : (
                <button type="button" name={`petPack-${p.id}`} onClick={() => void drawWith(p.id)}>
                  Show
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {packsError && <p id="pet-packs-error">{packsError}</p>}
      {status && <p id="pet-status">Placed: {status}</p>}
      {error && (
        <p id="pet-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
