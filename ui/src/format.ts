// Formatting of sizes, durations, times and paths for display.
import { locale } from "./i18n";

export function formatSize(bytes: number): string {
  const units = ["B", "KB", "MB", "GB"];
  let n = Math.max(0, bytes || 0);
  let u = 0;
  while (n >= 1024 && u < units.length - 1) {
    n /= 1024;
    u++;
  }
  const digits = u > 0 && n < 10 ? 1 : 0;
  return `${n.toFixed(digits)} ${units[u]}`;
}

export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return "-";
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

// /Users/<name>/... becomes ~/...; other paths stay as they are.
export function shortenPath(path: string | null | undefined): string {
  if (!path) return "";
  return path.replace(/^\/Users\/[^/]+(?=\/|$)/, "~");
}

// One formatter per language: toLocaleString builds a new one on every call, which dominates
// the drawing of long lists of dates.
const timeFormats = new Map<string, Intl.DateTimeFormat>();

const whenFormats = new Map<string, Intl.DateTimeFormat>();

// A Unix time in seconds as a player names a moment in a sentence: the day and month in words
// and the time to the minute ("January 5 at 1:35 AM", "5 de janeiro, 01:35"), with the year
// when it is not this one.
export function formatWhen(secs: number): string {
  const loc = locale();
  const date = new Date(secs * 1000);
  const withYear = date.getFullYear() !== new Date().getFullYear();
  const key = `${loc}:${withYear}`;
  let f = whenFormats.get(key);
  if (!f) {
    f = new Intl.DateTimeFormat(loc, { day: "numeric", month: "long", hour: "numeric", minute: "2-digit", ...(withYear ? { year: "numeric" as const } : {}) });
    whenFormats.set(key, f);
  }
  return f.format(date);
}

// A Unix time in seconds as the local date and time (as toLocaleString writes it); empty for a
// missing or zero time.
export function formatTime(secs: number | null | undefined): string {
  if (!secs) return "";
  const loc = locale();
  let f = timeFormats.get(loc);
  if (!f) {
    const numeric = "numeric" as const;
    f = new Intl.DateTimeFormat(loc, { year: numeric, month: numeric, day: numeric, hour: numeric, minute: numeric, second: numeric });
    timeFormats.set(loc, f);
  }
  return f.format(new Date(secs * 1000));
}
