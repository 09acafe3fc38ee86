import { describe, expect, it } from "vitest";
import {
  appLine,
  canPull,
  clampJobs,
  levelIcon,
  lineKind,
  orderChecks,
  reportPill,
  reportTime,
  sourcesLines,
  stepsSetting,
  visibleLines,
} from "./advanced-logic";
import type { ReportInfo, Sources, UpdateInfo } from "./types";

describe("log line colouring", () => {
  it.each([
    ["[lv2] error: sys_fs_open failed", "err"],
    ["Failed to open the pad", "err"],
    ["three failures so far", ""],
    ["error_code=0", ""],
    ["SIGSEGV: crashed in ppu thread", "err"],
    ["TIMEOUT waiting for RSX", "err"],
    ["[ppu] warning: unimplemented syscall 0x1f", "warn"],
    ["texture missing, using a stub", "warn"],
    ["warnings: 0", ""],
    ["a warning and an error", "err"],
    ["frame 120 presented", ""],
  ])("%s → %s", (line, kind) => {
    expect(lineKind(line)).toBe(kind);
  });
});

describe("the lines the log view shows", () => {
  const text = "boot ok\n[ppu] warning: stub\nError: pad\nframe\n";
  it.each([
    ["everything, without the final empty line", "", false, 4000, ["boot ok", "[ppu] warning: stub", "Error: pad", "frame"]],
    ["a filter, trimmed and in any case", "  ERROR ", false, 4000, ["Error: pad"]],
    ["errors and warnings only", "", true, 4000, ["[ppu] warning: stub", "Error: pad"]],
    ["the last of them", "", false, 2, ["Error: pad", "frame"]],
  ])("%s", (_, filter, errorsOnly, max, want) => {
    expect(visibleLines(text, filter as string, errorsOnly as boolean, max as number)).toEqual(want);
  });
});

describe("prerequisite levels", () => {
  it.each([
    ["ok", "✓"],
    ["warn", "!"],
    ["fail", "✕"],
    ["info", "i"],
    ["optional", "–"],
    ["other", "·"],
  ])("%s wears %s", (level, icon) => {
    expect(levelIcon(level)).toBe(icon);
  });

  it("lists failures first, then warnings, each in the answer's order", () => {
    const checks = ["ok:a", "warn:b", "fail:c", "info:d", "fail:e", "warn:f"].map((s) => {
      const [level, name] = s.split(":");
      return { level, name };
    });
    expect(orderChecks(checks).map((c) => c.name)).toEqual(["c", "e", "b", "f", "a", "d"]);
  });
});

describe("rebuild card inputs", () => {
  it.each([
    ["8", 8],
    ["100", 64],
    ["-3", 0],
    ["2.9", 2],
    ["abc", 0],
    ["", 0],
  ])("jobs %s → %d", (typed, stored) => {
    expect(clampJobs(typed)).toBe(stored);
  });

  const all = ["toolkit", "decrypt", "analyse", "lift", "spu", "build"];
  it.each([
    ["all six ticked", all, []],
    ["one unticked", all.filter((s) => s !== "lift"), ["toolkit", "decrypt", "analyse", "spu", "build"]],
    ["two, in build order", ["build", "lift"], ["lift", "build"]],
  ])("%s", (_, ticked, stored) => {
    expect(stepsSetting(ticked, all)).toEqual(stored);
  });
});

describe("the update answer", () => {
  const src: Sources = {
    git: true, branch: "main", commit: "abc1234", subject: "Faster lift", commitTime: 100, upstream: "origin/main",
    behind: 0, ahead: 0, dirty: 0, sourcesTime: 100, fetched: true, error: null,
  };
  const app = { current: "0.2.1", latest: "0.2.1", newer: false, url: null, notes: null, disabled: false, error: null };
  const info = (s: Partial<Sources> | null, extra: Partial<UpdateInfo> = {}): UpdateInfo => ({
    sources: s === null ? null : { ...src, ...s }, rebuildNeeded: false, builtAt: 50, app, ...extra,
  });
  const view = { checking: false, online: true, date: (s: number) => `t${s}` };
  const keys = (u: UpdateInfo | null, v = view) => sourcesLines(u, v).map((s) => s.key);

  it.each([
    ["no answer yet", null, view, ["update.notChecked"]],
    ["no answer while checking", null, { ...view, checking: true }, ["update.checking"]],
    ["not a checkout", info({ git: false }), view, ["update.noGit"]],
    ["up to date after an online check", info({}), view, ["update.at", "update.upToDate"]],
    ["no claim of up to date before an online check", info({}), { ...view, online: false }, ["update.at"]],
    ["behind", info({ behind: 3 }), view, ["update.at", "update.behind"]],
    ["a failed fetch", info({ error: "no route", fetched: false }), view, ["update.at", "update.fetchFailed"]],
    ["a fetch without a connection", info({ error: "fatal: unable to access 'https://example.org/port.git/': Could not resolve host: example.org", fetched: false }), view, ["update.at", "update.fetchNet"]],
    ["no upstream, ahead and dirty", info({ upstream: null, ahead: 2, dirty: 1 }), view,
      ["update.at", "update.noUpstream", "update.ahead", "update.dirty"]],
    ["sources newer than the builds", info({}, { rebuildNeeded: true }), view, ["update.at", "update.upToDate", "update.rebuildNeeded"]],
  ])("%s", (_, u, v, want) => {
    expect(keys(u, v)).toEqual(want);
  });

  it("fills the placeholders", () => {
    const [at, behind] = sourcesLines(info({ behind: 3 }), view);
    expect(at.values).toEqual({ branch: "main", commit: "abc1234", subject: "Faster lift", date: "t100" });
    expect(behind).toEqual({ key: "update.behind", values: { n: 3, up: "origin/main" }, tone: "warn" });
    const rebuild = sourcesLines(info({ sourcesTime: 200 }, { rebuildNeeded: true }), view).pop();
    expect(rebuild?.values).toEqual({ built: "t50", src: "t200" });
  });

  it.each([
    ["no answer", null, true, "update.notChecked"],
    ["checking disabled", info({}, { app: { ...app, disabled: true } }), true, "update.disabled"],
    ["before an online check", info({}), false, "update.appCurrent"],
    ["a newer release", info({}, { app: { ...app, latest: "0.3.0", newer: true } }), true, "update.newRelease"],
    ["a failed check", info({}, { app: { ...app, error: "no release found" } }), true, "update.appError"],
    ["a check without a connection", info({}, { app: { ...app, error: "curl: (6) Could not resolve host: api.example.org" } }), true, "update.appNet"],
    ["a check the server refused", info({}, { app: { ...app, error: "curl: (22) The requested URL returned error: 403" } }), true, "update.appServer"],
    ["the newest", info({}), true, "update.appUpToDate"],
  ])("app: %s", (_, u, online, key) => {
    expect(appLine(u, online as boolean).key).toBe(key);
  });

  it("keeps the tool's line as the detail, out of the sentence", () => {
    const e = "curl: (6) Could not resolve host: api.example.org";
    expect(appLine(info({}, { app: { ...app, error: e } }), true)).toEqual({ key: "update.appNet", values: { cur: app.current }, tone: "", detail: e });
  });

  it.each([
    ["behind and clean", info({ behind: 2 }), true],
    ["behind with changed files", info({ behind: 2, dirty: 1 }), false],
    ["up to date", info({}), false],
    ["not a checkout", info({ git: false, behind: 2 }), false],
  ])("pull offered: %s", (_, u, want) => {
    expect(canPull(u)).toBe(want);
  });
});

describe("debug reports", () => {
  const base: ReportInfo = {
    dir: "/r/x", id: "20260314-201500", live: false, debug: true, captures: 0, pending: false, passes: 0, bytes: 0,
    logBytes: 0, duration: 12, exit: "code=0", stopped: false, crashReport: false, zip: null, zipBytes: 0, triage: null,
  };
  it.each([
    ["live while the game runs", { live: true }, true, "report.live"],
    ["live flag but the game ended", { live: true }, false, "report.ended"],
    ["stopped with Stop", { stopped: true, exit: "signal=15" }, false, "report.stopped"],
    ["ended by a signal", { exit: "signal=11" }, false, "report.crashed"],
    ["a non-zero code", { exit: "code=3" }, false, "report.crashed"],
    ["closed normally", {}, false, "report.ended"],
    ["an old folder without an index", { debug: false, exit: null }, false, "report.oldReport"],
  ])("%s", (_, over, running, key) => {
    expect(reportPill({ ...base, ...over }, running as boolean).key).toBe(key);
  });

  it("names the signal in the crashed text", () => {
    expect(reportPill({ ...base, exit: "signal=11" }, false)).toEqual({
      key: "report.crashed", values: { exit: "signal=11" }, tone: "bad",
    });
  });

  it.each([
    ["20260314-201500", Date.UTC(2026, 2, 14, 20, 15, 0)],
    ["20260314-201500-2", Date.UTC(2026, 2, 14, 20, 15, 0)],
    ["old-session", null],
  ])("id %s", (id, ms) => {
    expect(reportTime(id)?.getTime() ?? null).toBe(ms);
  });
});
