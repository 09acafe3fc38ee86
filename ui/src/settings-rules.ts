// The pure rules behind the settings views: the image profiles and how a profile is read back from
// the values, the sliders with their ranges and output formats, which controls are disabled by
// which setting, the defaults the reset restores, and the console languages. No DOM here.
import type { Settings, SettingsBag } from "./types";

// ---- Image profiles ----------------------------------------------------------------------

export type Preset = "native" | "balanced" | "quality";
export type Profile = Preset | "custom";

export const PRESETS: Record<Preset, { aniso: number; aa: string; sharpen: number }> = {
  native: { aniso: 0, aa: "", sharpen: 0 },
  balanced: { aniso: 4, aa: "fxaa", sharpen: 0.2 },
  quality: { aniso: 16, aa: "fxaa", sharpen: 0.35 },
};

// The first profile whose filtering and anti-aliasing match exactly and whose sharpening is within
// half a step of the setting; anything else is "custom".
export function profileOf(s: Settings): Profile {
  for (const [name, p] of Object.entries(PRESETS) as Array<[Preset, (typeof PRESETS)[Preset]]>) {
    if (s.aniso === p.aniso && s.aa === p.aa && typeof s.sharpen === "number" && Math.abs(s.sharpen - p.sharpen) <= 0.005)
      return name;
  }
  return "custom";
}

// Writes a profile's three values into the settings; "custom" changes nothing. True when it wrote.
export function applyPreset(s: Settings, profile: string): boolean {
  if (!(profile in PRESETS)) return false;
  Object.assign(s, PRESETS[profile as Preset]);
  return true;
}

// ---- Sliders -----------------------------------------------------------------------------

export type Format = "sharpen" | "percentOrOff" | "signedPercent" | "contrast" | "percent" | "twoDecimals" | "times" | "number" | "numberPercent";

export interface Slider {
  key: string;
  min: number;
  max: number;
  step: number;
  format: Format;
}

export const SLIDERS: Slider[] = [
  { key: "sharpen", min: 0, max: 1, step: 0.05, format: "sharpen" },
  { key: "gamma", min: 0.7, max: 1.3, step: 0.01, format: "twoDecimals" },
  { key: "vibrance", min: -1, max: 1, step: 0.05, format: "signedPercent" },
  { key: "contrast", min: 0.5, max: 1.5, step: 0.05, format: "contrast" },
  { key: "vignette", min: 0, max: 1, step: 0.05, format: "percentOrOff" },
  { key: "grain", min: 0, max: 1, step: 0.05, format: "percentOrOff" },
  { key: "lutStrength", min: 0, max: 1, step: 0.05, format: "percent" },
  { key: "audioVolume", min: 0, max: 100, step: 5, format: "numberPercent" },
  { key: "mouseSens", min: 0.25, max: 4, step: 0.05, format: "times" },
  { key: "mouseDeadzone", min: 0, max: 120, step: 1, format: "number" },
  { key: "rumbleStrength", min: 0, max: 200, step: 10, format: "numberPercent" },
];

const pct = (v: number) => `${Math.round(v * 100)}%`;

// The output text of a format; `off` is the translated "Off".
export function formatValue(format: Format, v: number, off: string): string {
  switch (format) {
    case "sharpen":
      return v > 0 ? pct(v) : off;
    case "percentOrOff":
      return v > 0.005 ? pct(v) : off;
    case "signedPercent":
      return Math.abs(v) < 0.005 ? off : `${v > 0 ? "+" : "-"}${Math.round(Math.abs(v) * 100)}%`;
    case "contrast":
      return Math.abs(v - 1) < 0.005 ? off : pct(v);
    case "percent":
      return pct(v);
    case "twoDecimals":
      return v.toFixed(2);
    case "times":
      return `${v.toFixed(2)}×`;
    case "numberPercent":
      return `${Math.round(v)}%`;
    case "number":
      return String(Math.round(v));
  }
}

// What a range control shows for a stored value: a value outside the range (a hand-edited file)
// sits at the nearest end, as the slider itself does, and a value that is not a number at the
// minimum.
export function clampToSlider(slider: Slider, v: unknown): number {
  const n = typeof v === "number" && Number.isFinite(v) ? v : slider.min;
  return Math.min(slider.max, Math.max(slider.min, n));
}

export function sliderText(slider: Slider, v: unknown, off: string): string {
  return formatValue(slider.format, clampToSlider(slider, v), off);
}

// ---- Disabling rules ---------------------------------------------------------------------

// Each rule names the controls (by setting key, or by the name of an action button) that are
// usable only while `when` holds.
export const DEPENDENCIES: Array<{ targets: string[]; when: (s: Settings) => boolean }> = [
  { targets: ["gamma"], when: (s) => s.gammaOverride === true },
  {
    targets: ["mouseSens", "mouseInvertY", "mouseInvertX", "mouseDeadzone", "mouseCapture"],
    when: (s) => s.mouse === true,
  },
  { targets: ["rumbleStrength"], when: (s) => s.rumble === true },
  { targets: ["audioVolume"], when: (s) => s.audioMute !== true },
  { targets: ["lutStrength", "lut-clear"], when: (s) => typeof s.lutPath === "string" && s.lutPath.trim() !== "" },
  {
    targets: ["vertexCacheSplit", "vcacheSparse", "vcacheFrameReuse", "vcacheChurn"],
    when: (s) => s.vertexCache === true,
  },
  { targets: ["shaderAsyncJobs", "shaderSyncHit"], when: (s) => s.shaderAsync === true },
  { targets: ["ffmpegAvcodec", "ffmpegAvutil", "avcodec-pick", "avutil-pick"], when: (s) => s.video === true },
];

// The names of every control the rules disable for these settings.
export function disabledTargets(s: Settings): Set<string> {
  const out = new Set<string>();
  for (const rule of DEPENDENCIES) if (!rule.when(s)) for (const target of rule.targets) out.add(target);
  return out;
}

// ---- Reset to defaults -------------------------------------------------------------------

// The keys the reset leaves alone: the language, the folders, the disc and the backup count.
export const KEPT_BY_RESET = ["uiLang", "portDir", "discPath", "discImage", "playDir", "saveBackupsKeep", "syncDir"];

export const RESET_DEFAULTS: Record<string, unknown> = {
  autoMount: true, gameLang: "", windowSize: "", windowMode: "windowed", display: "", vsync: true,
  upscale: "", resScale: "", gameIcon: false, aa: "", sharpen: 0, aniso: 0, gammaOverride: false,
  gamma: 1, vibrance: 0, contrast: 1, vignette: 0, grain: 0, lutPath: "", lutStrength: 1, mods: [],
  modsDump: false, inputMode: "both", mouse: true, mouseSens: 1, mouseInvertY: false,
  mouseInvertX: false, mouseDeadzone: 30, mouseCapture: true, rumble: true, rumbleStrength: 100,
  adaptiveTriggers: true, audioVolume: 100, audioMute: false, audioDevice: "", showFps: true,
  vertexCache: true, vertexCacheSplit: true, bindChangedOnly: true, zeta16Gpu: true, fetchMany: true,
  vcacheSparse: true, vcacheFrameReuse: true, vcacheChurn: true, blitGpu: true, guestWrite: true,
  shaderCache: true, shaderAsync: true, shaderAsyncJobs: 4, shaderSyncHit: 2, frameClockUs: 50,
  padLog: true, telemetry: true, drainSpikeMs: 100, vcacheStats: true, fpUnnormVol: true,
  keepAwake: true, video: true, ffmpegAvcodec: "", ffmpegAvutil: "", quietLog: false, extraEnv: "",
  rebuildSteps: [], jobs: 0, autoUpdateCheck: true, notifyJobs: true, trackPlaytime: true,
};

// The settings after a reset: the defaults over the old record (keys outside the table, such as
// the online ID, keep their value), then the kept keys put back.
export function resetSettings(old: SettingsBag): SettingsBag {
  const next: SettingsBag = { ...old };
  for (const [k, v] of Object.entries(RESET_DEFAULTS)) next[k] = Array.isArray(v) ? [...v] : v;
  for (const k of KEPT_BY_RESET) if (k in old) next[k] = old[k];
  return next;
}

// ---- Texture packs -----------------------------------------------------------------------

// The enabled packs: the setting's names that exist among the packs, in the setting's order.
export function enabledPacks(mods: unknown, names: string[]): string[] {
  const list = Array.isArray(mods) ? mods.filter((m): m is string => typeof m === "string") : [];
  return list.filter((m, i) => names.includes(m) && list.indexOf(m) === i);
}

// Rows in display order: the enabled packs first, then the rest in the answer's order.
export function packOrder(enabled: string[], names: string[]): string[] {
  return [...enabled, ...names.filter((n) => !enabled.includes(n))];
}

// Ticking appends, unticking removes; moving swaps with the neighbour. Returns a new list.
export function togglePack(enabled: string[], name: string, on: boolean): string[] {
  const rest = enabled.filter((n) => n !== name);
  return on ? [...rest, name] : rest;
}

export function movePack(enabled: string[], name: string, by: -1 | 1): string[] {
  const i = enabled.indexOf(name);
  const j = i + by;
  if (i < 0 || j < 0 || j >= enabled.length) return enabled;
  const next = [...enabled];
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

// ---- Generated lists ---------------------------------------------------------------------

export const WINDOW_SIZES = ["1600x900", "1920x1080", "2560x1440", "3840x2160"];

export const CONSOLE_LANGUAGES: Array<[value: string, en: string, pt: string]> = [
  ["en-us", "English (US)", "Inglês (EUA)"],
  ["en-gb", "English (UK)", "Inglês (Reino Unido)"],
  ["pt-br", "Portuguese (Brazil)", "Português (Brasil)"],
  ["pt-pt", "Portuguese (Portugal)", "Português (Portugal)"],
  ["es", "Spanish", "Espanhol"],
  ["fr", "French", "Francês"],
  ["de", "German", "Alemão"],
  ["it", "Italian", "Italiano"],
  ["nl", "Dutch", "Holandês"],
  ["ru", "Russian", "Russo"],
  ["pl", "Polish", "Polonês"],
  ["fi", "Finnish", "Finlandês"],
  ["sv", "Swedish", "Sueco"],
  ["da", "Danish", "Dinamarquês"],
  ["no", "Norwegian", "Norueguês"],
  ["tr", "Turkish", "Turco"],
  ["ja", "Japanese", "Japonês"],
  ["ko", "Korean", "Coreano"],
  ["zh-t", "Chinese (traditional)", "Chinês tradicional"],
  ["zh-s", "Chinese (simplified)", "Chinês simplificado"],
];

// The screen choices after "Main screen": the connected names, and a saved name that is not
// connected (marked missing) so that it stays selected.
export function screenChoices(names: string[], saved: unknown): Array<{ value: string; missing: boolean }> {
  const out = names.map((value) => ({ value, missing: false }));
  if (typeof saved === "string" && saved !== "" && !names.includes(saved)) out.push({ value: saved, missing: true });
  return out;
}
