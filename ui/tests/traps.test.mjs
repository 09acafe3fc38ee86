// What made a new player stop or guess, in Chromium against the browser shell: a port or play
// folder setting that names no folder, a folder that is not a disc chosen while an image is
// mounted, the focus after a question or an install, Play pressed while a saves operation runs,
// the first start's language, and the sidebar of a small window. Screenshots of the views
// concerned in both languages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  addTestStyle, answerDialog, artifactsDir, browserSuite, call, fullShot, GROW_STYLE, openPage, painted, pressOn,
  putBuild, until, WAIT,
} from "./support.mjs";

const suite = browserSuite();

const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");
const settingsFile = (home) => join(dataDir(home), "launcher.json");
const savedSettings = (home) => JSON.parse(readFileSync(settingsFile(home), "utf8"));
const text = (page, sel) => page.locator(sel).textContent();

// Waits until a message line reads what `re` matches, and answers its text.
async function waitText(page, sel, re) {
  await page
    .waitForFunction(([s, src]) => new RegExp(src).test(document.querySelector(s)?.textContent ?? ""), [sel, re.source], { timeout: WAIT })
    .catch(async (e) => assert.fail(`${e.message}: ${sel} reads "${await text(page, sel)}"`));
  return text(page, sel);
}

// A save slot of the port's own: a folder under the play folder's save tree.
function portSlot(playDir, name, data = name) {
  const dir = join(playDir, "dev_hdd0/home/00000001/savedata", name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "DATA.BIN"), data);
}

// A sandbox whose game is built, with the sample disc, the stand-in port elsewhere in the home.
async function built({ settings = {}, env = {}, prepare } = {}) {
  return suite.served({
    env,
    prepare: (box) => ({ port: putBuild(box, join(box.home, "..", "built-port")), ...(prepare?.(box) ?? {}) }),
    settings: (box, extra) => ({ portDir: extra.port, discPath: box.env.TOR_SAMPLE_DISC, ...settings }),
  });
}

// The view as it looks now, at both window sizes, in both languages; the page is left in English.
async function shots(page, name, locator = null) {
  for (const lang of ["en", "pt-BR"]) {
    await page.selectOption("#ui-lang", lang);
    for (const [w, h] of [[1100, 740], [800, 600]]) {
      await page.setViewportSize({ width: w, height: h });
      await painted(page);
      const path = join(artifactsDir, `traps-${name}-${lang}-${w}x${h}.png`);
      if (locator) {
        const style = await addTestStyle(page, GROW_STYLE);
        await locator.screenshot({ path });
        await style.remove();
      } else await fullShot(page, path);
    }
  }
  await page.selectOption("#ui-lang", "en");
  await page.setViewportSize({ width: 1100, height: 740 });
}

// The focused control, as the test reads it: its text and the item of the list it belongs to.
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    return { text: a?.textContent ?? "", id: a?.id ?? "", item: a?.closest("li")?.querySelector("[id]")?.id ?? "" };
  });

test("a port folder setting that names no folder: home says so instead of offering an install, and finding it again frees Play", async () => {
  const { box, launcher } = await suite.served({
    prepare: (b) => ({ port: putBuild(b, join(b.home, "torvane-port")) }),
    settings: (b) => ({ uiLang: "en", portDir: join(b.home, "torvane-prot"), discPath: b.env.TOR_SAMPLE_DISC }),
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  // The game is not found, and there is nothing to install: the page opens on the port folder's
  // card, which says the folder is missing.
  await page.waitForSelector("#tab-install.active", { timeout: WAIT });
  assert.equal(await text(page, "#port-pill"), "folder missing");
  assert.match(await text(page, "#port-summary"), /torvane-prot does not exist/);

  // Home says so too, instead of offering an install.
  await page.click(".nav[data-view=home]");
  await page.waitForSelector("#home-blocker:not([hidden])");
  assert.equal(await text(page, "#blocker-title"), "The port folder setting points nowhere");
  assert.match(await text(page, "#blocker-text"), /is set to .*torvane-prot, but there is no folder there/);
  assert.ok(await page.locator("#home-install").isHidden(), "no install offered for an installed game");
  assert.ok(await page.locator("#btn-play").isDisabled());
  assert.match(await text(page, "#home-status"), /torvane-prot \(missing\)/);
  await shots(page, "home-portdir");

  // The main button opens the setting.
  await page.click("#blocker-act");
  await page.waitForSelector("#tab-install.active");
  await page.waitForFunction(() => document.getElementById("port-dir").value.endsWith("torvane-prot"));

  // "Find it automatically" forgets the setting: the launcher finds the port by itself.
  await page.click(".nav[data-view=home]");
  assert.equal(await text(page, "#blocker-second"), "Find it automatically");
  await page.click("#blocker-second");
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  assert.ok(await page.locator("#home-blocker").isHidden());
  assert.equal(savedSettings(box.home).portDir, "");
  assert.match(await text(page, "#home-status"), /torvane-port/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a play folder that does not exist is named in the saves panel, which follows its correction without leaving the view", async () => {
  const { box, launcher } = await built({ settings: { uiLang: "pt-BR", playDir: "/nao/existe/jogo" } });
  const real = join(box.home, "Jogos", "Torvane");
  portSlot(real, "BTUS40417-AUTOSAVE");
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click(".nav[data-view=game]");
  const missing = await waitText(page, "#saves-port li", /não existe/);
  assert.equal(missing, "A pasta de jogo /nao/existe/jogo não existe, então não há saves para ler dela. Corrija a pasta de jogo acima (ou esvazie-a para usar a do próprio launcher).");
  assert.ok(await page.locator("#saves-port li.warn-text").isVisible());
  await shots(page, "saves-playdir", page.locator("#saves-section"));

  // Corrected in the field: the slot there shows, the view never left.
  await page.selectOption("#ui-lang", "pt-BR");
  await page.fill("#set-playDir", real);
  await page.keyboard.press("Tab");
  await page.waitForSelector("#slot-port-BTUS40417-AUTOSAVE", { timeout: WAIT });
  assert.ok(await page.locator("#view-game.active").isVisible());
  assert.equal(savedSettings(box.home).playDir, real);

  // Wrong again by hand, then the folder is made outside the launcher: Refresh finds it.
  const later = join(box.home, "Jogos", "Depois");
  await page.fill("#set-playDir", later);
  await page.keyboard.press("Tab");
  await waitText(page, "#saves-port li", /Depois não existe/);
  portSlot(later, "BTUS40417-MANUAL");
  await page.click("#saves-refresh");
  await page.waitForSelector("#slot-port-BTUS40417-MANUAL", { timeout: WAIT });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a folder that is not a disc, chosen while an image is mounted, is refused and the mounted disc stays", async () => {
  const { box, launcher } = await built({ settings: { uiLang: "en", discPath: "" } });
  const empty = join(box.home, "Not a disc");
  mkdirSync(empty, { recursive: true });
  writeFileSync(join(empty, "notes.txt"), "hello");
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click(".nav[data-view=game]");
  await page.click("#disc-mount");
  await answerDialog(page, { path: box.env.TOR_SAMPLE_IMAGE });
  await waitText(page, "#disc-msg", /^Mounted at /);
  const shown = await text(page, "#disc-path");
  assert.ok(shown.includes("Volumes"), shown);

  await page.click("#disc-folder");
  await answerDialog(page, { path: empty });
  const said = await waitText(page, "#disc-msg", /not changed/);
  // An English page shows the back end's own words for the refusal.
  assert.match(said, /\/Not a disc: no PS3_GAME folder in it The disc in use has not changed\.$/);
  assert.ok(await page.locator("#disc-msg.msg-error").isVisible());
  assert.equal(await text(page, "#disc-path"), shown);
  const s = savedSettings(box.home);
  assert.equal(s.discImage, box.env.TOR_SAMPLE_IMAGE);
  assert.notEqual(s.discPath, empty);
  assert.deepEqual(errors, []);
  await page.close();
});

test("by keyboard: a question called off in the saves lists gives the focus back, a delete moves it to the next item", async () => {
  const { box, launcher } = await built({ settings: { uiLang: "pt-BR" } });
  portSlot(dataDir(box.home), "BTUS40417-A");
  portSlot(dataDir(box.home), "BTUS40417-B");
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click(".nav[data-view=game]");
  await page.waitForSelector("#slot-port-BTUS40417-B");

  // Two backups, made from the keyboard.
  for (const n of [1, 2]) {
    await pressOn(page, "#saves-backup-all");
    await page.waitForFunction((k) => document.querySelectorAll("#saves-backups li.backup-item").length === k, n, { timeout: WAIT });
    assert.equal((await focused(page)).id, "saves-backup-all", "the focus stays on the button pressed");
  }

  const button = (list, name, i = 0) => page.locator(`#saves-${list} li`).nth(i).getByRole("button", { name, exact: true });
  const item = async (list, i) => (await page.locator(`#saves-${list} li`).nth(i).locator("[id]").first().getAttribute("id"));

  // Restore, then Delete of the first backup, and Delete of the first slot: each question called
  // off with Escape leaves the focus on the button that asked it.
  const cases = [
    ["backups", "Restaurar", 0],
    ["backups", "Apagar", 0],
    ["port", "Apagar", 0],
  ];
  for (const [list, name, i] of cases) {
    const owner = await item(list, i);
    await button(list, name, i).focus();
    await page.keyboard.press("Enter");
    await page.locator("dialog.page-dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("dialog.page-dialog").waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement !== document.body && !document.activeElement.disabled, null, { timeout: WAIT });
    assert.deepEqual(await focused(page), { text: name, id: "", item: owner }, `${list} ${name}`);
  }

  // Confirmed from the keyboard (the question starts on its Cancel): the slot goes, the focus goes
  // to the next slot's Delete.
  await button("port", "Apagar", 0).focus();
  await page.keyboard.press("Enter");
  const dlg = page.locator("dialog.page-dialog");
  await dlg.waitFor();
  while (!(await page.evaluate(() => document.activeElement?.dataset.answer === "ok"))) await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.getElementById("slot-port-BTUS40417-A"), null, { timeout: WAIT });
  await page.waitForFunction(() => document.activeElement?.closest("#saves-port li") != null, null, { timeout: WAIT });
  assert.deepEqual(await focused(page), { text: "Apagar", id: "", item: "slot-port-BTUS40417-B" });
  assert.deepEqual(errors, []);
  await page.close();
});

test("by keyboard: Install confirmed moves the focus to its Cancel, and an install that ends gives it to Play", async () => {
  const gate = suite.gateFile();
  const { launcher } = await suite.served({
    settings: (b) => ({ uiLang: "pt-BR", discImage: b.env.TOR_SAMPLE_IMAGE }),
    env: { TOR_STANDIN_WAIT_AT: "build", TOR_STANDIN_GATE: gate },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await pressOn(page, "#inst-start");
  const dlg = page.locator("dialog.page-dialog");
  await dlg.waitFor({ timeout: WAIT });
  assert.match(await dlg.locator(".dialog-message").textContent(), /^Instalar o jogo agora\?/);
  await page.keyboard.press("Enter"); // the question starts on its OK
  await page.waitForSelector("#inst-cancel:not([hidden])", { timeout: WAIT });
  await page.waitForFunction(() => document.activeElement?.id === "inst-cancel", null, { timeout: WAIT });
  assert.ok(await page.locator("#inst-start").isHidden());

  writeFileSync(gate, "");
  await waitText(page, "#inst-msg", /^Instalado!/);
  await page.waitForFunction(() => document.activeElement?.id === "btn-play", null, { timeout: WAIT });
  assert.ok(await page.locator("#btn-play").isEnabled());
  assert.equal(await text(page, "#inst-lead"), "O jogo está instalado: aperte Jogar.");
  assert.doesNotMatch(await text(page, "#home-install"), /15–45/);
  assert.deepEqual(errors, []);
  await page.close();
});

// A command called from the page without waiting for its answer: another window's command.
function callLater(page, command, args) {
  return page.evaluate(([c, a]) => {
    const token = new URLSearchParams(location.search).get("token");
    window.__later = fetch(`/invoke/${c}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Launcher-Token": token },
      body: JSON.stringify(a),
    }).then((r) => r.json());
  }, [command, args]);
}

// A saves operation held for as long as the test wants: an import reading from a named pipe
// waits for a writer. Answers the function that lets it end (it ends refused: not a zip file).
async function holdSavesOp(page, dir) {
  const fifo = join(dir, `held-${Date.now()}.zip`);
  execFileSync("mkfifo", [fifo]);
  await callLater(page, "saves_import_zip", { path: fifo });
  await until("the import to hold the saves", async () => (await call(page, "get_jobs")).value?.saves?.op === "saves_import_zip");
  return async () => {
    // Opening the pipe lets the import's open go on; it may then refuse the empty archive and
    // close its end before these bytes are written, which is the same ending.
    try {
      writeFileSync(fifo, "not a zip");
    } catch (e) {
      if (e.code !== "EPIPE") throw e;
    }
    await page.evaluate(() => window.__later);
  };
}

test("Play pressed while a saves operation runs waits for its end and then starts; Escape calls the start off", async () => {
  const { box, launcher } = await built({ settings: { uiLang: "en" } });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  const plays = [];
  page.on("request", (r) => r.url().includes("/invoke/play") && plays.push(Date.now()));
  // The page's own view of the events: when it has heard a saves operation end.
  await page.evaluate(() => {
    window.__savesExits = 0;
    const token = new URLSearchParams(location.search).get("token");
    new EventSource(`/events?token=${token}`).addEventListener("saves-exit", () => window.__savesExits++);
  });

  // Called off: Escape, and nothing starts when the operation ends.
  let release = await holdSavesOp(page, box.home);
  await pressOn(page, "#btn-play");
  await waitText(page, "#home-msg", /^A saves operation is running: the game starts as soon as it ends\./);
  assert.equal(await text(page, "#btn-play-text"), "Cancel");
  await page.keyboard.press("Escape");
  assert.equal(await waitText(page, "#home-msg", /not started/), "The game was not started.");
  assert.equal(await text(page, "#btn-play-text"), "Play");
  const triedBefore = plays.length;
  await release();
  await page.waitForFunction(() => window.__savesExits === 1, null, { timeout: WAIT });
  // A round trip after the end was heard: a start sent on hearing it would be on its way by now.
  await call(page, "get_status");
  assert.equal(plays.length, triedBefore, "no start after the wait was called off");
  assert.equal(await text(page, "#btn-play-text"), "Play");

  // Waited for: the game starts once the operation has ended.
  release = await holdSavesOp(page, box.home);
  await page.click("#btn-play");
  await waitText(page, "#home-msg", /^A saves operation is running/);
  await release();
  await waitText(page, "#home-msg", /^Starting… the window opens/);
  await page.waitForSelector("#btn-play-text:text('Stop')", { timeout: WAIT });
  await page.click("#btn-play");
  await waitText(page, "#home-msg", /^The game closed/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the first start speaks the system's language and saves it; an existing file keeps its own", async () => {
  const cases = [
    ["a Portuguese system", { LC_MESSAGES: "pt_BR.UTF-8" }, null, "pt-BR"],
    ["a German system (any other language)", { LC_MESSAGES: "", LANG: "de_DE.UTF-8" }, null, "en"],
    ["an English system", { LC_ALL: "en_US.UTF-8" }, null, "en"],
    ["an English system with a file without the language", { LC_ALL: "en_US.UTF-8" }, {}, "pt-BR"],
  ];
  for (const [name, env, file, lang] of cases) {
    const { box, launcher } = await suite.served({ env, settings: file ?? undefined });
    const { page, errors } = await openPage(suite.browser, launcher.url);
    assert.equal(await page.locator("html").getAttribute("lang"), lang, name);
    assert.equal(await text(page, ".nav[data-view=home] span"), lang === "en" ? "Home" : "Início", name);
    if (file) assert.equal(savedSettings(box.home).uiLang ?? "(none)", "(none)", `${name}: the file is left alone`);
    else {
      const saved = savedSettings(box.home);
      assert.equal(saved.uiLang, lang, name);
      assert.ok(Object.keys(saved).length >= 72, `${name}: the whole record is written`);
    }
    assert.deepEqual(errors, [], name);
    await page.close();
  }
});

test("a small window folds the sidebar into a bar: the version whole, Play above the fold, the names as tooltips", async () => {
  const { launcher } = await built({ settings: { uiLang: "pt-BR" } });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  for (const lang of ["pt-BR", "en"]) {
    await page.selectOption("#ui-lang", lang);
    for (const [w, h] of [[640, 480], [480, 360]]) {
      await page.setViewportSize({ width: w, height: h });
      await painted(page);
      const where = `${lang} ${w}x${h}`;
      const m = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const version = document.getElementById("app-version");
        return {
          bar: box("sidebar"),
          version: version.getBoundingClientRect(),
          versionCut: version.scrollWidth > version.clientWidth,
          play: box("btn-play"),
          sideways: document.documentElement.scrollWidth - window.innerWidth,
          navs: [...document.querySelectorAll(".nav")].map((n) => [n.title, n.querySelector("span").textContent, n.getBoundingClientRect().bottom]),
        };
      });
      assert.ok(m.bar.height < 70 && m.bar.width >= w - 1, `${where}: a bar across the top (${m.bar.width}x${m.bar.height})`);
      assert.ok(m.version.width > 0 && m.version.right <= w && !m.versionCut, `${where}: the version line whole`);
      assert.ok(m.play.bottom <= h && m.play.top >= m.bar.bottom, `${where}: Play above the fold (${m.play.top}-${m.play.bottom})`);
      assert.ok(m.sideways <= 0, `${where}: ${m.sideways} px sideways`);
      for (const [title, name, bottom] of m.navs) {
        assert.equal(title, name, `${where}: the tooltip names the view`);
        assert.ok(bottom <= m.bar.bottom, `${where}: ${name} in the bar`);
      }
      await page.screenshot({ path: join(artifactsDir, `traps-folded-${lang}-${w}x${h}.png`) });
    }
  }
  // Wide again: the sidebar is back with its names.
  await page.setViewportSize({ width: 1100, height: 740 });
  await painted(page);
  assert.ok(await page.locator(".nav[data-view=home] span").isVisible());
  assert.ok(existsSync(join(artifactsDir, "traps-folded-en-480x360.png")));
  assert.deepEqual(errors, []);
  await page.close();
});
