// The page's colours follow the stored theme: "dark", "light", or "system" (the desktop's own
// preference, through the style sheet's prefers-color-scheme). Anything else is dark, as the
// settings read it.
export type ThemeName = "dark" | "light" | "system";

export function themeName(value: unknown): ThemeName {
  return value === "light" || value === "system" ? value : "dark";
}

export function applyTheme(value: unknown, doc: Document = document): ThemeName {
  const theme = themeName(value);
  doc.documentElement.dataset.theme = theme;
  return theme;
}
