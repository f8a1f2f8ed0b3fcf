import { useEffect, useState } from "react";
import { isObject, localApiErrorText } from "./sectionBridge";
import { nativeLocalApiBridge, type LocalApiBridge } from "./SettingsPanel";
import { useTexts } from "../lib/texts";
import { SectionDescription, SectionHeading, EmptyState } from "./sectionParts";

// The user's vocabulary: the terms speech recognition is steered towards at the next dictation.
// The list is read and saved whole over the local API; a term left out of a save is kept by the
// program, switched off, so the section lists only the terms that are on.

export interface VocabularyTerm {
  id: string;
  phrase: string;
  // The recognition weight, as typed: empty for none.
  boost: string;
}

// The terms that are on, in the order the program keeps them; null when the answer is no list.
export function readVocabulary(value: unknown): VocabularyTerm[] | null {
  if (!isObject(value) || !Array.isArray(value.entries)) return null;
  return value.entries
    .filter(isObject)
    .filter((entry) => entry.enabled !== false && typeof entry.phrase === "string")
    .map((entry) => ({
      id: typeof entry.id === "string" ? entry.id : "",
      phrase: entry.phrase as string,
      boost: typeof entry.boost === "number" ? String(entry.boost) : "",
    }));
}

// The list as the program takes it: a term without an id is new; a boost that is no number is
// sent as it is, so the program refuses the whole list and says why.
export function vocabularyRequest(terms: VocabularyTerm[]) {
  return {
    entries: terms.map((term) => {
      const entry: Record<string, unknown> = { phrase: term.phrase };
      if (term.id) entry.id = term.id;
      const boost = term.boost.trim();
      if (boost !== "") entry.boost = Number.isNaN(Number(boost)) ? boost : Number(boost);
      return entry;
    }),
  };
}


export function VocabularyPanel({ bridge = nativeLocalApiBridge }: { bridge?: LocalApiBridge }) {
  const words = useTexts().vocabulary;
  const [terms, setTerms] = useState<VocabularyTerm[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [changed, setChanged] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const answer = readVocabulary(await work());
      if (answer) {
        setTerms(answer);
        setChanged(false);
      }
    } catch (e) {
      setError(localApiErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void run(() => bridge.call("voiceDictionary.getConfig"));
  }, [bridge]);

  const edit = (at: number, change: Partial<VocabularyTerm>) => {
    setTerms((list) => list && list.map((term, i) => (i === at ? { ...term, ...change } : term)));
    setChanged(true);
  };
  const add = () => {
    setTerms((list) => [...(list ?? []), { id: "", phrase: "", boost: "" }]);
    setChanged(true);
  };
  const remove = (at: number) => {
    setTerms((list) => list && list.filter((_, i) => i !== at));
    setChanged(true);
  };
  const save = () => run(() => bridge.call("voiceDictionary.setConfig", vocabularyRequest(terms ?? [])));

  return (
    <section
      className="vocabulary-panel page-section"
      aria-label={words.heading}
      data-state={busy ? "saving" : changed ? "changed" : "idle"}
      data-terms={terms?.length ?? ""}
    >
      <SectionHeading>{words.heading}</SectionHeading>
      <SectionDescription>{words.about}</SectionDescription>
      <ul className="vocabulary-terms" aria-label={words.terms}>
        {terms?.map((term, i) => (
          <li key={i} className="section-row">
            <input
              name={`vocabularyPhrase${i}`}
              aria-label={words.term}
              value={term.phrase}
              disabled={busy}
              onChange={(e) => edit(i, { phrase: e.target.value })}
            />
            <input
              name={`vocabularyBoost${i}`}
              aria-label={words.weight}
              className="vocabulary-boost"
              placeholder={words.weightPlaceholder}
              value={term.boost}
              disabled={busy}
              onChange={(e) => edit(i, { boost: e.target.value })}
            />
            <button type="button" name={`vocabularyRemove${i}`} disabled={busy} onClick={() => remove(i)}>
              {words.remove}
            </button>
          </li>
        ))}
      </ul>
      {terms !== null && terms.length === 0 && <EmptyState className="vocabulary-empty">{words.empty}</EmptyState>}
      <button type="button" name="vocabularyAdd" disabled={busy || terms === null} onClick={add}>
        {words.add}
      </button>
      <button type="button" name="vocabularySave" disabled={busy || terms === null || !changed} onClick={() => void save()}>
        {words.save}
      </button>
      {error !== null && (
        <p className="section-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
