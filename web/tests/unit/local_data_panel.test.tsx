import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LocalDataPanel } from "../../src/pages/LocalDataPanel";
import { resetForTest } from "../../src/lib/ipc";
import { button, cleanUp, click, installShell, ok, q, refused, render, text } from "./support/stand_in_shell";

const report = {
  tablesCleared: [],
  filesRemoved: ["settings.json", "dorvik.db", ".orvane-devices/connections.json"],
  directoriesRemoved: ["pet/spritesheet"],
  settingsKeysCleared: [],
};
const state = () => q(".local-data-panel")!.dataset.state;

describe("local data section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("asks first, saying what goes and that the account stays; cancel removes nothing", async () => {
    const s = installShell({ clear_local_data: () => ok(report) });
    await render(<LocalDataPanel />);
    await click("clearLocalData");
    expect(state()).toBe("confirming");
    expect(text("#local-data-what")).toContain("Your account stays signed in.");
    expect(text("#local-data-what")).toContain("settings");
    await click("cancelClear");
    expect(state()).toBe("idle");
    expect(s.calls("clear_local_data")).toHaveLength(0);
  });

  it("confirmed: the report's lists are shown", async () => {
    const s = installShell({ clear_local_data: () => ok(report) });
    await render(<LocalDataPanel />);
    await click("clearLocalData");
    await click("confirmClear");
    expect(s.calls("clear_local_data")).toHaveLength(1);
    expect(state()).toBe("cleared");
    expect([...q('[data-list="filesRemoved"]')!.querySelectorAll("li")].map((li) => li.textContent)).toEqual(report.filesRemoved);
    expect([...q('[data-list="directoriesRemoved"]')!.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["pet/spritesheet"]);
    expect(q('[data-list="tablesCleared"]')).toBeNull();
    expect(button("confirmClear")).toBeNull();
  });

  it("a failed reset shows the failures and allows another try", async () => {
    let answer = refused("remove settings.json: Permission denied; remove dorvik.db: busy");
    installShell({ clear_local_data: () => answer });
    await render(<LocalDataPanel />);
    await click("clearLocalData");
    await click("confirmClear");
    expect(state()).toBe("failed");
    expect(text(".local-data-error")).toBe("remove settings.json: Permission denied; remove dorvik.db: busy");
    answer = ok({ ...report, filesRemoved: [], directoriesRemoved: [] });
    await click("clearLocalData");
    await click("confirmClear");
    expect(text(".local-data-report")).toContain("There was nothing to remove.");
  });
});
