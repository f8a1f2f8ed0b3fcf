import { afterEach, describe, expect, it } from "vitest";
import { DamageNotices } from "../../src/pages/DamageNotices";
import { commandErrorText, localApiErrorText, setErrorWordsLanguage, setUnwritableFolder } from "../../src/pages/sectionBridge";
import { pageTexts, TextsContext } from "../../src/lib/texts";
import { cleanUp, host, render } from "./support/stand_in_shell";

const answering = (value: unknown) => ({ call: async () => value, follow: async () => () => undefined });

describe("damage notices", () => {
  afterEach(() => cleanUp());

  it("tells each damage with what was kept, where, and what to do, in the page's language", async () => {
    const notices = [
      { kind: "settings_moved_aside", file: "settings.json", keptAs: "settings.json.corrupt-20261228T120000Z", folder: "/home/u/.config/com.quor.orvane", reason: "expected value at line 1 column 2" },
      { kind: "database_unavailable", file: "dorvik.db", keptAs: null, folder: "/home/u/.config/com.quor.orvane", reason: "connect sqlite db: database disk image is malformed" },
      { kind: "something_else", file: "x", keptAs: null, folder: "", reason: "" },
    ];
    for (const locale of ["en", "zh"] as const) {
      await render(
        <TextsContext.Provider value={pageTexts[locale]}>
          <DamageNotices bridge={answering(notices)} />
        </TextsContext.Provider>,
      );
      const shown = [...host.querySelectorAll<HTMLElement>("[role=alert]")];
      expect(shown.map((n) => n.dataset.kind)).toEqual(["settings_moved_aside", "database_unavailable"]);
      expect(shown[0].textContent).toContain("settings.json.corrupt-20261228T120000Z");
      expect(shown[0].textContent).toContain("/home/u/.config/com.quor.orvane");
      expect(shown[1].textContent).toContain("database disk image is malformed");
      expect(shown[1].textContent).toContain(pageTexts[locale].damage.databaseUnavailableDo);
      cleanUp();
    }
  });

  it("blames the folder, not a database file, when the file could not even be created", async () => {
    const notices = [
      { kind: "database_unavailable", file: "dorvik.db", keptAs: null, folder: "/ro/home", reason: "unable to open database file", fileExists: false },
    ];
    for (const locale of ["en", "zh"] as const) {
      await render(
        <TextsContext.Provider value={pageTexts[locale]}>
          <DamageNotices bridge={answering(notices)} />
        </TextsContext.Provider>,
      );
      const shown = host.querySelector<HTMLElement>("[role=alert]")!;
      expect(shown.textContent).toContain(pageTexts[locale].damage.folderNotWritable("/ro/home"));
      expect(shown.textContent).not.toContain("dorvik.db");
      cleanUp();
    }
  });

  it("names a folder that cannot be written, never its fine files, and a refused save then names it too", async () => {
    const notices = [
      { kind: "folder_not_writable", file: "", keptAs: null, folder: "/ro/config", reason: "attempt to write a readonly database", fileExists: false },
    ];
    const refusal = "Failed to lock config: Read-only file system (os error 30)";
    for (const locale of ["en", "zh"] as const) {
      setErrorWordsLanguage(pageTexts[locale].damage);
      await render(
        <TextsContext.Provider value={pageTexts[locale]}>
          <DamageNotices bridge={answering(notices)} />
        </TextsContext.Provider>,
      );
      const shown = host.querySelector<HTMLElement>("[role=alert]")!;
      expect(shown.dataset.kind).toBe("folder_not_writable");
      expect(shown.querySelector("strong")?.textContent).toBe(pageTexts[locale].damage.folderHeading);
      expect(shown.textContent).toContain(pageTexts[locale].damage.configFolderNotWritable("/ro/config"));
      expect(shown.textContent).toContain(pageTexts[locale].damage.configFolderNotWritableDo);
      expect(shown.textContent).not.toContain("dorvik.db");
      expect(commandErrorText(refusal)).toBe(pageTexts[locale].damage.saveRefused("/ro/config"));
      // A local-API call refused the same way (the Settings section's theme, for one).
      expect(localApiErrorText(new Error(refusal))).toBe(pageTexts[locale].damage.saveRefused("/ro/config"));
      cleanUp();
    }
    expect(pageTexts.en.damage.configFolderNotWritable("/ro/config")).toContain("cannot be written");
    expect(commandErrorText(refusal)).toContain("无法写入");
    // Another refusal keeps its own words.
    expect(commandErrorText("Failed to write config: settings.json is read-only")).toBe(
      "Failed to write config: settings.json is read-only",
    );
    setErrorWordsLanguage(pageTexts.en.damage);
    setUnwritableFolder(null);
    // Without a notice naming the folder, the refusal is shown as the program wrote it.
    expect(commandErrorText(refusal)).toBe(refusal);
  });

  it("shows nothing when nothing is damaged or the program cannot tell", async () => {
    for (const answer of [[], null, "text"]) {
      await render(<DamageNotices bridge={answering(answer)} />);
      expect(host.querySelector("[role=alert]")).toBeNull();
      cleanUp();
    }
  });
});
