// The page in Chromium against the launcher's browser shell, in a sandbox home with the
// stand-ins: from a bare machine through the install to Play and Stop, a failed install, both
// languages, outside text shown as text, and a flood of job lines.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerDialog, artifactsDir, browserSuite, fullShot, openPage, painted, putBuild, sandbox, until, WAIT,
  writeSettings,
} from "./support.mjs";

const suite = browserSuite();

const served = (options) => suite.served(options);

const text = (page, sel) => page.locator(sel).textContent();

test("a bare machine: install card, both languages, the settings saved", async () => {
  const { box, launcher } = await served();
  const { page, errors } = await openPage(suite.browser, launcher.url);
  assert.equal(await page.title(), "Torvane 2 recomp");

  // Portuguese by default, the install card in place of a blocker.
  assert.equal(await page.locator("html").getAttribute("lang"), "pt-BR");
  assert.equal(await text(page, ".nav[data-view=home] span"), "Início");
  assert.ok(await page.locator("#home-install").isVisible());
  assert.equal(await text(page, "#home-install h2"), "Instalar o jogo");
  assert.ok(await page.locator("#home-blocker").isHidden());
  assert.equal(await text(page, "#btn-play-text"), "Jogar");
  assert.ok(await page.locator("#btn-play").isDisabled());
  assert.match(await text(page, "#app-version"), /^v0\.2\.1$/);
  await fullShot(page, join(artifactsDir, "home-pt-BR.png"));

  await page.selectOption("#ui-lang", "en");
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  assert.equal(await text(page, ".nav[data-view=home] span"), "Home");
  assert.equal(await text(page, "#home-install h2"), "Install the game");
  assert.equal(await text(page, "#btn-play-text"), "Play");
  assert.match(await text(page, "#inst-lead"), /15–45 minutes and about 6 GB/);
  assert.deepEqual(await page.locator("#home-status dt").allTextContents(), ["State", "Disc", "Play folder"]);
  await page.waitForSelector("#save-state.saving");
  assert.equal(await text(page, "#save-state .save-text"), "Saved");
  await fullShot(page, join(artifactsDir, "home-en.png"));

  const file = join(box.home, "Library/Application Support/torvane-recomp-2/launcher.json");
  const saved = JSON.parse(readFileSync(file, "utf8"));
  assert.equal(saved.uiLang, "en");
  assert.equal(Object.keys(saved).length, 75);
  assert.ok(!existsSync(file + ".tmp"));
  await page.waitForSelector("#save-state:not(.saving)", { timeout: WAIT });
  assert.equal(await text(page, "#save-state .save-text"), "Saved automatically");

  // A burst of changes is saved once, 250 ms after the last one.
  const saves = [];
  page.on("request", (r) => r.url().includes("/invoke/save_settings") && saves.push(r.postDataJSON()));
  // Five clicks in one task, so that a slow machine cannot stretch the burst past the delay.
  await page.evaluate(() => {
    const box = document.querySelector("#view-home input[data-bind=showFps]");
    for (let i = 0; i < 5; i++) box.click();
  });
  await until("the burst to be saved", () => saves.length > 0);
  await page.waitForSelector("#save-state:not(.saving)", { timeout: WAIT });
  assert.equal(saves.length, 1);
  assert.equal(saves[0].settings.showFps, false);

  // A reload asks again for the assets it has and gets them back without a body.
  const appJs = page.waitForResponse((r) => new URL(r.url()).pathname === "/app.js");
  await page.reload();
  assert.equal((await appJs).status(), 304);
  await page.waitForSelector("body[data-ready='1']");
  assert.equal(await page.locator("#view-home input[data-bind=showFps]").isChecked(), false);
  assert.equal(await page.locator("#ui-lang").inputValue(), "en");
  assert.equal(await text(page, ".nav[data-view=advanced] span"), "Advanced");
  await page.selectOption("#ui-lang", "pt-BR");
  assert.equal(await text(page, "#home-install h2"), "Instalar o jogo");
  assert.deepEqual(errors, []);
  await page.close();
});

test("Install asks, shows its steps and a moving bar, ends installed; Play and Stop run the game", async () => {
  // The stand-ins finish an install in a tenth of a second: the last step waits, after its first
  // counter line, until this file exists, so the card is seen mid-job whatever the machine's speed.
  const gate = suite.gateFile();
  const { box, launcher } = await served({
    settings: { uiLang: "en" },
    env: { TOR_STANDIN_COUNTERS: "40", TOR_STANDIN_WAIT_AT: "build", TOR_STANDIN_GATE: gate },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  // Every width and stage the card shows while the job runs.
  await page.evaluate(() => {
    window.__seen = { widths: [], stages: new Set(), progress: new Set() };
    new MutationObserver(() => {
      window.__seen.widths.push(parseFloat(document.getElementById("inst-bar").style.width) || 0);
      window.__seen.stages.add(document.getElementById("inst-stage").textContent);
      window.__seen.progress.add(document.getElementById("inst-progress").textContent);
    }).observe(document.getElementById("home-install"), { subtree: true, attributes: true, characterData: true, childList: true });
  });

  await page.click("#inst-start");
  // No disc yet: the mount flow asks for the image first, then the install asks its question.
  assert.equal(await answerDialog(page, { path: box.env.TOR_SAMPLE_IMAGE }), "Mount the disc image…");
  const question = await answerDialog(page);
  assert.match(question, /^Install the game now\? It takes about 15–45 minutes and uses about 6 GB/);
  // Held in the last step: its stage, the step count and a partial percent are on the card.
  await page.waitForSelector("#inst-stage:text('Compiling the game (the other long step)')", { timeout: 120000 });
  await page.waitForSelector("#inst-progress:text-matches('^step 9 of 9 · ([1-9]|[1-9][0-9])%')");
  writeFileSync(gate, "");
  await page.waitForSelector("#inst-msg:text('Installed! Press Play.')", { timeout: 120000 });

  const seen = await page.evaluate(() => ({
    widths: window.__seen.widths, stages: [...window.__seen.stages], progress: [...window.__seen.progress],
  }));
  const moving = seen.widths.filter((w, i) => i === 0 || w !== seen.widths[i - 1]);
  // The bar only ever grows, through partial widths (the card's live part is hidden once the
  // install has ended, so its last width may be that of the last line drawn).
  assert.ok(moving.length >= 3, `the bar moved: ${moving}`);
  assert.ok(moving.every((w, i) => i === 0 || w > moving[i - 1]), `the bar never goes back: ${moving}`);
  assert.ok(moving.some((w) => w > 0 && w < 100), `partial widths: ${moving}`);
  // Steps can pass within one frame; the first is drawn while the sources are fetched.
  assert.ok(seen.stages.includes("Downloading the port's sources"), `${seen.stages}`);
  assert.equal(await text(page, "#inst-pill"), "installed");
  assert.ok(await page.locator("#inst-start").isHidden());

  // The status now says the game is built: Play starts the stand-in game.
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  await page.click("#btn-play");
  await page.waitForSelector("#home-msg:text-matches('^Starting… the window opens')", { timeout: WAIT });
  assert.match(await text(page, "#home-msg"), /Log: .*last\.log\./);
  await page.waitForSelector("#btn-play-text:text('Stop')");
  assert.equal(await text(page, "#home-pill"), "Running");
  await page.click("#btn-play");
  await page.waitForFunction(() => /^The game closed \(code -?\d+\)\.$/.test(document.getElementById("home-msg").textContent),
    null, { timeout: WAIT }).catch(async (e) => assert.fail(`${e}: ${await text(page, "#home-msg")}`));
  await page.waitForSelector("#btn-play-text:text('Play')");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a failed install shows the stopped banner with the classified text and the ERROR: detail", async () => {
  const { launcher } = await served({
    settings: (box) => ({ uiLang: "en", discImage: box.env.TOR_SAMPLE_IMAGE }),
    env: { TOR_STANDIN_FAIL_AT: "lift", TOR_STANDIN_ERROR: "ld: write to lift.o: No space left on device" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click("#inst-start");
  await answerDialog(page);
  await page.waitForSelector("#inst-error:not([hidden])", { timeout: 120000 });
  assert.equal(await text(page, "#inst-error strong"), "The install stopped");
  assert.equal(await text(page, "#inst-err-text"), "The disk is full. Free some space and press Try again.");
  assert.equal(await text(page, "#inst-err-detail"), "ld: write to lift.o: No space left on device");
  assert.equal(await text(page, "#inst-stage"), "Stopped by an error at step 7 of 9 · Translating the game's code (the longest step)");
  assert.equal(await text(page, "#inst-start"), "Try again");
  assert.ok(await page.locator("#inst-report").isVisible());

  // A retry does not ask the duration question again: the job starts at once (its header line
  // "$ tools/rebuild.sh ..." arrives) and fails the same way.
  const before = await page.evaluate(() => window.__launcherPage.jobs.lines);
  await page.click("#inst-start");
  await page.waitForFunction((n) => window.__launcherPage.jobs.lines > n, before, { timeout: WAIT });
  assert.equal(await page.locator("dialog.page-dialog").count(), 0);
  await page.waitForSelector("#inst-error:not([hidden])", { timeout: 120000 });
  assert.equal(await text(page, "#inst-err-detail"), "ld: write to lift.o: No space left on device");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a long step without counters still creeps; Cancel asks first and ends cancelled", async () => {
  const { launcher } = await served({
    settings: (box) => ({ uiLang: "en", discImage: box.env.TOR_SAMPLE_IMAGE }),
    env: { TOR_STANDIN_HANG_AT: "lift" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click("#inst-start");
  await answerDialog(page);
  await page.waitForSelector("#inst-stage:text('Translating the game')", { timeout: 60000 });
  const width = () => page.locator("#inst-bar").evaluate((e) => parseFloat(e.style.width));
  const before = await width();
  await page.waitForFunction((w) => parseFloat(document.getElementById("inst-bar").style.width) > w, before,
    { timeout: WAIT }); // the bar creeps without new lines
  assert.match(await text(page, "#inst-progress"), /^step 7 of 9 · \d+%$/);

  await page.click("#inst-cancel");
  assert.equal(await answerDialog(page, { ok: false }), "Stop the install? Try again later continues where it stopped.");
  assert.ok(await page.locator("#inst-cancel").isVisible());
  await page.click("#inst-cancel");
  await answerDialog(page);
  await page.waitForSelector("#inst-msg:text('The install was cancelled.')", { timeout: WAIT });
  assert.equal(await text(page, "#inst-start"), "Try again");
  assert.ok(await page.locator("#inst-error").isHidden());
  assert.deepEqual(errors, []);
  await page.close();
});

test("markup in a disc title and a save title is shown as text", async () => {
  const markup = `<img src=x onerror="window.__injected=1"><b>T2</b>`;
  const { box, launcher } = await served({ sandboxArgs: ["--disc-title", markup], settings: { uiLang: "en" } });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  // The saves module answers with the titles the game wrote; put markup into them as well.
  await page.route("**/invoke/get_status*", async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    if (body.ok) body.value.lastSave = { name: "BTUS40417-AUTOSAVE", title: "x", subtitle: markup, modified: 1700000000 };
    await route.fulfill({ response, json: body });
  });
  await page.click("#inst-pick");
  await answerDialog(page, { path: box.env.TOR_SAMPLE_IMAGE });
  await page.waitForSelector("#home-msg:text-matches('^Mounted at ')");
  await page.waitForFunction((m) => document.getElementById("home-title").textContent === m, markup);
  assert.equal(await text(page, "#save-title"), markup);
  assert.equal(await page.locator("#hero img:not(#cover), #hero b, #save-title *").count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a job printing 20,000 lines in a burst keeps the page responsive", async () => {
  const { launcher } = await served({
    settings: (box) => ({ uiLang: "en", discImage: box.env.TOR_SAMPLE_IMAGE }),
    env: { TOR_STANDIN_COUNTERS: "4000" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.evaluate(() => {
    window.__probe = { frames: 0, longest: 0 };
    const tick = () => {
      window.__probe.frames++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__probe.longest = Math.max(window.__probe.longest, e.duration);
    }).observe({ type: "longtask" });
  });
  await page.click("#inst-start");
  await answerDialog(page);
  // While the lines stream in, the page still answers: a round trip into the page takes a small
  // part of the burst, and so does its longest task. Both are ratios against the burst measured in
  // the same run, so a slow machine slows both sides alike.
  await page.waitForFunction(() => window.__launcherPage.jobs.lines > 2000, null, { timeout: 60000 });
  const started = Date.now();
  await page.evaluate(() => document.getElementById("inst-stage").textContent);
  const roundTrip = Date.now() - started;
  await page.waitForSelector("#inst-msg:text('Installed! Press Play.')", { timeout: 180000 });
  const burst = Date.now() - started;
  const { lines, renders, frames, longest } = await page.evaluate(() => ({
    ...window.__launcherPage.jobs, ...window.__probe,
  }));
  console.log(`burst: ${lines} lines, ${renders} redraws, ${frames} frames, longest task ${longest} ms, ` +
    `round trip ${roundTrip} ms, burst ${burst} ms`);
  assert.ok(lines >= 20000, `${lines} lines`);
  assert.ok(renders <= frames + 2, `${renders} redraws in ${frames} frames`);
  assert.ok(renders < lines / 10, `${renders} redraws for ${lines} lines`);
  assert.ok(roundTrip < burst / 2, `round trip ${roundTrip} ms of a ${burst} ms burst`);
  // Read with EventSource, the same burst froze the page for most of its length in one task.
  assert.ok(longest < burst / 2, `longest task ${longest} ms of a ${burst} ms burst`);
  assert.deepEqual(errors, []);
  await page.close();
});

test("of two status refreshes only the newer answer is used, even when the older one comes last", async () => {
  const { launcher } = await served({ settings: { uiLang: "en" } });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  let calls = 0;
  let releaseOlder;
  const newerShown = new Promise((r) => (releaseOlder = r));
  let olderAnswered = false;
  await page.route("**/invoke/get_status*", async (route) => {
    const first = ++calls === 1;
    const response = await route.fetch();
    const body = await response.json();
    body.value.version = first ? "older" : "newer";
    if (first) await newerShown;
    await route.fulfill({ response, json: body });
    if (first) olderAnswered = true;
  });
  await page.click(".nav[data-view=home]");
  await page.click(".nav[data-view=home]");
  await page.waitForFunction(() => document.getElementById("app-version").textContent === "vnewer", null, { timeout: WAIT });
  // Only now does the older answer arrive.
  releaseOlder();
  await until("the older answer to reach the page", () => olderAnswered);
  await painted(page);
  assert.equal(calls, 2);
  assert.equal(await text(page, "#app-version"), "vnewer");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a play request is not honoured while the game is not built; the start view opens", async () => {
  const box = sandbox();
  writeSettings(box.home, { uiLang: "en" });
  const launcher = await suite.launch(box, {}, ["--play", "--view", "advanced:updates"]);
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.waitForSelector("#view-advanced.active");
  assert.equal(await page.locator("#tab-updates.active").count(), 1);
  assert.ok(await page.locator(".tab[data-tab=updates].active").isVisible());
  assert.equal(await text(page, "#home-msg"), "");
  assert.match(launcher.log.text, /--play: starting the game once the window is ready/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a start view that arrives after the player has moved does not take the player's view away", async () => {
  const box = sandbox();
  writeSettings(box.home, { uiLang: "en" });
  const launcher = await suite.launch(box, {}, ["--view", "advanced:updates"]);
  const page = await suite.browser.newPage({ viewport: { width: 1100, height: 740 } });
  let release;
  const moved = new Promise((r) => (release = r));
  let answered = false;
  await page.route("**/invoke/take_start_view*", async (route) => {
    await moved;
    await route.continue();
    answered = true;
  });
  await page.goto(launcher.url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
  await page.click(".nav[data-view=graphics]");
  await page.waitForSelector("#view-graphics.active");
  release();
  await until("the start view to be answered", () => answered);
  await painted(page);
  assert.equal(await page.locator("#view-graphics.active").count(), 1);
  assert.equal(await page.locator("#view-advanced.active").count(), 0);
  await page.close();
});

test("without the token the page cannot drive the back end", async () => {
  const { launcher } = await served();
  const page = await suite.browser.newPage();
  await page.goto(launcher.url.replace(/\?token=.*/, ""));
  await page.waitForSelector("#home-msg:text('unauthorized')", { timeout: WAIT });
  await page.close();
});

test("a session log that cannot be written is said on home, and the game starts all the same", async () => {
  const { launcher, extra } = await served({
    prepare: (box) => {
      const play = join(box.home, "..", "play-folder");
      // A folder where the log would be: no file of that name can be opened for writing.
      mkdirSync(join(play, "last.log"), { recursive: true });
      return { play, port: putBuild(box, join(box.home, "..", "built-port")) };
    },
    settings: (box, { play, port }) => ({ uiLang: "en", portDir: port, discPath: box.env.TOR_SAMPLE_DISC, playDir: play }),
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  await page.click("#btn-play");
  await page.waitForSelector("#home-msg:text('The session log cannot be written')", { timeout: WAIT });
  assert.ok((await text(page, "#home-msg")).includes(
    `The session log cannot be written (${join(extra.play, "last.log")}: Is a directory): the game runs without it.`));
  await page.waitForSelector("#btn-play-text:text('Stop')");
  await page.click("#btn-play");
  await page.waitForSelector("#btn-play-text:text('Play')", { timeout: WAIT });
  assert.deepEqual(errors, []);
  await page.close();
});
