import { useEffect, useRef, useState } from "react";
import { currentWindow } from "../lib/window";
import { nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { emit } from "../lib/ipc";

// The companion window's page: the collapsed pet, and the voice panel while a dictation shows its
// floater here. Dragging the pet moves the window; letting go snaps it to the nearest edge. Once it
// listens, the page says "floater-ready": only then does the program register its shortcuts.

interface Presentation {
  mode: string;
  reason: string;
  revision: number;
}

const sayFloaterReady = () => emit("floater-ready");

export function Companion({ bridge = nativeSectionBridge, ready = sayFloaterReady }: {
  bridge?: SectionBridge;
  ready?: () => Promise<void>;
}) {
  const [presentation, setPresentation] = useState<Presentation>({ mode: "collapsed", reason: "status", revision: 1 });
  const [voiceText, setVoiceText] = useState("");
  const dragging = useRef(false);

  useEffect(() => {
    const stops: Array<() => void> = [];
    const follow = async () => {
      stops.push(await bridge.follow("pet-floating-presentation-requested", (p) => setPresentation(p as Presentation)));
      stops.push(
        await bridge.follow("voice-input-partial", (p) => setVoiceText((p as { text?: string }).text ?? "")),
      );
      stops.push(await bridge.follow("voice-input-done", (p) => setVoiceText((p as { text?: string }).text ?? "")));
      stops.push(
        await bridge.follow("voice-input-error", (p) => setVoiceText((p as { message?: string }).message ?? "")),
      );
      const current = (await bridge.call("get_pet_floating_presentation")) as Presentation;
      setPresentation(current);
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

  return (
    <div className="companion" data-mode={presentation.mode} data-revision={presentation.revision}>
      {presentation.mode === "voice" ? (
        <div className="companion-voice" aria-live="polite">
          {voiceText || "Listening…"}
        </div>
      ) : (
        <div className="companion-pet" role="img" aria-label="Pet" onPointerDown={startDrag} onPointerUp={endDrag} />
      )}
    </div>
  );
}
