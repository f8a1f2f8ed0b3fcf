import { afterEach, describe, expect, it } from "vitest";
import { readVocabulary, VocabularyPanel, vocabularyRequest } from "../../src/pages/VocabularyPanel";
import { LocalApiError, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import { cleanUp, click, field, q, render, text, type } from "./support/stand_in_shell";

type Entry = { id: string; phrase: string; enabled: boolean; boost?: number; sortOrder: number };

// The dictionary as the program keeps it: a save enables what it names (keeping the id of a term
// of the same phrase), keeps what it leaves out switched off, and refuses a list with a bad entry.
function storedVocabulary(entries: Entry[]) {
  const calls: { procedure: string; input: unknown }[] = [];
  let list = entries;
  let made = 0;
  const bridge: LocalApiBridge = {
    call: async (procedure, input) => {
      calls.push({ procedure, input });
      if (procedure === "voiceDictionary.getConfig") return { entries: list };
      if (procedure === "voiceDictionary.setConfig") {
        const asked = (input as { entries: Record<string, unknown>[] }).entries;
        const bad = asked.find((e) => e.boost !== undefined && typeof e.boost !== "number");
        if (bad) throw new LocalApiError(`Bad request: invalid type: string "${bad.boost}", expected f32`, "BAD_REQUEST", 400);
        const named = asked
          .filter((e) => String(e.phrase).trim() !== "")
          .map((e, i) => {
            const previous = list.find((p) => p.phrase === e.phrase);
            return { id: previous?.id ?? (e.id as string) ?? `new-${++made}`, phrase: String(e.phrase), enabled: true, boost: e.boost as number | undefined, sortOrder: i };
          });
        const kept = list.filter((p) => !named.some((n) => n.id === p.id)).map((p) => ({ ...p, enabled: false }));
        list = [...named, ...kept];
        return { entries: list };
      }
      throw new LocalApiError(`${procedure} is not available yet`, "NOT_IMPLEMENTED", 501);
    },
  };
  return { bridge, calls, list: () => list };
}

const phrases = () => [...document.querySelectorAll<HTMLInputElement>(".vocabulary-terms input[aria-label=Term]")].map((i) => i.value);

describe("vocabulary section", () => {
  afterEach(() => cleanUp());

  it("adds, edits and removes terms and saves the whole list", async () => {
    const api = storedVocabulary([
      { id: "a", phrase: "Kubernetes", enabled: true, boost: 2, sortOrder: 0 },
      { id: "b", phrase: "Orvane", enabled: true, sortOrder: 1 },
      { id: "c", phrase: "Off before", enabled: false, sortOrder: 2 },
    ]);
    await render(<VocabularyPanel bridge={api.bridge} />);
    expect(api.calls[0]).toEqual({ procedure: "voiceDictionary.getConfig", input: undefined });
    expect(phrases()).toEqual(["Kubernetes", "Orvane"]);
    expect(field("vocabularyBoost0")!.value).toBe("2");

    await click("vocabularyAdd");
    await type("vocabularyPhrase2", "deep learning");
    await type("vocabularyBoost2", "1.5");
    await type("vocabularyPhrase1", "Orvane Cloud");
    await click("vocabularyRemove0");
    expect(phrases()).toEqual(["Orvane Cloud", "deep learning"]);
    await click("vocabularySave");

    expect(api.calls.at(-1)).toEqual({
      procedure: "voiceDictionary.setConfig",
      input: { entries: [{ id: "b", phrase: "Orvane Cloud" }, { phrase: "deep learning", boost: 1.5 }] },
    });
    // The program's answer is drawn: the removed term and the earlier one stay there, switched off.
    expect(phrases()).toEqual(["Orvane Cloud", "deep learning"]);
    expect(api.list().filter((e) => !e.enabled).map((e) => e.phrase)).toEqual(["Kubernetes", "Off before"]);
    expect(q(".vocabulary-panel")!.dataset.state).toBe("idle");
  });

  it("shows the refusal of a list with a bad entry and keeps what was typed", async () => {
    const api = storedVocabulary([{ id: "a", phrase: "Kubernetes", enabled: true, sortOrder: 0 }]);
    await render(<VocabularyPanel bridge={api.bridge} />);
    await type("vocabularyBoost0", "loud");
    await click("vocabularySave");
    expect(text('[role="alert"]')).toBe('Bad request: invalid type: string "loud", expected f32');
    expect(field("vocabularyBoost0")!.value).toBe("loud");
    expect(api.list()[0]).toEqual({ id: "a", phrase: "Kubernetes", enabled: true, sortOrder: 0 });
  });

  it("reads only a list and sends a weight as a number", () => {
    expect(readVocabulary({ entries: "x" })).toBeNull();
    expect(readVocabulary({ entries: [{ id: "a", phrase: "p", enabled: false }, { phrase: 3 }] })).toEqual([]);
    expect(vocabularyRequest([{ id: "", phrase: "p", boost: " 0 " }])).toEqual({ entries: [{ phrase: "p", boost: 0 }] });
  });
});
