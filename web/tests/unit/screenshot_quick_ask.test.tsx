import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Companion } from "../../src/pages/Companion";
import { NEW_SCREENSHOT_NEEDED_TEXT } from "../../src/pages/ScreenshotQuickAsk";
import type { LocalApiBridge } from "../../src/pages/SettingsPanel";
import { resetForTest } from "../../src/lib/ipc";
import { nativeSectionBridge } from "../../src/pages/sectionBridge";
import {
  cycleWindowIndex,
  dragBounds,
  readSession,
  screenshotImageUrl,
  windowIndexAt,
  type NormalizedBounds,
} from "../../src/lib/screenshotQuickAsk";
import { cleanUp, held, installShell, ok, q, refused, render, settle, type Answer, type Reply } from "./support/stand_in_shell";

// The companion page with the shell's message handler standing in for the program: every command
// the page sends is kept, and the quick ask's events arrive through the page's own event sink.

const CAPTURE = "act-7-0b9c6f3e-2d1a-4c1e-9b8f-5e4d3c2b1a00";

const windows = [
  { id: "X11:0x1", appName: "Editor", title: "notes.txt", bounds: { x: 0.1, y: 0.1, width: 0.4, height: 0.4 } },
  { id: "X11:0x2", appName: "Terminal", title: "", bounds: { x: 0.3, y: 0.3, width: 0.5, height: 0.5 } },
  { id: "X11:0x3", appName: "Desktop", title: "desktop", bounds: { x: 0, y: 0, width: 1, height: 1 } },
];

const session = (over: Record<string, unknown> = {}) => ({
  captureId: CAPTURE,
  phase: "selecting",
  imageWidth: 2560,
  imageHeight: 1440,
  windows,
  selectedBounds: null,
  hasThumbnail: false,
  ...over,
});

const composing = (bounds: NormalizedBounds) => session({ phase: "composing", selectedBounds: bounds, hasThumbnail: true });

const noLocalApi: LocalApiBridge = { call: async () => Promise.reject(new Error("local API off")) };

const QUICK_ASK_COMMANDS = new Set([
  "get_screenshot_quick_ask_active_capture_id",
  "get_screenshot_quick_ask_session",
  "confirm_screenshot_quick_ask_selection",
  "submit_screenshot_quick_ask",
  "cancel_screenshot_quick_ask",
  "get_screenshot_quick_ask_image",
]);

function companionShell(answers: Record<string, Answer>) {
  const s = installShell({
    get_pet_floating_presentation: () => ok({ mode: "collapsed", reason: "status", revision: 1 }),
    get_screenshot_quick_ask_active_capture_id: () => ok(null),
    get_screenshot_quick_ask_session: () => ok(session()),
    cancel_screenshot_quick_ask: () => ok(null),
    ...answers,
  });
  const quickAsk = () => s.sent.filter((m) => QUICK_ASK_COMMANDS.has(m.cmd));
  return { ...s, quickAsk };
}

const showCompanion = () => render(<Companion bridge={nativeSectionBridge} localApi={noLocalApi} ready={async () => undefined} />);

const preview = () => q<HTMLImageElement>(".sqa-preview");
const thumbnail = () => q<HTMLImageElement>(".sqa-thumbnail");
const overlay = () => q<HTMLDivElement>(".sqa-overlay");
const question = () => q<HTMLTextAreaElement>("textarea[name=question]");
const closeButton = () => q<HTMLButtonElement>("button[name=close]");
const phase = () => q(".sqa")?.dataset.phase ?? null;
const litWindow = () => q(".sqa-window")?.dataset.windowId ?? null;

async function loaded(img: HTMLImageElement | null, natural?: { width: number; height: number }) {
  if (!img) throw new Error(`no image in ${document.body.innerHTML}`);
  if (natural) {
    Object.defineProperty(img, "naturalWidth", { value: natural.width });
    Object.defineProperty(img, "naturalHeight", { value: natural.height });
  }
  await act(async () => void img.dispatchEvent(new Event("load")));
  await settle();
}

async function failed(img: HTMLImageElement | null) {
  await act(async () => void img!.dispatchEvent(new Event("error")));
  await settle();
}

async function key(init: KeyboardEventInit, target: EventTarget = window) {
  await act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
  await settle();
}

// jsdom has no PointerEvent; React reads a pointer event's type and coordinates, which a
// MouseEvent of that type carries.
async function pointer(type: "pointerdown" | "pointermove" | "pointerup", x: number, y: number) {
  await act(async () => void overlay()!.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 })));
}

async function typeQuestion(value: string) {
  const box = question()!;
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(box, value);
  await act(async () => void box.dispatchEvent(new Event("input", { bubbles: true })));
}

function pageSize(width: number, height: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
}

async function openToSelecting(s: ReturnType<typeof companionShell>) {
  await showCompanion();
  await s.emit("screenshot-quick-ask-opened", CAPTURE);
  await settle();
  await loaded(preview());
  expect(phase()).toBe("selecting");
}

describe("screenshot quick-ask forms", () => {
  it("names a capture's pictures on the page scheme, the id encoded", () => {
    expect(screenshotImageUrl("a-1", "preview")).toBe("orvane-app://localhost/screenshot-quick-ask/image?captureId=a-1&kind=preview");
    expect(screenshotImageUrl("a b&kind=x/..", "thumbnail")).toBe(
      "orvane-app://localhost/screenshot-quick-ask/image?captureId=a%20b%26kind%3Dx%2F..&kind=thumbnail",
    );
  });

  it("reads a snapshot, leaving out unusable windows and refusing one it cannot use", () => {
    const read = readSession(session({ windows: [windows[0], { id: "X11:0x9" }, { bounds: windows[1].bounds }] }));
    expect(read?.windows.map((w) => w.id)).toEqual(["X11:0x1"]);
    expect(readSession(session({ phase: "submitted" }))).toBeNull();
    expect(readSession({ ...session(), captureId: 7 })).toBeNull();
    expect(readSession(composing({ x: 0, y: 0, width: 1, height: 1 }))?.selectedBounds).toEqual({ x: 0, y: 0, width: 1, height: 1 });
  });

  it.each([
    // point, first window whose bounds hold it (topmost first)
    [{ x: 0.2, y: 0.2 }, 0],
    [{ x: 0.4, y: 0.4 }, 0],
    [{ x: 0.7, y: 0.7 }, 1],
    [{ x: 0.95, y: 0.05 }, 2],
  ])("picks the first window under %o", (p, index) => {
    expect(windowIndexAt(windows, p.x, p.y)).toBe(index);
    expect(windowIndexAt(windows.slice(0, 2), 0.95, 0.05)).toBe(-1);
  });

  it.each([
    // current, count, backwards, next
    [-1, 3, false, 0],
    [-1, 3, true, 2],
    [0, 3, false, 1],
    [2, 3, false, 0],
    [0, 3, true, 2],
    [1, 3, true, 0],
    [0, 0, false, -1],
  ])("Tab from %i of %i windows (back: %s) goes to %i", (current, count, backwards, next) => {
    expect(cycleWindowIndex(current, count, backwards)).toBe(next);
  });

  it("turns a drag into fractions of the page, whichever way it went, kept on the page", () => {
    expect(dragBounds({ x: 300, y: 200 }, { x: 100, y: 100 }, 1000, 500)).toEqual({ x: 0.1, y: 0.2, width: 0.2, height: 0.2 });
    const off = dragBounds({ x: 900, y: 400 }, { x: 1200, y: -50 }, 1000, 500);
    expect(off.x).toBeCloseTo(0.9);
    expect(off.y).toBe(0);
    expect(off.width).toBeCloseTo(0.1);
    expect(off.height).toBeCloseTo(0.8);
  });
});

describe("screenshot quick ask on the companion page", () => {
  beforeEach(() => {
    resetForTest();
    pageSize(1000, 500);
  });
  afterEach(() => cleanUp());

  it("runs a quick ask from the opened event to the answer", async () => {
    const sessionAnswer = held<Reply>();
    const answer = held<Reply>();
    const s = companionShell({
      get_screenshot_quick_ask_session: () => sessionAnswer.promise,
      confirm_screenshot_quick_ask_selection: (args) => ok(composing((args.request as { bounds: NormalizedBounds }).bounds)),
      submit_screenshot_quick_ask: () => answer.promise,
    });
    await showCompanion();
    expect(q(".companion-pet")).not.toBeNull();
    expect(s.listening("screenshot-quick-ask-opened")).toHaveLength(1);
    expect(s.listening("screenshot-quick-ask-closed")).toHaveLength(1);

    // Opened: the pet steps aside and the page waits for the snapshot.
    await s.emit("screenshot-quick-ask-opened", CAPTURE);
    expect(q(".companion-pet")).toBeNull();
    expect(phase()).toBe("loading");
    expect(q(".sqa")?.textContent).toContain("正在冻结屏幕…");

    // The snapshot: the frozen picture under the overlay, still waiting until it is drawn.
    await act(async () => sessionAnswer.settle(ok(session())));
    await settle();
    expect(phase()).toBe("selecting");
    expect(preview()?.getAttribute("src")).toBe(screenshotImageUrl(CAPTURE, "preview"));
    expect(q(".sqa-toolbar")?.textContent).toContain("正在冻结屏幕…");
    await key({ key: "Tab" });
    expect(litWindow()).toBeNull();
    await loaded(preview());
    expect(overlay()?.dataset.ready).toBe("true");

    // Tab and Shift+Tab cycle through the windows, topmost first, wrapping both ways.
    const lit: (string | null)[] = [];
    for (const shiftKey of [false, false, false, false, true, true]) {
      await key({ key: "Tab", shiftKey });
      lit.push(litWindow());
    }
    expect(lit).toEqual(["X11:0x1", "X11:0x2", "X11:0x3", "X11:0x1", "X11:0x3", "X11:0x2"]);
    // The highlight sits where the window is.
    expect(q<HTMLDivElement>(".sqa-window")!.style.left).toBe("30%");
    expect(q<HTMLDivElement>(".sqa-window")!.style.width).toBe("50%");

    // Enter confirms the highlighted window: the composer shows its cut-out.
    await key({ key: "Enter" });
    expect(phase()).toBe("composing");
    expect(thumbnail()?.getAttribute("src")).toBe(screenshotImageUrl(CAPTURE, "thumbnail"));
    expect(q(".sqa-title")?.textContent).toBe("询问这张截屏");
    expect(q(".sqa-size")).toBeNull();
    await loaded(thumbnail(), { width: 1280, height: 720 });
    expect(q(".sqa-size")?.textContent).toBe("1280 × 720");
    expect(question()?.placeholder).toBe("这部分有什么问题？");

    // Shift+Enter breaks the line; Enter sends.
    await typeQuestion("  这个报错是什么意思？  ");
    await key({ key: "Enter", shiftKey: true }, question()!);
    expect(s.calls("submit_screenshot_quick_ask")).toHaveLength(0);
    await key({ key: "Enter" }, question()!);
    expect(q(".sqa-status")?.textContent).toBe("正在回答…");
    await act(async () => answer.settle(ok({ answer: "这是权限不足的报错。" })));
    await settle();
    expect(q(".sqa-answer")?.textContent).toBe("这是权限不足的报错。");

    expect(s.quickAsk()).toEqual([
      { cmd: "get_screenshot_quick_ask_active_capture_id", args: {} },
      { cmd: "get_screenshot_quick_ask_session", args: {} },
      {
        cmd: "confirm_screenshot_quick_ask_selection",
        args: { request: { captureId: CAPTURE, bounds: windows[1].bounds } },
      },
      { cmd: "submit_screenshot_quick_ask", args: { request: { captureId: CAPTURE, question: "这个报错是什么意思？" } } },
    ]);

    // The program closes it: the pet is back.
    await s.emit("screenshot-quick-ask-closed", null);
    expect(q(".sqa")).toBeNull();
    expect(q(".companion-pet")).not.toBeNull();
  });

  it("refuses a snapshot of another capture, and Escape still closes", async () => {
    const s = companionShell({ get_screenshot_quick_ask_session: () => ok(session({ captureId: "act-7-other" })) });
    await showCompanion();
    await s.emit("screenshot-quick-ask-opened", CAPTURE);
    await settle();
    expect(phase()).toBe("error");
    expect(q(".sqa-error-text")?.textContent).toBe("截屏会话已失效");
    expect(preview()).toBeNull();
    await key({ key: "Enter" });
    expect(s.calls("confirm_screenshot_quick_ask_selection")).toHaveLength(0);
    await key({ key: "Escape" });
    expect(s.calls("cancel_screenshot_quick_ask")).toEqual([{ cmd: "cancel_screenshot_quick_ask", args: {} }]);
    expect(q(".companion-pet")).not.toBeNull();
  });

  it.each([
    // from, to, what the release confirms: the window under the press, a rectangle, or nothing
    ["a press without moving", [150, 100], [150, 100], { window: 0 }],
    ["a move of exactly 8 px", [150, 100], [158, 100], { window: 0 }],
    ["a diagonal move under 8 px", [150, 100], [155, 106], { window: 0 }],
    ["a move just over 8 px", [150, 100], [159, 100], { rect: { x: 0.15, y: 0.2, width: 0.009, height: 0 } }],
    ["a drag up and left", [300, 200], [100, 100], { rect: { x: 0.1, y: 0.2, width: 0.2, height: 0.2 } }],
    ["a drag off the page", [900, 400], [1200, -50], { rect: { x: 0.9, y: 0, width: 0.1, height: 0.8 } }],
    ["a press on no window", [950, 20], [950, 20], null],
  ] as const)("%s", async (_, from, to, confirms) => {
    const s = companionShell({
      get_screenshot_quick_ask_session: () => ok(session({ windows: windows.slice(0, 2) })),
      confirm_screenshot_quick_ask_selection: (args) => ok(composing((args.request as { bounds: NormalizedBounds }).bounds)),
    });
    await openToSelecting(s);
    await pointer("pointerdown", from[0], from[1]);
    await pointer("pointermove", (from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
    await pointer("pointermove", to[0], to[1]);
    await pointer("pointerup", to[0], to[1]);
    await settle();
    const sent = s.calls("confirm_screenshot_quick_ask_selection");
    if (!confirms) {
      expect(sent).toHaveLength(0);
      expect(phase()).toBe("selecting");
      return;
    }
    expect(sent).toHaveLength(1);
    const request = sent[0].args.request as { captureId: string; bounds: NormalizedBounds };
    expect(request.captureId).toBe(CAPTURE);
    if ("window" in confirms) {
      expect(request.bounds).toEqual(windows[confirms.window].bounds);
    } else {
      expect(Object.keys(request.bounds)).toEqual(["x", "y", "width", "height"]);
      for (const k of ["x", "y", "width", "height"] as const) expect(request.bounds[k]).toBeCloseTo(confirms.rect[k], 9);
    }
    expect(phase()).toBe("composing");
  });

  it("highlights the topmost window under the pointer as it moves, and a refused selection leaves the picture up", async () => {
    const s = companionShell({ confirm_screenshot_quick_ask_selection: () => refused("选择区域太小") });
    await openToSelecting(s);
    await pointer("pointermove", 350, 175); // both the editor and the terminal: the editor is on top
    expect(litWindow()).toBe("X11:0x1");
    await pointer("pointermove", 700, 350);
    expect(litWindow()).toBe("X11:0x2");
    await pointer("pointermove", 980, 10);
    expect(litWindow()).toBe("X11:0x3");
    await pointer("pointerdown", 20, 20);
    await pointer("pointermove", 30, 25);
    await pointer("pointerup", 30, 25);
    await settle();
    expect(s.calls("confirm_screenshot_quick_ask_selection")).toHaveLength(1);
    expect(phase()).toBe("selecting");
    expect(q(".sqa-notice")?.textContent).toBe("选择区域太小");
    expect(q(".sqa-drag")).toBeNull();
    // Another try is taken.
    await key({ key: "Enter" });
    expect(s.calls("confirm_screenshot_quick_ask_selection")).toHaveLength(2);
  });

  it("Escape while selecting cancels the quick ask and brings the pet back", async () => {
    const s = companionShell({});
    await openToSelecting(s);
    await key({ key: "Escape" });
    expect(s.calls("cancel_screenshot_quick_ask")).toEqual([{ cmd: "cancel_screenshot_quick_ask", args: {} }]);
    expect(s.calls("confirm_screenshot_quick_ask_selection")).toHaveLength(0);
    expect(q(".sqa")).toBeNull();
    expect(q(".companion-pet")).not.toBeNull();
    // The program's closed event that follows changes nothing more.
    await s.emit("screenshot-quick-ask-closed", null);
    expect(q(".companion-pet")).not.toBeNull();
    expect(s.calls("cancel_screenshot_quick_ask")).toHaveLength(1);
  });

  it("a frozen picture that does not load shows the failure, from which the quick ask can be closed", async () => {
    const s = companionShell({});
    await showCompanion();
    await s.emit("screenshot-quick-ask-opened", CAPTURE);
    await settle();
    await failed(preview());
    expect(phase()).toBe("error");
    expect(q(".sqa-error-text")?.textContent).toBe("截屏图像加载失败");
    await act(async () => closeButton()!.click());
    await settle();
    expect(s.calls("cancel_screenshot_quick_ask")).toHaveLength(1);
    expect(q(".companion-pet")).not.toBeNull();
  });

  it.each([
    ["selecting", session(), "selecting"],
    ["composing (the page reloaded after a confirmation)", composing(windows[0].bounds), "composing"],
  ])("on load picks up a quick ask already open while %s", async (_, snapshot, shown) => {
    const s = companionShell({
      get_screenshot_quick_ask_active_capture_id: () => ok(CAPTURE),
      get_screenshot_quick_ask_session: () => ok(snapshot),
    });
    await showCompanion();
    await settle();
    expect(q(".companion-pet")).toBeNull();
    expect(phase()).toBe(shown);
    expect(s.quickAsk().map((m) => m.cmd)).toEqual([
      "get_screenshot_quick_ask_active_capture_id",
      "get_screenshot_quick_ask_session",
    ]);
    // It listened before it asked, so an opening in between is not missed.
    const listenAt = s.sent.findIndex((m) => m.cmd === "plugin:event|listen" && m.args.event === "screenshot-quick-ask-opened");
    const askAt = s.sent.findIndex((m) => m.cmd === "get_screenshot_quick_ask_active_capture_id");
    expect(listenAt).toBeLessThan(askAt);
  });

  it("on load with none open shows the pet, and a close heard before the answer wins over it", async () => {
    const none = companionShell({});
    await showCompanion();
    expect(q(".companion-pet")).not.toBeNull();
    expect(none.calls("get_screenshot_quick_ask_session")).toHaveLength(0);
    cleanUp();
    resetForTest();

    const active = held<Reply>();
    const s = companionShell({ get_screenshot_quick_ask_active_capture_id: () => active.promise });
    await showCompanion();
    await s.emit("screenshot-quick-ask-closed", null);
    await act(async () => active.settle(ok(CAPTURE)));
    await settle();
    expect(q(".sqa")).toBeNull();
    expect(q(".companion-pet")).not.toBeNull();
    expect(s.calls("get_screenshot_quick_ask_session")).toHaveLength(0);
  });

  it("closing is disabled while a question runs and offered again once it is answered", async () => {
    const answer = held<Reply>();
    const s = companionShell({
      get_screenshot_quick_ask_active_capture_id: () => ok(CAPTURE),
      get_screenshot_quick_ask_session: () => ok(composing(windows[0].bounds)),
      submit_screenshot_quick_ask: () => answer.promise,
    });
    await showCompanion();
    await settle();
    expect(closeButton()?.disabled).toBe(false);
    await typeQuestion("这是什么？");
    await act(async () => q<HTMLButtonElement>("button[name=send]")!.click());
    await settle();
    expect(closeButton()?.disabled).toBe(true);
    expect(question()?.readOnly).toBe(true);
    await key({ key: "Escape" });
    await act(async () => closeButton()!.click());
    await settle();
    expect(s.calls("cancel_screenshot_quick_ask")).toHaveLength(0);
    // A second Enter does not send the question again.
    await key({ key: "Enter" }, question()!);
    expect(s.calls("submit_screenshot_quick_ask")).toHaveLength(1);

    await act(async () => answer.settle(refused("当前模型暂不支持图片理解，请在设置中选择支持视觉的模型。")));
    await settle();
    expect(q(".sqa-failure")?.textContent).toBe("当前模型暂不支持图片理解，请在设置中选择支持视觉的模型。");
    expect(closeButton()?.disabled).toBe(false);
    await key({ key: "Escape" });
    expect(s.calls("cancel_screenshot_quick_ask")).toHaveLength(1);
    expect(q(".companion-pet")).not.toBeNull();
  });

  // After a failure, Send asks again when the program kept the capture; when it let it go, Send is
  // off and the composer says a new screenshot is needed.
  it.each([
    ["kept", "截屏提问失败，请稍后重试。", true],
    ["gone", "截屏图像过大，请缩小截取范围后重试", false],
  ] as const)("after a failure whose capture is %s, Send asks again or says a new screenshot is needed", async (_, failure, kept) => {
    let active: string | null = CAPTURE;
    const answers = [refused(failure), ok({ answer: "这是权限不足的报错。" })];
    const s = companionShell({
      get_screenshot_quick_ask_active_capture_id: () => ok(active),
      get_screenshot_quick_ask_session: () => ok(composing(windows[0].bounds)),
      submit_screenshot_quick_ask: () => {
        if (!kept) active = null;
        return answers.shift()!;
      },
    });
    await showCompanion();
    await settle();
    await typeQuestion("这是什么？");
    await act(async () => q<HTMLButtonElement>("button[name=send]")!.click());
    await settle();
    const send = () => q<HTMLButtonElement>("button[name=send]")!;
    expect(q(".sqa-failure")?.textContent).toBe(kept ? failure : failure + NEW_SCREENSHOT_NEEDED_TEXT);
    expect(send().disabled).toBe(!kept);
    expect(question()?.readOnly).toBe(!kept);
    await act(async () => send().click());
    await key({ key: "Enter" }, question()!);
    await settle();
    expect(s.calls("submit_screenshot_quick_ask")).toHaveLength(kept ? 2 : 1);
    expect(q(".sqa-answer")?.textContent ?? null).toBe(kept ? "这是权限不足的报错。" : null);
  });

  it("sends nothing for a blank question or an Enter that an input method is composing", async () => {
    const s = companionShell({
      get_screenshot_quick_ask_active_capture_id: () => ok(CAPTURE),
      get_screenshot_quick_ask_session: () => ok(composing(windows[0].bounds)),
      submit_screenshot_quick_ask: () => ok({ answer: "好" }),
    });
    await showCompanion();
    await settle();
    await typeQuestion("   ");
    await key({ key: "Enter" }, question()!);
    expect(q<HTMLButtonElement>("button[name=send]")?.disabled).toBe(true);
    await typeQuestion("zhe shi");
    await key({ key: "Enter", isComposing: true }, question()!);
    expect(s.calls("submit_screenshot_quick_ask")).toHaveLength(0);
    await key({ key: "Enter" }, question()!);
    expect(s.calls("submit_screenshot_quick_ask")).toHaveLength(1);
  });
});
