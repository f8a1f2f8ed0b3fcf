import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { currentWindow } from "../lib/window";
import { commandErrorText, isObject, nativeSectionBridge, type SectionBridge } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { PetSprite, readPetState, readSpritePack, type PetState, type SpritePack } from "./petSprite";
import { emit } from "../lib/ipc";
import { ScreenshotQuickAsk } from "./ScreenshotQuickAsk";
import { agentName, CompanionFeed, readFeed, sessionTitleWords, waitingEntries, type FeedEntry } from "./CompanionFeed";
import { KeyflowRunPanel, useKeyflowRun } from "./KeyflowRun";
import { askAnythingFailure, floaterDetail, floaterLead, localeOf, pageTexts, voiceFailureKind, type Locale } from "../lib/texts";
import {
  ContinuationOffer,
  continuationKeys,
  useCompletionContinuation,
  type ContinuationKeys,
  type PanelSource,
} from "./CompanionContinuation";

// The companion window's page: the collapsed pet, and the voice panel while a dictation shows its
// floater here. Dragging the pet moves the window; the program sees it let go (the window manager
// that moves it keeps the pointer's release from the page) and snaps it to the nearest edge. Once it
// listens, the page says "floater-ready": only then does the program register its shortcuts.
// When the pet's configuration names one of the user's sprite-sheet packs, the pet is drawn from
// it, its row following what the coding agents do (and "listening" while the voice panel shows).
// While the program shows a screenshot quick ask in this window, the pet steps aside for it; the
// page asks for one already open when it loads, since the program may have opened it before.
// The coding agents' companion feed shows in the agent panel; while an agent waits for the user,
// the collapsed pet says so, and a click on it opens the panel (never before: the page takes no
// focus of its own). When an agent's turn ends while the pet rests, with nothing else asking for
// the user, the page opens the agent panel on that turn's answer, as a click would (the presentation
// changes, the focus stays where it was); while the panel is on an agent's session, the Voice coding
// shortcut can answer that agent by voice.

interface Presentation {
  mode: string;
  reason: string;
  revision: number;
}
// A presentation as the page drew it, at the window's size then (CSS pixels).
export interface DrawnPresentation {
  mode: string;
  revision: number;
  width: number;
  height: number;
}

// "09:05 · CPU 12%", from the snapshot the native side takes (it measures no battery).
export function readMachineStatus(value: unknown): string {
  if (!isObject(value) || typeof value.time !== "string") return "";
  const parts = [value.time];
  if (typeof value.cpu_percent === "number") parts.push(`CPU ${Math.round(value.cpu_percent)}%`);
  return parts.join(" · ");
}

const sayFloaterReady = () => emit("floater-ready");
// The program keeps a floater it opens off the screen until the page has drawn it at its new size
// (without a compositor the window would show as an empty black box for a moment); told once
// the frame with the presentation is on its way to the screen.
const sayPresentationDrawn = (shown: DrawnPresentation) => emit("pet-floating-presentation-drawn", shown);

// How far the pointer moves with the button down before a press on the pet drags it.
export const dragThresholdPx = 4;

// How often the open agent panel reads the clock and load again; it also reads them just after
// each minute turns, so the clock it shows is the current minute.
export const machineStatusEveryMs = 15000;
export const afterMinuteTurnsMs = 250;
export const untilNextMinuteRead = (nowMs: number) => 60000 - (nowMs % 60000) + afterMinuteTurnsMs;

// A result kept for the user's confirmation ("manual-delivery-ready" with `confirmable`): its text
// and the surface generation its three choices name.
// While `keysHeld`, Enter and Escape answer it from anywhere; the first other key, click or change
// of focus gives them back ("voice-result-keys-released") and it waits here for a choice. Each
// telling of the result says which holds now (its `keysHeld`): a copy after the keys went back
// says they are the window's, a showing again that took them anew says they are the result's.
export interface PendingFloaterResult {
  surfaceGeneration: string;
  text: string;
  keysHeld: boolean;
  // A spoken instruction changed it.
  revised?: boolean;
}

// A hold of the shortcut over its waiting result ("voice-input-starting" with `resultRevision`):
// the text it edits stays in view while the user says how to change it, and then while the model
// revises it. What follows is the result waiting again, revised or as it was.
interface EditedResult {
  surfaceGeneration: string;
  text: string;
  revising: boolean;
}

// A result whose delivery failed ("manual-delivery-ready" with deliveryStatus "failed"): its text
// was not typed into the window and waits here to be copied or dismissed; `copied` says whether the
// program also put it on the clipboard; `maybeTyped`, that the window fetched it and showed no sign
// of it, so that it may be there all the same.
export interface UndeliveredResult {
  surfaceGeneration: string;
  text: string;
  copied: boolean;
  maybeTyped: boolean;
}

export function readUndeliveredResult(value: unknown): UndeliveredResult | null {
  if (!isObject(value) || value.deliveryStatus !== "failed") return null;
  if (typeof value.surfaceGeneration !== "string" || typeof value.text !== "string") return null;
  return {
    surfaceGeneration: value.surfaceGeneration,
    text: value.text,
    copied: value.copiedToClipboard === true,
    maybeTyped: value.mayHaveBeenTyped === true,
  };
}

export function readPendingResult(value: unknown): PendingFloaterResult | null {
  if (!isObject(value) || value.confirmable !== true) return null;
  if (typeof value.surfaceGeneration !== "string" || typeof value.text !== "string") return null;
  return { surfaceGeneration: value.surfaceGeneration, text: value.text, keysHeld: value.keysHeld === true };
}

export const pendingKeysHint = pageTexts.en.pendingResult.keysHint;

// How long a failure with nothing to keep stays on the floater unless clicked away first. A
// failure told over a waiting result never takes it: the result goes only by the user's choice.
// Another turn's failure shows above a waiting result for as long, and then only its line goes;
// so does the notice that a shortcut recorded nothing because the result waits.
export const errorLingerMs = 4000;

interface FloaterError {
  surfaceGeneration: string;
  message: string;
  // The turn ended with nothing recognised: told as a failure is, in the page's words.
  noResult?: boolean;
  // An ask-anything question failed ("ask-anything-error"): told in the assistant's words.
  ask?: boolean;
}

// An ask-anything question on the floater from its stop on: its answer is coming
// ("ask-anything-started"), then what became of it ("ask-anything-done" with its mode): an answer
// ("preview"), a note saved to the voice inbox (its title), or nothing usable said ("invalid").
export interface AskedQuestion {
  surfaceGeneration: string;
  mode: "answering" | "preview" | "voice_inbox" | "invalid";
  text: string;
}

export function readAskAnythingDone(value: unknown): AskedQuestion | null {
  if (!isObject(value) || typeof value.surfaceGeneration !== "string") return null;
  const text = typeof value.text === "string" ? value.text : "";
  const mode = value.mode === "voice_inbox" || value.mode === "invalid" ? value.mode : "preview";
  return { surfaceGeneration: value.surfaceGeneration, mode, text };
}

// How long an answer stays on the floater unless clicked away (or Escape) first: long enough to
// read a few sentences, and within the program's own bound on a shown answer (10 s), past which it
// lets the floater go whatever the page does.
export const answerLingerMs = 8000;

// A hold that the agent panel's continuation took: the agent session it answers, and, once its
// turn started ("ready" came first), that turn's surface generation, which the result it leaves
// waiting (and a revision of that result) carries. A result of any other generation goes where
// results always go, and says nothing of an agent.
interface AgentBound {
  provider: string;
  sessionTitle: string;
  ready: boolean;
  surfaceGeneration: string | null;
}

// The program's notice that a start was refused because a result waits: it is told above that
// result and never ends the turn on the floater, nor takes the result with it.
export const isResultWaitsNotice = (message: string) => voiceFailureKind(message) === "resultWaits";
// Likewise the notice that a start recorded nothing because a question's answer is still coming.
export const isAnswerComingNotice = (message: string) => voiceFailureKind(message) === "answerComing";

// The choices of a pending result, each the floater command that takes it.
export const pendingChoices = [
  { name: "pendingConfirm", command: "confirm_pending_floater_result", words: "insert" },
  { name: "pendingCopy", command: "copy_pending_floater_result", words: "copy" },
  { name: "pendingDismiss", command: "cancel_pending_floater_result", words: "dismiss" },
] as const;
// What an undelivered result offers: its copy, and letting it go.
export const undeliveredChoices = pendingChoices.filter((c) => c.name !== "pendingConfirm");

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

// The notices above a waiting result, in a box that keeps the tallest height it had for that
// result: a notice that goes (a refused hold after a few seconds) leaves its room, and the
// result's choices stay where the pointer found them. Another result starts the box again.
function PendingNotices({ generation, children }: { generation: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [kept, setKept] = useState<{ generation: string; height: number }>({ generation, height: 0 });
  const held = kept.generation === generation ? kept.height : 0;
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const el = box.current;
      if (!el) return;
      // The box's own content, not the room it keeps: a child's bottom past the box's top.
      const top = el.getBoundingClientRect().top;
      let bottom = top;
      for (const child of el.children) {
        const b = child.getBoundingClientRect();
        const margin = Number.parseFloat(getComputedStyle(child).marginBottom) || 0;
        bottom = Math.max(bottom, b.bottom + margin);
      }
      const height = Math.ceil(bottom - top);
      setKept((now) =>
        now.generation !== generation ? { generation, height } : height > now.height ? { generation, height } : now,
      );
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    for (const child of el.children) watch.observe(child);
    return () => watch.disconnect();
  });
  return (
    <div className="companion-pending-notices" ref={box} style={held > 0 ? { minHeight: `${held}px` } : undefined}>
      {children}
    </div>
  );
}

export function Companion({
  bridge = nativeSectionBridge,
  localApi = nativeLocalApiBridge,
  ready = sayFloaterReady,
  presentationDrawn = sayPresentationDrawn,
  frameMs,
  errorLinger = errorLingerMs,
  answerLinger = answerLingerMs,
}: {
  bridge?: SectionBridge;
  localApi?: LocalApiBridge;
  ready?: () => Promise<void>;
  presentationDrawn?: (shown: DrawnPresentation) => Promise<void>;
  frameMs?: number;
  errorLinger?: number;
  answerLinger?: number;
}) {
  const [presentation, setPresentation] = useState<Presentation>({ mode: "collapsed", reason: "status", revision: 1 });
  // The machine's clock and processor load, read each time the agent panel opens.
  const [machine, setMachine] = useState("");
  const [voiceText, setVoiceText] = useState("");
  const [drawn, setDrawn] = useState<DrawnPet | null>(null);
  const [pack, setPack] = useState<SpritePack | null>(null);
  const [activity, setActivity] = useState<PetState>("idle");
  const [quickAsk, setQuickAsk] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingFloaterResult | null>(null);
  const [undelivered, setUndelivered] = useState<UndeliveredResult | null>(null);
  const [edited, setEdited] = useState<EditedResult | null>(null);
  const editedNow = useRef<EditedResult | null>(null);
  editedNow.current = edited;
  const [pendingNote, setPendingNote] = useState("");
  const [feed, setFeed] = useState<FeedEntry[]>([]);
  const [failure, setFailure] = useState<FloaterError | null>(null);
  const [asked, setAsked] = useState<AskedQuestion | null>(null);
  // The surface generation whose text the model is polishing now ("polish-started" until its end).
  const [polishing, setPolishing] = useState<string | null>(null);
  const askedNow = useRef<AskedQuestion | null>(null);
  askedNow.current = asked;
  // The last refused start, told above the waiting result for a few seconds (a new object each
  // time, so that a second refusal shows its few seconds anew).
  const [refused, setRefused] = useState<{ message: string } | null>(null);
  // The waiting result as last drawn, for a failure's dismissal that comes later.
  const pendingNow = useRef<PendingFloaterResult | null>(null);
  pendingNow.current = pending;
  const [bound, setBound] = useState<AgentBound | null>(null);
  // The surface generation of the turn on the floater, and of the last one whose floater the
  // program closed (a cancelled turn's empty end comes after that, and is no empty result).
  const [turnGeneration, setTurnGeneration] = useState("");
  const turnNow = useRef("");
  turnNow.current = turnGeneration;
  const dismissedNow = useRef("");
  const feedNow = useRef<FeedEntry[]>([]);
  // The main page's language, which the floater's own words follow.
  const [locale, setLocale] = useState<Locale>("en");
  const texts = pageTexts[locale].companion;
  const keyflowRun = useKeyflowRun(bridge);
  // Between the start of a voice input and its end, whatever its end.
  const [voiceInput, setVoiceInput] = useState(false);
  // The newest answer that came into the feed since the page loaded it: an agent's finished turn.
  const [finished, setFinished] = useState<PanelSource | null>(null);
  // The finished turn the page opened the agent panel on, until the panel is left.
  const [finishSource, setFinishSource] = useState<PanelSource | null>(null);
  const feedIds = useRef<Set<string> | null>(null);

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
    let stopLocale: (() => void) | undefined;
    void bridge
      .follow("locale-changed", (p) => typeof p === "string" && setLocale(localeOf(p)))
      .then((s) => (live ? (stopLocale = s) : s()))
      .catch(() => undefined);
    localApi
      .call("appSettings.getLocale")
      .then((stored) => live && setLocale(localeOf(stored)))
      .catch(() => undefined);
    localApi
      .call("pet.getConfig")
      .then((config) => live && setDrawn((now) => now ?? readDrawnPet(config)))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
      stopLocale?.();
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
          setVoiceInput(false);
          // The spoken instruction ends its capture: the text it changes stays until the revision.
          if (editedNow.current !== null) {
            setEdited((now) => (now ? { ...now, revising: true } : now));
            return;
          }
          const said = (p as { text?: string }).text ?? "";
          const generation = isObject(p) && typeof p.surfaceGeneration === "string" ? p.surfaceGeneration : turnNow.current;
          // A question's end (a saved note's title, or nothing usable said) is told by its own
          // outcome: the question heard stays above it.
          if (askedNow.current !== null && askedNow.current.surfaceGeneration === generation) return;
          setVoiceText(said);
          setPending(null);
          // An empty end of a turn still on the floater: nothing was recognised, and it says so.
          const nothing = said.trim() === "" && generation !== "" && generation !== dismissedNow.current;
          setFailure((now) =>
            nothing && (now === null || now.surfaceGeneration !== generation)
              ? { surfaceGeneration: generation, message: "", noResult: true }
              : nothing
                ? now
                : null,
          );
        }),
      );
      stops.push(
        await bridge.follow("voice-input-processing", () => setEdited((now) => (now ? { ...now, revising: true } : now))),
      );
      // A polish of the turn's text: the floater says so while the polished words stream in.
      stops.push(
        await bridge.follow("polish-started", (p) => {
          if (isObject(p) && typeof p.surfaceGeneration === "string") setPolishing(p.surfaceGeneration);
        }),
      );
      for (const end of ["polish-done", "polish-error"])
        stops.push(
          await bridge.follow(end, (p) => {
            const generation = isObject(p) ? p.surfaceGeneration : undefined;
            setPolishing((now) => (now === generation ? null : now));
          }),
        );
      // An ask-anything question: from its stop its answer is coming, then it shows, or why not.
      stops.push(
        await bridge.follow("ask-anything-started", (p) => {
          if (!isObject(p) || typeof p.surfaceGeneration !== "string") return;
          setAsked({ surfaceGeneration: p.surfaceGeneration, mode: "answering", text: "" });
        }),
      );
      stops.push(
        await bridge.follow("ask-anything-done", (p) => {
          const done = readAskAnythingDone(p);
          if (!done) return;
          setVoiceInput(false);
          setAsked(done);
          // A hold refused while it was coming is answered now.
          setRefused(null);
          setFailure((now) => (now !== null && now.surfaceGeneration === done.surfaceGeneration ? null : now));
        }),
      );
      stops.push(
        await bridge.follow("ask-anything-error", (p) => {
          if (!isObject(p) || typeof p.surfaceGeneration !== "string") return;
          const generation = p.surfaceGeneration;
          const message = typeof p.message === "string" ? p.message : "";
          setVoiceInput(false);
          setAsked((now) => (now !== null && now.surfaceGeneration === generation ? null : now));
          setVoiceText((now) => (now === message ? "" : now));
          setFailure({ surfaceGeneration: generation, message, ask: true });
        }),
      );
      stops.push(
        await bridge.follow("voice-input-started", (p) => {
          setVoiceInput(true);
          if (isObject(p) && typeof p.surfaceGeneration === "string") setTurnGeneration(p.surfaceGeneration);
        }),
      );
      // Words were heard and made nothing (the event names no generation: the turn on the floater).
      stops.push(
        await bridge.follow("voice-input-no-result", () => {
          setVoiceInput(false);
          const generation = turnNow.current;
          if (generation === "" || generation === dismissedNow.current) return;
          setFailure((now) =>
            now !== null && now.surfaceGeneration === generation ? now : { surfaceGeneration: generation, message: "", noResult: true },
          );
        }),
      );
      stops.push(
        await bridge.follow("manual-delivery-ready", (p) => {
          const kept = readPendingResult(p);
          const failed = readUndeliveredResult(p);
          setUndelivered(failed);
          if (failed) setPendingNote("");
          const before = editedNow.current;
          setEdited(null);
          setPending((now) => {
            if (!kept) return null;
            // After an edit, whether the instruction changed it; a copy or a showing again of the
            // same result keeps what was said of it.
            if (before) return { ...kept, revised: kept.text !== before.text };
            const same = now && now.surfaceGeneration === kept.surfaceGeneration && now.text === kept.text;
            // The same result told again (a copy) keeps what was said of it; whether its keys
            // answer it is what the program says now.
            return same ? { ...kept, revised: now.revised } : kept;
          });
          setRefused(null);
          if (kept) setPendingNote("");
        }),
      );
      stops.push(
        await bridge.follow("voice-result-keys-released", (p) => {
          const generation = isObject(p) ? p.surfaceGeneration : undefined;
          setPending((now) => (now && now.surfaceGeneration === generation ? { ...now, keysHeld: false } : now));
        }),
      );
      // Each turn starts clean: nothing of the last one's text or failure is shown while it listens.
      stops.push(
        await bridge.follow("voice-input-starting", (p) => {
          const waiting = pendingNow.current;
          const generation = isObject(p) && typeof p.surfaceGeneration === "string" ? p.surfaceGeneration : "";
          const revision = isObject(p) && p.resultRevision === true;
          setEdited(
            revision
              ? { surfaceGeneration: generation, text: waiting?.text ?? editedNow.current?.text ?? "", revising: false }
              : null,
          );
          // The turn a continuation took is the one that starts once it is ready; a revision of
          // its waiting result goes where that result goes.
          const edits = waiting?.surfaceGeneration ?? editedNow.current?.surfaceGeneration;
          setBound((now) => {
            if (!now || now.surfaceGeneration === generation) return now;
            if (revision) return now.surfaceGeneration !== null && now.surfaceGeneration === edits ? { ...now, surfaceGeneration: generation } : null;
            return now.ready && now.surfaceGeneration === null ? { ...now, surfaceGeneration: generation } : null;
          });
          setTurnGeneration(generation);
          setVoiceInput(true);
          setPending(null);
          setUndelivered(null);
          setVoiceText("");
          setFailure(null);
          setAsked(null);
          setPolishing(null);
        }),
      );
      stops.push(
        await bridge.follow("voice-floater-dismissed", (p) => {
          const generation = isObject(p) && typeof p.surfaceGeneration === "string" ? p.surfaceGeneration : "";
          dismissedNow.current = generation;
          setBound((now) => (now && now.surfaceGeneration !== null && now.surfaceGeneration === generation ? null : now));
          setVoiceInput(false);
          setPending(null);
          setUndelivered(null);
          setEdited(null);
          setFailure(null);
          setAsked((now) => (now !== null && now.surfaceGeneration === generation ? null : now));
        }),
      );
      stops.push(
        await bridge.follow("voice-input-error", (p) => {
          const message = (p as { message?: string }).message ?? "";
          if (isResultWaitsNotice(message) || isAnswerComingNotice(message)) {
            setRefused({ message });
            return;
          }
          const generation = isObject(p) && typeof p.surfaceGeneration === "string" ? p.surfaceGeneration : "";
          setVoiceText(message);
          setFailure({ surfaceGeneration: generation, message });
          setVoiceInput(false);
        }),
      );
      const current = (await bridge.call("get_pet_floating_presentation")) as Presentation;
      setPresentation(current);
      // The feed before the page says it listens: the program shows approvals here from then on.
      let feedHeard = false;
      stops.push(
        await bridge.follow("pet-companion-feed-changed", (p) => {
          feedHeard = true;
          const next = readFeed(p);
          const before = feedIds.current;
          feedIds.current = new Set(next.map((e) => e.id));
          setFeed(next);
          const answers = before ? next.filter((e) => e.kind === "assistant_message" && !before.has(e.id)) : [];
          const newest = answers[answers.length - 1];
          if (newest) setFinished({ entry: newest, finishKey: newest.itemId });
        }),
      );
      const held = await bridge.call("rpc_call", { method: "pet.companion_feed", params: {} }).catch(() => null);
      if (!feedHeard && held !== null) {
        const loaded = readFeed(held);
        feedIds.current = new Set(loaded.map((e) => e.id));
        setFeed(loaded);
      }
      await ready();
    };
    void follow().catch(() => undefined);
    return () => stops.forEach((stop) => stop());
  }, [bridge, ready]);

  // The presentation's frame is drawn after the first animation frame that follows its render; the
  // second one starts once that frame has gone to the program. The window's new size may reach the
  // page after the presentation: each size it is drawn at is told, and the program waits for its own.
  useEffect(() => {
    let first = 0;
    let second = 0;
    const tell = () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
      first = requestAnimationFrame(() => {
        second = requestAnimationFrame(() => {
          const shown = { mode: presentation.mode, revision: presentation.revision, width: window.innerWidth, height: window.innerHeight };
          void presentationDrawn(shown).catch(() => undefined);
        });
      });
    };
    tell();
    window.addEventListener("resize", tell);
    return () => {
      window.removeEventListener("resize", tell);
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [presentation.mode, presentation.revision, presentationDrawn]);

  // A failure is told for a few seconds, as a result is, then the floater goes; a click (or
  // Escape) takes it away at once. While a result of another turn waits on the floater, only the
  // failure's line goes: the program's dismissal of the failed turn would hide the floater, and
  // the result with it, before the user chose.
  const dismissFailure = useCallback(
    (held: FloaterError, reason: "timeout" | "close_button" | "escape") => {
      setFailure((now) => (now === held ? null : now));
      setVoiceText((now) => (now === held.message ? "" : now));
      if (held.surfaceGeneration === "" || pendingNow.current !== null) return;
      void bridge
        .call("dismiss_voice_floater_lifecycle", { expectedSurfaceGeneration: held.surfaceGeneration, reason })
        .catch(() => undefined);
    },
    [bridge],
  );
  // The failure of the turn whose result waits is told with the result, not on its own.
  const failureOverPending =
    failure !== null && pending !== null && (failure.surfaceGeneration === "" || failure.surfaceGeneration === pending.surfaceGeneration);
  const lingering = failure !== null && !failureOverPending ? failure : null;
  useEffect(() => {
    if (lingering === null) return;
    const failure = lingering;
    const timer = setTimeout(() => dismissFailure(failure, "timeout"), errorLinger);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && dismissFailure(failure, "escape");
    window.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey);
    };
  }, [lingering, dismissFailure, errorLinger]);

  // A question's outcome is told for its few seconds (an answer long enough to be read), then the
  // floater goes; a click or Escape takes it away at once. While the answer is coming nothing ends it
  // here: the program's own Escape cancels the question.
  const dismissAsked = useCallback(
    (held: AskedQuestion, reason: "timeout" | "close_button" | "escape") => {
      setAsked((now) => (now === held ? null : now));
      void bridge
        .call("dismiss_voice_floater_lifecycle", { expectedSurfaceGeneration: held.surfaceGeneration, reason })
        .catch(() => undefined);
    },
    [bridge],
  );
  const told = asked !== null && asked.mode !== "answering" ? asked : null;
  useEffect(() => {
    if (told === null) return;
    const held = told;
    const timer = setTimeout(() => dismissAsked(held, "timeout"), held.mode === "invalid" ? errorLinger : answerLinger);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && dismissAsked(held, "escape");
    window.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("keydown", onKey);
    };
  }, [told, dismissAsked, errorLinger, answerLinger]);

  useEffect(() => {
    if (refused === null) return;
    const timer = setTimeout(() => setRefused((now) => (now === refused ? null : now)), errorLinger);
    return () => clearTimeout(timer);
  }, [refused, errorLinger]);

  // The window system moves the window and tells the program where the move ended, which snaps it.
  // A press becomes a drag only once the pointer has moved a few pixels with the button down: a
  // click is no move (asked of the window manager with the button already up, a move would take
  // the next click as its end, and that click would move the pet instead of reaching it).
  const startDrag = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    const from = { x: e.screenX, y: e.screenY };
    const stop = () => {
      window.removeEventListener("pointermove", moved);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
    };
    const moved = (m: PointerEvent) => {
      if (Math.max(Math.abs(m.screenX - from.x), Math.abs(m.screenY - from.y)) < dragThresholdPx) return;
      stop();
      void currentWindow.startDragging().catch(() => undefined);
    };
    window.addEventListener("pointermove", moved);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
  };

  // A choice ends the pending result on the floater once the program took it; a copy keeps it.
  // A choice on an undelivered result: its copy says what it did, its dismissal lets it go.
  const chooseUndelivered = async (choice: (typeof pendingChoices)[number], held: UndeliveredResult) => {
    try {
      const taken = await bridge.call(choice.command, { expectedSurfaceGeneration: held.surfaceGeneration });
      if (choice.name === "pendingCopy") {
        setPendingNote(taken === true ? texts.copied : texts.nothingToCopy);
        return;
      }
      setUndelivered((now) => (now === held ? null : now));
    } catch (e) {
      setPendingNote(e instanceof Error ? e.message : String(e));
    }
  };
  const choose = async (choice: (typeof pendingChoices)[number], held: PendingFloaterResult) => {
    try {
      const taken = await bridge.call(choice.command, { expectedSurfaceGeneration: held.surfaceGeneration });
      if (choice.name === "pendingCopy") {
        setPendingNote(taken === true ? texts.copied : texts.nothingToCopy);
        return;
      }
      setPending((now) => (now === held ? null : now));
      setFailure((now) => (now !== null && now.surfaceGeneration === held.surfaceGeneration ? null : now));
      setBound((now) => (now && now.surfaceGeneration === held.surfaceGeneration ? null : now));
    } catch (e) {
      setPendingNote(e instanceof Error ? e.message : String(e));
    }
  };

  const waiting = waitingEntries(feed).length;
  // Read when the panel opens and again while it stays open, so its clock stays current.
  useEffect(() => {
    if (presentation.mode !== "agent") return;
    let live = true;
    const read = () =>
      bridge
        .call("rpc_call", { method: "system.info", params: {} })
        .then((info) => live && setMachine(readMachineStatus(info)))
        .catch((e) => live && setMachine(commandErrorText(e)));
    void read();
    const timer = setInterval(() => void read(), machineStatusEveryMs);
    let minute: ReturnType<typeof setTimeout>;
    const atNextMinute = () => {
      minute = setTimeout(() => {
        void read();
        atNextMinute();
      }, untilNextMinuteRead(Date.now()));
    };
    atNextMinute();
    return () => {
      live = false;
      clearInterval(timer);
      clearTimeout(minute);
    };
  }, [bridge, presentation.mode]);
  const present = (mode: string, on: PanelSource | null = null) =>
    void bridge
      .call("set_pet_floating_presentation_mode", { mode })
      .then((p) => {
        setPresentation(p as Presentation);
        if (on && (p as Presentation).mode === "agent") setFinishSource(on);
      })
      .catch(() => undefined);

  // The agent panel is the pet's message box: while a panel the user opened shows, Escape
  // dismisses it from any window. A panel that opened by itself (a turn's answer, the program's
  // request) takes no key: an Escape meant for the window the user works in must reach it.
  // Each showing (a presentation revision) opens a session of its own with the program, which
  // takes Escape for that session and revision alone; the panel's end lets Escape go again.
  const escapeOwner = useRef<{ session: number; presentation: number } | null>(null);
  const openedByClick = useRef(false);
  useEffect(() => {
    if (presentation.mode !== "agent") {
      openedByClick.current = false;
      return;
    }
    if (!openedByClick.current) return;
    let live = true;
    let session: number | null = null;
    const revision = presentation.revision;
    const dismissible = (on: boolean, at: number) =>
      bridge.call("set_pet_message_box_escape_dismissible", {
        expectedSessionRevision: at,
        expectedPresentationRevision: revision,
        dismissible: on,
      });
    void (async () => {
      const opened = await bridge.call("begin_pet_message_box_escape_session");
      if (!live || typeof opened !== "number") return;
      session = opened;
      escapeOwner.current = { session: opened, presentation: revision };
      await dismissible(true, opened);
    })().catch(() => undefined);
    return () => {
      live = false;
      escapeOwner.current = null;
      if (session !== null) void dismissible(false, session).catch(() => undefined);
    };
  }, [bridge, presentation.mode, presentation.revision]);
  const presentNow = useRef(present);
  presentNow.current = present;
  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    void bridge
      .follow("pet-message-box-dismiss-requested", (p) => {
        const owner = escapeOwner.current;
        if (!isObject(p) || owner === null) return;
        if (p.sessionRevision === owner.session && p.presentationRevision === owner.presentation) presentNow.current("collapsed");
      })
      .then((s) => (live ? (stop = s) : s()))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, [bridge]);

  // What the window shows in place of the presentation, when anything.
  const covered = quickAsk !== null || pending !== null || edited !== null || keyflowRun !== null;
  // A turn that ends while the pet rests and neither a voice input nor a request is active opens
  // the panel on its answer.
  useEffect(() => {
    if (finished && !covered && presentation.mode === "collapsed" && !voiceInput && waiting === 0) present("agent", finished);
    // Decided once, when the turn ends.
  }, [finished]);
  useEffect(() => {
    if (presentation.mode !== "agent") setFinishSource(null);
  }, [presentation.mode]);
  // What the panel is on: the finished turn while its entry is still in the feed, else the session
  // of the newest entry.
  const finishShown = finishSource && feed.some((e) => e.id === finishSource.entry.id) ? finishSource : null;
  const sessionEntry = [...feed].reverse().find((e) => e.provider.trim() !== "" && e.sessionId.trim() !== "");
  const source = finishShown ?? (sessionEntry ? { entry: sessionEntry, finishKey: null } : null);
  const panelShown = !covered && presentation.mode === "agent";
  const wanted = panelShown && !voiceInput && source ? continuationKeys(source) : null;
  feedNow.current = feed;
  // How a press carries out the continuation the page armed: from "preparing" the hold answers that
  // agent; a failed or cancelled one goes nowhere.
  const continued = useCallback((keys: ContinuationKeys, status: string) => {
    if (status === "preparing" || status === "ready") {
      const entry = [...feedNow.current].reverse().find((e) => e.provider === keys.provider && e.sessionId === keys.sessionId);
      setBound((now) =>
        now && now.provider === keys.provider && now.surfaceGeneration === null
          ? { ...now, ready: now.ready || status === "ready" }
          : { provider: keys.provider, sessionTitle: entry?.sessionTitle ?? "", ready: status === "ready", surfaceGeneration: null },
      );
    } else if (status === "failed" || status === "armed") {
      setBound((now) => (now && now.surfaceGeneration === null ? null : now));
    }
  }, []);
  const offer = useCompletionContinuation(bridge, wanted, waiting === 0, presentation.mode !== "collapsed", localApi, continued);
  const agentWords = (to: AgentBound) => ({
    agent: agentName(to.provider),
    project: sessionTitleWords(to.sessionTitle, pageTexts[locale].waitingEntry),
  });
  // With several sessions in the feed the offer names the one a hold answers.
  const sessionsShown = new Set(feed.filter((e) => e.provider.trim() !== "" && e.sessionId.trim() !== "").map((e) => `${e.provider}:${e.sessionId}`));
  const offerTo =
    source && sessionsShown.size > 1 ? agentWords({ provider: source.entry.provider, sessionTitle: source.entry.sessionTitle, ready: false, surfaceGeneration: null }) : null;
  const answering = bound && (bound.surfaceGeneration === null || bound.surfaceGeneration === turnGeneration) ? agentWords(bound) : null;
  const boundFor = (generation: string) => (bound && bound.surfaceGeneration === generation ? agentWords(bound) : null);
  const failureWords = (held: FloaterError) =>
    held.noResult
      ? pageTexts[locale].voice.phases["no-result"]
      : held.ask
        ? askAnythingFailure(held.message, locale).lead
        : (floaterLead(held.message, locale) ?? held.message);
  // An answer the program gives in its own words: the profile's update is said in the page's.
  const answerWords = (text: string) => (text.trim() === pageTexts.zh.companion.ask.profileUpdated ? texts.ask.profileUpdated : text);

  if (quickAsk !== null) {
    return (
      <div className="companion companion-quick-ask" data-mode="screenshot">
        <ScreenshotQuickAsk key={quickAsk} bridge={bridge} captureId={quickAsk} onClosed={quickAskClosed} />
      </div>
    );
  }

  return (
    <div className="companion" data-mode={presentation.mode} data-revision={presentation.revision}>
      {edited && !pending ? (
        <div className="companion-voice companion-pending companion-editing" data-surface-generation={edited.surfaceGeneration}>
          {boundFor(edited.surfaceGeneration) && (
            <p className="companion-pending-destination">
              {pageTexts[locale].pendingResult.toAgent(boundFor(edited.surfaceGeneration)!.agent, boundFor(edited.surfaceGeneration)!.project)}
            </p>
          )}
          <p className="companion-editing-prompt" role="status">
            {edited.revising ? pageTexts[locale].pendingResult.revising : pageTexts[locale].pendingResult.editPrompt}
          </p>
          <p className="companion-pending-text">{edited.text}</p>
          {voiceText && <p className="companion-editing-instruction">{voiceText}</p>}
        </div>
      ) : pending ? (
        <div className="companion-voice companion-pending" data-surface-generation={pending.surfaceGeneration}>
          <PendingNotices generation={pending.surfaceGeneration}>
          {boundFor(pending.surfaceGeneration) && (
            <p className="companion-pending-destination">
              {pageTexts[locale].pendingResult.toAgent(boundFor(pending.surfaceGeneration)!.agent, boundFor(pending.surfaceGeneration)!.project)}
            </p>
          )}
          {failureOverPending && failure && (
            <p className="companion-pending-reason" role="status">
              {floaterLead(failure.message, locale) ?? failure.message}
            </p>
          )}
          {lingering && (
            <p
              className="companion-pending-failure"
              role="alert"
              data-surface-generation={lingering.surfaceGeneration}
              onClick={() => dismissFailure(lingering, "close_button")}
            >
              {failureWords(lingering)}
            </p>
          )}
          {refused && (
            <p className="companion-pending-refused" role="alert" onClick={() => setRefused(null)}>
              {floaterLead(refused.message, locale)}
            </p>
          )}
          {pending.revised && !failureOverPending && (
            <p className="companion-pending-revised" role="status">
              {pageTexts[locale].pendingResult.revised}
            </p>
          )}
          </PendingNotices>
          <p className="companion-pending-text">{pending.text}</p>
          <div className="companion-pending-choices">
            {pendingChoices.map((c) => (
              <button key={c.name} type="button" name={c.name} onClick={() => void choose(c, pending)}>
                {pageTexts[locale].pendingResult[c.words]}
              </button>
            ))}
          </div>
          <p className="companion-pending-hint">
            {pending.keysHeld
              ? boundFor(pending.surfaceGeneration)
                ? pageTexts[locale].pendingResult.agentKeysHint(boundFor(pending.surfaceGeneration)!.agent)
                : pageTexts[locale].pendingResult.keysHint
              : // Enter and Escape went back to the user's window: what inserts it now.
                pageTexts[locale].pendingResult.keysGivenBackHint(pageTexts[locale].pendingResult.insert)}
          </p>
          {pendingNote && <p className="companion-pending-note">{pendingNote}</p>}
        </div>
      ) : undelivered ? (
        <div className="companion-voice companion-pending companion-undelivered" data-surface-generation={undelivered.surfaceGeneration}>
          <p className="companion-pending-reason" role="alert">
            {undelivered.maybeTyped
              ? pageTexts[locale].pendingResult.maybeNotTyped(undelivered.copied)
              : pageTexts[locale].pendingResult.notTyped(undelivered.copied)}
          </p>
          <p className="companion-pending-text">{undelivered.text}</p>
          <div className="companion-pending-choices">
            {undeliveredChoices.map((c) => (
              <button key={c.name} type="button" name={c.name} onClick={() => void chooseUndelivered(c, undelivered)}>
                {pageTexts[locale].pendingResult[c.words]}
              </button>
            ))}
          </div>
          {pendingNote && <p className="companion-pending-note">{pendingNote}</p>}
        </div>
      ) : keyflowRun ? (
        <KeyflowRunPanel bridge={bridge} run={keyflowRun} texts={texts} />
      ) : presentation.mode === "voice" && failure !== null ? (
        <div
          className="companion-voice companion-failure"
          role="alert"
          data-surface-generation={failure.surfaceGeneration}
          onClick={() => dismissFailure(failure, "close_button")}
        >
          {failure.noResult ? (
            <p className="companion-failure-lead companion-no-result">{failureWords(failure)}</p>
          ) : failure.ask ? (
            <>
              <p className="companion-failure-lead">{failureWords(failure)}</p>
              {askAnythingFailure(failure.message, locale).detail !== null && (
                <p className="companion-failure-detail">{askAnythingFailure(failure.message, locale).detail}</p>
              )}
            </>
          ) : floaterLead(failure.message, locale) !== null && floaterLead(failure.message, locale) !== failure.message ? (
            <>
              <p className="companion-failure-lead">{floaterLead(failure.message, locale)}</p>
              {/* The program's own text only where it is in the page's language, as the Voice
                  section shows it: in the other language it only repeats the lead. */}
              {floaterDetail(failure.message, locale) !== null && (
                <p className="companion-failure-detail">{floaterDetail(failure.message, locale)}</p>
              )}
            </>
          ) : (
            failure.message
          )}
        </div>
      ) : presentation.mode === "voice" && asked !== null ? (
        <div
          className="companion-voice companion-ask"
          aria-live="polite"
          data-ask={asked.mode}
          data-surface-generation={asked.surfaceGeneration}
          onClick={told ? () => dismissAsked(told, "close_button") : undefined}
        >
          {refused && (
            <p className="companion-pending-refused" role="alert">
              {floaterLead(refused.message, locale)}
            </p>
          )}
          {voiceText.trim() !== "" && asked.mode !== "invalid" && <p className="companion-ask-question">{voiceText}</p>}
          {asked.mode === "answering" ? (
            <p className="companion-ask-status" role="status">
              {texts.ask.answering}
            </p>
          ) : asked.mode === "invalid" ? (
            <p className="companion-ask-status companion-no-result">{texts.ask.nothingAsked}</p>
          ) : (
            <>
              {asked.mode === "voice_inbox" && <p className="companion-ask-status">{texts.ask.saved}</p>}
              <p className="companion-ask-answer">{answerWords(asked.text)}</p>
            </>
          )}
        </div>
      ) : presentation.mode === "voice" ? (
        <div className="companion-voice" aria-live="polite">
          {pack && <PetSprite pack={pack} state="listening" frameMs={frameMs} />}
          {answering && <p className="companion-answering">{texts.answering(answering.agent, answering.project)}</p>}
          {polishing !== null && polishing === turnGeneration && (
            <p className="companion-polishing" role="status">
              {pageTexts[locale].llm.polishing}
            </p>
          )}
          {voiceText || texts.listening}
        </div>
      ) : presentation.mode === "agent" ? (
        <div className="companion-voice companion-agent">
          <div className="companion-agent-head">
            <span>{waiting > 0 ? texts.waiting(waiting) : texts.agents}</span>
            {machine && <span className="companion-machine">{machine}</span>}
            <button type="button" name="collapse" onClick={() => present("collapsed")}>
              {texts.close}
            </button>
          </div>
          {answering && bound?.surfaceGeneration === null ? (
            <p className="companion-answering">{texts.answering(answering.agent, answering.project)}</p>
          ) : (
            <ContinuationOffer bridge={bridge} offer={offer} texts={texts} to={offerTo} />
          )}
          <CompanionFeed
            feed={feed}
            bridge={bridge}
            sourceId={finishShown?.entry.id}
            texts={pageTexts[locale].waitingEntry}
          />
        </div>
      ) : (
        <div
          className={pack ? "companion-pet companion-pet-drawn" : "companion-pet"}
          role="img"
          aria-label={pack ? pack.name : texts.pet}
          data-waiting={waiting > 0 ? "true" : undefined}
          onPointerDown={startDrag}
        >
          {pack && <PetSprite pack={pack} state={waiting > 0 ? "pending" : activity} frameMs={frameMs} />}
          {waiting > 0 && (
            <button
              type="button"
              name="openWaiting"
              className="companion-pet-waiting"
              aria-label={texts.waiting(waiting)}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={() => {
                openedByClick.current = true;
                present("agent");
              }}
            >
              {waiting}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
