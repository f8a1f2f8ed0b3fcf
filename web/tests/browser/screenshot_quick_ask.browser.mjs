// The built companion page's screenshot quick ask in Debian's Chromium: real pointer events with
// pointer capture, real image loading and the real layout. The shell's message handler is a
// stand-in in the page, and the program's image URLs are answered by a loopback server on port 0
// (the page's own scheme is not Chromium's, so the page's image requests are pointed there).
import { deflateSync } from "node:zlib";
import assert from "node:assert/strict";
import { runInChromium, serveDist } from "./harness.mjs";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
};
// A plain RGB picture of one colour.
function png(width, height, [r, g, b]) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; ++x) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const CAPTURE = "act-3-5f0c1d2e-aaaa-4bbb-8ccc-0123456789ab";
const pictures = { preview: png(192, 108, [30, 90, 160]), thumbnail: png(120, 80, [200, 120, 40]) };
const imageRequests = [];

const { server, origin } = await serveDist((url, res) => {
  if (url.pathname !== "/screenshot-quick-ask/image") return false;
  imageRequests.push(Object.fromEntries(url.searchParams));
  const body = url.searchParams.get("captureId") === CAPTURE ? pictures[url.searchParams.get("kind")] : undefined;
  if (!body) res.writeHead(404).end();
  else res.writeHead(200, { "content-type": "image/png" }).end(body);
  return true;
});

// Runs in the page before its own scripts.
function standInShell({ origin, capture }) {
  const windows = [
    { id: "X11:0x1", appName: "Editor", title: "notes.txt", bounds: { x: 0.1, y: 0.1, width: 0.4, height: 0.4 } },
    { id: "X11:0x2", appName: "Terminal", title: "", bounds: { x: 0.3, y: 0.3, width: 0.5, height: 0.5 } },
  ];
  const session = (over) => ({
    captureId: capture,
    phase: "selecting",
    imageWidth: 2560,
    imageHeight: 1440,
    windows,
    selectedBounds: null,
    hasThumbnail: false,
    ...over,
  });
  window.__sent = [];
  window.__listeners = {};
  let answer;
  const answered = new Promise((done) => (answer = done));
  window.__answer = (text) => answer(text);
  const answers = {
    get_pet_floating_presentation: () => ({ mode: "collapsed", reason: "status", revision: 1 }),
    get_screenshot_quick_ask_active_capture_id: () => null,
    get_screenshot_quick_ask_session: () => session({}),
    confirm_screenshot_quick_ask_selection: (args) =>
      session({ phase: "composing", selectedBounds: args.request.bounds, hasThumbnail: true }),
    submit_screenshot_quick_ask: async () => ({ answer: await answered }),
    cancel_screenshot_quick_ask: () => null,
  };
  window.webkit = {
    messageHandlers: {
      orvane: {
        postMessage: async ({ cmd, args }) => {
          window.__sent.push({ cmd, args });
          if (cmd === "plugin:event|listen") (window.__listeners[args.event] ??= []).push(args.handler);
          if (cmd.startsWith("plugin:event|")) return JSON.stringify({ ok: true, value: null });
          const fn = answers[cmd];
          if (!fn) return JSON.stringify({ ok: false, error: `unknown command ${cmd}` });
          return JSON.stringify({ ok: true, value: await fn(args) });
        },
      },
    },
  };
  window.__emit = (event, payload) => {
    for (const id of window.__listeners[event] ?? []) window.__orvane_on_event?.({ event, id, payload });
  };
  // The program's page scheme, served here by the loopback server.
  const served = (value) =>
    typeof value === "string" && value.startsWith("orvane-app://localhost/")
      ? origin + value.slice("orvane-app://localhost".length)
      : value;
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    return setAttribute.call(this, name, name === "src" ? served(value) : value);
  };
  const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
  Object.defineProperty(HTMLImageElement.prototype, "src", {
    ...src,
    set(value) {
      src.set.call(this, served(value));
    },
  });
}

await runInChromium(server, async (browser) => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 500 } });
  await context.addInitScript(standInShell, { origin, capture: CAPTURE });
  const page = await context.newPage();
  const sent = (cmd) => page.evaluate((c) => window.__sent.filter((m) => m.cmd === c), cmd);
  await page.goto(`${origin}/companion.html`);
  await page.waitForSelector(".companion-pet");
  await page.waitForFunction(() => (window.__listeners["screenshot-quick-ask-opened"] ?? []).length > 0);
  await page.waitForFunction(() => window.__sent.some((m) => m.cmd === "get_screenshot_quick_ask_active_capture_id"));

  await page.evaluate((id) => window.__emit("screenshot-quick-ask-opened", id), CAPTURE);
  await page.waitForSelector('.sqa-overlay[data-ready="true"]');
  assert.deepEqual(imageRequests, [{ captureId: CAPTURE, kind: "preview" }]);
  // The frozen picture covers the whole page.
  const cover = await page.$eval(".sqa-preview", (img) => img.getBoundingClientRect().toJSON());
  assert.deepEqual([cover.x, cover.y, cover.width, cover.height], [0, 0, 1000, 500]);

  // Hovering lights the topmost window under the pointer, drawn where the window is.
  await page.mouse.move(350, 175);
  await page.waitForSelector('.sqa-window[data-window-id="X11:0x1"]');
  const lit = await page.$eval(".sqa-window", (el) => el.getBoundingClientRect().toJSON());
  assert.deepEqual([lit.x, lit.y, lit.width, lit.height], [100, 50, 400, 200]);
  await page.mouse.move(700, 350);
  await page.waitForSelector('.sqa-window[data-window-id="X11:0x2"]');
  if (process.env.QUICK_ASK_SHOT) await page.screenshot({ path: `${process.env.QUICK_ASK_SHOT}-overlay.png` });

  // A drag that ends outside the page is held by the page and stops at its edge.
  await page.mouse.move(900, 100);
  await page.mouse.down();
  await page.mouse.move(950, 300, { steps: 4 });
  await page.waitForSelector(".sqa-drag");
  await page.mouse.move(1100, 600, { steps: 4 });
  await page.mouse.up();
  await page.waitForSelector('.sqa[data-phase="composing"]');
  const [confirm] = await sent("confirm_screenshot_quick_ask_selection");
  assert.equal(confirm.args.request.captureId, CAPTURE);
  const b = confirm.args.request.bounds;
  assert.deepEqual(Object.keys(b), ["x", "y", "width", "height"]);
  for (const [got, want] of [
    [b.x, 0.9],
    [b.y, 0.2],
    [b.width, 0.1],
    [b.height, 0.8],
  ]) {
    assert.ok(Math.abs(got - want) < 1e-9, `bounds ${JSON.stringify(b)}`);
  }

  // The program shrinks the window to the composer.
  await page.setViewportSize({ width: 480, height: 250 });
  await page.waitForSelector(".sqa-size");
  assert.equal(await page.textContent(".sqa-size"), "120 × 80");
  assert.equal(await page.textContent(".sqa-title"), "询问这张截屏");
  assert.deepEqual(imageRequests.at(-1), { captureId: CAPTURE, kind: "thumbnail" });
  // The text box has the focus: typing goes there, Shift+Enter breaks the line, Enter sends.
  await page.keyboard.type("第一行");
  await page.keyboard.press("Shift+Enter");
  await page.keyboard.type("第二行");
  assert.equal(await page.inputValue("textarea[name=question]"), "第一行\n第二行");
  assert.equal((await sent("submit_screenshot_quick_ask")).length, 0);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__sent.some((m) => m.cmd === "submit_screenshot_quick_ask"));
  assert.deepEqual((await sent("submit_screenshot_quick_ask"))[0].args, {
    request: { captureId: CAPTURE, question: "第一行\n第二行" },
  });
  assert.equal(await page.isDisabled("button[name=close]"), true);
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.__answer("这是一个很长的回答。".repeat(40)));
  await page.waitForSelector(".sqa-answer");
  assert.equal((await sent("cancel_screenshot_quick_ask")).length, 0);
  // A long answer scrolls inside the composer; the composer stays inside the window.
  const panel = await page.$eval(".sqa-composer", (el) => el.getBoundingClientRect().toJSON());
  const answer = await page.$eval(".sqa-answer", (el) => ({
    box: el.getBoundingClientRect().toJSON(),
    scrolls: el.scrollHeight > el.clientHeight,
  }));
  assert.ok(panel.bottom <= 250 && panel.right <= 480, `composer ${JSON.stringify(panel)}`);
  assert.ok(answer.box.bottom <= 250, `answer ${JSON.stringify(answer.box)}`);
  assert.equal(answer.scrolls, true);
  if (process.env.QUICK_ASK_SHOT) await page.screenshot({ path: `${process.env.QUICK_ASK_SHOT}-composer.png` });

  await page.click("button[name=close]");
  await page.waitForFunction(() => window.__sent.some((m) => m.cmd === "cancel_screenshot_quick_ask"));
  await page.waitForSelector(".companion-pet");
  await context.close();
  console.log("screenshot quick ask page: ok");
});
