import { useEffect, useState } from "react";
import { useTexts, type PageTexts } from "../lib/texts";
import { commandErrorText, isObject, type SectionBridge } from "./sectionBridge";
import { EmptyState } from "./sectionParts";

// The connected keyboards of the Devices section: the list a discovery pass gives, and for the
// chosen keyboard its keymap (each key editable as a key name or a chord "LeftControl+C", empty
// for none) and, on an RX83154, its main lighting effect and backlight. A keymap the keyboard could
// not give is shown read-only with the reason. What the keyboard answers is what is shown.

export interface ListedKeyboard {
  deviceId: string;
  displayName: string;
  protocol: string;
  transport: string;
}

interface KeyBinding {
  keyIndex: number;
  action: { type: string; value?: unknown };
}

export interface Keymap extends Record<string, unknown> {
  writable: boolean;
  source: string;
  message: string | null;
  keyBindings: KeyBinding[];
}

interface LightingState {
  enabled: boolean;
  effect: number;
  effectName: string;
  brightness: number;
  color: string;
}

// Effects the keyboard takes; 18 ("off") is read-only on the keyboard.
export const lightingEffects = [
  "wave", "cloud", "neon", "swirl", "bloom", "fly", "rain", "travel", "spectrum",
  "breath", "steady", "ripple", "tap", "single", "spread", "scan", "gradient", "custom",
] as const;

// An effect in the page's words: by its name where the keyboard gives one (or the list of effects
// knows its number), else by its number.
export function effectWords(name: string, effect: number, words: PageTexts["devices"]["keyboards"]): string {
  const known = name || (lightingEffects[effect] ?? "");
  return known ? (words.effects[known] ?? known) : words.effectNumber(effect);
}

function readKeyboards(value: unknown): ListedKeyboard[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((d) => ({
    deviceId: String(d.deviceId ?? ""),
    displayName: String(d.displayName ?? d.product ?? ""),
    protocol: String(d.protocol ?? ""),
    transport: String(d.transport ?? ""),
  }));
}

function readKeymap(value: unknown): Keymap | null {
  if (!isObject(value) || !Array.isArray(value.keyBindings)) return null;
  return {
    ...value,
    writable: value.writable === true,
    source: String(value.source ?? ""),
    message: typeof value.message === "string" ? value.message : null,
    keyBindings: value.keyBindings.filter(isObject).map((b) => ({
      keyIndex: Number(b.keyIndex),
      action: isObject(b.action) ? { type: String(b.action.type), value: b.action.value } : { type: "disabled" },
    })),
  };
}

function readLighting(value: unknown): LightingState | null {
  if (!isObject(value) || typeof value.effect !== "number") return null;
  return {
    enabled: value.enabled === true,
    effect: value.effect,
    effectName: String(value.effectName ?? ""),
    brightness: Number(value.brightness),
    color: String(value.color ?? ""),
  };
}

export function keyText(action: KeyBinding["action"]): string {
  if (action.type === "key") return String(action.value ?? "");
  if (action.type === "chord" && Array.isArray(action.value)) return action.value.map(String).join("+");
  if (action.type === "disabled") return "";
  return action.type;
}

export function actionOfText(text: string): KeyBinding["action"] {
  const names = text
    .split("+")
    .map((n) => n.trim())
    .filter((n) => n !== "");
  if (names.length === 0) return { type: "disabled" };
  if (names.length === 1) return { type: "key", value: names[0] };
  return { type: "chord", value: names };
}

function KeymapPart(props: { bridge: SectionBridge; deviceId: string; keymap: Keymap; onWritten: (k: Keymap) => void }) {
  const { keymap } = props;
  const words = useTexts().devices.keyboards;
  const [texts, setTexts] = useState(() => keymap.keyBindings.map((b) => keyText(b.action)));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const write = async () => {
    const edited = {
      ...keymap,
      keyBindings: keymap.keyBindings.map((b, i) => ({ keyIndex: b.keyIndex, action: actionOfText(texts[i] ?? "") })),
    };
    setBusy(true);
    setError(null);
    setDone(false);
    try {
      const written = readKeymap(await props.bridge.call("write_orvane_keymap", { deviceId: props.deviceId, keymap: edited }));
      if (written) {
        props.onWritten(written);
        setTexts(written.keyBindings.map((b) => keyText(b.action)));
      }
      setDone(true);
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="keyboard-keymap" aria-label={words.keymap} data-writable={String(keymap.writable)} data-source={keymap.source}>
      <h4>{words.keymap}</h4>
      {keymap.message && <p className="keymap-message">{keymap.message}</p>}
      {/* What the write did is told beside its button: the key grid below it runs long. */}
      {keymap.writable && (
        <div className="keymap-write section-row">
          <button type="button" name="writeKeymap" disabled={busy} onClick={() => void write()}>
            {words.writeKeymap}
          </button>
          {done && (
            <span className="keymap-done" role="status">
              {words.keymapWritten}
            </span>
          )}
        </div>
      )}
      {error !== null && (
        <p className="keymap-error section-error" role="alert">
          {error}
        </p>
      )}
      {/* The key's name numbers it: the list draws no numbers of its own, and each column is as
          wide as its widest key, so no input runs into the next one. */}
      <ol
        className="keymap-keys"
        style={{ display: "grid", gridTemplateColumns: "repeat(4, max-content)", gap: "4px 16px", listStyle: "none", paddingLeft: 0 }}
      >
        {keymap.keyBindings.map((b, i) => (
          <li key={b.keyIndex}>
            <label>
              {words.key(b.keyIndex)}
              <input
                name={`key-${b.keyIndex}`}
                className="keymap-key"
                value={texts[i] ?? ""}
                readOnly={!keymap.writable}
                onChange={(e) => setTexts((t) => t.map((old, j) => (j === i ? e.target.value : old)))}
              />
            </label>
          </li>
        ))}
      </ol>
    </div>
  );
}

function LightingPart(props: { bridge: SectionBridge; deviceId: string; lighting: LightingState | null }) {
  const words = useTexts().devices.keyboards;
  const [lighting, setLighting] = useState(props.lighting);
  const [effect, setEffect] = useState(String(props.lighting?.effect ?? 17));
  const [backlightOn, setBacklightOn] = useState(true);
  // A refusal, told beside the control it answers (so nothing below it moves), in the page's words
  // where it knows the program's text.
  const [error, setError] = useState<{ at: "effect" | "backlight"; text: string } | null>(null);
  // The effect the keyboard took, told in the page's words as they are now.
  const [done, setDone] = useState<{ name: string; effect: number } | null>(null);
  const run = async (at: "effect" | "backlight", work: () => Promise<void>) => {
    setError(null);
    setDone(null);
    try {
      await work();
    } catch (e) {
      setError({ at, text: commandErrorText(e) });
    }
  };
  const refusal = (at: "effect" | "backlight") =>
    error !== null && error.at === at ? (
      <span className="lighting-error section-error" role="alert">
        {words.refusals[error.text] ?? error.text}
      </span>
    ) : null;
  const setMode = () =>
    run("effect", async () => {
      const state = readLighting(
        await props.bridge.call("set_rx83154_lighting_mode", { deviceId: props.deviceId, effect: Number(effect) }),
      );
      if (state) setLighting(state);
      setDone({ name: state?.effectName ?? "", effect: state?.effect ?? Number(effect) });
    });
  // The switch shows what the keyboard answered: a refused "off" leaves it on.
  const backlight = (enabled: boolean) =>
    run("backlight", async () => {
      const answer = await props.bridge.call("apply_orvane_backlight_settings", {
        deviceId: props.deviceId,
        settings: { enabled },
      });
      if (isObject(answer)) setBacklightOn(answer.enabled === true);
    });
  return (
    <div className="keyboard-lighting" aria-label={words.lighting} data-backlight={backlightOn ? "on" : "off"}>
      <h4>{words.lighting}</h4>
      {lighting && (
        <p className="lighting-state" data-field="effect">
          {words.lightingState(effectWords(lighting.effectName, lighting.effect, words), lighting.brightness, lighting.color)}
        </p>
      )}
      <label className="section-row">
        {words.effect}
        <select name="lightingEffect" value={effect} onChange={(e) => setEffect(e.target.value)}>
          {lightingEffects.map((name, i) => (
            <option key={name} value={String(i)}>
              {effectWords(name, i, words)}
            </option>
          ))}
        </select>
      </label>
      {/* What the effect did is told beside its button, so nothing below it moves. */}
      <div className="lighting-set section-row">
        <button type="button" name="setLightingEffect" onClick={() => void setMode()}>
          {words.setEffect}
        </button>
        {done !== null && (
          <span className="lighting-done" role="status">
            {words.effectSet(effectWords(done.name, done.effect, words))}
          </span>
        )}
        {refusal("effect")}
      </div>
      <div className="lighting-backlight section-row">
        <label>
          <input
            type="checkbox"
            name="backlight"
            checked={backlightOn}
            onChange={(e) => void backlight(e.target.checked)}
          />
          {words.backlight}
        </label>
        {refusal("backlight")}
      </div>
    </div>
  );
}

// `onListed` hears each list a search gives, so the section shows keyboard-bound parts only while
// a keyboard is there.
export function KeyboardsPart({ bridge, onListed }: { bridge: SectionBridge; onListed?: (keyboards: ListedKeyboard[]) => void }) {
  const words = useTexts().devices.keyboards;
  const [keyboards, setKeyboards] = useState<ListedKeyboard[] | null>(null);
  const [looking, setLooking] = useState(false);
  const [chosen, setChosen] = useState<ListedKeyboard | null>(null);
  const [keymap, setKeymap] = useState<Keymap | null>(null);
  const [lighting, setLighting] = useState<LightingState | null>(null);
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(false);
  // Bumped when a search starts and when it answers: each bump asks discovery what it is doing,
  // again each second until it is idle. Preparing the microphone can hold a search for seconds.
  const [activityWatch, setActivityWatch] = useState(0);

  useEffect(() => {
    if (activityWatch === 0) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      let activity = "idle";
      try {
        const answer = await bridge.call("get_orvane_discovery_activity");
        if (isObject(answer) && typeof answer.activity === "string") activity = answer.activity;
      } catch {
        // Nothing to show without an answer; the search itself reports its own failure.
      }
      if (stopped) return;
      setPreparing(activity === "preparing");
      if (activity !== "idle") timer = setTimeout(() => void ask(), 1000);
    };
    void ask();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [activityWatch, bridge]);

  const discover = async () => {
    setLooking(true);
    setError(null);
    setActivityWatch((n) => n + 1);
    try {
      const listed = readKeyboards(await bridge.call("discover_orvane_devices"));
      setKeyboards(listed);
      onListed?.(listed);
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setLooking(false);
      setActivityWatch((n) => n + 1);
    }
  };

  const open = async (keyboard: ListedKeyboard) => {
    setChosen(keyboard);
    setKeymap(null);
    setLighting(null);
    setOpening(true);
    setError(null);
    try {
      setKeymap(readKeymap(await bridge.call("read_orvane_keymap", { deviceId: keyboard.deviceId })));
      if (keyboard.protocol === "rx83154") {
        setLighting(readLighting(await bridge.call("read_rx83154_lighting_mode", { deviceId: keyboard.deviceId })));
      }
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setOpening(false);
    }
  };

  const state = looking ? "looking" : opening ? "opening" : error !== null ? "failed" : chosen ? "open" : keyboards ? "listed" : "idle";
  return (
    <div className="keyboards-part" aria-label={words.heading} data-state={state}>
      <h3>{words.heading}</h3>
      <button type="button" name="discoverKeyboards" disabled={looking} onClick={() => void discover()}>
        {words.find}
      </button>
      {preparing && <p className="keyboards-preparing">{words.preparing}</p>}
      {keyboards && keyboards.length === 0 && <EmptyState className="keyboards-none">{words.none}</EmptyState>}
      {keyboards && keyboards.length > 0 && (
        <ul className="keyboards-list" data-list="keyboards">
          {keyboards.map((k) => (
            <li key={k.deviceId} data-device-id={k.deviceId} data-protocol={k.protocol}>
              <span>
                {k.displayName} ({k.protocol}, {k.transport})
              </span>{" "}
              <button type="button" name={`open-${k.deviceId}`} onClick={() => void open(k)}>
                {words.open}
              </button>
            </li>
          ))}
        </ul>
      )}
      {/* Each part keyed by its own kind and keyboard: siblings that shared a key were drawn again
          beside the old ones on every answer. */}
      {chosen && chosen.protocol === "rx83154" && !opening && (
        <LightingPart key={`lighting-${chosen.deviceId}`} bridge={bridge} deviceId={chosen.deviceId} lighting={lighting} />
      )}
      {chosen && keymap && (
        <KeymapPart
          key={`keymap-${chosen.deviceId}`}
          bridge={bridge}
          deviceId={chosen.deviceId}
          keymap={keymap}
          onWritten={setKeymap}
        />
      )}
      {error !== null && (
        <p className="keyboards-error section-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
