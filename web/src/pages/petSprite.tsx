import { useEffect, useState } from "react";
import { isObject } from "./sectionBridge";

// The pet drawn from one of the user's sprite-sheet packs: a grid of frames, one row per pet state,
// the row's frames played in a loop. The sheet is fetched from the program itself under the page
// origin ("/pet-packs/<pack key>"), only for the pack being shown.

export interface SpritePack {
  id: string;
  name: string;
  cols: number;
  rows: number;
  frameCounts: number[];
  rowMapping: { idle: number; busy: number; pending: number; listening: number };
}

export type PetState = "idle" | "busy" | "pending" | "listening";

export const kPackImagePrefix = "/pet-packs/";

// "user:night-owl" is the pack in the directory "night-owl"; other ids are built-in characters.
export function packImageUrl(packId: string): string | null {
  if (!packId.startsWith("user:")) return null;
  const key = packId.slice("user:".length);
  return key ? kPackImagePrefix + encodeURIComponent(key) : null;
}

// A pack record as the listing answers it, or null when it is not one.
export function readSpritePack(value: unknown): SpritePack | null {
  if (!isObject(value) || typeof value.id !== "string" || !isObject(value.rowMapping)) return null;
  const count = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v > 0 ? v : 0);
  const cols = count(value.cols);
  const rows = count(value.rows);
  const frames = Array.isArray(value.frameCounts) ? value.frameCounts.map(count) : [];
  const m = value.rowMapping;
  const row = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 && v < rows ? v : -1);
  const rowMapping = { idle: row(m.idle), busy: row(m.busy), pending: row(m.pending), listening: row(m.listening) };
  if (!cols || !rows || frames.length !== rows || Object.values(rowMapping).some((r) => r < 0)) return null;
  return { id: value.id, name: String(value.name ?? ""), cols, rows, frameCounts: frames, rowMapping };
}

// The pet state a page event or read carries; anything else is the pet at rest.
export function readPetState(value: unknown): PetState {
  const state = isObject(value) ? value.state : value;
  return state === "busy" || state === "pending" || state === "listening" ? state : "idle";
}

// Where frame `frame` of row `row` sits: the sheet is drawn at cols × rows boxes and moved by
// whole boxes, so the box shows that one frame at any size.
export function frameStyle(pack: SpritePack, row: number, frame: number) {
  return {
    width: `${pack.cols * 100}%`,
    height: `${pack.rows * 100}%`,
    left: `${-frame * 100}%`,
    top: `${-row * 100}%`,
  };
}

export function PetSprite({ pack, state, frameMs = 125 }: { pack: SpritePack; state: PetState; frameMs?: number }) {
  const url = packImageUrl(pack.id);
  const row = pack.rowMapping[state];
  const frames = Math.max(1, Math.min(pack.frameCounts[row] ?? 1, pack.cols));
  const [frame, setFrame] = useState(0);
  const [broken, setBroken] = useState<string | null>(null);

  useEffect(() => {
    setFrame(0);
    if (frames < 2) return;
    const timer = setInterval(() => setFrame((f) => (f + 1) % frames), frameMs);
    return () => clearInterval(timer);
  }, [row, frames, frameMs]);

  // A sheet that does not load leaves the plain pet in its place.
  if (!url || broken === url) return null;
  return (
    <div className="companion-sprite" data-pack={pack.id} data-state={state} data-row={row} data-frame={frame}>
      <img src={url} alt="" draggable={false} style={frameStyle(pack, row, frame)} onError={() => setBroken(url)} />
    </div>
  );
}
