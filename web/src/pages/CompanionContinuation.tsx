import { useEffect, useRef, useState } from "react";
import { integrationsChangedEvent, isObject, type SectionBridge } from "./sectionBridge";
import type { LocalApiBridge } from "./SettingsPanel";
import type { FeedEntry } from "./CompanionFeed";
import { pageTexts, type PageTexts } from "../lib/texts";

// A voice reply to the agent the agent panel is on: while the program holds it armed, the next press
// of the Voice coding shortcut speaks into that agent session instead of dictating. The page names
// the continuation by keys it derives itself, arms it only while nothing else has the user's voice
// or attention, and clears it as soon as what it was armed for is no longer in front of the user.
// The program tells how a press carried it out ("completion-continuation-state"); a state for any
// other keys belongs to a continuation this page has already left.

export interface ContinuationKeys {
  completionKey: string;
  feedItemId: string;
  provider: string;
  sessionId: string;
  surfaceGeneration: string;
}

// What the agent panel is on: the finished turn's entry it opened itself on, with the key of that
// finish, or (finishKey null) an entry of the session it shows.
export interface PanelSource {
  entry: FeedEntry;
  finishKey: string | null;
}

// The keys of the continuation for what the panel is on, or null when a text it needs is blank.
export function continuationKeys({ entry, finishKey }: PanelSource): ContinuationKeys | null {
  const reply = `session-reply:${entry.provider}:${entry.sessionId}`;
  const keys =
    finishKey !== null
      ? {
          completionKey: finishKey,
          feedItemId: entry.id,
          provider: entry.provider,
          sessionId: entry.sessionId,
          surfaceGeneration: [finishKey, entry.id, String(entry.timestampMs)].join(":"),
        }
      : { completionKey: reply, feedItemId: reply, provider: entry.provider, sessionId: entry.sessionId, surfaceGeneration: reply };
  return Object.values(keys).every((t) => t.trim() !== "") ? keys : null;
}

export const continuationStateEvent = "completion-continuation-state";
export const shortcutChangedEvent = "shortcut-changed";

// The terminal integrations switched off now, by id, with the name each is shown by.
async function switchedOffIntegrations(integrations: LocalApiBridge): Promise<Map<string, string>> {
  const config = await integrations.call("agentIntegrations.getConfig");
  const listed = isObject(config) && Array.isArray(config.terminalIntegrations) ? config.terminalIntegrations : [];
  return new Map(
    listed
      .filter(isObject)
      .filter((t) => t.enabled !== true && typeof t.integrationId === "string")
      .map((t) => [String(t.integrationId), typeof t.displayName === "string" && t.displayName ? t.displayName : String(t.integrationId)]),
  );
}

// The terminal integration a session is reached through, as its location reads now: the tmux or
// cmux it runs in, or the terminal application of its window by its name; null when the program
// knows of none.
async function integrationOf(bridge: SectionBridge, keys: ContinuationKeys): Promise<string | null> {
  const target = await bridge.call("resolve_session_location_target", { provider: keys.provider, sessionId: keys.sessionId });
  const backend = isObject(target) && isObject(target.backend) ? target.backend : null;
  if (!backend) return null;
  if (backend.kind === "tmux" || backend.kind === "cmux") return backend.kind;
  const app = isObject(backend.carrierApp) && typeof backend.carrierApp.displayName === "string" ? backend.carrierApp.displayName : "";
  const known: Record<string, string> = { wezterm: "wezterm", iterm2: "iterm2" };
  return known[app.replace(/\s+/g, "").toLowerCase()] ?? null;
}
export const voiceContinuationHint = pageTexts.en.companion.continueByVoice;
export const setupRequiredHint = pageTexts.en.companion.setupRequired;

interface Held {
  keys: ContinuationKeys;
  // The program stored it (so leaving it has something to clear).
  armed: boolean;
  vibeCodingEnabled: boolean;
  // The Voice coding shortcut starts on a press (and ends on the next) rather than on a hold.
  pressed?: boolean;
  status: string;
  outcome: string | null;
  // When the arm that stored it was sent (the page's clock) and how long the program keeps it
  // from then: the page arms it again well before it lapses, for as long as it offers it.
  armedAt?: number;
  lifetimeMs?: number;
}

// The program lets a continuation lapse `lifetimeMs` after it was armed and tells nobody: the page
// arms it again at half its life while it offers it, and stops offering it once it cannot.
const rearmShare = 0.5;

const sameKeys = (a: ContinuationKeys | null, b: ContinuationKeys | null) =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.completionKey === b.completionKey &&
    a.feedItemId === b.feedItemId &&
    a.provider === b.provider &&
    a.sessionId === b.sessionId &&
    a.surfaceGeneration === b.surfaceGeneration);

const sessionOf = (keys: ContinuationKeys) => `${keys.provider}:${keys.sessionId}`;

// `wanted`: the continuation the panel is on now, or null when none may be held (voice input
// active, the panel left). `mayArm`: whether a new one may be armed (no approval waits). `open`:
// the panel is open, or covered by the floater for a moment. `integrations`: where the stored
// terminal integrations are read. `onState` hears how a press carries out the continuation the page
// armed last, also once the page has let go of it: the press that takes it starts voice input,
// which clears it on the page while the program goes on.
export function useCompletionContinuation(
  bridge: SectionBridge,
  wanted: ContinuationKeys | null,
  mayArm: boolean,
  open = true,
  integrations?: LocalApiBridge,
  onState?: (keys: ContinuationKeys, status: string) => void,
) {
  const [held, setHeld] = useState<Held | null>(null);
  // The session whose press found its terminal integration off, or whose integration the page saw
  // switched off. The floater that says so covers the panel for a moment, which arms the
  // continuation anew when it comes back; the panel goes on offering the integration's settings for
  // that session until it is closed, a press works or the integration is on again. `offName`: the
  // integration's name when the page saw it switched off.
  const [setupFor, setSetupFor] = useState<string | null>(null);
  const [offName, setOffName] = useState<string | null>(null);
  useEffect(() => {
    if (!open) setSetupFor(null);
  }, [open]);
  useEffect(() => {
    if (setupFor === null) setOffName(null);
  }, [setupFor]);
  const heldNow = useRef<Held | null>(null);
  heldNow.current = held;

  // While the panel offers the settings, the integrations are read again whenever a page says it
  // changed them: once one that was off when the press failed is on, the offer goes and the
  // continuation is armed anew (a press that still finds its integration off says so again).
  const needsSetup = setupFor !== null || (held?.status === "failed" && held.outcome === "setup_required");
  useEffect(() => {
    if (!needsSetup || !integrations) return;
    let live = true;
    const offBefore = switchedOffIntegrations(integrations).catch(() => null);
    let stop: (() => void) | undefined;
    void bridge
      .follow(integrationsChangedEvent, () => {
        void (async () => {
          const before = await offBefore;
          const now = await switchedOffIntegrations(integrations).catch(() => null);
          if (!live || now === null || (before !== null && ![...before.keys()].some((id) => !now.has(id)))) return;
          setSetupFor(null);
          setHeld((h) => (h && h.status === "failed" && h.outcome === "setup_required" ? null : h));
        })();
      })
      .then((s) => (live ? (stop = s) : s()))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, [bridge, integrations, needsSetup]);

  // While the panel holds a continuation and offers no settings, the terminal integration its
  // session is reached through is looked at when the panel arms it and whenever a page says the
  // integrations changed: switched off, a hold would record nothing, so the panel says so and
  // offers the settings at once instead of the voice reply.
  const heldSession = held ? sessionOf(held.keys) : null;
  useEffect(() => {
    if (needsSetup || !integrations || heldSession === null) return;
    const keys = heldNow.current!.keys;
    let live = true;
    const look = async () => {
      const [off, through] = await Promise.all([switchedOffIntegrations(integrations), integrationOf(bridge, keys)]);
      if (!live || through === null || !off.has(through)) return;
      setOffName(off.get(through) ?? through);
      setSetupFor(sessionOf(keys));
    };
    void look().catch(() => undefined);
    let stop: (() => void) | undefined;
    void bridge
      .follow(integrationsChangedEvent, () => void look().catch(() => undefined))
      .then((s) => (live ? (stop = s) : s()))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, [bridge, integrations, needsSetup, heldSession]);
  const lastArmed = useRef<ContinuationKeys | null>(null);
  const onStateNow = useRef(onState);
  onStateNow.current = onState;
  // The generation the page is on, read when an arm answers.
  const generation = useRef<string | null>(null);
  generation.current = wanted?.surfaceGeneration ?? null;

  const clear = (keys: ContinuationKeys) =>
    void bridge
      .call("clear_completion_continuation", { completionKey: keys.completionKey, surfaceGeneration: keys.surfaceGeneration })
      .catch(() => undefined);

  // The program's answer to an arm of `keys`, or null when the page has moved on to another
  // generation meanwhile: nothing shows it any more, so what the program stored is cleared.
  const arm = (keys: ContinuationKeys) =>
    bridge.call("arm_completion_continuation", { request: keys }).then((answer) => {
      const armed = isObject(answer) && answer.armed === true;
      const vibeCodingEnabled = isObject(answer) && answer.vibeCodingEnabled === true;
      const pressed = isObject(answer) && answer.vibeCodingTrigger === "press";
      if (generation.current !== keys.surfaceGeneration) {
        if (armed) clear(keys);
        return null;
      }
      return { armed, vibeCodingEnabled, pressed, lifetimeMs: lifetimeOf(answer) };
    });

  useEffect(() => {
    const before = heldNow.current;
    if (before && sameKeys(before.keys, wanted)) return;
    if (before?.armed) clear(before.keys);
    if (wanted === null || !mayArm) {
      setHeld(null);
      return;
    }
    const keys = wanted;
    setHeld({ keys, armed: false, vibeCodingEnabled: false, status: "arming", outcome: null });
    const sentAt = performance.now();
    arm(keys)
      .then((answer) => {
        if (!answer) return;
        const { armed, vibeCodingEnabled, pressed, lifetimeMs } = answer;
        if (armed) lastArmed.current = keys;
        setHeld((now) =>
          now && now.keys === keys
            ? {
                ...now,
                armed,
                vibeCodingEnabled,
                pressed,
                status: armed ? "armed" : vibeCodingEnabled ? "not_armed" : "no_shortcut",
                armedAt: sentAt,
                lifetimeMs,
              }
            : now,
        );
      })
      .catch(() => setHeld((now) => (now && now.keys === keys ? { ...now, status: "not_armed" } : now)));
    // Keys are compared by value above; the effect runs on each new wanted value.
  }, [bridge, wanted, mayArm]);

  // While the offer is shown, the continuation is armed again before it lapses. An arm that does
  // not store it (the shortcut's setting changed, a press holds it), or no answer by the time it
  // lapses, ends the offer: the panel then says what a hold does instead. A press that carries it
  // out changes its status, which stops this until the program hands it back armed.
  const offering = held !== null && held.status === "armed" && held.vibeCodingEnabled;
  const armedAt = held?.armedAt;
  const lifetimeMs = held?.lifetimeMs;
  const heldKeys = held?.keys;
  useEffect(() => {
    if (!offering || !heldKeys || armedAt === undefined || lifetimeMs === undefined) return;
    const keys = heldKeys;
    const mine = (now: Held | null): now is Held => now !== null && now.keys === keys && now.armedAt === armedAt;
    const lapse = () => setHeld((now) => (mine(now) && now.status === "armed" ? { ...now, status: "lapsed" } : now));
    const left = (ms: number) => Math.max(0, armedAt + ms - performance.now());
    const rearm = window.setTimeout(() => {
      const sentAt = performance.now();
      arm(keys)
        .then((answer) => {
          if (!answer) return;
          setHeld((now) => {
            if (!mine(now) || now.status !== "armed") return now;
            if (answer.armed) return { ...now, armedAt: sentAt, lifetimeMs: answer.lifetimeMs, pressed: answer.pressed };
            const vibeCodingEnabled = answer.vibeCodingEnabled;
            return { ...now, vibeCodingEnabled, pressed: answer.pressed, status: vibeCodingEnabled ? "lapsed" : "no_shortcut" };
          });
        })
        .catch(lapse);
    }, left(lifetimeMs * rearmShare));
    const lapsed = window.setTimeout(lapse, left(lifetimeMs));
    return () => {
      window.clearTimeout(rearm);
      window.clearTimeout(lapsed);
    };
  }, [bridge, offering, heldKeys, armedAt, lifetimeMs]);

  // A shortcut saved anywhere may change what a hold does: the continuation is armed again at once,
  // and the program's answer says whether a Voice coding shortcut still carries it out. One a
  // press is carrying out is left to that press.
  useEffect(() => {
    if (heldSession === null) return;
    let live = true;
    let stop: (() => void) | undefined;
    void bridge
      .follow(shortcutChangedEvent, () => {
        const now = heldNow.current;
        if (!live || !now || !["armed", "lapsed", "no_shortcut", "not_armed"].includes(now.status)) return;
        const keys = now.keys;
        const sentAt = performance.now();
        void arm(keys)
          .then((answer) => {
            if (!answer) return;
            if (answer.armed) lastArmed.current = keys;
            setHeld((h) => {
              if (!h || h.keys !== keys || !["armed", "lapsed", "no_shortcut", "not_armed"].includes(h.status)) return h;
              if (answer.armed)
                return {
                  ...h,
                  armed: true,
                  vibeCodingEnabled: true,
                  pressed: answer.pressed,
                  status: "armed",
                  armedAt: sentAt,
                  lifetimeMs: answer.lifetimeMs,
                };
              if (!answer.vibeCodingEnabled) return { ...h, armed: false, vibeCodingEnabled: false, status: "no_shortcut" };
              // Still not carried out, but its trigger may have changed: what the panel says a
              // press or a hold does follows it.
              return { ...h, pressed: answer.pressed };
            });
          })
          .catch(() => undefined);
      })
      .then((s) => (live ? (stop = s) : s()))
      .catch(() => undefined);
    return () => {
      live = false;
      stop?.();
    };
  }, [bridge, heldSession]);

  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    void bridge
      .follow(continuationStateEvent, (p) => {
        if (!isObject(p) || typeof p.status !== "string") return;
        const mine = lastArmed.current;
        if (mine && mine.completionKey === p.completionKey && mine.surfaceGeneration === p.surfaceGeneration)
          onStateNow.current?.(mine, p.status);
        const now = heldNow.current;
        if (now && now.keys.completionKey === p.completionKey && now.keys.surfaceGeneration === p.surfaceGeneration) {
          if (p.status === "failed" && p.outcome === "setup_required") setSetupFor(sessionOf(now.keys));
          if (p.status === "ready") setSetupFor(null);
        }
        setHeld((now) =>
          now && now.keys.completionKey === p.completionKey && now.keys.surfaceGeneration === p.surfaceGeneration
            ? { ...now, status: p.status as string, outcome: typeof p.outcome === "string" ? p.outcome : null }
            : now,
        );
      })
      .then((s) => (live ? (stop = s) : s()))
      .catch(() => undefined);
    // The page closing (the window going away, or the page leaving) ends what it armed. The keys
    // stay held, so that nothing is armed again for them on the way out.
    const close = () => {
      const now = heldNow.current;
      if (now?.armed) clear(now.keys);
      if (live && now) setHeld({ ...now, armed: false, status: "cleared" });
    };
    window.addEventListener("pagehide", close);
    return () => {
      live = false;
      stop?.();
      window.removeEventListener("pagehide", close);
      close();
    };
  }, [bridge]);

  if (held === null) return null;
  if (setupFor !== null && setupFor === sessionOf(held.keys) && held.status !== "preparing")
    return offName !== null ? ({ integrationOff: offName, pressed: held.pressed === true } as const) : ("setup" as const);
  if (held.status === "armed" && held.vibeCodingEnabled) return held.pressed === true ? ("voicePress" as const) : ("voice" as const);
  if (held.status === "failed" && held.outcome === "setup_required") return "setup" as const;
  if (held.status === "lapsed") return held.pressed === true ? ("lapsedPress" as const) : ("lapsed" as const);
  if (held.status === "no_shortcut") return "noShortcut" as const;
  return null;
}

export type Offer = ReturnType<typeof useCompletionContinuation>;

// The program's word on how long what it armed lasts; an answer without one is taken at the
// program's usual 90 seconds.
const lifetimeOf = (answer: unknown) =>
  isObject(answer) && typeof answer.lifetimeMs === "number" && answer.lifetimeMs > 0 ? answer.lifetimeMs : 90_000;

// `to`: the agent and project a hold answers, named when the feed shows several sessions.
export function ContinuationOffer({
  bridge,
  offer,
  texts = pageTexts.en.companion,
  to = null,
}: {
  bridge: SectionBridge;
  offer: Offer;
  texts?: PageTexts["companion"];
  to?: { agent: string; project: string } | null;
}) {
  if (offer === "voice")
    return <p className="companion-continuation">{to ? texts.continueByVoiceTo(to.agent, to.project) : texts.continueByVoice}</p>;
  if (offer === "voicePress")
    return <p className="companion-continuation">{to ? texts.pressToContinueTo(to.agent, to.project) : texts.pressToContinue}</p>;
  // The offer has gone: what a hold (or a press) of the shortcut does now.
  if (offer === "lapsed" || offer === "lapsedPress")
    return (
      <p className="companion-continuation companion-continuation-lapsed">
        {offer === "lapsedPress" ? texts.continuationLapsedPress : texts.continuationLapsed}
      </p>
    );
  if (offer === "noShortcut") return <p className="companion-continuation companion-continuation-lapsed">{texts.continuationNoShortcut}</p>;
  if (offer === "setup" || (offer !== null && typeof offer === "object")) {
    return (
      <p className="companion-continuation companion-continuation-setup">
        {typeof offer === "object"
          ? (offer.pressed ? texts.integrationOffPress : texts.integrationOff)(offer.integrationOff)
          : texts.setupRequired}{" "}
        <button
          type="button"
          name="openIntegrations"
          onClick={() => void bridge.call("open_main_application_integrations").catch(() => undefined)}
        >
          {texts.openIntegrations}
        </button>
      </p>
    );
  }
  return null;
}
