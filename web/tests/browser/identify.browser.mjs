// Loads the built display-identification page in Debian's Chromium and checks what it shows and
// that it closes itself. Serves dist/ from a loopback server on port 0.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";

const distDir = resolve(import.meta.dirname, "../../../dist");
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

const server = createServer(async (req, res) => {
  const path = normalize(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
  try {
    const body = await readFile(join(distDir, path));
    res.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const origin = `http://127.0.0.1:${server.address().port}`;

const args = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args, headless: true });
let failed = false;
try {
  const cases = [
    { query: "?number=2&title=DELL%20U2720Q&size=3840%C3%972160", number: "2", title: "DELL U2720Q", size: "3840×2160" },
    { query: "", number: "?", title: "Display", size: null },
  ];
  for (const c of cases) {
    const context = await browser.newContext();
    // A page opened by script may close itself, as the program's own window does.
    const opener = await context.newPage();
    await opener.goto(`${origin}/favicon.svg`);
    const [page] = await Promise.all([
      context.waitForEvent("page"),
      opener.evaluate((url) => window.open(url), `${origin}/identify.html${c.query}`),
    ]);
    await page.waitForSelector(".identify-number");
    assert.equal(await page.title(), "Identify Display");
    assert.equal(await page.textContent(".identify-number"), c.number);
    assert.equal(await page.textContent(".identify-title"), c.title);
    assert.equal(c.size === null ? await page.$(".identify-size") : await page.textContent(".identify-size"), c.size);
    // It closes its own window; the bound only catches a page that never does.
    await page.waitForEvent("close", { timeout: 15000 });
    await context.close();
  }
  console.log("identify page: ok");
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
