import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { LocalApiError, SettingsPanel, localApiBaseUrl, localApiBridge, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import { App } from "../../src/pages/App";
import { cleanUp, click, installShell, q, render, text } from "./support/stand_in_shell";

// A local API stand-in: the stored values, every call kept.
function storedSettings(fail: Record<string, LocalApiError> = {}) {
  const calls: { procedure: string; input: unknown }[] = [];
  let theme = "dark";
  let locale = "zh";
  let microphone: unknown = { type: "automatic" };
  const bridge: LocalApiBridge = {
    call: async (procedure, input) => {
      calls.push({ procedure, input });
      if (fail[procedure]) throw fail[procedure];
      if (procedure === "appSettings.getTheme") return theme;
      if (procedure === "appSettings.getLocale") return locale;
      if (procedure === "appSettings.setLocale") {
        const asked = (input as { locale: string }).locale;
        return (locale = asked.startsWith("zh") ? "zh" : "en");
      }
      if (procedure === "appSettings.setTheme") return (theme = (input as { theme: string }).theme);
      if (procedure === "appSettings.getPreferredAudioInput") return microphone;
      if (procedure === "appSettings.setPreferredAudioInput") return (microphone = input);
      throw new LocalApiError(`${procedure} is not available yet`, "NOT_IMPLEMENTED", 501);
    },
  };
  return { bridge, calls };
}

// The program's page commands as the section uses them: the system's input sources, or the
// refusal of an audio server that cannot be reached; every listing counted.
function listedDevices(answer: unknown[] | { refused: string }) {
  let listings = 0;
  const native = {
    call: async (cmd: string) => {
      if (cmd !== "list_audio_input_devices") throw new Error(`unknown command ${cmd}`);
      listings++;
      if (!Array.isArray(answer)) throw answer.refused;
      return answer;
    },
    follow: async () => () => undefined,
  };
  return { native, listings: () => listings };
}

const deskDevices = [
  { name: "alsa_input.usb-Desk_Mic-00.mono-fallback", description: "Desk Mic Mono", monitor: false },
  { name: "orvane_null.monitor", description: "Monitor of Null Output", monitor: true },
];

const optionTexts = () => [...document.querySelectorAll('select[name="microphoneDevice"] option')].map((o) => o.textContent);
const chosenDevice = () => (q('select[name="microphoneDevice"]') as HTMLSelectElement).value;

async function change(selector: string, value: string) {
  const element = q(selector) as HTMLInputElement | HTMLSelectElement;
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value")!.set!;
    setter.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

describe("settings section", () => {
  afterEach(() => cleanUp());

  it("shows the stored theme and microphone, and sets both", async () => {
    const api = storedSettings();
    await render(<SettingsPanel bridge={api.bridge} native={listedDevices(deskDevices).native} />);
    const themeChoice = (value: string) => q(`input[name="theme"][value="${value}"]`) as HTMLInputElement;
    expect(themeChoice("dark").checked).toBe(true);
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(text(".settings-microphone-now")).toBe("Chosen automatically");

    await act(async () => themeChoice("light").click());
    expect(api.calls.at(-1)).toEqual({ procedure: "appSettings.setTheme", input: { theme: "light" } });
    expect(themeChoice("light").checked).toBe(true);
    // The whole page takes the new theme at once.
    expect(document.documentElement.dataset.theme).toBe("light");

    // The system's sources are offered by description after Automatic; a choice stores the
    // source's name, with its description as the label.
    expect(optionTexts()).toEqual(["Automatic", "Desk Mic Mono", "Monitor of Null Output (plays back an output, not a microphone)"]);
    expect(chosenDevice()).toBe("");
    await change('select[name="microphoneDevice"]', "orvane_null.monitor");
    await click("saveMicrophone");
    expect(api.calls.at(-1)).toEqual({
      procedure: "appSettings.setPreferredAudioInput",
      input: { type: "system", deviceId: "orvane_null.monitor", label: "Monitor of Null Output" },
    });
    expect(text(".settings-microphone-now")).toBe("Monitor of Null Output (orvane_null.monitor)");
    expect(chosenDevice()).toBe("orvane_null.monitor");

    await change('select[name="microphoneDevice"]', "");
    await click("saveMicrophone");
    expect(api.calls.at(-1)).toEqual({ procedure: "appSettings.setPreferredAudioInput", input: { type: "automatic" } });
    expect(text(".settings-microphone-now")).toBe("Chosen automatically");
  });

  it("keeps a stored microphone that is not connected visible and chosen, and says why the list is missing", async () => {
    for (const [answer, options, alert] of [
      [deskDevices, ["Automatic", "usb_mic_gone (not connected)", "Desk Mic Mono", "Monitor of Null Output (plays back an output, not a microphone)"], null],
      [[], ["Automatic", "usb_mic_gone (not connected)"], null],
      [
        { refused: "the audio server is unreachable: Connection refused" },
        ["Automatic", "usb_mic_gone"],
        "The system's microphones could not be listed: the audio server is unreachable: Connection refused",
      ],
    ] as const) {
      const api = storedSettings();
      await api.bridge.call("appSettings.setPreferredAudioInput", { type: "system", deviceId: "usb_mic_gone", label: "USB Mic" });
      await render(<SettingsPanel bridge={api.bridge} native={listedDevices(answer as never).native} />);
      expect(optionTexts()).toEqual(options);
      expect(chosenDevice()).toBe("usb_mic_gone");
      expect(document.querySelector(".settings-microphone-error")?.textContent ?? null).toBe(alert);
      // Saving without a change keeps the stored choice as it was.
      await click("saveMicrophone");
      expect(api.calls.at(-1)).toEqual({
        procedure: "appSettings.setPreferredAudioInput",
        input: { type: "system", deviceId: "usb_mic_gone", label: "USB Mic" },
      });
      cleanUp();
    }
  });

  it("lists the microphones again when asked, and clears the error once the server answers", async () => {
    const api = storedSettings();
    const answer: unknown[] | { refused: string } = { refused: "the audio server is unreachable: Connection refused" };
    const devices = listedDevices(answer);
    await render(<SettingsPanel bridge={api.bridge} native={devices.native} />);
    expect(document.querySelector(".settings-microphone-error")).not.toBeNull();
    (devices.native as { call: (cmd: string) => Promise<unknown> }).call = async () => deskDevices;
    await click("listMicrophones");
    expect(document.querySelector(".settings-microphone-error")).toBeNull();
    expect(optionTexts()).toEqual(["Automatic", "Desk Mic Mono", "Monitor of Null Output (plays back an output, not a microphone)"]);
  });

  it("puts the stored theme on the whole page from the start", async () => {
    // The desktop prefers light here: "system" comes to the light scheme.
    const listeners: (() => void)[] = [];
    window.matchMedia = ((query: string) => ({
      matches: query === "(prefers-color-scheme: light)",
      addEventListener: (_: string, fn: () => void) => listeners.push(fn),
      removeEventListener: () => undefined,
    })) as unknown as typeof window.matchMedia;
    for (const [stored, shown, scheme] of [
      ["light", "light", "light"],
      ["system", "system", "light"],
      ["Light", "dark", "dark"],
      ["dark", "dark", "dark"],
    ]) {
      const api = storedSettings();
      await api.bridge.call("appSettings.setTheme", { theme: stored });
      await render(<SettingsPanel bridge={api.bridge} />);
      expect(document.documentElement.dataset.theme).toBe(shown);
      expect(document.documentElement.dataset.scheme).toBe(scheme);
      cleanUp();
    }
  });

  it("speaks the stored language on the whole page and changes it from the Settings section", async () => {
    installShell({});
    const api = storedSettings();
    await render(<App label="main" initialSection="settings" localApi={api.bridge} />);
    const nav = () => [...document.querySelectorAll("nav button")].map((b) => b.textContent);
    expect(nav()).toContain("设置");
    expect(document.documentElement.lang).toBe("zh-CN");
    expect((q('input[name="locale"][value="zh"]') as HTMLInputElement).checked).toBe(true);
    expect(text(".settings-panel h2")).toBe("设置");

    await act(async () => (q('input[name="locale"][value="en"]') as HTMLInputElement).click());
    expect(api.calls.at(-1)).toEqual({ procedure: "appSettings.setLocale", input: { locale: "en" } });
    expect(nav()).toContain("Settings");
    expect(nav()).not.toContain("设置");
    expect(text(".settings-panel h2")).toBe("Settings");
    expect(document.documentElement.lang).toBe("en");
  });

  it("follows the effective microphone as the voice keyboard comes and goes", async () => {
    const api = storedSettings();
    const listeners: Record<string, (payload: unknown) => void> = {};
    let stopped = 0;
    const native = {
      call: async () => null,
      follow: async (event: string, fn: (payload: unknown) => void) => {
        listeners[event] = fn;
        return () => void stopped++;
      },
    };
    await render(<SettingsPanel bridge={api.bridge} native={native} />);
    expect(text(".settings-microphone-now")).toBe("Chosen automatically");
    await act(async () =>
      listeners["preferred-audio-input-changed"]({
        type: "keyboard",
        deviceId: "28e9:3000:bluetooth:physical:dc2c26010203",
        displayName: "RX83154-Zentrova",
        peripheralUuid: "DC:2C:26:01:02:03",
        serviceUuid: "0000fff0-0000-1000-8000-00805f9b34fb",
      }),
    );
    expect(text(".settings-microphone-now")).toBe("RX83154-Zentrova (voice keyboard)");
    await act(async () => listeners["preferred-audio-input-changed"]({ type: "automatic" }));
    expect(text(".settings-microphone-now")).toBe("Chosen automatically");
    cleanUp();
    // Every event followed is let go of.
    expect(stopped).toBe(Object.keys(listeners).length);
  });

  it("follows a language changed outside the page, as the program tells it", async () => {
    const shell = installShell({});
    const api = storedSettings();
    await render(<App label="main" initialSection="settings" localApi={api.bridge} />);
    const nav = () => [...document.querySelectorAll("nav button")].map((b) => b.textContent);
    expect(nav()).toContain("设置");
    await shell.emit("locale-changed", "en");
    expect(nav()).toContain("Settings");
    expect(document.documentElement.lang).toBe("en");
    expect((q('input[name="locale"][value="en"]') as HTMLInputElement).checked).toBe(true);
    await shell.emit("locale-changed", "zh");
    expect(nav()).toContain("设置");
    expect(document.documentElement.lang).toBe("zh-CN");
  });

  it("says why a call failed", async () => {
    const api = storedSettings({ "appSettings.setTheme": new LocalApiError("set theme: disk full", "INTERNAL_SERVER_ERROR", 500) });
    await render(<SettingsPanel bridge={api.bridge} native={listedDevices([]).native} />);
    await act(async () => (q('input[name="theme"][value="system"]') as HTMLInputElement).click());
    expect(text(".section-error")).toBe("set theme: disk full");
  });
});

describe("local API bridge", () => {
  it("posts the envelope to the procedure's path at the written address and reads the error record", async () => {
    const sent: { url: string; init: RequestInit }[] = [];
    const answers = [
      new Response(JSON.stringify({ json: "dark", meta: [] }), { status: 200 }),
      new Response(
        JSON.stringify({ json: { code: "NOT_IMPLEMENTED", message: "pet.getConfig is not available yet", status: 501, defined: false }, meta: [] }),
        { status: 501 },
      ),
    ];
    const send = (async (url: string, init: RequestInit) => {
      sent.push({ url, init });
      return answers.shift()!;
    }) as unknown as typeof fetch;
    const bridge = localApiBridge(() => "http://127.0.0.1:17833", send);
    expect(await bridge.call("appSettings.getTheme")).toBe("dark");
    expect(sent[0].url).toBe("http://127.0.0.1:17833/rpc/appSettings/getTheme");
    expect(sent[0].init.method).toBe("POST");
    expect((sent[0].init.headers as Record<string, string>)["content-type"]).toBe("application/json");
    expect(JSON.parse(sent[0].init.body as string)).toEqual({ json: null, meta: [] });
    const refused = await bridge.call("pet.getConfig").catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(LocalApiError);
    expect(refused).toMatchObject({ code: "NOT_IMPLEMENTED", status: 501, message: "pet.getConfig is not available yet" });
  });

  it("takes the address the program wrote into the page, and says when there is none", async () => {
    const doc = document.implementation.createHTMLDocument("");
    expect(localApiBaseUrl(doc)).toBeNull();
    const meta = doc.createElement("meta");
    meta.name = "orvane-local-api";
    meta.content = "http://127.0.0.1:40001";
    doc.head.append(meta);
    expect(localApiBaseUrl(doc)).toBe("http://127.0.0.1:40001");
    await expect(localApiBridge(() => null).call("system.info")).rejects.toMatchObject({ code: "UNAVAILABLE" });
  });
});
