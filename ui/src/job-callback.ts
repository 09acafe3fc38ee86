// Long jobs seen from outside the window: while an install, a rebuild, a source update, the
// build-tools install or a long saves operation runs, the page's title (the window's, the browser
// tab's) carries its percent and, in the Mac window, so does the Dock tile's badge. When such a
// job ends while the launcher is not in front, a system notification says which job and how it
// ended; activating it brings the launcher forward on the view that shows the job. The window
// asks the back end to notify (the desktop's service, or macOS's notification centre); a browser
// uses its own Notification API. A notification that cannot be shown costs one line in the log.
//
// Everything here is driven by the job events and timers, never by animation frames: a tab in
// the background or a covered window draws nothing, and that is exactly when this matters.
import { invoke, listen, watchCommands } from "./api";
import { inWindow } from "./bridge";
import { t } from "./i18n";
import { go, onLanguage, page } from "./frame";
import { jobFraction, onJobExit, onJobProgress, onSavesOp, onSetupExit, setup } from "./jobs";
import {
  awayFromPage,
  badgeFor,
  dockCallsBack,
  noticeLineKey,
  resultBadge,
  JOB_VIEW,
  LONG_SAVES_MS,
  noticeFor,
  SAVES_COMMANDS,
  setupPercent,
  titleFor,
  type LongJob,
  type Running,
} from "./job-callback-rules";

let baseTitle = "";
let shownTitle = "";
let shownBadge = "";
let ticker: number | undefined;
let soon: number | undefined;
let wasRunning = false;
let asked = false;
// What the Mac window said it can do at a job's end, and the result badge shown in place of a
// notification until the player comes back.
let noticeState = "unknown";
let endBadge = "";
// The saves commands this page has sent that have not answered yet.
const savesRunning = new Set<Promise<unknown>>();

function enabled(): boolean {
  return page.settings.notifyJobs !== false;
}

function buildJob(): Running | null {
  if (!page.rebuildRunning) return null;
  const tr = page.tracker;
  // A source update has no steps to measure.
  // The same reading the bars show.
  return { job: tr.kind, percent: tr.steps.length ? Math.floor(jobFraction() * 100) : null };
}

function running(): Running[] {
  const out: Running[] = [];
  const build = buildJob();
  if (build) out.push(build);
  if (setup.running) out.push({ job: "deps", percent: setupPercent(setup.lines) });
  if (savesRunning.size || page.savesOp) out.push({ job: "saves", percent: null });
  return out;
}

function jobName(job: LongJob): string {
  return t(`note.name.${job}`);
}

// Puts the state of the jobs in the title and the badge; starts or stops the clock that moves a
// percent that creeps along without lines.
export function showProgress(): void {
  soon = undefined;
  const now = running();
  const title = titleFor(baseTitle, now, jobName);
  if (title !== shownTitle) {
    shownTitle = title;
    document.title = title;
  }
  const badge = now.length ? badgeFor(now) : endBadge;
  if (badge !== shownBadge) {
    shownBadge = badge;
    if (inWindow()) invoke("set_badge", { text: badge }).catch(() => {});
  }
  if (now.length && !wasRunning) jobStarted();
  wasRunning = now.length > 0;
  if (now.length && ticker === undefined) ticker = window.setInterval(showProgress, 1000);
  if (!now.length && ticker !== undefined) {
    clearInterval(ticker);
    ticker = undefined;
  }
}

// After the listeners that update the job state have run.
function later(): void {
  if (soon === undefined) soon = window.setTimeout(showProgress, 0);
}

// The first time a long job starts, the system may ask the player whether the launcher may
// notify (never at launch: the question then comes with a reason in sight).
function jobStarted(): void {
  if (asked || !enabled()) return;
  asked = true;
  if (inWindow()) {
    invoke("ask_to_notify").catch(() => {});
    return;
  }
  if (typeof Notification !== "undefined" && Notification.permission === "default")
    Notification.requestPermission().catch(() => {});
}

function log(message: string): void {
  invoke("frontend_log", { message }).catch(() => {});
}

// A long job ended: the player is told when they are not looking.
export function jobEnded(job: LongJob, ok: boolean, detail = ""): void {
  later();
  if (!enabled() || !awayFromPage(document)) return;
  const { title, body } = noticeFor(job, ok, detail);
  const view = JOB_VIEW[job];
  if (inWindow()) {
    // Without notifications the window bounces the Dock icon; the badge says how it ended.
    if (dockCallsBack(noticeState)) {
      endBadge = resultBadge(ok);
      later();
    }
    invoke("notify", { title, body, view }).catch((e) => log(`notification not shown: ${String(e?.message ?? e)}`));
    return;
  }
  if (typeof Notification === "undefined" || Notification.permission !== "granted") {
    const why = typeof Notification === "undefined" ? "this browser has no notifications" : `permission ${Notification.permission}`;
    log(`notification not shown: ${why}`);
    return;
  }
  try {
    const n = new Notification(title, { body, tag: `torvane-${job}` });
    n.onclick = () => {
      window.focus();
      go(view);
      n.close();
    };
  } catch (e) {
    log(`notification not shown: ${String((e as Error)?.message ?? e)}`);
  }
}

// The last error a failed job printed, short enough for a notification.
function lastError(errors: readonly string[]): string {
  const e = errors[errors.length - 1] ?? "";
  return e.length > 120 ? `${e.slice(0, 119)}…` : e;
}

// The notifications setting's line: said once, there, when macOS refuses them or the launcher
// runs where there are none.
function drawNoticeLine(): void {
  const line = document.getElementById("note-state");
  if (!line) return;
  const key = noticeLineKey(noticeState);
  line.hidden = !key;
  line.textContent = key ? t(key) : "";
}

function cameBack(): void {
  if (!endBadge || awayFromPage(document)) return;
  endBadge = "";
  later();
}

export function followJobs(): void {
  baseTitle = document.title;
  listen("notifications-state", (state) => {
    noticeState = state;
    drawNoticeLine();
  });
  onLanguage(drawNoticeLine);
  window.addEventListener("focus", cameBack);
  document.addEventListener("visibilitychange", cameBack);
  shownTitle = baseTitle;
  for (const e of ["rebuild-line", "setup-line", "rebuild-exit", "setup-exit", "saves-exit"] as const) listen(e, later);
  listen("notification-activated", (view) => {
    log(`notification opened: ${view}`);
    window.focus();
    go(view);
  });
  onJobExit((code) => jobEnded(page.tracker.kind, code === 0, code === 0 ? "" : lastError(page.tracker.errors)));
  onSetupExit((code) => jobEnded("deps", code === 0));
  onSavesOp(later);
  onJobProgress(showProgress);
  watchCommands((command, answer) => {
    if (!SAVES_COMMANDS.has(command)) return;
    const started = performance.now();
    savesRunning.add(answer);
    later();
    answer.then(
      () => savesDone(answer, started, true),
      () => savesDone(answer, started, false),
    );
  });
  showProgress();
}

function savesDone(answer: Promise<unknown>, started: number, ok: boolean): void {
  savesRunning.delete(answer);
  if (performance.now() - started >= LONG_SAVES_MS) jobEnded("saves", ok);
  else later();
}
