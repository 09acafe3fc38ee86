// What still made a new player unsure or cost them an evening, in Chromium against the browser
// shell: a disc that is not the game's, said before an install starts; an install that stopped
// (cancelled or failed) shown as stopped; a capture in the bindings editor that outlived leaving
// the window; the arrow keys in the chooser's list and the sidebar. Screenshots of each state in
// both languages at two window sizes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  answerDialog, answerUntil, artifactsDir, browserSuite, chooserReady, fullShot, openPage, painted, putBuild, WAIT,
} from "./support.mjs";

const suite = browserSuite();
const text = (page, sel) => page.locator(sel).textContent();

// Waits until an element reads what `re` matches, and answers its text.
async function waitText(page, sel, re) {
  await page
    .waitForFunction(([s, src]) => new RegExp(src).test(document.querySelector(s)?.textContent ?? ""), [sel, re.source], { timeout: WAIT })
    .catch(async (e) => assert.fail(`${e.message}: ${sel} reads "${await text(page, sel)}"`));
  return text(page, sel);
}

const SIZES = [[1100, 740], [800, 600]];

// The page as it looks now, at both window sizes, in both languages; left in English.
async function shots(page, name) {
  for (const lang of ["en", "pt-BR"]) {
    await page.selectOption("#ui-lang", lang);
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await painted(page);
      await fullShot(page, join(artifactsDir, `trips-${name}-${lang}-${w}x${h}.png`));
    }
  }
  await page.selectOption("#ui-lang", "en");
  await page.setViewportSize({ width: 1100, height: 740 });
}

// A question as the player sees it, in both languages at both sizes: `open()` asks it, and each
// is called off again. Left in English with no question open.
async function dialogShots(page, name, open) {
  for (const lang of ["en", "pt-BR"]) {
    await page.selectOption("#ui-lang", lang);
    await open();
    const dlg = page.locator("dialog.page-dialog");
    await dlg.waitFor({ timeout: WAIT });
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await painted(page);
      await page.screenshot({ path: join(artifactsDir, `trips-${name}-${lang}-${w}x${h}.png`) });
    }
    await answerDialog(page, { ok: false });
  }
  await page.selectOption("#ui-lang", "en");
  await page.setViewportSize({ width: 1100, height: 740 });
}

// A copy of the sample disc with texts of its PARAM.SFO and PS3_DISC.SFB changed, each for one
// of the same length: another ID, no TITLE_ID entry (its key renamed), another version.
function otherDisc(box, name, from, to) {
  const dir = join(box.home, "..", name);
  cpSync(box.env.TOR_SAMPLE_DISC, dir, { recursive: true });
  for (const file of ["PS3_GAME/PARAM.SFO", "PS3_DISC.SFB"]) {
    const path = join(dir, file);
    writeFileSync(path, readFileSync(path, "latin1").replace(from, to), "latin1");
  }
  return dir;
}

// Counts the page's calls of a command.
function calls(page, command) {
  const seen = [];
  page.on("request", (r) => r.url().includes(`/invoke/${command}`) && seen.push(r.url()));
  return seen;
}

test("a disc that is not the game's is said on the install card, and Install asks first, naming the mismatch", async () => {
  const cases = [
    ["foreign", ["BTUS40417", "BLUS30111"], /reads BLUS30111\. The launcher builds the game only from Torvane 2's US disc, BTUS40417/, /^The disc you chose reads BLUS30111, not Torvane 2's US disc BTUS40417\./],
    ["noid", ["TITLE_ID", "TITLE_XX"], /cannot read an ID on the disc you chose .*Torvane 2's US disc, BTUS40417/, /^The launcher cannot read the ID of the disc you chose/],
    ["version", ["01.00", "01.05"], /is Torvane 2's US disc, but its version is 01\.05: the port is made for version 01\.00/, /^The disc you chose is Torvane 2's US disc BTUS40417, but its version is 01\.05, not the 01\.00/],
  ];
  for (const [name, [from, to], cardText, question] of cases) {
    const { box, launcher } = await suite.served({
      prepare: (b) => ({ disc: otherDisc(b, `disc-${name}`, from, to) }),
      settings: (b, x) => ({ uiLang: "en", discPath: x.disc }),
    });
    const { page, errors } = await openPage(suite.browser, launcher.url);
    const starts = calls(page, "start_install");
    await page.waitForSelector("#inst-wrongdisc:not([hidden])", { timeout: WAIT });
    assert.match(await text(page, "#inst-wrongdisc-text"), cardText, name);
    assert.equal(await text(page, "#inst-otherdisc"), "Choose another disc");
    await shots(page, `wrongdisc-${name}`);
    await dialogShots(page, `wrongdisc-${name}-ask`, () => page.click("#inst-start"));

    // Called off: nothing starts.
    await page.click("#inst-start");
    assert.match(await answerDialog(page, { ok: false }), question, name);
    await page.waitForSelector("#inst-start:not([disabled])", { timeout: WAIT });
    assert.equal(starts.length, 0, `${name}: no install after No`);

    if (name === "foreign") {
      // Yes: the install starts from that disc, as the player chose.
      await page.click("#inst-start");
      const asked = await answerUntil(page, "the install to be started", () => starts.length > 0);
      assert.match(asked[0], question);
      assert.equal(asked.length, 1, "the mismatch question stands for the usual one");
      await waitText(page, "#inst-msg", /^Installed!/);
    } else if (name === "noid") {
      // Another disc chosen instead: the warning goes.
      await page.click("#inst-otherdisc");
      await answerDialog(page, { path: box.env.TOR_SAMPLE_DISC });
      await page.waitForSelector("#inst-wrongdisc[hidden]", { state: "attached", timeout: WAIT });
      assert.match(await text(page, "#inst-disc"), /disc$/);
      assert.equal(starts.length, 0);
    }
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

test("a disc removed while the install card shows it is said when Install is pressed, and nothing starts", async () => {
  const { launcher, extra } = await suite.served({
    prepare: (b) => ({ disc: otherDisc(b, "disc-gone", "BTUS40417", "BLUS30111") }),
    settings: (b, x) => ({ uiLang: "en", discPath: x.disc }),
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  const starts = calls(page, "start_install");
  await page.waitForSelector("#inst-wrongdisc:not([hidden])", { timeout: WAIT });
  renameSync(extra.disc, `${extra.disc}-moved`);
  await page.click("#inst-start");
  assert.match(await waitText(page, "#inst-msg", /no longer there/), /^The disc .*disc-gone is no longer there: mount it again or choose another/);
  assert.ok(await page.locator("#inst-msg.msg-error").isVisible());
  assert.ok(await page.locator("#inst-wrongdisc").isHidden(), "the card shows the disc as it is now");
  assert.match(await text(page, "#inst-disc"), /^No disc yet/);
  assert.equal(await page.locator("dialog.page-dialog").count(), 0, "no chooser opened by surprise");
  assert.equal(starts.length, 0);
  await shots(page, "disc-gone");
  assert.deepEqual(errors, []);
  await page.close();
});

// The install card's progress as the player reads it.
const card = (page) =>
  page.evaluate(() => {
    const bar = document.getElementById("inst-bar");
    return {
      stage: document.getElementById("inst-stage").textContent,
      progress: document.getElementById("inst-progress").textContent,
      stopped: bar.parentElement.classList.contains("stopped"),
      width: parseFloat(bar.style.width),
      start: document.getElementById("inst-start").textContent,
    };
  });

test("a cancelled install and a failed one look stopped: the line says so and where, the bar stays there, Try again picks up", async () => {
  const gate = suite.gateFile();
  const cases = [
    ["cancelled", { TOR_STANDIN_WAIT_AT: "lift", TOR_STANDIN_GATE: gate }, /^Stopped: you cancelled it at step 7 of 9 · Translating the game's code/],
    ["failed", { TOR_STANDIN_FAIL_AT: "lift" }, /^Stopped by an error at step 7 of 9 · Translating the game's code/],
  ];
  for (const [name, env, stageLine] of cases) {
    const { launcher } = await suite.served({ env, settings: (b) => ({ uiLang: "en", discImage: b.env.TOR_SAMPLE_IMAGE }) });
    const { page, errors } = await openPage(suite.browser, launcher.url);
    await page.click("#inst-start");
    await answerDialog(page);
    if (name === "cancelled") {
      await waitText(page, "#inst-stage", /^Translating the game's code/);
      // The title's percent, the progress line's and the bar are one reading, drawing after
      // drawing (the step creeps with time between them).
      for (let i = 0; i < 4; i++) {
        const renders = await page.evaluate(() => window.__launcherPage.jobs.renders);
        await page.waitForFunction((n) => window.__launcherPage.jobs.renders > n, renders, { timeout: WAIT });
        const seen = await page.evaluate(() => ({
          title: document.title.match(/^(\d+)% · /)?.[1],
          line: document.getElementById("inst-progress").textContent.match(/ · (\d+)%/)?.[1],
          bar: parseFloat(document.getElementById("inst-bar").style.width),
        }));
        const pct = Number(seen.line);
        assert.ok(seen.title !== undefined && seen.title === seen.line && seen.bar >= pct && seen.bar <= pct + 1, JSON.stringify(seen));
      }
      await page.click("#inst-cancel");
      await answerDialog(page);
    }
    await page.waitForSelector("#home-install .bar.stopped", { timeout: WAIT });
    const shown = await card(page);
    assert.match(shown.stage, stageLine, name);
    assert.ok(shown.stopped, `${name}: the bar is drawn as stopped`);
    // Where it stopped: past the six steps before lift (19 of 100), not moved back to them.
    assert.ok(shown.width > 19, `${name}: the bar at ${shown.width}%`);
    assert.equal(shown.progress, `${Math.floor(shown.width)}% was done when it stopped`);
    assert.equal(shown.start, "Try again");
    assert.ok(await page.locator("#inst-cancel").isHidden());
    if (name === "failed") assert.ok(await page.locator("#inst-error").isVisible());
    else assert.match(await text(page, "#inst-msg"), /^The install was cancelled/);
    await shots(page, `stopped-${name}`);

    if (name === "cancelled") {
      // Try again: no question, and the install runs on to its end.
      writeFileSync(gate, "");
      await page.click("#inst-start");
      await waitText(page, "#inst-msg", /^Installed!/);
      assert.equal(await page.locator("dialog.page-dialog").count(), 0);
    }
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

test("a capture in the bindings editor ends, binding nothing, when the window loses the focus, the page is hidden, or no input comes", async () => {
  const { box, launcher } = await suite.served({ settings: { uiLang: "en" } });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click(".nav[data-view=controls]");
  await page.waitForSelector("#bind-wrap:not([hidden])", { timeout: WAIT });
  const cell = (device, control) => `#bind-rows button.bind-btn[data-device=${device}][data-control=${control}]`;
  const away = {
    // The window's own blur, as when another application comes to the front.
    blur: () => page.evaluate(() => window.dispatchEvent(new Event("blur"))),
    // The page hidden (the window minimised, another tab in front).
    hide: () => page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
      delete document.visibilityState;
    }),
  };
  for (const [how, leave] of Object.entries(away)) {
    for (const [device, control, before] of [["keyboard", "circle", "C / Control / Backspace"], ["mouseButtons", "r1", "Left button"]]) {
      const where = `${how}, ${device}`;
      await page.click(cell(device, control));
      await page.waitForSelector("#bind-rows td.capturing", { timeout: WAIT });
      await leave();
      await page.waitForSelector("#bind-rows td.capturing", { state: "detached", timeout: WAIT });
      assert.equal(await text(page, "#controls-msg"),
        "Nothing was bound: the window was left while the cell waited for input. Click the cell to try again.", where);
      // Back in the window, the next key and click bind nothing.
      await page.keyboard.press("KeyQ");
      await page.mouse.click(5, 5);
      assert.equal(await text(page, cell(device, control)), before, where);
      assert.equal(await page.locator("#bind-rows td.capturing").count(), 0, where);
    }
  }
  await shots(page, "capture-left");

  // A capture nobody answers ends by itself after a while, binding nothing.
  await page.click(cell("keyboard", "circle"));
  await page.waitForSelector("#bind-rows td.capturing", { timeout: WAIT });
  await page.waitForSelector("#bind-rows td.capturing", { state: "detached", timeout: WAIT });
  assert.equal(await text(page, "#controls-msg"), "Nothing was bound: no input came for a while. Click the cell to try again.");
  await page.keyboard.press("KeyQ");
  assert.equal(await text(page, cell("keyboard", "circle")), "C / Control / Backspace");
  assert.ok(!existsSync(join(box.home, "Library/Application Support/torvane-recomp-2/input.toml")), "nothing was saved");
  assert.deepEqual(errors, []);
  await page.close();
});

test("words: a backup is named by its time and reason with its id as a detail, Stop shows a stop icon, a tool's error is said in the player's words", async () => {
  const { box, launcher } = await suite.served({
    prepare: (b) => {
      const slot = join(b.home, "Library/Application Support/torvane-recomp-2/dev_hdd0/home/00000001/savedata/BTUS40417-A");
      mkdirSync(slot, { recursive: true });
      writeFileSync(join(slot, "DATA.BIN"), "a save");
      return { port: putBuild(b, join(b.home, "..", "built-port")) };
    },
    settings: (b, x) => ({ uiLang: "en", portDir: x.port, discPath: b.env.TOR_SAMPLE_DISC }),
    // Nothing answers there: the release check fails as it does offline.
    env: { TOR_RELEASES_API: "http://127.0.0.1:9/releases" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);

  // Play backs the saves up first and says which backup that is; Stop has its own icon.
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  const icon = () => page.locator("#btn-play use").getAttribute("href");
  assert.equal(await icon(), "#i-play");
  await page.click("#btn-play");
  const started = await waitText(page, "#home-msg", /backed up first/);
  assert.match(started, / Your saves were backed up first: the automatic backup of [^.]+, made before Play\.\d{8}-\d{6}-port-auto$/);
  assert.equal(await page.locator("#home-msg .msg-detail").count(), 1, "the id is the detail");
  await page.waitForSelector("#btn-play-text:text('Stop')", { timeout: WAIT });
  assert.equal(await icon(), "#i-stop");
  await shots(page, "playing");
  await page.click("#btn-play");
  await waitText(page, "#home-msg", /^The game closed/);
  assert.equal(await icon(), "#i-play");

  // A backup by hand, in the saves panel.
  await page.click(".nav[data-view=game]");
  await page.click("#saves-backup-all");
  const made = await waitText(page, "#saves-msg", /^Backed up: /);
  assert.match(made, /^Backed up: your manual backup of [^.]+\.\d{8}-\d{6}-port-manual$/);
  await shots(page, "backup-named");

  // The release check that could not reach its server.
  await page.click(".nav[data-view=advanced]");
  await page.click("#tabbtn-updates");
  await page.click("#upd-check");
  await waitText(page, "#upd-app", /Could not look for a newer launcher/);
  assert.match(await text(page, "#upd-app"), /^Launcher \S+\. Could not look for a newer launcher: this computer could not reach the server\./);
  assert.match(await text(page, "#upd-app .tool-detail"), /^curl: \(7\)/);
  await shots(page, "updates-offline");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the arrow keys move through the chooser's list and along the sidebar", async () => {
  const { box, launcher } = await suite.served({ settings: { uiLang: "en" } });
  for (const name of ["Alpha", "Bravo", "Charlie"]) mkdirSync(join(box.home, "Discs", name), { recursive: true });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  const focusedText = () => page.evaluate(() => document.activeElement?.querySelector(".entry-name")?.textContent ?? document.activeElement?.dataset.view ?? document.activeElement?.tagName);

  // The sidebar: down and up, the ends with End and Home; Return opens the view.
  await page.locator(".nav[data-view=home]").focus();
  for (const [key, view] of [["ArrowDown", "graphics"], ["ArrowDown", "performance"], ["ArrowUp", "graphics"], ["End", "advanced"], ["ArrowDown", "advanced"], ["Home", "home"]]) {
    await page.keyboard.press(key);
    assert.equal(await focusedText(), view, `sidebar ${key}`);
  }
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#view-graphics.active", { timeout: WAIT });
  for (const lang of ["en", "pt-BR"]) {
    await page.selectOption("#ui-lang", lang);
    await page.locator(".nav[data-view=home]").focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await painted(page);
      await page.screenshot({ path: join(artifactsDir, `trips-sidebar-arrows-${lang}-${w}x${h}.png`) });
    }
  }
  await page.selectOption("#ui-lang", "en");
  await page.setViewportSize({ width: 1100, height: 740 });

  // The chooser: Down from the path into the list, then along it.
  const open = async () => {
    await page.click(".nav[data-view=game]");
    await page.click("#disc-folder");
    await chooserReady(page);
    const dlg = page.locator("dialog.page-dialog");
    // It starts in the home folder the first time, then in the folder it last ended in.
    const where = await dlg.locator(".chooser-where").textContent();
    if (where.endsWith("/Charlie")) await dlg.locator(".chooser-path button").click();
    else if (!where.endsWith("/Discs")) await dlg.locator(".chooser-list button.entry", { hasText: "Discs" }).click();
    await page.waitForFunction(() => /\/Discs$/.test(document.querySelector("dialog.page-dialog .chooser-where")?.textContent ?? ""), null, { timeout: WAIT });
    assert.equal(await dlg.locator(".chooser-list button.entry").count(), 3);
    await dlg.locator(".chooser-path input").focus();
  };
  await open();
  for (const [key, entry] of [["ArrowDown", "Alpha"], ["ArrowDown", "Bravo"], ["ArrowDown", "Charlie"], ["ArrowDown", "Charlie"], ["ArrowUp", "Bravo"], ["Home", "Alpha"], ["End", "Charlie"]]) {
    await page.keyboard.press(key);
    assert.equal(await focusedText(), entry, `chooser ${key}`);
  }
  // Return on a folder opens it.
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => /Charlie$/.test(document.querySelector("dialog.page-dialog .chooser-where")?.textContent ?? ""), null, { timeout: WAIT });
  await answerDialog(page, { ok: false });

  for (const lang of ["en", "pt-BR"]) {
    await page.selectOption("#ui-lang", lang);
    await open();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await painted(page);
      await page.screenshot({ path: join(artifactsDir, `trips-chooser-arrows-${lang}-${w}x${h}.png`) });
    }
    await answerDialog(page, { ok: false });
  }
  assert.deepEqual(errors, []);
  await page.close();
});
