// The job progress tracker: turns the output lines of an install, rebuild or source pull into
// steps, a fraction done and an estimate of the time left. The port's scripts mark a step with a
// line "==> <step>" and progress inside it with "==> [i/n] ...".

export type StepId = "sources" | "deps" | "toolkit" | "venv" | "decrypt" | "analyse" | "lift" | "spu" | "build";
export type StepState = "pending" | "running" | "done" | "error" | "skipped";
export type JobKind = "install" | "rebuild" | "pull";

// Weights follow how long each step takes on a typical Mac; lift and build dominate.
export const STEPS: ReadonlyArray<readonly [StepId, number]> = [
  ["sources", 1],
  ["deps", 8],
  ["toolkit", 2],
  ["venv", 3],
  ["decrypt", 2],
  ["analyse", 6],
  ["lift", 35],
  ["spu", 6],
  ["build", 37],
];

const WEIGHT = new Map<string, number>(STEPS);
const SELECTABLE = new Set(["decrypt", "analyse", "lift", "spu", "build"]);
export const MAX_LOG_LINES = 20000;

export interface Step {
  id: StepId;
  state: StepState;
  started?: number; // seconds, the tracker's clock
  seconds?: number; // time taken, once closed
  sub?: number; // fraction inside the step from counter lines
}

// Which steps a job of this kind runs. A rebuild always sets up the toolkit and Python, asks for
// deps only when told, and runs the chosen build steps (all of them when none is chosen).
export function stepsFor(kind: JobKind, selected: readonly string[] = []): StepId[] {
  if (kind === "pull") return [];
  if (kind === "install") return STEPS.map(([id]) => id);
  const chosen = selected.filter((s) => SELECTABLE.has(s));
  return STEPS.map(([id]) => id).filter((id) => {
    if (id === "sources") return false;
    if (id === "deps") return selected.includes("deps");
    if (id === "toolkit" || id === "venv") return true;
    return chosen.length === 0 || chosen.includes(id);
  });
}

// A job as the launcher keeps it, for a page that joins it while it runs (see types.ts).
export interface TrackedJob {
  kind: JobKind;
  chosen: readonly string[];
  elapsed: number; // seconds since the job started
  steps: ReadonlyArray<{ id: string; state: StepState; started: number; seconds: number | null; sub: number | null }>;
  errors: readonly string[];
  cancelled: boolean;
  lines: readonly string[];
}

const ESCAPE = /\x1b\[[0-9;]*[A-Za-z]/g;
const COUNTER = /^==>\s+\[\s*(\d+)\s*\/\s*(\d+)\s*\]/;
const MARKER = /^==>\s+([a-z]+)/;

export class Tracker {
  kind: JobKind = "install";
  steps: Step[] = [];
  errors: string[] = [];
  cancelled = false;
  start = 0;
  // Where a job that did not succeed stopped (its fraction then), shown once it has ended; null
  // while it runs and after a success.
  stoppedAt: number | null = null;
  private log: string[] = [];

  constructor(private readonly now: () => number = () => Date.now() / 1000) {}

  reset(kind: JobKind, selected: readonly string[] = []): void {
    this.kind = kind;
    this.log = [];
    this.errors = [];
    this.cancelled = false;
    this.stoppedAt = null;
    this.start = this.now();
    this.steps = stepsFor(kind, selected).map((id) => ({ id, state: "pending" }));
  }

  // Takes up a job as the launcher says it stands: its steps with their times, its errors and
  // the recent lines of its log.
  restore(job: TrackedJob): void {
    this.reset(job.kind, job.chosen);
    this.start = this.now() - job.elapsed;
    this.overlay(job);
    this.errors = [...job.errors];
    this.cancelled = job.cancelled;
    this.log = job.lines.map((l) => l.replace(ESCAPE, ""));
  }

  // The steps' states and times as the launcher has them (it followed every line; this page
  // may have missed some).
  overlay(job: Pick<TrackedJob, "steps" | "cancelled">): void {
    for (const s of job.steps) {
      const step = this.steps.find((x) => x.id === s.id);
      if (!step) continue;
      step.state = s.state;
      step.started = s.state === "pending" || s.state === "skipped" ? undefined : this.start + s.started;
      step.seconds = s.seconds ?? undefined;
      step.sub = s.sub ?? undefined;
    }
    this.cancelled = this.cancelled || job.cancelled;
  }

  // The last MAX_LOG_LINES lines. The array is trimmed in batches so that a flood of lines does
  // not shift twenty thousand entries for every new one.
  lines(): string[] {
    return this.log.length > MAX_LOG_LINES ? this.log.slice(-MAX_LOG_LINES) : this.log;
  }

  lineCount(): number {
    return Math.min(this.log.length, MAX_LOG_LINES);
  }

  feed(raw: string): void {
    const line = raw.replace(ESCAPE, "");
    this.log.push(line);
    if (this.log.length > MAX_LOG_LINES + 2000) this.log.splice(0, this.log.length - MAX_LOG_LINES);
    if (line.startsWith("ERROR:")) this.errors.push(line.slice(6).trim());
    const counter = COUNTER.exec(line);
    if (counter) {
      const run = this.running();
      if (run) {
        const i = Number(counter[1]);
        const n = Number(counter[2]);
        run.sub = Math.min(1, Math.max(0, (i - 1) / Math.max(1, n)));
      }
      return;
    }
    const marker = MARKER.exec(line);
    if (!marker) return;
    const word = marker[1];
    if (word === "done") {
      this.close("done");
      return;
    }
    const at = this.steps.findIndex((s) => s.id === word);
    if (at < 0) return;
    this.close("done");
    for (let i = 0; i < at; i++) if (this.steps[i].state === "pending") this.steps[i].state = "skipped";
    const step = this.steps[at];
    step.state = "running";
    step.started = this.now();
    step.sub = undefined;
    step.seconds = undefined;
  }

  close(state: StepState): void {
    const run = this.running();
    if (!run) return;
    run.state = state;
    run.seconds = Math.max(0, this.now() - (run.started ?? this.now()));
  }

  finish(success: boolean): void {
    // Taken before the step closes: a step in error counts for nothing, and the bar would move
    // back from where the job really stopped.
    if (!success) this.stoppedAt = this.fraction();
    this.close(success ? "done" : "error");
    if (success) for (const s of this.steps) if (s.state === "pending") s.state = "skipped";
  }

  running(): Step | undefined {
    return this.steps.find((s) => s.state === "running");
  }

  // The step the user is told about: the one running, or the one that failed.
  stage(): Step | undefined {
    return this.steps.find((s) => s.state === "running" || s.state === "error");
  }

  // A running step without counters creeps along s / (s + 120): half its weight after two
  // minutes, never more than 90 % until the next marker.
  fraction(): number {
    let total = 0;
    let done = 0;
    const now = this.now();
    for (const s of this.steps) {
      const w = WEIGHT.get(s.id) ?? 0;
      total += w;
      if (s.state === "done" || s.state === "skipped") done += w;
      else if (s.state === "running") {
        const secs = Math.max(0, now - (s.started ?? now));
        done += w * Math.max(s.sub ?? 0, Math.min(0.9, secs / (secs + 120)));
      }
    }
    return total > 0 ? done / total : 0;
  }

  // Minutes left, or null while too little is known to say.
  remainingMinutes(): number | null {
    const f = this.fraction();
    const m = (this.now() - this.start) / 60;
    if (f < 0.05 || m < 0.5) return null;
    return (m / f) * (1 - f);
  }
}
