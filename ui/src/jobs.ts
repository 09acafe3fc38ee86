// The job plumbing every view that shows a job uses: an install, a rebuild or a source pull
// streams "rebuild-line" events into the tracker and ends with "rebuild-exit". Lines are drawn at
// most once per animation frame, whatever the rate they arrive at; views register their redraw
// and their reaction to the end of a job here.
import { t } from "./i18n";
import { page, refreshStatus, renderAll } from "./shell";
import { MAX_LOG_LINES, type JobKind } from "./tracker";

// A job log shows this many of its last lines; the tracker keeps MAX_LOG_LINES.
export const SHOWN_LOG_LINES = 2000;

const redrawers: Array<() => void> = [];
const exitHooks: Array<(code: number) => void> = [];
let frame = 0;
// A step without counters still creeps forward with time, and the estimate counts down: while a
// job runs the progress is redrawn every second even when no line arrives.
let ticker: number | undefined;

// Counters read by the browser tests.
export const jobStats = { lines: 0, renders: 0, exits: 0 };

export function onJobRedraw(fn: () => void): void {
  redrawers.push(fn);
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
  for (const fn of redrawers) {
    try {
      fn();
    } catch (e) {
      console.error(e);
    }
  }
  if (page.rebuildRunning && ticker === undefined) ticker = window.setInterval(scheduleJobRedraw, 1000);
  if (!page.rebuildRunning && ticker !== undefined) {
    clearInterval(ticker);
    ticker = undefined;
  }
}

// A job is about to be started: a fresh tracker of its kind (a rebuild names its chosen steps).
export function jobStarting(kind: JobKind, selected: readonly string[] = []): void {
  page.tracker.reset(kind, selected);
}

// The start of a job was accepted. A job that fails at once can end before its start is
// answered, so the flag is set only when no exit arrived since `exitsBefore` was read.
export function jobAccepted(exitsBefore: number): void {
  if (jobStats.exits === exitsBefore) page.rebuildRunning = true;
  jobRedraw();
}

export function jobLine(line: unknown): void {
  page.tracker.feed(String(line));
  jobStats.lines++;
  scheduleJobRedraw();
}

export function jobExit(code: number): void {
  jobStats.exits++;
  page.rebuildRunning = false;
  page.tracker.finish(code === 0);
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
  void refreshStatus();
}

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
  setupRedraw();
}

// The launcher left out lines this page did not read in time: the job's log says how many, where.
export function jobMissed(payload: unknown): void {
  const p = payload as { event?: string; missed?: number } | null;
  const text = t("inst.missed", { n: Number(p?.missed ?? 0) });
  if (p?.event === "rebuild-line") jobLine(text);
  else if (p?.event === "setup-line") setupLine(text);
}

export function setupLine(line: unknown): void {
  setup.lines.push(String(line));
  setup.count++;
  if (setup.lines.length > MAX_LOG_LINES + 2000) setup.lines.splice(0, setup.lines.length - MAX_LOG_LINES);
  if (!setupFrame) setupFrame = requestAnimationFrame(setupRedraw);
}

export function setupExit(code: number): void {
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
