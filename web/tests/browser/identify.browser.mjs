// Loads the built display-identification page in Debian's Chromium and checks what it shows and
// that it closes itself. Serves dist/ from a loopback server on port 0.
import assert from "node:assert/strict";
import { runInChromium, serveDist } from "./harness.mjs";

const { server, origin } = await serveDist();

await runInChromium(server, async (browser) => {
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
});
