import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppsPanel, readDesktopAppRows } from "../../src/pages/AppsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { cleanUp, installShell, ok, q, refused, render, text } from "./support/stand_in_shell";

const rows = [
  {
    id: "windows:aumid:fixture-editor.desktop",
    label: "Editor",
    iconCacheKey: "windows-icon:/data/applications/fixture-editor.desktop",
    app: { windowsExe: "fixture-editor", windowsAppUserModelId: "fixture-editor.desktop", displayName: "Editor" },
    available: true,
    common: false,
  },
  {
    id: "windows:aumid:fixture-beta.desktop",
    label: "beta",
    app: { windowsExe: "fixture-beta", windowsAppUserModelId: "fixture-beta.desktop", displayName: "beta" },
    available: true,
    common: false,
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
