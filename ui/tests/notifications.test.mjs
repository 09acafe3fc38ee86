// Long jobs seen from outside the page, in Chromium against the browser shell: the tab's title
// carries the install's percent; when the install ends while the page is not in front, the
// browser's Notification API (stubbed in the page, so the test sees what the page asks of it)
// shows which job ended and how, and clicking the notification shows the job's view. A refused
// permission costs the job nothing and one line in the launcher's log; the setting turns it off.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { answerDialog, browserSuite, until, WAIT } from "./support.mjs";

const suite = browserSuite();
const BASE = "Torvane 2 recomp";

// A Notification API that records what the page does with it, with the permission the test
// gives; and a page that can be told it is not in front.
function stubNotifications(permission) {
  window.__notes = { asked: 0, shown: [], permission };
  class StubNotification {
    static get permission() {
      return window.__notes.permission;
    }
    static async requestPermission() {
      window.__notes.asked++;
      window.__notes.permission = "granted";
      return "granted";
    }
    constructor(title, options = {}) {
      this.title = title;
      this.body = options.body;
      this.onclick = null;
      window.__notes.shown.push(this);
    }
    close() {}
  }
  window.Notification = StubNotification;
  document.hasFocus = () => !window.__away;
}

async function openStubbed(url, permission) {
  const page = await suite.browser.newPage({ viewport: { width: 1100, height: 740 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(stubNotifications, permission);
  await page.goto(url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
  return { page, errors };
}

const notes = (page) => page.evaluate(() => ({ asked: window.__notes.asked, shown: window.__notes.shown.map((n) => ({ title: n.title, body: n.body })) }));

test("the title carries the install's percent; its end, away from the page, is notified and opens home", async () => {
  // The install waits at its lift step until this file exists.
  const gate = suite.gateFile();
  const { launcher } = await suite.served({
    settings: (box) => ({ uiLang: "en", discImage: box.env.TOR_SAMPLE_IMAGE }),
    env: { TOR_STANDIN_WAIT_AT: "lift", TOR_STANDIN_GATE: gate },
  });
  const { page, errors } = await openStubbed(launcher.url, "default");
  assert.equal(await page.title(), BASE);
  // Never asked at launch: only when a long job starts.
  assert.equal((await notes(page)).asked, 0);

  await page.click("#inst-start");
  await answerDialog(page);
  await page.waitForFunction((base) => new RegExp(`^\\d+% · ${base}$`).test(document.title), BASE, { timeout: 120000 });
  assert.equal((await notes(page)).asked, 1);

  // The player walks away to another view and another window; the install goes on and ends.
  await page.click('.nav[data-view="graphics"]');
  await page.evaluate(() => (window.__away = true));
  writeFileSync(gate, "");
  await page.waitForFunction(() => window.__notes.shown.length > 0, null, { timeout: 120000 });
  assert.deepEqual((await notes(page)).shown, [{ title: "The game is installed", body: "Open the launcher to carry on." }]);
  await until("the title without a percent", async () => (await page.title()) === BASE);

  await page.evaluate(() => window.__notes.shown[0].onclick());
  await page.waitForSelector("#view-home.active", { timeout: WAIT });
  assert.equal((await notes(page)).asked, 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a refused permission costs one log line; with the setting off nothing is shown or logged", async () => {
  const { launcher } = await suite.served({
    settings: (box) => ({ uiLang: "en", discImage: box.env.TOR_SAMPLE_IMAGE }),
    env: { TOR_STANDIN_FAIL_AT: "lift" },
  });
  const { page, errors } = await openStubbed(launcher.url, "denied");
  await page.evaluate(() => (window.__away = true));
  const refused = () => launcher.log.text.split("\n").filter((l) => l === "[launcher window] notification not shown: permission denied");

  await page.click("#inst-start");
  await answerDialog(page);
  await page.waitForSelector("#inst-error:not([hidden])", { timeout: 120000 });
  await until("the refusal in the log", async () => refused().length > 0);
  assert.equal(refused().length, 1);
  // The job ended as ever; the page asked nothing of a permission already refused.
  assert.deepEqual(await notes(page), { asked: 0, shown: [] });
  assert.equal(await page.title(), BASE);

  // Notifications off (the switch beside the other launcher settings), then the same failure.
  await page.evaluate(() => (window.__notes.permission = "granted"));
  await page.click('.nav[data-view="advanced"]');
  await page.click('.tab[data-tab="updates"]');
  const box = page.locator("input[data-bind=notifyJobs]");
  assert.ok(await box.isChecked());
  await box.uncheck();
  await page.click('.nav[data-view="home"]');
  const exits = await page.evaluate(() => window.__launcherPage.jobs.exits);
  await page.click("#inst-start");
  await page.waitForFunction((n) => window.__launcherPage.jobs.exits > n, exits, { timeout: 120000 });
  await page.waitForFunction(() => document.title === "Torvane 2 recomp", null, { timeout: WAIT });
  assert.deepEqual(await notes(page), { asked: 0, shown: [] });
  assert.equal(refused().length, 1);
  assert.deepEqual(errors, []);
  await page.close();
});
