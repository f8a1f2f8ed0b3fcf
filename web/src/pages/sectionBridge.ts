import { useEffect } from "react";
import { CommandError, invoke, listen } from "../lib/ipc";
import { pageTexts, type PageTexts } from "../lib/texts";

// What a section of the main page needs of native code: named commands and native events. Each
// section names its own bridge after this one, so a test hands it a stand-in and a later section
// joins the page the same way.

export interface SectionBridge {
  call(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  // Resolves to the function that stops listening.
  follow(event: string, fn: (payload: unknown) => void): Promise<() => void>;
}

export const nativeSectionBridge: SectionBridge = {
  call: (cmd, args) => invoke(cmd, args),
  follow: async (event, fn) => {
    const unlisten = await listen(event, (message) => fn(message.payload));
    return () => void unlisten().catch(() => undefined);
  },
};

// Said by the main page to the other pages (the program passes a page's event to every page) once
// a switch of the coding agents' integrations changed what is stored.
export const integrationsChangedEvent = "agent-integrations-changed";
export const tellPages = (bridge: SectionBridge, event: string) =>
  bridge.call("plugin:event|emit", { event, payload: null }).then(
    () => undefined,
    () => undefined,
  );

// The page's words a refused save is told in: the page's language as the page sets it, and the
// configuration folder that cannot be written as the damage notices name it.
let errorWords: PageTexts["damage"] = pageTexts.en.damage;
let unwritableFolder: string | null = null;
export function setErrorWordsLanguage(words: PageTexts["damage"]) {
  errorWords = words;
}
export function setUnwritableFolder(folder: string | null) {
  unwritableFolder = folder;
}

// The settings file's own failures to write where its folder is to blame (a read-only mount, the
// folder's permissions, a full disk): the text names an OS error, never the user's choice.
const folderWriteFailure = /^Failed to (lock|write|create) config( dir)?: .*(Read-only file system|Permission denied|No space left on device)/;

// A native refusal in the page's words when the folder is known to be at fault; otherwise as it is.
function refusalWords(text: string): string {
  return unwritableFolder !== null && folderWriteFailure.test(text) ? errorWords.saveRefused(unwritableFolder) : text;
}

// A refused command answers a plain text (most commands) or {"code": "..."}.
// A refused local-API call (an Error with the program's text) or anything else thrown.
export function localApiErrorText(error: unknown): string {
  return error instanceof Error ? refusalWords(error.message) : commandErrorText(error);
}

export function commandErrorText(error: unknown): string {
  const value = error instanceof CommandError ? error.value : error;
  if (typeof value === "string") return refusalWords(value);
  if (value && typeof value === "object" && typeof (value as { code?: unknown }).code === "string") {
    return (value as { code: string }).code;
  }
  if (error instanceof Error) return error.message;
  return JSON.stringify(value) ?? String(value);
}

// Follows native events while the component is there; `onError` hears a refused listen.
export function useFollow(
  bridge: SectionBridge,
  events: Record<string, (payload: unknown) => void>,
  onError: (text: string) => void,
  deps: unknown[],
) {
  useEffect(() => {
    let live = true;
    const stops: (() => void)[] = [];
    for (const [event, fn] of Object.entries(events)) {
      bridge
        .follow(event, (payload) => live && fn(payload))
        .then((stop) => (live ? stops.push(stop) : stop()))
        .catch((e) => live && onError(commandErrorText(e)));
    }
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
    // The handlers are read once per bridge; they only set state.
  }, [bridge, ...deps]);
}

export const isObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === "object" && !Array.isArray(value);
