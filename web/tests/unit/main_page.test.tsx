import { act } from "react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App, mainSections } from "../../src/pages/App";
import { resetForTest } from "../../src/lib/ipc";
import { cleanUp, click, installShell, ok, q, render, settle } from "./support/stand_in_shell";

const signedOut = { authenticated: false, user: null, tokenExpiresAt: null };

function shell() {
  return installShell({
    get_orvane_account_state: () => ok(signedOut),
    migrate_legacy_orvane_account: () => ok({ migrated: false, projection: signedOut }),
    get_voice_engine_status: () => ok({ status: "ready", message: null }),
    get_shortcut_actions: () => ok([{ id: "voice", shortcut: "Ctrl+Shift+Space", activationMode: "long_press", steps: [], target: { type: "voice_input" } }]),
    list_supported_shortcut_apps: () => ok([]),
    begin_shortcut_capture: () => ok(null),
    end_shortcut_capture: () => ok(null),
    get_llm_config: () => ok({ activeProviderId: "orvane-cloud", providers: [] }),
    get_permission_status: () => ok({ accessibility: "unsupported", microphone: "not_required", screen_recording: "unsupported" }),
  });
}

const shown = () => [...document.querySelectorAll<HTMLElement>(".section-host")].filter((s) => !s.hidden).map((s) => s.dataset.section);
const current = () => document.querySelector("nav [aria-current=page]")?.textContent;

describe("main page", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("shows one section at a time from the side list, Account first", async () => {
    shell();
    await render(<App label="main" />);
    expect([...document.querySelectorAll("nav button")].map((b) => b.textContent)).toEqual(mainSections.map((s) => s.title));
    expect(shown()).toEqual(["account"]);
    expect(current()).toBe("Account");
    for (const s of mainSections) {
      await click(`nav-${s.id}`);
      expect(shown()).toEqual([s.id]);
      expect(current()).toBe(s.title);
    }
  });

  // A small screen: the window fits its work area, and what does not fit scrolls inside it. The
  // title bar (its buttons, the drag area) stays on top; the side list scrolls on its own, its
  // background with it, and the section beside it on its own; the page as a whole never scrolls.
  it("scrolls the side list and the section within the window, under a title bar that stays", async () => {
    const style = document.createElement("style");
    style.textContent = readFileSync(resolve(__dirname, "../../src/styles.css"), "utf8").replace(/^@import .*$/m, "");
    document.head.append(style);
    try {
      shell();
      await render(<App label="main" />);
      const css = (selector: string) => getComputedStyle(q(selector)!);
      expect([css(".app").height, css(".app").overflow]).toEqual(["100%", "hidden"]);
      expect([css(".titlebar").flexShrink, css(".app-main").minHeight]).toEqual(["0", "0"]);
      expect([css(".side-list").overflowY, css(".side-list").flexShrink]).toEqual(["auto", "0"]);
      expect([css(".app-body").overflow, css(".app-body").minWidth]).toEqual(["auto", "0"]);
    } finally {
      style.remove();
    }
  });

  it("moves along the list with the arrow keys", async () => {
    shell();
    await render(<App label="main" />);
    const nav = q("nav")!;
    const key = async (k: string) => {
      await act(async () => void nav.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    };
    await key("ArrowDown");
    expect(shown()).toEqual(["voice"]);
    expect(document.activeElement?.id).toBe("nav-voice");
    await key("ArrowUp");
    await key("ArrowUp");
    expect(shown()).toEqual(["local-data"]);
  });

  it("the voice section's pointer leads to the Account section", async () => {
    shell();
    await render(<App label="main" initialSection="voice" />);
    await click("showAccount");
    expect(shown()).toEqual(["account"]);
  });

  it("leaving Shortcuts during a capture ends it", async () => {
    const s = shell();
    await render(<App label="main" initialSection="shortcuts" />);
    await click("capture-voice");
    expect(s.calls("begin_shortcut_capture")).toHaveLength(1);
    await click("nav-llm");
    await settle();
    expect(s.calls("end_shortcut_capture")).toHaveLength(1);
  });

  // The pet's agent panel offers to set up an agent's terminal integration: the program shows the
  // main window and asks it for the application integrations, which are switched under Agents.
  it.each([
    [{ page: "settings", tab: "applications" }, "agents"],
    [{ page: "settings", tab: "somewhere" }, "voice"],
    [{ page: "nowhere" }, "voice"],
    [null, "voice"],
  ])("follows the navigation request %j", async (request, section) => {
    const s = shell();
    await render(<App label="main" initialSection="voice" />);
    await s.emit("main-navigation-requested", request);
    expect(shown()).toEqual([section]);
    expect(q(`#nav-${section}`)?.getAttribute("aria-current")).toBe("page");
  });

  it("quits from the title bar's menu", async () => {
    const s = shell();
    s.answers["plugin:process|exit"] = () => ok(null);
    await render(<App label="main" />);
    expect(q("[name=quit]")).toBeNull();
    await click("titleMenu");
    await click("quit");
    expect(s.calls("plugin:process|exit").map((c) => c.args)).toEqual([{ code: 0 }]);
  });
});
