import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow } from "../lib/window";
import { isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { PetSprite, readPetState, readSpritePack, type PetState, type SpritePack } from "./petSprite";
import { emit } from "../lib/ipc";
import { ScreenshotQuickAsk } from "./ScreenshotQuickAsk";
import { CompanionFeed, readFeed, waitingEntries, type FeedEntry } from "./CompanionFeed";
import { KeyflowRunPanel, useKeyflowRun } from "./KeyflowRun";

// The companion window's page: the collapsed pet, and the voice panel while a dictation shows its
// floater here. Dragging the pet moves the window; letting go snaps it to the nearest edge. Once it
// listens, the page says "floater-ready": only then does the program register its shortcuts.
// When the pet's configuration names one of the user's sprite-sheet packs, the pet is drawn from
// it, its row following what the coding agents do (and "listening" while the voice panel shows).
// While the program shows a screenshot quick ask in this window, the pet steps aside for it; the
// page asks for one already open when it loads, since the program may have opened it before.
// The coding agents' companion feed shows in the agent panel; while an agent waits for the user,
// the collapsed pet says so, and a click on it opens the panel (never before: the page takes no
// focus of its own).

interface Presentation {
  mode: string;
  reason: string;
  revision: number;
}

const sayFloaterReady = () => emit("floater-ready");

// A result kept for the user's confirmation ("manual-delivery-ready" with `confirmable`): its text
// and the surface generation its three choices name.
export interface PendingFloaterResult {
  surfaceGeneration: string;
  text: string;
}

export function readPendingResult(value: unknown): PendingFloaterResult | null {
  if (!isObject(value) || value.confirmable !== true) return null;
  if (typeof value.surfaceGeneration !== "string" || typeof value.text !== "string") return null;
  return { surfaceGeneration: value.surfaceGeneration, text: value.text };
}

// The choices of a pending result, each the floater command that takes it.
export const pendingChoices = [
  { name: "pendingConfirm", command: "confirm_pending_floater_result", words: "Insert" },
  { name: "pendingCopy", command: "copy_pending_floater_result", words: "Copy" },
  { name: "pendingDismiss", command: "cancel_pending_floater_result", words: "Dismiss" },
] as const;

interface DrawnPet {
  renderEngine: string;
  spritesheetCompanion: string;
}

const readDrawnPet = (value: unknown): DrawnPet | null =>
  isObject(value) && typeof value.renderEngine === "string"
    ? {
        renderEngine: value.renderEngine,
        spritesheetCompanion: typeof value.spritesheetCompanion === "string" ? value.spritesheetCompanion : "",
      }
    : null;

export function Companion({
  bridge = nativeSectionBridge,
  localApi = nativeLocalApiBridge,
  ready = sayFloaterReady,
  frameMs,
}: {
  bridge?: SectionBridge;
  localApi?: LocalApiBridge;
  ready?: () => Promise<void>;
  frameMs?: number;
}) {
  const [presentation, setPresentation] = useState<Presentation>({ mode: "collapsed", reason: "status", revision: 1 });
  const [voiceText, setVoiceText] = useState("");
  const [drawn, setDrawn] = useState<DrawnPet | null>(null);
  const [pack, setPack] = useState<SpritePack | null>(null);
  const [activity, setActivity] = useState<PetState>("idle");
  const dragging = useRef(false);
  const [quickAsk, setQuickAsk] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingFloaterResult | null>(null);
  const [pendingNote, setPendingNote] = useState("");
  const [feed, setFeed] = useState<FeedEntry[]>([]);
  const keyflowRun = useKeyflowRun(bridge);

  useEffect(() => {
    let live = true;
    const stops: Array<() => void> = [];
    const keep = (stop: () => void) => (live ? stops.push(stop) : stop());
    // An event heard while the question about the open quick ask is out is newer than its answer.
    let heard = 0;
    const follow = async () => {
      keep(
        await bridge.follow("screenshot-quick-ask-opened", (p) => {
          if (!live) return;
          ++heard;
          if (typeof p === "string" && p) setQuickAsk(p);
        }),
      );
      keep(
        await bridge.follow("screenshot-quick-ask-closed", () => {
          if (!live) return;
          ++heard;
          setQuickAsk(null);
        }),
      );
      if (!live) return;
      const before = heard;
      const active = await bridge.call("get_screenshot_quick_ask_active_capture_id");
      if (live && heard === before && typeof active === "string" && active) setQuickAsk(active);
    };
    void follow().catch(() => undefined);
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, [bridge]);
  const quickAskClosed = useCallback((id: string) => setQuickAsk((now) => (now === id ? null : now)), []);

  // The configuration as stored (where the local API is on) and then as it changes.
  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    void bridge
      .follow("pet-floating-config-changed", (p) => {
        const read = readDrawnPet(p);
        if (read) setDrawn(read);
      })
      .then((s) => (live ? (stop = s) : s()))
      .catch(() => undefined);
    localApi
      .call("pet.getConfig")
      .then((config) => live && setDrawn((now) => now ?? readDrawnPet(config)))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, [bridge, localApi]);

  // The pack named by the configuration, listed again when another pack (or none) is named: a
  // snap or any other change of the configuration that keeps the pack lists nothing.
  const packId = drawn && drawn.renderEngine === "spritesheet" ? drawn.spritesheetCompanion : "";
  useEffect(() => {
    let live = true;
    if (!packId) {
      setPack(null);
      return;
    }
    bridge
      .call("list_user_spritesheet_pet_packs")
      .then((list) => {
        if (!live) return;
        const found = Array.isArray(list) ? list.find((p) => isObject(p) && p.id === packId) : null;
        setPack(readSpritePack(found));
      })
      .catch(() => live && setPack(null));
    return () => {
      live = false;
    };
  }, [bridge, packId]);

  // What the coding agents do, only while a pack is drawn.
  const drawing = pack !== null;
  useEffect(() => {
    if (!drawing) return;
    let live = true;
    let stop: (() => void) | undefined;
    void bridge
      .follow("pet-activity-changed", (p) => setActivity(readPetState(p)))
      .then((s) => (live ? (stop = s) : s()))
      .catch(() => undefined);
    bridge
      .call("rpc_call", { method: "pet.activity_context", params: {} })
      .then((current) => live && current !== null && setActivity(readPetState(current)))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, [bridge, drawing]);

  useEffect(() => {
    const stops: Array<() => void> = [];
    const follow = async () => {
      stops.push(await bridge.follow("pet-floating-presentation-requested", (p) => setPresentation(p as Presentation)));
      stops.push(
        await bridge.follow("voice-input-partial", (p) => setVoiceText((p as { text?: string }).text ?? "")),
      );
      stops.push(
        await bridge.follow("voice-input-done", (p) => {
          setVoiceText((p as { text?: string }).text ?? "");
          setPending(null);
        }),
      );
      stops.push(
        await bridge.follow("manual-delivery-ready", (p) => {
          const kept = readPendingResult(p);
          setPending(kept);
          if (kept) setPendingNote("");
        }),
      );
      stops.push(await bridge.follow("voice-input-starting", () => setPending(null)));
      stops.push(await bridge.follow("voice-floater-dismissed", () => setPending(null)));
      stops.push(
        await bridge.follow("voice-input-error", (p) => setVoiceText((p as { message?: string }).message ?? "")),
      );
      const current = (await bridge.call("get_pet_floating_presentation")) as Presentation;
      setPresentation(current);
      // The feed before the page says it listens: the program shows approvals here from then on.
      let feedHeard = false;
      stops.push(
        await bridge.follow("pet-companion-feed-changed", (p) => {
          feedHeard = true;
          setFeed(readFeed(p));
        }),
      );
      const held = await bridge.call("rpc_call", { method: "pet.companion_feed", params: {} }).catch(() => null);
      if (!feedHeard && held !== null) setFeed(readFeed(held));
      await ready();
    };
    void follow().catch(() => undefined);
    return () => stops.forEach((stop) => stop());
  }, [bridge, ready]);

  const startDrag = () => {
    dragging.current = true;
    void currentWindow.startDragging().catch(() => (dragging.current = false));
  };
  const endDrag = (e: React.PointerEvent) => {
    if (!dragging.current) return;
    dragging.current = false;
    const x = Math.round(e.screenX - e.clientX);
    const y = Math.round(e.screenY - e.clientY);
    void bridge.call("snap_pet_floating_anchor", { x, y }).catch(() => undefined);
  };

  // A choice ends the pending result on the floater once the program took it; a copy keeps it.
  const choose = async (choice: (typeof pendingChoices)[number], held: PendingFloaterResult) => {
    try {
      const taken = await bridge.call(choice.command, { expectedSurfaceGeneration: held.surfaceGeneration });
      if (choice.name === "pendingCopy") {
        setPendingNote(taken === true ? "Copied" : "Nothing to copy");
        return;
      }
      setPending((now) => (now === held ? null : now));
    } catch (e) {
      setPendingNote(e instanceof Error ? e.message : String(e));
    }
  };

  const waiting = waitingEntries(feed).length;
  const present = (mode: string) =>
    void bridge
      .call("set_pet_floating_presentation_mode", { mode })
      .then((p) => setPresentation(p as Presentation))
      .catch(() => undefined);

  if (quickAsk !== null) {
    return (
      <div className="companion companion-quick-ask" data-mode="screenshot">
        <ScreenshotQuickAsk key={quickAsk} bridge={bridge} captureId={quickAsk} onClosed={quickAskClosed} />
      </div>
    );
  }

  return (
    <div className="companion" data-mode={presentation.mode} data-revision={presentation.revision}>
      {pending ? (
        <div className="companion-voice companion-pending" data-surface-generation={pending.surfaceGeneration}>
          <p className="companion-pending-text">{pending.text}</p>
          <div className="companion-pending-choices">
            {pendingChoices.map((c) => (
              <button key={c.name} type="button" name={c.name} onClick={() => void choose(c, pending)}>
                {c.words}
              </button>
            ))}
          </div>
          {pendingNote && <p className="companion-pending-note">{pendingNote}</p>}
        </div>
      ) : keyflowRun ? (
        <KeyflowRunPanel bridge={bridge} run={keyflowRun} />
      ) : presentation.mode === "voice" ? (
        <div className="companion-voice" aria-live="polite">
          {pack && <PetSprite pack={pack} state="listening" frameMs={frameMs} />}
          {voiceText || "Listening…"}
        </div>
      ) : presentation.mode === "agent" ? (
        <div className="companion-voice companion-agent">
          <div className="companion-agent-head">
            <span>{waiting > 0 ? `${waiting} waiting for you` : "Agents"}</span>
            <button type="button" name="collapse" onClick={() => present("collapsed")}>
              Close
            </button>
          </div>
          <CompanionFeed feed={feed} bridge={bridge} />
        </div>
      ) : (
        <div
          className={pack ? "companion-pet companion-pet-drawn" : "companion-pet"}
          role="img"
          aria-label={pack ? pack.name : "Pet"}
          data-waiting={waiting > 0 ? "true" : undefined}
          onPointerDown={startDrag}
          onPointerUp={endDrag}
        >
          {pack && <PetSprite pack={pack} state={waiting > 0 ? "pending" : activity} frameMs={frameMs} />}
          {waiting > 0 && (
            <button
              type="button"
              name="openWaiting"
              className="companion-pet-waiting"
              aria-label={`${waiting} waiting for you`}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => present("agent")}
            >
              {waiting}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
