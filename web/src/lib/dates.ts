// A stored time (RFC 3339, as the native side writes it, often with nanoseconds) as the user's own
// local date and time. Not every engine parses more than three fraction digits, so the rest is
// dropped first; a text that is not a time is shown as it is.
export function localDateTime(stored: string): string {
  const trimmed = stored.trim().replace(/(\.\d{3})\d+/, "$1");
  const at = new Date(trimmed);
  return Number.isNaN(at.getTime()) ? stored : at.toLocaleString();
}
