// How long the page's own work takes in Chromium against the launcher's browser shell, in a
// sandbox home with the stand-ins: the first render after get_status, view switches, the saves
// panel with full trees, the game log under a flood, 100 reports, and the pad loop per frame.
// These are figures, not checks: the functional browser tests never time anything.
//
// Each row prints the median with its spread (lowest–highest) over the runs. Where the same run
// has a peer, the row gives the ratio to it: a frame under the log flood against an idle frame of
// the same page, a render against the frame budget the browser keeps (the idle frame).
//
//     TOR_LAUNCHER=build/release/torvane2-launcher node scripts/measure-page.mjs [runs]
import { appendFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  launchBrowser, launcherPath, openPage, sandbox, startLauncher, stopLauncher, WAIT, writeSettings,
} from "../ui/tests/support.mjs";

const runs = Number(process.argv[2] ?? 7);
if (!launcherPath) {
  console.error("TOR_LAUNCHER names the launcher executable");
  process.exit(2);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs, digits = 2) =>
  `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}–${Math.max(...xs).toFixed(digits)})`;
function row(name, xs, peer = null, peerName = "") {
  let line = `${name.padEnd(46)} ${spread(xs).padStart(26)} ms  n=${String(xs.length).padEnd(4)}`;
  if (peer) line += ` ${peerName} ${spread(peer).padStart(24)} ms  ratio ${(median(xs) / median(peer)).toFixed(2)}x`;
  console.log(line);
}

// Idle frame intervals of a page: the browser's own frame, the peer of everything drawn in it.
const idleFrames = (page, n = 120) => page.evaluate((n) => new Promise((done) => {
  const out = [];
  let last = performance.now();
  const tick = (now) => {
    out.push(now - last);
    last = now;
    if (out.length < n) requestAnimationFrame(tick);
    else done(out.slice(2));
  };
  requestAnimationFrame(tick);
}), n);

const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");
const boxes = [];
const launchers = [];
async function serve(settings, prepare) {
  const box = sandbox();
  boxes.push(box);
  if (prepare) prepare(box.home, box);
  writeSettings(box.home, typeof settings === "function" ? settings(box) : settings);
  const launcher = await startLauncher(box.env);
  launchers.push(launcher);
  return { box, launcher };
}

const browser = await launchBrowser();
try {
  console.log(`page figures in Chromium, ${runs} runs (launcher ${launcherPath})`);

  // ---- First render and view switches ----
  {
    const { launcher } = await serve({ uiLang: "en" });
    const { page } = await openPage(browser, launcher.url);
    const idle = await idleFrames(page);
    const first = [];
    for (let i = 0; i < runs; i++) {
      await page.reload();
      await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
      first.push(Number(await page.locator("body").getAttribute("data-render-ms")));
    }
    row("first render after get_status", first, idle, "idle frame");
    const switches = [];
    for (let round = 0; round < runs; round++)
      for (const v of ["graphics", "performance", "game", "controls", "home"]) {
        await page.click(`.nav[data-view=${v}]`);
        switches.push(await page.evaluate(() => window.__launcherPage.page.viewMs));
      }
    row("view switch (5 views)", switches, idle, "idle frame");
    const firstViews = [];
    for (let i = 0; i < runs; i++)
      for (const v of ["graphics", "performance", "game", "controls"]) {
        await page.reload();
        await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
        await page.click(`.nav[data-view=${v}]`);
        firstViews.push(await page.evaluate(() => window.__launcherPage.page.viewMs));
      }
    row("first render of a view after a load", firstViews, idle, "idle frame");

    // 100 reports with their analyses, drawn by the diagnostics tab.
    await page.click(".nav[data-view=advanced]");
    await page.click(".tab[data-tab=diagnostics]");
    await page.waitForSelector("#tab-diagnostics.active");
    const times = await page.evaluate((n) => {
      const top = Array.from({ length: 10 }, (_, i) => ({ severity: i % 2 ? "warning" : "error", title: `issue ${i}`, count: i + 1, firstLine: 10 * i }));
      window.__reports.list = Array.from({ length: 100 }, (_, i) => ({
        dir: `/tmp/sessions/${i}`, id: `20260101-1200${String(i % 60).padStart(2, "0")}-${i}`, live: false, debug: true,
        captures: i % 4, pending: false, passes: 3, bytes: 1 << 20, logBytes: 1 << 18, duration: 60 + i,
        exit: i % 3 ? "code=0" : "signal=11", stopped: false, crashReport: i % 7 === 0, zip: null, zipBytes: 0,
        triage: { errors: i, warnings: 2 * i, lines: 1000, fpsAvg: 58.3, fpsMin: 12, stale: i % 5 === 0, md: "", top },
      }));
      const out = [];
      for (let i = 0; i < n; i++) {
        window.__reports.render();
        document.getElementById("report-list").getBoundingClientRect();
        out.push(window.__reports.listMs);
      }
      return out;
    }, Math.max(runs, 11));
    row("100 reports: list render", times, idle, "idle frame");
    await page.close();
  }

  // ---- The saves panel with full trees (slots without PARAM.SFO or icons, and backups) ----
  {
    const N = 100;
    const { launcher } = await serve({ uiLang: "en" }, (home) => {
      const port = join(dataDir(home), "dev_hdd0/home/00000001/savedata");
      const rpcs3 = join(home, "Library/Application Support/rpcs3/dev_hdd0/home/00000001/savedata");
      for (let i = 0; i < N; i++) {
        const name = `BTUS40417-S${String(i).padStart(3, "0")}`;
        for (const tree of [port, rpcs3]) {
          mkdirSync(join(tree, name), { recursive: true });
          writeFileSync(join(tree, name, "DATA.BIN"), `d${i}`);
        }
        const id = `20251009-${String(i).padStart(6, "0")}-port-manual`;
        mkdirSync(join(dataDir(home), "save-backups", id, "savedata"), { recursive: true });
        writeFileSync(join(dataDir(home), "save-backups", id, "backup.json"), JSON.stringify({
          id, created: 1760000000 + i * 60, reason: "manual", side: "port", user: "", slots: [name],
          titles: { [name]: `Port chapter ${i}` }, bytes: 4096 + i, digest: "0123456789abcdef",
        }));
      }
    });
    const { page } = await openPage(browser, launcher.url);
    await page.click(".nav[data-view=game]");
    await page.waitForFunction((n) => document.querySelectorAll("#saves-port li.slot-card").length >= n, N, { timeout: WAIT });
    const idle = await idleFrames(page);
    const times = [];
    for (let i = 0; i < runs; i++) {
      const n = await page.evaluate(() => window.__savesPanel.loads);
      await page.click("#saves-refresh");
      await page.waitForFunction((n) => window.__savesPanel.loads > n, n, { timeout: WAIT });
      times.push(await page.evaluate(() => window.__savesPanel.renders.at(-1)));
    }
    row(`saves panel render (${N}+${N} slots, ${N} backups)`, times, idle, "idle frame");
    await page.close();
  }

  // ---- The game log under a flood of 10,000 lines a second ----
  {
    const { launcher, box } = await serve((b) => ({ uiLang: "en", playDir: join(b.home, "play") }), (home) => {
      mkdirSync(join(home, "play"), { recursive: true });
      writeFileSync(join(home, "play", "last.log"), "[    0.00] start\n");
    });
    const { page } = await openPage(browser, launcher.url);
    await page.click(".nav[data-view=advanced]");
    await page.click(".tab[data-tab=log]");
    await page.waitForFunction(() => /lines shown/.test(document.getElementById("glog-state").textContent), null, { timeout: WAIT });
    const idle = await idleFrames(page);
    const path = join(box.home, "play", "last.log");
    await page.evaluate(() => {
      window.__frames = [];
      let last = performance.now();
      const tick = (now) => {
        window.__frames.push(now - last);
        last = now;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      window.__renderTimes = [];
      const state = window.__gameLog;
      let seen = state.renders;
      setInterval(() => {
        if (state.renders !== seen) {
          seen = state.renders;
          window.__renderTimes.push(state.renderMs);
        }
      }, 50);
    });
    const total = 60000;
    const startedAt = Date.now();
    let n = 0;
    while (n < total) {
      const due = Math.min(total, Math.ceil((Date.now() - startedAt) * 10) + 100);
      const batch = [];
      for (; n < due; n++) batch.push(`[${n}] [ppu] ${n % 97 === 0 ? "error: sys_fs_open failed" : "frame presented ok"}`);
      if (batch.length) appendFileSync(path, batch.join("\n") + "\n");
      await new Promise((r) => setTimeout(r, 10));
    }
    const rate = n / ((Date.now() - startedAt) / 1000);
    await page.waitForFunction((last) => window.__gameLog.shown.at(-1)?.startsWith(`[${last}] `), n - 1, { timeout: WAIT });
    const { frames, renders } = await page.evaluate(() => ({ frames: window.__frames.slice(2), renders: window.__renderTimes }));
    console.log(`    game log flood written at ${Math.round(rate)} lines/s`);
    row("game log: render under the flood", renders, idle, "idle frame");
    row("game log: frame interval under the flood", frames, idle, "idle frame");
    await page.close();
  }

  // ---- The pad loop with a controller connected ----
  {
    const { launcher } = await serve({ uiLang: "en" });
    const page = await browser.newPage({ viewport: { width: 1100, height: 740 } });
    await page.addInitScript(() => {
      const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
      const pad = { id: "Scripted Pad (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)", index: 0, connected: true,
        mapping: "standard", timestamp: 0, axes: [0, 0, 0, 0], buttons };
      window.__pad = pad;
      Object.defineProperty(Navigator.prototype, "getGamepads", { configurable: true, value: () => [pad, null, null, null] });
      window.__frames = [];
      const raf = window.requestAnimationFrame.bind(window);
      window.__raf = raf;
      window.requestAnimationFrame = (cb) => raf((ts) => {
        const t0 = performance.now();
        try {
          cb(ts);
        } finally {
          window.__frames.push(performance.now() - t0);
        }
      });
    });
    await page.goto(launcher.url);
    await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
    await page.click(".nav[data-view=controls]");
    await page.waitForFunction(() => !document.getElementById("pad-state").textContent.startsWith("No controller"), null, { timeout: WAIT });
    await page.evaluate(() => (window.__frames.length = 0));
    for (let i = 0; i < 6 * runs; i++) {
      await page.evaluate((i) => {
        window.__pad.axes = [Math.sin(i), Math.cos(i), -Math.sin(i), 0];
        window.__pad.buttons[3].pressed = i % 2 === 0;
        window.__pad.timestamp++;
      }, i);
      await page.evaluate(() => new Promise((r) => {
        let left = 20;
        const step = () => (--left > 0 ? window.__raf(step) : r());
        window.__raf(step);
      }));
    }
    const times = await page.evaluate(() => window.__frames.slice());
    const sorted = [...times].sort((a, b) => a - b);
    row("pad loop: script time per frame", times);
    console.log(`    pad loop: 95th percentile ${sorted[Math.floor(sorted.length * 0.95)].toFixed(3)} ms`);
    await page.close();
  }
} finally {
  await browser.close();
  for (const l of launchers) await stopLauncher(l);
  for (const b of boxes) b.cleanup();
}
