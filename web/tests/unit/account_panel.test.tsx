import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AccountPanel, accountErrorText, accountErrorWords } from "../../src/pages/AccountPanel";
import { CommandError, resetForTest } from "../../src/lib/ipc";
import { pageTexts, TextsContext, type Locale } from "../../src/lib/texts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const signedOut = { authenticated: false, user: null, tokenExpiresAt: null };
const signedIn = {
  authenticated: true,
  user: { id: "u1", name: "Ada", email: "ada@example.com", image: null },
  tokenExpiresAt: "2030-01-01T00:00:00Z",
};

type Reply = { ok: boolean; value?: unknown; error?: unknown };

// The shell's script message handler as the page meets it: commands answered from a table,
// every message kept, events delivered through the page's event sink.
function installShell(answers: Record<string, (args: Record<string, unknown>) => Reply>) {
  const sent: { cmd: string; args: Record<string, unknown> }[] = [];
  let pending: ((reply: Reply) => void) | null = null;
  window.webkit = {
    messageHandlers: {
      orvane: {
        postMessage: async (message: unknown) => {
          const { cmd, args } = message as { cmd: string; args: Record<string, unknown> };
          sent.push({ cmd, args });
          if (cmd.startsWith("plugin:event|")) return JSON.stringify({ ok: true, value: null });
          const answer = answers[cmd];
          if (answer) return JSON.stringify(answer(args));
          // Unanswered commands wait for the test.
          return new Promise((resolve) => (pending = (reply) => resolve(JSON.stringify(reply))));
        },
      },
    },
  };
  const emit = (event: string, payload: unknown) => {
    const listening = sent.filter((m) => m.cmd === "plugin:event|listen" && m.args.event === event);
    for (const m of listening) window.__orvane_on_event?.({ event, id: m.args.handler as number, payload });
  };
  return { sent, emit, answerPending: (reply: Reply) => pending?.(reply) };
}

let root: Root | null = null;
let host: HTMLDivElement;

async function render(locale: Locale = "en") {
  host = document.createElement("div");
  document.body.append(host);
  await act(async () => {
    root = createRoot(host);
    root.render(
      <TextsContext.Provider value={pageTexts[locale]}>
        <AccountPanel />
      </TextsContext.Provider>,
    );
  });
}

const panel = () => host.querySelector(".account-panel") as HTMLElement;
const field = (name: string) => host.querySelector(`input[name=${name}]`) as HTMLInputElement;
const button = (text: string) =>
  [...host.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const errorShown = () => host.querySelector(".account-error")?.textContent ?? null;

async function type(name: string, value: string) {
  const input = field(name);
  // React follows the value through the element's own setter and the input event.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
  await act(async () => void input.dispatchEvent(new Event("input", { bubbles: true })));
}

async function submit() {
  await act(async () => void host.querySelector("form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true })));
}

async function click(text: string) {
  await act(async () => void button(text)!.click());
}

describe("account panel", () => {
  beforeEach(() => resetForTest());
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    host?.remove();
    delete window.webkit;
  });

  it.each([
    ["signed out", signedOut, "signed-out", ["Sign in"], "E-mail"],
    ["signed in", signedIn, "signed-in", ["Sign out"], "Signed in as ada@example.com"],
    ["signed in, name only", { ...signedIn, user: { id: "u1", name: "Ada", email: null, image: null } }, "signed-in",
      ["Sign out"], "Signed in as Ada"],
  ])("shows the state read at load: %s", async (_, state, shown, buttons, text) => {
    const shell = installShell({ get_orvane_account_state: () => ({ ok: true, value: state }) });
    await render();
    expect(panel().dataset.state).toBe(shown);
    expect([...host.querySelectorAll("button")].map((b) => b.textContent)).toEqual(buttons);
    expect(host.textContent + (field("email")?.placeholder ?? "")).toContain(text);
    expect(shell.sent.find((m) => m.cmd === "plugin:event|listen")?.args.event).toBe("orvane-account-changed");
  });

  it("hands the one-time legacy migration no session at load and shows the account it answers", async () => {
    const shell = installShell({
      migrate_legacy_orvane_account: () => ({ ok: true, value: { migrated: false, projection: signedIn } }),
    });
    await render();
    expect(shell.sent.filter((m) => m.cmd === "migrate_legacy_orvane_account")).toEqual([
      { cmd: "migrate_legacy_orvane_account", args: {} },
    ]);
    expect(panel().dataset.state).toBe("signed-in");
  });

  it.each([
    ["signed in", signedIn, "signed-in"],
    ["signed out", signedOut, "signed-out"],
  ])("a legacy migration refused for its marker (a read-only folder) leaves the account as read: %s", async (_, state, shown) => {
    installShell({
      get_orvane_account_state: () => ({ ok: true, value: state }),
      migrate_legacy_orvane_account: () => ({ ok: false, error: { code: "AUTH_UNAVAILABLE" } }),
    });
    await render();
    expect(panel().dataset.state).toBe(shown);
    expect(host.textContent).not.toContain(pageTexts.en.account.codes.AUTH_UNAVAILABLE);
  });

  it("signs in with the typed e-mail and password, then shows the account", async () => {
    const shell = installShell({ get_orvane_account_state: () => ({ ok: true, value: signedOut }) });
    await render();
    await type("email", " ada@example.com ");
    await type("password", "correct horse");
    await submit();
    expect(button("Sign in")!.disabled).toBe(true);
    expect(shell.sent.at(-1)).toEqual({
      cmd: "sign_in_orvane_account",
      args: { request: { email: "ada@example.com", password: "correct horse" } },
    });
    await act(async () => shell.answerPending({ ok: true, value: signedIn }));
    expect(panel().dataset.state).toBe("signed-in");
    expect(host.textContent).toContain("ada@example.com");
    expect(errorShown()).toBeNull();
  });

  it("a refused sign-in shows the error, keeps the e-mail, drops the password and allows a retry", async () => {
    installShell({
      get_orvane_account_state: () => ({ ok: true, value: signedOut }),
      sign_in_orvane_account: () => ({ ok: false, error: { code: "INVALID_CREDENTIALS" } }),
    });
    await render();
    await type("email", "ada@example.com");
    await type("password", "wrong");
    await submit();
    expect(errorShown()).toBe("INVALID_CREDENTIALS");
    expect(panel().dataset.state).toBe("signed-out");
    expect(field("email").value).toBe("ada@example.com");
    expect(field("password").value).toBe("");
    expect(button("Sign in")!.disabled).toBe(false);
  });

  it("follows the change event both ways and signs out", async () => {
    const shell = installShell({
      get_orvane_account_state: () => ({ ok: true, value: signedOut }),
      sign_out_orvane_account: () => ({ ok: true, value: signedOut }),
    });
    await render();
    await act(async () => shell.emit("orvane-account-changed", signedIn));
    expect(panel().dataset.state).toBe("signed-in");
    await click("Sign out");
    expect(shell.sent.at(-1)?.cmd).toBe("sign_out_orvane_account");
    expect(panel().dataset.state).toBe("signed-out");
    await act(async () => shell.emit("orvane-account-changed", signedIn));
    await act(async () => shell.emit("orvane-account-changed", { unrelated: true }));
    expect(panel().dataset.state).toBe("signed-in");
  });

  it("a failed sign-out shows its code and stays signed in", async () => {
    installShell({
      get_orvane_account_state: () => ({ ok: true, value: signedIn }),
      sign_out_orvane_account: () => ({ ok: false, error: { code: "SECURE_STORE_UNAVAILABLE" } }),
    });
    await render();
    await click("Sign out");
    expect(errorShown()).toBe("SECURE_STORE_UNAVAILABLE");
    expect(panel().dataset.state).toBe("signed-in");
  });

  it("stops listening when it goes", async () => {
    const shell = installShell({ get_orvane_account_state: () => ({ ok: true, value: signedOut }) });
    await render();
    act(() => root!.unmount());
    root = null;
    await act(async () => undefined);
    expect(shell.sent.at(-1)).toMatchObject({ cmd: "plugin:event|unlisten", args: { event: "orvane-account-changed" } });
  });

  it.each([
    [new CommandError({ code: "RATE_LIMITED" }), "RATE_LIMITED"],
    [new CommandError({ code: "SECURE_STORE_UNAVAILABLE", message: "Signing in needs a keyring" }),
      "Signing in needs a keyring"],
    [new CommandError("invalid args `request` for command `sign_in_orvane_account`: x"),
      "invalid args `request` for command `sign_in_orvane_account`: x"],
    [new Error("native bridge unavailable"), "native bridge unavailable"],
    [new CommandError({ other: 1 }), '{"other":1}'],
  ])("error text of %s", (error, text) => {
    expect(accountErrorText(error)).toBe(text);
  });

  it.each([
    ["INVALID_CREDENTIALS", "The e-mail address or the password is not right."],
    ["AUTH_UNAVAILABLE", "The account service cannot be reached. Check the connection and try again."],
    ["RATE_LIMITED", "Too many tries in a short time. Wait a minute and try again."],
    ["SECURE_STORE_UNAVAILABLE", "The system keyring did not answer, so the session cannot be kept. Unlock the keyring and try again."],
    ["EMAIL_NOT_VERIFIED", "This e-mail address is not confirmed yet: open the link in the message you were sent."],
  ])("a refused sign-in with %s says it in words, the code beside them", async (code, words) => {
    installShell({
      get_orvane_account_state: () => ({ ok: true, value: signedOut }),
      sign_in_orvane_account: () => ({ ok: false, error: { code } }),
    });
    await render();
    await type("email", "ada@example.com");
    await type("password", "pw");
    await submit();
    expect(host.querySelector(".account-error-words")?.textContent).toBe(words);
    expect(errorShown()).toBe(code);
    expect(host.querySelector("[role=alert]")?.textContent).toBe(words + code);
  });

  it("speaks Chinese under the Chinese texts, a refusal's code in words with the code beside them", async () => {
    installShell({
      get_orvane_account_state: () => ({ ok: true, value: signedOut }),
      sign_in_orvane_account: () => ({ ok: false, error: { code: "INVALID_CREDENTIALS" } }),
    });
    await render("zh");
    expect(field("email").placeholder).toBe("电子邮箱");
    await type("email", "ada@example.com");
    await type("password", "pw");
    await submit();
    expect(host.querySelector(".account-error-words")?.textContent).toBe("电子邮箱或密码不正确。");
    expect(errorShown()).toBe("INVALID_CREDENTIALS");
    const shown = panel().textContent ?? "";
    for (const english of ["Sign in", "Create an account", "Sign in with WeChat"]) expect(shown).not.toContain(english);
  });

  it("has words in both languages for every account code", () => {
    expect(Object.keys(pageTexts.zh.account.codes).sort()).toEqual(Object.keys(pageTexts.en.account.codes).sort());
  });

  it("an error that is not an account code is shown as it is, without words", async () => {
    installShell({
      get_orvane_account_state: () => ({ ok: true, value: signedOut }),
      sign_in_orvane_account: () => ({ ok: false, error: "invalid args `request`" }),
    });
    await render();
    await type("email", "ada@example.com");
    await type("password", "pw");
    await submit();
    expect(errorShown()).toBe("invalid args `request`");
    expect(host.querySelector(".account-error-words")).toBeNull();
    expect(accountErrorWords("invalid args `request`")).toBeNull();
  });

  it("a sign-in in progress says that it is working until the answer comes", async () => {
    const shell = installShell({ get_orvane_account_state: () => ({ ok: true, value: signedOut }) });
    await render();
    await type("email", "ada@example.com");
    await type("password", "pw");
    expect(host.querySelector(".account-working")).toBeNull();
    await submit();
    expect(host.querySelector("[role=status]")?.textContent).toBe("Signing in…");
    expect(host.querySelector("form")?.getAttribute("aria-busy")).toBe("true");
    await act(async () => shell.answerPending({ ok: false, error: { code: "AUTH_UNAVAILABLE" } }));
    expect(host.querySelector("[role=status]")).toBeNull();
    expect(errorShown()).toBe("AUTH_UNAVAILABLE");
  });
});
