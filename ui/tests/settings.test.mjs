// The settings views in Chromium against the launcher's browser shell: every control of the
// graphics, performance and game views, the controls view's options and the environment tab
// reaches launcher.json with its key, type and form and survives a reload; image profiles; the
// command preview; the reset; hand-edited values; both languages, small windows, axe-core and
// the cost of switching views.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import {
  answerDialog, artifactsDir, axeFindings, browserSuite, fullShot, openPage, sandbox, WAIT, writeSettings,
} from "./support.mjs";

const suite = browserSuite();

const SCREENS = ["Built-in Retina Display", "LG UltraFine"];
const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");
const readSettings = (home) => JSON.parse(readFileSync(join(dataDir(home), "launcher.json"), "utf8"));

// Two texture packs in the mods folder: alpha with a description, beta without.
function addPacks(home) {
  for (const [name, files, info] of [["alpha", 2, "Sharper walls"], ["beta", 1, ""]]) {
    const dir = join(dataDir(home), "mods", name);
    mkdirSync(dir, { recursive: true });
    for (let i = 0; i < files; i++) writeFileSync(join(dir, `0123456789abcde${i}_tex.png`), "");
    if (info) writeFileSync(join(dir, "info.txt"), `\n${info}\n`);
  }
}

async function served({ settings, packs = false } = {}) {
  const box = sandbox();
  if (settings) writeSettings(box.home, typeof settings === "function" ? settings(box) : settings);
  if (packs) addPacks(box.home);
  const launcher = await suite.launch(box, { TOR_STANDIN_SCREENS: JSON.stringify(SCREENS) });
  return { box, launcher };
}

// The views and tabs this suite covers, with their section's selector.
const VIEWS = [
  { name: "graphics", root: "#view-graphics" },
  { name: "performance", root: "#view-performance" },
  { name: "game", root: "#view-game" },
  { name: "controls", root: "#control-options" },
  { name: "env", root: "#tab-env" },
];

async function go(page, view) {
  if (view === "env") {
    await page.click(".nav[data-view=advanced]");
    await page.click(".tab[data-tab=env]");
  } else {
    await page.click(`.nav[data-view=${view}]`);
  }
}

// Waits until the file holds what is expected (the save is debounced), then compares.
async function fileSettles(home, expected, timeout = WAIT) {
  const until = Date.now() + timeout;
  for (;;) {
    const saved = readSettings(home);
    const wrong = Object.entries(expected).filter(([k, v]) => JSON.stringify(saved[k]) !== JSON.stringify(v));
    if (!wrong.length) return saved;
    if (Date.now() > until)
      assert.fail(`launcher.json differs: ${wrong.map(([k, v]) => `${k}: ${JSON.stringify(saved[k])} != ${JSON.stringify(v)}`).join("; ")}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const sel = (key) => `[data-bind=${key}]:visible`;

test("every control of every settings view reaches launcher.json in its form and survives a reload", async () => {
  const { box, launcher } = await served({ settings: { uiLang: "en" }, packs: true });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  const playDir = join(box.home, "play2");
  // The browser's chooser opens only what is there, as a native dialog would.
  const lut = join(box.home, "luts", "warm.png");
  const avutil = join(box.home, "ffmpeg", "lib", "libavutil.dylib");
  for (const file of [lut, avutil]) {
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, "");
  }
  mkdirSync(playDir, { recursive: true });
  // [view, key, how, value written into the control, value expected in the file]. Rows are in
  // an order that keeps each control usable (a dependent one before the switch that disables it).
  const CASES = [
    ["graphics", "windowMode", "select", "borderless", "borderless"],
    ["graphics", "windowSize", "select", "2560x1440", "2560x1440"],
    ["graphics", "display", "select", "LG UltraFine", "LG UltraFine"],
    ["graphics", "vsync", "check", null, false],
    ["graphics", "gameIcon", "check", null, true],
    ["graphics", "resScale", "select", "1.5", "1.5"],
    ["graphics", "upscale", "select", "metalfx", "metalfx"],
    ["graphics", "aa", "select", "smaa", "smaa"],
    ["graphics", "sharpen", "fill", "0.45", 0.45],
    ["graphics", "aniso", "select", "8", 8],
    ["graphics", "gammaOverride", "check", null, true],
    ["graphics", "gamma", "fill", "1.15", 1.15],
    ["graphics", "vibrance", "fill", "-0.3", -0.3],
    ["graphics", "contrast", "fill", "1.25", 1.25],
    ["graphics", "vignette", "fill", "0.4", 0.4],
    ["graphics", "grain", "fill", "0.15", 0.15],
    ["graphics", "lutPath", async () => {
      await page.click("#lut-pick");
      await answerDialog(page, { path: lut });
    }, null, lut],
    ["graphics", "lutStrength", "fill", "0.6", 0.6],
    ["graphics", "mods", async () => {
      await page.locator("#mods-list label", { hasText: "beta" }).click();
      await page.locator("#mods-list label", { hasText: "alpha" }).click();
      await page.locator("#mods-list button[aria-label^='Higher priority: alpha']").click();
    }, null, ["alpha", "beta"]],
    ["graphics", "modsDump", "check", null, true],
    ["performance", "vertexCacheSplit", "check", null, false],
    ["performance", "vcacheSparse", "check", null, false],
    ["performance", "vcacheFrameReuse", "check", null, false],
    ["performance", "vcacheChurn", "check", null, false],
    ["performance", "vertexCache", "check", null, false],
    ["performance", "bindChangedOnly", "check", null, false],
    ["performance", "zeta16Gpu", "check", null, false],
    ["performance", "fetchMany", "check", null, false],
    ["performance", "blitGpu", "check", null, false],
    ["performance", "guestWrite", "check", null, false],
    ["performance", "fpUnnormVol", "check", null, false],
    ["performance", "shaderAsyncJobs", "select", "8", 8],
    ["performance", "shaderSyncHit", "select", "0", 0],
    ["performance", "shaderAsync", "check", null, false],
    ["performance", "shaderCache", "check", null, false],
    ["performance", "frameClockUs", "select", "1000", 1000],
    ["performance", "showFps", "check", null, false],
    ["performance", "keepAwake", "check", null, false],
    ["game", "autoMount", "check", null, false],
    ["game", "gameLang", "select", "ja", "ja"],
    ["game", "ffmpegAvcodec", "fill", "  /opt/x/lib/libavcodec.dylib  ", "/opt/x/lib/libavcodec.dylib"],
    ["game", "ffmpegAvutil", async () => {
      await page.click("#avutil-pick");
      await answerDialog(page, { path: avutil });
    }, null, avutil],
    ["game", "video", "check", null, false],
    ["game", "audioVolume", "fill", "55", 55],
    ["game", "audioMute", "check", null, true],
    ["game", "audioDevice", "fill", "USB DAC ", "USB DAC"],
    ["game", "playDir", async () => {
      await page.click("#play-pick");
      await answerDialog(page, { path: playDir });
    }, null, playDir],
    ["controls", "inputMode", "select", "keyboard", "keyboard"],
    ["controls", "mouseSens", "fill", "2.5", 2.5],
    ["controls", "mouseInvertY", "check", null, true],
    ["controls", "mouseInvertX", "check", null, true],
    ["controls", "mouseDeadzone", "fill", "75", 75],
    ["controls", "mouseCapture", "check", null, false],
    ["controls", "mouse", "check", null, false],
    ["controls", "rumbleStrength", "fill", "150", 150],
    ["controls", "adaptiveTriggers", "check", null, false],
    ["controls", "rumble", "check", null, false],
    ["env", "extraEnv", "fill", "TOR_LEVEL=3\n", "TOR_LEVEL=3"],
    ["env", "padLog", "check", null, false],
    ["env", "telemetry", "check", null, false],
    ["env", "drainSpikeMs", "select", "200", 200],
    ["env", "vcacheStats", "check", null, false],
    ["env", "quietLog", "check", null, true],
  ];

  let at = "";
  for (const [view, key, how, input] of CASES) {
    if (view !== at) {
      await go(page, view);
      at = view;
    }
    const ctl = page.locator(sel(key)).first();
    if (typeof how === "function") await how();
    else if (how === "check") await ctl.click();
    else if (how === "select") await ctl.selectOption(input);
    else {
      await ctl.fill(input);
      await ctl.blur();
    }
  }
  const expected = Object.fromEntries(CASES.map(([, key, , , value]) => [key, value]));
  const saved = await fileSettles(box.home, expected);
  assert.equal(Object.keys(saved).length, 75);
  for (const [key, value] of Object.entries(expected)) assert.equal(typeof saved[key], typeof value, key);

  // After a reload every control shows what was saved.
  await page.reload();
  await page.waitForSelector("body[data-ready='1']");
  at = "";
  for (const [view, key, how, , value] of CASES) {
    if (view !== at) {
      await go(page, view);
      at = view;
    }
    if (typeof how === "function") continue;
    const ctl = page.locator(sel(key)).first();
    if (how === "check") assert.equal(await ctl.isChecked(), value, key);
    else if (key === "display") await page.waitForFunction((v) => document.getElementById("set-display").value === v, value);
    else assert.equal(await ctl.inputValue(), String(value), key);
  }
  await go(page, "graphics");
  // Only a Mac's /Users/<name> is shortened to "~"; the sandbox home is not one.
  assert.equal(await page.locator("#lut-path").textContent(), lut);
  await page.waitForFunction(() => document.querySelectorAll("#mods-list .mod-row").length === 2);
  assert.deepEqual(await page.locator("#mods-list .mod-row.on strong").allTextContents(), ["alpha", "beta"]);
  assert.equal(await page.locator("#mods-list .mod-row").first().locator(".hint").textContent(), "Sharper walls · 2 texture(s)");
  // The switches that were turned off disable what depends on them.
  for (const key of ["gamma"]) assert.ok(!(await page.locator(sel(key)).isDisabled()), key);
  await go(page, "game");
  for (const key of ["audioVolume", "ffmpegAvcodec", "ffmpegAvutil"]) assert.ok(await page.locator(sel(key)).isDisabled(), key);
  assert.ok(await page.locator("#avcodec-pick").isDisabled());
  assert.equal(await page.locator(sel("ffmpegAvcodec")).inputValue(), "/opt/x/lib/libavcodec.dylib");
  await go(page, "controls");
  for (const key of ["mouseSens", "mouseInvertY", "mouseInvertX", "mouseDeadzone", "mouseCapture", "rumbleStrength"])
    assert.ok(await page.locator(sel(key)).isDisabled(), key);
  await go(page, "performance");
  for (const key of ["vertexCacheSplit", "vcacheSparse", "vcacheFrameReuse", "vcacheChurn", "shaderAsyncJobs", "shaderSyncHit"])
    assert.ok(await page.locator(sel(key)).isDisabled(), key);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a profile sets its three keys; moving a slider turns it custom; the env preview follows a save", async () => {
  const { box, launcher } = await served({ settings: (b) => ({ uiLang: "en", portDir: b.env.TOR_SOURCES_URL }) });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await go(page, "graphics");
  assert.equal(await page.locator("#set-profile").inputValue(), "native");
  await page.selectOption("#set-profile", "balanced");
  await fileSettles(box.home, { aniso: 4, aa: "fxaa", sharpen: 0.2 });
  assert.equal(await page.locator(sel("aniso")).inputValue(), "4");
  assert.equal(await page.locator("#set-sharpen-out").textContent(), "20%");
  await page.locator(sel("sharpen")).fill("0.25");
  assert.equal(await page.locator("#set-profile").inputValue(), "custom");
  await fileSettles(box.home, { aniso: 4, aa: "fxaa", sharpen: 0.25 });
  // Choosing custom changes nothing.
  await page.selectOption("#set-profile", "custom");
  await page.waitForTimeout(400);
  assert.equal(readSettings(box.home).sharpen, 0.25);
  // Slider outputs in their formats.
  await page.locator(sel("vibrance")).fill("-0.15");
  assert.equal(await page.locator("#set-vibrance-out").textContent(), "-15%");
  await page.locator(sel("vibrance")).fill("0");
  assert.equal(await page.locator("#set-vibrance-out").textContent(), "Off");

  await go(page, "env");
  await page.waitForFunction(() => document.getElementById("env-preview").textContent.length > 0);
  const before = await page.locator("#env-preview").textContent();
  assert.ok(!before.includes("MY_PROBE=42"), before);
  await page.locator(sel("extraEnv")).pressSequentially("MY_PROBE=42");
  // Saved as typed, before the field is left; the preview follows the save.
  await page.waitForFunction(() => document.getElementById("env-preview").textContent.includes("MY_PROBE=42"));
  assert.equal(readSettings(box.home).extraEnv, "MY_PROBE=42");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the reset restores the defaults, keeps the folders, the disc, the language and the online ID, and reloads", async () => {
  const kept = { uiLang: "en", portDir: "/p", discPath: "/d", discImage: "/d.iso", playDir: "/play", saveBackupsKeep: 3, onlineId: "player1" };
  const { box, launcher } = await served({
    settings: { ...kept, aniso: 16, aa: "smaa", mods: ["alpha"], extraEnv: "X=1", mouse: false, jobs: 8, frameClockUs: 250 },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await go(page, "env");
  await page.click("#env-reset");
  assert.equal(await answerDialog(page, { ok: false }), "Restore every option to its default?");
  await page.waitForTimeout(400);
  assert.equal(readSettings(box.home).aniso, 16);
  const reloaded = page.waitForEvent("load");
  await page.click("#env-reset");
  await answerDialog(page);
  await reloaded;
  await page.waitForSelector("body[data-ready='1']");
  const saved = readSettings(box.home);
  for (const [k, v] of Object.entries(kept)) assert.equal(saved[k], v, k);
  assert.equal(saved.aniso, 0);
  assert.equal(saved.aa, "");
  assert.deepEqual(saved.mods, []);
  assert.equal(saved.extraEnv, "");
  assert.equal(saved.mouse, true);
  assert.equal(saved.jobs, 0);
  assert.equal(saved.frameClockUs, 50);
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  assert.deepEqual(errors, []);
  await page.close();
});

test("hand-edited values show the nearest control state and stay in the file until changed", async () => {
  const { box, launcher } = await served({
    packs: true,
    settings: {
      uiLang: "en", sharpen: 5, aniso: 3, windowSize: "999x1", mouseDeadzone: 500, gamma: 0.1, gammaOverride: true,
      frameClockUs: 7, display: "Old Projector", mods: ["gone", "beta"], lutPath: "/Users/me/gone/lut.png",
    },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await go(page, "graphics");
  assert.equal(await page.locator("#set-sharpen-out").textContent(), "100%");
  assert.equal(await page.locator(sel("sharpen")).inputValue(), "1");
  assert.equal(await page.locator("#set-gamma-out").textContent(), "0.70");
  assert.equal(await page.locator(sel("aniso")).inputValue(), "0");
  assert.equal(await page.locator(sel("windowSize")).inputValue(), "");
  await page.waitForFunction(() => document.getElementById("set-display").value === "Old Projector");
  assert.equal(await page.locator("#set-display option:checked").textContent(), "Old Projector (not connected)");
  // A LUT that is gone is shown as a path, not as an error.
  assert.equal(await page.locator("#lut-path").textContent(), "~/gone/lut.png");
  assert.equal(await page.locator("dialog").count(), 0);
  await page.waitForFunction(() => document.querySelectorAll("#mods-list .mod-row").length === 2);
  assert.deepEqual(await page.locator("#mods-list .mod-row.on strong").allTextContents(), ["beta"]);
  await go(page, "controls");
  assert.equal(await page.locator("#set-mouseDeadzone-out").textContent(), "120");
  await go(page, "performance");
  assert.equal(await page.locator(sel("frameClockUs")).inputValue(), "25");

  // Another change saves the record without touching those values.
  await page.locator(sel("showFps")).click();
  const saved = await fileSettles(box.home, { showFps: false });
  assert.deepEqual(
    [saved.sharpen, saved.aniso, saved.windowSize, saved.mouseDeadzone, saved.gamma, saved.frameClockUs, saved.display, saved.mods],
    [5, 3, "999x1", 500, 0.1, 7, "Old Projector", ["gone", "beta"]],
  );
  // Changing the pack list is what drops the missing pack.
  await go(page, "graphics");
  await page.locator("#mods-list label", { hasText: "alpha" }).click();
  await fileSettles(box.home, { mods: ["beta", "alpha"] });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a remembered LUT or movie library that names no file is marked, never an error, and kept until changed", async () => {
  const lib = (box, name) => join(box.home, "ffmpeg", "lib", name);
  const { box, launcher } = await served({
    settings: (box) => {
      mkdirSync(join(box.home, "ffmpeg", "lib"), { recursive: true });
      writeFileSync(lib(box, "libavutil.dylib"), "");
      return {
        uiLang: "en", lutPath: join(box.home, "luts", "gone.png"),
        ffmpegAvcodec: lib(box, "libavcodec.61.dylib"), ffmpegAvutil: lib(box, "libavutil.dylib"),
      };
    },
  });
  const gone = join(box.home, "luts", "gone.png");
  const { page, errors } = await openPage(suite.browser, launcher.url);
  const mark = (id) => page.locator(`#${id}`);
  const shots = async (view) => {
    for (const lang of ["en", "pt-BR"]) {
      await page.selectOption("#ui-lang", lang);
      for (const [w, h] of [[1100, 740], [800, 600]]) {
        await page.setViewportSize({ width: w, height: h });
        const overflow = await page.evaluate(() => document.getElementById("main").scrollWidth - document.getElementById("main").clientWidth);
        assert.ok(overflow <= 0, `${view} ${lang} ${w}: ${overflow} px sideways`);
        await page.locator(view === "graphics" ? "#lut-mark" : "#avcodec-mark").scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(artifactsDir, `settings-path-marks-${view}-${lang}-${w}x${h}.png`) });
      }
      assert.deepEqual(await axeFindings(page, `#view-${view}`), [], `${view} ${lang}`);
    }
    await page.selectOption("#ui-lang", "en");
    await page.setViewportSize({ width: 1100, height: 740 });
  };

  // The graphics view: the path as it was, a short warning beside it, no dialog.
  await go(page, "graphics");
  await page.waitForSelector("#lut-mark:not([hidden])");
  assert.equal(await page.locator("#lut-path").textContent(), gone);
  assert.equal(await mark("lut-mark").textContent(), "not found");
  assert.match(await mark("lut-mark").getAttribute("title"), /^There is no file at this path any more/);
  assert.ok(await mark("lut-mark").evaluate((e) => e.classList.contains("warn")));
  assert.equal(await page.locator("dialog").count(), 0);
  await shots("graphics");
  assert.equal(await mark("lut-mark").textContent(), "not found");

  // Another change saves the record with the missing path untouched.
  await page.locator(sel("vsync")).click();
  await fileSettles(box.home, { vsync: false, lutPath: gone });

  // The file comes back and is chosen: the mark goes; a folder is not a file; Remove clears it.
  mkdirSync(join(box.home, "luts"), { recursive: true });
  // A file by that name that is no picture is marked as such, kept, never an error.
  writeFileSync(gone, "# a colour table in some other format\n");
  await page.click("#lut-pick");
  await answerDialog(page, { path: gone });
  await page.waitForSelector("#lut-mark:text('not a PNG')");
  assert.match(await mark("lut-mark").getAttribute("title"), /not a PNG picture/);
  await fileSettles(box.home, { lutPath: gone });
  assert.equal(await page.locator("dialog").count(), 0);
  // A real PNG there now: chosen again, the mark goes.
  writeFileSync(gone, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]));
  await page.click("#lut-pick");
  await answerDialog(page, { path: gone });
  await page.waitForSelector("#lut-mark[hidden]", { state: "attached" });
  const edited = await fileSettles(box.home, { lutPath: gone });
  writeSettings(box.home, { ...edited, lutPath: join(box.home, "luts") });
  await page.reload();
  await page.waitForSelector("body[data-ready='1']");
  await go(page, "graphics");
  await page.waitForSelector("#lut-mark:text('not a file')");
  await page.click("#lut-clear");
  await page.waitForSelector("#lut-mark[hidden]", { state: "attached" });
  assert.equal(await page.locator("#lut-path").textContent(), "No LUT");
  await fileSettles(box.home, { lutPath: "" });

  // The game view: the missing library is marked, the one that is there is not.
  await go(page, "game");
  await page.waitForSelector("#avcodec-mark:not([hidden])");
  assert.equal(await mark("avcodec-mark").textContent(), "not found");
  assert.ok(await mark("avutil-mark").isHidden());
  assert.equal(await page.locator(sel("ffmpegAvcodec")).inputValue(), lib(box, "libavcodec.61.dylib"));
  await shots("game");
  // A typed path is asked about once it is stored: one that is there clears the mark, an empty
  // field has none, a missing one brings it back.
  const field = page.locator(sel("ffmpegAvcodec"));
  for (const [typed, shown] of [[lib(box, "libavutil.dylib"), null], ["", null], [lib(box, "nope.dylib"), "not found"]]) {
    await field.fill(typed);
    await field.press("Tab");
    if (shown) await page.waitForSelector(`#avcodec-mark:text('${shown}')`);
    else await page.waitForSelector("#avcodec-mark[hidden]", { state: "attached" });
  }
  await fileSettles(box.home, { ffmpegAvcodec: lib(box, "nope.dylib"), ffmpegAvutil: lib(box, "libavutil.dylib") });
  assert.equal(await page.locator("dialog").count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the disc section and the shader cache line follow the status and run their actions", async () => {
  const { box, launcher } = await served({ settings: { uiLang: "en" } });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await go(page, "game");
  assert.equal(await page.locator("#disc-path").textContent(), "No disc found");
  assert.equal(await page.locator("#disc-pill").textContent(), "not mounted");
  await page.click("#disc-mount");
  await answerDialog(page, { path: box.env.TOR_SAMPLE_IMAGE });
  await page.waitForSelector("#disc-msg:text-matches('^Mounted at ')");
  await page.waitForSelector("#disc-pill.ok");
  assert.match(await page.locator("#disc-pill").textContent(), /^BTUS40417 \d/);
  assert.match(await page.locator("#disc-image").textContent(), /^Mounted from .*Torvane2\.iso\.$/);
  assert.ok(await page.locator("#disc-eject").isVisible());
  await page.click("#disc-eject");
  assert.equal(await answerDialog(page), "Eject the disc image?");
  await page.waitForSelector("#disc-msg:text('Ejected.')");
  await page.waitForSelector("#disc-pill.warn");
  assert.match(await page.locator("#disc-image").textContent(), /^Image: .*Torvane2\.iso \(mounted on Play when needed\)\.$/);
  await page.click("#disc-auto");
  await page.waitForSelector("#disc-msg:text('No BTUS40417 disc is mounted.')");
  await page.click("#disc-folder");
  await answerDialog(page, { path: box.env.TOR_SAMPLE_DISC });
  await page.waitForSelector("#disc-pill.ok");
  assert.equal(await page.locator("#disc-msg").textContent(), "");
  assert.equal(await page.locator("#play-hdd").textContent(), "The first start installs the game's HDD data here (~354 MB).");

  // The shader cache: a few files in the play folder's cache, cleared by the button.
  const cacheDir = join(dataDir(box.home), "shadercache");
  mkdirSync(cacheDir, { recursive: true });
  writeFileSync(join(cacheDir, "a.bin"), Buffer.alloc(2048));
  await go(page, "performance");
  await page.waitForSelector("#sc-info:text-matches('^2.0 KB in 1 file')");
  await page.click("#sc-clear");
  await page.waitForSelector("#sc-info:text-matches('— cleared$')");
  assert.match(await page.locator("#sc-info").textContent(), /^0 B in 0 file\(s\) · .*shadercache — cleared$/);
  assert.ok(await page.locator("#sc-clear").isDisabled());
  await page.locator(sel("shaderCache")).click();
  await page.waitForSelector("#sc-info:text('Off.')");
  assert.deepEqual(errors, []);
  await page.close();
});

test("both languages, small windows, axe-core and the cost of switching views", async () => {
  const { box, launcher } = await served({ settings: { uiLang: "en" }, packs: true });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  for (const lang of ["en", "pt-BR"]) {
    await page.selectOption("#ui-lang", lang);
    for (const size of [{ width: 1100, height: 740 }, { width: 800, height: 600 }]) {
      await page.setViewportSize(size);
      for (const v of VIEWS) {
        await go(page, v.name);
        if (v.name === "graphics") await page.waitForFunction(() => document.querySelectorAll("#mods-list .mod-row").length === 2);
        // No text equal to a key: keys are dotted lower-camel words.
        const raw = await page.locator(v.root).evaluate((root) => {
          const out = [];
          const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          while (walk.nextNode()) {
            const s = walk.currentNode.textContent.trim();
            if (/^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9-]+)+$/.test(s)) out.push(s);
          }
          for (const e of root.querySelectorAll("[placeholder], [title], [aria-label]"))
            for (const a of ["placeholder", "title", "aria-label"]) {
              const s = e.getAttribute(a);
              if (s && /^[a-z][a-zA-Z0-9]*(\.[a-zA-Z0-9-]+)+$/.test(s)) out.push(s);
            }
          return out;
        });
        assert.deepEqual(raw, [], `${lang} ${v.name}`);
        const overflow = await page.evaluate(() => {
          const main = document.getElementById("main");
          return main.scrollWidth - main.clientWidth;
        });
        assert.ok(overflow <= 0, `${lang} ${v.name} at ${size.width}: ${overflow} px sideways`);
        if (size.width === 1100) assert.deepEqual(await axeFindings(page, v.root), [], `${lang} ${v.name}`);
        await fullShot(page, join(artifactsDir, `settings-${v.name}-${lang}-${size.width}.png`));
      }
    }
  }
  // The sidebar's hints and the version line reach the contrast bar too.
  assert.deepEqual(await axeFindings(page, "#sidebar"), []);
  await page.setViewportSize({ width: 1100, height: 740 });

  // Keyboard alone: Tab reaches a switch of the performance view and Space turns it.
  await go(page, "performance");
  await page.locator(sel("bindChangedOnly")).focus();
  await page.keyboard.press("Space");
  assert.equal(await page.locator(sel("bindChangedOnly")).isChecked(), false);
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.bind), "zeta16Gpu");

  // A status refresh renders the visible view only: on the game view, a play-folder change
  // refreshes the status and the hidden graphics view is not touched.
  await go(page, "game");
  await page.evaluate(() => {
    window.__hiddenMutations = 0;
    for (const id of ["view-graphics", "view-performance", "control-options", "tab-env"])
      // The saved indicator's chip in every page head is the frame's, not the view's.
      new MutationObserver((m) => (window.__hiddenMutations += m.filter((x) => !x.target.closest?.(".autosave-chip")).length)).observe(document.getElementById(id), {
        subtree: true, childList: true, characterData: true, attributes: true,
      });
  });
  const status = page.waitForResponse((r) => r.url().includes("/invoke/get_status"));
  await page.locator(sel("playDir")).fill(join(box.home, "elsewhere"));
  await page.locator(sel("playDir")).blur();
  await status;
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__hiddenMutations), 0);
  assert.deepEqual(errors, []);
  await page.close();
});
