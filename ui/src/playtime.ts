// The player's play history (play_history), read at start-up and after every start and end of
// the game, shared by home's playtime line and the game log tab's list of sessions.
import { optional } from "./api";
import { onStatus, renderAll } from "./frame";
import { locale, t } from "./i18n";
import { onGameChange } from "./play";
import type { PlayHistory, PlaySession } from "./types";

let history: PlayHistory | null = null;
let seq = 0;

export function playHistory(): PlayHistory | null {
  return history;
}

// Reads the history again and redraws what is on screen; a failed read keeps the last one.
export async function loadHistory(): Promise<void> {
  const mine = ++seq;
  const h = await optional("play_history");
  if (mine !== seq || !h) return;
  history = h;
  renderAll();
}

onGameChange(() => void loadHistory());
// The first status of the page: the history is read once at start-up.
let started = false;
onStatus(() => {
  if (started) return;
  started = true;
  void loadHistory();
});

// A length in the player's language: "2 h 05 min", "12 min", "40 s".
export function formatPlayed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return t("playtime.hm", { h, m: String(m).padStart(2, "0") });
  if (m > 0) return t("playtime.m", { m });
  return t("playtime.s", { s });
}

const formats = new Map<string, Intl.DateTimeFormat>();
// A Unix time as a medium date and short time in the player's locale (and its 12 or 24 hours).
export function formatWhen(secs: number): string {
  const loc = locale();
  let f = formats.get(loc);
  if (!f) {
    f = new Intl.DateTimeFormat(loc, { dateStyle: "medium", timeStyle: "short" });
    formats.set(loc, f);
  }
  return f.format(new Date(secs * 1000));
}

// Home's line under the title: nothing before the first session.
export function playtimeLine(h: PlayHistory | null): string {
  if (!h || h.sessions === 0) return "";
  const total = t("playtime.total", { time: formatPlayed(h.totalSeconds) });
  return h.lastPlayed ? `${total} · ${t("playtime.last", { when: formatWhen(h.lastPlayed) })}` : total;
}

// How a session ended, in words, and whether that is bad news.
export function endText(s: PlaySession): { text: string; bad: boolean } {
  switch (s.end) {
    case "closed":
      return { text: t("playtime.end.closed"), bad: false };
    case "stopped":
      return { text: t("playtime.end.stopped"), bad: false };
    case "lost":
      return { text: t("playtime.end.lost"), bad: false };
    default: {
      const how =
        s.signal !== null && s.signal !== undefined
          ? t("playtime.signal", { n: s.signal })
          : s.code !== null && s.code !== undefined
            ? t("playtime.code", { n: s.code })
            : "";
      return { text: how ? t("playtime.end.crashedWith", { how }) : t("playtime.end.crashed"), bad: true };
    }
  }
}
