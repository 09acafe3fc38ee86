// Scripted gamepads for the browser tests: navigator.getGamepads answers from window.__pads, which
// the test sets frame by frame, as a player's hands would.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { WAIT } from "./support.mjs";

export const settingsFile = (home) => join(home, "Library/Application Support/torvane-recomp-2/launcher.json");
export const saved = (home) => JSON.parse(readFileSync(settingsFile(home), "utf8"));

export const DUALSENSE = "DualSense Wireless Controller (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)";
export const GENERIC = "Xbox Wireless Controller (STANDARD GAMEPAD Vendor: 045e Product: 0b13)";

// A sandbox with the sample disc image in ~/Games, the launcher serving it, and a page with three
// scripted pads (0 and 1 standard, 2 without a mapping), none connected until `setPad` says so.
// `ids` names them; `media` is emulated before the page loads.
export async function padPage(suite, { settings = { uiLang: "en" }, env = {}, viewport = { width: 1100, height: 740 }, ids = [], media } = {}) {
  const { box, launcher } = await suite.served({
    settings,
    env,
    prepare: (b) => {
      mkdirSync(join(b.home, "Games"), { recursive: true });
      copyFileSync(b.env.TOR_SAMPLE_IMAGE, join(b.home, "Games", "Torvane2.iso"));
    },
  });
  const page = await suite.browser.newPage({ viewport });
  if (media) await page.emulateMedia(media);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript((ids) => {
    const make = (index, mapping) => ({
      id: ids[index] ?? `Scripted Pad ${index}`, index, mapping, connected: false, timestamp: 0, axes: [0, 0, 0, 0],
      buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
    });
    window.__pads = [make(0, "standard"), make(1, "standard"), make(2, "")];
    Object.defineProperty(Navigator.prototype, "getGamepads", {
      configurable: true,
      value: () => window.__pads.map((p) => (p.connected ? p : null)),
    });
    window.__raf = window.requestAnimationFrame.bind(window);
    // Every focus change, to see that nothing moves when nothing should.
    window.__moves = 0;
    document.addEventListener("focusin", () => window.__moves++);
  }, ids);
  await page.goto(launcher.url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
  return { box, page, errors };
}

// Sets buttons (by index) and axes of a pad, connects or disconnects it (with the browser's event).
export const setPad = (page, index, { buttons = {}, axes, connected } = {}) =>
  page.evaluate(({ index, buttons, axes, connected }) => {
    const pad = window.__pads[index];
    for (const [i, on] of Object.entries(buttons)) pad.buttons[i] = { pressed: on, touched: on, value: on ? 1 : 0 };
    if (axes) pad.axes = axes;
    if (connected !== undefined && connected !== pad.connected) {
      pad.connected = connected;
      const e = new Event(connected ? "gamepadconnected" : "gamepaddisconnected");
      Object.defineProperty(e, "gamepad", { value: pad });
      window.dispatchEvent(e);
    }
  }, { index, buttons, axes, connected });

export const frames = (page, n) => page.evaluate((n) => new Promise((r) => {
  let left = n;
  const step = () => (--left > 0 ? window.__raf(step) : r());
  window.__raf(step);
}), n);

export const B = { a: 0, b: 1, x: 2, y: 3, l1: 4, r1: 5, start: 9, up: 12, down: 13, left: 14, right: 15 };

// A press and release of one button of a pad, each held for a few frames, so the page's loop sees both.
export async function press(page, name, pad = 0) {
  await setPad(page, pad, { buttons: { [B[name]]: true } });
  await frames(page, 3);
  await setPad(page, pad, { buttons: { [B[name]]: false } });
  await frames(page, 3);
}

export const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return "(body)";
  return e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}.${e.className}: ${e.textContent.trim().slice(0, 30)}`;
});

// Moves the focus with the D-pad until `selector` has it, as a player looking at the screen
// would: along the column towards the target's row, across once in it; a way already tried from
// the same place is tried the other way round.
export async function reach(page, selector, limit = 60) {
  const path = [];
  const tried = new Set();
  for (let i = 0; i < limit; i++) {
    const where = await page.evaluate((sel) => {
      const target = document.querySelector(sel);
      const at = document.activeElement;
      if (!target) return { missing: true };
      if (at === target) return { done: true };
      if (!at || at === document.body) return { first: "down", second: "down" };
      const a = at.getBoundingClientRect();
      const t = target.getBoundingClientRect();
      const dx = (t.left + t.right) / 2 - (a.left + a.right) / 2;
      const dy = (t.top + t.bottom) / 2 - (a.top + a.bottom) / 2;
      const sameRow = t.top < a.bottom - 2 && t.bottom > a.top + 2;
      const vertical = dy > 0 ? "down" : "up";
      const across = dx > 0 ? "right" : "left";
      return sameRow ? { first: across, second: vertical } : { first: vertical, second: across };
    }, selector);
    if (where.done) return;
    assert.ok(!where.missing, `${selector} is on the page`);
    const at = await focused(page);
    const dir = tried.has(`${at}|${where.first}`) ? where.second : where.first;
    tried.add(`${at}|${dir}`);
    path.push(`${dir} from ${at}`);
    await press(page, dir);
  }
  assert.fail(`the pad did not reach ${selector}:\n${path.join("\n")}`);
}

export async function choose(page, selector) {
  await reach(page, selector);
  await press(page, "a");
}

export const until = (page, fn, arg, what) =>
  page.waitForFunction(fn, arg, { timeout: WAIT }).catch((e) => assert.fail(`waiting for ${what}: ${e.message}`));

export async function settingIs(box, key, want) {
  const end = Date.now() + WAIT;
  for (;;) {
    let got;
    try {
      got = saved(box.home)[key];
    } catch {
      got = undefined;
    }
    if (got === want) return;
    if (Date.now() > end) assert.fail(`${key} stayed ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Types `text` on the open on-screen keyboard by pad alone: for each character the D-pad goes to
// its key (switching layout or shift first when the key is not shown) and A types it.
export async function typeByPad(page, text) {
  for (const ch of text) {
    for (let tries = 0; ; tries++) {
      const shown = await page.evaluate((c) => [...document.querySelectorAll("dialog.osk .osk-key")].some((k) => k.dataset.key === `char:${c}`), ch);
      if (shown) break;
      assert.ok(tries < 4, `no key types ${JSON.stringify(ch)}`);
      // Upper case letters are behind shift; symbols behind the layout switch (and back).
      const lower = ch.toLowerCase() !== ch;
      const onLetters = await page.locator('dialog.osk .osk-key[data-key="shift"]').count();
      const via = lower && onLetters ? "shift" : "layout";
      await reachKey(page, via);
      await press(page, "a");
    }
    await reachKey(page, `char:${ch}`);
    await press(page, "a");
  }
}

async function reachKey(page, action) {
  const mark = await page.evaluate((a) => {
    const k = [...document.querySelectorAll("dialog.osk .osk-key")].find((e) => e.dataset.key === a);
    if (!k) return false;
    document.querySelectorAll("[data-test-key]").forEach((e) => delete e.dataset.testKey);
    k.dataset.testKey = "";
    return true;
  }, action);
  assert.ok(mark, `the keyboard shows the key ${JSON.stringify(action)}`);
  await reach(page, "dialog.osk [data-test-key]");
}
