#!/usr/bin/env node
// The page's load as a user meets it, in Chromium: the launcher's browser shell in a sandbox home,
// the page loaded N times fresh (a new browser context each, so nothing is cached) and N times as a
// reload of an open page. Prints medians, with their spread, of navigation start to ready (the
// page's first status drawn: body[data-ready=1]), to first contentful paint, and the bytes
// transferred for the four assets; for comparison the same four files served by `python3 -m http.server`, where only a
// paint can be timed (its page has no back end to become ready with). Runs alternate, the machine
// is shared: the ratios are the figures that hold.
//   scripts/measure-page-load.mjs [path/to/torvane2-launcher] [N, default 15]
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const launcher = resolve(process.argv[2] ||
  [join(root, "build/release/torvane2-launcher"), join(root, "build/debug/torvane2-launcher")]
    .find((p) => existsSync(p)) || "");
const runs = Number(process.argv[3] || 15);
if (!existsSync(launcher)) {
  console.error("no launcher built: pass its path");
  process.exit(2);
}
const build = dirname(launcher);
process.env.TOR_LAUNCHER = launcher;
process.env.TOR_SANDBOX ??= join(build, "tests", "torvane_sandbox");
const { launchBrowser, sandbox, startLauncher, stopLauncher } = await import(
  join(root, "ui/tests/support.mjs"));

const ASSETS = ["/", "/index.html", "/app.js", "/style.css", "/oswald.woff2"];

// Set before any of the page's own scripts run: the moment the ready mark appears, on the page's
// clock (whose zero is the navigation's start). It and the first contentful paint are told on the
// console, so the measurement waits for them without evaluating anything in the page while it
// loads: Playwright's first evaluation compiles its own injected script on the page's main thread
// (several milliseconds, in the middle of our start-up and after the static page's paint).
function watchReady() {
  const tell = (what) => console.debug(`__measure:${what}`);
  const mark = () => {
    if (window.__readyAt === undefined && document.body?.dataset.ready === "1") {
      window.__readyAt = performance.now();
      tell("ready");
    }
  };
  new MutationObserver(mark).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-ready"] });
  new PerformanceObserver((list) => {
    if (list.getEntriesByName("first-contentful-paint").length) tell("paint");
  }).observe({ type: "paint", buffered: true });
}

// What the page's watcher has told on the console since the last reset, and a wait for one of it.
function told(page) {
  let seen = new Set();
  const waiting = [];
  page.on("console", (m) => {
    const text = m.text();
    if (!text.startsWith("__measure:")) return;
    seen.add(text.slice("__measure:".length));
    for (const w of waiting.splice(0)) if (seen.has(w.what)) w.done(); else waiting.push(w);
  });
  return {
    reset: () => { seen = new Set(); },
    until: (what) => seen.has(what) ? Promise.resolve() : new Promise((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`the page never told "${what}"`)), 20000);
      waiting.push({ what, done: () => { clearTimeout(timer); ok(); } });
    }),
  };
}

// Bytes on the wire, head and body, per asset, as the browser's network layer counts them. (The
// page's own timing entries round every 304 to a fixed size and report a revalidated document as
// its cached 200.)
async function wireBytes(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  const urls = new Map();
  const done = {};
  cdp.on("Network.requestWillBeSent", (e) => urls.set(e.requestId, new URL(e.request.url).pathname));
  cdp.on("Network.loadingFinished", (e) => {
    const path = urls.get(e.requestId);
    if (ASSETS.includes(path)) done[path] = e.encodedDataLength;
  });
  return {
    reset: () => { for (const k of Object.keys(done)) delete done[k]; },
    // The four assets (the document under its one name), once all have arrived.
    async take() {
      for (let i = 0; i < 200 && Object.keys(done).length < 4; i++) await new Promise((r) => setTimeout(r, 10));
      return { ...done };
    },
  };
}

// Waits until the page's commands have all been answered (the event stream aside): what a load
// starts after it is ready (prerequisite and update checks) must not run into the next load.
function settled(page) {
  const open = new Set();
  const track = (r) => !new URL(r.url()).pathname.startsWith("/events") && open.add(r);
  page.on("request", track);
  page.on("requestfinished", (r) => open.delete(r));
  page.on("requestfailed", (r) => open.delete(r));
  return async () => {
    for (let quiet = 0, i = 0; quiet < 5 && i < 1000; i++) {
      quiet = open.size ? 0 : quiet + 1;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
}

async function figures(page, ready, wire, tell) {
  if (ready) await tell.until("ready");
  else await page.waitForLoadState("load");
  // A paint entry is written a frame after the paint itself.
  await tell.until("paint");
  const f = await page.evaluate(() => {
    const at = (path) => performance.getEntriesByType("resource").find((e) => new URL(e.name).pathname === path);
    const settings = at("/invoke/get_settings"), status = at("/invoke/get_status");
    return {
      ready: window.__readyAt,
      paint: performance.getEntriesByName("first-contentful-paint")[0].startTime,
      // Where a fresh load's time goes: the script's first command, and the status it waits for.
      settingsSent: settings?.startTime,
      statusSent: status?.startTime,
      statusTook: status ? status.responseEnd - status.startTime : undefined,
    };
  });
  f.perAsset = await wire.take();
  f.bytes = Object.values(f.perAsset).reduce((a, b) => a + b, 0);
  return f;
}

// A new browser context (nothing cached) with one page watched for its ready mark, its bytes on
// the wire and its outstanding commands.
async function openWatched(browser) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 740 } });
  await context.addInitScript(watchReady);
  const page = await context.newPage();
  const wire = await wireBytes(context, page);
  return { context, page, wire, tell: told(page), idle: settled(page) };
}

async function freshLoad(browser, url, ready) {
  const { context, page, wire, tell, idle } = await openWatched(browser);
  await page.goto(url);
  const f = await figures(page, ready, wire, tell);
  await idle();
  await context.close();
  return f;
}

// Python's static server on a folder holding the four files the launcher compiles in.
function staticPeer() {
  const dir = mkdtempSync(join(tmpdir(), "tor-page-peer-"));
  for (const [name, from] of [
    ["index.html", join(root, "ui/index.html")],
    ["app.js", join(build, "ui/app.js")],
    ["style.css", join(root, "ui/style.css")],
    ["oswald.woff2", join(root, "ui/node_modules/@fontsource-variable/oswald/files/oswald-latin-wght-normal.woff2")],
  ])
    copyFileSync(from, join(dir, name));
  const child = spawn("python3", ["-m", "http.server", "0", "--bind", "127.0.0.1", "-d", dir],
    { stdio: ["ignore", "pipe", "ignore"] });
  return new Promise((ok, fail) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/port (\d+)/);
      if (m) ok({ url: `http://127.0.0.1:${m[1]}/index.html`, stop: () => { child.kill(); rmSync(dir, { recursive: true, force: true }); } });
    });
    child.on("exit", (code) => fail(new Error(`python3 -m http.server exited with ${code}`)));
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The median of each list with its spread (lowest–highest), and the ratio of the medians.
function row(name, now, peer, unit, target) {
  const f = (xs) =>
    `${median(xs).toFixed(1)} (${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)})`.padStart(22);
  const ratio = (median(now) / median(peer)).toFixed(2).padStart(6);
  console.log(`${name.padEnd(44)} ${f(now)} ${unit.padEnd(2)} peer ${f(peer)} ${unit.padEnd(2)} ` +
    `ratio ${ratio}x  (${target})`);
}

const box = sandbox();
// The page checks for updates once it is ready: that check must reach nothing beyond this
// machine (a closed loopback port answers at once), or the network's mood joins the figures.
const nowhere = "http://127.0.0.1:9";
const served = await startLauncher({
  ...box.env, TOR_RELEASES_API: nowhere,
  http_proxy: nowhere, https_proxy: nowhere, HTTP_PROXY: nowhere, HTTPS_PROXY: nowhere,
});
const peer = await staticPeer();
const browser = await launchBrowser();
try {
  // One of each first: the browser's first page pays for starting its renderer.
  await freshLoad(browser, served.url, true);
  await freshLoad(browser, peer.url, false);

  const fresh = [], peerFresh = [], reloads = [];
  for (let i = 0; i < runs; i++) {
    fresh.push(await freshLoad(browser, served.url, true));
    peerFresh.push(await freshLoad(browser, peer.url, false));
  }
  // Reloads of an open page, ours and the static peer's: the browser's renderer is warm, so this
  // is where the page's own start-up shows most plainly.
  async function reloadsOf(url, ready) {
    const out = [];
    const { context, page, wire, tell, idle } = await openWatched(browser);
    await page.goto(url);
    await figures(page, ready, wire, tell);
    for (let i = 0; i < runs; i++) {
      await idle();
      wire.reset();
      tell.reset();
      await page.reload();
      out.push(await figures(page, ready, wire, tell));
    }
    await context.close();
    return out;
  }
  reloads.push(...await reloadsOf(served.url, true));
  const peerReloads = await reloadsOf(peer.url, false);

  const pick = (list, key) => median(list.map((f) => f[key]));
  const all = (list, key) => list.map((f) => f[key]);
  console.log(`page load in Chromium, ${runs} runs each, medians (launcher ${launcher})`);
  row("fresh load: navigation to ready", all(fresh, "ready"), all(peerFresh, "paint"), "ms",
    "peer: static first paint; target <= 1.5x");
  row("fresh load: navigation to first paint", all(fresh, "paint"), all(peerFresh, "paint"), "ms",
    "peer: static first paint");
  row("fresh load: bytes transferred", all(fresh, "bytes"), all(peerFresh, "bytes"), "B",
    "gzip at build time vs plain files");
  row("reload: navigation to ready", all(reloads, "ready"), all(fresh, "ready"), "ms",
    "peer: our fresh load; a reload costs nothing");
  row("reload: navigation to ready (vs static)", all(reloads, "ready"), all(peerReloads, "paint"),
    "ms", "peer: a static page's reload, first paint");
  row("reload: bytes transferred", all(reloads, "bytes"), all(fresh, "bytes"), "B",
    "peer: our fresh load; 304s carry no body");
  console.log(`    fresh load, medians: get_settings sent at ${pick(fresh, "settingsSent").toFixed(1)} ms, ` +
    `get_status sent at ${pick(fresh, "statusSent").toFixed(1)} ms and answered in ${pick(fresh, "statusTook").toFixed(1)} ms`);
  const per = (f) => Object.entries(f.perAsset).map(([k, v]) => `${k} ${v}`).join(", ");
  console.log(`    bytes per asset, fresh: ${per(fresh.at(-1))}`);
  console.log(`    bytes per asset, reload: ${per(reloads.at(-1))}`);
} finally {
  await browser.close();
  await stopLauncher(served);
  peer.stop();
  box.cleanup();
}
