import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FADE_MS, fadeOutOverlay, whenStylesheetsLoaded } from "../../src/lib/overlay";

describe("loading overlay", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="loading-overlay">Loading Orvane...</div>';
  });
  afterEach(() => vi.useRealTimers());

  it("fades to opacity 0 at once and is removed after the fade", () => {
    fadeOutOverlay(document);
    const overlay = document.getElementById("loading-overlay")!;
    expect(overlay.style.opacity).toBe("0");
    vi.advanceTimersByTime(FADE_MS - 1);
    expect(document.getElementById("loading-overlay")).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(document.getElementById("loading-overlay")).toBeNull();
  });

  it("waits for a pending style sheet, then fires once", () => {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    document.head.appendChild(link);
    const done = vi.fn();
    whenStylesheetsLoaded(document, done);
    expect(done).not.toHaveBeenCalled();
    link.dispatchEvent(new Event("load"));
    expect(done).toHaveBeenCalledTimes(1);
    link.remove();
  });

  it("the page's inline fallback fades after 6000 ms from load", async () => {
    const { readFileSync } = await import("node:fs");
    const { resolve } = await import("node:path");
    const html = readFileSync(resolve(__dirname, "../../index.html"), "utf8");
    const inline = /<script>([\s\S]*?)<\/script>/.exec(html)![1];
    new Function(inline)();
    window.dispatchEvent(new Event("load"));
    vi.advanceTimersByTime(5999);
    expect(document.getElementById("loading-overlay")!.style.opacity).toBe("");
    vi.advanceTimersByTime(1);
    expect(document.getElementById("loading-overlay")!.style.opacity).toBe("0");
    vi.advanceTimersByTime(300);
    expect(document.getElementById("loading-overlay")).toBeNull();
  });
});
