// Debian's Chromium against a running local API (its base address is the first argument): what a
// browser lets pages elsewhere do to it, and what a document of its own origin sees on the event
// stream. The test that starts this publishes three events once a stream is open, and reads the
// one JSON line this prints.
//   node hardening.browser.mjs <base> <web dir>
import { createServer } from "node:http";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [base, webDir] = process.argv.slice(2);
const { chromium } = await import(pathToFileURL(join(webDir, "node_modules/playwright-core/index.mjs")).href);
const port = new URL(base).port;

// A page elsewhere: an http origin on localhost, as a development server would be.
const elsewhere = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html" });
  res.end(`<!doctype html><form id="f" method="post" enctype="text/plain" action="${base}/rpc/appSettings/setTheme">
    <input name='{"json":{"theme":"light"},"x":"' value='"}'></form>`);
});
await new Promise((done) => elsewhere.listen(0, "127.0.0.1", done));
const elsewhereOrigin = `http://localhost:${elsewhere.address().port}`;

const args = ["--headless", "--disable-gpu", "--disable-background-networking", "--no-first-run",
  // A name of another site that resolves to the loopback address, as a rebinding attack would.
  "--host-resolver-rules=MAP rebound.example 127.0.0.1"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args, headless: true });
const report = {};
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  // Every answer the network saw, those the page was not let read included.
  const statuses = [];
  const devtools = await context.newCDPSession(page);
  await devtools.send("Network.enable");
  devtools.on("Network.responseReceived", (e) => statuses.push({ url: e.response.url, status: e.response.status }));

  // Same origin: a document of the service itself follows the stream.
  await page.goto(`${base}/openapi.json`);
  report.sameOriginEvents = await page.evaluate(
    (url) =>
      new Promise((done) => {
        const got = [];
        const source = new EventSource(url);
        for (const name of ["turnStarted", "delta", "failed"]) {
          source.addEventListener(name, (e) => {
            got.push({ name, data: JSON.parse(e.data) });
            if (got.length === 3) {
              source.close();
              done(got);
            }
          });
        }
        setTimeout(() => done(got), 20000);
      }),
    `${base}/events/local-agent`,
  );

  // Another origin: nothing of the answers reaches the page, and the server refuses the calls.
  const mark = statuses.length;
  await page.goto(elsewhereOrigin);
  report.crossOriginFetch = await page.evaluate(async (url) => {
    try {
      await fetch(url, { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
      return "read";
    } catch {
      return "refused";
    }
  }, `${base}/rpc/system/info`);
  report.crossOriginStream = await page.evaluate(
    (url) =>
      new Promise((done) => {
        const source = new EventSource(url);
        source.onopen = () => (source.close(), done("open"));
        source.onerror = () => (source.close(), done("error"));
      }),
    `${base}/events/local-agent`,
  );
  // A form needs no preflight: its text/plain post reaches the server, which refuses it.
  await Promise.all([page.waitForNavigation(), page.evaluate(() => document.getElementById("f").submit())]);
  const seenElsewhere = statuses.slice(mark);
  report.formPostStatus = seenElsewhere.findLast((s) => s.url.endsWith("/rpc/appSettings/setTheme"))?.status ?? null;

  // A rebound name: the browser sends that name as the Host, and the service answers nothing.
  const rebound = await page.goto(`http://rebound.example:${port}/rpc/system/info`);
  report.reboundStatus = rebound?.status() ?? null;
  report.reboundBody = (await rebound?.text()) ?? null;
} finally {
  await browser.close();
  elsewhere.close();
}
console.log(JSON.stringify(report));
