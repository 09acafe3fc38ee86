import { describe, expect, it } from "vitest";
import { stepsFor, Tracker } from "./tracker";

function clocked() {
  const clock = { now: 1000 };
  const tracker = new Tracker(() => clock.now);
  return { clock, tracker };
}

const states = (tr: Tracker) => Object.fromEntries(tr.steps.map((s) => [s.id, s.state]));

describe("steps of a job", () => {
  it.each([
    ["install", [], "sources deps toolkit venv decrypt analyse lift spu build"],
    ["rebuild", [], "toolkit venv decrypt analyse lift spu build"],
    ["rebuild", ["lift"], "toolkit venv lift"],
    ["rebuild", ["deps", "lift", "build"], "deps toolkit venv lift build"],
    ["rebuild", ["deps"], "deps toolkit venv decrypt analyse lift spu build"],
    ["pull", ["lift"], ""],
  ] as const)("%s of %j runs %s", (kind, selected, ids) => {
    expect(stepsFor(kind, selected).join(" ")).toBe(ids);
  });
});

describe("the marker protocol", () => {
  it("runs, counts, closes and skips steps as the lines say", () => {
    const { clock, tracker } = clocked();
    tracker.reset("install");
    tracker.feed("==> deps");
    expect(tracker.running()?.id).toBe("deps");
    expect(states(tracker).sources).toBe("skipped");
    tracker.feed("==> [3/10] building ffmpeg");
    expect(tracker.running()?.sub).toBeCloseTo(0.2);
    clock.now += 42;
    tracker.feed("\x1b[1;32m==> lift\x1b[0m");
    expect(states(tracker)).toMatchObject({
      deps: "done",
      toolkit: "skipped",
      venv: "skipped",
      decrypt: "skipped",
      analyse: "skipped",
      lift: "running",
      spu: "pending",
    });
    expect(tracker.steps.find((s) => s.id === "deps")?.seconds).toBe(42);
    tracker.feed("==> done");
    expect(tracker.running()).toBeUndefined();
    expect(states(tracker).lift).toBe("done");
  });

  it.each([
    ["==>lift", "no blank after the arrow"],
    ["  ==> lift", "blanks before the arrow"],
    ["==> Lift", "an upper-case word"],
    ["==> nothing", "an unknown word"],
    ["==> [x/3] part", "a counter that does not parse"],
  ])("ignores %j (%s)", (line) => {
    const { tracker } = clocked();
    tracker.reset("install");
    tracker.feed("==> toolkit");
    tracker.feed(line);
    expect(tracker.running()?.id).toBe("toolkit");
    expect(tracker.running()?.sub).toBeUndefined();
  });

  it("gives a counter of [1/0] no sub-progress and a marker outside the job's steps nothing", () => {
    const { tracker } = clocked();
    tracker.reset("rebuild", ["lift"]);
    tracker.feed("==> sources");
    expect(tracker.running()).toBeUndefined();
    tracker.feed("==> lift");
    tracker.feed("==> [1/0] x");
    expect(tracker.running()?.sub).toBe(0);
  });

  it("keeps the last 20000 lines without colours and collects the ERROR: reasons", () => {
    const { tracker } = clocked();
    tracker.reset("install");
    for (let i = 0; i < 25000; i++) tracker.feed(`line ${i}`);
    tracker.feed("\x1b[31mERROR:  could not download the port's sources \x1b[0m");
    const lines = tracker.lines();
    expect(lines.length).toBe(20000);
    expect(lines[0]).toBe("line 5001");
    expect(lines[19999]).toBe("ERROR:  could not download the port's sources ");
    expect(tracker.errors).toEqual(["could not download the port's sources"]);
  });

  it("finishes: success skips what never ran, failure marks the running step", () => {
    const a = clocked().tracker;
    a.reset("install");
    a.feed("==> lift");
    a.finish(true);
    expect(states(a)).toMatchObject({ lift: "done", spu: "skipped", build: "skipped" });
    const b = clocked().tracker;
    b.reset("install");
    b.feed("==> decrypt");
    b.finish(false);
    expect(b.stage()?.id).toBe("decrypt");
    expect(states(b)).toMatchObject({ decrypt: "error", analyse: "pending" });
  });

  it("keeps where a job that did not succeed stopped, half through a step included, until the next start", () => {
    const tr = clocked().tracker;
    tr.reset("install");
    tr.feed("==> lift");
    tr.feed("==> [6/11] lifting");
    const before = tr.fraction();
    expect(before).toBeGreaterThan(0.3);
    tr.finish(false);
    expect(tr.fraction()).toBeLessThan(before); // the step in error counts for nothing
    expect(tr.stoppedAt).toBe(before);
    tr.reset("install");
    expect(tr.stoppedAt).toBeNull();
    tr.finish(true);
    expect(tr.stoppedAt).toBeNull();
  });
});

describe("fraction and estimate", () => {
  it("counts done and skipped weights, and a running step by its counters or its creep", () => {
    const { clock, tracker } = clocked();
    tracker.reset("rebuild", ["lift"]); // toolkit 2, venv 3, lift 35: 40 in all
    expect(tracker.fraction()).toBe(0);
    tracker.feed("==> toolkit");
    tracker.feed("==> lift");
    expect(tracker.fraction()).toBeCloseTo(5 / 40);
    clock.now += 120; // half-way along the creep
    expect(tracker.fraction()).toBeCloseTo((5 + 35 * 0.5) / 40);
    tracker.feed("==> [9/10] x"); // counters win when ahead of the creep
    expect(tracker.fraction()).toBeCloseTo((5 + 35 * 0.8) / 40);
  });

  it("never lets the creep pass 90 % of a step", () => {
    const { clock, tracker } = clocked();
    tracker.reset("rebuild", ["lift"]);
    tracker.feed("==> lift");
    clock.now += 1e7;
    expect(tracker.fraction()).toBeCloseTo((5 + 35 * 0.9) / 40);
  });

  it("is 0 for a job without steps", () => {
    const { tracker } = clocked();
    tracker.reset("pull");
    tracker.feed("==> lift");
    expect(tracker.fraction()).toBe(0);
  });

  it("gives no estimate in the first 30 seconds or below 5 %, then m / f × (1 − f)", () => {
    const { clock, tracker } = clocked();
    tracker.reset("install");
    tracker.feed("==> lift");
    tracker.feed("==> [6/10] x"); // lift at 0.5: (1+8+2+3+2+6 + 17.5) / 100
    clock.now += 29;
    expect(tracker.remainingMinutes()).toBeNull();
    clock.now += 31; // one minute in
    const f = tracker.fraction();
    expect(tracker.remainingMinutes()).toBeCloseTo((1 / f) * (1 - f));
    const slow = clocked();
    slow.tracker.reset("install");
    slow.tracker.feed("==> sources");
    slow.clock.now += 600;
    expect(slow.tracker.fraction()).toBeLessThan(0.05);
    expect(slow.tracker.remainingMinutes()).toBeNull();
  });
});

describe("taking up a job the launcher kept", () => {
  // The same lines fed to a tracker that saw them all and to the launcher's record, which a page
  // loaded later restores: both show the same steps, fraction and estimate.
  it("shows what a tracker that followed every line shows", () => {
    const seen = clocked();
    seen.tracker.reset("install");
    const lines = ["$ tools/install.sh", "==> sources", "==> deps", "==> [2/4] ffmpeg", "ERROR: a warning", "==> toolkit", "==> [3/10] x"];
    const times = [0, 1, 30, 40, 41, 90, 100];
    lines.forEach((l, i) => {
      seen.clock.now = 1000 + times[i];
      seen.tracker.feed(l);
    });
    seen.clock.now = 1150;

    const later = clocked();
    later.clock.now = 5000;
    later.tracker.restore({
      kind: "install",
      chosen: [],
      elapsed: 150,
      steps: [
        { id: "sources", state: "done", started: 1, seconds: 29, sub: null },
        { id: "deps", state: "done", started: 30, seconds: 60, sub: 0.25 },
        { id: "toolkit", state: "running", started: 90, seconds: null, sub: 0.2 },
        ...["venv", "decrypt", "analyse", "lift", "spu", "build"].map((id) => ({ id, state: "pending" as const, started: 0, seconds: null, sub: null })),
      ],
      errors: ["a warning"],
      cancelled: false,
      lines,
    });
    expect(states(later.tracker)).toEqual(states(seen.tracker));
    expect(later.tracker.stage()?.id).toBe("toolkit");
    expect(later.tracker.steps.indexOf(later.tracker.stage()!) + 1).toBe(3);
    expect(later.tracker.fraction()).toBeCloseTo(seen.tracker.fraction());
    expect(later.tracker.remainingMinutes()).toBeCloseTo(seen.tracker.remainingMinutes()!);
    expect(later.tracker.lines()).toEqual(seen.tracker.lines());
    expect(later.tracker.errors).toEqual(["a warning"]);
    // And it goes on from there with the live lines.
    later.tracker.feed("==> venv");
    expect(states(later.tracker)).toMatchObject({ toolkit: "done", venv: "running" });
  });

  it("keeps its own longer log when it only takes the launcher's steps, and a cancel from elsewhere", () => {
    const { tracker } = clocked();
    tracker.reset("rebuild", ["lift"]);
    for (let i = 0; i < 1000; i++) tracker.feed(`line ${i}`);
    tracker.overlay({
      steps: [{ id: "lift", state: "running", started: 5, seconds: null, sub: 0.5 }],
      cancelled: true,
    });
    expect(tracker.lineCount()).toBe(1000);
    expect(tracker.running()).toMatchObject({ id: "lift", sub: 0.5 });
    expect(tracker.cancelled).toBe(true);
  });
});
