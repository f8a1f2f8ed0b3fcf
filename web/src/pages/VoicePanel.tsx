import { useEffect, useRef, useState } from "react";
import { accountChangedEvent } from "./AccountPanel";
import { askAnythingFailure, nativeTextDetail, nativeTextWords, useLocale, useTexts, voiceFailureKind, type Locale, type PageTexts } from "../lib/texts";
import { commandErrorText, isObject, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { LabelledRow, SectionHeading, StateBadge } from "./sectionParts";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";

// The voice engine and the voice turns, as native code reports them: the engine's status with its
// failure text and a retry, and the state of the current or last turn from the "voice-input-*"
// events. A turn of a signed-out user fails with the account's text; the section says so and
// points at the Account section.

export type VoiceBridge = SectionBridge;
export const nativeVoiceBridge: VoiceBridge = nativeSectionBridge;

export interface VoiceEngineStatus {
  status: "unknown" | "loading" | "ready" | "error";
  message: string | null;
}

export type TurnPhase =
  | "idle"
  | "starting"
  | "recording"
  | "processing"
  | "waiting"
  | "done"
  | "error"
  | "no-result"
  | "undelivered"
  // An ask-anything question: answered on the floater, or saved, or why not.
  | "answering"
  | "answered"
  | "saved"
  | "nothing-asked"
  | "ask-failed";

export interface VoiceTurn {
  phase: TurnPhase;
  level: number | null;
  text: string;
  delivered: number | null; // characters of the finished text
  committed: boolean;
  error: string | null;
  // A turn not typed into the window: whether its text was put on the clipboard, and whether the
  // window fetched it and showed no sign of it, so that it may be there all the same.
  copied?: boolean;
  maybeTyped?: boolean;
}

export const voiceEngineServiceId = "voice_engine";
const idleTurn: VoiceTurn = { phase: "idle", level: null, text: "", delivered: null, committed: false, error: null };

const engineStates: VoiceEngineStatus["status"][] = ["unknown", "loading", "ready", "error"];

function readEngineStatus(value: unknown): VoiceEngineStatus | null {
  if (!isObject(value) || typeof value.status !== "string" || !engineStates.includes(value.status as VoiceEngineStatus["status"])) return null;
  return {
    status: value.status as VoiceEngineStatus["status"],
    message: typeof value.message === "string" ? value.message : null,
  };
}

// The line that heads the turn: its phase, except a press whose keyflow was deleted, which says so
// rather than that a voice input failed (it ran no voice input at all), and a paste the window
// fetched without a sign of it, which may have been typed after all.
export function turnHead(turn: VoiceTurn, words: PageTexts["voice"]): string {
  if (turn.phase === "error" && turn.error !== null && voiceFailureKind(turn.error) === "keyflowMissing")
    return words.keyflowDeleted;
  if (turn.phase === "undelivered" && turn.maybeTyped === true) return words.maybeUndelivered;
  return words.phases[turn.phase];
}

// A failure is told for a few seconds, as long as the floater tells it, then the section is idle.
export const failureLingerMs = 4000;

// The launcher buttons: each starts its voice action as one tap on a shortcut would.
export const launcherActions = ["voice_input", "translate", "smart_assistant", "ask_codex", "ask_claude"] as const;

// Characters as a person counts them, not UTF-16 units.
const characters = (text: string) => [...text].length;

// Words as the statistics count them: each CJK character is a word, and so is each run of other
// letters or digits between spaces and punctuation.
export function wordCount(text: string): number {
  const cjk = text.match(/[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af\uf900-\ufaff]/g)?.length ?? 0;
  const rest = text
    .replace(/[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af\uf900-\ufaff]/g, " ")
    .split(/[^\p{L}\p{N}'’_-]+/u)
    .filter((w) => /[\p{L}\p{N}]/u.test(w)).length;
  return cjk + rest;
}

// One finished voice session as the statistics keep it ("activity.recordVoiceSession").
export interface RecordedVoiceSession {
  startedAt: string;
  endedAt: string;
  durationMs: number;
  wordCount: number;
  sourceWindow: string;
  recognizedText: string;
}

export function VoicePanel({
  bridge = nativeVoiceBridge,
  localApi = nativeLocalApiBridge,
  now = () => new Date(),
  onShowAccount,
  failureLinger = failureLingerMs,
}: {
  bridge?: VoiceBridge;
  localApi?: LocalApiBridge;
  now?: () => Date;
  onShowAccount?: () => void;
  // How long a turn's failure stays told (a test shortens it).
  failureLinger?: number;
}) {
  const locale = useLocale();
  const words = useTexts().voice;
  const [engine, setEngine] = useState<VoiceEngineStatus | null>(null);
  const [engineError, setEngineError] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [turn, setTurn] = useState<VoiceTurn>(idleTurn);
  // The turn as last drawn, for the events that tell something over it.
  const shown = useRef<VoiceTurn>(turn);
  shown.current = turn;
  // A notice that ends no turn, told over the turn shown when it came: it goes after a few
  // seconds, or once that turn moves on.
  const [notice, setNotice] = useState<{ message: string; over: VoiceTurn } | null>(null);
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  const [launchNote, setLaunchNote] = useState<string | null>(null);
  // The active speech recognition model, as read at load and then as the program changes it; none
  // until read (a page without the local API never reads it).
  const [speechModel, setSpeechModel] = useState<{ asr: string | null } | null>(null);
  // Whether the running turn is the one Dictate started here. Dictate is a press-to-start,
  // press-again-to-stop action, so its own turn is stopped by the same press; a turn a held
  // shortcut started belongs to that shortcut, which ends it.
  const [startedHere, setStartedHere] = useState(false);
  // When the running session began to record; taken by the first end that brings text, so each
  // session is counted once (the main page alone sends it: the floater's page does not).
  const sessionStart = useRef<Date | null>(null);
  // When the running session's final text came, where it then waited on the floater for the user:
  // the session lasted until its text, not until the user took it.
  const finalTextAt = useRef<Date | null>(null);
  // Whether the running recording is an instruction to revise the waiting result
  // ("voice-input-starting" with `resultRevision`). It is no session of its own: the session is
  // the one whose result waits, counted once when its text is delivered, with the words delivered.
  const revising = useRef(false);
  // The surface generation of the ask-anything question whose outcome the section shows: the
  // floater's own end of it that follows tells nothing more.
  const asked = useRef<string | null>(null);
  const recordSession = (p: Record<string, unknown>, finished: string) => {
    const started = sessionStart.current;
    const ended = finalTextAt.current ?? now();
    sessionStart.current = null;
    finalTextAt.current = null;
    if (started === null || finished.trim() === "") return;
    const session: RecordedVoiceSession = {
      startedAt: started.toISOString(),
      endedAt: ended.toISOString(),
      durationMs: Math.max(0, ended.getTime() - started.getTime()),
      wordCount: wordCount(finished),
      sourceWindow: typeof p.sourceWindow === "string" ? p.sourceWindow : "",
      recognizedText: finished,
    };
    localApi.call("activity.recordVoiceSession", session).catch(() => undefined);
  };

  const readEngine = async () => {
    try {
      const status = readEngineStatus(await bridge.call("get_voice_engine_status"));
      if (status) setEngine(status);
      setEngineError(null);
    } catch (e) {
      setEngineError(commandErrorText(e));
    }
  };

  useEffect(() => {
    let live = true;
    localApi
      .call("models.getActive")
      .then((models) => live && isObject(models) && setSpeechModel((now) => now ?? { asr: typeof models.asr === "string" ? models.asr : null }))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [localApi]);

  useEffect(() => {
    void readEngine();
    bridge
      .call("get_orvane_account_state")
      .then((state) => isObject(state) && typeof state.authenticated === "boolean" && setSignedIn(state.authenticated))
      .catch(() => undefined);
  }, [bridge]);

  const text = (p: Record<string, unknown>) => (typeof p.text === "string" ? p.text : "");
  useFollow(
    bridge,
    {
      "startup-service-changed": (p) => {
        if (isObject(p) && p.id === voiceEngineServiceId) void readEngine();
      },
      "voice-engine-status": (p) => {
        const status = readEngineStatus(p);
        if (status) setEngine(status);
      },
      [accountChangedEvent]: (p) => {
        if (isObject(p) && typeof p.authenticated === "boolean") setSignedIn(p.authenticated);
      },
      "voice-input-starting": (p) => {
        revising.current = isObject(p) && p.resultRevision === true;
        asked.current = null;
        setTurn({ ...idleTurn, phase: "starting" });
      },
      "voice-input-started": () => {
        if (!revising.current) {
          sessionStart.current = now();
          finalTextAt.current = null;
        }
        setTurn({ ...idleTurn, phase: "recording" });
      },
      // A level measured just before the recording ended can arrive after the turn's next phase:
      // it shows on a turn still starting or recording, and never takes an ended one back to
      // listening.
      "voice-input-level": (p) =>
        setTurn((t) =>
          t.phase === "starting" || t.phase === "recording"
            ? { ...t, phase: "recording", level: isObject(p) && typeof p.level === "number" ? p.level : null }
            : t,
        ),
      "voice-input-partial": (p) => isObject(p) && setTurn((t) => ({ ...t, text: text(p) })),
      "voice-input-processing": () => setTurn((t) => ({ ...t, phase: "processing", level: null })),
      "voice-input-done": (p) => {
        if (!isObject(p)) return;
        const finished = text(p);
        // A revision put in the waiting result's place ends nothing: the result still waits.
        if (!revising.current || p.committedToTarget === true) {
          revising.current = false;
          recordSession(p, finished);
        }
        if (asked.current !== null && p.surfaceGeneration === asked.current) return;
        // A failed delivery told first keeps its word: the turn was not typed, and its text is
        // where that said.
        setTurn((t) =>
          t.phase === "undelivered" && p.committedToTarget !== true
            ? t
            : {
                ...idleTurn,
                phase: finished.trim() === "" ? "no-result" : "done",
                text: finished,
                delivered: characters(finished),
                committed: p.committedToTarget === true,
              },
        );
      },
      // A result kept for the user's choice ends the session's speaking time.
      // It also shows the result as waiting on the floater, for the user's Insert, Copy or Dismiss;
      // once none waits, the turn is over.
      // A delivery that failed keeps its text for copy: the turn says it was not typed, and where
      // the text is.
      "manual-delivery-ready": (p) => {
        const waits = isObject(p) && p.confirmable === true && typeof p.text === "string";
        const failed = isObject(p) && p.deliveryStatus === "failed" && typeof p.text === "string";
        if (waits && sessionStart.current !== null && finalTextAt.current === null) finalTextAt.current = now();
        setTurn((t) =>
          waits
            ? { ...idleTurn, phase: "waiting", text: text(p) }
            : failed
              ? {
                  ...idleTurn,
                  phase: "undelivered",
                  text: text(p),
                  copied: p.copiedToClipboard === true,
                  maybeTyped: p.mayHaveBeenTyped === true,
                }
              : t.phase === "waiting"
                ? { ...idleTurn, phase: "done" }
                : t,
        );
      },
      "voice-input-error": (p) => {
        const message = isObject(p) && typeof p.message === "string" ? p.message : words.turnFailed;
        // A hold refused because a result waits or an answer is coming, and a failure told over a
        // result that waits (a spoken revision that failed, a polish whose plain text is kept),
        // end no turn: the section goes on showing the turn as it was, the notice passing above it.
        const refused = voiceFailureKind(message);
        if (refused === "resultWaits" || refused === "answerComing" || shown.current.phase === "waiting") {
          setNotice({ message, over: shown.current });
          return;
        }
        // A failure the turn's kept result outlived does not end the session: the result is still
        // the user's to insert.
        if (finalTextAt.current === null) sessionStart.current = null;
        // The failure of a hold that never started (refused at once) belongs to no turn shown so
        // far: the words of an earlier turn do not go with it.
        setTurn((t) => ({
          ...(t.phase === "starting" || t.phase === "recording" || t.phase === "processing" || t.phase === "waiting"
            ? t
            : idleTurn),
          phase: "error",
          level: null,
          error: message,
        }));
      },
      "voice-input-no-result": () => setTurn({ ...idleTurn, phase: "no-result" }),
      "active-models-changed": (p) => isObject(p) && setSpeechModel({ asr: typeof p.asr === "string" ? p.asr : null }),
      // An ask-anything question, from its stop: the question heard stays until its answer.
      "ask-anything-started": (p) => {
        if (!isObject(p) || typeof p.surfaceGeneration !== "string") return;
        asked.current = p.surfaceGeneration;
        setTurn((t) => ({ ...t, phase: "answering", level: null }));
      },
      "ask-anything-done": (p) => {
        if (!isObject(p) || typeof p.surfaceGeneration !== "string") return;
        asked.current = p.surfaceGeneration;
        const phase: TurnPhase = p.mode === "voice_inbox" ? "saved" : p.mode === "invalid" ? "nothing-asked" : "answered";
        setTurn({ ...idleTurn, phase, text: phase === "nothing-asked" ? "" : text(p) });
      },
      "ask-anything-error": (p) => {
        if (!isObject(p)) return;
        if (typeof p.surfaceGeneration === "string") asked.current = p.surfaceGeneration;
        setTurn((t) => ({ ...t, phase: "ask-failed", level: null, text: "", error: typeof p.message === "string" ? p.message : words.turnFailed }));
      },
      // A dismissed result waits no more.
      "voice-floater-dismissed": () => setTurn((t) => (t.phase === "waiting" ? { ...idleTurn, phase: "done" } : t)),
    },
    setEngineError,
    [],
  );

  const retry = async () => {
    setRetrying(true);
    setEngineError(null);
    try {
      await bridge.call("init_voice_engine");
      await readEngine();
    } catch (e) {
      setEngineError(commandErrorText(e));
    } finally {
      setRetrying(false);
    }
  };

  const launch = async (action: string) => {
    setLaunchNote(null);
    try {
      const answer = await bridge.call("activate_launcher_voice_action", { action });
      if (isObject(answer) && answer.accepted === false) setLaunchNote(words.tapTaken);
      else if (action === "voice_input") setStartedHere(true);
    } catch (e) {
      setLaunchNote(commandErrorText(e));
    }
  };

  // The second press of Dictate: the turn stops and its text is typed, as a second tap of the
  // shortcut would.
  const stop = async () => {
    setLaunchNote(null);
    setStartedHere(false);
    try {
      await bridge.call("activate_launcher_voice_action", { action: "voice_input" });
    } catch (e) {
      setLaunchNote(commandErrorText(e));
    }
  };

  const engineState = engine?.status ?? "loading";
  // What the next turn would meet: a ready engine is not enough without an account, and a turn
  // that just failed says more than the engine's start did.
  const readiness =
    engine === null || engine.status !== "ready"
      ? null
      : signedIn === false
        ? "signed-out"
        : turn.phase === "error"
          ? "last-turn-failed"
          : "ready";
  // A failure goes after a few seconds; a turn begun meanwhile is left as it is.
  useEffect(() => {
    if (turn.phase !== "error") return;
    const failed = turn;
    const timer = window.setTimeout(() => setTurn((t) => (t === failed ? idleTurn : t)), failureLinger);
    return () => window.clearTimeout(timer);
  }, [turn, failureLinger]);
  useEffect(() => {
    if (notice === null) return;
    const told = notice;
    const timer = window.setTimeout(() => setNotice((n) => (n === told ? null : n)), failureLinger);
    return () => window.clearTimeout(timer);
  }, [notice, failureLinger]);
  const passing = notice !== null && notice.over === turn ? notice.message : null;
  const running = turn.phase === "starting" || turn.phase === "recording";
  useEffect(() => {
    if (!running && turn.phase !== "idle") setStartedHere(false);
  }, [running, turn.phase]);
  const badgeTone =
    readiness === "ready"
      ? "ok"
      : readiness !== null || engine?.status === "error"
        ? "warn"
        : engine?.status === "unknown"
          ? "none"
          : "wait";
  return (
    <section className="voice-panel page-section" aria-label={words.heading} data-engine={engine?.status ?? "reading"} data-turn={turn.phase}
      data-readiness={readiness ?? ""}>
      <SectionHeading>{words.heading}</SectionHeading>
      <LabelledRow label={words.engine} labelId="voice-engine-label">
        <StateBadge className="voice-engine-status" tone={badgeTone} labelledBy="voice-engine-label">
          {engine === null ? words.reading : readiness === null ? words.engineStates[engineState] : words.readiness[readiness]}
        </StateBadge>
        {(engine === null ? engineError !== null : engine.status !== "ready" && engine.status !== "loading") && (
          <button type="button" name="retry" disabled={retrying} onClick={() => void retry()}>
            {engine?.status === "unknown" ? words.start : words.retry}
          </button>
        )}
      </LabelledRow>
      {engine?.message && <p className="voice-engine-message section-error">{engine.message}</p>}
      {speechModel !== null && (
        <LabelledRow label={words.speechModel}>
          <span className="voice-speech-model">{speechModel.asr ?? words.noSpeechModel}</span>
        </LabelledRow>
      )}
      {engineError !== null && (
        <p className="voice-engine-error section-error" role="alert">
          {engineError}
        </p>
      )}
      <div className="section-row voice-launcher" role="group" aria-label={words.launcherLabel}>
        {launcherActions.map((action) =>
          action === "voice_input" && running ? (
            <button
              key={action}
              type="button"
              name="stopVoice"
              disabled={!startedHere}
              title={startedHere ? undefined : words.stopWithShortcut}
              onClick={() => void stop()}
            >
              {words.stop}
            </button>
          ) : (
            <button key={action} type="button" name={`launch-${action}`} disabled={running} onClick={() => void launch(action)}>
              {words.launchers[action]}
            </button>
          ),
        )}
      </div>
      {launchNote !== null && <p className="voice-launch-note section-error">{launchNote}</p>}
      <p className="voice-shortcut-note">{words.shortcutNote}</p>
      <h3>{words.turnHeading}</h3>
      <div className="voice-turn" role="status" aria-live="polite">
        <p className="voice-turn-state">{turnHead(turn, words)}</p>
        {turn.phase === "recording" && turn.level !== null && (
          <meter className="voice-level" aria-label={words.level} min={0} max={1} value={turn.level} />
        )}
        {turn.text !== "" && turn.phase !== "done" && <p className="voice-turn-text">{turn.text}</p>}
        {turn.phase === "undelivered" && <p className="voice-turn-undelivered">{words.undeliveredWhere(turn.copied === true)}</p>}
        {turn.phase === "done" && turn.delivered !== null && (
          <p className="voice-turn-delivered">
            {turn.committed ? words.delivered(turn.delivered) : words.notDelivered(turn.delivered)}
          </p>
        )}
      </div>
      {turn.error !== null && turn.phase === "ask-failed" && (
        <div className="voice-turn-error section-error" role="alert">
          <p>{askAnythingFailure(turn.error, locale).lead}</p>
          {askAnythingFailure(turn.error, locale).detail !== null && (
            <p className="section-fine">{askAnythingFailure(turn.error, locale).detail}</p>
          )}
        </div>
      )}
      {turn.error !== null && turn.phase === "error" && <TurnFailure className="voice-turn-error" text={turn.error} locale={locale} />}
      {passing !== null && <TurnFailure className="voice-turn-notice" text={passing} locale={locale} />}
      {signedIn === false && (
        <p className="voice-signed-out">
          {words.needsAccount}{" "}
          <button type="button" name="showAccount" onClick={() => onShowAccount?.()}>
            {words.signIn}
          </button>
        </p>
      )}
    </section>
  );
}

// A native failure text in the page's words, the text itself below them where it is in the page's
// language.
function TurnFailure({ className, text, locale }: { className: string; text: string; locale: Locale }) {
  const lead = nativeTextWords(text, locale);
  return (
    <div className={`${className} section-error`} role="alert">
      {lead !== null && <p>{lead}</p>}
      {nativeTextDetail(text, locale) !== null && <p className={lead !== null ? "section-fine" : undefined}>{text}</p>}
    </div>
  );
}
