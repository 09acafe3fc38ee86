import { describe, expect, it } from "vitest";
import { blocker, cannotDecrypt, classifyFailure, failureDetail, installCardApplies, onlineReadiness, playErrorTopic, validOnlineId } from "./rules";
import { Tracker } from "./tracker";
import type { Settings, Status } from "./types";

function status(over: Partial<Status> = {}): Status {
  return {
    builds: { root: "/p", ok: true, missing: [], builtAt: 1, rebuildSh: "/p/tools/rebuild.sh" },
    disc: { root: "/Volumes/T2", title: "Torvane 2", titleId: "BTUS40417", appVer: "01.02", image: null, ours: true },
    icon: null,
    background: null,
    lastSave: null,
    gameRunning: false,
    otherGameRunning: false,
    rebuildRunning: false,
    playDir: "/play",
    dataRoot: "/data",
    firstBoot: false,
    online: { buildOk: true, updateOk: true },
    onlineDir: "/online",
    onlineInstall: true,
    hostSupported: true,
    experimental: false,
    os: "macos",
    appBundle: null,
    finderIcon: false,
    version: "0.2.1",
    features: [],
    ...over,
  };
}
const noDisc = { root: null, title: "", titleId: "", appVer: "", image: null, ours: false };
const unbuilt = { root: "/p", ok: false, missing: ["host", "game"], builtAt: 0, rebuildSh: null };

describe("install card applies", () => {
  const base = { trackerKind: "install", jobRunning: false, outcome: "" as const };
  it.each([
    ["no status", { ...base, status: null }, false],
    ["unsupported host", { ...base, status: status({ hostSupported: false, builds: null }) }, false],
    ["another system", { ...base, status: status({ os: "windows", builds: null }) }, false],
    ["no port", { ...base, status: status({ builds: null }) }, true],
    ["incomplete builds", { ...base, status: status({ builds: unbuilt }) }, true],
    ["built, nothing of ours", { ...base, status: status() }, false],
    ["built, our install running", { ...base, jobRunning: true, status: status() }, true],
    ["built, our install done", { ...base, outcome: "done" as const, status: status() }, true],
    ["built, a rebuild running", { ...base, trackerKind: "rebuild", jobRunning: true, status: status() }, false],
    ["the port folder setting names no folder", { ...base, trackerKind: "", status: status({ builds: unbuilt, portDirMissing: "/p" }) }, false],
    ["the same, with our install running", { ...base, jobRunning: true, status: status({ builds: unbuilt, portDirMissing: "/p" }) }, true],
  ])("%s: %s", (_, state, applies) => {
    expect(installCardApplies(state)).toBe(applies);
  });
});

describe("blocker", () => {
  const keys = (b: ReturnType<typeof blocker>) => b && [b.title, b.text, b.values];
  it.each([
    ["no status", null, {}, false, null],
    ["unsupported host", status({ hostSupported: false, builds: null }), {}, false, null],
    ["install card speaks", status({ builds: null }), {}, true, null],
    ["no port", status({ builds: null }), {}, false, ["block.builds", "block.noPort", {}]],
    ["missing builds", status({ builds: unbuilt }), {}, false, ["block.builds", "block.buildsText", { dir: "/p", missing: "host, game" }]],
    ["no disc", status({ disc: noDisc }), {}, false, ["block.disc", "block.discText", {}]],
    ["no disc, image remembered, auto-mount off", status({ disc: noDisc }), { discImage: "/t.iso", autoMount: false }, false, ["block.disc", "block.discText", {}]],
    ["no disc, image mounted on Play", status({ disc: noDisc }), { discImage: "/t.iso", autoMount: true }, false, null],
    ["no disc, the image moved away", status({ disc: noDisc, discImageMissing: "/t.iso" }), { discImage: "/t.iso", autoMount: true }, false, ["block.imageMissing", "disc.imageMissing", { img: "/t.iso" }]],
    ["another disc", status({ disc: { ...noDisc, root: "/Volumes/X", titleId: "BLES00001" } }), {}, false, ["block.notOurs", "block.notOursText", { dir: "/Volumes/X", id: "BLES00001" }]],
    ["a disc without ID", status({ disc: { ...noDisc, root: "/Volumes/X" } }), {}, false, ["block.notOurs", "block.notOursText", { dir: "/Volumes/X", id: "?" }]],
    ["ready", status(), {}, false, null],
    ["the port folder setting names no folder", status({ builds: unbuilt, portDirMissing: "/typo" }), {}, false, ["block.portMissing", "block.portMissingText", { dir: "/typo" }]],
    ["the same while the install card speaks", status({ builds: unbuilt, portDirMissing: "/typo" }), {}, true, null],
  ])("%s", (_, st, settings, installApplies, expected) => {
    expect(keys(blocker(st, settings as Settings, installApplies))).toEqual(expected);
  });
});

describe("failed install explanation", () => {
  function failed(lines: string[]) {
    const tr = new Tracker(() => 0);
    tr.reset("install");
    for (const l of lines) tr.feed(l);
    tr.finish(false);
    return tr;
  }
  it.each([
    [["==> lift", "ld: write error: No space left on device", "ERROR: build failed"], "inst.err.disk"],
    [["==> deps", "curl: (6) Could not resolve host: github.com", "ERROR: could not download ffmpeg"], "inst.err.net"],
    [["==> sources", "fatal: unable to access 'https://…'"], "inst.err.net"],
    [["==> decrypt", "ERROR: the disc is not mounted"], "inst.err.decrypt"],
    [["set -e", "ERROR: zsh: something"], "inst.err.generic"],
  ])("%j is %s", (lines, key) => {
    expect(classifyFailure(failed(lines))).toBe(key);
  });

  it("looks only at the last 400 lines and details the last ERROR: line", () => {
    const tr = failed(["Network is unreachable", ...Array(400).fill("x"), "==> build", "ERROR: one", "ERROR:  two  "]);
    expect(classifyFailure(tr)).toBe("inst.err.build");
    expect(failureDetail(tr)).toBe("two");
  });
});

describe("online ID", () => {
  it.each([
    ["ab", false],
    ["1abc", false],
    ["a".repeat(17), false],
    ["ab-", true],
    ["Player_01", true],
    ["a".repeat(16), true],
    ["ab c", false],
    ["äbc", false],
  ])("%j valid: %s", (id, ok) => {
    expect(validOnlineId(id)).toBe(ok);
  });

  it.each([
    ["", status(), "online.needId"],
    ["x1", status(), "online.badId"],
    ["player", status({ online: null }), "online.needBuild"],
    ["player", status({ online: { buildOk: true, updateOk: false } }), "online.needUpdate"],
    ["player", status({ onlineInstall: false }), "online.needInstall"],
    ["player", status(), "online.ready"],
  ])("%j with the status gives %s", (id, st, key) => {
    expect(onlineReadiness(id, st)).toBe(key);
  });
});

describe("play errors", () => {
  it.each([
    ["no-disc", "disc"],
    ["image-missing", "disc"],
    ["game-running", "game"],
    ["online-install", undefined],
    ["failed", undefined],
  ])("%s belongs to %s", (code, topic) => {
    expect(playErrorTopic(code)).toBe(topic);
  });
});

describe("decrypting the game's executable", () => {
  const p = {
    supported: true, checks: [], bootstrap: true, depsDir: "/d", clt: true, ok: true, deps: true, elfs: false, disc: true,
    buildsOk: false, freeGb: 50, needGb: 6,
  };
  it.each([
    ["a port that can decrypt", { ...p, decrypt: true, sources: "/p" }, false],
    ["a port that cannot", { ...p, decrypt: false, sources: "/p" }, true],
    ["no port yet: the clone decides", { ...p, decrypt: false, sources: null }, false],
  ])("%s: refused %s", (_, prereqs, refused) => {
    expect(cannotDecrypt(prereqs)).toBe(refused);
  });
});
