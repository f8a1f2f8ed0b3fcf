import { afterEach, describe, expect, it } from "vitest";
import { InboxPanel } from "../../src/pages/InboxPanel";
import { LocalApiError, type LocalApiBridge } from "../../src/pages/SettingsPanel";
import { cleanUp, click, q, render, rerender, settle, submit, text, type } from "./support/stand_in_shell";
import { pageTexts, TextsContext } from "../../src/lib/texts";

// A local API stand-in holding the inbox as the store does: newest first, archive answers the list.
function storedInbox(fail: Record<string, LocalApiError> = {}) {
  const calls: { procedure: string; input: unknown }[] = [];
  let items: Record<string, unknown>[] = [
    { id: "a", type: "task", title: "Call Ana", content: "Tomorrow", status: "new", createdAt: "2026-12-18T08:00:00+00:00" },
  ];
  let next = 0;
  const bridge: LocalApiBridge = {
    call: async (procedure, input) => {
      calls.push({ procedure, input });
      if (fail[procedure]) throw fail[procedure];
      if (procedure === "voiceInbox.listItems") return items;
      if (procedure === "voiceInbox.saveItem") {
        const request = input as { type: string; title: string; content: string };
        if (!request.title.trim()) throw new LocalApiError("Voice Inbox title cannot be empty", "INTERNAL_SERVER_ERROR", 500);
        const item = { id: `n${++next}`, ...request, status: "new", createdAt: "2026-12-19T08:00:00+00:00" };
        items = [item, ...items];
        return item;
      }
      if (procedure === "voiceInbox.archiveItem") {
        const { itemId } = input as { itemId: string };
        items = items.map((i) => (i.id === itemId ? { ...i, status: "archived" } : i));
        return items;
      }
      throw new LocalApiError(`${procedure} is not available yet`, "NOT_IMPLEMENTED", 501);
    },
  };
  // An item saved by another client of the local API.
  const addElsewhere = (title: string) => {
    items = [{ id: `x${++next}`, type: "note", title, content: "-", status: "new", createdAt: "2026-12-20T08:00:00+00:00" }, ...items];
  };
  return { bridge, calls, addElsewhere };
}

const titles = () => [...document.querySelectorAll(".inbox-item-title")].map((e) => e.textContent);

describe("inbox section", () => {
  afterEach(() => cleanUp());

  it("lists, saves and archives over the local API", async () => {
    const api = storedInbox();
    await render(<InboxPanel bridge={api.bridge} />);
    expect(titles()).toEqual(["Call Ana"]);
    // Title and type read as two words, the type by its name in the form.
    expect(text('[data-item-id="a"] .inbox-item-heading')).toBe("Call Ana Task");

    await type("inboxTitle", "Milk");
    await type("inboxContent", "Buy milk");
    await submit(".inbox-new");
    expect(api.calls.find((c) => c.procedure === "voiceInbox.saveItem")?.input).toEqual({
      type: "note",
      title: "Milk",
      content: "Buy milk",
    });
    expect(titles()).toEqual(["Milk", "Call Ana"]);

    await click("archive-a");
    expect(api.calls.at(-1)).toEqual({ procedure: "voiceInbox.archiveItem", input: { itemId: "a" } });
    expect(q('[data-item-id="a"]')?.getAttribute("data-status")).toBe("archived");
    expect(q('button[name="archive-a"]')).toBeNull();
  });

  it("shows a refusal and an empty inbox", async () => {
    const api = storedInbox({ "voiceInbox.listItems": new LocalApiError("The local API is switched off.", "UNAVAILABLE", 0) });
    await render(<InboxPanel bridge={api.bridge} />);
    expect(text(".inbox-error")).toBe("The local API is switched off.");

    cleanUp();
    const saving = storedInbox();
    await render(<InboxPanel bridge={saving.bridge} />);
    await type("inboxTitle", "  ");
    await type("inboxContent", "x");
    await submit(".inbox-new");
    expect(text(".inbox-error")).toBe("Voice Inbox title cannot be empty");
  });

  it("lists items saved elsewhere when the window comes back and when the section is shown again", async () => {
    const api = storedInbox();
    await render(<InboxPanel bridge={api.bridge} active />);
    api.addElsewhere("Call Bob");
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(titles()).toEqual(["Call Bob", "Call Ana"]);

    // Hidden, the section reads nothing; shown again, it reads the list at once.
    await rerender(<InboxPanel bridge={api.bridge} active={false} />);
    const readsWhileHidden = api.calls.length;
    api.addElsewhere("Pay rent");
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(api.calls.length).toBe(readsWhileHidden);
    await rerender(<InboxPanel bridge={api.bridge} active />);
    expect(titles()).toEqual(["Pay rent", "Call Bob", "Call Ana"]);
  });

  // The store keeps 50 items and makes room by dropping an archived one: a save into a full inbox
  // of unarchived items is refused, and the section says so in its language, with what makes room.
  it.each([
    ["en", pageTexts.en, "The voice inbox is full (50 items): archive one to make room for a new one."],
    ["zh", pageTexts.zh, "语音收件箱已满（50 项）：归档一项即可为新的腾出位置。"],
  ] as const)("says a full inbox in the page's words and that archiving makes room (%s)", async (_, words, said) => {
    const api = storedInbox({ "voiceInbox.saveItem": new LocalApiError("Voice Inbox is full", "CONFLICT", 409) });
    await render(
      <TextsContext.Provider value={words}>
        <InboxPanel bridge={api.bridge} />
      </TextsContext.Provider>,
    );
    await type("inboxTitle", "Milk");
    await type("inboxContent", "Buy milk");
    await submit(".inbox-new");
    expect(text(".inbox-error")).toBe(said);
  });

  it("speaks Chinese under the Chinese texts, each item's type by its Chinese name", async () => {
    const api = storedInbox();
    await render(
      <TextsContext.Provider value={pageTexts.zh}>
        <InboxPanel bridge={api.bridge} />
      </TextsContext.Provider>,
    );
    expect(text('[data-item-id="a"] .inbox-item-heading')).toBe("Call Ana 任务");
    expect([...document.querySelectorAll('select[name="inboxType"] option')].map((o) => o.textContent)).toEqual([
      "笔记",
      "任务",
      "想法",
      "草稿",
    ]);
    expect(q('button[name="archive-a"]')?.textContent).toBe("归档");
  });
});
