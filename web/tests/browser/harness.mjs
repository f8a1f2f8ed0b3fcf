// What the browser tests share: a loopback server on port 0, for the built pages or any handler;
// Debian's Chromium started headless; and a run that closes both and sets the exit status.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { chromium } from "playwright-core";

const distDir = resolve(import.meta.dirname, "../../../dist");
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

// Listens on 127.0.0.1, port 0; answers `{ server, origin }`.
export async function serve(handler) {
  const server = createServer(handler);
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Serves dist/; `route(url, res)` answers first when it returns true.
export function serveDist(route = () => false) {
  return serve(async (req, res) => {
    const url = new URL(req.url, "http://x");
    if (route(url, res)) return;
    const path = normalize(url.pathname).replace(/^\/+/, "");
    try {
      const body = await readFile(join(distDir, path));
      res.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
}

export function launchChromium() {
  const args = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: "/usr/bin/chromium", args, headless: true });
}

// Runs `checks(browser)`; a failure is printed and makes the exit status 1. Browser and server are
// closed either way.
export async function runInChromium(server, checks) {
  const browser = await launchChromium();
  let failed = false;
  try {
    await checks(browser);
  } catch (error) {
    failed = true;
    console.error(error);
  } finally {
    await browser.close();
    server.close();
  }
  process.exit(failed ? 1 : 0);
}
