import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "./i18n";
import { en } from "./i18n/en";
import { ptBR } from "./i18n/pt-BR";
import {
  awayFromPage,
  badgeFor,
  dockCallsBack,
  JOB_VIEW,
  noticeFor,
  noticeLineKey,
  resultBadge,
  setupPercent,
  titleFor,
  type LongJob,
  type Running,
} from "./job-callback-rules";

const BASE = "Torvane 2 recomp";
const name = (job: LongJob) => `<${job}>`;

describe("the title and the badge while jobs run", () => {
  it.each<[string, Running[], string, string]>([
    ["nothing runs", [], BASE, ""],
    ["a job with a percent", [{ job: "install", percent: 42 }], `42% · ${BASE}`, "42%"],
    ["zero is a percent, not nothing", [{ job: "rebuild", percent: 0 }], `0% · ${BASE}`, "0%"],
    ["a job without one shows its name", [{ job: "pull", percent: null }], `<pull> · ${BASE}`, ""],
    [
      "the first job wins (build lane, then the build tools, then saves)",
      [{ job: "rebuild", percent: 7 }, { job: "deps", percent: 50 }, { job: "saves", percent: null }],
      `7% · ${BASE}`,
      "7%",
    ],
  ])("%s", (_, running, title, badge) => {
    expect(titleFor(BASE, running, name)).toBe(title);
    expect(badgeFor(running)).toBe(badge);
  });
});

describe("the build-tools install's percent", () => {
  it.each<[string, string[], number | null]>([
    ["no counter yet", ["$ tools/bootstrap_deps.sh   # into /deps"], null],
    ["step 1 of 2 has begun: nothing done", ["==> [1/2] building"], 0],
    ["the last counter counts", ["==> [1/4] a", "noise", "==> [3/4] c", "more noise"], 50],
    ["a coloured counter still counts", ["\x1b[1m==> [2/2] writing\x1b[0m"], 50],
    ["a counter past its total is capped", ["==> [9/4] odd"], 100],
    ["n = 0 does not divide by zero", ["==> [1/0] odd"], 0],
    ["an arrow without a blank is not a counter", ["==>[2/2] x"], null],
  ])("%s", (_, lines, percent) => {
    expect(setupPercent(lines)).toBe(percent);
  });

  it("does not search a flood of lines after the counter", () => {
    const lines = ["==> [2/2] writing", ...Array.from({ length: 1000 }, (_, i) => `line ${i}`)];
    expect(setupPercent(lines)).toBeNull();
  });
});

describe("the notification at a job's end", () => {
  afterEach(() => setLanguage("pt-BR"));
  const jobs = Object.keys(JOB_VIEW) as LongJob[];

  it("has a title for every job and ending in both languages", () => {
    for (const job of jobs)
      for (const end of ["ok", "failed"]) {
        const key = `note.${job}.${end}`;
        expect(en[key as keyof typeof en], key).toBeTruthy();
        expect(ptBR[key as keyof typeof ptBR], key).toBeTruthy();
        expect(ptBR[key as keyof typeof ptBR]).not.toBe(en[key as keyof typeof en]);
      }
  });

  it("says which job and how it ended, in the player's language", () => {
    setLanguage("en");
    expect(noticeFor("install", true)).toEqual({ title: "The game is installed", body: "Open the launcher to carry on." });
    expect(noticeFor("rebuild", false, "clang: no such file")).toEqual({
      title: "The rebuild failed",
      body: "clang: no such file — Open the launcher to see what went wrong.",
    });
    setLanguage("pt-BR");
    expect(noticeFor("install", false).title).toBe("A instalação falhou");
  });

  it("opens a view the page has", () => {
    for (const job of jobs) expect(JOB_VIEW[job].split(":")[0]).toMatch(/^(home|game|advanced)$/);
  });
});

describe("whether the player would miss the end", () => {
  it.each([
    [false, true, false],
    [false, false, true],
    [true, true, true],
  ])("hidden %s, focused %s: away %s", (hidden, focused, away) => {
    expect(awayFromPage({ hidden, hasFocus: () => focused })).toBe(away);
  });
});

describe("without notifications the Dock calls back", () => {
  afterEach(() => setLanguage("en"));
  it.each<[string, string | null, boolean]>([
    ["allowed", null, false],
    ["unknown", null, false],
    ["refused", "note.refused", true],
    ["unavailable", "note.unavailable", true],
  ])("%s", (state, key, dock) => {
    expect(noticeLineKey(state)).toBe(key);
    expect(dockCallsBack(state)).toBe(dock);
  });
  it("says the refusal in the words players are given, in both languages, with the fallback", () => {
    expect(en["note.refused"]).toContain(
      "macOS does not allow notifications for the launcher: turn them on in System Settings → Notifications",
    );
    for (const table of [en, ptBR]) {
      for (const key of ["note.refused", "note.unavailable"] as const) expect(table[key]).toMatch(/Dock/);
    }
    expect([resultBadge(true), resultBadge(false)]).toEqual(["✓", "!"]);
  });
});
