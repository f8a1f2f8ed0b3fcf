// The page's rules for a browser sign-in coming back, run in Debian's Chromium on a loopback
// origin with its real local storage and crypto: a missing, wrong, expired, future or reused state
// calls nothing; the matching one calls the exchange once, after its marker is gone.
import { resolve } from "node:path";
import assert from "node:assert/strict";
import { build } from "esbuild";
import { runInChromium, serve } from "./harness.mjs";

const bundled = await build({
  entryPoints: [resolve(import.meta.dirname, "../../src/lib/authCallback.ts")],
  bundle: true,
  write: false,
  format: "iife",
  globalName: "authCallback",
});
const script = bundled.outputFiles[0].text;

const { server, origin } = await serve((req, res) => {
  res.writeHead(200, { "content-type": "text/html" });
  res.end("<!doctype html><title>callback rules</title>");
});

await runInChromium(server, async (browser) => {
  const page = await browser.newPage();
  await page.goto(`${origin}/`);
  await page.addScriptTag({ content: script });
  const outcome = await page.evaluate(async () => {
    const { pendingSignInKey, takeAuthCallback, writePendingSignIn } = window.authCallback;
    const storage = window.localStorage;
    const results = {};
    const attempt = async (name, prepare, received) => {
      storage.clear();
      const state = prepare();
      const calls = [];
      const markerAtCall = [];
      const exchange = async (c) => {
        markerAtCall.push(storage.getItem(pendingSignInKey));
        calls.push(c);
        return "exchanged";
      };
      const first = await takeAuthCallback(storage, { code: "c", state: received(state) }, exchange);
      const replay = await takeAuthCallback(storage, { code: "c", state: received(state) }, exchange);
      results[name] = { first, replay, calls: calls.length, markerAtCall, left: storage.getItem(pendingSignInKey) };
    };
    const marker = (state, ageMs) =>
      storage.setItem(pendingSignInKey, JSON.stringify({ state, createdAt: new Date(Date.now() - ageMs).toISOString() }));
    await attempt("missing", () => "s", (s) => s);
    await attempt("wrong", () => writePendingSignIn(storage), () => "not-the-state");
    await attempt("expired", () => (marker("s", 10 * 60 * 1000 + 1000), "s"), (s) => s);
    await attempt("future", () => (marker("s", -60 * 1000), "s"), (s) => s);
    await attempt("unreadable", () => (storage.setItem(pendingSignInKey, "{not json"), "s"), (s) => s);
    await attempt("matching", () => writePendingSignIn(storage), (s) => s);
    const states = [writePendingSignIn(storage), writePendingSignIn(storage)];
    return { results, states };
  });
  for (const name of ["missing", "wrong", "expired", "future", "unreadable"]) {
    const r = outcome.results[name];
    assert.equal(r.calls, 0, `${name}: nothing is exchanged`);
    assert.equal(r.first, null, name);
    assert.equal(r.left, null, `${name}: the marker is removed`);
  }
  const matching = outcome.results.matching;
  assert.equal(matching.calls, 1, "the matching callback is exchanged once; its replay finds no marker");
  assert.equal(matching.first, "exchanged");
  assert.equal(matching.replay, null);
  assert.deepEqual(matching.markerAtCall, [null], "the marker is gone before the exchange runs");
  for (const state of outcome.states) assert.match(state, /^[0-9a-f]{32}$/, "a fresh 128-bit state");
  assert.notEqual(outcome.states[0], outcome.states[1]);
  console.log("auth callback rules: ok");
});
