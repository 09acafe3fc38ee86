// The whole page by gamepad in Chromium against the browser shell, with scripted pads in place of
// navigator.getGamepads: the road from home through the chooser to an install and Play, a setting
// changed in every view, a question answered and a chooser cancelled, the controls view's capture
// and pad test taking the pad; pads that drift, stick, lack the standard mapping or go away
// mid-hold; and the couch focus ring in both languages at both window sizes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { artifactsDir, axeFindings, browserSuite, WAIT } from "./support.mjs";
import { B, choose, focused, frames, padPage as padPageIn, press, reach, setPad, settingIs, until } from "./pad-support.mjs";

const suite = browserSuite();

// A page whose gamepads are scripted (see pad-support.mjs), served from a fresh sandbox.
const padPage = (options) => padPageIn(suite, options);

test("the road by pad alone: the disc from the chooser, install, Play; a setting in every view; dialogs", async () => {
  const { box, page, errors } = await padPage({ env: { TOR_STANDIN_COUNTERS: "10" } });
  const home = box.home;
  await setPad(page, 0, { connected: true });

  // Install: the mount chooser first. B cancels it, and the flow stops.
  await choose(page, "#inst-start");
  await page.locator("dialog.page-dialog").waitFor({ timeout: WAIT });
  assert.match(await page.locator("dialog .dialog-title").textContent(), /Mount the disc image/);
  await page.locator("dialog .chooser-list .entry").first().waitFor({ timeout: WAIT });
  await press(page, "b");
  await page.locator("dialog.page-dialog").waitFor({ state: "detached", timeout: WAIT });
  await until(page, () => !document.getElementById("inst-start").disabled, null, "the install flow to end");

  // Again: through the chooser to ~/Games/Torvane2.iso, OK, then yes to the install question.
  await choose(page, "#inst-start");
  // The chooser's entry of that name, once listed, marked for `reach` (which takes CSS only).
  const entry = async (name) => {
    const e = page.locator("dialog .chooser-list button.entry", { has: page.locator(".entry-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
    await e.waitFor({ timeout: WAIT });
    await e.evaluate((node, n) => (node.dataset.testEntry = n), name);
    return `dialog [data-test-entry="${name}"]`;
  };
  await choose(page, await entry("Games"));
  await choose(page, await entry("Torvane2.iso"));
  assert.equal(await page.locator("dialog .chooser-path input").inputValue(), join(home, "Games", "Torvane2.iso"));
  await choose(page, "dialog button[data-answer=ok]");
  await until(page, () => /Install the game now/.test(document.querySelector("dialog .dialog-message")?.textContent ?? ""),
    null, "the install question");
  // The question has the focus on its OK button.
  assert.equal(await page.evaluate(() => document.activeElement.dataset.answer), "ok");
  await press(page, "a");
  await page.waitForSelector("#inst-msg:text('Installed! Press Play.')", { timeout: 180000 });

  // A setting in each view, the shoulder buttons stepping through them.
  const value = (control) => page.evaluate((c) => {
    const e = document.querySelector(c);
    return e.type === "checkbox" ? e.checked : e.value;
  }, control);
  const steps = [
    // [view, control, button, setting]
    ["graphics", "#set-aniso", "right", "aniso"],
    ["performance", "#set-showFps", "a", "showFps"],
    ["game", "#set-autoMount", "a", "autoMount"],
    ["controls", "#set-inputMode", "right", "inputMode"],
    ["advanced", ".tab[data-tab=updates]", "a", null],
  ];
  for (const [view, control, how, key] of steps) {
    await press(page, "r1");
    await until(page, (v) => document.querySelector(`.nav[data-view="${v}"]`).classList.contains("active"), view, `the ${view} view`);
    const before = await value(control);
    await reach(page, control);
    // A select already at its last entry steps back instead.
    const atEnd = await page.evaluate((c) => {
      const e = document.querySelector(c);
      return e instanceof HTMLSelectElement && e.selectedIndex === e.options.length - 1;
    }, control);
    // A drop-down changes only once A has opened it; A closes it again.
    if (how === "right") await press(page, "a");
    await press(page, how === "right" && atEnd ? "left" : how);
    if (how === "right") await press(page, "a");
    if (!key) continue;
    const after = await value(control);
    assert.notEqual(after, before, `${control} changed by the pad`);
    await settingIs(box, key, key === "aniso" ? Number(after) : after);
  }
  // Advanced: the updates tab opened by A above, its online check switched by A.
  await until(page, () => document.getElementById("tab-updates").classList.contains("active"), null, "the updates tab");
  const auto = "#tab-updates input[data-bind=autoUpdateCheck]";
  const wasAuto = await page.locator(auto).isChecked();
  await choose(page, auto);
  await settingIs(box, "autoUpdateCheck", !wasAuto);
  // The sidebar too: the language picker, left and right.
  await reach(page, "#ui-lang");
  await press(page, "a");
  await press(page, "left");
  await settingIs(box, "uiLang", "pt-BR");
  await press(page, "right");
  await settingIs(box, "uiLang", "en");
  await press(page, "a");

  // L1 steps back; B goes home; Start presses Play.
  await press(page, "l1");
  await until(page, () => document.querySelector(".nav[data-view=controls]").classList.contains("active"), null, "controls by L1");
  await press(page, "b");
  await until(page, () => document.querySelector(".nav[data-view=home]").classList.contains("active"), null, "home by B");
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  await press(page, "start");
  await page.waitForSelector("#btn-play-text:text('Stop')", { timeout: WAIT });
  // Start never stops the game; A on the button does.
  await press(page, "start");
  await frames(page, 5);
  assert.equal(await page.locator("#btn-play-text").textContent(), "Stop");
  await choose(page, "#btn-play");
  await page.waitForSelector("#btn-play-text:text('Play')", { timeout: WAIT });
  assert.ok(await page.evaluate(() => document.body.classList.contains("pad-nav")));
  assert.deepEqual(errors, []);
  await page.close();
});

test("the controls view: a capture and the pad test take the pad, a held B gives it back", async () => {
  const { page, errors } = await padPage();
  await setPad(page, 0, { connected: true });
  await page.evaluate(() => document.querySelector(".nav[data-view=controls]").click());
  await page.waitForSelector("#bind-wrap:not([hidden])", { timeout: WAIT });
  const cell = (device, control) => `#bind-rows button.bind-btn[data-device=${device}][data-control=${control}]`;

  // A on a controller cell starts its capture; A (held from the start) binds nothing, X does.
  await choose(page, cell("controller", "l3"));
  assert.equal(await page.locator(cell("controller", "l3")).textContent(), "Press a button…");
  const moves = await page.evaluate(() => window.__moves);
  await press(page, "down"); // the D-pad is an input to bind here: it binds, it does not move
  assert.equal(await page.locator(cell("controller", "l3")).textContent(), "D-pad ↓");
  assert.equal(await page.evaluate(() => window.__moves), moves);
  // Again, left by holding B: nothing binds.
  await press(page, "a");
  assert.equal(await page.locator(cell("controller", "l3")).textContent(), "Press a button…");
  await setPad(page, 0, { buttons: { [B.b]: true } });
  await until(page, () => !document.querySelector("#bind-rows td.capturing"), null, "the held B to leave the capture");
  await setPad(page, 0, { buttons: { [B.b]: false } });
  await frames(page, 3);
  assert.equal(await page.locator(cell("controller", "l3")).textContent(), "D-pad ↓");
  assert.equal(await focused(page), `button.bind-btn: D-pad ↓`);
  // A tap of B in a controller capture binds it; in a keyboard capture it leaves.
  await press(page, "a");
  await press(page, "b");
  assert.equal(await page.locator(cell("controller", "l3")).textContent(), "○ / B");
  await choose(page, cell("keyboard", "l3"));
  assert.equal(await page.locator(cell("keyboard", "l3")).textContent(), "Press a key…");
  await press(page, "b");
  assert.equal(await page.locator(cell("keyboard", "l3")).textContent(), "Shift");
  assert.equal(await page.evaluate(() => document.querySelector(".nav.active").dataset.view), "controls");

  // The pad test: A gives it the pad; the D-pad lights its row and moves nothing.
  await choose(page, "#pad-section");
  await page.waitForSelector("#pad-section.pad-testing");
  assert.ok(await page.locator("#pad-leave").isVisible());
  await page.screenshot({ path: join(artifactsDir, "gamepad-pad-test-en-1100x740.png") });
  const before = await page.evaluate(() => window.__moves);
  await setPad(page, 0, { buttons: { [B.up]: true } });
  await page.waitForSelector("#bind-rows tr[data-control=up].held");
  await frames(page, 30);
  await setPad(page, 0, { buttons: { [B.up]: false }, axes: [0, 1, 0, 0] });
  await frames(page, 10);
  await setPad(page, 0, { axes: [0, 0, 0, 0] });
  assert.equal(await page.evaluate(() => window.__moves), before);
  assert.deepEqual(await axeFindings(page, "#view-controls"), []);
  await setPad(page, 0, { buttons: { [B.b]: true } });
  await page.waitForSelector("#pad-section:not(.pad-testing)", { timeout: WAIT });
  await setPad(page, 0, { buttons: { [B.b]: false } });
  await frames(page, 3);
  // Navigation again: B held into the leave did not also go home.
  assert.equal(await page.evaluate(() => document.querySelector(".nav.active").dataset.view), "controls");
  await reach(page, "#set-inputMode");
  assert.deepEqual(errors, []);
  await page.close();
});

test("odd pads: drift, stuck axes, no standard mapping move nothing; two pads share the focus; a pad gone mid-hold stops", async () => {
  const { page, errors } = await padPage();
  // Pad 0 drifts; pad 1 connects with its stick stuck; pad 2 has no standard mapping.
  await setPad(page, 0, { connected: true, axes: [0.2, -0.24, 0.9, -0.9] });
  await setPad(page, 1, { connected: true, axes: [1, -1, 1, 1] });
  await setPad(page, 2, { connected: true, axes: [0, 1, 0, 0], buttons: { [B.a]: true, [B.down]: true, [B.r1]: true } });
  await frames(page, 40);
  assert.equal(await focused(page), "(body)");
  assert.equal(await page.evaluate(() => window.__moves), 0);
  assert.equal(await page.evaluate(() => document.querySelector(".nav.active").dataset.view), "home");

  // The stuck stick, once back at rest, works; pad 0's A presses where pad 1 moved to.
  await setPad(page, 1, { axes: [0, 0, 0, 0] });
  await frames(page, 3);
  await setPad(page, 1, { axes: [0, 0.8, 0, 0] });
  await until(page, () => window.__moves > 0, null, "pad 1's stick to move the focus");
  await setPad(page, 1, { axes: [0, 0, 0, 0] });
  await reach(page, ".nav[data-view=performance]");
  await press(page, "a", 1);
  await until(page, () => document.querySelector(".nav[data-view=performance]").classList.contains("active"), null, "performance by pad 1");

  // Held down: the focus repeats; pad 0 unplugged mid-hold, it stops at once.
  await reach(page, ".nav[data-view=home]");
  await page.evaluate(() => (window.__moves = 0));
  await setPad(page, 0, { buttons: { [B.down]: true } });
  await until(page, () => window.__moves >= 3, null, "the held D-pad to repeat");
  await setPad(page, 0, { connected: false });
  await frames(page, 3);
  const stopped = await page.evaluate(() => window.__moves);
  await frames(page, 40);
  assert.equal(await page.evaluate(() => window.__moves), stopped);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the couch focus ring, in both languages at both window sizes", async () => {
  for (const lang of ["en", "pt-BR"]) {
    for (const [w, h] of [[1100, 740], [800, 600]]) {
      const { page, errors } = await padPage({ settings: { uiLang: lang }, viewport: { width: w, height: h } });
      await setPad(page, 0, { connected: true });
      await press(page, "r1");
      await reach(page, "#set-windowMode");
      const ring = await page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return { width: parseFloat(s.outlineWidth), style: s.outlineStyle };
      });
      assert.equal(ring.style, "solid");
      assert.ok(ring.width >= 4, `a ${ring.width} px ring`);
      await page.screenshot({ path: join(artifactsDir, `gamepad-focus-${lang}-${w}x${h}.png`) });
      await reach(page, ".nav[data-view=graphics]");
      await page.screenshot({ path: join(artifactsDir, `gamepad-focus-nav-${lang}-${w}x${h}.png`) });
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
});
