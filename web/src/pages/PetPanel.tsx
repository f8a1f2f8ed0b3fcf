import { useEffect, useState } from "react";
import { commandErrorText, isObject, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { useTexts } from "../lib/texts";
import { EmptyState, SectionHeading } from "./sectionParts";

// The desktop pet on the main page: the user's sprite-sheet packs (one of which the pet can be
// drawn from), the monitors the pet can sit on, and the corner it sits in. Both are the pet's
// configuration, read and stored whole over the local API ("pet.getConfig", "pet.setConfig"); the
// pet follows at once, and the section follows a configuration any client changed
// ("pet-floating-config-changed").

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

const corners = ["top_left", "top_right", "bottom_left", "bottom_right"] as const;

export const petConfigChangedEvent = "pet-floating-config-changed";

// Where the configuration puts the pet: a monitor kept fixed and its corner, or none (it follows
// the pointer or was dragged).
export function placementOf(config: unknown): { monitorId: string; corner: string } | null {
  if (!isObject(config) || config.displayMode !== "fixed_monitor" || typeof config.monitorId !== "string") return null;
  return { monitorId: config.monitorId, corner: typeof config.position === "string" ? config.position : "" };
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
  const words = useTexts().pet;
  const [monitors, setMonitors] = useState<PetMonitor[] | null>(null);
  const [chosen, choose] = useState<string>("");
  const [error, setError] = useState<string>("");
  const [packs, setPacks] = useState<PetPack[] | null>(null);
  const [packsError, setPacksError] = useState<string>("");
  // Which pack the pet is drawn from; undefined while the configuration cannot be read (the
  // local API is off), and then no pack can be chosen here.
  const [drawnFrom, setDrawnFrom] = useState<string | null | undefined>(undefined);
  const [placed, setPlaced] = useState<{ monitorId: string; corner: string } | null>(null);
  const take = (config: unknown) => {
    setDrawnFrom(drawnPackOf(config));
    setPlaced(placementOf(config));
  };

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
      .then(take)
      .catch(() => undefined);
  }, [bridge, localApi]);
  useFollow(bridge, { [petConfigChangedEvent]: take }, setError, [bridge]);

  // The whole configuration is read, changed in its two drawing keys, and stored back.
  const drawWith = async (packId: string | null) => {
    setPacksError("");
    try {
      const config = await localApi.call("pet.getConfig");
      if (!isObject(config)) throw new Error(words.configUnread);
      const next = packId
        ? { ...config, renderEngine: "spritesheet", spritesheetCompanion: packId }
        : { ...config, renderEngine: "pixel" };
      take(await localApi.call("pet.setConfig", next));
    } catch (e) {
      setPacksError(e instanceof Error ? e.message : commandErrorText(e));
    }
  };

  // The pet kept on the chosen monitor, in the corner asked for.
  const place = async (corner: string) => {
    const monitor = monitors?.find((m) => m.id === chosen);
    if (!monitor) return;
    setError("");
    try {
      const config = await localApi.call("pet.getConfig");
      if (!isObject(config)) throw new Error(words.configUnread);
      take(await localApi.call("pet.setConfig", { ...config, displayMode: "fixed_monitor", monitorId: monitor.id, position: corner }));
    } catch (e) {
      setError(e instanceof Error ? e.message : commandErrorText(e));
    }
  };
  const placedMonitor = placed && monitors?.find((m) => m.id === placed.monitorId);
  const status = placed ? words.placed(words.corners[placed.corner] ?? placed.corner, placedMonitor?.name ?? placed.monitorId) : "";

  return (
    <section className="pet-panel page-section" aria-labelledby="pet-title" data-state={monitors ? "ready" : "loading"}>
      <SectionHeading id="pet-title">{words.heading}</SectionHeading>
      {monitors && monitors.length === 0 && <EmptyState id="pet-no-monitor">{words.noMonitor}</EmptyState>}
      {monitors && monitors.length > 0 && (
        <>
          <label className="section-row">
            {words.monitor}
            <select name="petMonitor" value={chosen} onChange={(e) => choose(e.target.value)}>
              {monitors.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.name}
                  {m.isPrimary ? words.primary : ""}
                </option>
              ))}
            </select>
          </label>
          <div className="pet-corners">
            {corners.map((c) => (
              <button key={c} type="button" name={`petCorner-${c}`} onClick={() => void place(c)}>
                {words.corners[c]}
              </button>
            ))}
          </div>
        </>
      )}
      <h3>{words.packs}</h3>
      {packs && packs.length === 0 && <EmptyState id="pet-no-packs">{words.noPacks}</EmptyState>}
      {packs && packs.length > 0 && (
        <ul id="pet-packs">
          {packs.map((p) => (
            <li key={p.id} data-pack={p.id} data-drawn={drawnFrom === p.id ? "yes" : "no"}>
              {p.name}
              {p.description ? ` — ${p.description}` : ""}
              {drawnFrom === undefined ? null : drawnFrom === p.id ? (
                <button type="button" name={`petPackOff-${p.id}`} onClick={() => void drawWith(null)}>
                  {words.builtIn}
                </button>
              ) : (
                <button type="button" name={`petPack-${p.id}`} onClick={() => void drawWith(p.id)}>
                  {words.show}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {packsError && <p id="pet-packs-error">{packsError}</p>}
      {status && <p id="pet-status">{status}</p>}
      {error && (
        <p id="pet-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
