// The couch in Chromium against the browser shell, with scripted pads: a drop-down and a slider
// change only once opened with A; the hint bar and the capture hint name the pad's own buttons;
// the on-screen keyboard types a path into the chooser (stacked on it) and an online ID, shows a
// number field its digits only, and passes axe; reduced motion leaves nothing moving; a screen
// reader hears each install step once and reads the install bar as a progressbar.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { answerDialog, artifactsDir, axeFindings, browserSuite, WAIT } from "./support.mjs";
import {
  B, choose, DUALSENSE, focused, frames, GENERIC, padPage, press, reach, saved, setPad, settingIs, typeByPad, until,
} from "./pad-support.mjs";

const suite = browserSuite();

const value = (page, sel) => page.evaluate((s) => document.querySelector(s).value, sel);
const hintBar = (page) => page.evaluate(() => {
  const bar = document.getElementById("pad-hints");
  return bar && !bar.hidden && bar.getClientRects().length ? bar.textContent : null;
});

test("drop-downs and sliders: the D-pad passes over them; A opens one, then the D-pad changes it; A or B leaves", async () => {
  const { box, page, errors } = await padPage(suite, { ids: [DUALSENSE] });
  await setPad(page, 0, { connected: true });
  await press(page, "r1");
  await until(page, () => document.querySelector(".nav[data-view=graphics]").classList.contains("active"), null, "graphics");
  await reach(page, "#set-windowMode");
  const before = await value(page, "#set-windowMode");
  // → and ← move the focus and change nothing.
  await press(page, "right");
  assert.notEqual(await focused(page), "#set-windowMode");
  await reach(page, "#set-windowMode");
  await press(page, "left");
  await press(page, "down");
  await reach(page, "#set-windowMode");
  assert.equal(await value(page, "#set-windowMode"), before);
  assert.match(await hintBar(page), /✕ Change/);

  // A opens it: → steps to the next entry and saves it; the focus stays; B leaves it.
  await press(page, "a");
  await page.waitForSelector("#set-windowMode.pad-open");
  assert.match(await hintBar(page), /←→ Change · ✕ ○ Done/);
  await press(page, "right");
  const next = await value(page, "#set-windowMode");
  assert.notEqual(next, before);
  assert.equal(await focused(page), "#set-windowMode");
  await settingIs(box, "windowMode", next);
  await press(page, "b");
  await page.waitForSelector("#set-windowMode:not(.pad-open)");
  // B closed it without going home.
  assert.equal(await page.evaluate(() => document.querySelector(".nav.active").dataset.view), "graphics");
  await press(page, "down");
  assert.equal(await value(page, "#set-windowMode"), next);
  assert.notEqual(await focused(page), "#set-windowMode");

  // A slider the same way, left by A; down while open steps it too.
  await reach(page, "#set-vibrance");
  const v0 = await value(page, "#set-vibrance");
  await press(page, "left");
  await reach(page, "#set-vibrance");
  assert.equal(await value(page, "#set-vibrance"), v0);
  await press(page, "a");
  await press(page, "left");
  await press(page, "left");
  const v1 = await value(page, "#set-vibrance");
  assert.ok(Number(v1) < Number(v0), `${v1} below ${v0}`);
  await settingIs(box, "vibrance", Number(v1));
  await press(page, "a");
  await page.waitForSelector("#set-vibrance:not(.pad-open)");
  await press(page, "up");
  assert.equal(await value(page, "#set-vibrance"), v1);
  // The mouse closes an opened one too.
  await reach(page, "#set-windowMode");
  await press(page, "a");
  await page.waitForSelector("#set-windowMode.pad-open");
  await page.mouse.click(5, 700);
  await page.waitForSelector("#set-windowMode:not(.pad-open)");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the pad's own symbols: a DualSense gets ✕ ○, another pad A B, in the hint bar and the capture hint", async () => {
  for (const [id, a, bButton, shoulders] of [[DUALSENSE, "✕", "○", "L1/R1"], [GENERIC, "A", "B", "LB/RB"], ["Scripted Pad 0", "A", "B", "LB/RB"]]) {
    const { page, errors } = await padPage(suite, { ids: [id] });
    assert.equal(await hintBar(page), null, "no bar before a pad is used");
    await setPad(page, 0, { connected: true });
    await press(page, "down");
    assert.equal(await hintBar(page), `${a} Select · ${shoulders} Views`);
    await press(page, "r1");
    await until(page, () => document.querySelector(".nav[data-view=graphics]").classList.contains("active"), null, "graphics");
    assert.match(await hintBar(page), new RegExp(`^${a} \\S+ · ${bButton} Back · ${shoulders} Views$`));
    // The controls view's captures: a held B leaves a controller capture, a tap the others.
    await page.evaluate(() => document.querySelector(".nav[data-view=controls]").click());
    await page.waitForSelector("#bind-wrap:not([hidden])", { timeout: WAIT });
    await choose(page, "#bind-rows button.bind-btn[data-device=controller][data-control=l3]");
    assert.equal(await page.locator("#controls-msg").textContent(), `Waiting for input. Esc cancels. With the pad, hold ${bButton} to cancel.`);
    assert.equal(await hintBar(page), `Hold ${bButton} Cancel`);
    await setPad(page, 0, { buttons: { [B.b]: true } });
    await until(page, () => !document.querySelector("#bind-rows td.capturing"), null, "the held B to leave the capture");
    await setPad(page, 0, { buttons: { [B.b]: false } });
    await frames(page, 3);
    await choose(page, "#bind-rows button.bind-btn[data-device=keyboard][data-control=l3]");
    assert.equal(await page.locator("#controls-msg").textContent(), `Waiting for input. Esc cancels. With the pad, press ${bButton} to cancel.`);
    await press(page, "b");
    await until(page, () => !document.querySelector("#bind-rows td.capturing"), null, "B to leave the keyboard capture");
    // The mouse puts the bar away.
    await page.mouse.click(5, 700);
    assert.equal(await hintBar(page), null);
    assert.deepEqual(errors, []);
    await page.close();
  }
  // The Portuguese capture hint.
  const { page } = await padPage(suite, { ids: [DUALSENSE], settings: { uiLang: "pt-BR" } });
  await setPad(page, 0, { connected: true });
  await page.evaluate(() => document.querySelector(".nav[data-view=controls]").click());
  await page.waitForSelector("#bind-wrap:not([hidden])", { timeout: WAIT });
  await choose(page, "#bind-rows button.bind-btn[data-device=controller][data-control=l3]");
  assert.match(await page.locator("#controls-msg").textContent(), /No controle, segure ○ para cancelar\.$/);
  await page.close();
});

test("the on-screen keyboard: a path typed into the chooser over it, an online ID, a count's digits; only the pad opens it", async () => {
  const { box, page, errors } = await padPage(suite, { ids: [DUALSENSE] });
  const home = box.home;
  await setPad(page, 0, { connected: true });

  // The keyboard and the mouse never open it.
  await page.click("#online-id");
  await page.keyboard.press("Enter");
  await frames(page, 5);
  assert.equal(await page.locator("dialog.osk").count(), 0);

  // The online ID: its keys are only those an ID takes; B cancels and leaves the field as it was.
  await choose(page, "#online-id");
  await page.waitForSelector("dialog.osk");
  assert.equal(await page.evaluate(() => document.activeElement.closest("dialog.osk") !== null), true);
  const keys = () => page.evaluate(() => [...document.querySelectorAll("dialog.osk .osk-key")].map((k) => k.dataset.key));
  const idKeys = await keys();
  for (const refused of ["char:/", "char: ", "char:.", "char:~"]) assert.ok(!idKeys.includes(refused), `no ${refused} key for an ID`);
  assert.match(await hintBar(page), /✕ Type · □ Delete · L1\/R1 Cursor · ○ Cancel · Options Done/);
  await typeByPad(page, "zz");
  await press(page, "b");
  await page.locator("dialog.osk").waitFor({ state: "detached", timeout: WAIT });
  assert.equal(await value(page, "#online-id"), "");
  assert.equal(await focused(page), "#online-id");
  // Again: "Rider_7", with □ deleting a slip, and Start for Done.
  await press(page, "a");
  await page.waitForSelector("dialog.osk");
  await typeByPad(page, "Rider_7q");
  await press(page, "x");
  assert.match(await page.locator("dialog.osk .osk-text").textContent(), /^Rider_7$/);
  for (const [w, h] of [[1100, 740], [800, 600]]) {
    await page.setViewportSize({ width: w, height: h });
    await frames(page, 2);
    await page.screenshot({ path: join(artifactsDir, `couch-keyboard-en-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 740 });
  assert.deepEqual(await axeFindings(page), []);
  await press(page, "start");
  await page.locator("dialog.osk").waitFor({ state: "detached", timeout: WAIT });
  assert.equal(await value(page, "#online-id"), "Rider_7");
  assert.equal(await focused(page), "#online-id");
  await settingIs(box, "onlineId", "Rider_7");

  // The chooser: the keyboard stacks on it, types the path, and gives the focus back to its field.
  await choose(page, "#inst-pick");
  await page.locator("dialog.chooser").waitFor({ timeout: WAIT });
  await page.locator("dialog.page-dialog[aria-busy]").waitFor({ state: "detached", timeout: WAIT });
  assert.equal(await page.evaluate(() => document.activeElement.matches("dialog.chooser .chooser-path input")), true);
  await press(page, "a");
  await page.waitForSelector("dialog.osk");
  assert.equal(await page.locator("dialog[open]").count(), 2);
  await typeByPad(page, "~/Games/Torvane2.iso");
  await page.screenshot({ path: join(artifactsDir, "couch-keyboard-over-chooser-en-1100x740.png") });
  await press(page, "start");
  await page.locator("dialog.osk").waitFor({ state: "detached", timeout: WAIT });
  assert.equal(await page.locator("dialog.chooser[open]").count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement.matches("dialog.chooser .chooser-path input")), true);
  assert.equal(await page.locator("dialog.chooser .chooser-path input").inputValue(), "~/Games/Torvane2.iso");
  await choose(page, "dialog.chooser button[data-answer=ok]");
  await page.locator("dialog.chooser").waitFor({ state: "detached", timeout: WAIT });
  await settingIs(box, "discImage", join(home, "Games", "Torvane2.iso"));
  // Whatever the mount flow asks next is answered by B, back to the home view.
  while (await page.locator("dialog.page-dialog").count()) await press(page, "b");

  // A count: digits alone, no layout switch, no shift, no space.
  await page.evaluate(() => document.querySelector(".nav[data-view=game]").click());
  await page.waitForSelector("#saves-keep", { state: "visible", timeout: WAIT });
  await reach(page, "#saves-keep");
  await press(page, "a");
  await page.waitForSelector("dialog.osk");
  const countKeys = (await keys()).filter((k) => k.startsWith("char:")).map((k) => k.slice(5));
  assert.deepEqual(countKeys, [..."1234567890"]);
  assert.deepEqual((await keys()).filter((k) => !k.startsWith("char:")).sort(), ["backspace", "left", "right"]);
  await press(page, "b");
  await page.locator("dialog.osk").waitFor({ state: "detached", timeout: WAIT });
  assert.equal(await focused(page), "#saves-keep");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the hint bar and the keyboard in both languages at both window sizes", async () => {
  for (const lang of ["en", "pt-BR"]) {
    for (const [w, h] of [[1100, 740], [800, 600]]) {
      const { page, errors } = await padPage(suite, { ids: [DUALSENSE], settings: { uiLang: lang }, viewport: { width: w, height: h } });
      await setPad(page, 0, { connected: true });
      await press(page, "r1");
      await reach(page, "#set-windowMode");
      await page.screenshot({ path: join(artifactsDir, `couch-hints-${lang}-${w}x${h}.png`) });
      // The bar hides nothing: the focused control is above it.
      const clear = await page.evaluate(() => document.activeElement.getBoundingClientRect().bottom <= document.getElementById("pad-hints").getBoundingClientRect().top);
      assert.ok(clear, "the focused control is above the bar");
      await page.evaluate(() => document.querySelector(".nav[data-view=home]").click());
      await reach(page, "#online-id");
      await press(page, "a");
      await page.waitForSelector("dialog.osk");
      await page.screenshot({ path: join(artifactsDir, `couch-keyboard-${lang}-${w}x${h}.png`) });
      // The whole keyboard is on the screen, above the bar.
      const fits = await page.evaluate(() => {
        const d = document.querySelector("dialog.osk").getBoundingClientRect();
        return d.top >= 0 && d.bottom <= document.getElementById("pad-hints").getBoundingClientRect().top + 1;
      });
      assert.ok(fits, "the keyboard fits above the bar");
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
});

test("reduced motion: no element keeps a transition or an animation", async () => {
  // Everything on the page that moves, with a pseudo-element's too, as "selector: what".
  const moving = (page) => page.evaluate(() => {
    const found = [];
    for (const e of document.querySelectorAll("*")) {
      for (const pseudo of [null, "::before", "::after"]) {
        const s = getComputedStyle(e, pseudo);
        const durations = `${s.transitionDuration},${s.animationDuration}`.split(",").map((d) => parseFloat(d) || 0);
        if (durations.some((d) => d > 0) || (s.animationName !== "none" && s.animationName !== ""))
          found.push(`${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ""}${pseudo ?? ""}`);
      }
    }
    return found;
  });
  const plain = await padPage(suite);
  assert.ok((await moving(plain.page)).length > 10, "the page has transitions to take away");
  await plain.page.close();

  const { page, errors } = await padPage(suite, { media: { reducedMotion: "reduce" } });
  assert.deepEqual(await moving(page), []);
  // Also with a dialog and the pad's bar on the page, and in a capture (whose cell pulses).
  await setPad(page, 0, { connected: true });
  await page.evaluate(() => document.querySelector(".nav[data-view=controls]").click());
  await page.waitForSelector("#bind-wrap:not([hidden])", { timeout: WAIT });
  await choose(page, "#bind-rows button.bind-btn[data-device=keyboard][data-control=l3]");
  await page.waitForSelector("#bind-rows td.capturing");
  assert.deepEqual(await moving(page), []);
  await press(page, "b");
  await page.evaluate(() => document.querySelector(".nav[data-view=home]").click());
  await choose(page, "#inst-pick");
  await page.locator("dialog.chooser").waitFor({ timeout: WAIT });
  assert.deepEqual(await moving(page), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a screen reader hears each install step once, and reads the install bar as a progressbar", async () => {
  const { box, page, errors } = await padPage(suite, { env: { TOR_STANDIN_COUNTERS: "10" } });
  // What the live region says, each time it changes; and the bar's value as it goes.
  await page.evaluate(() => {
    window.__said = [];
    window.__bar = [];
    const region = document.getElementById("job-announce");
    new MutationObserver(() => window.__said.push(region.textContent)).observe(region, { childList: true, characterData: true, subtree: true });
    const bar = document.querySelector("#inst-live [role=progressbar]");
    new MutationObserver(() => window.__bar.push([Number(bar.getAttribute("aria-valuenow")), bar.getAttribute("aria-valuetext")]))
      .observe(bar, { attributes: true, attributeFilter: ["aria-valuenow"] });
  });
  assert.equal(await page.locator("#job-announce").getAttribute("role"), "status");
  assert.equal(await page.locator("#run-log").getAttribute("aria-live"), "off");
  await page.click("#inst-start");
  await answerDialog(page, { path: join(box.home, "Games", "Torvane2.iso") });
  await answerDialog(page);
  await page.waitForSelector("#inst-msg:text('Installed! Press Play.')", { timeout: 180000 });
  const said = await page.evaluate(() => window.__said);
  const lines = await page.evaluate(() => window.__launcherPage?.tracker?.lineCount?.() ?? null);
  assert.ok(said.length >= 3, `steps said: ${JSON.stringify(said)}`);
  assert.equal(new Set(said).size, said.length, `each step once: ${JSON.stringify(said)}`);
  const n = said.map((s) => /^Step (\d+) of (\d+): \S/.exec(s));
  assert.ok(n.every(Boolean), JSON.stringify(said));
  // In order, each a later step than the one before it, and far fewer than the lines.
  for (let i = 1; i < n.length; i++) assert.ok(Number(n[i][1]) > Number(n[i - 1][1]), JSON.stringify(said));
  if (lines !== null) assert.ok(said.length < lines / 5);
  const bar = await page.evaluate(() => window.__bar);
  assert.ok(bar.length > 0);
  assert.ok(bar.every(([v, text]) => v >= 0 && v <= 100 && /\d+%/.test(text)), JSON.stringify(bar.slice(0, 5)));
  assert.ok(bar.some(([v, text]) => v > 0 && /step \d+ of \d+/.test(text)), JSON.stringify(bar.slice(-5)));
  assert.ok(saved(box.home));
  assert.deepEqual(errors, []);
  await page.close();
});
