// What the page shows of a long job outside its window, as pure functions of the job's state:
// the title and the Dock badge with its percent, the words of the notification at its end and
// the view that activating it opens (job-callback.ts puts them to use).
import type { Command } from "./api";
import { t } from "./i18n";
import type { JobKind } from "./tracker";

export type LongJob = JobKind | "deps" | "saves";

// Where the player sees each job.
export const JOB_VIEW: Record<LongJob, string> = {
  install: "home",
  rebuild: "advanced:install",
  pull: "advanced:install",
  deps: "advanced:install",
  saves: "game",
};

// A saves operation shorter than this is over before anyone walks away: no notification.
export const LONG_SAVES_MS = 15_000;
// The saves commands that change files (the ones that may take long on a big set of saves).
export const SAVES_COMMANDS: ReadonlySet<Command> = new Set<Command>([
  "saves_backup",
  "saves_copy",
  "saves_delete_slot",
  "saves_export_zip",
  "saves_import_zip",
  "saves_restore",
]);

const COUNTER = /^==>\s+\[\s*(\d+)\s*\/\s*(\d+)\s*\]/;

// The percent a build-tools install has reached, from its last counter line "==> [i/n] ...":
// step i of n has begun, so (i - 1) of n are done. Null before the first counter.
export function setupPercent(lines: readonly string[]): number | null {
  // The counter is near the end; a flood of other lines after it is not searched through.
  for (let i = lines.length - 1; i >= Math.max(0, lines.length - 400); i--) {
    const m = COUNTER.exec(lines[i].replace(/\x1b\[[0-9;]*[A-Za-z]/g, ""));
    if (m) return Math.floor((Math.min(1, Math.max(0, (Number(m[1]) - 1) / Math.max(1, Number(m[2])))) * 100));
  }
  return null;
}

// What runs, as the title shows it: the job's percent when it has one, else its name.
export interface Running {
  job: LongJob;
  percent: number | null;
}

// The page's title while a job runs: "42% · Torvane 2 recomp", or "Saves · Torvane 2 recomp"
// for a job without a percent. A build job comes first, then the build tools, then the saves.
export function titleFor(base: string, running: readonly Running[], name: (job: LongJob) => string): string {
  const first = running[0];
  if (!first) return base;
  return `${first.percent === null ? name(first.job) : `${first.percent}%`} · ${base}`;
}

// The Dock badge: the percent alone, or nothing.
export function badgeFor(running: readonly Running[]): string {
  const first = running[0];
  return first && first.percent !== null ? `${first.percent}%` : "";
}

// The notification's words for a job's end, in the player's language.
export function noticeFor(job: LongJob, ok: boolean, detail = ""): { title: string; body: string } {
  const title = t(`note.${job}.${ok ? "ok" : "failed"}`);
  const body = ok ? t("note.bodyOk") : detail ? `${detail} — ${t("note.bodyFailed")}` : t("note.bodyFailed");
  return { title, body };
}

// Whether the player would miss the end of a job: the launcher is not the window in front.
export function awayFromPage(doc: Pick<Document, "hidden" | "hasFocus">): boolean {
  return doc.hidden || !doc.hasFocus();
}

// The notifications setting's line for what the Mac window said it can do; null when there is
// nothing to add to the setting's own hint. Without notifications the Dock calls the player back.
export function noticeLineKey(state: string): string | null {
  if (state === "refused") return "note.refused";
  if (state === "unavailable") return "note.unavailable";
  return null;
}

// Whether a job's end goes to the Dock (a bounce and the result on the badge) instead of a
// notification.
export function dockCallsBack(state: string): boolean {
  return state === "refused" || state === "unavailable";
}

// The badge that says how a job ended, kept until the player comes back.
export function resultBadge(ok: boolean): string {
  return ok ? "✓" : "!";
}
