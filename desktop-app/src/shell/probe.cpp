/*
 * Drives the program's pages from inside with injected scripts and collects what they see in a
 * JSON report that a test can read. install_probe() adds the probe's commands to the page bridge
 * and ties a script to the page load of the main window, the companion window or both. The scripts
 * answer over the same bridge that the pages use, and the report command gathers their results by
 * stage in one shared object, adds the start-up stamps and writes it to disk. Other probe commands
 * set off native events, so the way from native code to the page is exercised too.
 */
#include "probe.hpp"

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app_core/async_runtime.hpp"
#include "base/json/tree_text.hpp"
#include "base/logging.hpp"
#include "shell/app_config.hpp"
#include "shell/command_bridge.hpp"
#include "app_core/startup_services.hpp"

namespace orvane::shell {
namespace {

// The self check of the main page. The waits for the overlay, the first paint and the title bar
// share one 20 s budget counted from `started`, and the script goes on when it is spent, so a slow
// page still gives a report. Each new __orvane_on_event handler hands the events it does not want
// to the one before it, and is in place before the call that sets its event off, so a quick event
// is not missed. Violations are copied before eval runs, because eval may add one. The outside
// navigation comes after the "page" report, since leaving the page would end the script.
constexpr const char* kProbeScript = R"JS(
(async () => {
  const post = (cmd, args = {}) =>
    window.webkit.messageHandlers.orvane.postMessage({ cmd, args }).then((t) => JSON.parse(t));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const r = {};
  const started = Date.now();
  while (document.getElementById("loading-overlay") && Date.now() - started < 20000) await sleep(20);
  r.overlayGone = !document.getElementById("loading-overlay");
  const firstPaint = () => performance.getEntriesByName("first-contentful-paint")[0];
  while (!firstPaint() && Date.now() - started < 20000) await sleep(20);
  const paint = firstPaint();
  r.timeOrigin = performance.timeOrigin;
  r.firstPaint = paint ? paint.startTime : null;
  // Where the page's part of the start goes, from the navigation's start: the document fetched,
  // parsed, and its scripts run.
  const nav = performance.getEntriesByType("navigation")[0];
  r.navigation = nav ? { responseEnd: nav.responseEnd, domInteractive: nav.domInteractive,
                         domContentLoaded: nav.domContentLoadedEventEnd } : null;
  r.title = document.title;
  r.label = window.__ORVANE_INTERNALS__ ? window.__ORVANE_INTERNALS__.label : null;
  // The entry script renders after the first paint; under load that can take a while.
  while (!document.querySelector(".titlebar") && Date.now() - started < 20000) await sleep(20);
  r.titleBar = !!document.querySelector(".titlebar");
  r.echo = await post("shell_probe_echo", { text: "ping" });
  r.refused = await post("plugin:window|set_size", { width: 10, height: 10 });
  r.unknown = await post("no_such_command");
  r.isMaximized = await post("plugin:window|is_maximized");
  const maximized = async () => (await post("plugin:window|is_maximized")).value;
  const waitMaximized = async (want) => {
    const t = Date.now();
    while ((await maximized()) !== want && Date.now() - t < 10000) await sleep(50);
    return maximized();
  };
  await post("plugin:window|toggle_maximize");
  r.maximizedAfterToggle = await waitMaximized(true);
  await post("plugin:window|toggle_maximize");
  r.restoredAfterToggle = !(await waitMaximized(false));
  r.monitors = (await post("plugin:window|available_monitors")).value;
  const previous = window.__orvane_on_event;
  const got = new Promise((resolve) => {
    window.__orvane_on_event = (m) => (m.event === "shell-probe-event" ? resolve(m.payload) : previous && previous(m));
  });
  r.listen = await post("plugin:event|listen", { event: "shell-probe-event", handler: 1 });
  r.emit = await post("shell_probe_emit");
  r.event = await Promise.race([got, sleep(10000).then(() => "no event")]);
  // The desktop's operations through the real bridge: a path, the start link, and a global
  // shortcut that the test presses on the display until the page hears it.
  r.joined = await post("plugin:path|join", { paths: ["/a", "b/../c"] });
  r.startLink = await post("plugin:deep-link|get_current");
  const pressed = new Promise((resolve) => {
    const before = window.__orvane_on_event;
    window.__orvane_on_event = (m) => (m.event === "global-shortcut" ? resolve(m.payload) : before && before(m));
  });
  await post("plugin:event|listen", { event: "global-shortcut", handler: 2 });
  r.shortcutRegister = await post("plugin:global-shortcut|register", { shortcuts: ["Control+Alt+J"] });
  r.shortcutRegistered = await post("plugin:global-shortcut|is_registered", { shortcut: "Control+Alt+J" });
  r.shortcut = await Promise.race([pressed, sleep(30000).then(() => "no press")]);
  r.shortcutUnregister = await post("plugin:global-shortcut|unregister", { shortcuts: ["Control+Alt+J"] });
  // The page-command dispatcher as a page meets it.
  const d = {};
  d.log = await post("frontend_log", { level: "warn", message: "probe line\nforged", context: { n: 1 } });
  d.missing = await post("frontend_log", { message: "no level" });
  d.unknown = await post("frontend_Log", { level: "info", message: "x" });
  d.systemInfo = await post("rpc_call", { method: "system.info", params: null });
  // A chat profile's key goes in through the page and comes back only as a mask.
  const current = (await post("get_llm_config")).value;
  if (current) {
    for (const p of current.providers) if (p.id === "openai") p.apiKey = "sk-probe-secret";
    d.setLlm = await post("set_llm_config", { config: current });
  }
  d.llm = await post("get_llm_config");
  // A chat through the cloud profile: the answer, and its pieces as "llm-chat-delta" events of
  // this request id.
  const deltas = [];
  {
    const before = window.__orvane_on_event;
    window.__orvane_on_event = (m) => (m.event === "llm-chat-delta" ? deltas.push(m.payload) : before && before(m));
  }
  await post("plugin:event|listen", { event: "llm-chat-delta", handler: 4 });
  d.llmChat = await post("llm_chat", {
    request: { messages: [{ role: "user", content: " probe question " }], requestId: "probe-chat" },
  });
  const chatStarted = Date.now();
  while (d.llmChat.ok && deltas.map((x) => x.delta).join("") !== d.llmChat.value.content &&
         Date.now() - chatStarted < 10000) await sleep(20);
  d.llmChatDeltas = deltas.slice();
  const service = new Promise((resolve) => {
    const before = window.__orvane_on_event;
    window.__orvane_on_event = (m) => (m.event === "startup-service-changed" && m.payload.id === "probe"
      ? resolve(m.payload) : before && before(m));
  });
  await post("plugin:event|listen", { event: "startup-service-changed", handler: 3 });
  await post("shell_probe_startup_service");
  d.startupService = await Promise.race([service, sleep(10000).then(() => "no event")]);
  r.dispatch = d;
  // Round trips through the page bridge, interleaved so both see the same load: an empty script
  // message (answered before any command is looked up) and a page command of the dispatcher.
  const timed = async (message) => {
    const s = performance.now();
    await window.webkit.messageHandlers.orvane.postMessage(message);
    return performance.now() - s;
  };
  r.roundTrip = { empty: [], command: [] };
  for (let i = 0; i < 200; i++) {
    r.roundTrip.empty.push(await timed({}));
    r.roundTrip.command.push(await timed({ cmd: "touch_ipc_client", args: { clientId: "none" } }));
  }
  // What the view leaves out: features no page of the program uses.
  r.features = {
    webgl: !!document.createElement("canvas").getContext("webgl"),
    audioContext: typeof window.AudioContext !== "undefined",
    peerConnection: typeof window.RTCPeerConnection !== "undefined",
    mediaDevices: !!navigator.mediaDevices,
  };
  r.violations = (window.__orvane_violations || []).slice();
  try { eval("1"); r.evalBlocked = false; } catch (e) { r.evalBlocked = true; }
  await sleep(100);
  r.violationsAfterEval = (window.__orvane_violations || []).slice();
  await post("shell_probe_report", { stage: "page", results: r });
  location.assign("http://127.0.0.1:8123/outside");
  window.open("https://example.com/");
  await sleep(1500);
  await post("shell_probe_report", { stage: "after-navigation", results: { href: location.href } });
})();
)JS";

// The account panel of the main page, watched while someone outside uses it: every change of
// what the panel shows is reported (stage "account"), with the centres of its fields and
// buttons in window coordinates so a test can click and type into them, and which of them has the
// pointer and the keyboard. The password's value is never read, only whether the field holds one.
constexpr const char* kAccountProbeScript = R"JS(
(async () => {
  const post = (cmd, args = {}) =>
    window.webkit.messageHandlers.orvane.postMessage({ cmd, args }).then((t) => JSON.parse(t));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const centre = (el) => {
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
  };
  // Controls by their names, so the watcher reads the panel in either language.
  const button = (panel, name) => panel.querySelector(`button[name="${name}"]`);
  // A browser sign-in as its starter would begin one: a fresh 128-bit state in the pending
  // marker, reported so the test can send the way back with it.
  const stateBytes = crypto.getRandomValues(new Uint8Array(16));
  const pendingState = [...stateBytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  localStorage.setItem("orvane.auth.pending.v1", JSON.stringify({ state: pendingState, createdAt: new Date().toISOString() }));
  let last = "";
  for (;;) {
    const panel = document.querySelector(".account-panel");
    const link = (label) => panel.querySelector(`a[data-link="${label}"]`);
    const controls = panel ? {
      email: panel.querySelector("input[name=email]"),
      password: panel.querySelector("input[name=password]"),
      signIn: button(panel, "sign-in"),
      signOut: button(panel, "sign-out"),
      name: panel.querySelector("input[name=name]"),
      otp: panel.querySelector("input[name=otp]"),
      displayName: panel.querySelector("input[name=displayName]"),
      createAccount: button(panel, "create-account"),
      confirmCode: button(panel, "confirm-code"),
      saveName: button(panel, "save-name"),
      showQr: button(panel, "show-qr"),
      registerLink: link("register"),
      wechatLink: link("wechat"),
      changeNameLink: link("change-name"),
    } : {};
    const which = (test) => Object.keys(controls).find((k) => controls[k] && test(controls[k])) ?? null;
    const seen = panel ? {
      state: panel.dataset.state,
      text: panel.innerText,
      error: panel.querySelector(".account-error")?.textContent ?? null,
      busy: [...panel.querySelectorAll("button")].some((b) => b.disabled),
      email: controls.email?.value ?? null,
      passwordFilled: !!controls.password?.value,
      // The other fields' values (the code is the e-mailed one, not a secret once used).
      values: Object.fromEntries(["name", "otp", "displayName"].map((k) => [k, controls[k]?.value ?? null])),
      qrShown: !!panel.querySelector("img.account-qr"),
      // How many lines the usage line takes as drawn (0 while it is not shown).
      usageLines: (() => {
        const usage = panel.querySelector(".account-usage-text");
        if (!usage) return 0;
        const range = document.createRange();
        range.selectNodeContents(usage);
        return new Set([...range.getClientRects()].map((b) => Math.round(b.top))).size;
      })(),
      pendingState,
      pendingMarker: localStorage.getItem("orvane.auth.pending.v1") !== null,
      targets: Object.fromEntries(Object.entries(controls).map(([k, el]) => [k, centre(el)])),
      // Where the pointer and the keyboard are, as the page sees them.
      hovered: which((el) => el.matches(":hover")),
      focused: document.hasFocus() ? which((el) => el === document.activeElement) : null,
    } : { state: "absent" };
    const text = JSON.stringify(seen);
    if (text !== last) {
      last = text;
      await post("shell_probe_report", { stage: "account", results: seen });
    }
    await sleep(100);
  }
})();
)JS";

// The main page's sections, watched the same way (stage "sections"): which section is shown,
// each section's state attributes, its text while shown, its alerts and its pictures, and every named control
// of the shown section and of the side list with its centre and left edge, its value (a password field only
// says whether it holds one; a list also gives its options) and whether it has the pointer or the
// keyboard, the page's theme, background colour and language, and the notices shown above every
// section.
constexpr const char* kSectionsProbeScript = R"JS(
(async () => {
  const post = (cmd, args = {}) =>
    window.webkit.messageHandlers.orvane.postMessage({ cmd, args }).then((t) => JSON.parse(t));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const centre = (el) => {
    const b = el.getBoundingClientRect();
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
  };
  const shownEl = (el) => el.getClientRects().length > 0;
  // Every step a progress display (an element with "data-phase" holding a progress bar) drew,
  // with the bar's value, noted on each change of the page rather than at each look below: a step
  // drawn for a moment is not missed.
  const trail = [];
  const noteTrail = () => {
    for (const el of document.querySelectorAll("[data-phase]")) {
      const bar = el.querySelector("progress");
      if (!bar) continue;
      const step = el.dataset.phase + " " + bar.value;
      if (trail[trail.length - 1] !== step && trail.length < 1000) trail.push(step);
    }
  };
  new MutationObserver(noteTrail).observe(document.body,
    { subtree: true, childList: true, attributes: true, characterData: true });
  let last = "";
  for (;;) {
    const hosts = [...document.querySelectorAll("[data-section]")];
    const sections = {};
    for (const host of hosts) {
      const part = host.firstElementChild && host.querySelector("section");
      sections[host.dataset.section] = {
        hidden: host.hidden,
        data: part ? { ...part.dataset } : {},
        text: host.hidden ? null : host.innerText,
        alerts: [...host.querySelectorAll("[role=alert]")].map((a) => a.textContent),
        // The pictures it draws: where each came from, whether it loaded, and its list row's data.
        images: [...host.querySelectorAll("img")].map((i) => ({
          src: i.getAttribute("src"),
          naturalWidth: i.naturalWidth,
          row: { ...(i.closest("li")?.dataset ?? {}) },
        })),
      };
    }
    const controls = {};
    const elements = {};
    for (const el of document.querySelectorAll("button[name], input[name], select[name], textarea[name]")) {
      if (!shownEl(el)) continue;
      // A radio button is named by its group and its value.
      const name = el.getAttribute("name") + (el.type === "radio" ? "=" + el.value : "");
      elements[name] = el;
      controls[name] = {
        ...centre(el),
        left: Math.round(el.getBoundingClientRect().left),
        value: el.type === "password" ? !!el.value : el.type === "radio" || el.type === "checkbox" ? el.checked
             : el.tagName === "BUTTON" ? el.textContent : el.value,
        // How many characters a typed secret has reached, never what they are.
        ...(el.type === "password" ? { length: el.value.length } : {}),
        // What a list offers: each option's value and text.
        ...(el.tagName === "SELECT" ? { options: [...el.options].map((o) => ({ value: o.value, text: o.textContent })) } : {}),
        disabled: !!el.disabled,
      };
    }
    const which = (test) => Object.keys(elements).find((k) => test(elements[k])) ?? null;
    const seen = {
      shown: hosts.filter((h) => !h.hidden).map((h) => h.dataset.section)[0] ?? null,
      sections,
      controls,
      hovered: which((el) => el.matches(":hover")),
      focused: document.hasFocus() ? which((el) => el === document.activeElement) : null,
      trail,
      // How the page looks as a whole: its theme, the colour it paints and its language.
      look: {
        theme: document.documentElement.dataset.theme ?? null,
        background: getComputedStyle(document.body).backgroundColor,
        lang: document.documentElement.lang || null,
      },
      // The notices above every section (damage found in the user's files).
      notices: [...document.querySelectorAll(".damage-notices [role=alert]")].map((n) => ({
        kind: n.dataset.kind ?? null,
        text: n.textContent,
      })),
    };
    const text = JSON.stringify(seen);
    if (text !== last) {
      last = text;
      await post("shell_probe_report", { stage: "sections", results: seen });
    }
    await sleep(100);
  }
})();
)JS";

// The companion page, watched the same way (stage "companion"): the words it shows (the pet's
// panel, the floater), the heading of the agent panel while it is open, and where the panel draws
// the list of waiting requests and each request's what-it-asks line, choices, Allow, Deny and
// answer field, each card, the feed's lines and each of their rows (page coordinates: top, bottom
// and centre).
constexpr const char* kCompanionProbeScript = R"JS(
(async () => {
  const post = (cmd, args = {}) =>
    window.webkit.messageHandlers.orvane.postMessage({ cmd, args }).then((t) => JSON.parse(t));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let last = "";
  for (;;) {
    const head = document.querySelector(".companion-agent-head > span");
    const rect = (el) => {
      if (!el) return null;
      const b = el.getBoundingClientRect();
      return { top: Math.round(b.top), bottom: Math.round(b.bottom), x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
    };
    const seen = {
      text: document.body ? document.body.innerText : "",
      heading: head ? head.textContent : null,
      height: window.innerHeight,
      waitingView: rect(document.querySelector(".companion-feed-waiting")),
      requests: [...document.querySelectorAll(".companion-request")].map((card) => ({
        id: card.dataset.requestId ?? null,
        what: rect(card.querySelector(".companion-request-what")),
        choices: rect(card.querySelector(".companion-request-choices")),
        allow: rect(card.querySelector("button[name=allow]")),
        deny: rect(card.querySelector("button[name=deny]")),
        ask: rect(card.querySelector("button[name=ask]")),
        answer: rect(card.querySelector(".companion-request-answer")),
      })),
      cards: [...document.querySelectorAll(".companion-feed-waiting > *")].map(rect),
      lines: rect(document.querySelector(".companion-feed")),
      rows: [...document.querySelectorAll(".companion-feed > li")].map(rect),
    };
    const text = JSON.stringify(seen);
    if (text !== last) {
      last = text;
      await post("shell_probe_report", { stage: "companion", results: seen });
    }
    await sleep(100);
  }
})();
)JS";

// A list of page calls from a file (ORVANE_SHELL_PROBE_CALLS), sent one after the other as the
// page sends them. First the "setup" calls make the resources the others refer to: a string
// "$<name>" anywhere in a later call's arguments becomes what setup call <name> answered (the
// first element when it answered a list). A setup call with "untilValue" is sent again every
// 100 ms (for at most 90 s) until it answers a value other than null: what a test does outside
// the page meanwhile (a shortcut pressed) makes it. A call with "fetch" (a list of text pieces,
// joined once the "$<name>" pieces are filled in) loads that address from the page instead and
// reports its status and body text, and one with "sleepMs" only waits that long (while a test
// looks at the windows). Every answer is reported (stage "calls"), then whether the window still
// answers.
constexpr const char* kCallsProbeScript = R"JS(
(async () => {
  const post = (cmd, args = {}) =>
    window.webkit.messageHandlers.orvane.postMessage({ cmd, args }).then((t) => JSON.parse(t));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const started = Date.now();
  while (!document.querySelector(".titlebar") && Date.now() - started < 30000) await sleep(20);
  const list = (await post("shell_probe_calls")).value;
  const made = {};
  const fill = (v) => {
    if (typeof v === "string" && v.startsWith("$") && v.slice(1) in made) return made[v.slice(1)];
    if (Array.isArray(v)) return v.map(fill);
    if (v && typeof v === "object") return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fill(x)]));
    return v;
  };
  const setup = {};
  for (const s of list.setup) {
    let answer = await post(s.cmd, fill(s.args));
    while (s.untilValue && !(answer.ok && answer.value !== null) && Date.now() - started < 90000) {
      await sleep(100);
      answer = await post(s.cmd, fill(s.args));
    }
    setup[s.name] = answer;
    if (answer.ok) made[s.name] = Array.isArray(answer.value) ? answer.value[0] : answer.value;
  }
  const answers = [];
  for (const c of list.calls) {
    let answer;
    try {
      if (c.sleepMs) {
        await sleep(c.sleepMs);
        answer = { slept: c.sleepMs };
      } else if (c.fetch) {
        const got = await fetch(fill(c.fetch).join(""));
        answer = { status: got.status, type: got.headers.get("content-type"), text: await got.text() };
      } else {
        answer = await post(c.cmd, fill(c.args));
      }
    } catch (e) { answer = { thrown: String(e) }; }
    answers.push({ cmd: c.cmd, args: c.args, answer });
  }
  const alive = await post("plugin:window|is_visible");
  await post("shell_probe_report", { stage: "calls", results: { setup, answers, alive } });
})();
)JS";

}  // namespace

namespace {
// The stamps live in a function-local static that is built on first use, so a stage can be stamped
// before install_probe() has run. Nothing here takes a lock: stamping and reporting must not
// overlap on different threads.
Json& start_stamps() {
    static Json stamps = Json::object();
    return stamps;
}
}  // namespace

// Notes when a start-up stage was reached, in milliseconds since the Unix epoch. The page script
// reports performance.timeOrigin on the same scale, so native stages and page times can be put on
// one line: a stage stamped at 1000.5 and a time origin of 1250.5 lie 250 ms apart. Stamping a
// stage again replaces its earlier time.
void stamp_start_stage(std::string_view stage) {
    // This has to be the system clock: a steady clock counts from an unspecified start, and its
    // values could not be compared with the page's.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The double keeps the part below a millisecond that whole milliseconds would cut off: 1234567
    // microseconds become 1234.567.
    start_stamps()[std::string(stage)] = std::chrono::duration<double, std::milli>(now).count();
}

// Registers the probe's commands first and the page-load hooks last, so a script finds the
// commands it calls. self_check runs on the main page alone, companion on the companion page
// alone, and account_panel watches both. The handlers keep a reference to host, which therefore
// must outlive them; the report path and the script text are copied into them, because they run
// after this function has returned.
void install_probe(ProbeHost& host, const std::string& report_path, ProbeScript script) {
    CommandBridge& bridge = host.bridge();
    bridge.add_program_command("shell_probe_echo", [](const PageCall& call) -> CommandResult {
        // The answer carries the arguments as they arrived and the window label as the native side
        // knows it, so a test can compare both with what the page believes. Sent {"text": "ping"},
        // the page gets that object back under "echoed". The braces make a JSON object, not an
        // array, because each inner pair starts with a string.
        return Json{{"echoed", *call.args}, {"window", call.window_label}};
    });
    // Answered from the async runtime; the event travels back to the main loop through the
    // poster, as every native event does.
    bridge.add_task_command("shell_probe_emit", [&host](const PageCall&, ReplyFn reply) {
        // The command returns as soon as the work is queued, before there is an answer. That is
        // why reply is captured by value: the parameter itself is gone when the lambda runs on the
        // runtime.
        boost::asio::post(app::bounded_async_runtime().executor(), [&host, reply] {
            // Emitting directly here would touch the bridge from a runtime thread, so the emit is
            // handed to the poster instead.
            host.poster().post([&host] {
                host.bridge().emit("shell-probe-event", Json{{"n", 42}, {"text", "from native"}});
            });
            // The answer does not wait for the posted event, so the page may see either of them
            // first. The script copes with both orders, because its promise for the event exists
            // before it sends this command.
            reply(Json("emitted"));
        });
    });
    // A start-up service changes, as the program's own services do, so its event reaches the page.
    bridge.add_task_command("shell_probe_startup_service", [&host](const PageCall&, ReplyFn reply) {
        // The id "probe" must stay the same as in the page script, which ignores
        // startup-service-changed events with other ids and gives up after 10 s with "no event".
        app::set_startup_service_status(host.registry(), "probe", "Probe", app::StartupServiceStatus::ready,
                                        "from the probe");
        // There is nothing to tell, but the script awaits this call before it starts to wait for
        // the event, so an answer has to be sent.
        reply(Json(nullptr));
    });
    // One object collects the stages of the whole run, so each file written also holds what was
    // reported earlier. It is shared because two owners need it: the report command, and the
    // snapshot callback, which may run after the command has returned. A stage reported again
    // replaces its former results; a run that watches the account panel thus ends with the latest
    // "account", "sections" and "companion" states side by side, next to "start".
    auto report = std::make_shared<Json>(Json::object());
    bridge.add_program_command(
        "shell_probe_report", [&host, report, report_path](const PageCall& call) -> CommandResult {
            // The arguments must be a JSON object, since value() throws on anything else. The
            // defaults apply only to missing keys: without "stage" the results count as "page",
            // and without "results" a null is stored. The stamps are copied in anew with each
            // report, so stages reached since the last one are included.
            const std::string stage = call.args->value("stage", "page");
            (*report)[stage] = call.args->value("results", Json());
            (*report)["start"] = start_stamps();
            // The "page" stage does not produce the final file. In the self check that file
            // appears only with the "after-navigation" stage, so a test that waits for report_path
            // gets the results from both sides of the navigation attempt.
            if (stage == "page") {
                // The picture is taken now, while the page is still in the state it has just
                // reported. The callback owns its share of the report and its own copy of the
                // path, so it does not depend on this call still being active. The "screenshot"
                // entry exists only once the callback has run; a later stage that writes the whole
                // object takes it along.
                host.save_main_window_snapshot(report_path + ".png", [report, report_path](bool saved) {
                    (*report)["screenshot"] = saved;
                    // The stream is a temporary, closed and flushed at the end of this statement.
                    // The separate ".partial" name keeps these interim results apart from the
                    // finished report, and they remain readable if the later stage never arrives.
                    std::ofstream(report_path + ".partial") << report->dump(2);
                });
                // Answers without waiting for the picture, so the script can go on to its
                // navigation attempt.
                return Json(nullptr);
            }
            // Whole reports only: a reader never meets half a file.
            {
                // The inner block closes the stream before the rename below. Without it the last
                // buffered text could still be unwritten when the file gets its final name.
                std::ofstream out(report_path + ".tmp");
                out << report->dump(2);
            }
            std::error_code renamed;
            // The temporary file lies beside the report, so both are on one file system and the
            // rename can replace an existing report in a single step. The watching scripts report
            // many times in a run, so there usually is one to replace. With the report at
            // "out.json", the text goes to "out.json.tmp" first. The error_code overload keeps a
            // failed rename from throwing into the bridge.
            std::filesystem::rename(report_path + ".tmp", report_path, renamed);
            ORVANE_LOG_INFO("app_lib", "[Probe] report written to {}", report_path);
            return Json(nullptr);
        });
    // Both watchers go to the main page as one text. Each is an async function with its own scope,
    // so their equally named helpers do not clash, and each loop gives way at its awaits, so the
    // first one's endless loop does not hold up the second. The ";" between them keeps the
    // second's opening parenthesis from being read as a call on the first. They look every 100 ms
    // and report only when the JSON text of what they see has changed. For companion the text
    // chosen here is not used, as no hook is set on the main page.
    std::string page_script = script == ProbeScript::account_panel
                                  ? std::string(kAccountProbeScript) + ";\n" + kSectionsProbeScript
                                  : std::string(kProbeScript);
    // The call list replaces the self check only. With the watching scripts the variable has no
    // effect, and shell_probe_calls is not registered.
    if (auto calls_path = std::getenv("ORVANE_SHELL_PROBE_CALLS"); calls_path && script == ProbeScript::self_check) {
        // This script reports the single stage "calls", which is not "page", so the final file is
        // written at once, with neither a picture nor a ".partial" file.
        page_script = kCallsProbeScript;
        // The path is copied into a string because the pointer from getenv() belongs to the
        // environment and may become invalid when that is changed.
        bridge.add_program_command("shell_probe_calls",
                                   [path = std::string(calls_path)](const PageCall&) -> CommandResult {
                                       // The file is opened when the page asks, not when the probe
                                       // is installed, so a test may still write it until the
                                       // title bar is up. Binary mode leaves the bytes as they
                                       // are.
                                       std::ifstream in(path, std::ios::binary);
                                       // Stream buffer iterators take the characters raw, white
                                       // space included, and the empty braces stand for the end of
                                       // the stream. A file that cannot be opened gives an empty
                                       // text here, not an exception.
                                       const std::string text{std::istreambuf_iterator<char>(in), {}};
                                       // The script loops over both "setup" and "calls", so the
                                       // object needs both lists, even if one is empty. If a setup
                                       // call named "m" answers 7, or the list [7, 8], a later
                                       // argument "$m" is sent as the number 7. A text that merely
                                       // contains "$m" further in stays as it is.
                                       Json calls = orvane::json::parse_tree_or_discarded(text);
                                       // A text that does not parse is answered as an error naming
                                       // the path, so the discarded value is not passed on as if
                                       // it were a call list.
                                       if (calls.is_discarded())
                                           return std::unexpected(Json("cannot read the calls at " + path));
                                       return calls;
                                   });
    }
    // The hook holds its own copy of the script text, since page_script is a local that is gone by
    // the time the page has loaded. The companion run leaves the main page untouched.
    if (script != ProbeScript::companion)
        host.on_page_loaded(kMainWindowLabel,
                            [&host, page_script] { host.run_in_page(kMainWindowLabel, page_script); });
    // The companion watcher runs beside the main page's watchers for account_panel and alone for
    // companion. It reports under its own stage name, so its results do not overwrite theirs in
    // the shared report. The script is a constant, so the hook needs to capture only the host.
    if (script != ProbeScript::self_check)
        host.on_page_loaded(kCompanionWindowLabel,
                            [&host] { host.run_in_page(kCompanionWindowLabel, kCompanionProbeScript); });
}

}  // namespace orvane::shell
