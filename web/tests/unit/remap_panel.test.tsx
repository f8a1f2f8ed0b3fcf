import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { RemapPanel, remapConfigOf } from "../../src/pages/RemapPanel";
import { resetForTest } from "../../src/lib/ipc";
import { cleanUp, click, installShell, ok, q, refused, render, submit, text, type } from "./support/stand_in_shell";

const inactive = { supported: true, phase: "inactive", message: null };
const none = { config: { rules: [] }, status: inactive };

describe("remap section", () => {
  beforeEach(() => resetForTest());
  afterEach(() => cleanUp());

  it("saves a rule and follows the status until the remap has started", async () => {
    const saved = { rules: [{ id: "rule-1", enabled: true, sourceKey: "A", targetShortcut: "Shift+B" }] };
    let asked = 0;
    const shell = installShell({
      get_software_remap_config: () =>
        ok(asked++ === 0 ? none : { config: saved, status: { supported: true, phase: "active", message: null } }),
      set_software_remap_config: () => ok({ config: saved, status: { supported: true, phase: "starting", message: null } }),
    });
    await render(<RemapPanel />);
    await click("remapAdd");
    await type("remapKey0", "a");
    await type("remapSends0", "shift+b");
    await submit();
    const [set] = shell.calls("set_software_remap_config");
    expect(set.args.config).toEqual({
      rules: [{ id: "rule-1", enabled: true, sourceKey: "a", targetShortcut: "shift+b" }],
    });
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(text("#remap-status")).toBe("Active");
    expect(q("section")!.getAttribute("data-phase")).toBe("active");
  });

  it("puts each field's words in the field's own row, right before it", async () => {
    installShell({ get_software_remap_config: () => ok(none) });
    await render(<RemapPanel />);
    await click("remapAdd");
    const rows = [...document.querySelectorAll<HTMLLabelElement>(".remap-rule .remap-field")];
    expect(rows.map((row) => [row.querySelector(".section-label")!.textContent, row.querySelector("input")!.name])).toEqual([
      ["Key", "remapKey0"],
      ["Sends", "remapSends0"],
      ["Macro", "remapMacro0"],
    ]);
    // The rule is called by its place, its id kept out of sight.
    expect(q(".remap-rule .remap-rule-title")?.textContent).toBe("Rule 1");
    expect(q(".remap-rule")!.textContent).not.toContain("rule-1");
    for (const row of rows) {
      expect(row.querySelectorAll("input")).toHaveLength(1);
      expect(row.firstElementChild!.className).toBe("section-label");
      expect(row.parentElement!.className).toBe("remap-rule");
    }
  });

  it("shows a refused save's text", async () => {
    installShell({
      get_software_remap_config: () => ok(none),
      set_software_remap_config: () => refused("Software remap is not available on this platform"),
    });
    await render(<RemapPanel />);
    await submit();
    expect(text("#remap-error")).toBe("Software remap is not available on this platform");
  });

  it("writes a macro's steps with their delays", () => {
    expect(
      remapConfigOf([{ id: "m", enabled: true, sourceKey: "F9", targetShortcut: "", macro: "Ctrl+C 100, Ctrl+V" }]),
    ).toEqual({
      rules: [
        {
          id: "m",
          enabled: true,
          sourceKey: "F9",
          targetShortcut: "",
          macro: { steps: [{ shortcut: "Ctrl+C", delayAfterMs: 100 }, { shortcut: "Ctrl+V", delayAfterMs: 0 }] },
        },
      ],
    });
  });
});
