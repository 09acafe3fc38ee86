// Pure rules of the advanced view's tabs: how a log line is coloured, which icon a prerequisite
// level wears, what the update answer says, how a debug report is labelled. No DOM here, so the
// tables in advanced-logic.test.ts can pin them down.
import type { ReportInfo, UpdateInfo } from "./types";

// Whole words only: "failures" is not "failure", "error_code" is not "error".
const ERROR_WORDS =
  /\b(error|fail|failed|failure|fatal|abort|aborted|panic|exception|crash|crashed|assert|assertion|freeze|timeout)\b/i;
const WARN_WORDS = /\b(warn|warning|stub|unimplemented|missing)\b/i;

export type LineKind = "err" | "warn" | "";

export function lineKind(line: string): LineKind {
  if (ERROR_WORDS.test(line)) return "err";
  if (WARN_WORDS.test(line)) return "warn";
  return "";
}

// The lines of a game log the view shows: split, filtered, at most `max` from the end.
export function visibleLines(text: string, filter: string, errorsOnly: boolean, max = 4000): string[] {
  let lines = text.split("\n");
  if (lines.length && lines[lines.length - 1] === "") lines.pop();
  const needle = filter.trim().toLowerCase();
  if (needle) lines = lines.filter((l) => l.toLowerCase().includes(needle));
  if (errorsOnly) lines = lines.filter((l) => lineKind(l) !== "");
  return lines.length > max ? lines.slice(-max) : lines;
}

const LEVEL_ICONS: Record<string, string> = { ok: "✓", warn: "!", fail: "✕", info: "i", optional: "–" };

export function levelIcon(level: string): string {
  return LEVEL_ICONS[level] ?? "·";
}

// Failures first, then warnings, then everything else; each group keeps the answer's order.
export function orderChecks<T extends { level: string }>(checks: readonly T[]): T[] {
  const rank = (l: string) => (l === "fail" ? 0 : l === "warn" ? 1 : 2);
  return checks.map((c, i) => [c, i] as const).sort((a, b) => rank(a[0].level) - rank(b[0].level) || a[1] - b[1]).map(([c]) => c);
}

// The parallel-jobs field: whole numbers from 0 (all cores) to 64; anything else is 0.
export function clampJobs(value: string | number): number {
  const n = Math.floor(Number(value));
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(64, n);
}

// The ticked rebuild steps as the setting stores them: all ticked is the empty list (all).
export function stepsSetting(ticked: readonly string[], offered: readonly string[]): string[] {
  return offered.every((s) => ticked.includes(s)) ? [] : offered.filter((s) => ticked.includes(s));
}

// A line of an answer: a text key with its values and the colour it is shown in.
export interface Said {
  key: string;
  values?: Record<string, string | number>;
  tone?: "ok" | "warn" | "bad" | "accent" | "";
  // An outside tool's own line (git's, curl's), shown smaller under the player's words.
  detail?: string;
}

// What an outside tool's error means for the player: no connection, or a server that answered
// with an error. Anything else is said as the tool said it.
const NO_CONNECTION = /Could not resolve host|Failed to connect|Connection timed out|Connection refused|Network is unreachable|unable to access|Could not read from remote|Operation timed out|curl: \((6|7|28)\)/i;
const SERVER_ERROR = /\bHTTP\/?[\d.]*\s+[45]\d\d\b|returned error: [45]\d\d|curl: \(22\)/i;

export function toolTrouble(text: string): "net" | "server" | null {
  if (NO_CONNECTION.test(text)) return "net";
  if (SERVER_ERROR.test(text)) return "server";
  return null;
}

// A tool's error as a line of the tab: the player's words for what it means, the tool's line
// under them; one this page cannot read keeps the sentence that quotes it.
function toolLine(error: string, words: { net: string; server: string; quoted: string }, values: Record<string, string>): Said {
  const trouble = toolTrouble(error);
  if (!trouble) return { key: words.quoted, values: { ...values, e: error }, tone: "warn" };
  return { key: words[trouble], values, tone: "warn", detail: error.trim() };
}

export interface UpdateView {
  checking: boolean;
  online: boolean; // an online check has completed in this page
  date: (secs: number) => string;
}

// What the updates tab says about the port's sources.
export function sourcesLines(u: UpdateInfo | null, v: UpdateView): Said[] {
  if (!u) return [{ key: v.checking ? "update.checking" : "update.notChecked" }];
  const s = u.sources;
  if (!s?.git) return [{ key: "update.noGit" }];
  const out: Said[] = [
    { key: "update.at", values: { branch: s.branch, commit: s.commit, subject: s.subject, date: v.date(s.commitTime) } },
  ];
  if (s.error) out.push(toolLine(s.error, { net: "update.fetchNet", server: "update.fetchServer", quoted: "update.fetchFailed" }, {}));
  if (s.upstream) {
    if (s.behind > 0) out.push({ key: "update.behind", values: { n: s.behind, up: s.upstream }, tone: "warn" });
    else if (v.online && s.fetched && !s.error) out.push({ key: "update.upToDate", values: { up: s.upstream }, tone: "ok" });
  } else out.push({ key: "update.noUpstream" });
  if (s.ahead) out.push({ key: "update.ahead", values: { n: s.ahead } });
  if (s.dirty) out.push({ key: "update.dirty", values: { n: s.dirty } });
  if (u.rebuildNeeded)
    out.push({
      key: "update.rebuildNeeded",
      values: { built: v.date(u.builtAt ?? 0), src: v.date(s.sourcesTime) },
      tone: "warn",
    });
  return out;
}

// What the updates tab says about the launcher's own release.
export function appLine(u: UpdateInfo | null, online: boolean): Said {
  const a = u?.app;
  if (!a) return { key: "update.notChecked" };
  const cur = a.current;
  if (a.disabled) return { key: "update.disabled", values: { cur } };
  if (!online) return { key: "update.appCurrent", values: { cur } };
  if (a.newer) return { key: "update.newRelease", values: { v: a.latest ?? "", cur }, tone: "warn" };
  if (a.error) return { ...toolLine(a.error, { net: "update.appNet", server: "update.appServer", quoted: "update.appError" }, { cur }), tone: "" };
  return { key: "update.appUpToDate", values: { cur } };
}

// "Get the new sources" is offered for a checkout that is behind and has no changed files.
export function canPull(u: UpdateInfo | null): boolean {
  return !!u?.sources?.git && u.sources.behind > 0 && !u.sources.dirty;
}

// Report ids made by the launcher are UTC times: 20260314-201500.
const REPORT_ID = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})/;

export function reportTime(id: string): Date | null {
  const m = REPORT_ID.exec(id);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  return new Date(Date.UTC(y, mo - 1, d, h, mi, s));
}

// The status pill of a report in the list.
export function reportPill(r: ReportInfo, gameRunning: boolean): Said {
  if (r.live && gameRunning) return { key: "report.live", tone: "accent" };
  if (!r.debug) return { key: "report.oldReport" };
  if (r.stopped) return { key: "report.stopped" };
  if (r.exit && r.exit !== "code=0") return { key: "report.crashed", values: { exit: r.exit }, tone: "bad" };
  return { key: "report.ended" };
}
