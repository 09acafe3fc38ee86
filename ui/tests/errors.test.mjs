// The back end's refusals as the player reads them: each is worded by its code in the page's
// language, and every message on screen is said again after a language switch. And the settings:
// a change made just before Play is what the game starts with.
import { test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerDialog, artifactsDir, browserSuite, openPage, putBuild, sandbox, until, WAIT, writeSettings } from "./support.mjs";

const suite = browserSuite();

const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");
const text = (page, sel) => page.locator(sel).textContent();

// Waits until a message line says something that matches, and returns it.
async function waitLine(page, id, re) {
  await page
    .waitForFunction(([id, src]) => new RegExp(src).test(document.getElementById(id)?.textContent ?? ""), [id, re.source], { timeout: WAIT })
    .catch(async (e) => assert.fail(`${e.message}: #${id} says "${await text(page, `#${id}`)}"`));
  return text(page, `#${id}`);
}

async function shot(page, name) {
  await page.screenshot({ path: join(artifactsDir, `errors-${name}.png`) });
}

// A sandbox with a built port and the sample disc image copied to ~/Games, and the launcher with
// the stand-in game recording its start in ~/rec.
async function served(settings) {
  const box = sandbox();
  const port = putBuild(box, box.env.TOR_SOURCES_URL);
  const games = join(box.home, "Games");
  mkdirSync(games);
  const image = join(games, "Torvane2.iso");
  copyFileSync(box.env.TOR_SAMPLE_IMAGE, image);
  writeSettings(box.home, { portDir: port, ...settings(box, image) });
  const record = join(box.home, "rec");
  const launcher = await suite.launch(box, { TORVANE_STANDIN_RECORD: record });
  return { box, image, record, launcher };
}

test("a setting changed just before Play is the one the game starts with", async () => {
  const { box, record, launcher } = await served((b) => ({ uiLang: "en", discPath: b.env.TOR_SAMPLE_DISC, showFps: false }));
  const { page, errors } = await openPage(suite.browser, launcher.url);
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  // The frame counter on, and Play in the same breath: well inside the quarter second the page
  // waits before it writes a change.
  await page.evaluate(() => {
    document.getElementById("set-showFps").click();
    document.getElementById("btn-play").click();
  });
  await page.waitForSelector("#btn-play-text:text('Stop')", { timeout: WAIT });
  await until("the stand-in game's record of its start", () => existsSync(join(record, "game.json")));
  const started = JSON.parse(readFileSync(join(record, "game.json"), "utf8"));
  assert.equal(started.env.PS3MORPH_METAL_FPS, "1");
  assert.equal(JSON.parse(readFileSync(join(dataDir(box.home), "launcher.json"), "utf8")).showFps, true);
  await page.click("#btn-play");
  await page.waitForSelector("#btn-play-text:text('Play')", { timeout: WAIT });
  assert.deepEqual(errors, []);
  await page.close();
});

test("refusals are said in Portuguese, and every message on screen follows a switch to English", async () => {
  const { box, image, launcher } = await served((b, image) => ({ uiLang: "pt-BR", autoMount: true, discImage: image }));
  const { page, errors } = await openPage(suite.browser, launcher.url);
  // Play mounts the remembered image; ejecting it while the game runs is refused.
  await page.click(".nav[data-view=home]");
  await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
  await page.click("#btn-play");
  await page.waitForSelector("#btn-play-text:text('Parar')", { timeout: WAIT });
  await page.click(".nav[data-view=game]");
  await page.click("#disc-eject");
  await answerDialog(page);
  await waitLine(page, "disc-msg", /^O jogo está rodando: feche-o primeiro\.$/);
  await page.click(".nav[data-view=home]");
  await page.click("#btn-play");
  await page.waitForSelector("#btn-play-text:text('Jogar')", { timeout: WAIT });

  // A backup that went away behind the page's back cannot be restored.
  await page.click(".nav[data-view=game]");
  await page.waitForSelector("#saves-backup-all:not([disabled])", { timeout: WAIT });
  // Another window's saves operation that started a moment before this press: the launcher's
  // answer is stood in for, since no test can hold a real one open at the right moment.
  const busy = { ok: false, error: "another saves operation is running", code: "saves-busy", details: {} };
  await page.route("**/invoke/saves_backup", (route) => route.fulfill({ json: busy }));
  await page.click("#saves-backup-all");
  await waitLine(page, "saves-msg", /^Outra operação nos saves está em andamento: espere ela terminar\.$/);
  await page.unroute("**/invoke/saves_backup");
  await page.waitForSelector("#saves-backup-all:not([disabled])", { timeout: WAIT });
  await page.click("#saves-backup-all");
  await waitLine(page, "saves-msg", /^Cópia feita: sua cópia manual de [^.]+\.\d{8}-\d{6}-port-manual$/);
  const item = page.locator("#saves-backups li.backup-item").first();
  await item.waitFor({ timeout: WAIT });
  const backups = join(dataDir(box.home), "save-backups");
  for (const name of readdirSync(backups)) rmSync(join(backups, name), { recursive: true, force: true });
  await item.getByRole("button", { name: "Restaurar" }).click();
  await answerDialog(page);
  await waitLine(page, "saves-msg", /^Não existe o backup \S+\.$/);

  // The remembered image moved away: Play says so instead of mounting it.
  await page.click("#disc-eject");
  await answerDialog(page);
  await waitLine(page, "disc-msg", /^Ejetado\.$/);
  renameSync(image, join(box.home, "Games", "Moved.iso"));
  await page.click(".nav[data-view=home]");
  await page.click("#btn-play");
  await waitLine(page, "home-msg", /^A imagem de disco .*Torvane2\.iso não está mais lá/);

  // Another region's disc mounts, and Play refuses it; an image without PS3_GAME is no game disc.
  const sample = readFileSync(box.env.TOR_SAMPLE_IMAGE);
  const variant = (name, from, to) => {
    const path = join(box.home, "Games", name);
    writeFileSync(path, Buffer.from(sample.toString("latin1").replaceAll(from, to), "latin1"));
    return path;
  };
  const european = variant("Europe.iso", "BTUS40417", "BLES01234");
  const noGame = variant("NoGame.iso", "PS3_GAME", "PS3_GAMX");
  await page.click(".nav[data-view=game]");
  await page.click("#disc-mount");
  await answerDialog(page, { path: european });
  await waitLine(page, "disc-msg", /^Montado em /);
  await page.click(".nav[data-view=home]");
  await page.click("#btn-play");
  await waitLine(page, "home-msg", /Europe não é o disco americano de Torvane 2, BTUS40417 \(o ID dele é “BLES01234”\)/);
  await page.click(".nav[data-view=game]");
  await page.click("#disc-mount");
  await answerDialog(page, { path: noGame });
  await waitLine(page, "disc-msg", /NoGame\.iso não é um disco de jogo de PS3/);
  assert.ok(await page.locator("#disc-msg.msg-error").isVisible());

  // Settings too large for the file: the save fails with its reason, and the page still works.
  await page.click(".nav[data-view=advanced]");
  await page.click(".tab[data-tab=env]");
  await page.fill("#set-extraEnv", `LONG=${"x".repeat(1100 * 1024)}`);
  await waitLine(page, "save-msg", /^Não foi possível salvar as configurações: As configurações ocupariam \d+ bytes/);
  assert.equal(await text(page, "#save-state .save-text"), "Não salvo");
  await shot(page, "pt-1100");
  await page.setViewportSize({ width: 800, height: 600 });
  await shot(page, "pt-800");

  // English: every line on screen is said again, the failed save and the disc's line included.
  await page.selectOption("#ui-lang", "en");
  // English shows the back end's own words.
  await waitLine(page, "save-msg", /^The settings could not be saved: the settings would take \d+ bytes/);
  assert.equal(await text(page, "#save-state .save-text"), "Not saved");
  await page.click(".nav[data-view=game]");
  assert.match(await text(page, "#saves-msg"), /^no backup "\S+"$/);
  assert.match(await text(page, "#disc-msg"), /NoGame\.iso: mounted, but it holds no PS3_GAME folder/);
  await shot(page, "en-800");
  await page.setViewportSize({ width: 1100, height: 740 });

  // A shorter value is saved again, and the failure goes.
  await page.click(".nav[data-view=advanced]");
  await page.click(".tab[data-tab=env]");
  await page.fill("#set-extraEnv", "LONG=short");
  await page.waitForFunction(() => document.getElementById("save-msg").textContent === "", null, { timeout: WAIT });
  await until("launcher.json holds the shorter value", () =>
    JSON.parse(readFileSync(join(dataDir(box.home), "launcher.json"), "utf8")).extraEnv === "LONG=short");
  assert.deepEqual(errors, []);
  await page.close();
});
