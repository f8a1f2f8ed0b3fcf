// The main page's loading overlay: faded out once the main style sheet is in, removed after the
// fade. The page's own inline script does the same after 6 s in case this never runs.
export const OVERLAY_ID = "loading-overlay";
export const FADE_MS = 300;

export function fadeOutOverlay(doc: Document = document): void {
  const overlay = doc.getElementById(OVERLAY_ID);
  if (!overlay) return;
  overlay.style.opacity = "0";
  setTimeout(() => overlay.remove(), FADE_MS);
}

export function whenStylesheetsLoaded(doc: Document, done: () => void): void {
  const pending = Array.from(doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')).filter(
    (link) => link.sheet === null,
  );
  if (pending.length === 0) {
    done();
    return;
  }
  let left = pending.length;
  const one = () => {
    left -= 1;
    if (left === 0) done();
  };
  for (const link of pending) {
    link.addEventListener("load", one, { once: true });
    link.addEventListener("error", one, { once: true });
  }
}
