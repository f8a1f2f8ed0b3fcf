// The screenshot quick ask as the companion page sees it: the session snapshot the program
// answers, the images it serves, and the geometry of picking a part of the frozen screen.
//
// Every rectangle here is in fractions of the captured monitor (origin top-left), which is also
// the fraction of the page: while the quick ask selects, the companion window covers exactly that
// monitor.

export type ScreenshotImageKind = "preview" | "thumbnail";

// The one place that says where the page loads a capture's pictures: PNG bodies over the page's
// own scheme, so the bytes never travel inside JSON.
export function screenshotImageUrl(captureId: string, kind: ScreenshotImageKind): string {
  return `orvane-app://localhost/screenshot-quick-ask/image?captureId=${encodeURIComponent(captureId)}&kind=${kind}`;
}

export interface NormalizedBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ScreenshotWindow {
  id: string;
  appName: string;
  title: string;
  bounds: NormalizedBounds;
}

export interface ScreenshotQuickAskSession {
  captureId: string;
  phase: "selecting" | "composing";
  imageWidth: number;
  imageHeight: number;
  windows: ScreenshotWindow[];
  selectedBounds: NormalizedBounds | null;
  hasThumbnail: boolean;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === "object" && !Array.isArray(value);

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function readBounds(value: unknown): NormalizedBounds | null {
  if (!isRecord(value)) return null;
  const { x, y, width, height } = value;
  if (!isNumber(x) || !isNumber(y) || !isNumber(width) || !isNumber(height)) return null;
  return { x, y, width, height };
}

function readWindow(value: unknown): ScreenshotWindow | null {
  if (!isRecord(value) || typeof value.id !== "string") return null;
  const bounds = readBounds(value.bounds);
  if (!bounds) return null;
  return {
    id: value.id,
    appName: typeof value.appName === "string" ? value.appName : "",
    title: typeof value.title === "string" ? value.title : "",
    bounds,
  };
}

// A snapshot the page cannot use (no id, an unknown phase) reads as null; a window entry without
// an id or bounds is left out rather than failing the whole quick ask.
export function readSession(value: unknown): ScreenshotQuickAskSession | null {
  if (!isRecord(value) || typeof value.captureId !== "string") return null;
  if (value.phase !== "selecting" && value.phase !== "composing") return null;
  const windows = Array.isArray(value.windows)
    ? value.windows.map(readWindow).filter((w): w is ScreenshotWindow => w !== null)
    : [];
  return {
    captureId: value.captureId,
    phase: value.phase,
    imageWidth: isNumber(value.imageWidth) ? value.imageWidth : 0,
    imageHeight: isNumber(value.imageHeight) ? value.imageHeight : 0,
    windows,
    selectedBounds: readBounds(value.selectedBounds),
    hasThumbnail: value.hasThumbnail === true,
  };
}

const contains = (b: NormalizedBounds, x: number, y: number) =>
  x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height;

// The windows come topmost first, so the first one under the point is the one the user sees.
export function windowIndexAt(windows: readonly ScreenshotWindow[], x: number, y: number): number {
  return windows.findIndex((w) => contains(w.bounds, x, y));
}

// Tab moves to the next window, Shift+Tab to the previous, both wrapping; from no highlight Tab
// starts at the topmost window and Shift+Tab at the bottom one.
export function cycleWindowIndex(current: number, count: number, backwards: boolean): number {
  if (count <= 0) return -1;
  if (current < 0 || current >= count) return backwards ? count - 1 : 0;
  return (current + (backwards ? count - 1 : 1)) % count;
}

// A press that moves no further than this before its release is a click, not a drag.
export const DRAG_THRESHOLD_PX = 8;

export interface PagePoint {
  x: number;
  y: number;
}

export const isDrag = (from: PagePoint, to: PagePoint) => Math.hypot(to.x - from.x, to.y - from.y) > DRAG_THRESHOLD_PX;

const within = (value: number, limit: number) => Math.min(limit, Math.max(0, value));

// The dragged rectangle divided by the page's size. A pointer that left the page while dragging
// stops at its edge, so the rectangle always lies on the frozen image.
export function dragBounds(from: PagePoint, to: PagePoint, pageWidth: number, pageHeight: number): NormalizedBounds {
  const left = within(Math.min(from.x, to.x), pageWidth);
  const top = within(Math.min(from.y, to.y), pageHeight);
  const right = within(Math.max(from.x, to.x), pageWidth);
  const bottom = within(Math.max(from.y, to.y), pageHeight);
  return { x: left / pageWidth, y: top / pageHeight, width: (right - left) / pageWidth, height: (bottom - top) / pageHeight };
}

// CSS placement of a rectangle over the page.
export const boundsStyle = (b: NormalizedBounds) => ({
  left: `${b.x * 100}%`,
  top: `${b.y * 100}%`,
  width: `${b.width * 100}%`,
  height: `${b.height * 100}%`,
});
