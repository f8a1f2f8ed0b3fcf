// Draws the built pages in Debian's Chromium as a user meets them, with a stand-in for the shell's
// message handler and for the local API, and saves the pictures in test-artifacts/ for review:
// the pet's agent panel with two waiting requests, a request sent back to the terminal and ended
// requests as a reloaded page shows them, the
// Agents section as sessions start, the Devices section's keymap and lighting before and after a
// language switch, the language model's providers, and the main window on a small screen scrolled
// down. Not one of the tests: run it by hand after `npx vite build` (node tests/browser/page_pictures.mjs).
import { mkdir } from "node:fs/promises";
import { readFile } from "node:fs/promises";
import { resolve } from "node:path";
import { launchChromium, serveDist } from "./harness.mjs";

const out = resolve(import.meta.dirname, "../../../test-artifacts");
const distDir = resolve(import.meta.dirname, "../../../dist");

// The local API's answers, by procedure, for the page being drawn; set per picture.
let api = {};
const { server, origin } = await serveDist((url, res) => {
  if (url.pathname.startsWith("/api/rpc/")) {
    const procedure = url.pathname.slice("/api/rpc/".length).split("/").join(".");
    const known = Object.hasOwn(api, procedure);
    res.writeHead(known ? 200 : 501, { "content-type": "application/json" });
    res.end(JSON.stringify({ json: known ? api[procedure] : { message: `${procedure} is off here`, code: "NOT_IMPLEMENTED" } }));
    return true;
  }
  if (url.pathname === "/" || url.pathname.endsWith(".html")) {
    const page = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    void readFile(resolve(distDir, page), "utf8").then((html) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(html.replace("<head>", `<head><meta name="orvane-local-api" content="${origin}/api">`));
    });
    return true;
  }
  return false;
});

// The shell's message handler: commands answered from `answers` (a command not there answers
// null), events delivered through the page's own sink; `window.__emit(event, payload)` sends one.
function shellStandIn(answers) {
  const listeners = {};
  window.__emit = (event, payload) => {
    for (const id of listeners[event] ?? []) window.__orvane_on_event?.({ event, id, payload });
  };
  const reply = (value) => JSON.stringify({ ok: true, value });
  window.webkit = {
    messageHandlers: {
      orvane: {
        postMessage: async ({ cmd, args }) => {
          if (cmd === "plugin:event|listen") {
            (listeners[args.event] ??= []).push(args.handler);
            return reply(args.handler);
          }
          if (cmd === "plugin:event|emit") {
            setTimeout(() => window.__emit(args.event, args.payload), 0);
            return reply(null);
          }
          if (cmd === "rpc_call") {
            const answer = answers[`rpc:${args.method}`];
            return reply(typeof answer === "function" ? answer(args.params) : (answer ?? null));
          }
          const answer = answers[cmd];
          return reply(typeof answer === "function" ? answer(args) : (answer ?? null));
        },
      },
    },
  };
}

// The answers as page script: functions keep their text (each stands alone), the rest as JSON.
const source = (value) =>
  typeof value === "function"
    ? value.toString()
    : value && typeof value === "object" && !Array.isArray(value)
      ? `{${Object.entries(value).map(([k, v]) => `${JSON.stringify(k)}: ${source(v)}`).join(", ")}}`
      : JSON.stringify(value);

const browser = await launchChromium();
const saved = [];
async function open(page, answers, size) {
  const tab = await browser.newPage({ viewport: size });
  await tab.addInitScript({ content: `(${shellStandIn.toString()})(${source(answers)});` });
  await tab.goto(`${origin}/${page}`);
  await tab.waitForTimeout(600);
  // The loading overlay of the main page goes once its styles are in.
  await tab.evaluate(() => document.getElementById("loading-overlay")?.remove());
  return tab;
}
async function picture(tab, name) {
  await tab.waitForTimeout(300);
  await tab.screenshot({ path: resolve(out, name) });
  saved.push(name);
}

await mkdir(out, { recursive: true });
try {
  // The pet's agent panel, 404 px wide: a request waits, a second one below it from a project
  // named like the first one's.
  const approval = (n, provider, session, project, tool, input) => ({
    id: `${provider}:${session}:hook:request-r${n}`,
    itemId: `request-r${n}`,
    provider,
    sessionId: session,
    source: "hook",
    kind: "approval",
    timestampMs: 1700000000000 + n,
    status: "pending",
    title: `${tool} requires approval`,
    sessionTitle: project,
    text: `${tool} requires approval`,
    summary: `${tool} requires approval`,
    jumpTarget: { provider, sessionId: session },
    request: {
      requestId: `r${n}`,
      kind: "approval",
      toolName: tool,
      approvalRequest: { requestId: `r${n}`, toolName: tool, toolInput: input, cwd: `/home/me/${project}` },
    },
  });
  const said = (n, text) => ({
    id: `claude-code:s1:hook:p${n}`, itemId: `p${n}`, provider: "claude-code", sessionId: "s1", source: "hook",
    kind: "user_prompt", timestampMs: 1700000000000 - 100 + n, status: "passive", title: "You", sessionTitle: "proj",
    text, summary: text, jumpTarget: { provider: "claude-code", sessionId: "s1" },
  });
  const two = [
    approval(1, "claude-code", "s1", "proj", "Bash", { command: "npm run build" }),
    approval(2, "claude-code", "s2", "proj2", "Bash", { command: "rm -rf ./build/generated/pages && git clean -fdx -- dist/assets" }),
  ];
  for (const [locale, suffix] of [["en", "en"], ["zh-CN", "zh"]]) {
    api = { "appSettings.getLocale": locale, "pet.getConfig": { enabled: true } };
    const tab = await open(
      "companion.html",
      {
        get_pet_floating_presentation: { mode: "agent", reason: "status", revision: 1 },
        set_pet_floating_presentation_mode: (a) => ({ mode: a.mode, reason: "status", revision: 2 }),
        "rpc:pet.companion_feed": { items: two },
        "rpc:system.info": { time: "09:05", cpu_percent: 12, battery_percent: null },
        arm_completion_continuation: { armed: false },
      },
      { width: 404, height: 248 },
    );
    await picture(tab, `pet-second-request-${suffix}.png`);
    await tab.close();
  }

  // A request sent back to its terminal: the program marks it resolved, the feed says how it ended.
  for (const [locale, suffix] of [["en", "en"], ["zh-CN", "zh"]]) {
    api = { "appSettings.getLocale": locale };
    const one = [said(1, "clean the build folder"), approval(3, "claude-code", "s1", "proj", "Bash", { command: "rm -rf build" })];
    const tab = await open(
      "companion.html",
      {
        get_pet_floating_presentation: { mode: "agent", reason: "status", revision: 1 },
        "rpc:pet.companion_feed": { items: one },
        "rpc:system.info": { time: "09:05", cpu_percent: 12, battery_percent: null },
        "rpc:hook.resolve_approval": () => {
          setTimeout(() => window.__emit("pet-companion-feed-changed", { items: window.__endedFeed }), 0);
          return { ok: true, sessionId: "s1" };
        },
        arm_completion_continuation: { armed: false },
      },
      { width: 404, height: 248 },
    );
    await tab.evaluate((items) => (window.__endedFeed = items), [one[0], { ...one[1], status: "resolved", ending: "asked_in_terminal" }]);
    await tab.click("button[name=ask]");
    await picture(tab, `pet-asked-in-terminal-${suffix}.png`);
    await tab.close();
  }

  // The page loaded afresh after requests ended: one sent to the terminal, one nobody answered
  // within the bridge's 2 minutes (the agent asks in its terminal now), one denied; each says how it
  // ended as the program keeps it.
  for (const [locale, suffix] of [["en", "en"], ["zh-CN", "zh"]]) {
    api = { "appSettings.getLocale": locale };
    const ended = [
      said(1, "clean the build folder"),
      { ...approval(4, "claude-code", "s1", "proj", "Bash", { command: "rm -rf build" }), status: "resolved", ending: "asked_in_terminal" },
      {
        ...approval(5, "claude-code", "s1", "proj", "Read", { file_path: "/etc/hosts" }),
        status: "failed",
        ending: "expired",
        summary: "Not answered within 2 minutes: asked in the terminal now",
      },
      { ...approval(6, "codex", "s3", "shop", "Bash", { command: "git push" }), status: "failed", ending: "denied" },
    ];
    const tab = await open(
      "companion.html",
      {
        get_pet_floating_presentation: { mode: "agent", reason: "status", revision: 1 },
        "rpc:pet.companion_feed": { items: ended },
        "rpc:system.info": { time: "09:05", cpu_percent: 12, battery_percent: null },
        arm_completion_continuation: { armed: false },
      },
      { width: 404, height: 248 },
    );
    await picture(tab, `pet-ended-requests-reloaded-${suffix}.png`);
    await tab.close();
  }

  // The agent panel after a press found the session's terminal integration off: it offers the
  // settings until the switch is on in the Agents section, which tells the pages so.
  for (const [locale, suffix] of [["en", "en"], ["zh-CN", "zh"]]) {
    const terminals = (wezterm) => ({
      providers: [],
      terminalIntegrations: [
        { integrationId: "tmux", displayName: "tmux", enabled: true },
        { integrationId: "wezterm", displayName: "WezTerm", enabled: wezterm },
      ],
    });
    api = { "appSettings.getLocale": locale, "agentIntegrations.getConfig": terminals(false) };
    const tab = await open(
      "companion.html",
      {
        get_pet_floating_presentation: { mode: "agent", reason: "status", revision: 1 },
        "rpc:pet.companion_feed": { items: [said(1, "clean the build folder")] },
        "rpc:system.info": { time: "09:05", cpu_percent: 12, battery_percent: null },
        arm_completion_continuation: { armed: true, vibeCodingEnabled: true },
      },
      { width: 404, height: 248 },
    );
    const key = "session-reply:claude-code:s1";
    await tab.evaluate(
      (k) => window.__emit("completion-continuation-state", { completionKey: k, surfaceGeneration: k, status: "failed", outcome: "setup_required", settingsTarget: "applications" }),
      key,
    );
    await picture(tab, `pet-setup-offered-${suffix}.png`);
    api = { ...api, "agentIntegrations.getConfig": terminals(true) };
    await tab.evaluate(() => window.__emit("agent-integrations-changed", null));
    await picture(tab, `pet-setup-done-${suffix}.png`);
    await tab.close();
  }

  // The main window on a 1024x768 screen with a panel: the window fills the work area below it.
  const small = { width: 1024, height: 736 };
  const sessions = [
    { provider: "claude-code", sessionId: "7f3a9c21-5b6d-4e8f", title: "Tidy the build scripts", projectName: "proj", phase: "thinking", active: true, source: "claude" },
    { provider: "claude-code", sessionId: "0c11e5b2-7d8e-4f90", title: "Tidy the build scripts", projectName: "proj2", phase: "idle", active: true, source: "claude" },
  ];
  const mainAnswers = (extra = {}) => ({
    get_llm_config: {
      activeProviderId: "orvane-cloud",
      providers: ["orvane-cloud", "volcengine", "aliyun", "openai", "deepseek"].map((id) => ({
        id, provider: id, enabled: id === "orvane-cloud", apiKey: "", baseUrl: "", model: `${id}-chat`, proxy: "",
      })),
    },
    discover_orvane_devices: [{ deviceId: "28e9:3297:usb:singleton", displayName: "Orvane RX83154", protocol: "rx83154", transport: "usb" }],
    read_orvane_keymap: {
      deviceId: "28e9:3297:usb:singleton", writable: true, source: "device", message: null,
      keyBindings: Array.from({ length: 84 }, (_, i) => ({ keyIndex: i, action: { type: "key", value: `F${13 + (i % 12)}` } })),
    },
    write_orvane_keymap: (a) => a.keymap,
    read_rx83154_lighting_mode: { enabled: true, effect: 17, effectName: "custom", brightness: 80, color: "#112233" },
    set_rx83154_lighting_mode: (a) => ({ enabled: true, effect: a.effect, effectName: "breath", brightness: 80, color: "#112233" }),
    get_orvane_device_config: null,
    ...extra,
  });
  const agentsApi = (locale, listed) => ({
    "appSettings.getLocale": locale,
    "appSettings.getTheme": "dark",
    "appSettings.getPreferredAudioInput": { type: "automatic" },
    "agentIntegrations.getConfig": {
      providers: [{ provider: "claude-code", enabled: true }, { provider: "codex", enabled: false }],
      terminalIntegrations: [
        { integrationId: "tmux", displayName: "tmux", enabled: true },
        { integrationId: "wezterm", displayName: "WezTerm", enabled: false },
      ],
    },
    "agentIntegrations.detectClaudeCode": { installed: true, version: "2.1.4" },
    "agentIntegrations.detectCodex": { installed: false },
    "agentSessions.listUnified": listed,
    "agentIntegrations.getQuotaOverview": { providers: [] },
    "models.listLlmProviders": [
      { id: "volcengine", displayName: "Volcano Engine" },
      { id: "aliyun", displayName: "Alibaba Cloud" },
      { id: "openai", displayName: "OpenAI" },
      { id: "deepseek", displayName: "DeepSeek" },
    ],
  });
  for (const [locale, suffix] of [["en", "en"], ["zh-CN", "zh"]]) {
    // Sessions start while the Agents section is shown: the hooks' reports bring them in.
    api = agentsApi(locale, []);
    const tab = await open("index.html", mainAnswers(), small);
    await tab.click("button[name=nav-agents]");
    await picture(tab, `agents-before-sessions-${suffix}.png`);
    api = agentsApi(locale, sessions);
    await tab.evaluate(() => window.__emit("agent-sessions-observed-changed", null));
    await picture(tab, `agents-sessions-live-${suffix}.png`);

    // The language model's providers.
    await tab.click("button[name=nav-llm]");
    await picture(tab, `llm-providers-${suffix}.png`);
    await tab.close();
  }

  // The Devices section: the keymap written and an effect set in one language, then the page
  // switched to the other; the key grid runs below the window.
  for (const [from, to, suffix] of [["zh-CN", "en", "zh-to-en"], ["en", "zh-CN", "en-to-zh"]]) {
    api = agentsApi(from, []);
    const tab = await open("index.html", mainAnswers(), small);
    await tab.click("button[name=nav-devices]");
    await tab.click("button[name=discoverKeyboards]");
    await tab.click("button[name^=open-]");
    await tab.waitForTimeout(300);
    await tab.selectOption("select[name=lightingEffect]", "9");
    await tab.click("button[name=setLightingEffect]");
    await tab.click("button[name=writeKeymap]");
    await picture(tab, `devices-keymap-written-${suffix.slice(0, 2)}.png`);
    await tab.evaluate((locale) => window.__emit("locale-changed", locale), to);
    await picture(tab, `devices-after-language-switch-${suffix}.png`);
    await tab.close();
  }

  // The main window on the small screen, scrolled down: over the side list and over the section.
  api = agentsApi("en", []);
  const tab = await open("index.html", mainAnswers(), small);
  await tab.click("button[name=nav-devices]");
  await tab.click("button[name=discoverKeyboards]");
  await tab.click("button[name^=open-]");
  await tab.mouse.move(90, 600);
  await tab.mouse.wheel(0, 2000);
  await tab.mouse.move(600, 500);
  await tab.mouse.wheel(0, 3000);
  await tab.waitForTimeout(300);
  const where = await tab.evaluate(() => ({
    page: document.scrollingElement.scrollTop,
    titleTop: document.querySelector(".titlebar").getBoundingClientRect().top,
    sideBottom: document.querySelector(".side-list").getBoundingClientRect().bottom,
    sideScrolled: document.querySelector(".side-list").scrollTop,
    bodyScrolled: document.querySelector(".app-body").scrollTop,
    height: window.innerHeight,
  }));
  console.log("small screen, scrolled:", JSON.stringify(where));
  await picture(tab, "main-window-small-screen-scrolled.png");
  await tab.close();
} finally {
  await browser.close();
  server.close();
}
console.log(saved.join("\n"));
