import { useEffect, useState, type FormEvent } from "react";
import { CommandError, invoke, listen } from "../lib/ipc";

// The account of the maker's cloud on the main page: sign in by e-mail and password, see who is
// signed in, sign out. The state lives in native code; the page reads it at load and follows
// "orvane-account-changed", so another window's sign-in or sign-out shows here too.

export interface AccountUser {
  id: string;
  name: string | null;
  email: string | null;
  image: string | null;
}

export interface AccountState {
  authenticated: boolean;
  user: AccountUser | null;
  tokenExpiresAt: string | null;
}

export const accountChangedEvent = "orvane-account-changed";

export interface AccountBridge {
  call(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  // Resolves to the function that stops listening.
  follow(event: string, fn: (payload: unknown) => void): Promise<() => void>;
}

export const nativeAccountBridge: AccountBridge = {
  call: (cmd, args) => invoke(cmd, args),
  follow: async (event, fn) => {
    const unlisten = await listen(event, (message) => fn(message.payload));
    return () => void unlisten().catch(() => undefined);
  },
};

// A refused command answers {"code": "..."} (the account's error codes), with a "message" for the
// user where the code alone would not say what to do, or a plain text.
export function accountErrorText(error: unknown): string {
  const value = error instanceof CommandError ? error.value : error;
  if (typeof value === "string") return value;
  if (value && typeof value === "object" && typeof (value as { message?: unknown }).message === "string") {
    return (value as { message: string }).message;
  }
  if (value && typeof value === "object" && typeof (value as { code?: unknown }).code === "string") {
    return (value as { code: string }).code;
  }
  if (error instanceof Error) return error.message;
  return JSON.stringify(value) ?? String(value);
}

// What each of the account's codes means to the person at the keyboard; the code itself is shown
// beside the words, for support and for the log.
const accountCodeWords: Record<string, string> = {
  INVALID_CREDENTIALS: "The e-mail address or the password is not right.",
  EMAIL_NOT_VERIFIED: "This e-mail address is not confirmed yet: open the link in the message you were sent.",
  AUTH_UNAVAILABLE: "The account service cannot be reached. Check the connection and try again.",
  RATE_LIMITED: "Too many tries in a short time. Wait a minute and try again.",
  SECURE_STORE_UNAVAILABLE: "The system keyring did not answer, so the session cannot be kept. Unlock the keyring and try again.",
};

// The words for an account error text, or null when the text is not one of the account's codes.
export function accountErrorWords(text: string): string | null {
  return accountCodeWords[text] ?? null;
}

function isAccountState(value: unknown): value is AccountState {
  return !!value && typeof value === "object" && typeof (value as AccountState).authenticated === "boolean";
}

function shownName(user: AccountUser | null): string {
  return user?.email ?? user?.name ?? user?.id ?? "";
}

export function AccountPanel({ bridge = nativeAccountBridge }: { bridge?: AccountBridge }) {
  const [account, setAccount] = useState<AccountState | null>(null);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    const take = (value: unknown) => {
      if (live && isAccountState(value)) setAccount(value);
    };
    bridge
      .follow(accountChangedEvent, take)
      .then((unlisten) => (live ? (stop = unlisten) : unlisten()))
      .catch((e) => live && setError(accountErrorText(e)));
    bridge
      .call("get_orvane_account_state")
      .then(take)
      .catch((e) => live && setError(accountErrorText(e)));
    return () => {
      live = false;
      stop?.();
    };
  }, [bridge]);

  const run = async (cmd: string, args?: Record<string, unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const reply = await bridge.call(cmd, args);
      if (isAccountState(reply)) setAccount(reply);
      return true;
    } catch (e) {
      setError(accountErrorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const signIn = async (e: FormEvent) => {
    e.preventDefault();
    await run("sign_in_orvane_account", { request: { email: email.trim(), password } });
    // The password does not stay in the page, whatever the answer.
    setPassword("");
  };

  const state = account === null ? "loading" : account.authenticated ? "signed-in" : "signed-out";
  return (
    <section className="account-panel" data-state={state} aria-label="Account">
      {state === "signed-in" && (
        <>
          <p className="account-user">
            Signed in as <strong>{shownName(account!.user)}</strong>
          </p>
          <button type="button" disabled={busy} onClick={() => void run("sign_out_orvane_account")}>
            Sign out
          </button>
        </>
      )}
      {state === "signed-out" && (
        <form className="account-form" onSubmit={(e) => void signIn(e)} aria-busy={busy}>
          <input
            name="email"
            aria-label="E-mail"
            type="email"
            placeholder="E-mail"
            autoComplete="username"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            required
          />
          <input
            name="password"
            aria-label="Password"
            type="password"
            placeholder="Password"
            autoComplete="current-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            required
          />
          <button type="submit" disabled={busy}>
            Sign in
          </button>
          {busy && (
            <p className="account-working" role="status">
              Signing in…
            </p>
          )}
        </form>
      )}
      {state === "loading" && <p className="account-working">Reading the account…</p>}
      {error !== null && (
        <div className="account-problem" role="alert">
          {accountErrorWords(error) !== null && <p className="account-error-words">{accountErrorWords(error)}</p>}
          <p className="account-error">{error}</p>
        </div>
      )}
    </section>
  );
}
