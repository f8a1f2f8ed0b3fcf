// The page's colours follow the stored theme: "dark", "light", or "system" (the desktop's own
// preference, followed while it changes). Anything else is dark, as the settings read it. The
// style sheet keys its colours on the scheme the theme comes to.
export type ThemeName = "dark" | "light" | "system";

export function themeName(value: unknown): ThemeName {
  return value === "light" || value === "system" ? value : "dark";
}

const systemLight = () =>
  typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: light)") : null;

let followingSystem: (() => void) | null = null;

export function applyTheme(value: unknown, doc: Document = document): ThemeName {
  const theme = themeName(value);
  doc.documentElement.dataset.theme = theme;
  followingSystem?.();
  followingSystem = null;
  const query = theme === "system" ? systemLight() : null;
  const scheme = () => (theme === "light" || (query?.matches ?? false) ? "light" : "dark");
  doc.documentElement.dataset.scheme = scheme();
  if (query) {
    const changed = () => (doc.documentElement.dataset.scheme = scheme());
    query.addEventListener("change", changed);
    followingSystem = () => query.removeEventListener("change", changed);
  }
  return theme;
}
