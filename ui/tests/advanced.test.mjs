// The advanced view in Chromium against the launcher's browser shell, with the stand-in port and
// game: the build tools installed from card 1, a rebuild of two chosen steps and a cancelled one,
// an update check against a checkout that is behind and its pull, the game log followed live, a
// debug session from start to archive, and how fast the log and the report list draw.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerDialog, artifactsDir, axeFindings, browserSuite, buildVersion, focusOn, openPage, painted, pressOn, putBuild,
  sandbox, startRun, until, WAIT,
} from "./support.mjs";

const suite = browserSuite();

const served = (options) => suite.served(options);

const git = (cwd, ...args) =>
  execFileSync("git", ["-c", "user.name=Test", "-c", "user.email=test@example.invalid", ...args], {
    cwd, encoding: "utf8", env: { ...process.env, GIT_TERMINAL_PROMPT: "0" },
  }).trim();

// The sandbox's own stand-in port (a repository with its Python environment), built.
const builtPort = (box) => putBuild(box, box.env.TOR_SOURCES_URL);

const text = (page, sel) => page.locator(sel).textContent();

async function openTab(page, tab) {
  await page.click(".nav[data-view=advanced]");
  await page.click(`.tab[data-tab=${tab}]`);
  await page.waitForSelector(`#tab-${tab}.active`);
}


// The tab in use, in both languages and both window sizes; nothing overflows sideways, and
// axe-core finds nothing serious.
async function shots(page, tab, panel = tab, focus = null) {
  const findings = await axeFindings(page, `#tab-${panel}`);
  if (focus) await page.locator(focus).scrollIntoViewIfNeeded();
  assert.deepEqual(findings, [], `axe on ${tab}`);
  for (const lang of ["en", "pt-BR"]) {
    await page.selectOption("#ui-lang", lang);
    for (const [w, h] of [[1100, 740], [800, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await painted(page);
      const overflow = await page.evaluate(() => {
        const main = document.getElementById("main");
        return main.scrollWidth - main.clientWidth;
      });
      assert.ok(overflow <= 0, `${tab} ${lang} ${w}x${h} overflows by ${overflow} px`);
      await page.screenshot({ path: join(artifactsDir, `advanced-${tab}-${lang}-${w}x${h}.png`) });
    }
  }
  await page.setViewportSize({ width: 1100, height: 740 });
  await page.selectOption("#ui-lang", "en");
}

test("card 1 installs the build tools with their lines shown live; keyboard reaches the fix", async () => {
  const { launcher } = await served({ settings: (box) => ({ uiLang: "en", portDir: box.env.TOR_SOURCES_URL }) });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await openTab(page, "install");
  await page.waitForSelector("#prereq-list li");
  // Failures and warnings come first; the build tools are a warning with the install offered.
  const levels = await page.locator("#prereq-list li").evaluateAll((lis) => lis.map((l) => l.className));
  const rank = (c) => (c.includes("lv-fail") ? 0 : c.includes("lv-warn") ? 1 : 2);
  assert.deepEqual(levels.map(rank), [...levels.map(rank)].sort());
  const deps = page.locator("#prereq-list li", { hasText: "Build tools" });
  assert.equal(await deps.locator(".check-icon").textContent(), "!");
  assert.match(await deps.textContent(), /not installed yet: the install downloads and builds them/);
  assert.equal(await text(page, "#prereq-fix"), "Install the build tools");

  await pressOn(page, "#prereq-fix");
  assert.match(await answerDialog(page), /^Build the tools the port needs into .*deps\? It takes a few minutes\.$/);
  await page.waitForSelector("#prereq-msg:text('The build tools are installed.')", { timeout: WAIT });
  const log = await text(page, "#setup-log");
  assert.match(log, /^\$ tools\/bootstrap_deps\.sh/);
  assert.match(log, /==> \[1\/2\] building the dependencies into/);
  assert.match(log, /==> \[2\/2\] writing the manifest/);
  // Checked again: the tools are there, the button is gone.
  await page.waitForFunction(() => document.getElementById("prereq-fix").hidden);
  assert.equal(await page.locator("#prereq-list li", { hasText: "Build tools" }).locator(".check-icon").textContent(), "✓");
  await shots(page, "install");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the tab list is one Tab stop; the arrow keys, Home and End move between the tabs", async () => {
  const { launcher } = await served({ settings: () => ({ uiLang: "en" }) });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await openTab(page, "install");
  const selected = () =>
    page.evaluate(() => ({
      tab: document.querySelector(".tab[aria-selected=true]")?.dataset.tab,
      focused: document.activeElement?.dataset?.tab ?? null,
      panel: document.querySelector(".panel.active")?.id,
      stops: [...document.querySelectorAll(".tab[data-tab]")].filter((b) => b.tabIndex === 0).length,
    }));
  // From each tab, a key, and where the selection, the focus and the panel go.
  const moves = [
    ["install", "ArrowRight", "updates"],
    ["updates", "End", "env"],
    ["env", "ArrowRight", "install"],
    ["install", "ArrowLeft", "env"],
    ["env", "Home", "install"],
  ];
  await focusOn(page, ".tab[data-tab=install]");
  for (const [from, key, to] of moves) {
    assert.equal((await selected()).tab, from);
    await page.keyboard.press(key);
    await page.waitForFunction((t) => document.activeElement?.dataset?.tab === t, to, { timeout: WAIT });
    assert.deepEqual(await selected(), { tab: to, focused: to, panel: `tab-${to}`, stops: 1 }, `${key} from ${from}`);
  }
  // Tab leaves the list for the open panel instead of walking through the other tabs.
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[role="tablist"]') === null), true);
  assert.deepEqual(errors, []);
  await page.close();
});

test("card 3 rebuilds two chosen steps with the log and the bar to the end", async () => {
  const { box, launcher } = await served({
    settings: (b) => ({ uiLang: "en", portDir: builtPort(b) }),
    env: { TOR_STANDIN_COUNTERS: "30" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await openTab(page, "install");
  assert.equal(await page.locator("#run-steps input:checked").count(), 6);
  for (const step of ["toolkit", "decrypt", "spu", "build"]) await page.uncheck(`#run-steps input[value=${step}]`);
  await page.fill("#run-jobs", "100");
  await page.locator("#run-jobs").dispatchEvent("change");
  assert.equal(await page.locator("#run-jobs").inputValue(), "64");
  const settingsFile = join(box.home, "Library/Application Support/torvane-recomp-2/launcher.json");
  const saved = () => JSON.parse(readFileSync(settingsFile, "utf8"));
  await until("the steps and the jobs saved", () => saved().jobs === 64);
  assert.deepEqual(saved().rebuildSteps, ["analyse", "lift"]);

  await page.evaluate(() => {
    window.__widths = [];
    new MutationObserver(() => window.__widths.push(parseFloat(document.getElementById("run-bar").style.width) || 0))
      .observe(document.getElementById("run-bar"), { attributes: true });
  });
  const requests = [];
  page.on("request", (r) => r.url().includes("/invoke/start_rebuild") && requests.push(r.postDataJSON()));
  await startRun(page);
  await page.waitForSelector("#install-msg:text('Done. The builds are ready: press Play on Home.')", { timeout: 120000 });
  assert.deepEqual(requests, [{ req: { steps: ["analyse", "lift"], jobs: 64 } }]);
  assert.match(await page.locator("#install-msg").getAttribute("class"), /ok-text/);
  const widths = await page.evaluate(() => window.__widths);
  assert.ok(widths.some((w) => w > 0 && w < 100), `partial widths ${widths}`);
  assert.equal(widths.at(-1), 100);
  const steps = await page.locator("#run-steplist li").allTextContents();
  for (const s of ["Analyse · done", "Lift · done"]) assert.ok(steps.some((x) => x.startsWith(s)), `${s} in ${steps}`);
  assert.ok(!steps.some((x) => x.startsWith("Build ·") || x.startsWith("Decrypt")), `${steps}`);
  const log = await text(page, "#run-log");
  assert.match(log, /tools\/rebuild\.sh analyse lift/);
  assert.match(log, /==> done/);
  assert.ok(await page.locator("#run-cancel").isHidden());
  await shots(page, "install-rebuild", "install", "#run-card");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a hung rebuild is cancelled from card 3 and says so", async () => {
  const { launcher } = await served({
    settings: (b) => ({ uiLang: "en", portDir: builtPort(b), rebuildSteps: ["lift"] }),
    env: { TOR_STANDIN_HANG_AT: "lift" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await openTab(page, "install");
  await startRun(page);
  await page.waitForFunction(() => /Lift · running/.test(document.getElementById("run-steplist").textContent),
    null, { timeout: 60000 });
  assert.ok(await page.locator("#run-start").isDisabled());
  await page.click("#run-cancel");
  await page.waitForSelector("#install-msg:text('Cancelled.')", { timeout: WAIT });
  assert.match(await page.locator("#install-msg").getAttribute("class"), /bad-text/);
  assert.match(await text(page, "#run-steplist"), /Lift · failed/);
  await page.waitForSelector("#run-start:not([disabled])");
  assert.deepEqual(errors, []);
  await page.close();
});

test("an update check against a checkout that is behind shows the counts and pulls", async () => {
  const { launcher, extra } = await served({
    prepare: (box) => {
      const origin = box.env.TOR_SOURCES_URL;
      const clone = join(box.home, "torvane2-recomp");
      git(box.home, "clone", "--quiet", origin, clone);
      putBuild(box, clone);
      // Two new commits upstream, made after the clone.
      for (const n of [1, 2]) {
        writeFileSync(join(origin, `NEWS-${n}.md`), `change ${n}\n`);
        git(origin, "add", `NEWS-${n}.md`);
        git(origin, "commit", "--quiet", "-m", `News ${n}`);
      }
      return { origin, clone };
    },
    settings: (box, { clone }) => ({ uiLang: "en", portDir: clone }),
    env: { TOR_NO_UPDATE_CHECK: "1" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await openTab(page, "updates");
  await page.waitForFunction(() => /2 new commit\(s\) on origin\//.test(document.getElementById("upd-sources").textContent),
    null, { timeout: WAIT });
  const lines = await page.locator("#upd-sources li").allTextContents();
  assert.match(lines[0], /^\w+ at [0-9a-f]{7,}: .+ \(.+\)$/);
  assert.match(await page.locator("#upd-sources li", { hasText: "new commit" }).getAttribute("class"), /warn-text/);
  assert.equal(await text(page, "#upd-app"), `Launcher ${buildVersion}; checking is off (TOR_NO_UPDATE_CHECK).`);
  assert.ok(await page.locator("input[data-bind=autoUpdateCheck]").isChecked());

  // Two clicks in a row start one check.
  const checks = [];
  page.on("request", (r) => r.url().includes("/invoke/check_updates") && checks.push(r.postDataJSON()));
  await page.evaluate(() => {
    const b = document.getElementById("upd-check");
    b.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    b.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
  await page.waitForSelector("#upd-check:not([disabled])", { timeout: WAIT });
  assert.deepEqual(checks, [{ online: true }]);
  await shots(page, "updates");

  await page.click("#upd-pull");
  await page.waitForSelector("#tab-install.active");
  await page.waitForSelector("#install-msg:text('Sources updated. Rebuild to play them.')", { timeout: 60000 });
  assert.match(await text(page, "#run-log"), /git -C .* pull --ff-only/);
  assert.equal(git(extra.clone, "rev-parse", "HEAD"), git(extra.origin, "rev-parse", "HEAD"));
  // The offline check after the job: nothing new any more.
  await openTab(page, "updates");
  await page.waitForFunction(() => !/new commit/.test(document.getElementById("upd-sources").textContent), null, { timeout: WAIT });
  assert.ok(await page.locator("#upd-pull").isHidden());
  assert.deepEqual(errors, []);
  await page.close();
});

test("the game log follows a running game only while its tab is open, and keeps up with a flood of 10,000 lines/s", async () => {
  const { launcher } = await served({
    settings: (b) => ({ uiLang: "en", portDir: builtPort(b), discPath: b.env.TOR_SAMPLE_DISC, showFps: true }),
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  await page.click("#btn-play");
  await page.waitForSelector("#btn-play-text:text('Stop')", { timeout: WAIT });

  const reads = [];
  const open = new Set();
  page.on("request", (r) => {
    if (!r.url().includes("/invoke/read_game_log")) return;
    reads.push(Date.now());
    open.add(r);
  });
  page.on("requestfinished", (r) => open.delete(r));
  page.on("requestfailed", (r) => open.delete(r));
  await openTab(page, "log");
  await page.waitForFunction(() => /lines shown/.test(document.getElementById("glog-state").textContent), null, { timeout: WAIT });
  const count = () => page.evaluate(() => window.__gameLog.shown.length);
  const first = await count();
  // The game writes a frame-rate line every second: the view grows by itself.
  await page.waitForFunction((n) => window.__gameLog.shown.length > n, first, { timeout: WAIT });
  assert.match(await text(page, "#glog-path"), /last\.log$/);
  assert.match(await text(page, "#glog-state"), /^\d+ lines shown · .+ · updated .+\.$/);

  // Another tab: no more reads.
  await page.click(".tab[data-tab=updates]");
  await until("the last read before the switch answered", () => open.size === 0);
  const after = reads.length;
  await page.waitForTimeout(4500);
  assert.equal(reads.length, after, "no reads while the log tab is hidden");
  // Back, with Follow ticked: following again.
  await page.click(".tab[data-tab=log]");
  await until("two reads of the log after coming back", () => reads.length >= after + 2);
  // Follow unticked: only the reads asked for.
  await page.uncheck("#glog-follow");
  const unticked = reads.length;
  await page.waitForTimeout(4500);
  assert.equal(reads.length, unticked);
  await page.check("#glog-follow");

  // Filter and errors-only re-render without reading again.
  await page.fill("#glog-filter", "RSX FPS");
  const filtered = await page.locator("#glog-view").textContent();
  assert.ok(filtered.trim().split("\n").every((l) => l.includes("RSX FPS")), filtered.slice(0, 200));
  await page.fill("#glog-filter", "");
  await shots(page, "log");

  // Stop the game, then flood the log as a chatty game would: 60,000 lines paced at 10,000 a
  // second. The view's render and frame times under the flood are printed by
  // scripts/measure-page.mjs; here the view has to keep up and stay bounded.
  await page.click(".nav[data-view=home]");
  await page.click("#btn-play");
  await page.waitForSelector("#btn-play-text:text('Play')", { timeout: WAIT });
  await openTab(page, "log");
  const path = await page.locator("#glog-path").getAttribute("title");
  const rendersBefore = await page.evaluate(() => window.__gameLog.renders);
  const total = 60000;
  const startedAt = Date.now();
  let n = 0;
  while (n < total) {
    // Ten lines per millisecond since the start, a batch ahead: a late timer is caught up at once.
    const due = Math.ceil((Date.now() - startedAt) * 10) + 100;
    const batch = [];
    for (; n < Math.min(due, total); n++)
      batch.push(`[${n}] [ppu] ${n % 97 === 0 ? "error: sys_fs_open failed" : n % 41 === 0 ? "warning: stub" : "frame presented ok"}`);
    if (batch.length) appendFileSync(path, batch.join("\n") + "\n");
    await new Promise((r) => setTimeout(r, 10));
  }
  // The view has caught up with the last line written, drawing more than once on the way.
  await page.waitForFunction((last) => window.__gameLog.shown.at(-1)?.startsWith(`[${last}] `), n - 1, { timeout: WAIT });
  const lastLine = await page.evaluate(() => window.__gameLog.shown.at(-1));
  assert.equal(lastLine, `[${n - 1}] [ppu] ${(n - 1) % 97 === 0 ? "error: sys_fs_open failed" : (n - 1) % 41 === 0 ? "warning: stub" : "frame presented ok"}`);
  const renders = (await page.evaluate(() => window.__gameLog.renders)) - rendersBefore;
  assert.ok(renders >= 2, `${renders} renders`);
  assert.equal(await page.locator("#glog-view span").count() > 0, true);
  assert.ok((await page.evaluate(() => window.__gameLog.shown.length)) <= 4000);
  assert.match(await text(page, "#glog-state"), /Only the last 512 KB of the file is read\.$/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a debug session from the tab: capture, stop, listed, analysed, archived; 100 reports drawn", async () => {
  const { box, launcher } = await served({
    settings: (b) => ({ uiLang: "en", portDir: builtPort(b), discPath: b.env.TOR_SAMPLE_DISC }),
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await openTab(page, "diagnostics");
  assert.match(await text(page, "#report-hint"), /^Play in debug mode to record a session/);
  await page.waitForSelector("#report-play:not([disabled])", { timeout: WAIT });
  await page.click("#report-play");
  await page.waitForSelector("#report-capture:not([hidden])", { timeout: WAIT });
  assert.equal(await text(page, "#report-hint"), "Recording. Capture a frame when something looks wrong.");
  assert.ok(await page.locator("#report-play").isHidden());
  // The capture copies the last whole frame: wait for the game to have drawn one.
  await until("the game's first frame", () =>
    readdirSync(box.home, { recursive: true }).some((f) => f.endsWith("frame.ppm")));
  await page.click("#report-capture");
  await page.waitForSelector("#report-msg:text('Capture 1 taken.')", { timeout: WAIT });
  await page.waitForFunction(() => /^Session \S+: 1 capture\(s\)/.test(document.getElementById("report-state").textContent),
    null, { timeout: WAIT });
  await page.waitForSelector("#report-list .pill:text('running')", { timeout: WAIT });

  await page.click(".nav[data-view=home]");
  await page.click("#btn-play");
  await page.waitForSelector("#btn-play-text:text('Play')", { timeout: WAIT });
  await openTab(page, "diagnostics");
  const row = page.locator("#report-list li.report").first();
  await page.waitForSelector("#report-list .pill:text('stopped with Stop')", { timeout: WAIT });
  assert.equal(await page.locator("#report-list li.report").count(), 1);
  assert.match(await row.textContent(), /1 capture\(s\) · \d+ pass image\(s\) · log .+ · .+ on disk/);
  assert.match(await row.textContent(), /Not analysed yet\./);

  await row.getByRole("button", { name: /^Analyse:/ }).click();
  await page.waitForFunction(() => /error line\(s\)/.test(document.querySelector("#report-list li.report").textContent),
    null, { timeout: WAIT });
  // The stand-in game reports failing system calls in debug mode: listed as issues.
  assert.ok((await row.locator(".issues li").count()) >= 1);
  assert.match(await row.locator(".issues li").first().textContent(), / ×\d+ · first on line \d+$/);
  assert.ok(await row.getByRole("button", { name: /^Open the analysis:/ }).isVisible());

  await row.getByRole("button", { name: /^Create \.zip:/ }).click();
  await page.waitForSelector("#report-msg:text-matches('^Created .*\\.zip \\(.+\\)\\.$')", { timeout: 60000 });
  const zip = await page.evaluate(() => window.__reports.list[0].zip);
  const names = JSON.parse(execFileSync("python3", ["-c",
    "import json,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print(json.dumps(z.namelist()))", zip],
  { encoding: "utf8" }));
  assert.ok(names.some((n) => n.endsWith("last.log") || n.endsWith(".log")), names.join(" "));
  assert.ok(await row.getByRole("button", { name: /^Show the \.zip:/ }).isVisible());
  await shots(page, "diagnostics");

  // 100 reports with their analyses (their render time is printed by scripts/measure-page.mjs).
  const fake = await page.evaluate(() => {
    const base = window.__reports.list[0];
    const top = Array.from({ length: 10 }, (_, i) => ({ severity: i % 2 ? "warning" : "error", title: `issue ${i}`, count: i + 1, firstLine: 10 * i }));
    return Array.from({ length: 100 }, (_, i) => ({
      ...base, id: `20260101-1200${String(i % 60).padStart(2, "0")}-${i}`, live: false, stopped: false,
      exit: i % 3 ? "code=0" : "signal=11", crashReport: i % 7 === 0,
      triage: { errors: i, warnings: 2 * i, lines: 1000, fpsAvg: 58.3, fpsMin: 12, stale: i % 5 === 0, md: "", top },
    }));
  });
  await page.evaluate((list) => {
    window.__reports.list = list;
    window.__reports.render();
  }, fake);
  assert.equal(await page.locator("#report-list li.report").count(), 100);
  assert.match(await page.locator("#report-list li.report").first().textContent(), /ended with an error \(signal=11\)/);
  assert.equal(await page.locator("#report-list li.report").first().locator(".issues li").count(), 8);

  // Delete asks first and removes the real one from the list.
  await page.click("#report-refresh");
  await page.waitForFunction(() => document.querySelectorAll("#report-list li.report").length === 1);
  await page.locator("#report-list li.report").first().getByRole("button", { name: /^Delete:/ }).click();
  assert.equal(await answerDialog(page), "Delete this session's folder and its .zip?");
  await page.waitForSelector("#report-none:not([hidden])", { timeout: WAIT });
  assert.equal(await text(page, "#report-none"), "No debug sessions yet.");
  assert.deepEqual(errors, []);
  await page.close();
});

test("Check my Mac lists what macOS may block, in both languages; a pane opens only on a click", async () => {
  const { box, launcher } = await served({
    settings: () => ({ uiLang: "en" }),
    prepare: (box) => {
      // RPCS3 that Gatekeeper has not approved, and Steam without Rosetta.
      const app = join(box.home, "Applications", "RPCS3.app");
      const program = join(app, "Contents", "MacOS", "rpcs3");
      execFileSync("mkdir", ["-p", join(app, "Contents", "MacOS"), join(box.home, "Applications", "Steam.app")]);
      writeFileSync(program, "#!/bin/sh\n", { mode: 0o755 });
      writeFileSync(join(box.env.TOR_STANDIN_STATE, "spctl-rejected"), `${app}\n`);
      return {};
    },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await openTab(page, "install");
  // Entering the tab checks once by itself.
  const row = (name) => page.locator("#maccheck-list li", { hasText: name });
  await row("RPCS3 approval").waitFor({ timeout: WAIT });
  assert.match(await row("RPCS3 approval").textContent(),
    /macOS has not approved RPCS3: open RPCS3 once from the Finder, then choose Open Anyway/);
  assert.match(await row("Rosetta").textContent(), /Steam's client needs Rosetta/);
  assert.match(await row("Command Line Tools").textContent(), /are installed/);
  assert.equal(await text(page, "#maccheck-pill"), "2 to look at");
  // Problems first, each with its level read out.
  const first = await page.locator("#maccheck-list li").first().getAttribute("aria-label");
  assert.match(first, /^(RPCS3 approval|Rosetta): needs a look, /);

  // Nothing was opened by the check itself; the keyboard opens the pane that fixes the row.
  const opened = join(box.env.TOR_STANDIN_STATE, "open.log");
  const log = () => { try { return readFileSync(opened, "utf8"); } catch { return ""; } };
  assert.equal(log(), "");
  const button = row("RPCS3 approval").getByRole("button", { name: "Open System Settings" });
  await button.focus();
  await page.keyboard.press("Enter");
  await until("the pane opens", () => log() === "x-apple.systempreferences:com.apple.preference.security?General\n");

  await page.selectOption("#ui-lang", "pt-BR");
  assert.match(await row("Aprovação do RPCS3").textContent(), /O macOS não aprovou o RPCS3/);
  await page.selectOption("#ui-lang", "en");
  await pressOn(page, "#maccheck-run");
  await page.waitForSelector("#maccheck-run:text('Check again')", { timeout: WAIT });
  await shots(page, "install", "install", "#maccheck-card");
  assert.deepEqual(errors, []);
  await page.close();
});
