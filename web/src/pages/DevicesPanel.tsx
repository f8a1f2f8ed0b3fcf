import { useEffect, useState, type FormEvent } from "react";
import { KeyboardsPart, type ListedKeyboard } from "./DevicesPanelKeyboards";
import { commandErrorText, isObject, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { useTexts, type PageTexts } from "../lib/texts";
import { SectionHeading } from "./sectionParts";

// The voice keyboard's stored configuration: whether it is used, which keyboard and model, how its
// keys are used and how it is lit. The program answers the configuration in its normal form, and a
// save answers it as stored; the form shows that answer, so what is shown is what was kept. Key
// bindings and per-key colours travel with the configuration unchanged. Its Firmware part offers
// the latest published image (version, size, SHA-256, where it comes from and which keyboard it is
// for), asks the user to confirm that SHA-256, and then follows the update phase by phase until the
// keyboard restarts into it. Its Keyboards part lists the connected keyboards with their keymap
// and lighting.

export type DevicesBridge = SectionBridge;
export const nativeDevicesBridge: DevicesBridge = nativeSectionBridge;

export type DeviceConfig = Record<string, unknown> & { lighting: Record<string, unknown> };

export const keyModes = ["keymap", "control_pad"] as const;

export const lightingModes = ["static", "blink", "off", "pet_state"] as const;

function readConfig(value: unknown): DeviceConfig | null {
  if (!isObject(value) || !isObject(value.lighting)) return null;
  return value as DeviceConfig;
}

interface Draft {
  enabled: boolean;
  selectedDeviceId: string;
  modelId: string;
  keyMode: string;
  lightingMode: string;
  brightness: string;
  staticColor: string;
}

function draftOf(config: DeviceConfig): Draft {
  const l = config.lighting;
  return {
    enabled: config.enabled === true,
    selectedDeviceId: typeof config.selectedDeviceId === "string" ? config.selectedDeviceId : "",
    modelId: String(config.modelId ?? ""),
    keyMode: String(config.keyMode ?? "keymap"),
    lightingMode: String(l.mode ?? "static"),
    brightness: String(l.brightness ?? 0),
    staticColor: String(l.staticColor ?? ""),
  };
}

function bindingText(binding: unknown, words: PageTexts["devices"]): string {
  if (!isObject(binding) || !isObject(binding.action)) return "";
  const { type, value } = binding.action;
  const shown = Array.isArray(value) ? value.map(String).join("+") : typeof value === "string" ? value : String(type);
  return words.binding(String(binding.keyIndex), shown);
}

function Choice(props: {
  label: string;
  name: string;
  value: string;
  options: readonly string[];
  titles: Record<string, string>;
  onChange: (value: string) => void;
}) {
  return (
    <label className="section-row">
      {props.label}
      <select name={props.name} value={props.value} onChange={(e) => props.onChange(e.target.value)}>
        {props.options.map((m) => (
          <option key={m} value={m}>
            {props.titles[m] ?? m}
          </option>
        ))}
      </select>
    </label>
  );
}

export interface FirmwareUpdateInfo {
  firmwareVersion: string;
  size: number;
  sha256: string;
  sourceHost: string;
  vendorId: number;
  productId: number;
}

export interface FirmwareUpgradeResult {
  firmwareVersion: string;
  previousDeviceVersion: string;
  size: number;
  sha256: string;
}

export const firmwareProgressEvent = "rx83154-firmware-progress";

const hex4 = (n: number) => n.toString(16).padStart(4, "0");

function readInfo(value: unknown): FirmwareUpdateInfo | null {
  if (!isObject(value) || typeof value.sha256 !== "string" || typeof value.firmwareVersion !== "string") return null;
  return {
    firmwareVersion: value.firmwareVersion,
    size: Number(value.size),
    sha256: value.sha256,
    sourceHost: String(value.sourceHost ?? ""),
    vendorId: Number(value.vendorId),
    productId: Number(value.productId),
  };
}

function readResult(value: unknown): FirmwareUpgradeResult | null {
  if (!isObject(value) || typeof value.firmwareVersion !== "string") return null;
  return {
    firmwareVersion: value.firmwareVersion,
    previousDeviceVersion: String(value.previousDeviceVersion ?? ""),
    size: Number(value.size),
    sha256: String(value.sha256 ?? ""),
  };
}

// The program's refusal when no keyboard is there to update: said first, before anything about the
// image or its signing key, in the page's own words.
const noKeyboardNative = "no RX83154 keyboard is connected";

// A failure told in the page's own words (drawn in the language the page speaks when it is
// drawn, so a language switch reaches it), or the program's text as it came.
type Told = string | { own: (words: PageTexts["devices"]) => string };
const toldText = (told: Told, words: PageTexts["devices"]) => (typeof told === "string" ? told : told.own(words));

function FirmwarePart({ bridge }: { bridge: DevicesBridge }) {
  const texts = useTexts().devices;
  const words = texts.firmware;
  const failure = (e: unknown): Told => {
    const said = commandErrorText(e);
    return said.includes(noKeyboardNative) ? { own: (w) => w.keyboards.none } : said;
  };
  const phaseWords = words.phases;
  const [checking, setChecking] = useState(false);
  const [info, setInfo] = useState<FirmwareUpdateInfo | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [progress, setProgress] = useState<{ phase: string; progress: number } | null>(null);
  // Every step the update went through, in order: the keyboard answers some within a millisecond,
  // faster than the page draws, so the latest phase alone would skip them.
  const [steps, setSteps] = useState<string[]>([]);
  const [result, setResult] = useState<FirmwareUpgradeResult | null>(null);
  const [error, setError] = useState<Told | null>(null);

  useFollow(
    bridge,
    {
      [firmwareProgressEvent]: (payload) => {
        if (!isObject(payload) || typeof payload.phase !== "string") return;
        const phase = payload.phase;
        setProgress({ phase, progress: Math.min(100, Number(payload.progress) || 0) });
        setSteps((passed) => (passed[passed.length - 1] === phase ? passed : [...passed, phase]));
      },
    },
    setError,
    [],
  );

  const check = async () => {
    setChecking(true);
    setError(null);
    setInfo(null);
    setResult(null);
    setProgress(null);
    setSteps([]);
    try {
      setInfo(readInfo(await bridge.call("get_rx83154_firmware_update_info")));
    } catch (e) {
      setError(failure(e));
    } finally {
      setChecking(false);
    }
  };

  const update = async () => {
    if (!info) return;
    setConfirming(false);
    setUpdating(true);
    setError(null);
    setProgress(null);
    setSteps([]);
    try {
      setResult(readResult(await bridge.call("upgrade_rx83154_firmware_from_config", { expectedSha256: info.sha256 })));
    } catch (e) {
      setError(failure(e));
    } finally {
      setUpdating(false);
    }
  };

  const state = updating
    ? "updating"
    : confirming
      ? "confirming"
      : checking
        ? "checking"
        : result
          ? "updated"
          : error !== null
            ? "failed"
            : info
              ? "offered"
              : "idle";
  return (
    <div className="firmware-part" aria-label={words.heading} data-state={state}>
      <h3>{words.heading}</h3>
      <p>{words.about}</p>
      <button type="button" name="checkFirmware" disabled={checking || updating} onClick={() => void check()}>
        {words.check}
      </button>
      {checking && <p role="status">{words.checking}</p>}
      {info && (
        <dl className="firmware-offer">
          <dt>{words.version}</dt>
          <dd data-field="firmwareVersion">{info.firmwareVersion}</dd>
          <dt>{words.size}</dt>
          <dd data-field="size">{words.bytes(info.size)}</dd>
          <dt>SHA-256</dt>
          <dd data-field="sha256">
            <code>{info.sha256}</code>
          </dd>
          <dt>{words.source}</dt>
          <dd data-field="sourceHost">{info.sourceHost}</dd>
          <dt>{words.keyboard}</dt>
          <dd data-field="target">
            {hex4(info.vendorId)}:{hex4(info.productId)}
          </dd>
        </dl>
      )}
      {info && !confirming && !updating && !result && (
        <button type="button" name="updateFirmware" onClick={() => setConfirming(true)}>
          {words.update(info.firmwareVersion)}
        </button>
      )}
      {info && confirming && (
        <div className="firmware-confirm" role="alertdialog" aria-label={words.confirmLabel} aria-describedby="firmware-sha">
          <p id="firmware-sha">
            {words.confirmBefore(info.firmwareVersion)}
            <code>{info.sha256}</code>
            {words.confirmAfter}
          </p>
          <div className="section-row">
            <button type="button" name="confirmFirmware" onClick={() => void update()}>
              {words.confirm}
            </button>
            <button type="button" name="cancelFirmware" autoFocus onClick={() => setConfirming(false)}>
              {words.cancel}
            </button>
          </div>
        </div>
      )}
      {progress && (updating || result) && (
        <div className="firmware-progress" role="status" data-phase={progress.phase}>
          <span>{phaseWords[progress.phase] ?? progress.phase}</span>{" "}
          <progress max={100} value={progress.progress} aria-label={words.progress} /> {progress.progress}%
        </div>
      )}
      {steps.length > 0 && (updating || result || error !== null) && (
        <ol className="firmware-steps" aria-label={words.stepsLabel}>
          {steps.map((phase, index) => (
            <li key={index} data-step={phase} aria-current={index === steps.length - 1 ? "step" : undefined}>
              {phaseWords[phase] ?? phase}
            </li>
          ))}
        </ol>
      )}
      {result && (
        <p className="firmware-result" role="status">
          {words.updated(result.previousDeviceVersion, result.firmwareVersion)}
        </p>
      )}
      {error !== null && (
        <p className="firmware-error section-error" role="alert">
          {toldText(error, texts)}
        </p>
      )}
    </div>
  );
}

export function DevicesPanel({ bridge = nativeDevicesBridge }: { bridge?: DevicesBridge }) {
  const texts = useTexts();
  const words = texts.devices;
  const [config, setConfig] = useState<DeviceConfig | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<Told | null>(null);
  // The stored key bindings are a keyboard's keymap: shown only once a search found a keyboard.
  const [keyboards, setKeyboards] = useState<ListedKeyboard[]>([]);

  const show = (value: unknown) => {
    const read = readConfig(value);
    setConfig(read);
    setDraft(read ? draftOf(read) : null);
  };

  useEffect(() => {
    let gone = false;
    bridge
      .call("get_orvane_device_config")
      .then((value) => !gone && show(value))
      .catch((e) => !gone && setError(commandErrorText(e)));
    return () => {
      gone = true;
    };
  }, [bridge]);

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!config || !draft) return;
    const brightness = Number(draft.brightness);
    if (!Number.isInteger(brightness) || brightness < 0 || brightness > 255) {
      setError({ own: (w) => w.brightnessRange });
      return;
    }
    const edited: DeviceConfig = {
      ...config,
      enabled: draft.enabled,
      selectedDeviceId: draft.selectedDeviceId.trim() === "" ? null : draft.selectedDeviceId,
      modelId: draft.modelId,
      keyMode: draft.keyMode,
      lighting: { ...config.lighting, mode: draft.lightingMode, brightness, staticColor: draft.staticColor },
    };
    setBusy(true);
    setError(null);
    setSaved(false);
    try {
      show(await bridge.call("set_orvane_device_config", { config: edited }));
      setSaved(true);
    } catch (err) {
      setError(commandErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  const set = (patch: Partial<Draft>) => (setDraft((d) => (d ? { ...d, ...patch } : d)), setSaved(false));
  const state = busy ? "saving" : error !== null ? "failed" : saved ? "saved" : config ? "ready" : "loading";
  const bindings = keyboards.length > 0 && Array.isArray(config?.keyBindings) ? (config.keyBindings as unknown[]) : [];
  return (
    <section className="devices-panel page-section" aria-label={texts.sections.devices} data-state={state}>
      <SectionHeading>{words.heading}</SectionHeading>
      <KeyboardsPart bridge={bridge} onListed={setKeyboards} />
      {draft && (
        <form className="section-form" onSubmit={(e) => void save(e)}>
          <label className="section-row">
            <input
              type="checkbox"
              name="enabled"
              checked={draft.enabled}
              onChange={(e) => set({ enabled: e.target.checked })}
            />
            {words.use}
          </label>
          <label className="section-row">
            {words.keyboard}
            <input
              name="selectedDeviceId"
              value={draft.selectedDeviceId}
              placeholder={words.noneChosen}
              onChange={(e) => set({ selectedDeviceId: e.target.value })}
            />
          </label>
          <p className="devices-product" data-field="product">
            {config?.product ? words.product(String(config.product)) : ""}
          </p>
          <label className="section-row">
            {words.model}
            <input name="modelId" value={draft.modelId} onChange={(e) => set({ modelId: e.target.value })} />
          </label>
          <Choice
            label={words.keys}
            name="keyMode"
            value={draft.keyMode}
            options={keyModes}
            titles={words.keyModes}
            onChange={(keyMode) => set({ keyMode })}
          />
          <Choice
            label={words.lighting}
            name="lightingMode"
            value={draft.lightingMode}
            options={lightingModes}
            titles={words.lightingModes}
            onChange={(lightingMode) => set({ lightingMode })}
          />
          <label className="section-row">
            {words.brightness}
            <input
              name="brightness"
              inputMode="numeric"
              value={draft.brightness}
              onChange={(e) => set({ brightness: e.target.value })}
            />
          </label>
          <label className="section-row">
            {words.colour}
            <input name="staticColor" value={draft.staticColor} onChange={(e) => set({ staticColor: e.target.value })} />
          </label>
          <button type="submit" name="saveDeviceConfig" disabled={busy}>
            {words.save}
          </button>
        </form>
      )}
      {bindings.length > 0 && (
        <ul className="devices-bindings" data-list="keyBindings">
          {bindings.map((b, i) => (
            <li key={i}>{bindingText(b, words)}</li>
          ))}
        </ul>
      )}
      {saved && <p className="devices-saved">{words.saved}</p>}
      {error !== null && (
        <p className="devices-error" role="alert">
          {toldText(error, words)}
        </p>
      )}
      <FirmwarePart bridge={bridge} />
    </section>
  );
}
