// The saves panel in Chromium against the browser shell: the stand-in game's save beside an RPCS3
// tree the test lays out, copy with its backup, delete and restore, ZIP export read back by
// Python's zipfile and imported again, a hostile archive refused, the refusals while the game
// runs, damaged slots and backups beside good ones, the render time of full trees, both
// languages, keyboard, axe-core and screenshots.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import {
  addTestStyle, answerDialog, artifactsDir, axeFindings, browserSuite, call, focusOn, GROW_STYLE, openPage, putBuild,
  sandbox, until, WAIT, writeSettings,
} from "./support.mjs";
import { portSlot, sfo } from "./save-files.mjs";

const suite = browserSuite();

// ---- Save trees on disk ------------------------------------------------------------------

const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");
const portTree = (home) => join(dataDir(home), "dev_hdd0/home/00000001/savedata");
const rpcs3Tree = (home, user = "00000001") => join(home, "Library/Application Support/rpcs3/dev_hdd0/home", user, "savedata");
const backupRoot = (home) => join(dataDir(home), "save-backups");

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A small PNG in one colour, with a diagonal stripe so it is visibly a picture.
function png(w, h, [r, g, b]) {
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), body])));
    return Buffer.concat([len, Buffer.from(type), body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) {
      const stripe = Math.abs(x - y * (w / h)) < 6;
      rows.push(stripe ? 255 : r, stripe ? 230 : g, stripe ? 200 : b);
    }
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.from(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A slot in RPCS3's format: the file list and protection flags live in PARAM.SFO.
function rpcs3Slot(tree, name, { subtitle, files = {}, icon }) {
  const dir = join(tree, name);
  mkdirSync(dir, { recursive: true });
  const all = { ...files };
  if (icon) all["ICON0.PNG"] = icon;
  for (const [file, body] of Object.entries(all)) writeFileSync(join(dir, file), body);
  const names = Object.keys(all).sort();
  writeFileSync(join(dir, "PARAM.SFO"), sfo([
    ["TITLE", "Torvane 2"], ["SUB_TITLE", subtitle], ["DETAIL", "made by the test"],
    ["RPCS3_BLIST", names.join("/")], ...names.map((f) => [`*${f}`, f === "ICON0.PNG" ? 0 : 1]),
  ]));
}

// A built stand-in port (the stand-in game installed as a finished build leaves it).
const builtPort = (box) => putBuild(box, join(box.home, "..", "built-port"));

// Every file below a folder with its contents, to see that nothing changed.
function snapshot(dir) {
  const out = {};
  const visit = (d, rel) => {
    if (!existsSync(d)) return;
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) visit(join(d, e.name), r);
      else out[r] = readFileSync(join(d, e.name)).toString("base64");
    }
  };
  visit(dir, "");
  return out;
}

// ---- The launcher and the page -----------------------------------------------------------

async function served({ settings = {}, prepare } = {}) {
  const box = sandbox();
  const port = builtPort(box);
  writeSettings(box.home, { uiLang: "en", portDir: port, discPath: box.env.TOR_SAMPLE_DISC, ...settings });
  prepare?.(box.home);
  const launcher = await suite.launch(box);
  return { box, launcher };
}

async function openSaves(launcher) {
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click(".nav[data-view=game]");
  await page.waitForFunction(() => document.querySelector("#saves-port li"));
  return { page, errors };
}

const card = (page, side, name) => page.locator(`#saves-${side} li.slot-card`, { has: page.locator(`#slot-${side}-${name}`) });
const text = (page, sel) => page.locator(sel).textContent();
const msg = (page) => text(page, "#saves-msg");

async function waitMsg(page, re) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById("saves-msg").textContent),
    re.source, { timeout: WAIT }).catch(async (e) => assert.fail(`${e.message}: saves-msg "${await msg(page)}"`));
  return msg(page);
}

// Runs the stand-in game through the home view's Play until it ends by itself.
async function playOnce(page) {
  await page.click(".nav[data-view=home]");
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  const before = await page.evaluate(() => {
    document.getElementById("home-msg").textContent = "";
    return window.__savesPanel.loads;
  });
  await page.click("#btn-play");
  await page.waitForFunction(() => /^The game closed/.test(document.getElementById("home-msg").textContent),
    null, { timeout: WAIT });
  await page.click(".nav[data-view=game]");
  await page.waitForFunction((n) => window.__savesPanel.loads > n, before);
}

async function pills(page, side, name) {
  return card(page, side, name).locator(".pill").allTextContents();
}

// ---- Tests -------------------------------------------------------------------------------

test("the game's save beside RPCS3's: differs, copy makes it the same after a backup, delete and restore", async () => {
  const icon = png(160, 88, [40, 90, 160]);
  const { box, launcher } = await served({
    settings: { extraEnv: "TORVANE_STANDIN_RUN_MS=1500" },
    prepare: (home) => {
      rpcs3Slot(rpcs3Tree(home), "BTUS40417-AUTOSAVE", { subtitle: "Chapter 0: Prologue", files: { "DATA.BIN": "rpcs3 run" }, icon });
      rpcs3Slot(rpcs3Tree(home), "BTUS40417-EXTRA", { subtitle: "Side mission", files: { "DATA.BIN": "extra" }, icon: png(160, 88, [150, 60, 40]) });
    },
  });
  const { page, errors } = await openSaves(launcher);
  assert.equal(await text(page, "#saves-port li"), "No saves.");
  assert.equal(await page.locator("#saves-rpcs3 li.slot-card").count(), 2);
  assert.ok(await page.locator("#saves-user-row").isHidden(), "one RPCS3 user: no picker");
  assert.equal(await text(page, "#saves-backups li"), "No backups yet.");
  assert.equal(await card(page, "rpcs3", "BTUS40417-AUTOSAVE").locator("img.slot-icon").count(), 1);

  // The game writes its save: the port now has the slot, and it is not RPCS3's.
  await playOnce(page);
  const port = card(page, "port", "BTUS40417-AUTOSAVE");
  assert.equal(await port.locator(".slot-title").textContent(), "Chapter 1: Landfall");
  assert.equal(await port.locator(".slot-sub").textContent(), "Torvane 2");
  assert.match(await port.locator(".slot-meta").textContent(), /^BTUS40417-AUTOSAVE · \d+(\.\d)? KB · .*\d/);
  assert.deepEqual(await pills(page, "port", "BTUS40417-AUTOSAVE"), ["differs from the other side"]);
  assert.deepEqual(await pills(page, "rpcs3", "BTUS40417-AUTOSAVE"), ["differs from the other side"]);
  assert.deepEqual(await pills(page, "rpcs3", "BTUS40417-EXTRA"), []);

  // Copy to RPCS3 asks first; No changes nothing.
  await port.getByRole("button", { name: "Copy to RPCS3" }).click();
  assert.equal(await answerDialog(page, { ok: false }),
    "Replace RPCS3's Chapter 1: Landfall with this one? It is backed up first.");
  // The other way the side is named inside the sentence, in lower case.
  await card(page, "rpcs3", "BTUS40417-AUTOSAVE").getByRole("button", { name: "Copy to this port" }).click();
  assert.equal(await answerDialog(page, { ok: false }),
    "Replace this port's Chapter 0: Prologue with this one? It is backed up first.");
  assert.deepEqual(await pills(page, "port", "BTUS40417-AUTOSAVE"), ["differs from the other side"]);
  await port.getByRole("button", { name: "Copy to RPCS3" }).click();
  await answerDialog(page);
  assert.match(await waitMsg(page, /^Copied\./), /^Copied\. What was there before is kept in the backup of [^.]+, made before a copy\.\d{8}-\d{6}-rpcs3-before-copy$/);
  await page.waitForFunction(() => document.querySelectorAll("#saves-port .pill.ok").length === 1);
  assert.deepEqual(await pills(page, "rpcs3", "BTUS40417-AUTOSAVE"), ["same as the other side"]);
  assert.equal(readFileSync(join(rpcs3Tree(box.home), "BTUS40417-AUTOSAVE/DATA.BIN"), "utf8"),
    readFileSync(join(portTree(box.home), "BTUS40417-AUTOSAVE/DATA.BIN"), "utf8"));
  const copyBackup = page.locator("#saves-backups li.backup-item").first();
  assert.match(await copyBackup.locator(".backup-head").textContent(), / · RPCS3 00000001$/);
  assert.match(await copyBackup.locator(".backup-meta").textContent(), /^before a copy · Chapter 0: Prologue · \d+(\.\d)? (B|KB)$/);

  // The game changes its save again: the two differ once more, and Play backed up the port first.
  await playOnce(page);
  assert.deepEqual(await pills(page, "port", "BTUS40417-AUTOSAVE"), ["differs from the other side"]);
  const auto = page.locator("#saves-backups .backup-meta", { hasText: /^before Play/ });
  assert.match(await auto.textContent(), /^before Play · Chapter 1: Landfall · /);

  // A second click while an action runs does nothing.
  const backups = [];
  // The backup is held until the second clicks are in, however slow the machine.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route("**/invoke/saves_backup*", async (route) => {
    backups.push(route.request().postDataJSON());
    await held;
    await route.continue();
  });
  const backUp = port.getByRole("button", { name: "Back up" });
  await backUp.click();
  await page.evaluate(() => document.querySelectorAll("#saves-section .btn.small").forEach((b) => b.click()));
  assert.equal(await page.locator("dialog.page-dialog").count(), 0);
  release();
  assert.match(await waitMsg(page, /^Backed up: /), /^Backed up: your manual backup of [^.]+\.\d{8}-\d{6}-port-manual$/);
  assert.deepEqual(backups, [{ side: "port", user: "", slot: "BTUS40417-AUTOSAVE" }]);
  await page.unroute("**/invoke/saves_backup*");

  // Delete asks, backs up, removes; Restore of that backup puts it back.
  const extra = card(page, "rpcs3", "BTUS40417-EXTRA");
  await extra.getByRole("button", { name: "Delete" }).click();
  assert.equal(await answerDialog(page), "Delete Side mission? It is backed up first.");
  const deleted = await waitMsg(page, /^Deleted/);
  const id = deleted.match(/^Deleted\. It is kept in the backup of [^.]+, made before a delete\.(\d{8}-\d{6}-rpcs3-before-delete)$/)?.[1];
  assert.ok(id, deleted);
  await page.waitForFunction(() => !document.getElementById("slot-rpcs3-BTUS40417-EXTRA"));
  assert.ok(!existsSync(join(rpcs3Tree(box.home), "BTUS40417-EXTRA")));
  const item = page.locator("#saves-backups li.backup-item", { has: page.locator(`[id="backup-${id}"]`) });
  assert.match(await item.locator(".backup-meta").textContent(), /^before a delete · Side mission · /);
  const shown = (await item.locator(".backup-head").textContent()).split(" · ")[0];
  assert.match(shown, /2\d{3}/);
  await item.getByRole("button", { name: "Restore" }).click();
  assert.equal(await answerDialog(page), `Put back the saves from ${shown}? What is there now is backed up first.`);
  assert.equal(await waitMsg(page, /^Restored/), "Restored.");
  await page.waitForSelector("#slot-rpcs3-BTUS40417-EXTRA");
  assert.equal(readFileSync(join(rpcs3Tree(box.home), "BTUS40417-EXTRA/DATA.BIN"), "utf8"), "extra");

  // Deleting a backup asks and says nothing.
  const before = await page.locator("#saves-backups li.backup-item").count();
  await item.getByRole("button", { name: "Delete" }).click();
  assert.equal(await answerDialog(page), `Delete the backup from ${shown}?`);
  await page.waitForFunction((n) => document.querySelectorAll("#saves-backups li.backup-item").length === n - 1, before);
  assert.equal(await msg(page), "");
  assert.ok(!existsSync(join(backupRoot(box.home), id)));

  await checkLooks(page, box);
  assert.deepEqual(errors, []);
  await page.close();
});

// Both languages at both window sizes: texts, no sideways overflow, axe-core, keyboard, pictures.
async function checkLooks(page, box) {
  assert.deepEqual(await axeFindings(page, "#saves-section"), []);
  for (const lang of ["en", "pt-BR"]) {
    await page.selectOption("#ui-lang", lang);
    for (const [w, h] of [[1100, 740], [800, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      const overflow = await page.evaluate(() => {
        const main = document.getElementById("main");
        return main.scrollWidth - main.clientWidth;
      });
      assert.ok(overflow <= 0, `${lang} ${w}x${h}: ${overflow} px sideways`);
      const style = await addTestStyle(page, GROW_STYLE);
      await page.locator("#saves-section").screenshot({ path: join(artifactsDir, `saves-${lang}-${w}x${h}.png`) });
      await style.remove();
    }
  }
  assert.equal(await text(page, "#saves-section h2"), "Saves");
  assert.equal(await text(page, "#saves-backup-all"), "Guardar cópia de tudo");
  assert.equal(await page.locator("#saves-port .pill").first().textContent(), "diferente do outro lado");
  assert.deepEqual(await axeFindings(page, "#saves-section"), []);
  await page.selectOption("#ui-lang", "en");
  await page.setViewportSize({ width: 1100, height: 740 });

  // Keyboard alone: from Refresh, Tab reaches the first card's Back up, Enter runs it; the keep
  // field takes a typed number and stores it clamped.
  await focusOn(page, "#saves-refresh");
  let reached = false;
  for (let i = 0; i < 40 && !reached; i++) {
    await page.keyboard.press("Tab");
    reached = await page.evaluate(() => document.activeElement?.closest("#saves-port li") !== null &&
      document.activeElement?.textContent === "Back up");
  }
  assert.ok(reached, "Tab reaches a card's Back up");
  await page.keyboard.press("Enter");
  assert.match(await waitMsg(page, /^Backed up: /), /^Backed up: your manual backup of [^.]+\.\d{8}-\d{6}-port-manual(-\d+)?$/);
  await page.focus("#saves-keep");
  await page.keyboard.press("ControlOrMeta+a");
  await page.keyboard.type("250");
  await page.keyboard.press("Tab");
  assert.equal(await page.locator("#saves-keep").inputValue(), "100");
  await until("the kept count to be saved", () =>
    JSON.parse(readFileSync(join(dataDir(box.home), "launcher.json"), "utf8")).saveBackupsKeep === 100);
}

test("export to a ZIP Python reads, import it back after a backup; a hostile archive changes nothing", async () => {
  const { box, launcher } = await served({
    prepare: (home) => {
      portSlot(portTree(home), "BTUS40417-AUTOSAVE", { subtitle: "Chapter 3", files: { "DATA.BIN": "three", "sub/PART.BIN": "p" } });
      portSlot(portTree(home), "BTUS40417-SLOT2", { subtitle: "Chapter 4", files: { "DATA.BIN": "four" } });
    },
  });
  const { page, errors } = await openSaves(launcher);
  const zip = join(box.home, "..", "out", "my saves.zip");
  mkdirSync(join(box.home, "..", "out"));

  await page.click("#saves-export");
  await answerDialog(page, { path: zip });
  assert.equal(await waitMsg(page, /^Exported/), `Exported to ${zip}.`);
  const listing = JSON.parse(execFileSync("python3", ["-c", `
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps({"names": z.namelist(), "data": z.read("BTUS40417-AUTOSAVE/DATA.BIN").decode(),
                  "manifest": json.loads(z.read("torvane2-saves.json"))}))`, zip], { encoding: "utf8" }));
  assert.deepEqual(listing.names, [
    "BTUS40417-AUTOSAVE/DATA.BIN", "BTUS40417-AUTOSAVE/PARAM.PFD", "BTUS40417-AUTOSAVE/PARAM.SFO",
    "BTUS40417-AUTOSAVE/sub/PART.BIN", "BTUS40417-SLOT2/DATA.BIN", "BTUS40417-SLOT2/PARAM.PFD",
    "BTUS40417-SLOT2/PARAM.SFO", "torvane2-saves.json",
  ]);
  assert.equal(listing.data, "three");
  assert.deepEqual(listing.manifest.saves.map((s) => s.subtitle), ["Chapter 3", "Chapter 4"]);

  // Import asks twice (the file, then whether to replace) and backs up what it replaces.
  writeFileSync(join(portTree(box.home), "BTUS40417-AUTOSAVE/DATA.BIN"), "changed since");
  await page.click("#saves-import");
  await answerDialog(page, { path: zip });
  assert.equal(await answerDialog(page),
    "Import the saves of this archive? Slots with the same name are replaced, after a backup.");
  assert.match(await waitMsg(page, /^Imported/), /^Imported 2 save\(s\)\. What was there before is kept in the backup of [^.]+, made before an import\.\d{8}-\d{6}-port-before-import$/);
  assert.equal(readFileSync(join(portTree(box.home), "BTUS40417-AUTOSAVE/DATA.BIN"), "utf8"), "three");
  await page.waitForSelector("#saves-backups li.backup-item");
  assert.match(await text(page, "#saves-backups li.backup-item .backup-meta"), /^before an import · Chapter 3, Chapter 4 · /);

  // An archive whose entries climb out of the folder: refused, nothing written anywhere.
  const hostile = join(box.home, "..", "out", "hostile.zip");
  execFileSync("python3", ["-c", `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("../BTUS40417-EVIL/DATA.BIN", "evil")
    z.writestr("BTUS40417-EVIL/../../../escaped.txt", "evil")
    z.writestr("../../escaped.txt", "evil")`, hostile]);
  const names = [...execFileSync("python3", ["-c", "import sys,zipfile;print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", hostile], { encoding: "utf8" }).trim().split("\n")];
  assert.ok(names.every((n) => n.includes("..")), `${names}`);
  const before = { ...snapshot(box.home), ...snapshot(join(box.home, "..", "out")) };
  await page.click("#saves-import");
  await answerDialog(page, { path: hostile });
  await answerDialog(page);
  assert.equal(await waitMsg(page, /archive/), "no Torvane 2 saves in this archive");
  const after = { ...snapshot(box.home), ...snapshot(join(box.home, "..", "out")) };
  const changed = Object.keys({ ...before, ...after }).filter((k) => before[k] !== after[k] && !k.includes(".standin-state") && !k.endsWith(".log") && !k.endsWith("launcher.json"));
  assert.deepEqual(changed, []);
  assert.equal(await page.locator("#saves-port li.slot-card").count(), 2);

  // Cancelling the file dialog does nothing and leaves the buttons usable.
  await page.click("#saves-export");
  await answerDialog(page, { ok: false });
  assert.ok(await page.locator("#saves-export").isEnabled());
  assert.deepEqual(errors, []);
  await page.close();
});

test("while the stand-in game runs the changing actions are refused and the banner shows", async () => {
  const { box, launcher } = await served({
    prepare: (home) => portSlot(portTree(home), "BTUS40417-AUTOSAVE", { subtitle: "Chapter 2", files: { "DATA.BIN": "two" } }),
  });
  const { page, errors } = await openSaves(launcher);
  assert.ok(await page.locator("#saves-running").isHidden());
  const started = await call(page, "play", { diagnostic: false });
  assert.ok(started.ok, JSON.stringify(started));
  await page.click("#saves-refresh");
  await page.waitForSelector("#saves-running:not([hidden])");
  assert.equal(await text(page, "#saves-running strong"), "The game is running");
  await page.waitForSelector("#saves-backups li.backup-item");
  for (const sel of ["#saves-backup-all", "#saves-export", "#saves-import"]) assert.ok(await page.locator(sel).isDisabled(), sel);
  const port = card(page, "port", "BTUS40417-AUTOSAVE");
  // Show waits too: the game may be rewriting the folder it would open.
  for (const name of ["Back up", "Delete", "Show"]) assert.ok(await port.getByRole("button", { name }).isDisabled(), name);
  const item = page.locator("#saves-backups li.backup-item").first();
  assert.ok(await item.getByRole("button", { name: "Restore" }).isDisabled());

  // Deleting a backup stays offered, and the back end refuses it while the game runs.
  const backups = readdirSync(backupRoot(box.home));
  await item.getByRole("button", { name: "Delete" }).click();
  await answerDialog(page);
  assert.equal(await waitMsg(page, /game/), "the game is running: close it before changing saves");
  assert.deepEqual(readdirSync(backupRoot(box.home)), backups);
  // So does every changing command sent behind the page's back.
  const refused = await call(page, "saves_delete_slot", { side: "port", user: "", slot: "BTUS40417-AUTOSAVE" });
  assert.deepEqual(refused, { ok: false, error: "the game is running: close it before changing saves", code: "game-running", details: {} });
  assert.ok(existsSync(join(portTree(box.home), "BTUS40417-AUTOSAVE")));

  // The game ends: the panel reads itself again and the actions come back.
  await call(page, "stop_game");
  await page.waitForSelector("#saves-running[hidden]", { state: "attached", timeout: WAIT });
  await page.waitForSelector("#saves-backup-all:not([disabled])");
  assert.ok(await port.getByRole("button", { name: "Back up" }).isEnabled());
  assert.deepEqual(errors, []);
  await page.close();
});

test("full trees: two RPCS3 users, damaged slots and backups beside good ones, refreshed with the icons kept", async () => {
  const N = 100;
  const { launcher } = await served({
    prepare: (home) => {
      const icons = [png(160, 88, [30, 110, 90]), png(160, 88, [120, 50, 130])];
      for (let i = 0; i < N; i++) {
        const name = `BTUS40417-S${String(i).padStart(3, "0")}`;
        portSlot(portTree(home), name, { subtitle: `Port chapter ${i}`, files: { "DATA.BIN": `p${i}`, "ICON0.PNG": icons[i % 2] } });
        rpcs3Slot(rpcs3Tree(home), name, { subtitle: `RPCS3 chapter ${i}`, files: { "DATA.BIN": i % 3 ? `p${i}` : `r${i}` }, icon: icons[i % 2] });
      }
      rpcs3Slot(rpcs3Tree(home, "00000002"), "BTUS40417-OTHER", { subtitle: "Second user", files: { "DATA.BIN": "u2" } });
      mkdirSync(join(home, "Library/Application Support/rpcs3/dev_hdd0/home/default"), { recursive: true });
      // A slot with a damaged PARAM.SFO and a picture that is not one; an empty slot.
      const junk = join(portTree(home), "BTUS40417-JUNK");
      mkdirSync(junk);
      writeFileSync(join(junk, "PARAM.SFO"), "not a PARAM.SFO");
      writeFileSync(join(junk, "ICON0.PNG"), "not a PNG");
      mkdirSync(join(portTree(home), "BTUS40417-EMPTY"));
      // Backups, one of them with a damaged record.
      for (let i = 0; i < N; i++) {
        const created = 1760000000 + i * 60;
        const id = `20251009-${String(i).padStart(6, "0")}-port-${i % 2 ? "auto" : "manual"}`;
        mkdirSync(join(backupRoot(home), id, "savedata"), { recursive: true });
        writeFileSync(join(backupRoot(home), id, "backup.json"), JSON.stringify({
          id, created, reason: i % 2 ? "auto" : "manual", side: "port", user: "", slots: ["BTUS40417-S000", "BTUS40417-S001"],
          titles: { "BTUS40417-S000": "Port chapter 0", "BTUS40417-S001": "Port chapter 1" }, bytes: 4096 + i, digest: "0123456789abcdef",
        }, null, 2));
      }
      mkdirSync(join(backupRoot(home), "20251010-000000-port-manual"));
      writeFileSync(join(backupRoot(home), "20251010-000000-port-manual", "backup.json"), "{ damaged");
    },
  });
  const { page, errors } = await openSaves(launcher);
  await page.waitForFunction(() => document.querySelectorAll("#saves-port li.slot-card").length > 100);
  assert.equal(await page.locator("#saves-port li.slot-card").count(), N + 2);
  assert.equal(await page.locator("#saves-rpcs3 li.slot-card").count(), N);
  assert.equal(await page.locator("#saves-backups li.backup-item:not(.unreadable)").count(), N);
  assert.equal(await page.locator("#saves-backups li.backup-item.unreadable").count(), 1);
  assert.equal(await page.locator("#saves-port .pill.ok").count(), N - Math.ceil(N / 3));
  assert.equal(await page.locator("#saves-port .pill.warn").count(), Math.ceil(N / 3));

  // The damaged slot shows under its folder name, the empty one without a date; the rest stay.
  const junk = card(page, "port", "BTUS40417-JUNK");
  assert.equal(await junk.locator(".slot-title").textContent(), "BTUS40417-JUNK");
  await page.waitForFunction(() => document.querySelector("#slot-port-BTUS40417-JUNK").closest("li").querySelector("img.broken"));
  assert.equal(await card(page, "port", "BTUS40417-EMPTY").locator(".slot-meta").textContent(), "BTUS40417-EMPTY · 0 B · ?");

  // Refreshes draw the full panel again with the icons kept as the same elements (the render's
  // script time is printed by scripts/measure-page.mjs, not checked here).
  await page.evaluate(() => {
    for (const img of document.querySelectorAll("#saves-section img")) img.dataset.kept = "1";
  });
  for (let i = 0; i < 3; i++) {
    const n = await page.evaluate(() => window.__savesPanel.loads);
    await page.click("#saves-refresh");
    await page.waitForFunction((n) => window.__savesPanel.loads > n, n);
  }
  const imgs = await page.evaluate(() => [...document.querySelectorAll("#saves-section img")].map((i) => i.dataset.kept ?? "new"));
  assert.equal(imgs.length, 2 * N + 1);
  assert.deepEqual([...new Set(imgs)], ["1"]);

  // The second RPCS3 user is one choice away.
  assert.ok(await page.locator("#saves-user-row").isVisible());
  assert.deepEqual(await page.locator("#saves-user option").allTextContents(), ["00000001", "00000002"]);
  await page.selectOption("#saves-user", "00000002");
  await page.waitForSelector("#slot-rpcs3-BTUS40417-OTHER");
  assert.equal(await page.locator("#saves-rpcs3 li.slot-card").count(), 1);
  const loads = await page.evaluate(() => window.__savesPanel.loads);
  await page.click("#saves-refresh");
  await page.waitForFunction((n) => window.__savesPanel.loads > n, loads);
  assert.equal(await page.locator("#saves-user").inputValue(), "00000002");
  assert.equal(await page.locator("#saves-rpcs3 li.slot-card").count(), 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test("backup folders without a readable record show as unreadable beside the good ones, and Show opens them", async () => {
  const good = "20251009-120000-port-manual";
  const { box, launcher } = await served({
    prepare: (home) => {
      portSlot(portTree(home), "BTUS40417-AUTOSAVE", { subtitle: "Chapter 3", files: { "DATA.BIN": "three" } });
      mkdirSync(join(backupRoot(home), good, "savedata"), { recursive: true });
      writeFileSync(join(backupRoot(home), good, "backup.json"), JSON.stringify({
        id: good, created: 1760011200, reason: "manual", side: "port", user: "", slots: ["BTUS40417-AUTOSAVE"],
        titles: { "BTUS40417-AUTOSAVE": "Chapter 3" }, bytes: 5, digest: "0123456789abcdef",
      }));
      // A damaged record, a folder whose record is gone, a backup being built (hidden) and a
      // stray file: only the first two are backups that went bad.
      mkdirSync(join(backupRoot(home), "20251008-090000-port-auto"));
      writeFileSync(join(backupRoot(home), "20251008-090000-port-auto", "backup.json"), "{ damaged");
      mkdirSync(join(backupRoot(home), "<b>no record", "savedata"), { recursive: true });
      mkdirSync(join(backupRoot(home), ".20251010-000000-port-auto.partial"));
      writeFileSync(join(backupRoot(home), "notes.txt"), "mine");
    },
  });
  const { page, errors } = await openSaves(launcher);
  await page.waitForSelector("#saves-backups li.backup-item.unreadable");
  const items = page.locator("#saves-backups li.backup-item");
  // The good one first, as it was; the unreadable ones after it by folder name, as text.
  assert.equal(await items.count(), 3);
  assert.match(await items.first().locator(".backup-meta").textContent(), /^by hand · Chapter 3 · /);
  assert.deepEqual(await page.locator("#saves-backups li.unreadable .backup-head").allTextContents(),
    ["20251008-090000-port-auto", "<b>no record"]);
  assert.equal(await page.locator("#saves-backups b").count(), 0);
  const broken = page.locator("#saves-backups li.unreadable");
  assert.deepEqual(await broken.locator(".backup-meta").allTextContents(), ["could not be read", "could not be read"]);
  assert.match(await broken.first().locator(".backup-meta").getAttribute("title"), /backup\.json is missing or damaged/);
  // The good backup keeps its buttons; the unreadable ones offer Show only.
  assert.ok(await items.first().getByRole("button", { name: "Restore" }).isEnabled());
  assert.deepEqual(await broken.last().getByRole("button").allTextContents(), ["Show"]);

  // Show opens that very folder.
  const openLog = join(box.env.TOR_STANDIN_STATE, "open.log");
  await broken.last().getByRole("button", { name: "Show" }).click();
  await until("the folder to be opened", () => existsSync(openLog) && readFileSync(openLog, "utf8").includes("no record"));
  assert.equal(readFileSync(openLog, "utf8").trim().split("\n").at(-1), join(backupRoot(box.home), "<b>no record"));
  assert.equal(await msg(page), "");

  // Both languages at both sizes, no sideways overflow, axe-core.
  for (const lang of ["pt-BR", "en"]) {
    await page.selectOption("#ui-lang", lang);
    if (lang === "pt-BR") assert.equal(await broken.first().locator(".backup-meta").textContent(), "não pôde ser lida");
    for (const [w, h] of [[1100, 740], [800, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      const overflow = await page.evaluate(() => document.getElementById("main").scrollWidth - document.getElementById("main").clientWidth);
      assert.ok(overflow <= 0, `${lang} ${w}: ${overflow} px sideways`);
      await page.locator("#saves-backups").scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(artifactsDir, `saves-unreadable-${lang}-${w}x${h}.png`) });
    }
    assert.deepEqual(await axeFindings(page, "#saves-section"), []);
  }
  // Listing them changed nothing.
  assert.equal(readFileSync(join(backupRoot(box.home), "20251008-090000-port-auto", "backup.json"), "utf8"), "{ damaged");
  assert.deepEqual(errors, []);
  await page.close();
});
