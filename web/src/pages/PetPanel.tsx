import { useEffect, useState } from "react";
import { commandErrorText, nativeSectionBridge, type SectionBridge } from "./sectionBridge";

// The desktop pet on the main page: the user's sprite-sheet packs, the monitors the pet can sit
// on, and the corner it sits in.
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

export function PetPanel({ bridge = nativeSectionBridge }: { bridge?: SectionBridge }) {
  const [monitors, setMonitors] = useState<PetMonitor[] | null>(null);
  const [chosen, choose] = useState<string>("");
  const [status, setStatus] = useState<string>("");
  const [error, setError] = useState<string>("");
  const [packs, setPacks] = useState<PetPack[] | null>(null);
  const [packsError, setPacksError] = useState<string>("");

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
  }, [bridge]);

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
            <li key={p.id} data-pack={p.id}>
              {p.name}
              {p.description ? ` — ${p.description}` : ""}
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
