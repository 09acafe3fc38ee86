// The job plumbing every view that shows a job uses: an install, a rebuild or a source pull
// streams "rebuild-line" events into the tracker and ends with "rebuild-exit". Lines are drawn at
// most once per animation frame, whatever the rate they arrive at; views register their redraw
// and their reaction to the end of a job here.
//
// Events can be lost (the event stream broke, the page was loaded or reloaded while a job ran),
// so what the page shows is never only what it heard: each time the event stream (re)connects,
// and whenever an event or a status says something the page does not know, it reads the jobs and
// the status again (resync) and takes them up as they stand. Job lines carry their job's id and
// their number in the lane, so the tail of a log read again and the live lines meet without a
// gap or a line twice.
import { invoke, lineNumber, optional } from "./api";
import { t } from "./i18n";
import { afterGame } from "./play";
import { onStatusDoubt, page, refreshStatus, renderAll } from "./frame";
import { MAX_LOG_LINES, type JobKind } from "./tracker";
import type { JobRecord, Jobs } from "./types";

// A job log shows this many of its last lines; the tracker keeps MAX_LOG_LINES.
export const SHOWN_LOG_LINES = 2000;

const redrawers: Array<() => void> = [];
const exitHooks: Array<(code: number) => void> = [];
const progressHooks: Array<() => void> = [];
// The job's progress as every place shows it (the bars, the percent lines, the window's title and
// the Dock badge): one reading of the tracker, taken again only when a line or a state arrived or
// the clock ticked, so that two places never show two moments of a step that creeps with time. A
// job that stopped keeps where it stopped.
let progress = 0;
let progressStale = true;
let progressTold = false;

function progressMoved(): void {
  progressStale = true;
}
let frame = 0;
// A step without counters still creeps forward with time, and the estimate counts down: while a
// job runs the progress is redrawn every second even when no line arrives.
let ticker: number | undefined;

// Counters read by the browser tests (resyncs: the readings of the jobs and the status after the
// start-up; resyncMs: how long the last one took, from its start until the page showed it).
export const jobStats = { lines: 0, renders: 0, exits: 0, resyncs: 0, resyncMs: 0 };

// What the page follows in one lane: the job it shows (null before it knows one), the newest job
// id it has heard of, the number of the last line it has, and whether it has started a job whose
// id it has not seen yet (that job is the first one newer than `seen`; ids only grow).
interface Lane {
  job: number | null;
  seen: number;
  seq: number;
  awaiting: boolean;
}
const buildLane: Lane = { job: null, seen: 0, seq: 0, awaiting: false };
const setupLane: Lane = { job: null, seen: 0, seq: 0, awaiting: false };

// Whether a job of the lane is the one the page shows, or the one it has just started.
function isOurs(lane: Lane, job: number): boolean {
  return job === lane.job || (lane.awaiting && job > lane.seen);
}

function bind(lane: Lane, job: number): void {
  lane.job = job;
  lane.seen = Math.max(lane.seen, job);
  lane.awaiting = false;
}


// The line numbers from `from` to `to` that the page never received, said where they would be.
function gapText(missing: number): string {
  return t("inst.missed", { n: missing });
}

export function onJobRedraw(fn: () => void): void {
  redrawers.push(fn);
}

// The job's fraction done. A new reading is told to the progress hooks (the title) before the
// page paints what was drawn from it.
export function jobFraction(): number {
  if (progressStale) {
    progressStale = false;
    const tr = page.tracker;
    const f = tr.stoppedAt ?? tr.fraction();
    if (f !== progress) {
      progress = f;
      if (!progressTold) {
        progressTold = true;
        queueMicrotask(() => {
          progressTold = false;
          for (const fn of progressHooks) fn();
        });
      }
    }
  }
  return progress;
}

// Runs, in the same task as the drawing, each time the job's fraction changes.
export function onJobProgress(fn: () => void): void {
  progressHooks.push(fn);
}

// Runs after a job ended (tracker finished, flag cleared), before the status refresh.
export function onJobExit(fn: (code: number) => void): void {
  exitHooks.push(fn);
}

export function scheduleJobRedraw(): void {
  if (!frame) frame = requestAnimationFrame(jobRedraw);
}

export function jobRedraw(): void {
  frame = 0;
  jobStats.renders++;
  jobFraction();
  for (const fn of redrawers) {
    try {
      fn();
    } catch (e) {
      console.error(e);
    }
  }
  // Drawn straight from the clock, not on an animation frame: a window in the background draws
  // no frames, and its title still carries the percent.
  if (page.rebuildRunning && ticker === undefined)
    ticker = window.setInterval(() => {
      progressMoved();
      jobRedraw();
    }, 1000);
  if (!page.rebuildRunning && ticker !== undefined) {
    clearInterval(ticker);
    ticker = undefined;
  }
}

// A job is about to be started: a fresh tracker of its kind (a rebuild names its chosen steps).
export function jobStarting(kind: JobKind, selected: readonly string[] = []): void {
  page.tracker.reset(kind, selected);
  progressMoved();
  buildLane.awaiting = true;
}

// The start of a job was accepted. A job that fails at once can end before its start is
// answered, so the flag is set only when no exit arrived since `exitsBefore` was read.
export function jobAccepted(exitsBefore: number): void {
  if (jobStats.exits === exitsBefore) page.rebuildRunning = true;
  jobRedraw();
}

// The start was refused: the job the page made ready will not come.
export function jobRefused(): void {
  buildLane.awaiting = false;
  void resync();
}

function feedJobLine(text: string): void {
  page.tracker.feed(text);
  progressMoved();
  jobStats.lines++;
  scheduleJobRedraw();
}

export function jobLine(line: string, id?: string): void {
  const l = lineNumber(id);
  if (!l) return feedJobLine(line);
  if (syncing) {
    held.push(() => jobLine(line, id));
    return;
  }
  if (l.seq <= buildLane.seq) return; // already in the log
  if (!isOurs(buildLane, l.job)) {
    // A job this page did not start (another window's, or one it missed): join it as it stands.
    void resync();
    return;
  }
  bind(buildLane, l.job);
  buildLane.seq = l.seq;
  feedJobLine(line);
}

function finishJob(code: number): void {
  jobStats.exits++;
  page.rebuildRunning = false;
  page.tracker.finish(code === 0);
  progressMoved();
  for (const fn of exitHooks) {
    try {
      fn(code);
    } catch (e) {
      console.error(e);
    }
  }
  if (frame) cancelAnimationFrame(frame);
  jobRedraw();
  renderAll();
}

// "rebuild-exit": the job this page follows ended. One that arrives while the page reads the jobs
// again, or for a job the page does not follow, is left to the next reading, which says how the
// job ended.
export function jobExit(code: number): void {
  if (syncing || !(page.rebuildRunning || buildLane.awaiting)) {
    void resync();
    return;
  }
  finishJob(code);
  void resync();
}

// Takes up the build lane's job as the launcher has it.
function applyBuild(rec: JobRecord | null): void {
  progressMoved();
  if (!rec) {
    // The launcher has had no job since it started (it was started again): none runs.
    if (page.rebuildRunning && !buildLane.awaiting) finishJob(-1);
    return;
  }
  const last = rec.firstSeq + rec.lines.length - 1;
  const kind = rec.kind as JobKind;
  const lineAt = (seq: number) => rec.lines[seq - rec.firstSeq];
  if (isOurs(buildLane, rec.id)) {
    // The job this page follows (or has just started): the lines it missed, then the steps as
    // the launcher followed them.
    bind(buildLane, rec.id);
    if (last > buildLane.seq) {
      const from = Math.max(buildLane.seq + 1, rec.firstSeq);
      if (buildLane.seq > 0 && from > buildLane.seq + 1) page.tracker.feed(gapText(from - buildLane.seq - 1));
      for (let seq = from; seq <= last; seq++) feedJobLine(lineAt(seq));
      buildLane.seq = last;
    }
    page.tracker.overlay(rec);
    if (rec.running) page.rebuildRunning = true;
    else if (page.rebuildRunning) finishJob(rec.exitCode ?? -1);
  } else if (rec.running || page.rebuildRunning) {
    // A job this page has not followed: started in another window, or before this page loaded.
    // (When the page still shows a job as running, that one ended unseen and so did this later
    // one: it is shown ended.)
    const wasRunning = page.rebuildRunning;
    page.tracker.restore({ ...rec, kind });
    page.outcome = "";
    bind(buildLane, rec.id);
    buildLane.seq = Math.max(buildLane.seq, last);
    jobStats.lines += rec.lines.length;
    page.rebuildRunning = true;
    if (!rec.running && wasRunning) finishJob(rec.exitCode ?? -1);
  } else {
    // An ended job this page never showed stays out of it.
    buildLane.seen = Math.max(buildLane.seen, rec.id);
    buildLane.seq = Math.max(buildLane.seq, last);
  }
}

function applySetup(rec: JobRecord | null): void {
  if (!rec) {
    if (setup.running && !setupLane.awaiting) finishSetup(-1);
    return;
  }
  const last = rec.firstSeq + rec.lines.length - 1;
  if (isOurs(setupLane, rec.id)) {
    bind(setupLane, rec.id);
    if (last > setupLane.seq) {
      const from = Math.max(setupLane.seq + 1, rec.firstSeq);
      if (setupLane.seq > 0 && from > setupLane.seq + 1) pushSetupLine(gapText(from - setupLane.seq - 1));
      for (let seq = from; seq <= last; seq++) pushSetupLine(rec.lines[seq - rec.firstSeq]);
      setupLane.seq = last;
    }
    if (rec.running) setup.running = true;
    else if (setup.running) finishSetup(rec.exitCode ?? -1);
  } else if (rec.running) {
    bind(setupLane, rec.id);
    setupLane.seq = Math.max(setupLane.seq, last);
    setup.lines = [...rec.lines];
    setup.count += rec.lines.length + 1;
    setup.running = true;
    if (!setupFrame) setupFrame = requestAnimationFrame(setupRedraw);
  } else {
    setupLane.seen = Math.max(setupLane.seen, rec.id);
    setupLane.seq = Math.max(setupLane.seq, last);
  }
}

const savesHooks: Array<() => void> = [];
// Runs when the saves operation of another window starts or ends, as far as this page knows.
export function onSavesOp(fn: () => void): void {
  savesHooks.push(fn);
}

function applySaves(op: string | null): void {
  if (page.savesOp === op) return;
  page.savesOp = op;
  for (const fn of savesHooks) fn();
}

// "saves-exit": a saves operation ended.
export function savesExit(): void {
  applySaves(null);
}

export function applyJobs(jobs: Jobs): void {
  applyBuild(jobs.build);
  applySetup(jobs.setup);
  applySaves(jobs.saves?.op ?? null);
}

// ---- Reading the state again ----------------------------------------------------------------

let syncing: Promise<void> | null = null;
let again = false;
// Live job lines that arrived while the jobs were being read: taken after the reading, so that
// each goes after the lines the reading gave (the ones it already holds are left out).
let held: Array<() => void> = [];

// Reads the jobs and the status and takes them up, before the page trusts events again. A call
// while a reading runs asks for one more after it: what changed meanwhile is then in it.
export function resync(): Promise<void> {
  if (syncing) {
    again = true;
    return syncing;
  }
  syncing = readAgain();
  return syncing;
}

// An event that changes what a reading under way may already have read (a game's or a saves
// operation's end): the page reads once more after it.
export function stateEvent(): void {
  if (syncing) again = true;
}

// Holds the job events until `release` is called (the start-up reads the jobs and the status
// itself, before the views can take events); anything that asked for a reading meanwhile gets
// one then.
export function holdEvents(): () => void {
  let release = () => {};
  syncing = new Promise<void>((resolve) => (release = resolve)).then(() => {
    syncing = null;
    replayHeld();
    if (again) void resync();
  });
  return release;
}

function replayHeld(): void {
  const replay = held;
  held = [];
  for (const fn of replay) fn();
}

async function readAgain(): Promise<void> {
  const started = performance.now();
  try {
    do {
      again = false;
      jobStats.resyncs++;
      const wasPlaying = page.gameRunning;
      const status = invoke("get_status", { pictures: "address" });
      status.catch(() => {}); // its failure is handled where it is awaited
      const jobs = await optional("get_jobs");
      if (again) continue;
      if (jobs) applyJobs(jobs);
      await refreshStatus(status, !!jobs);
      // A game that ended unseen: what follows the end of a game follows now.
      if (wasPlaying && !page.gameRunning) afterGame();
    } while (again);
  } finally {
    syncing = null;
    replayHeld();
    jobRedraw();
    renderAll();
    jobStats.resyncMs = performance.now() - started;
  }
}

// A status that disagrees with what the page believes (a job it does not know runs, or the job it
// follows no longer does) sends it to read the jobs again.
onStatusDoubt(() => void resync());

// ---- The dependency install ----------------------------------------------------------------
// Its lines come as "setup-line" and its end as "setup-exit"; it runs beside a rebuild, so it
// keeps a log and a flag of its own. The log is bounded like the job log.

export const setup = { running: false, lines: [] as string[], count: 0, exits: 0 };
const setupRedrawers: Array<() => void> = [];
const setupExitHooks: Array<(code: number) => void> = [];
let setupFrame = 0;

export function onSetupRedraw(fn: () => void): void {
  setupRedrawers.push(fn);
}
export function onSetupExit(fn: (code: number) => void): void {
  setupExitHooks.push(fn);
}

function setupRedraw(): void {
  setupFrame = 0;
  for (const fn of setupRedrawers) fn();
}

export function setupStarting(): void {
  setup.lines = [];
  setup.count++;
  setupLane.awaiting = true;
  setupRedraw();
}

// The build-tools install was refused.
export function setupRefused(): void {
  setupLane.awaiting = false;
}

// The launcher left out lines this page did not read in time: the job's log says how many, where.
export function jobMissed(payload: unknown): void {
  const p = payload as { event?: string; missed?: number } | null;
  const text = t("inst.missed", { n: Number(p?.missed ?? 0) });
  if (p?.event === "rebuild-line") feedJobLine(text);
  else if (p?.event === "setup-line") pushSetupLine(text);
}

function pushSetupLine(line: string): void {
  setup.lines.push(line);
  setup.count++;
  if (setup.lines.length > MAX_LOG_LINES + 2000) setup.lines.splice(0, setup.lines.length - MAX_LOG_LINES);
  if (!setupFrame) setupFrame = requestAnimationFrame(setupRedraw);
}

export function setupLine(line: string, id?: string): void {
  const l = lineNumber(id);
  if (!l) return pushSetupLine(line);
  if (syncing) {
    held.push(() => setupLine(line, id));
    return;
  }
  if (l.seq <= setupLane.seq) return;
  if (!isOurs(setupLane, l.job)) {
    void resync();
    return;
  }
  bind(setupLane, l.job);
  setupLane.seq = l.seq;
  pushSetupLine(line);
}

function finishSetup(code: number): void {
  setup.exits++;
  setup.running = false;
  if (setupFrame) cancelAnimationFrame(setupFrame);
  setupRedraw();
  for (const fn of setupExitHooks) {
    try {
      fn(code);
    } catch (e) {
      console.error(e);
    }
  }
}

export function setupExit(code: number): void {
  if (syncing || !(setup.running || setupLane.awaiting)) {
    void resync();
    return;
  }
  finishSetup(code);
}

// The last `shown` of the given lines in a log element, kept scrolled to the end when the reader
// was at the end (within 30 pixels) and drawn again only when the lines changed.
export function drawLog(box: HTMLElement, lines: readonly string[], total: number, shown = SHOWN_LOG_LINES): void {
  const key = `${total}:${lines.length}`;
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  const atEnd = box.scrollHeight - box.scrollTop - box.clientHeight < 30 || !box.textContent;
  const tail = lines.length > shown ? lines.slice(-shown) : lines;
  box.textContent = tail.length ? tail.join("\n") + "\n" : "";
  if (atEnd) box.scrollTop = box.scrollHeight;
}
