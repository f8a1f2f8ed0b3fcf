import { useEffect, useState } from "react";
import { useTexts } from "../lib/texts";
import { isObject } from "./sectionBridge";
import type { LocalApiBridge } from "./SettingsPanel";

// The keyflows a user can pick, by name (a built-in one in the page's language), wherever a
// keyflow is asked for: a shortcut action's target, a keyboard key's keyflow. The id is what is
// stored; the user never has to know it.

// A keyflow as the pickers name it.
export interface KeyflowName {
  id: string;
  name: string;
}

export function readKeyflowNames(value: unknown, builtInNames: Record<string, string>): KeyflowName[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((k) => {
    const name = String(k.name ?? k.id ?? "");
    return { id: String(k.id ?? ""), name: k.builtIn === true ? (builtInNames[name] ?? name) : name };
  });
}

// The keyflows from "keyflows.list", read again whenever `active` turns on (a section shown again
// may find keyflows made meanwhile); null until the list has been read, so a keyflow missing from
// it can be told apart from one not read yet.
export function useKeyflowLibrary(localApi: LocalApiBridge, active = true): KeyflowName[] | null {
  const builtInNames = useTexts().keyflows.builtInNames;
  const [keyflows, setKeyflows] = useState<KeyflowName[] | null>(null);
  useEffect(() => {
    if (!active) return;
    let live = true;
    localApi
      .call("keyflows.list")
      .then((value) => {
        if (live && Array.isArray(value)) setKeyflows(readKeyflowNames(value, builtInNames));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [localApi, active, builtInNames]);
  return keyflows;
}

export function useKeyflowNames(localApi: LocalApiBridge, active = true): KeyflowName[] {
  return useKeyflowLibrary(localApi, active) ?? [];
}

// A select of the keyflows by name. A chosen id the list does not hold (a keyflow since deleted)
// stays chosen, so it is never changed silently: named `gone` where the caller says how, else by
// its id; `none` adds an empty first choice.
export function KeyflowSelect(props: {
  name: string;
  value: string;
  keyflows: KeyflowName[];
  onChange: (keyflowId: string) => void;
  none?: string;
  gone?: string;
}) {
  const { value, keyflows } = props;
  return (
    <select name={props.name} value={value} onChange={(e) => props.onChange(e.target.value)}>
      {props.none !== undefined && <option value="">{props.none}</option>}
      {value !== "" && !keyflows.some((k) => k.id === value) && <option value={value}>{props.gone ?? value}</option>}
      {keyflows.map((k) => (
        <option key={k.id} value={k.id}>
          {k.name}
        </option>
      ))}
    </select>
  );
}
