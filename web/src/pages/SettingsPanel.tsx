import { useEffect, useState, type FormEvent } from "react";
import { applyTheme } from "../lib/theme";
import { localeOf, useTexts, type Locale } from "../lib/texts";
import { commandErrorText, isObject, localApiErrorText, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { SectionHeading } from "./sectionParts";

// The interface theme (which the whole page follows, from its start) and the preferred microphone, read and set over the program's local API
// ("/rpc"), at the address the program wrote into the page. Where the local API is off the section
// says so. The microphones offered are the system's input sources as the program lists them
// (`list_audio_input_devices`): a choice stores the source's name, which the recording opens.

export interface LocalApiBridge {
  // Calls the procedure "domain.name" with its input; resolves to its output, rejects with a
  // LocalApiError.
  call(procedure: string, input?: unknown): Promise<unknown>;
}

export class LocalApiError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly status: number,
  ) {
    super(message);
  }
}

// The bound base address ("http://127.0.0.1:<port>") as the program wrote it into the page; null
// when the local API is off.
export function localApiBaseUrl(doc: Document = document): string | null {
  const content = doc.querySelector('meta[name="orvane-local-api"]')?.getAttribute("content");
  return content ? content : null;
}

export function localApiBridge(baseUrl: () => string | null, send: typeof fetch = (...a) => fetch(...a)): LocalApiBridge {
  return {
    call: async (procedure, input) => {
      const base = baseUrl();
      if (!base) throw new LocalApiError("The local API is switched off.", "UNAVAILABLE", 0);
      const response = await send(`${base}/rpc/${procedure.split(".").join("/")}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ json: input ?? null, meta: [] }),
      });
      const body: unknown = await response.json().catch(() => null);
      const value = isObject(body) ? body.json : undefined;
      if (!response.ok) {
        const error = isObject(value) ? value : {};
        throw new LocalApiError(
          typeof error.message === "string" ? error.message : `HTTP ${response.status}`,
          typeof error.code === "string" ? error.code : "UNKNOWN",
          response.status,
        );
      }
      return value;
    },
  };
}

export const nativeLocalApiBridge: LocalApiBridge = localApiBridge(() => localApiBaseUrl());

export const themes = ["dark", "light", "system"] as const;

// Each language is named in itself, so it can be found whichever the page speaks now.
export const languages: { value: Locale; label: string }[] = [
  { value: "en", label: "English" },
  { value: "zh", label: "中文" },
];

export type PreferredAudioInput =
  | { type: "automatic" }
  | { type: "system"; deviceId: string; label: string }
  | { type: "keyboard"; deviceId: string; displayName: string; peripheralUuid: string; serviceUuid: string };

// One input source of the system's sound server.
export interface AudioInputDevice {
  name: string;
  description: string;
  monitor: boolean;
}

function readAudioInputDevices(value: unknown): AudioInputDevice[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((d) => isObject(d) && typeof d.name === "string" && d.name !== "")
    .map((d) => ({
      name: d.name as string,
      description: typeof d.description === "string" && d.description !== "" ? d.description : (d.name as string),
      monitor: d.monitor === true,
    }));
}

function readAudioInput(value: unknown): PreferredAudioInput | null {
  if (!isObject(value) || typeof value.type !== "string") return null;
  if (value.type === "automatic") return { type: "automatic" };
  if (value.type === "system" && typeof value.deviceId === "string" && typeof value.label === "string") {
    return { type: "system", deviceId: value.deviceId, label: value.label };
  }
  if (value.type === "keyboard") return value as unknown as PreferredAudioInput;
  return null;
}


export function SettingsPanel({
  bridge = nativeLocalApiBridge,
  native = nativeSectionBridge,
  onLocale,
}: {
  bridge?: LocalApiBridge;
  native?: SectionBridge;
  // Hears the stored language at load and every change, so the whole page follows it.
  onLocale?: (locale: Locale) => void;
}) {
  const t = useTexts().settings;
  const [theme, setTheme] = useState<string | null>(null);
  const [locale, setLocale] = useState<Locale | null>(null);
  const [input, setInput] = useState<PreferredAudioInput | null>(null);
  // The source chosen in the list; "" is Automatic.
  const [chosen, setChosen] = useState("");
  const [devices, setDevices] = useState<AudioInputDevice[] | null>(null);
  const [devicesError, setDevicesError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const showLocale = (value: unknown) => {
    const read = localeOf(value);
    setLocale(read);
    onLocale?.(read);
  };

  const showInput = (read: PreferredAudioInput | null) => {
    setInput(read);
    setChosen(read?.type === "system" ? read.deviceId : "");
  };

  const listDevices = async () => {
    try {
      setDevices(readAudioInputDevices(await native.call("list_audio_input_devices")));
      setDevicesError(null);
    } catch (e) {
      setDevices(null);
      setDevicesError(commandErrorText(e));
    }
  };

  useEffect(() => {
    void listDevices();
  }, [native]);

  useEffect(() => {
    let gone = false;
    void (async () => {
      try {
        const [storedTheme, storedLocale, storedInput] = await Promise.all([
          bridge.call("appSettings.getTheme"),
          bridge.call("appSettings.getLocale"),
          bridge.call("appSettings.getPreferredAudioInput"),
        ]);
        if (gone) return;
        setTheme(typeof storedTheme === "string" ? applyTheme(storedTheme) : null);
        showLocale(storedLocale);
        showInput(readAudioInput(storedInput));
      } catch (e) {
        if (!gone) setError(localApiErrorText(e));
      }
    })();
    return () => {
      gone = true;
    };
  }, [bridge]);

  // The language may be changed from outside the page (over the local API): the program tells it,
  // and the whole page follows as it does a choice made here.
  useFollow(
    native,
    {
      "locale-changed": (payload) => {
        if (typeof payload === "string") showLocale(payload);
      },
    },
    () => undefined,
    [],
  );

  // The effective input also changes by itself, as a voice keyboard comes and goes: follow it.
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    native
      .follow("preferred-audio-input-changed", (payload) => {
        const read = readAudioInput(payload);
        if (read && !gone) showInput(read);
      })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, [native]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(localApiErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const chooseTheme = (next: string) =>
    run(async () => {
      const stored = await bridge.call("appSettings.setTheme", { theme: next });
      setTheme(typeof stored === "string" ? applyTheme(stored) : null);
    });

  const chooseLocale = (next: Locale) =>
    run(async () => showLocale(await bridge.call("appSettings.setLocale", { locale: next })));

  // The stored system microphone, when the list (once it came) does not hold it.
  const storedName = input?.type === "system" ? input.deviceId : "";
  const storedMissing = storedName !== "" && !(devices ?? []).some((d) => d.name === storedName);

  const saveInput = (e: FormEvent) => {
    e.preventDefault();
    const device = (devices ?? []).find((d) => d.name === chosen);
    const label = device?.description ?? (input?.type === "system" && input.deviceId === chosen ? input.label : chosen);
    const requested: PreferredAudioInput = chosen !== "" ? { type: "system", deviceId: chosen, label } : { type: "automatic" };
    void run(async () => showInput(readAudioInput(await bridge.call("appSettings.setPreferredAudioInput", requested))));
  };

  return (
    <section
      className="settings-panel page-section"
      aria-label={t.heading}
      data-state={busy ? "saving" : "idle"}
      data-theme={theme ?? ""}
      data-locale={locale ?? ""}
      data-microphone={input?.type ?? ""}
    >
      <SectionHeading>{t.heading}</SectionHeading>
      <fieldset className="settings-language section-choices" aria-label={t.language} disabled={busy || locale === null}>
        <legend className="section-label">{t.language}</legend>
        {languages.map((l) => (
          <label key={l.value} lang={l.value}>
            <input type="radio" name="locale" value={l.value} checked={locale === l.value} onChange={() => void chooseLocale(l.value)} />
            {l.label}
          </label>
        ))}
      </fieldset>
      <fieldset className="settings-theme section-choices" aria-label={t.theme} disabled={busy || theme === null}>
        <legend className="section-label">{t.theme}</legend>
        {themes.map((value) => (
          <label key={value}>
            <input type="radio" name="theme" value={value} checked={theme === value} onChange={() => void chooseTheme(value)} />
            {t.themes[value]}
          </label>
        ))}
      </fieldset>
      <form className="settings-microphone" aria-label={t.microphone} onSubmit={saveInput}>
        <h3>{t.microphone}</h3>
        <p className="settings-microphone-now" data-type={input?.type ?? ""}>
          {input === null
            ? "…"
            : input.type === "automatic"
              ? t.automaticNow
              : input.type === "system"
                ? `${input.label} (${input.deviceId})`
                : `${input.displayName} (${t.voiceKeyboard})`}
        </p>
        <div className="section-row">
          <label>
            {t.systemMicrophone}{" "}
            <select name="microphoneDevice" value={chosen} onChange={(e) => setChosen(e.target.value)} data-devices={devices?.length ?? ""}>
              <option value="">{t.automatic}</option>
              {storedMissing && (
                <option value={storedName} data-missing="true">
                  {devices === null ? storedName : t.notConnected(storedName)}
                </option>
              )}
              {/* A monitor records what an output plays, not a voice: it is marked, after the microphones. */}
              {[...(devices ?? [])]
                .sort((a, b) => Number(a.monitor) - Number(b.monitor))
                .map((d) => (
                  <option key={d.name} value={d.name} data-monitor={d.monitor ? "true" : undefined}>
                    {d.monitor ? t.monitorSource(d.description) : d.description}
                  </option>
                ))}
            </select>
          </label>
          <button type="button" name="listMicrophones" onClick={() => void listDevices()}>
            {t.lookAgain}
          </button>
        </div>
        {devicesError !== null && (
          <p className="settings-microphone-error" role="alert">
            {t.devicesUnlisted(devicesError)}
          </p>
        )}
        <button type="submit" name="saveMicrophone" disabled={busy}>
          {t.saveMicrophone}
        </button>
      </form>
      {error !== null && (
        <p className="section-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
