import { describe, expect, it } from "vitest";
import {
  applyPreset,
  disabledTargets,
  enabledPacks,
  formatValue,
  movePack,
  packOrder,
  profileOf,
  RESET_DEFAULTS,
  resetSettings,
  screenChoices,
  SLIDERS,
  sliderText,
  togglePack,
  type Format,
} from "./settings-rules";
import type { SettingsBag } from "./types";

describe("image profiles", () => {
  it.each([
    [{ aniso: 0, aa: "", sharpen: 0 }, "native"],
    [{ aniso: 4, aa: "fxaa", sharpen: 0.2 }, "balanced"],
    [{ aniso: 4, aa: "fxaa", sharpen: 0.204 }, "balanced"],
    [{ aniso: 4, aa: "fxaa", sharpen: 0.25 }, "custom"],
    [{ aniso: 16, aa: "fxaa", sharpen: 0.35 }, "quality"],
    [{ aniso: 16, aa: "smaa", sharpen: 0.35 }, "custom"],
    [{ aniso: 8, aa: "", sharpen: 0 }, "custom"],
    [{ aniso: 0, aa: "", sharpen: 0.0049 }, "native"],
    [{ aniso: 0, aa: "", sharpen: 0.006 }, "custom"],
  ])("%j reads as %s", (s, profile) => {
    expect(profileOf(s as SettingsBag)).toBe(profile);
  });

  it("a choice writes its three values and reads back as itself; custom writes nothing", () => {
    for (const name of ["native", "balanced", "quality"]) {
      const s: SettingsBag = <SettingsBag>{ aniso: 2, aa: "smaa", sharpen: 0.9, gamma: 1.1 };
      expect(applyPreset(s, name)).toBe(true);
      expect(profileOf(s)).toBe(name);
      expect(s.gamma).toBe(1.1);
    }
    const s: SettingsBag = <SettingsBag>{ aniso: 2, aa: "smaa", sharpen: 0.9 };
    expect(applyPreset(s, "custom")).toBe(false);
    expect(s).toEqual({ aniso: 2, aa: "smaa", sharpen: 0.9 });
  });
});

describe("slider outputs", () => {
  const cases: Array<[Format, number, string]> = [
    ["sharpen", 0, "Off"],
    ["sharpen", 0.35, "35%"],
    ["sharpen", 0.001, "0%"],
    ["percentOrOff", 0.004, "Off"],
    ["percentOrOff", 0.05, "5%"],
    ["percentOrOff", 1, "100%"],
    ["signedPercent", -0.15, "-15%"],
    ["signedPercent", 0.2, "+20%"],
    ["signedPercent", 0.004, "Off"],
    ["signedPercent", -0.004, "Off"],
    ["contrast", 1, "Off"],
    ["contrast", 1.004, "Off"],
    ["contrast", 1.2, "120%"],
    ["contrast", 0.5, "50%"],
    ["percent", 0.75, "75%"],
    ["percent", 0, "0%"],
    ["twoDecimals", 1, "1.00"],
    ["twoDecimals", 0.85, "0.85"],
    ["times", 1.5, "1.50×"],
    ["times", 0.25, "0.25×"],
    ["number", 30, "30"],
    ["numberPercent", 150, "150%"],
  ];
  it.each(cases)("%s of %d is %s", (format, v, text) => {
    expect(formatValue(format, v, "Off")).toBe(text);
  });

  it("a hand-edited value outside the range shows the nearest end; a non-number the minimum", () => {
    const by = (key: string) => SLIDERS.find((s) => s.key === key)!;
    expect(sliderText(by("sharpen"), 5, "Off")).toBe("100%");
    expect(sliderText(by("vibrance"), -3, "Off")).toBe("-100%");
    expect(sliderText(by("gamma"), 0.1, "Off")).toBe("0.70");
    expect(sliderText(by("mouseDeadzone"), 500, "Off")).toBe("120");
    expect(sliderText(by("rumbleStrength"), "loud", "Off")).toBe("0%");
  });

  it("every slider's default sits inside its range", () => {
    for (const s of SLIDERS) {
      const d = RESET_DEFAULTS[s.key] as number;
      expect(d, s.key).toBeGreaterThanOrEqual(s.min);
      expect(d, s.key).toBeLessThanOrEqual(s.max);
    }
  });
});

describe("disabling rules", () => {
  const on: SettingsBag = <SettingsBag>{
    gammaOverride: true, mouse: true, rumble: true, audioMute: false, lutPath: "/l.png",
    vertexCache: true, shaderAsync: true, video: true,
  };
  it("all switches on disables nothing", () => {
    expect([...disabledTargets(on)]).toEqual([]);
  });
  it.each([
    ["gammaOverride", false, ["gamma"]],
    ["mouse", false, ["mouseSens", "mouseInvertY", "mouseInvertX", "mouseDeadzone", "mouseCapture"]],
    ["rumble", false, ["rumbleStrength"]],
    ["audioMute", true, ["audioVolume"]],
    ["lutPath", "", ["lutStrength", "lut-clear"]],
    ["lutPath", "   ", ["lutStrength", "lut-clear"]],
    ["vertexCache", false, ["vertexCacheSplit", "vcacheSparse", "vcacheFrameReuse", "vcacheChurn"]],
    ["shaderAsync", false, ["shaderAsyncJobs", "shaderSyncHit"]],
    ["video", false, ["ffmpegAvcodec", "ffmpegAvutil", "avcodec-pick", "avutil-pick"]],
  ])("%s = %j disables %j", (key, value, targets) => {
    expect([...disabledTargets({ ...on, [key]: value })].sort()).toEqual([...targets].sort());
  });
});

describe("reset to defaults", () => {
  it("keeps the six kept keys and keys outside the table, restores the rest", () => {
    const old: SettingsBag = <SettingsBag>{
      uiLang: "en", portDir: "/p", discPath: "/d", discImage: "/d.iso", playDir: "/play", saveBackupsKeep: 3,
      onlineId: "player1", aniso: 16, mods: ["a"], extraEnv: "X=1", rebuildSteps: ["build"], jobs: 8,
    };
    const next = resetSettings(old);
    for (const k of ["uiLang", "portDir", "discPath", "discImage", "playDir", "saveBackupsKeep", "onlineId"])
      expect(next[k], k).toEqual(old[k]);
    expect(next.aniso).toBe(0);
    expect(next.mods).toEqual([]);
    expect(next.extraEnv).toBe("");
    expect(next.rebuildSteps).toEqual([]);
    expect(next.jobs).toBe(0);
    expect(next.windowMode).toBe("windowed");
    // The record's own lists are fresh copies, not the table's.
    (next.mods as string[]).push("x");
    expect(RESET_DEFAULTS.mods).toEqual([]);
  });
});

describe("texture packs", () => {
  const names = ["a", "b", "c", "d"];
  it("the enabled list keeps the setting's order and skips packs that are gone", () => {
    expect(enabledPacks(["c", "gone", "a"], names)).toEqual(["c", "a"]);
    expect(enabledPacks("a", names)).toEqual([]);
    expect(packOrder(["c", "a"], names)).toEqual(["c", "a", "b", "d"]);
  });
  it("unticking the middle of three keeps the order; ticking it again puts it last", () => {
    const off = togglePack(["a", "b", "c"], "b", false);
    expect(off).toEqual(["a", "c"]);
    expect(togglePack(off, "b", true)).toEqual(["a", "c", "b"]);
  });
  it.each([
    [["a", "b", "c"], "b", -1, ["b", "a", "c"]],
    [["a", "b", "c"], "b", 1, ["a", "c", "b"]],
    [["a", "b", "c"], "a", -1, ["a", "b", "c"]],
    [["a", "b", "c"], "c", 1, ["a", "b", "c"]],
  ] as const)("%j moving %s by %d gives %j", (list, name, by, out) => {
    expect(movePack([...list], name, by)).toEqual(out);
  });
});

describe("screen choices", () => {
  it.each([
    [["A", "B"], "", [{ value: "A", missing: false }, { value: "B", missing: false }]],
    [["A"], "A", [{ value: "A", missing: false }]],
    [["A"], "Old", [{ value: "A", missing: false }, { value: "Old", missing: true }]],
    [[], "Old", [{ value: "Old", missing: true }]],
  ])("%j with %j", (names, saved, out) => {
    expect(screenChoices(names, saved)).toEqual(out);
  });
});
