import { useEffect, useRef, useState, type FormEvent } from "react";
import { commandErrorText, isObject, nativeSectionBridge, useFollow, type SectionBridge } from "./sectionBridge";
import { BusyState, Notice, SectionHeading } from "./sectionParts";
import { useTexts } from "../lib/texts";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";

// The language model that polishes the text: which of the configuration's profiles is active, its
// model, its base address and its key. Keys stay in native code: a stored key comes to the page
// only as the mask, which is sent back as it came to keep the key; the key field starts empty and
// an empty field leaves the stored key alone.

export type LlmBridge = SectionBridge;
export const nativeLlmBridge: LlmBridge = nativeSectionBridge;

export const apiKeyMask = "********";
export const cloudProviderId = "orvane-cloud";

export interface LlmProfile {
  id: string;
  provider: string;
  enabled: boolean;
  apiKey: string; // the mask or ""
  baseUrl: string;
  model: string;
  proxy: string;
}

export interface LlmConfig {
  activeProviderId: string;
  providers: LlmProfile[];
}

function readConfig(value: unknown): LlmConfig | null {
  if (!isObject(value) || typeof value.activeProviderId !== "string" || !Array.isArray(value.providers)) return null;
  const providers = value.providers.filter(
    (p): p is LlmProfile => isObject(p) && typeof p.id === "string" && typeof p.provider === "string",
  );
  return { activeProviderId: value.activeProviderId, providers };
}

// A provider by the catalogue's display name ("OpenAI", not "openai"), or by its name in the page's
// language where the page knows one; its id where the catalogue has none or could not be read
// (the local API off).
export type ProviderNames = ReadonlyMap<string, string>;

export function readProviderNames(value: unknown): ProviderNames {
  const names = new Map<string, string>();
  if (!Array.isArray(value)) return names;
  for (const entry of value)
    if (isObject(entry) && typeof entry.id === "string" && typeof entry.displayName === "string" && entry.displayName.trim() !== "")
      names.set(entry.id, entry.displayName);
  return names;
}

const profileWords = (p: LlmProfile, words: { cloud: string; providerNames: Record<string, string> }, names: ProviderNames) => {
  if (p.id === cloudProviderId) return words.cloud;
  const name = words.providerNames[p.provider] ?? names.get(p.provider) ?? p.provider;
  return p.id === p.provider ? name : `${name} (${p.id})`;
};

// The configuration to send: the chosen profile active and enabled with its fields; every other
// key as it came (mask or ""), so stored keys stay.
export function configToSave(
  config: LlmConfig,
  chosen: string,
  fields: { model: string; baseUrl: string; apiKey: string },
  removeKey = false,
): LlmConfig {
  return {
    activeProviderId: chosen,
    providers: config.providers.map((p) =>
      p.id !== chosen
        ? p
        : {
            ...p,
            enabled: true,
            model: fields.model.trim(),
            baseUrl: fields.baseUrl.trim(),
            apiKey: removeKey ? "" : fields.apiKey !== "" ? fields.apiKey : p.apiKey,
          },
    ),
  };
}

// The built-in polish templates, in the catalogue's order.
export const polishTemplateIds = ["voice_input_cleanup", "translate", "vibe_coding", "professional", "casual"] as const;

let chatRequests = 0;

// Trying the model: one question to the cloud chat model, its answer growing as it streams; or a
// text polished with a template, as a voice turn would polish it.
function LlmTry({ bridge }: { bridge: LlmBridge }) {
  const words = useTexts().llm;
  const [input, setInput] = useState("");
  const [template, setTemplate] = useState<string>(polishTemplateIds[0]);
  const [answer, setAnswer] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const request = useRef("");
  // The polish run this section asked for tells its progress on the Voice surface, under the
  // surface generation it claims: the first "polish-started" while the request is out is its.
  const polishing = useRef(false);
  const polishGeneration = useRef<string | null>(null);
  const [polishShown, setPolishShown] = useState(false);
  const ours = (p: unknown): p is Record<string, unknown> =>
    isObject(p) && polishGeneration.current !== null && p.surfaceGeneration === polishGeneration.current;
  useFollow(
    bridge,
    {
      "llm-chat-delta": (p) => {
        if (isObject(p) && p.requestId === request.current && typeof p.delta === "string") {
          const delta = p.delta;
          setAnswer((a) => (a ?? "") + delta);
        }
      },
      "polish-started": (p) => {
        if (!polishing.current || !isObject(p) || typeof p.surfaceGeneration !== "string") return;
        polishing.current = false;
        polishGeneration.current = p.surfaceGeneration;
        setPolishShown(true);
        setAnswer("");
      },
      "polish-delta": (p) => {
        if (ours(p) && typeof p.delta === "string") {
          const delta = p.delta;
          setAnswer((a) => (a ?? "") + delta);
        }
      },
      "polish-done": (p) => ours(p) && typeof p.text === "string" && setAnswer(p.text),
      "polish-error": (p) => ours(p) && typeof p.message === "string" && setError(p.message),
    },
    setError,
    [],
  );

  const run = async (what: "chat" | "polish") => {
    setBusy(true);
    setError(null);
    setAnswer(null);
    polishGeneration.current = null;
    setPolishShown(false);
    polishing.current = what === "polish";
    request.current = `page-chat-${Date.now()}-${++chatRequests}`;
    try {
      if (what === "chat") {
        const reply = await bridge.call("llm_chat", {
          request: { messages: [{ role: "user", content: input }], requestId: request.current },
        });
        setAnswer(isObject(reply) && typeof reply.content === "string" ? reply.content : "");
      } else {
        const reply = await bridge.call("rpc_call", { method: "llm.polish", params: { text: input, template_id: template } });
        setAnswer(isObject(reply) && typeof reply.text === "string" ? reply.text : "");
      }
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      request.current = "";
      polishing.current = false;
      setBusy(false);
    }
  };

  return (
    <div className="llm-try" role="group" aria-label={words.tryHeading}>
      <h3>{words.tryHeading}</h3>
      <label className="section-row">
        <span className="section-label">{words.tryText}</span>
        <input name="llmTryText" value={input} onChange={(e) => setInput(e.target.value)} autoComplete="off" />
      </label>
      <div className="section-row">
        <button type="button" name="llmChat" disabled={busy} onClick={() => void run("chat")}>
          {words.ask}
        </button>
        <select name="polishTemplate" value={template} onChange={(e) => setTemplate(e.target.value)} aria-label={words.template}>
          {polishTemplateIds.map((id) => (
            <option key={id} value={id}>
              {words.templates[id]}
            </option>
          ))}
        </select>
        <button type="button" name="llmPolish" disabled={busy} onClick={() => void run("polish")}>
          {words.polish}
        </button>
      </div>
      {busy && polishShown && <p className="llm-polishing" role="status">{words.polishing}</p>}
      {answer !== null && <p className="llm-answer" role="status">{answer}</p>}
      {error !== null && (
        <p className="llm-try-error section-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function LlmPanel({
  bridge = nativeLlmBridge,
  catalog = nativeLocalApiBridge,
}: {
  bridge?: LlmBridge;
  catalog?: LocalApiBridge;
}) {
  const words = useTexts().llm;
  const [config, setConfig] = useState<LlmConfig | null>(null);
  const [names, setNames] = useState<ProviderNames>(new Map());
  const [chosen, setChosen] = useState("");
  const [model, setModel] = useState("");
  const [baseUrl, setBaseUrl] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const chosenRef = useRef("");
  const showProfile = (read: LlmConfig, id: string) => {
    chosenRef.current = id;
    setChosen(id);
    const profile = read.providers.find((p) => p.id === id);
    setModel(profile?.model ?? "");
    setBaseUrl(profile?.baseUrl ?? "");
  };

  // A configuration read or announced: the form shows its active profile, or keeps the one being
  // edited.
  const take = (value: unknown, keepChoice = false) => {
    const read = readConfig(value);
    if (!read) return;
    setConfig(read);
    const current = chosenRef.current;
    showProfile(read, keepChoice && read.providers.some((p) => p.id === current) ? current : read.activeProviderId);
  };

  useEffect(() => {
    bridge
      .call("get_llm_config")
      .then((v) => take(v))
      .catch((e) => setError(commandErrorText(e)));
  }, [bridge]);
  useFollow(bridge, { "llm-config-changed": (p) => take(p, true) }, setError, []);
  useEffect(() => {
    let gone = false;
    catalog
      .call("models.listLlmProviders")
      .then((v) => !gone && setNames(readProviderNames(v)))
      .catch(() => {}); // the ids stand in for the names
    return () => {
      gone = true;
    };
  }, [catalog]);

  const profile = config?.providers.find((p) => p.id === chosen) ?? null;
  const keyStored = profile?.apiKey === apiKeyMask;
  const hasKey = profile !== null && profile.id !== cloudProviderId;
  const hasBase = profile !== null && profile.id !== cloudProviderId;

  const choose = (id: string) => {
    if (config) showProfile(config, id);
    setApiKey("");
    setError(null);
    setNotice(null);
  };

  const send = async (removeKey: boolean) => {
    if (!config) return;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      await bridge.call("set_llm_config", { config: configToSave(config, chosen, { model, baseUrl, apiKey }, removeKey) });
      setApiKey("");
      const after = await bridge.call("get_llm_config");
      take(after, true);
      // The program writes nothing when the configuration is as stored: that is said as it is, not
      // as a save (a folder that cannot be written would have refused one).
      const unchanged = !removeKey && apiKey === "" && JSON.stringify(readConfig(after)) === JSON.stringify(config);
      setNotice(removeKey ? words.keyRemoved : unchanged ? words.unchanged : words.saved);
    } catch (e) {
      setError(commandErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void send(false);
  };

  return (
    <section className="llm-panel page-section" aria-label={words.heading} data-state={config ? "loaded" : "loading"}
      data-key={keyStored ? "stored" : "none"}>
      <SectionHeading>{words.heading}</SectionHeading>
      <Notice className="llm-cloud-notice">{words.cloudNotice}</Notice>
      {config === null && error === null && <BusyState>{words.reading}</BusyState>}
      {config !== null && (
        <form className="section-form" onSubmit={submit}>
          <fieldset className="llm-providers">
            <legend className="section-label">{words.provider}</legend>
            {config.providers.map((p) => (
              <label key={p.id} className="llm-provider">
                <input type="radio" name="provider" value={p.id} checked={chosen === p.id} onChange={() => choose(p.id)} />
                {profileWords(p, words, names)}
              </label>
            ))}
          </fieldset>
          <label className="section-row">
            <span className="section-label">{words.model}</span>
            <input name="model" value={model} onChange={(e) => setModel(e.target.value)} autoComplete="off" />
          </label>
          {hasBase && (
            <label className="section-row">
              <span className="section-label">{words.baseAddress}</span>
              <input name="baseUrl" type="url" value={baseUrl} onChange={(e) => setBaseUrl(e.target.value)} autoComplete="off" />
            </label>
          )}
          {hasKey && (
            <label className="section-row">
              <span className="section-label">{words.apiKey}</span>
              <input
                name="apiKey"
                type="password"
                value={apiKey}
                placeholder={keyStored ? words.storedKeyPlaceholder(apiKeyMask) : words.noKeyPlaceholder}
                autoComplete="new-password"
                onChange={(e) => setApiKey(e.target.value)}
              />
            </label>
          )}
          {hasKey && (
            <p className="llm-key-state">{keyStored ? words.keyStored(apiKeyMask) : words.noKey}</p>
          )}
          <div className="section-row">
            <button type="submit" name="saveLlm" disabled={busy}>
              {words.save}
            </button>
            {hasKey && keyStored && (
              <button type="button" name="removeKey" disabled={busy} onClick={() => void send(true)}>
                {words.removeKey}
              </button>
            )}
          </div>
        </form>
      )}
      {notice !== null && <p className="llm-notice" role="status">{notice}</p>}
      {error !== null && (
        <p className="llm-error section-error" role="alert">
          {error}
        </p>
      )}
      <LlmTry bridge={bridge} />
    </section>
  );
}
