// The job plumbing every view that shows a job uses: an install, a rebuild or a source pull
// streams "rebuild-line" events into the tracker and ends with "rebuild-exit". Lines are drawn at
// most once per animation frame, whatever the rate they arrive at; views register their redraw
// and their reaction to the end of a job here.
import { page, refreshStatus, renderAll } from "./shell";
import type { JobKind } from "./tracker";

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
