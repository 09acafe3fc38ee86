// Saves on every Mac in Chromium against the browser shell: two homes (two Macs) with a launcher
// each share one sync folder. A save made on one reaches the other by Sync now; a change on both
// is a conflict the panel shows with both versions, which overwrites neither until the player
// picks, by keyboard; home says the conflict waits; a folder that is gone is said. Both languages,
// both window sizes, axe-core and screenshots.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { artifactsDir, axeFindings, browserSuite, openPage, WAIT } from "./support.mjs";
import { portSlot } from "./save-files.mjs";

const suite = browserSuite();

const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");
const portTree = (home) => join(dataDir(home), "dev_hdd0/home/00000001/savedata");
const SLOT = "BTUS40417-SLOT01";

async function mac(shared, uiLang) {
  const { box, launcher } = await suite.served({
    settings: (b) => ({ uiLang, discPath: b.env.TOR_SAMPLE_DISC, syncDir: shared }),
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click(".nav[data-view=game]");
  await page.waitForFunction(() => document.getElementById("sync-state").textContent.length > 1, null, { timeout: WAIT });
  return { box, page, errors };
}

async function syncNow(page) {
  await page.evaluate(() => {
    document.getElementById("saves-msg").textContent = "";
  });
  await page.click("#sync-now");
  await page.waitForFunction(() => document.getElementById("saves-msg").textContent.length > 0, null, { timeout: WAIT });
  return page.locator("#saves-msg").textContent();
}

const dataOf = (home) => readFileSync(join(portTree(home), SLOT, "DATA.BIN"), "utf8");

test("a save travels between two Macs, a conflict waits for the player and is settled by keyboard", async () => {
  const shared = mkdtempSync(join(tmpdir(), "tor-sync-"));
  suite.cleanups.push(() => rmSync(shared, { recursive: true, force: true }));
  const a = await mac(shared, "en");
  const b = await mac(shared, "pt-BR");

  portSlot(portTree(a.box.home), SLOT, { subtitle: "Chapter 1: Landfall", files: { "DATA.BIN": "made on A" } });
  assert.match(await syncNow(a.page), /1 sent/);
  assert.match(await syncNow(b.page), /trazidos 1/);
  assert.equal(dataOf(b.box.home), "made on A");
  await b.page.locator(`#slot-port-${SLOT}`).waitFor({ timeout: WAIT });
  assert.equal(await b.page.locator("#sync-state").textContent(), "em dia");

  // Both change the save before the next sync: the second is a conflict, written nowhere.
  portSlot(portTree(a.box.home), SLOT, { subtitle: "Chapter 2: The Gate", files: { "DATA.BIN": "A's chapter 2" } });
  portSlot(portTree(b.box.home), SLOT, { subtitle: "Capítulo 2: Outra rota", files: { "DATA.BIN": "B's own route" } });
  await syncNow(a.page);
  assert.match(await syncNow(b.page), /esperam a sua escolha abaixo: 1/);
  assert.equal(dataOf(b.box.home), "B's own route");
  const item = b.page.locator("#sync-list li.sync-item");
  await item.waitFor({ timeout: WAIT });
  const sides = await item.locator(".sync-side .slot-meta").allTextContents();
  assert.match(sides[0], /Capítulo 2: Outra rota/);
  assert.match(sides[1], /Chapter 2: The Gate/);
  assert.equal(await b.page.locator("#sync-state").textContent(), "esperando por você");
  assert.deepEqual(await axeFindings(b.page, "#saves-section"), []);

  // Home says it, in the player's language.
  await b.page.click(".nav[data-view=home]");
  await b.page.locator("#home-sync:not([hidden])").waitFor({ timeout: WAIT });
  assert.match(await b.page.locator("#home-sync").textContent(), /escolha qual manter/);
  await b.page.click(".nav[data-view=game]");
  await item.waitFor({ timeout: WAIT });

  for (const [who, lang] of [[a, "en"], [b, "pt-BR"]]) {
    if (who === a) {
      // A sees its own version in the folder: in step, nothing waits.
      await who.page.click("#saves-refresh");
    }
    for (const [w, h] of [[1100, 740], [800, 600]]) {
      await who.page.setViewportSize({ width: w, height: h });
      await who.page.locator("#sync-box").scrollIntoViewIfNeeded();
      await who.page.screenshot({ path: join(artifactsDir, `sync-${lang}-${w}x${h}.png`) });
    }
    await who.page.setViewportSize({ width: 1100, height: 740 });
  }

  // Keyboard alone: the focus on "keep this Mac's", Enter.
  const keep = item.locator("button", { hasText: "Manter o deste Mac" });
  await keep.focus();
  await b.page.keyboard.press("Enter");
  await b.page.waitForFunction(() => /O save deste Mac foi mantido/.test(document.getElementById("saves-msg").textContent),
    null, { timeout: WAIT });
  await b.page.locator("#sync-list").waitFor({ state: "hidden", timeout: WAIT });
  assert.equal(dataOf(b.box.home), "B's own route");
  // The folder's version is kept in a backup on B, named by its reason.
  await b.page.locator("#saves-backups li", { hasText: "antes de uma sincronização" }).waitFor({ timeout: WAIT });
  // A takes B's choice on its next sync, its own version in a backup first.
  assert.match(await syncNow(a.page), /1 brought in/);
  assert.equal(dataOf(a.box.home), "B's own route");

  // A folder that is gone is said, and Sync now is refused with its reason.
  rmSync(shared, { recursive: true, force: true });
  await a.page.click("#saves-refresh");
  await a.page.waitForFunction(() => document.getElementById("sync-state").textContent === "folder not there", null, { timeout: WAIT });
  assert.ok(await a.page.locator("#sync-now").isDisabled());
  assert.deepEqual([...a.errors, ...b.errors], []);
});
