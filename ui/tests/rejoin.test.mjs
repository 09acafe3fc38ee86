// Nothing the player sees goes stale: the event stream stays well-formed however long it idles,
// and whenever it breaks (cut by the launcher at the worst moment: as a game ends, as a rebuild
// is cancelled, at every job line) the page reads the state again and shows it as it is; a page
// reloaded, or opened in a second tab, while an install runs takes the install up where it stands
// and follows it to its end, its log whole and without a line twice.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerDialog, browserSuite, openPage, putBuild, startRun, WAIT } from "./support.mjs";

const suite = browserSuite();

const served = (options) => suite.served(options);

const text = (page, sel) => page.locator(sel).textContent();

// A built stand-in port: the game's executables and its decrypted executable.
const builtPort = (box) => putBuild(box, box.env.TOR_SOURCES_URL);

// A command called as the page calls it.
async function invoke(launcher, command, args = {}) {
  const url = new URL(launcher.url);
  const res = await fetch(new URL(`/invoke/${command}`, url), {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Launcher-Token": url.searchParams.get("token") },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  assert.ok(body.ok, `${command}: ${body.error}`);
  return body.value;
}

// Reads /events over a raw socket and takes the chunked body apart byte by byte, refusing anything
// but chunk-size line, that many bytes, CRLF: the framing Chromium checks.
function strictStream(launcher) {
  const url = new URL(launcher.url);
  const state = { head: "", body: "", error: null, closed: false, waiters: [] };
  let phase = "head";
  let size = "";
  let left = 0;
  const fail = (why) => {
    state.error ??= why;
    socket.destroy();
  };
  const wake = () => {
    for (const w of [...state.waiters]) w();
  };
  const step = (c) => {
    switch (phase) {
      case "head":
        state.head += c;
        if (state.head.endsWith("\r\n\r\n")) phase = "size";
        return;
      case "size":
        if (/[0-9a-fA-F]/.test(c)) size += c;
        else if (c === "\r" && size) phase = "size-lf";
        else fail(`no chunk size at ${JSON.stringify(c)} after ${JSON.stringify(state.body.slice(-40))}`);
        return;
      case "size-lf":
        if (c !== "\n") return fail("no LF after the chunk size");
        left = parseInt(size, 16);
        size = "";
        phase = left === 0 ? "end" : "data";
        return;
      case "data":
        state.body += c;
        if (--left === 0) phase = "data-cr";
        return;
      case "data-cr":
        if (c !== "\r") return fail(`the chunk is longer than its size: ${JSON.stringify(state.body.slice(-40))}`);
        phase = "data-lf";
        return;
      case "data-lf":
        if (c !== "\n") return fail("no LF after a chunk");
        phase = "size";
        return;
      default:
        return fail("bytes after the last chunk");
    }
  };
  const socket = connect(Number(url.port), url.hostname, () => {
    socket.write(`GET /events?token=${url.searchParams.get("token")} HTTP/1.1\r\nHost: ${url.host}\r\n\r\n`);
  });
  socket.setEncoding("latin1");
  socket.on("data", (chunk) => {
    for (const c of chunk) if (!state.error) step(c);
    wake();
  });
  socket.on("close", () => {
    state.closed = true;
    wake();
  });
  socket.on("error", () => {});
  // Resolves once `pred(body)` holds; fails on a framing error or a closed stream.
  state.until = (pred, what) =>
    new Promise((resolve, reject) => {
      const check = () => {
        if (state.error) return reject(new Error(`${what}: ${state.error}`));
        if (pred(state.body)) return resolve();
        if (state.closed) return reject(new Error(`${what}: the stream closed`));
        return false;
      };
      if (check() === false) state.waiters.push(check);
    });
  state.close = () => socket.destroy();
  return state;
}

const count = (s, what) => s.split(what).length - 1;


// Waits (on the page's state) until the page has connected its event stream again and read the
// state after it; returns how long that reading took.
async function afterReconnect(page, connectionsBefore) {
  await page.waitForFunction(
    (n) => window.__launcherPage.events.connections > n && window.__launcherPage.jobs.resyncs > 0 &&
      window.__launcherPage.jobs.resyncMs > 0,
    connectionsBefore, { timeout: WAIT });
}

test("the event stream stays well-formed over three keep-alive periods, and the page keeps it", async () => {
  const { launcher } = await served({ settings: { uiLang: "en" }, env: { TOR_EVENTS_KEEPALIVE_MS: "300" } });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  const broken = [];
  page.on("console", (m) => m.type() === "error" && broken.push(m.text()));
  page.on("requestfailed", (r) => broken.push(`${r.url()}: ${r.failure()?.errorText}`));
  const stream = strictStream(launcher);
  try {
    await stream.until((b) => count(b, ": keep-alive\n\n") >= 3, "three keep-alives");
    // An event between keep-alives (a saves operation's end), then three more periods.
    await invoke(launcher, "saves_delete_backup", { id: "none-such" }).catch(() => {});
    await stream.until((b) => b.includes("event: saves-exit\n"), "the event");
    await stream.until((b) => count(b, ": keep-alive\n\n") >= 6, "six keep-alives");
    assert.match(stream.head, /^HTTP\/1\.1 200 OK\r\n/);
    assert.match(stream.head, /Transfer-Encoding: chunked/);
    assert.ok(stream.body.startsWith(": connected\n\n"), stream.body.slice(0, 80));
    // Chromium's reader took the same bytes for as long: still on its first connection.
    assert.equal(await page.evaluate(() => window.__launcherPage.events.connections), 1);
    assert.deepEqual(broken, []);
  } finally {
    stream.close();
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test("the page document forbids framing, referrers, storing and foreign scripts; the files stay cacheable", async () => {
  const { launcher } = await served({ settings: { uiLang: "en" } });
  const doc = await fetch(launcher.url);
  assert.equal(doc.status, 200);
  const csp = doc.headers.get("content-security-policy") ?? "";
  for (const rule of ["default-src 'none'", "script-src 'self'", "connect-src 'self'", "frame-ancestors 'none'"])
    assert.ok(csp.includes(rule), `${rule} in ${csp}`);
  assert.equal(doc.headers.get("x-frame-options"), "DENY");
  assert.equal(doc.headers.get("referrer-policy"), "no-referrer");
  assert.equal(doc.headers.get("cache-control"), "no-store");
  const js = await fetch(new URL("/app.js", launcher.url));
  assert.equal(js.headers.get("cache-control"), "no-cache");
  const tag = js.headers.get("etag");
  assert.ok(tag);
  const again = await fetch(new URL("/app.js", launcher.url), { headers: { "If-None-Match": tag } });
  assert.equal(again.status, 304);

  // The page runs whole under its own policy: its script, style sheet, font, pictures and event
  // stream, with nothing refused.
  const refused = [];
  const page = await suite.browser.newPage();
  page.on("console", (m) => /Content Security Policy/i.test(m.text()) && refused.push(m.text()));
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(launcher.url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
  await page.waitForFunction(() => window.__launcherPage.events.connections === 1, null, { timeout: WAIT });
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("h1, h2")).fontFamily.includes("Oswald")), true);
  await page.evaluate(() => document.fonts.ready);
  assert.equal(await page.evaluate(() => document.fonts.check('500 16px "Oswald"')), true);
  assert.deepEqual(refused, []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a page reloaded at step 3 of an install, and a second tab, take it up and follow it to its end", async () => {
  const gate = join(tmpdir(), `tor-rejoin-gate-${process.pid}-${Date.now()}`);
  const { launcher } = await served({
    settings: (box) => ({ uiLang: "en", discImage: box.env.TOR_SAMPLE_IMAGE }),
    env: { TOR_STANDIN_WAIT_AT: "toolkit", TOR_STANDIN_GATE: gate, TOR_STANDIN_COUNTERS: "4" },
  });
  try {
    const { page, errors } = await openPage(suite.browser, launcher.url);
    await page.click("#inst-start");
    await answerDialog(page);
    const atStep3 = (p) => p.waitForFunction(() =>
      /^step 3 of 9 · \d+%/.test(document.getElementById("inst-progress").textContent) &&
      window.__launcherPage.page.tracker.lines().some((l) => l.startsWith("toolkit: waiting")),
    null, { timeout: 120000 });
    await atStep3(page);
    const percent = async (p) => Number((await text(p, "#inst-progress")).match(/· (\d+)%/)[1]);
    const before = await percent(page);
    assert.ok(before > 0, `${before} %`);

    // What a page that joins now must show.
    const check = async (p, label) => {
      await atStep3(p);
      assert.equal(await text(p, "#inst-stage"), "Setting up the toolkit", label);
      assert.equal(await text(p, "#inst-pill"), "installing", label);
      assert.ok((await percent(p)) >= before, `${label}: ${await percent(p)} % after ${before} %`);
      assert.equal(await p.evaluate(() => window.__launcherPage.page.tracker.kind), "install", label);
      await p.click(".nav[data-view=advanced]");
      await p.click(".tab[data-tab=install]");
      const log = await text(p, "#run-log");
      for (const line of ["==> sources (the port, from GitHub)", "==> toolkit", "==> [1/4] toolkit part 1", "toolkit: waiting for"])
        assert.ok(log.includes(line), `${label}: ${line} in the log`);
      assert.match(await text(p, "#run-steplist"), /Toolkit · running/, label);
      await p.click(".nav[data-view=home]");
    };
    await page.reload();
    await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
    await check(page, "reloaded");
    const second = await openPage(suite.browser, launcher.url);
    await check(second.page, "second tab");

    // Let the install go on: both follow it to its end.
    writeFileSync(gate, "");
    for (const p of [page, second.page]) {
      await p.waitForSelector("#inst-msg:text('Installed! Press Play.')", { timeout: 120000 });
      assert.equal(await text(p, "#inst-pill"), "installed");
    }
    // Each page's log is the job's, whole, each line once and in order.
    const jobs = await invoke(launcher, "get_jobs");
    assert.equal(jobs.build.firstSeq, 1, "the whole install fits the kept tail");
    for (const p of [page, second.page]) {
      const lines = await p.evaluate(() => window.__launcherPage.page.tracker.lines());
      assert.deepEqual(lines, jobs.build.lines.map((l) => l.replace(/\x1b\[[0-9;]*[A-Za-z]/g, "")));
    }
    assert.deepEqual(errors, []);
    assert.deepEqual(second.errors, []);
    await second.page.close();
    await page.close();
  } finally {
    rmSync(gate, { force: true });
  }
});

test("a stream cut at every job line still gives the whole log once", async () => {
  const gate = join(tmpdir(), `tor-storm-gate-${process.pid}-${Date.now()}`);
  const { launcher } = await served({
    settings: (b) => ({ uiLang: "en", portDir: builtPort(b), rebuildSteps: ["spu"] }),
    env: { TOR_TEST_CUT_STREAMS_ON: "rebuild-line", TOR_STANDIN_WAIT_AT: "spu", TOR_STANDIN_GATE: gate, TOR_STANDIN_COUNTERS: "30" },
  });
  try {
    const { page, errors } = await openPage(suite.browser, launcher.url);
    await page.click(".nav[data-view=advanced]");
    await page.click(".tab[data-tab=install]");
    await startRun(page);
    await page.waitForFunction(() => window.__launcherPage.page.tracker.lines().some((l) => l.startsWith("spu: waiting")),
      null, { timeout: 60000 });
    // The lines so far came by reading the job again after each cut, never live.
    assert.ok((await page.evaluate(() => window.__launcherPage.events.connections)) >= 2);
    writeFileSync(gate, "");
    await page.waitForSelector("#install-msg:text('Done. The builds are ready: press Play on Home.')", { timeout: 60000 });
    const jobs = await invoke(launcher, "get_jobs");
    assert.equal(jobs.build.firstSeq, 1);
    const lines = await page.evaluate(() => window.__launcherPage.page.tracker.lines());
    assert.deepEqual(lines, jobs.build.lines);
    assert.equal(count(lines.join("\n"), "==> [30/30] spu part 30"), 1);
    assert.ok(launcher.log.text.includes("event stream(s) cut at rebuild-line"), launcher.log.text);
    assert.ok(await page.locator("#run-cancel").isHidden());
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    rmSync(gate, { force: true });
  }
});

test("a stream cut exactly as the game ends: after reconnecting the page shows Play", async () => {
  const { launcher } = await served({
    settings: (b) => ({ uiLang: "en", portDir: builtPort(b), discPath: b.env.TOR_SAMPLE_DISC }),
    env: { TOR_TEST_CUT_STREAMS_ON: "game-exit" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  await page.click("#btn-play");
  await page.waitForSelector("#btn-play-text:text('Stop')", { timeout: WAIT });
  assert.equal(await text(page, "#home-pill"), "Running");
  const connections = await page.evaluate(() => window.__launcherPage.events.connections);
  await page.click("#btn-play");
  await afterReconnect(page, connections);
  await page.waitForSelector("#btn-play-text:text('Play')", { timeout: WAIT });
  assert.ok(await page.locator("#home-pill").isHidden());
  assert.ok(launcher.log.text.includes("event stream(s) cut at game-exit"), launcher.log.text);
  // The state was read again (afterReconnect waits for that); how long it took is only told.
  console.log(`the state was read again in ${(await page.evaluate(() => window.__launcherPage.jobs.resyncMs)).toFixed(1)} ms`);
  // The saves panel is free again too.
  await page.click(".nav[data-view=game]");
  await page.waitForSelector("#saves-running", { state: "hidden" });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a stream cut exactly as a rebuild is cancelled: after reconnecting the page shows it cancelled and Play free", async () => {
  const { launcher } = await served({
    settings: (b) => ({ uiLang: "en", portDir: builtPort(b), discPath: b.env.TOR_SAMPLE_DISC, rebuildSteps: ["lift"] }),
    env: { TOR_TEST_CUT_STREAMS_ON: "rebuild-exit", TOR_STANDIN_HANG_AT: "lift" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click(".nav[data-view=advanced]");
  await page.click(".tab[data-tab=install]");
  await startRun(page);
  await page.waitForFunction(() => /Lift · running/.test(document.getElementById("run-steplist").textContent),
    null, { timeout: 60000 });
  const connections = await page.evaluate(() => window.__launcherPage.events.connections);
  await page.click("#run-cancel");
  await afterReconnect(page, connections);
  await page.waitForSelector("#install-msg:text('Cancelled.')", { timeout: WAIT });
  await page.waitForSelector("#run-start:not([disabled])");
  assert.ok(launcher.log.text.includes("event stream(s) cut at rebuild-exit"), launcher.log.text);
  // The state was read again (afterReconnect waits for that); how long it took is only told.
  console.log(`the state was read again in ${(await page.evaluate(() => window.__launcherPage.jobs.resyncMs)).toFixed(1)} ms`);
  assert.equal(await page.evaluate(() => window.__launcherPage.page.rebuildRunning), false);
  await page.click(".nav[data-view=home]");
  await page.waitForSelector("#btn-play:not([disabled])");
  assert.ok(await page.locator("#home-install").isHidden());
  assert.deepEqual(errors, []);
  await page.close();
});
