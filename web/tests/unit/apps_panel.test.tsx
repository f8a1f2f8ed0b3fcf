import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppsPanel, readDesktopAppRows } from "../../src/pages/AppsPanel";
import { appIconUrl } from "../../src/pages/appIcon";
import { resetForTest } from "../../src/lib/ipc";
import { act } from "react";
import { cleanUp, installShell, ok, q, refused, render, text } from "./support/stand_in_shell";
import { LocaleContext, pageTexts, TextsContext } from "../../src/lib/texts";

const rows = [
  {
    id: "windows:aumid:fixture-editor.desktop",
    label: "Editor",
    iconCacheKey: "windows-icon:/data/applications/fixture-editor.desktop",
    app: { macosBundleId: null, macosAppName: null, windowsExe: "fixture-editor", windowsAppUserModelId: "fixture-editor.desktop" },
    available: true,
  },
  {
    id: "windows:aumid:fixture-beta.desktop",
    label: "beta",
    app: { macosBundleId: null, macosAppName: null, windowsExe: "fixture-beta", windowsAppUserModelId: "fixture-beta.desktop" },
    available: true,
  },
];

describe("apps section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("lists the installed applications with their icon keys", async () => {
    installShell({ list_keyflow_desktop_apps: () => ok(rows) });
    await render(<AppsPanel />);
    const items = [...q("#apps-list")!.querySelectorAll("li")];
    expect(items.map((li) => li.querySelector(".app-label")!.textContent)).toEqual(["Editor", "beta"]);
    expect(items[0].getAttribute("data-icon-key")).toBe(rows[0].iconCacheKey);
    expect(items[1].getAttribute("data-icon-key")).toBe("");
    expect(items.every((li) => li.getAttribute("data-available") === "true")).toBe(true);
  });

  it("names each application with its desktop entry, never a Windows program, a common one not installed as such", async () => {
    const wechat = {
      id: "common:wechat",
      label: "微信",
      logoId: "wechat",
      app: { macosBundleId: null, macosAppName: null, windowsExe: "WeChat.exe", windowsAppUserModelId: null },
      available: false,
      common: true,
    };
    const chrome = {
      id: "common:chrome",
      label: "Google Chrome",
      app: { macosBundleId: null, macosAppName: null, windowsExe: "google-chrome-stable", windowsAppUserModelId: "google-chrome.desktop" },
      available: true,
      common: true,
    };
    installShell({ list_keyflow_desktop_apps: () => ok([wechat, chrome, ...rows]) });
    await render(<AppsPanel />);
    const shown = [...q("#apps-list")!.querySelectorAll("li")].map((li) => li.textContent!.trim());
    expect(shown).toEqual([
      "W WeChat not installed",
      "G Google Chrome (google-chrome.desktop)",
      "E Editor (fixture-editor.desktop)",
      "b beta (fixture-beta.desktop)",
    ]);
    expect(q("#apps-list")!.textContent).not.toMatch(/\.exe/);
  });

  it("names a common application by its English name on the English page and by the catalogue's label on the Chinese one", async () => {
    const common = (id: string, label: string) => ({ id: `common:${id}`, label, app: { macosBundleId: null, macosAppName: null, windowsExe: null, windowsAppUserModelId: null }, available: true, common: true });
    // An installed application that happens to share a common one's label keeps its own name.
    const installed = { ...rows[1], id: "windows:aumid:wechat.desktop", label: "微信" };
    const list = [common("wechat", "微信"), common("feishu", "飞书 / Lark"), common("wecom", "企业微信"), common("dingtalk", "钉钉"), common("qq", "QQ"), installed];
    const labels = () => [...q("#apps-list")!.querySelectorAll(".app-label")].map((l) => l.textContent);
    installShell({ list_keyflow_desktop_apps: () => ok(list) });
    await render(<AppsPanel />);
    expect(labels()).toEqual(["WeChat", "Feishu / Lark", "WeCom", "DingTalk", "QQ", "微信"]);
    cleanUp();
    installShell({ list_keyflow_desktop_apps: () => ok(list) });
    await render(
      <LocaleContext.Provider value="zh">
        <TextsContext.Provider value={pageTexts.zh}>
          <AppsPanel />
        </TextsContext.Provider>
      </LocaleContext.Provider>,
    );
    expect(labels()).toEqual(["微信", "飞书 / Lark", "企业微信", "钉钉", "QQ", "微信"]);
  });

  it("draws each resolved icon from the page origin's icon folder, else the initial", async () => {
    const shell = installShell({
      list_keyflow_desktop_apps: () => ok(rows),
      resolve_keyflow_desktop_app_icon: () =>
        ok("/home/u/.cache/com.quor.orvane/keyflow-app-icons/windows-icon-0123456789abcdef.png"),
    });
    await render(<AppsPanel />);
    expect(shell.calls("resolve_keyflow_desktop_app_icon").map((c) => c.args)).toEqual([
      { iconCacheKey: rows[0].iconCacheKey },
    ]);
    const [editor, beta] = [...q("#apps-list")!.querySelectorAll("li")];
    expect(editor.querySelector("img")!.getAttribute("src")).toBe(
      "/keyflow-app-icons/windows-icon-0123456789abcdef.png",
    );
    expect(beta.querySelector("img")).toBeNull();
    expect(beta.querySelector(".app-icon")!.textContent).toBe("b");
    // A file that does not load gives the initial back.
    await act(async () => editor.querySelector("img")!.dispatchEvent(new Event("error")));
    expect(editor.querySelector("img")).toBeNull();
    expect(editor.querySelector(".app-icon")!.textContent).toBe("E");
  });

  it("keeps the initial when the command answers no icon or fails", async () => {
    for (const answer of [() => ok(null), () => refused("Failed to create icon cache: denied")]) {
      installShell({ list_keyflow_desktop_apps: () => ok(rows), resolve_keyflow_desktop_app_icon: answer });
      await render(<AppsPanel />);
      const editor = q("#apps-list")!.querySelector("li")!;
      expect(editor.querySelector("img")).toBeNull();
      expect(editor.querySelector(".app-icon")!.textContent).toBe("E");
      cleanUp();
    }
  });

  it("loads only names the icon cache writes", () => {
    const cases: [unknown, string | null][] = [
      ["/c/keyflow-app-icons/windows-icon-00ff.png", "/keyflow-app-icons/windows-icon-00ff.png"],
      ["common-wechat.png", "/keyflow-app-icons/common-wechat.png"],
      ["/c/keyflow-app-icons/x.svg", null],
      ["/c/keyflow-app-icons/.x.png.1.0.tmp", null],
      ["/c/keyflow-app-icons/a b.png", null],
      ["/c/keyflow-app-icons/", null],
      [null, null],
      [3, null],
    ];
    for (const [path, url] of cases) expect(appIconUrl(path)).toBe(url);
  });

  it("shows the inventory's error and an empty desktop", async () => {
    installShell({ list_keyflow_desktop_apps: () => refused("Desktop app discovery did not finish within 10 s") });
    await render(<AppsPanel />);
    expect(text("#apps-error")).toBe("Desktop app discovery did not finish within 10 s");
    cleanUp();
    installShell({ list_keyflow_desktop_apps: () => ok([]) });
    await render(<AppsPanel />);
    expect(text("#apps-none")).toContain("No applications");
  });

  it("keeps only rows with an id and a label", () => {
    expect(readDesktopAppRows([{ id: "a", label: "A" }, { id: 3 }, null, "x"]).map((r) => r.id)).toEqual(["a"]);
    expect(readDesktopAppRows(null)).toEqual([]);
  });
});
