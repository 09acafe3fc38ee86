// The browser shell's own dialogs and file chooser, and the home view's messages and disc states:
// questions and choosers in both languages that answer "cancelled" on Escape and on a click
// outside and leave nothing behind, the chooser's listing, filter and typed paths, messages that
// end with the state they describe or follow the language, and a disc image moved away.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, renameSync, symlinkSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import {
  answerDialog, artifactsDir, axeFindings, browserSuite, chooserReady, openPage, painted, pressOn, sandbox, WAIT, writeSettings,
} from "./support.mjs";

const suite = browserSuite();

const served = (options) => suite.served(options);

const text = (page, sel) => page.locator(sel).textContent();
const dialogs = (page) => page.locator("dialog.page-dialog");

// The two ways of leaving a dialog without an answer.
async function dismiss(page, how) {
  if (how === "escape") await page.keyboard.press("Escape");
  else await page.mouse.click(5, 5); // the backdrop, outside the dialog's frame
  await dialogs(page).first().waitFor({ state: "detached" });
  assert.equal(await dialogs(page).count(), 0, "a closed dialog stays in the page");
}

// Shots of the open dialog at both window sizes; nothing may overflow sideways at 800 × 600.
async function shots(page, name) {
  for (const [w, h] of [[1100, 740], [800, 600]]) {
    await page.setViewportSize({ width: w, height: h });
    await painted(page);
    const box = await dialogs(page).last().boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= w, `${name} fits ${w} px: ${JSON.stringify(box)}`);
    const wide = await dialogs(page).last().evaluate((d) => d.scrollWidth > d.clientWidth + 1);
    assert.ok(!wide, `${name} overflows sideways at ${w} px`);
    await page.screenshot({ path: join(artifactsDir, `${name}-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1100, height: 740 });
}

// A built port (what the status reads of one), so that Play gets as far as the disc.
function builtPort(home) {
  const port = join(home, "work", "port");
  for (const f of ["build/BTUS40417/Torvane", "build/BTUS40417/TorvaneRecomp", "game/BTUS40417/EBOOT.elf"]) {
    mkdirSync(join(port, f, ".."), { recursive: true });
    writeFileSync(join(port, f), "x");
  }
  return port;
}

// A folder with one of everything a chooser meets.
function oddFolder(home, image) {
  const dir = join(home, "Discs");
  mkdirSync(join(dir, "Older"), { recursive: true });
  writeFileSync(join(dir, "notes.txt"), "not a disc");
  writeFileSync(join(dir, "saves.zip"), "PK");
  writeFileSync(join(dir, "Older", "old.dmg"), "x");
  writeFileSync(join(dir, ".hidden.iso"), "x");
  writeFileSync(join(dir, "<b>markup.iso"), "x");
  writeFileSync(Buffer.concat([Buffer.from(`${dir}/bad-`), Buffer.from([0xff]), Buffer.from("-name.iso")]), "x");
  execFileSync("mkfifo", [join(dir, "pipe.iso")]);
  symlinkSync(join(dir, "loop-b"), join(dir, "loop-a"));
  symlinkSync(join(dir, "loop-a"), join(dir, "loop-b"));
  writeFileSync(join(dir, "Torvane2.iso"), readFileSync(image));
  return dir;
}

async function entries(dlg) {
  return dlg.locator(".chooser-list .entry-name").allTextContents();
}

test("questions: styled, in the page's language, keyboard-only, Escape and a click outside answer no", async () => {
  const { launcher } = await served({ settings: (box) => ({ discImage: box.env.TOR_SAMPLE_IMAGE }) });
  const { page, errors } = await openPage(suite.browser, launcher.url);

  for (const how of ["escape", "outside"]) {
    await page.click("#inst-start");
    const dlg = dialogs(page);
    await dlg.waitFor();
    // Portuguese page, Portuguese dialog: its own title, the question once, the caller's buttons.
    assert.equal(await text(page, ".page-dialog .dialog-title"), "Instalar o jogo");
    assert.match(await text(page, ".page-dialog .dialog-message"), /^Instalar o jogo agora\?/);
    assert.deepEqual(await dlg.locator("button").allTextContents(), ["Cancelar", "Instalar o jogo"]);
    if (how === "escape") {
      assert.deepEqual(await axeFindings(page, "dialog.page-dialog"), []);
      await shots(page, "dialog-question-pt-BR");
    }
    await dismiss(page, how);
    // The answer was "no": the start flow ended and the button works again.
    await page.waitForSelector("#inst-start:not([disabled])");
    assert.equal(await page.evaluate(() => window.__launcherPage.page.rebuildRunning), false);
  }

  // Keyboard alone: Tab stays inside the dialog, Shift+Tab wraps back, Enter presses the button.
  await page.selectOption("#ui-lang", "en");
  await pressOn(page, "#inst-start");
  await dialogs(page).waitFor();
  assert.deepEqual(await dialogs(page).locator("button").allTextContents(), ["Cancel", "Install the game"]);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.answer), "ok");
  const inside = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press("Tab");
    inside.push(await page.evaluate(() => !!document.activeElement.closest("dialog.page-dialog")));
  }
  assert.deepEqual(inside, [true, true, true, true, true]);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.answer), "ok");
  await shots(page, "dialog-question-en");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter"); // Cancel
  await dialogs(page).waitFor({ state: "detached" });
  // The focus is back on the button that opened the dialog.
  await page.waitForFunction(() => document.activeElement.id === "inst-start");
  assert.deepEqual(errors, []);
  await page.close();
});

test("the install's stop question is clear, Escape keeps installing, and the stop works", async () => {
  const { launcher } = await served({
    settings: (box) => ({ uiLang: "en", discImage: box.env.TOR_SAMPLE_IMAGE }),
    env: { TOR_STANDIN_HANG_AT: "lift" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click("#inst-start");
  await answerDialog(page);
  await page.waitForSelector("#inst-stage:text('Translating the game')", { timeout: 60000 });
  await page.click("#inst-cancel");
  await dialogs(page).waitFor();
  assert.equal(await text(page, ".page-dialog .dialog-title"), "Stop the install?");
  assert.deepEqual(await dialogs(page).locator("button").allTextContents(), ["Keep installing", "Stop the install"]);
  // A stop is a warning: the safe button has the focus, so Enter alone does not stop anything.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Keep installing");
  await dismiss(page, "escape");
  await page.waitForTimeout(500);
  assert.ok(await page.locator("#inst-cancel").isVisible());
  assert.equal(await page.evaluate(() => window.__launcherPage.page.rebuildRunning), true);

  await page.selectOption("#ui-lang", "pt-BR");
  await page.click("#inst-cancel");
  await dialogs(page).waitFor();
  assert.equal(await text(page, ".page-dialog .dialog-title"), "Parar a instalação?");
  assert.deepEqual(await dialogs(page).locator("button").allTextContents(), ["Continuar instalando", "Parar a instalação"]);
  await answerDialog(page);
  await page.waitForSelector("#inst-msg:text-matches('^A instalação foi cancelada')", { timeout: WAIT });
  // The message follows the language.
  await page.selectOption("#ui-lang", "en");
  assert.match(await text(page, "#inst-msg"), /^The install was cancelled/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the chooser lists, filters, navigates and takes typed paths; Escape and outside cancel", async () => {
  const { box, launcher } = await served({ settings: { uiLang: "en" } });
  const discs = oddFolder(box.home, box.env.TOR_SAMPLE_IMAGE);
  const { page, errors } = await openPage(suite.browser, launcher.url);

  // Nothing remembered: the chooser starts in the home folder.
  await page.click("#inst-pick");
  const dlg = dialogs(page);
  await dlg.waitFor();
  await page.waitForFunction((home) => document.querySelector(".chooser-where")?.textContent === home, box.home);
  assert.equal(await text(page, ".page-dialog .dialog-title"), "Mount the disc image…");
  assert.ok((await entries(dlg)).includes("Discs"));
  await dismiss(page, "escape");
  assert.equal(await text(page, "#home-msg"), "");

  // Typed paths: a relative one is refused with a reason, a folder opens on Enter.
  await page.click("#inst-pick");
  await dlg.waitFor();
  const input = dlg.locator(".chooser-path input");
  await chooserReady(page);
  await input.fill("Discs");
  await input.press("Enter");
  assert.equal(await text(page, ".chooser-msg"), "Type a full path, starting with /.");
  assert.ok(await page.locator(".chooser-msg.msg-error").isVisible());
  await input.fill(`  '${discs}'  `);
  await input.press("Enter");
  await page.waitForFunction((d) => document.querySelector(".chooser-where").textContent === d, discs);
  assert.equal(await text(page, ".chooser-msg"), "");
  // The disc filter: folders and disc images (any letter case), special files shown but not
  // choosable, no hidden names, no text or ZIP files; the odd names as text.
  assert.deepEqual(await entries(dlg), [
    "Older", "<b>markup.iso", "bad-\uFFFD-name.iso", "loop-a", "loop-b", "pipe.iso", "Torvane2.iso",
  ]);
  assert.equal(await dlg.locator(".chooser-list b").count(), 0);
  for (const name of ["pipe.iso", "loop-a", "bad-\uFFFD-name.iso"])
    assert.ok(await dlg.locator(".entry", { hasText: name }).isDisabled(), `${name} cannot be chosen`);
  assert.equal(await text(page, ".entry:has-text('pipe.iso') .entry-info"), "special file (not opened)");
  assert.equal(await text(page, ".entry:has-text('loop-a') .entry-info"), "broken link");
  await dlg.locator(".chooser-filter").selectOption("all");
  assert.ok((await entries(dlg)).includes("notes.txt"));
  assert.ok((await entries(dlg)).includes("saves.zip"));
  await dlg.locator(".chooser-filter").selectOption("0");
  // Into a folder and back up.
  await dlg.locator(".entry", { hasText: "Older" }).click();
  await page.waitForFunction((d) => document.querySelector(".chooser-where").textContent === `${d}/Older`, discs);
  assert.deepEqual(await entries(dlg), ["old.dmg"]);
  await dlg.locator("button", { hasText: "Up" }).click();
  await page.waitForFunction((d) => document.querySelector(".chooser-where").textContent === d, discs);
  // A missing file is refused with the system's reason, and the chooser stays.
  await input.fill(`${discs}/gone.iso`);
  await dlg.locator("button[data-answer=ok]").click();
  await page.waitForSelector(".chooser-msg.msg-error");
  assert.equal(await text(page, ".chooser-msg"), `${discs}/gone.iso: No such file or directory`);
  assert.deepEqual(await axeFindings(page, "dialog.page-dialog"), []);
  await shots(page, "chooser-en");
  await dismiss(page, "outside");

  // The last folder is where the next chooser starts, in Portuguese now; a click on a file puts
  // its path in the field and Open mounts it.
  await page.selectOption("#ui-lang", "pt-BR");
  await page.click("#inst-pick");
  await dlg.waitFor();
  await page.waitForFunction((d) => document.querySelector(".chooser-where")?.textContent === d, discs);
  assert.deepEqual(await dlg.locator(".dialog-foot button").allTextContents(), ["Cancelar", "Abrir"]);
  assert.equal(await dlg.locator(".chooser-filter option").last().textContent(), "Todos os arquivos");
  assert.deepEqual(await axeFindings(page, "dialog.page-dialog"), []);
  await shots(page, "chooser-pt-BR");
  await dlg.locator(".entry", { hasText: "Torvane2.iso" }).click();
  assert.equal(await input.inputValue(), `${discs}/Torvane2.iso`);
  await dlg.locator("button[data-answer=ok]").click();
  await dlg.waitFor({ state: "detached" });
  await page.waitForSelector("#home-msg:text-matches('^Montado em ')");
  assert.ok(!(await page.locator("#home-msg").getAttribute("class")).includes("msg-error"));
  assert.deepEqual(errors, []);
  await page.close();
});

test("saving over a file asks first: Escape or a click outside keeps choosing, Replace answers the path", async () => {
  const { box, launcher } = await served({ settings: { uiLang: "en" } });
  // One port save to export, and the archive a first export left behind.
  const slot = join(box.home, "Library/Application Support/torvane-recomp-2/dev_hdd0/home/00000001/savedata/BTUS40417-AUTOSAVE");
  mkdirSync(slot, { recursive: true });
  writeFileSync(join(slot, "DATA.BIN"), "three");
  const out = join(box.home, "out");
  const existing = join(out, "saves.zip");
  mkdirSync(out);
  writeFileSync(existing, "old archive");
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click(".nav[data-view=game]");
  await page.waitForSelector("#saves-port li.slot-card");
  const chooser = dialogs(page).first();
  const question = dialogs(page).nth(1);
  const input = chooser.locator(".chooser-path input");
  // Export, the existing file's path typed and confirmed with Enter: the question opens over it.
  const askToReplace = async () => {
    await page.click("#saves-export");
    await chooser.waitFor();
    await chooserReady(page);
    await input.fill(existing);
    await input.press("Enter");
    await question.waitFor();
  };

  // The question opens over the chooser, the safe button focused.
  await askToReplace();
  assert.equal(await question.locator(".dialog-title").textContent(), "Replace the file?");
  assert.equal(await question.locator(".dialog-message").textContent(),
    `A file named saves.zip already exists in ${out}. Replacing it overwrites what it holds.`);
  assert.deepEqual(await question.locator("button").allTextContents(), ["Choose another name", "Replace"]);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Choose another name");
  assert.deepEqual(await axeFindings(page, "dialog.page-dialog:last-of-type"), []);
  await shots(page, "dialog-replace-en");

  // Neither way out of the question leaves the chooser: the path is still there to change.
  for (const how of ["escape", "outside"]) {
    if (how === "outside") {
      await chooser.locator("button[data-answer=ok]").click();
      await question.waitFor();
    }
    if (how === "escape") await page.keyboard.press("Escape");
    else await page.mouse.click(5, 5);
    await question.waitFor({ state: "detached" });
    assert.equal(await dialogs(page).count(), 1, how);
    assert.equal(await input.inputValue(), existing);
    await page.waitForFunction(() => document.activeElement?.matches(".chooser-path input"));
  }
  assert.equal(readFileSync(existing, "utf8"), "old archive");
  assert.equal(await text(page, "#saves-msg"), "");
  await dismiss(page, "escape");
  assert.ok(await page.locator("#saves-export").isEnabled());

  // In Portuguese, by keyboard alone: Tab to Replace and Enter; the export then writes the file.
  await page.selectOption("#ui-lang", "pt-BR");
  await askToReplace();
  assert.equal(await question.locator(".dialog-title").textContent(), "Substituir o arquivo?");
  assert.deepEqual(await question.locator("button").allTextContents(), ["Escolher outro nome", "Substituir"]);
  assert.deepEqual(await axeFindings(page, "dialog.page-dialog:last-of-type"), []);
  await shots(page, "dialog-replace-pt-BR");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Substituir");
  await page.keyboard.press("Enter");
  await dialogs(page).first().waitFor({ state: "detached" });
  assert.equal(await dialogs(page).count(), 0);
  await page.waitForSelector("#saves-msg:text-matches('^Exportado')", { timeout: WAIT });
  assert.equal(await text(page, "#saves-msg"), `Exportado para ${existing}.`);
  assert.equal(readFileSync(existing).subarray(0, 2).toString(), "PK");
  assert.deepEqual(errors, []);
  await page.close();
});

test("a folder chooser lists folders only and answers with the folder; keyboard reaches every entry", async () => {
  const { box, launcher } = await served({ settings: { uiLang: "en" } });
  const port = builtPort(box.home);
  writeSettings(box.home, { uiLang: "en", portDir: port });
  oddFolder(box.home, box.env.TOR_SAMPLE_IMAGE);
  const { page, errors } = await openPage(suite.browser, launcher.url);
  // Built, no disc: the blocker offers a disc folder.
  await page.waitForSelector("#blocker-second:not([hidden])");
  await page.click("#blocker-second");
  const dlg = dialogs(page);
  await dlg.waitFor();
  await page.waitForFunction((home) => document.querySelector(".chooser-where")?.textContent === home, box.home);
  assert.equal(await dlg.locator(".chooser-filter").count(), 0);
  assert.equal(await text(page, ".page-dialog button[data-answer=ok]"), "Choose this folder");
  await dlg.locator(".entry", { hasText: "Discs" }).focus();
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector(".chooser-where").textContent.endsWith("/Discs"));
  assert.deepEqual(await entries(dlg), ["Older"]);
  // Escape from inside the list still cancels.
  await dlg.locator(".entry").first().focus();
  await dismiss(page, "escape");
  // The sample disc folder, typed.
  await page.click("#blocker-second");
  await answerDialog(page, { path: box.env.TOR_SAMPLE_DISC });
  await page.waitForSelector("#home-blocker[hidden]", { state: "attached", timeout: WAIT });
  assert.deepEqual(errors, []);
  await page.close();
});

test("messages end with their state and follow the language", async () => {
  const { box, launcher } = await served({ settings: { uiLang: "en" } });
  const port = builtPort(box.home);
  writeSettings(box.home, { uiLang: "en", portDir: port });
  const { page, errors } = await openPage(suite.browser, launcher.url);

  // Play without a disc: the reason, styled as an error, and in the page's language.
  await page.waitForSelector("#btn-play:not([disabled])");
  await page.click("#btn-play");
  await page.waitForSelector("#home-msg.msg-error");
  const noDiscEn = await text(page, "#home-msg");
  await page.selectOption("#ui-lang", "pt-BR");
  const noDiscPt = await text(page, "#home-msg");
  assert.notEqual(noDiscPt, noDiscEn);
  assert.ok(await page.locator("#home-msg.msg-error").isVisible());
  // The disc is mounted elsewhere (another view, another window): the message goes with the state.
  await page.evaluate(async (path) => {
    const token = new URLSearchParams(location.search).get("token");
    await fetch("/invoke/mount_image", {
      method: "POST", headers: { "Content-Type": "application/json", "X-Launcher-Token": token }, body: JSON.stringify({ path }),
    });
  }, box.env.TOR_SAMPLE_IMAGE);
  await page.click(".nav[data-view=home]");
  await page.waitForFunction(() => document.getElementById("home-msg").textContent === "");
  assert.equal(await page.locator("#home-msg.msg-error").count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a mounted-at message ends when the install starts", async () => {
  const { box, launcher } = await served({
    settings: { uiLang: "en" },
    env: { TOR_STANDIN_HANG_AT: "decrypt" },
  });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.click("#inst-start");
  await answerDialog(page, { path: box.env.TOR_SAMPLE_IMAGE });
  await page.waitForSelector("#home-msg:text-matches('^Mounted at ')");
  await answerDialog(page);
  await page.waitForSelector("#inst-cancel:not([hidden])", { timeout: WAIT });
  assert.equal(await text(page, "#home-msg"), "");
  await page.click("#inst-cancel");
  await answerDialog(page);
  await page.waitForSelector("#inst-msg:text('The install was cancelled.')", { timeout: WAIT });
  assert.deepEqual(errors, []);
  await page.close();
});

test("a disc image moved away: said in the status and the blocker, Play mounts nothing, choose it again", async () => {
  const box = sandbox();
  const port = builtPort(box.home);
  const image = join(box.home, "Games", "Torvane2.iso");
  mkdirSync(join(box.home, "Games"));
  writeFileSync(image, readFileSync(box.env.TOR_SAMPLE_IMAGE));
  writeSettings(box.home, { uiLang: "pt-BR", portDir: port, discImage: image, autoMount: true });
  const moved = join(box.home, "Games", "Moved.iso");
  renameSync(image, moved);
  const launcher = await suite.launch(box);
  const { page, errors } = await openPage(suite.browser, launcher.url);

  await page.waitForSelector("#home-blocker:not([hidden])");
  assert.equal(await text(page, "#blocker-title"), "Sua imagem de disco sumiu");
  assert.match(await text(page, "#blocker-text"), /Torvane2\.iso não está mais lá/);
  assert.equal(await text(page, "#blocker-act"), "Escolher a imagem de novo…");
  assert.match(await text(page, "#home-status"), /imagem sumiu: .*Torvane2\.iso/);
  assert.ok(await page.locator("#home-status .bad-text").isVisible());

  // Play is refused before anything is attached, with the explanation instead of the raw error.
  await page.click("#btn-play");
  await page.waitForSelector("#home-msg.msg-error");
  assert.match(await text(page, "#home-msg"), /^A imagem de disco .*Torvane2\.iso não está mais lá/);
  const calls = join(box.env.TOR_STANDIN_STATE, "hdiutil", "calls.log");
  assert.ok(!existsSync(calls) || !readFileSync(calls, "utf8").includes("attach"), "no attach was run");
  await page.selectOption("#ui-lang", "en");
  // An English page shows the back end's own words.
  assert.match(await text(page, "#home-msg"), /Torvane2\.iso(: no such file| isn't there)/);
  await fullShotOf(page, "dialogs-image-missing-en");

  // Choose it again: the chooser starts in the old image's folder, where the moved file is.
  await page.click("#blocker-act");
  const dlg = dialogs(page);
  await dlg.waitFor();
  await page.waitForFunction((d) => document.querySelector(".chooser-where")?.textContent === d, join(box.home, "Games"));
  assert.deepEqual(await entries(dlg), ["Moved.iso"]);
  await answerDialog(page, { path: moved });
  await page.waitForSelector("#home-blocker[hidden]", { state: "attached", timeout: WAIT });
  // The old message went with the state it described; the new one says where it is mounted.
  assert.match(await text(page, "#home-msg"), /^Mounted at /);
  assert.doesNotMatch(await text(page, "#home-status"), /missing/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a disabled Play looks disabled and says why", async () => {
  const { launcher } = await served({ settings: { uiLang: "en" } });
  const { page, errors } = await openPage(suite.browser, launcher.url);
  const play = page.locator("#btn-play");
  assert.ok(await play.isDisabled());
  assert.equal(await play.getAttribute("title"), "The game is not built yet: install it first.");
  const look = await play.evaluate((b) => {
    const s = getComputedStyle(b);
    return { shadow: s.boxShadow, cursor: s.cursor, bg: s.backgroundColor };
  });
  assert.equal(look.shadow, "none");
  assert.equal(look.cursor, "not-allowed");
  assert.notEqual(look.bg, "rgb(232, 85, 58)"); // not the accent of an active Play
  await page.selectOption("#ui-lang", "pt-BR");
  assert.equal(await play.getAttribute("title"), "O jogo ainda não foi compilado: instale-o primeiro.");
  assert.deepEqual(errors, []);
  await page.close();
});

async function fullShotOf(page, name) {
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}
