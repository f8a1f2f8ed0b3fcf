export const IDENTIFY_CLOSE_MS = 2400;

export interface DisplayIdentity {
  number: string;
  title: string;
  size: string;
}

export function readDisplayIdentity(search: string): DisplayIdentity {
  const params = new URLSearchParams(search);
  return {
    number: params.get("number") || "?",
    title: params.get("title") || "Display",
    size: params.get("size") ?? "",
  };
}
