// Playtime on the page, in Chromium against the browser shell: home's line under the title (the
// total and when the game was last played) and the game log tab's list of recent sessions (start,
// length, how each ended, its log), in both languages, by mouse and by pad, at both window sizes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir, browserSuite, until, WAIT } from "./support.mjs";

const suite = browserSuite();

const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");

// Four finished sessions, newest first, and one earlier session counted only in the totals.
function seed(box) {
  const data = dataDir(box.home);
  mkdirSync(join(data, "logs"), { recursive: true });
  const kept = join(data, "logs/session-20270104-210000.log");
  writeFileSync(kept, "[    0.00] a line\n");
  const online = join(data, "online/last.log");
  mkdirSync(join(data, "online"), { recursive: true });
  writeFileSync(online, "[    0.00] online\n");
  const at = Date.UTC(2027, 0, 4, 21, 0, 0) / 1000;
  const session = (id, start, seconds, end, code, extra = {}) => ({
    id, start, seconds, kind: "campaign", debug: false, end, code, signal: null, log: "", owner: 0, ownerToken: 0, ...extra,
  });
  const file = {
    earlierSeconds: 600,
    earlierSessions: 1,
    lastPlayed: at + 4000,
    sessions: [
      session("a", at, 4000, "closed", 0, { log: kept }),
      session("b", at - 86400, 125, "crashed", 3, { log: join(data, "logs/gone.log") }),
      session("c", at - 2 * 86400, 40, "stopped", -1, { signal: 15, kind: "online", log: online }),
      session("d", at - 3 * 86400, 3600, "lost", null, { debug: true, log: kept }),
    ],
  };
  writeFileSync(join(data, "playtime.json"), JSON.stringify(file, null, 2));
  return { kept, online, lastPlayed: at + 4000 };
}

const padInit = () => {
  const pad = {
    id: "Scripted Pad", index: 0, mapping: "standard", connected: true, timestamp: 0, axes: [0, 0, 0, 0],
    buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
  };
  window.__pad = pad;
  Object.defineProperty(Navigator.prototype, "getGamepads", { configurable: true, value: () => [pad] });
  window.__raf = window.requestAnimationFrame.bind(window);
};

async function press(page, button) {
  const frames = (n) => page.evaluate((n) => new Promise((r) => {
    let left = n;
    const step = () => (--left > 0 ? window.__raf(step) : r());
    window.__raf(step);
  }), n);
  for (const on of [true, false]) {
    await page.evaluate(({ button, on }) => {
      window.__pad.buttons[button] = { pressed: on, touched: on, value: on ? 1 : 0 };
    }, { button, on });
    await frames(3);
  }
}

test("home shows the playtime under the title and the log tab lists the sessions, in both languages", async () => {
  const { box, launcher, extra } = await suite.served({ settings: { uiLang: "en" }, prepare: seed });
  const page = await suite.browser.newPage({ viewport: { width: 1100, height: 740 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(padInit);
  await page.goto(launcher.url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });

  // The total counts the session no longer listed; the last time is the player's own format.
  const when = (lang) => page.evaluate(({ s, lang }) =>
    new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" }).format(new Date(s * 1000)),
  { s: extra.lastPlayed, lang });
  const line = page.locator("#home-playtime");
  await until("the playtime line", async () => (await line.textContent()).startsWith("Played"));
  assert.equal(await line.textContent(), `Played 2 h 19 min · last played ${await when("en-US")}`);
  const title = await page.locator("#home-title").boundingBox();
  const box1 = await line.boundingBox();
  assert.ok(box1.y > title.y, "the line is under the title");

  const shots = [];
  const shoot = async (name) => {
    const path = join(artifactsDir, `playtime-${name}.png`);
    await page.screenshot({ path });
    shots.push(path);
  };
  for (const size of [{ width: 1100, height: 740 }, { width: 800, height: 600 }]) {
    await page.setViewportSize(size);
    await shoot(`home-en-${size.width}`);
  }
  await page.setViewportSize({ width: 1100, height: 740 });

  await page.click(".nav[data-view=advanced]");
  await page.click("#tabbtn-log");
  const rows = page.locator("#plays-list li");
  await until("the sessions", async () => (await rows.count()) === 4);
  const rowText = async (i) => (await rows.nth(i).innerText()).replace(/\s+/g, " ").trim();
  assert.match(await rowText(0), / 1 h 06 min closed Show the log$/);
  assert.match(await rowText(1), / 2 min crashed \(code 3\) log no longer kept$/);
  assert.match(await rowText(2), / 40 s stopped with Stop online Show the log$/);
  assert.match(await rowText(3), / 1 h 00 min lost \(the launcher ended first\) debug mode Show the log$/);
  assert.equal(await page.locator("#plays-summary").textContent(), "5 session(s), 2 h 19 min in all.");

  // Its link shows the archived log; the pad reaches the next one down and presses it.
  const revealed = [];
  page.on("request", (r) => r.url().includes("/invoke/reveal") && revealed.push(JSON.parse(r.postData()).path));
  await rows.nth(0).locator("button").click();
  await until("the log revealed", () => revealed.length === 1);
  assert.equal(revealed[0], extra.kept);
  await page.evaluate(() => {
    const e = new Event("gamepadconnected");
    Object.defineProperty(e, "gamepad", { value: window.__pad });
    window.dispatchEvent(e);
  });
  await rows.nth(0).locator("button").focus();
  await press(page, 13); // down
  await until("the pad's move", () => page.evaluate(() => document.activeElement?.closest("#plays-list li:nth-child(3)") !== null));
  await press(page, 0); // A
  await until("the second reveal", () => revealed.length === 2);
  assert.equal(revealed[1], extra.online);

  for (const size of [{ width: 1100, height: 740 }, { width: 800, height: 600 }]) {
    await page.setViewportSize(size);
    await page.locator("#plays-h").scrollIntoViewIfNeeded();
    await shoot(`log-en-${size.width}`);
  }

  // The language switch redraws both.
  await page.click(".nav[data-view=advanced]");
  await page.selectOption("#ui-lang", "pt-BR");
  await until("the Portuguese list", async () => (await rowText(1)).includes("travou (código 3)"));
  assert.match(await rowText(3), /perdido \(o launcher fechou antes\) modo de depuração Mostrar o log$/);
  assert.equal(await page.locator("#plays-summary").textContent(), "5 sessão(ões), 2 h 19 min no total.");
  for (const size of [{ width: 1100, height: 740 }, { width: 800, height: 600 }]) {
    await page.setViewportSize(size);
    await page.locator("#plays-h").scrollIntoViewIfNeeded();
    await shoot(`log-pt-${size.width}`);
  }
  await page.click(".nav[data-view=home]");
  await until("the Portuguese line", async () => (await line.textContent()).startsWith("Jogado"));
  assert.equal(await line.textContent(), `Jogado: 2 h 19 min · última vez em ${await when("pt-BR")}`);
  for (const size of [{ width: 1100, height: 740 }, { width: 800, height: 600 }]) {
    await page.setViewportSize(size);
    await shoot(`home-pt-${size.width}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
  void box;
});

test("with nothing recorded there is no line, and the switch says when recording is off", async () => {
  const { launcher } = await suite.served({ settings: { uiLang: "en", trackPlaytime: false } });
  const page = await suite.browser.newPage({ viewport: { width: 1100, height: 740 } });
  await page.goto(launcher.url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
  assert.equal(await page.locator("#home-playtime").isHidden(), true);
  await page.click(".nav[data-view=advanced]");
  await page.click("#tabbtn-log");
  await until("the summary", async () => (await page.locator("#plays-summary").textContent()) !== "");
  assert.equal(await page.locator("#plays-summary").textContent(),
    "No session recorded yet. Playtime is not being recorded (Advanced > Updates).");
  await page.click("#tabbtn-updates");
  assert.equal(await page.locator("input[data-bind=trackPlaytime]").isChecked(), false);
  await page.close();
});
