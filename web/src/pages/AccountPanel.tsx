import { useEffect, useRef, useState, type FormEvent, type MouseEvent } from "react";
import { CommandError, invoke, listen } from "../lib/ipc";
import {
  authCallbackEvent,
  callbackFromEvent,
  callbackFromLink,
  newDeepLinkEvent,
  takeAuthCallback,
  type AuthCallback,
} from "../lib/authCallback";
import { BusyState, SectionHeading } from "./sectionParts";
import { localDateTime } from "../lib/dates";
import { pageTexts, useLocale, useTexts, type PageTexts } from "../lib/texts";

// The account of the maker's cloud on the main page: sign in by e-mail and password, create an
// account confirmed by an e-mailed code, or sign in by scanning a WeChat QR code; see who is
// signed in, change the display name, see the month's usage, sign out. The state lives in native
// code; the page reads it at load and follows "orvane-account-changed", so another window's
// sign-in or sign-out shows here too. A browser sign-in coming back (the loopback listener's event
// or a program link) is exchanged only when it answers this page's pending sign-in.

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

export interface UsageSummary {
  version: number;
  quota: {
    unitType: string;
    meterCode: string;
    limitUnits: number;
    usedUnits: number;
    remainingUnits: number;
    periodStart: string | null;
    resetAt: string | null;
  };
  usage: { recognizedCharacters: number; durationMs: number };
}

interface QrAttempt {
  attemptId: string;
  qrImageDataUrl: string;
  expiresAt: string;
  pollIntervalSeconds: number;
  status: string;
}

type SignedOutView = "sign-in" | "register" | "wechat";

// The words for an account error text, or null when the text is not one of the account's codes;
// the code itself is shown beside the words, for support and for the log.
export function accountErrorWords(text: string, words: PageTexts["account"] = pageTexts.en.account): string | null {
  return Object.hasOwn(words.codes, text) ? words.codes[text] : null;
}

function isAccountState(value: unknown): value is AccountState {
  return !!value && typeof value === "object" && typeof (value as AccountState).authenticated === "boolean";
}

function shownName(user: AccountUser | null): string {
  return user?.email ?? user?.name ?? user?.id ?? "";
}

function isUsage(value: unknown): value is UsageSummary {
  return !!value && typeof value === "object" && (value as UsageSummary).version === 2;
}

// A link styled as one: the panel's buttons are its forms' actions only. `name` identifies the
// link whatever language it is shown in.
function ViewLink({ name, label, onPick }: { name: string; label: string; onPick: () => void }) {
  const pick = (e: MouseEvent) => {
    e.preventDefault();
    onPick();
  };
  return (
    <a href="#" className="account-view-link" data-link={name} onClick={pick}>
      {label}
    </a>
  );
}

function UsageMeter({ usage }: { usage: UsageSummary }) {
  const words = useTexts().account;
  const locale = useLocale();
  const { limitUnits, usedUnits, remainingUnits, resetAt } = usage.quota;
  return (
    <div className="account-usage" aria-label={words.usage}>
      <meter min={0} max={limitUnits} value={usedUnits} />
      <p className="account-usage-text">
        {words.usageText(usedUnits, limitUnits, remainingUnits)}
        {resetAt ? words.renews(unbroken(localDateTime(resetAt, locale))) : ""}
      </p>
    </div>
  );
}

// A renewal's date and time kept on one line: the time never breaks from its date, nor "AM"
// from its time.
const unbroken = (text: string) => text.replace(/[ \u202f]/g, "\u00a0");

export function AccountPanel({ bridge = nativeAccountBridge }: { bridge?: AccountBridge }) {
  const words = useTexts().account;
  const [account, setAccount] = useState<AccountState | null>(null);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState<SignedOutView>("sign-in");
  const [name, setName] = useState("");
  const [pendingEmail, setPendingEmail] = useState<string | null>(null);
  const [otp, setOtp] = useState("");
  const [qr, setQr] = useState<QrAttempt | null>(null);
  const [qrStatus, setQrStatus] = useState<string | null>(null);
  const [editingName, setEditingName] = useState(false);
  const [newName, setNewName] = useState("");
  const [usage, setUsage] = useState<UsageSummary | null>(null);
  const [usageError, setUsageError] = useState<string | null>(null);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    const stops: (() => void)[] = [];
    const take = (value: unknown) => {
      if (live && isAccountState(value)) setAccount(value);
    };
    const follow = (event: string, fn: (payload: unknown) => void) =>
      bridge
        .follow(event, fn)
        .then((unlisten) => (live ? stops.push(unlisten) : unlisten()))
        .catch((e) => live && setError(accountErrorText(e)));
    // A browser sign-in's way back, from the listener or a link: exchanged only when it answers the
    // pending sign-in; a refused exchange is not shown.
    const arrived = (callback: AuthCallback | null) => {
      if (!callback) return;
      void takeAuthCallback(window.localStorage, callback, (c) =>
        bridge.call("exchange_legacy_orvane_auth_code", { request: { code: c.code, state: c.state } }),
      )
        .then(take)
        .catch(() => undefined);
    };
    const links = (value: unknown) => {
      if (Array.isArray(value)) for (const link of value) if (typeof link === "string") arrived(callbackFromLink(link));
    };
    void follow(accountChangedEvent, take);
    void follow(authCallbackEvent, (payload) => arrived(callbackFromEvent(payload)));
    void follow(newDeepLinkEvent, links);
    bridge
      .call("get_orvane_account_state")
      .then(take)
      .catch((e) => live && setError(accountErrorText(e)));
    // The one-time move of a legacy session into the program's account. These pages keep no
    // session of their own, so they hand over none; the program marks the move done and answers
    // the account as it stands (later starts only read it back). Handing over nothing, the move
    // can only fail to mark itself done in the settings file (a folder that cannot be written, told
    // above every section): the account service was not asked, so its failure is not the account's
    // state, which the read above shows.
    bridge
      .call("migrate_legacy_orvane_account")
      .then((result) => take((result as { projection?: unknown } | null)?.projection))
      .catch(() => undefined);
    bridge
      .call("plugin:deep-link|get_current")
      .then(links)
      .catch(() => undefined);
    return () => {
      live = false;
      // The account's own subscription goes last.
      for (const stop of stops.reverse()) stop();
    };
  }, [bridge]);

  const authenticated = account?.authenticated === true;
  const userId = account?.user?.id ?? null;
  // The usage meter of the signed-in account, read when the account changes.
  useEffect(() => {
    let live = true;
    setUsage(null);
    setUsageError(null);
    if (!authenticated) return;
    bridge
      .call("fetch_orvane_account_usage")
      .then((value) => live && isUsage(value) && setUsage(value))
      .catch((e) => live && setUsageError(accountErrorText(e)));
    return () => {
      live = false;
    };
  }, [bridge, authenticated, userId]);

  // The QR attempt: polled at the interval it came with, until it ends or the view goes.
  useEffect(() => {
    if (!qr) return;
    let live = true;
    const poll = () => {
      bridge
        .call("poll_orvane_wechat_qr_login", { attemptId: qr.attemptId })
        .then((reply) => {
          if (!live) return;
          const { status, account: signedIn } = (reply ?? {}) as { status?: string; account?: unknown };
          setQrStatus(status ?? null);
          if (isAccountState(signedIn)) {
            setAccount(signedIn);
            setQr(null);
          } else if (status === "expired" || status === "failed") {
            setQr(null);
          } else {
            pollTimer.current = setTimeout(poll, qr.pollIntervalSeconds * 1000);
          }
        })
        .catch((e) => {
          if (!live) return;
          setError(accountErrorText(e));
          setQr(null);
        });
    };
    pollTimer.current = setTimeout(poll, qr.pollIntervalSeconds * 1000);
    return () => {
      live = false;
      if (pollTimer.current) clearTimeout(pollTimer.current);
    };
  }, [bridge, qr]);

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

  const register = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const reply = (await bridge.call("register_orvane_account", { request: { name, email, password } })) as {
        pendingEmail?: string;
      };
      if (typeof reply?.pendingEmail === "string") setPendingEmail(reply.pendingEmail);
    } catch (err) {
      setError(accountErrorText(err));
    } finally {
      setPassword("");
      setBusy(false);
    }
  };

  const verify = async (e: FormEvent) => {
    e.preventDefault();
    if (await run("verify_orvane_registration_otp", { request: { email: pendingEmail, otp: otp.trim() } })) {
      setPendingEmail(null);
      setView("sign-in");
    }
    setOtp("");
  };

  const showQr = async () => {
    setBusy(true);
    setError(null);
    setQrStatus(null);
    try {
      const reply = (await bridge.call("create_orvane_wechat_qr_login")) as QrAttempt;
      if (reply && typeof reply.attemptId === "string") {
        setQr(reply);
        setQrStatus(reply.status);
      }
    } catch (err) {
      setError(accountErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  const leaveQr = () => {
    setQr(null);
    setQrStatus(null);
    void bridge.call("cancel_orvane_wechat_qr_login").catch(() => undefined);
  };

  const pick = (next: SignedOutView) => {
    if (view === "wechat" && next !== "wechat") leaveQr();
    setError(null);
    setView(next);
  };

  const rename = async (e: FormEvent) => {
    e.preventDefault();
    if (await run("update_orvane_account_name", { request: { name: newName } })) setEditingName(false);
  };

  const state = account === null ? "loading" : account.authenticated ? "signed-in" : "signed-out";
  return (
    <section className="account-panel page-section" data-state={state} aria-label={words.heading}>
      <SectionHeading>{words.heading}</SectionHeading>
      {state === "signed-in" && (
        <>
          <p className="account-user">
            {words.signedInAs} <strong>{shownName(account!.user)}</strong>
          </p>
          {account!.user?.name && !editingName && <p className="account-name">{words.name(account!.user.name)}</p>}
          {editingName ? (
            <form className="account-form account-rename" onSubmit={(e) => void rename(e)} aria-busy={busy}>
              <input
                name="displayName"
                aria-label={words.displayName}
                placeholder={words.displayName}
                value={newName}
                onChange={(e) => setNewName(e.target.value)}
                required
              />
              <button type="submit" name="save-name" disabled={busy}>
                {words.saveName}
              </button>
              <ViewLink name="keep-name" label={words.keepName} onPick={() => setEditingName(false)} />
            </form>
          ) : (
            <ViewLink
              name="change-name"
              label={words.changeName}
              onPick={() => {
                setNewName(account!.user?.name ?? "");
                setEditingName(true);
              }}
            />
          )}
          {usage && <UsageMeter usage={usage} />}
          {usageError && (
            <p className="account-usage-error">
              {accountErrorWords(usageError, words) ?? words.usageUnreadable}{" "}
              <span className="section-fine">({usageError})</span>
            </p>
          )}
          <button type="button" name="sign-out" disabled={busy} onClick={() => void run("sign_out_orvane_account")}>
            {words.signOut}
          </button>
        </>
      )}
      {state === "signed-out" && view === "sign-in" && (
        <>
          <form className="account-form" onSubmit={(e) => void signIn(e)} aria-busy={busy}>
            <input
              name="email"
              aria-label={words.email}
              type="email"
              placeholder={words.email}
              autoComplete="username"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              required
            />
            <input
              name="password"
              aria-label={words.password}
              type="password"
              placeholder={words.password}
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              required
            />
            <button type="submit" name="sign-in" disabled={busy}>
              {words.signIn}
            </button>
            {busy && (
              <p className="account-working" role="status">
                {words.signingIn}
              </p>
            )}
          </form>
          <p className="account-other-ways">
            <ViewLink name="register" label={words.createAnAccount} onPick={() => pick("register")} />
            {" · "}
            <ViewLink name="wechat" label={words.signInWithWechat} onPick={() => pick("wechat")} />
          </p>
        </>
      )}
      {state === "signed-out" && view === "register" && pendingEmail === null && (
        <form className="account-form account-register" onSubmit={(e) => void register(e)} aria-busy={busy}>
          <input
            name="name"
            aria-label={words.yourName}
            placeholder={words.yourName}
            autoComplete="name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            required
          />
          <input
            name="email"
            aria-label={words.email}
            type="email"
            placeholder={words.email}
            autoComplete="email"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            required
          />
          <input
            name="password"
            aria-label={words.password}
            type="password"
            placeholder={words.newPassword}
            autoComplete="new-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            required
          />
          <button type="submit" name="create-account" disabled={busy}>
            {words.createAccount}
          </button>
          <ViewLink name="have-account" label={words.haveAccount} onPick={() => pick("sign-in")} />
        </form>
      )}
      {state === "signed-out" && view === "register" && pendingEmail !== null && (
        <form className="account-form account-verify" onSubmit={(e) => void verify(e)} aria-busy={busy}>
          <p className="account-code-sent">{words.codeSent(pendingEmail)}</p>
          <input
            name="otp"
            aria-label={words.code}
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder={words.codePlaceholder}
            value={otp}
            onChange={(e) => setOtp(e.target.value)}
            required
          />
          <button type="submit" name="confirm-code" disabled={busy}>
            {words.confirm}
          </button>
          <ViewLink
            name="resend-code"
            label={words.sendNewCode}
            onPick={() => void run("resend_orvane_registration_otp", { request: { email: pendingEmail } })}
          />
        </form>
      )}
      {state === "signed-out" && view === "wechat" && (
        <div className="account-wechat">
          {qr ? (
            <>
              <img className="account-qr" src={qr.qrImageDataUrl} alt={words.qrAlt} width={200} height={200} />
              <p className="account-qr-status" data-status={qrStatus ?? ""}>
                {qrStatus === "scanned"
                  ? words.qrScanned
                  : qrStatus === "exchanging"
                    ? words.qrExchanging
                    : words.qrScan}
              </p>
            </>
          ) : (
            <>
              {(qrStatus === "expired" || qrStatus === "failed") && (
                <p className="account-qr-status" data-status={qrStatus}>
                  {words.qrEnded}
                </p>
              )}
              <button type="button" name="show-qr" disabled={busy} onClick={() => void showQr()}>
                {words.showQr}
              </button>
            </>
          )}
          <ViewLink name="email-sign-in" label={words.signInWithEmail} onPick={() => pick("sign-in")} />
        </div>
      )}
      {state === "loading" && <BusyState className="account-working">{words.reading}</BusyState>}
      {error !== null && (
        <div className="account-problem" role="alert">
          {accountErrorWords(error, words) !== null && <p className="account-error-words">{accountErrorWords(error, words)}</p>}
          <p className="account-error section-fine">{error}</p>
        </div>
      )}
    </section>
  );
}
