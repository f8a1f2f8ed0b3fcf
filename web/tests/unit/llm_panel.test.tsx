import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LlmPanel } from "../../src/pages/LlmPanel";
import { resetForTest } from "../../src/lib/ipc";
import { pageTexts, TextsContext } from "../../src/lib/texts";
import { button, cleanUp, field, installShell, ok, q, refused, render, submit, text, type, click, held, pick as choose, settle } from "./support/stand_in_shell";

const profile = (id: string, more: Record<string, unknown> = {}) => ({
  id, provider: id, enabled: false, apiKey: "", baseUrl: `https://${id}.example/v1`, model: `${id}-chat`, proxy: "", ...more,
});
// As get_llm_config answers: keys only as the mask or "".
const config = {
  activeProviderId: "orvane-cloud",
  providers: [
    profile("orvane-cloud", { enabled: true, baseUrl: "https://cloud.example/chat", model: "deepseek/deepseek-v4-flash" }),
    profile("openai", { apiKey: "********" }),
    profile("deepseek"),
  ],
};

function shell(set = (_: Record<string, unknown>) => ok(null)) {
  let current: unknown = config;
  return installShell({
    get_llm_config: () => ok(current),
    set_llm_config: (args) => {
      const answer = set(args);
      if (answer.ok) current = args.config;
      return answer;
    },
  });
}
const sentConfig = (s: ReturnType<typeof shell>) => s.calls("set_llm_config").at(-1)!.args.config as typeof config;
const sentProfile = (s: ReturnType<typeof shell>, id: string) => sentConfig(s).providers.find((p) => p.id === id)!;

describe("language model section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("shows the active profile from the configuration's own list; the cloud has no key or base field", async () => {
    const s = shell();
    await render(<LlmPanel />);
    expect(chosen()).toBe("orvane-cloud");
    expect(radios().map((r) => r.value)).toEqual(["orvane-cloud", "openai", "deepseek"]);
    expect(radios().map((r) => r.closest("label")!.textContent)).toEqual(["Orvane cloud", "openai", "deepseek"]);
    expect(field("model")!.value).toBe("deepseek/deepseek-v4-flash");
    expect(field("apiKey")).toBeNull();
    expect(field("baseUrl")).toBeNull();
    expect(s.listening("llm-config-changed")).toHaveLength(1);
  });

  it("names each provider as the catalogue does, and by its id where the catalogue has no name or is not read", async () => {
    shell();
    const asked: string[] = [];
    const catalog = {
      call: async (procedure: string) => {
        asked.push(procedure);
        return [
          { id: "orvane-cloud", displayName: "Orvane Cloud" },
          { id: "openai", displayName: "OpenAI" },
          { id: "deepseek", displayName: "" },
        ];
      },
    };
    await render(<LlmPanel catalog={catalog} />);
    await settle();
    expect(asked).toEqual(["models.listLlmProviders"]);
    expect(radios().map((r) => r.closest("label")!.textContent)).toEqual(["Orvane cloud", "OpenAI", "deepseek"]);
    expect(radios().map((r) => r.value)).toEqual(["orvane-cloud", "openai", "deepseek"]);
    cleanUp();
    shell();
    await render(<LlmPanel catalog={{ call: async () => Promise.reject(new Error("The local API is switched off.")) }} />);
    await settle();
    expect(radios().map((r) => r.closest("label")!.textContent)).toEqual(["Orvane cloud", "openai", "deepseek"]);
    expect(host().querySelector('[role="alert"]')).toBeNull();
  });

  it("a stored key is shown as the mask and never put into the key field", async () => {
    shell();
    await render(<LlmPanel />);
    await pick("provider", "openai");
    expect(field("apiKey")!.type).toBe("password");
    expect(field("apiKey")!.value).toBe("");
    expect(field("apiKey")!.placeholder).toContain("********");
    expect(host().innerHTML).not.toMatch(/value="\*{8}"/);
    expect(text(".llm-key-state")).toBe("A key is stored: ********");
    expect(button("removeKey")).not.toBeNull();
    await pick("provider", "deepseek");
    expect(field("apiKey")!.placeholder).toBe("No key stored");
    expect(text(".llm-key-state")).toBe("No key is stored.");
    expect(button("removeKey")).toBeNull();
  });

  it("saves a typed key, model and base; the other profiles' masks go back as they came", async () => {
    const s = shell();
    await render(<LlmPanel />);
    await pick("provider", "deepseek");
    await type("model", " deepseek-reasoner ");
    await type("baseUrl", "https://proxy.example/v1");
    await type("apiKey", "sk-typed");
    await submit();
    expect(sentConfig(s).activeProviderId).toBe("deepseek");
    expect(sentProfile(s, "deepseek")).toEqual({
      ...profile("deepseek"), enabled: true, model: "deepseek-reasoner", baseUrl: "https://proxy.example/v1", apiKey: "sk-typed",
    });
    expect(sentProfile(s, "openai").apiKey).toBe("********");
    expect(field("apiKey")!.value).toBe("");
    expect(text(".llm-notice")).toBe("Saved.");
  });

  it("an empty key field keeps the stored key; the separate control removes it", async () => {
    const s = shell();
    await render(<LlmPanel />);
    await pick("provider", "openai");
    await submit();
    expect(sentProfile(s, "openai").apiKey).toBe("********");
    await click("removeKey");
    expect(sentProfile(s, "openai").apiKey).toBe("");
    expect(text(".llm-notice")).toBe("The stored key is removed.");
    expect(button("removeKey")).toBeNull();
  });

  it("a save with nothing changed, which the program does not write, says so instead of claiming a save", async () => {
    for (const [locale, said] of [
      ["en", "Nothing has changed, so nothing was saved."],
      ["zh", "没有任何更改，因此没有保存。"],
    ] as const) {
      // As the program answers it: the configuration as stored takes no write, so even a folder
      // that cannot be written lets it through.
      const s = shell();
      await render(
        <TextsContext.Provider value={pageTexts[locale]}>
          <LlmPanel />
        </TextsContext.Provider>,
      );
      await submit();
      expect(s.calls("set_llm_config")).toHaveLength(1);
      expect(text(".llm-notice")).toBe(said);
      expect(text(".llm-notice")).not.toBe(pageTexts[locale].llm.saved);
      cleanUp();
      resetForTest();
    }
  });

  it("a refused save shows the command's text and keeps the form", async () => {
    shell(() => refused("invalid args `config` for command `set_llm_config`: bad base"));
    await render(<LlmPanel />);
    await pick("provider", "deepseek");
    await type("baseUrl", "ftp://nowhere");
    await submit();
    expect(text(".llm-error")).toBe("invalid args `config` for command `set_llm_config`: bad base");
    expect(field("baseUrl")!.value).toBe("ftp://nowhere");
    expect(chosen()).toBe("deepseek");
  });

  it("follows llm-config-changed, keeping the profile being edited", async () => {
    const s = shell();
    await render(<LlmPanel />);
    await pick("provider", "deepseek");
    await s.emit("llm-config-changed", {
      ...config, providers: config.providers.map((p) => (p.id === "deepseek" ? { ...p, apiKey: "********", model: "v3" } : p)),
    });
    expect(chosen()).toBe("deepseek");
    expect(field("model")!.value).toBe("v3");
    expect(field("apiKey")!.value).toBe("");
    expect(q(".llm-panel")!.dataset.key).toBe("stored");
  });

  // The catalogue names its providers in English; the page names one in its own language where it
  // has a name there, and keeps the catalogue's name else.
  it.each([
    [pageTexts.en, ["Orvane cloud", "Volcano Engine", "Alibaba Cloud", "OpenAI"]],
    [pageTexts.zh, ["Orvane 云端", "火山引擎", "阿里云", "OpenAI"]],
  ])("names the providers in the page's language where they have a name in it (%#)", async (texts, names) => {
    installShell({
      get_llm_config: () =>
        ok({ activeProviderId: "orvane-cloud", providers: ["orvane-cloud", "volcengine", "aliyun", "openai"].map((id) => profile(id)) }),
    });
    const catalog = {
      call: async () => [
        { id: "volcengine", displayName: "Volcano Engine" },
        { id: "aliyun", displayName: "Alibaba Cloud" },
        { id: "openai", displayName: "OpenAI" },
      ],
    };
    await render(
      <TextsContext.Provider value={texts}>
        <LlmPanel catalog={catalog} />
      </TextsContext.Provider>,
    );
    await settle();
    expect(radios().map((r) => r.closest("label")!.textContent)).toEqual(names);
  });

  it("says in Chinese, under the Chinese texts, that chat goes through the cloud", async () => {
    shell();
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <LlmPanel />
      </TextsContext.Provider>,
    );
    expect(text(".llm-cloud-notice")).toBe(pageTexts.zh.llm.cloudNotice);
    expect(text(".llm-providers legend")).toBe("服务商");
    expect(q(".llm-providers label")?.textContent).toBe("Orvane 云端");
  });
  it("asks the cloud model with a request id and shows only that request's pieces as they stream, then the answer", async () => {
    const answer = held<ReturnType<typeof ok>>();
    const s = installShell({ get_llm_config: () => ok(config), llm_chat: () => answer.promise });
    await render(<LlmPanel />);
    await type("llmTryText", "What is a keyflow?");
    await click("llmChat");
    const [chat] = s.calls("llm_chat");
    const sent = chat.args.request as { messages: unknown; requestId: string };
    expect(sent.messages).toEqual([{ role: "user", content: "What is a keyflow?" }]);
    expect(sent.requestId).not.toBe("");
    await s.emit("llm-chat-delta", { requestId: sent.requestId, delta: "A key" });
    await s.emit("llm-chat-delta", { requestId: "someone-else", delta: "noise" });
    await s.emit("llm-chat-delta", { requestId: sent.requestId, delta: "flow" });
    expect(text(".llm-answer")).toBe("A keyflow");
    expect(button("llmChat")!.disabled).toBe(true);
    answer.settle(ok({ content: "A keyflow runs steps.", providerId: "orvane-cloud", model: "orvane-cloud/deepseek-v4-flash" }));
    await settle();
    expect(text(".llm-answer")).toBe("A keyflow runs steps.");
    expect(button("llmChat")!.disabled).toBe(false);
  });

  it.each([
    ["llmChat", "llm_chat", "请先登录后再使用语音输入"],
    ["llmPolish", "rpc_call", "Template not found"],
  ])("%s shows the refusal's text", async (name, cmd, refusal) => {
    installShell({ get_llm_config: () => ok(config), [cmd]: () => refused(refusal) });
    await render(<LlmPanel />);
    await type("llmTryText", "hello");
    await click(name);
    expect(text(".llm-try-error")).toBe(refusal);
    expect(text(".llm-answer")).toBeNull();
  });

  it("polishes the text with the chosen template through the in-app call and shows the result", async () => {
    const s = installShell({ get_llm_config: () => ok(config), rpc_call: () => ok({ text: "Hello, world." }) });
    await render(<LlmPanel />);
    await type("llmTryText", "hello world");
    await choose("polishTemplate", "professional");
    await click("llmPolish");
    expect(s.calls("rpc_call").map((m) => m.args)).toEqual([
      { method: "llm.polish", params: { text: "hello world", template_id: "professional" } },
    ]);
    expect(text(".llm-answer")).toBe("Hello, world.");
  });

  // The polish run shows its progress under the surface generation it claims: its pieces as they
  // come, its failure in the model's words; another generation's polish (a dictation's) is not its.
  it.each(["en", "zh"] as const)("shows the polish run's progress and its failure as it streams (%s)", async (locale) => {
    for (const ending of ["done", "error"] as const) {
      const answer = held<ReturnType<typeof ok>>();
      const s = installShell({ get_llm_config: () => ok(config), rpc_call: () => answer.promise });
      await render(
        <TextsContext.Provider value={pageTexts[locale]}>
          <LlmPanel />
        </TextsContext.Provider>,
      );
      await type("llmTryText", "hello world");
      await click("llmPolish");
      await s.emit("polish-started", { surfaceGeneration: "12" });
      expect(text(".llm-polishing")).toBe(locale === "zh" ? "正在润色…" : "Polishing…");
      await s.emit("polish-delta", { surfaceGeneration: "12", delta: "Hello, " });
      await s.emit("polish-delta", { surfaceGeneration: "11", delta: "someone else's" });
      await s.emit("polish-delta", { surfaceGeneration: "12", delta: "world" });
      expect(text(".llm-answer")).toBe("Hello, world");
      if (ending === "error") {
        await s.emit("polish-error", { surfaceGeneration: "12", message: "LLM API error 500 Internal Server Error: overloaded" });
        expect(text(".llm-try-error")).toBe("LLM API error 500 Internal Server Error: overloaded");
        await act(async () => answer.settle(refused("LLM API error 500 Internal Server Error: overloaded")));
      } else {
        await s.emit("polish-done", { surfaceGeneration: "12", text: "Hello, world." });
        await act(async () => answer.settle(ok({ text: "Hello, world." })));
      }
      await settle();
      expect(text(".llm-polishing")).toBeNull();
      if (ending === "done") expect(text(".llm-answer")).toBe("Hello, world.");
      cleanUp();
    }
  });
});

const host = () => q(".llm-panel")!;
const radios = () => [...host().querySelectorAll<HTMLInputElement>("input[name=provider]")];
const chosen = () => radios().find((r) => r.checked)?.value;
async function pick(_: string, id: string) {
  await act(async () => void radios().find((r) => r.value === id)!.click());
}
