import { useEffect, useState, type FormEvent } from "react";
import { isObject, localApiErrorText } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { SectionHeading, EmptyState, BusyState } from "./sectionParts";
import { useTexts } from "../lib/texts";

// The voice inbox: its items listed newest first, a short form that saves a new one, and an
// archive button on each, all over the program's local API ("/rpc", the "voiceInbox" procedures).
// Items also arrive from elsewhere (another program over the local API, a spoken flash note), and
// the inbox sends no event of its own: while the section is shown it reads the list again each
// time it is shown, when the window comes back to the front, and every few seconds.

export interface InboxItem {
  id: string;
  type: string;
  title: string;
  content: string;
  status: string;
  createdAt: string;
}

export const inboxTypes = ["note", "task", "idea", "draft"] as const;

function readItems(value: unknown): InboxItem[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((item) => ({
    id: String(item.id ?? ""),
    type: String(item.type ?? ""),
    title: String(item.title ?? ""),
    content: String(item.content ?? ""),
    status: String(item.status ?? ""),
    createdAt: String(item.createdAt ?? ""),
  }));
}


export const inboxRefreshMs = 3000;

// The store's refusal of a save while it holds as many items as it keeps, none of them archived;
// said in the page's words with what makes room.
const inboxFull = "Voice Inbox is full";

export function InboxPanel({
  bridge = nativeLocalApiBridge,
  active = true,
}: {
  bridge?: LocalApiBridge;
  active?: boolean;
}) {
  const words = useTexts().inbox;
  const [items, setItems] = useState<InboxItem[] | null>(null);
  const [type, setType] = useState<string>("note");
  const [title, setTitle] = useState("");
  const [content, setContent] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const reload = async () => setItems(readItems(await bridge.call("voiceInbox.listItems")));

  useEffect(() => {
    if (!active) return;
    let gone = false;
    let reading = false;
    // A refresh that fails keeps the list shown; only the first read tells its failure.
    const read = async (first: boolean) => {
      if (reading) return;
      reading = true;
      try {
        const listed = readItems(await bridge.call("voiceInbox.listItems"));
        if (!gone) setItems((shown) => (shown && JSON.stringify(shown) === JSON.stringify(listed) ? shown : listed));
      } catch (e) {
        if (!gone && first) setError(localApiErrorText(e));
      } finally {
        reading = false;
      }
    };
    void read(true);
    const again = () => void read(false);
    const timer = window.setInterval(again, inboxRefreshMs);
    window.addEventListener("focus", again);
    return () => {
      gone = true;
      window.clearInterval(timer);
      window.removeEventListener("focus", again);
    };
  }, [bridge, active]);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(localApiErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  const save = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      await bridge.call("voiceInbox.saveItem", { type, title, content });
      setTitle("");
      setContent("");
      await reload();
    });
  };

  // The archive answers the whole list after the change.
  const archive = (id: string) =>
    run(async () => setItems(readItems(await bridge.call("voiceInbox.archiveItem", { itemId: id }))));

  return (
    <section className="inbox-panel page-section" aria-label={words.heading}>
      <SectionHeading>{words.heading}</SectionHeading>
      {error && (
        <p className="inbox-error" role="alert">
          {error === inboxFull ? words.full : error}
        </p>
      )}
      <form className="inbox-new" onSubmit={save}>
        <select name="inboxType" value={type} onChange={(e) => setType(e.target.value)} disabled={busy}>
          {inboxTypes.map((t) => (
            <option key={t} value={t}>
              {words.types[t]}
            </option>
          ))}
        </select>
        <input name="inboxTitle" placeholder={words.title} value={title} onChange={(e) => setTitle(e.target.value)} />
        <input name="inboxContent" placeholder={words.text} value={content} onChange={(e) => setContent(e.target.value)} />
        <button type="submit" name="saveInboxItem" disabled={busy}>
          {words.save}
        </button>
      </form>
      {items === null ? (
        <BusyState className="inbox-loading">{words.loading}</BusyState>
      ) : items.length === 0 ? (
        <EmptyState className="inbox-empty">{words.empty}</EmptyState>
      ) : (
        <ul className="inbox-items">
          {items.map((item) => (
            <li key={item.id} className="inbox-item" data-item-id={item.id} data-status={item.status}>
              <span className="inbox-item-heading section-row">
                <span className="inbox-item-title">{item.title}</span>{" "}
                <span className="inbox-item-type">{words.types[item.type] ?? item.type}</span>
              </span>
              <p className="inbox-item-content">{item.content}</p>
              {item.status === "archived" ? (
                <span className="inbox-item-archived">{words.archived}</span>
              ) : (
                <button type="button" name={`archive-${item.id}`} disabled={busy} onClick={() => void archive(item.id)}>
                  {words.archive}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
