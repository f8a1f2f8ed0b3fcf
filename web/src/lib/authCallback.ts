// The page's side of a browser sign-in coming back: the loopback listener's "orvane-auth-callback"
// event and the program's "orvane://auth/callback?code=…&state=…" links both carry a one-time code
// and a state value. The state must equal the one of the page's pending sign-in (the marker in
// local storage, written before the browser was opened) and the marker must be at most 10 minutes
// old, or nothing is exchanged: a callback the user did not start is dropped. The marker is removed
// before the exchange is asked for, so a replayed callback finds none.

export const pendingSignInKey = "orvane.auth.pending.v1";
export const pendingSignInMaxAgeMs = 10 * 60 * 1000;
export const authCallbackEvent = "orvane-auth-callback";
export const newDeepLinkEvent = "deep-link://new-url";

export interface AuthCallback {
  code: string;
  state: string;
}

interface PendingSignIn {
  state: string;
  createdAt: string;
}

// What whatever starts a browser sign-in stores first: a fresh 128-bit state, hex, and the time.
// The same state must reach the account server with the way back.
export function writePendingSignIn(storage: Storage, now: Date = new Date()): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const state = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  const marker: PendingSignIn = { state, createdAt: now.toISOString() };
  storage.setItem(pendingSignInKey, JSON.stringify(marker));
  return state;
}

// A program link counts only as "orvane://auth/callback" with a non-empty code and state.
export function callbackFromLink(link: string): AuthCallback | null {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  if (url.protocol !== "orvane:" || url.host !== "auth" || url.pathname !== "/callback") return null;
  const code = url.searchParams.get("code");
  const state = url.searchParams.get("state");
  if (!code || !state) return null;
  return { code, state };
}

export function callbackFromEvent(payload: unknown): AuthCallback | null {
  if (!payload || typeof payload !== "object") return null;
  const { code, state } = payload as { code?: unknown; state?: unknown };
  if (typeof code !== "string" || typeof state !== "string") return null;
  return { code, state };
}

function readPending(storage: Storage): PendingSignIn | null {
  try {
    const value = JSON.parse(storage.getItem(pendingSignInKey) ?? "null") as unknown;
    if (!value || typeof value !== "object") return null;
    const { state, createdAt } = value as { state?: unknown; createdAt?: unknown };
    if (typeof state !== "string" || typeof createdAt !== "string") return null;
    return { state, createdAt };
  } catch {
    return null;
  }
}

// Exchanges the callback's code when it answers the pending sign-in; returns the exchange's result,
// or null when nothing was called. The marker is gone afterwards whatever happened.
export async function takeAuthCallback<T>(
  storage: Storage,
  callback: AuthCallback,
  exchange: (callback: AuthCallback) => Promise<T>,
  now: () => number = Date.now,
): Promise<T | null> {
  const pending = readPending(storage);
  // Single use: whatever the outcome, the marker goes before anything else happens.
  storage.removeItem(pendingSignInKey);
  if (!pending || pending.state.length === 0 || pending.state !== callback.state) return null;
  const created = Date.parse(pending.createdAt);
  const age = now() - created;
  if (!Number.isFinite(created) || age < 0 || age > pendingSignInMaxAgeMs) return null;
  return await exchange(callback);
}
