import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountPanel } from "../../src/pages/AccountPanel";
import { localDateTime } from "../../src/lib/dates";
import { pendingSignInKey, writePendingSignIn } from "../../src/lib/authCallback";
import { resetForTest } from "../../src/lib/ipc";
import { cleanUp, click, field, host, installShell, ok, q, refused, render, settle, submit, type } from "./support/stand_in_shell";

const signedOut = { authenticated: false, user: null, tokenExpiresAt: null };
const signedIn = {
  authenticated: true,
  user: { id: "u1", name: "Ada", email: "ada@example.com", image: null },
  tokenExpiresAt: null,
};
const usage = {
  version: 2,
  quota: {
    unitType: "recognized_character",
    meterCode: "asr_text_chars_v1",
    limitUnits: 1000,
    usedUnits: 250,
    remainingUnits: 750,
    periodStart: null,
    resetAt: "2027-01-01T00:00:00Z",
  },
  usage: { recognizedCharacters: 250, durationMs: 9000 },
};

async function follow(label: string) {
  const link = [...host.querySelectorAll<HTMLAnchorElement>("a[data-link]")].find((a) => a.textContent === label);
  if (!link) throw new Error(`no link ${label} in ${host.innerHTML}`);
  await act(async () => void link.click());
  await settle();
}

const state = () => (q(".account-panel") as HTMLElement).dataset.state;

describe("account panel, the other ways in", () => {
  beforeEach(() => {
    resetForTest();
    window.localStorage.clear();
  });
  afterEach(() => {
    vi.useRealTimers();
    cleanUp();
  });

  it("registers, reads the code, confirms and is signed in", async () => {
    const shell = installShell({
      get_orvane_account_state: () => ok(signedOut),
      migrate_legacy_orvane_account: () => ok({ migrated: false, projection: signedOut }),
      "plugin:deep-link|get_current": () => ok(null),
      register_orvane_account: () => ok({ pendingEmail: "new@example.com" }),
      resend_orvane_registration_otp: () => ok({ success: true }),
      verify_orvane_registration_otp: (args) =>
        (args.request as { otp: string }).otp === "123456" ? ok(signedIn) : refused({ code: "INVALID_OR_EXPIRED_OTP" }),
      fetch_orvane_account_usage: () => ok(usage),
    });
    await render(<AccountPanel />);
    await follow("Create an account");
    await type("name", "New User");
    await type("email", "New@Example.com");
    await type("password", "a long password");
    await submit(".account-register");
    expect(shell.calls("register_orvane_account")[0].args).toEqual({
      request: { name: "New User", email: "New@Example.com", password: "a long password" },
    });
    expect(q(".account-code-sent")?.textContent).toContain("new@example.com");
    await follow("Send a new code");
    expect(shell.calls("resend_orvane_registration_otp")[0].args).toEqual({ request: { email: "new@example.com" } });
    await type("otp", "000000");
    await submit(".account-verify");
    expect(q(".account-error")?.textContent).toBe("INVALID_OR_EXPIRED_OTP");
    await type("otp", " 123456 ");
    await submit(".account-verify");
    expect(shell.calls("verify_orvane_registration_otp").at(-1)!.args).toEqual({
      request: { email: "new@example.com", otp: "123456" },
    });
    expect(state()).toBe("signed-in");
  });

  it("shows the QR code, polls at its interval and is signed in when WeChat confirms", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let polls = 0;
    const shell = installShell({
      get_orvane_account_state: () => ok(signedOut),
      migrate_legacy_orvane_account: () => ok({ migrated: false, projection: signedOut }),
      "plugin:deep-link|get_current": () => ok(null),
      create_orvane_wechat_qr_login: () =>
        ok({ attemptId: "a1", qrImageDataUrl: "data:image/png;base64,iVBO", expiresAt: "x", pollIntervalSeconds: 2, status: "pending" }),
      poll_orvane_wechat_qr_login: () =>
        ++polls === 1 ? ok({ status: "scanned", account: null }) : ok({ status: "exchanging", account: signedIn }),
      cancel_orvane_wechat_qr_login: () => ok(null),
      fetch_orvane_account_usage: () => ok(usage),
    });
    await render(<AccountPanel />);
    await follow("Sign in with WeChat");
    await click("show-qr");
    expect(q<HTMLImageElement>(".account-qr")?.src).toBe("data:image/png;base64,iVBO");
    await act(async () => void vi.advanceTimersByTime(2000));
    await settle();
    expect(q(".account-qr-status")?.dataset.status).toBe("scanned");
    await act(async () => void vi.advanceTimersByTime(2000));
    await settle();
    expect(shell.calls("poll_orvane_wechat_qr_login").map((c) => c.args)).toEqual([{ attemptId: "a1" }, { attemptId: "a1" }]);
    expect(state()).toBe("signed-in");
  });

  it("changes the display name and shows the usage meter", async () => {
    const shell = installShell({
      get_orvane_account_state: () => ok(signedIn),
      migrate_legacy_orvane_account: () => ok({ migrated: false, projection: signedIn }),
      "plugin:deep-link|get_current": () => ok(null),
      fetch_orvane_account_usage: () => ok(usage),
      update_orvane_account_name: () => ok({ ...signedIn, user: { ...signedIn.user, name: "Ada L" } }),
    });
    await render(<AccountPanel />);
    expect(q<HTMLMeterElement>(".account-usage meter")?.value).toBe(250);
    expect(q(".account-usage-text")?.textContent).toContain("750\u00a0left");
    // The renewal is a date in the page's language, not the stored time.
    expect(q(".account-usage-text")?.textContent).not.toContain("2027-01-01T00:00:00Z");
    // Its date, time and AM/PM kept on one line: no space in it the line could break at.
    const renewal = localDateTime("2027-01-01T00:00:00Z", "en");
    expect(renewal).toMatch(/[ \u202f]/);
    expect(q(".account-usage-text")?.textContent).toContain(`renews ${renewal.replace(/[ \u202f]/g, "\u00a0")})`);
    await follow("Change name");
    expect(field("displayName")?.value).toBe("Ada");
    await type("displayName", "Ada L");
    await submit(".account-rename");
    expect(shell.calls("update_orvane_account_name")[0].args).toEqual({ request: { name: "Ada L" } });
    expect(q(".account-name")?.textContent).toBe("Name: Ada L");
  });

  it.each([
    ["missing", null, "s1", 0],
    ["wrong", "other", "s1", 0],
    ["expired", "s1", "s1", 11 * 60 * 1000],
    ["in the future", "s1", "s1", -60 * 1000],
    ["matching", "s1", "s1", 60 * 1000],
  ])("a callback with a %s pending state", async (_, pendingState, receivedState, ageMs) => {
    if (pendingState !== null)
      window.localStorage.setItem(
        pendingSignInKey,
        JSON.stringify({ state: pendingState, createdAt: new Date(Date.now() - ageMs).toISOString() }),
      );
    const shell = installShell({
      get_orvane_account_state: () => ok(signedOut),
      migrate_legacy_orvane_account: () => ok({ migrated: false, projection: signedOut }),
      "plugin:deep-link|get_current": () => ok(null),
      exchange_legacy_orvane_auth_code: () => ok(signedIn),
      fetch_orvane_account_usage: () => ok(usage),
    });
    await render(<AccountPanel />);
    await shell.emit("orvane-auth-callback", { code: "c1", state: receivedState });
    await settle();
    const exchanged = shell.calls("exchange_legacy_orvane_auth_code");
    expect(exchanged.length).toBe(pendingState === "s1" && ageMs > 0 && ageMs < 600000 ? 1 : 0);
    expect(window.localStorage.getItem(pendingSignInKey)).toBeNull();
    // A replay of the same callback finds no marker.
    await shell.emit("orvane-auth-callback", { code: "c1", state: receivedState });
    await settle();
    expect(shell.calls("exchange_legacy_orvane_auth_code").length).toBe(exchanged.length);
  });

  it("a program link, at start or handed over later, is exchanged under the same rules", async () => {
    const state1 = writePendingSignIn(window.localStorage);
    expect(state1).toMatch(/^[0-9a-f]{32}$/);
    const shell = installShell({
      get_orvane_account_state: () => ok(signedOut),
      migrate_legacy_orvane_account: () => ok({ migrated: false, projection: signedOut }),
      "plugin:deep-link|get_current": () => ok([`orvane://auth/callback?code=c0&state=${state1}`]),
      exchange_legacy_orvane_auth_code: () => refused({ code: "INVALID_OR_EXPIRED_CODE" }),
      fetch_orvane_account_usage: () => ok(usage),
    });
    await render(<AccountPanel />);
    expect(shell.calls("exchange_legacy_orvane_auth_code").map((c) => c.args)).toEqual([
      { request: { code: "c0", state: state1 } },
    ]);
    expect(q(".account-error")).toBeNull();  // a refused exchange is not shown
    const state2 = writePendingSignIn(window.localStorage);
    await shell.emit("deep-link://new-url", ["orvane://elsewhere/callback?code=x&state=" + state2]);
    await shell.emit("deep-link://new-url", [`orvane://auth/callback?code=&state=${state2}`]);
    expect(shell.calls("exchange_legacy_orvane_auth_code").length).toBe(1);
    await shell.emit("deep-link://new-url", [`orvane://auth/callback?code=c2&state=${state2}`]);
    await settle();
    expect(shell.calls("exchange_legacy_orvane_auth_code").at(-1)!.args).toEqual({ request: { code: "c2", state: state2 } });
  });
});
