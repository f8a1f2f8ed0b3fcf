import type { Locale } from "./texts";

// A stored time (RFC 3339, as the native side writes it, often with nanoseconds) as a local date
// and time in the page's language: the month is named, so an English page shows no ambiguous
// month/day order whatever the system's own locale is. Not every engine parses more than three
// fraction digits, so the rest is dropped first; a text that is not a time is shown as it is.
export function localDateTime(stored: string, locale: Locale = "en"): string {
  const trimmed = stored.trim().replace(/(\.\d{3})\d+/, "$1");
  const at = new Date(trimmed);
  if (Number.isNaN(at.getTime())) return stored;
  return new Intl.DateTimeFormat(locale === "zh" ? "zh-CN" : "en", { dateStyle: "medium", timeStyle: "short" }).format(at);
}
