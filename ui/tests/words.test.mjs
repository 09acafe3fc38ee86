// What the page shows of the back end: the disc's pictures load in the browser shell (every
// address carries what the shell asks for), an English page shows the back end's own words for a
// refusal, and a Portuguese one words each coded refusal in Portuguese.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { answerDialog, browserSuite, call, openPage, putBuild, WAIT } from "./support.mjs";

const suite = browserSuite();

const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");
const portTree = (home) => join(dataDir(home), "dev_hdd0/home/00000001/savedata");
const text = (page, sel) => page.locator(sel).textContent();

// Waits until a message line says exactly `want` (or matches it), and returns what it says.
async function waitLine(page, id, want) {
  const src = want instanceof RegExp ? want.source : `^${want.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
  await page
    .waitForFunction(([id, src]) => new RegExp(src).test(document.getElementById(id)?.textContent ?? ""), [id, src], { timeout: WAIT })
    .catch(async (e) => assert.fail(`${e.message}: #${id} says "${await text(page, `#${id}`)}", not ${src}`));
  return text(page, `#${id}`);
}

// The sample disc image with its PS3_GAME folder renamed: an image, but no game disc.
function noGameImage(box) {
  const path = join(box.home, "NoGame.iso");
  const sample = readFileSync(box.env.TOR_SAMPLE_IMAGE);
  writeFileSync(path, Buffer.from(sample.toString("latin1").replaceAll("PS3_GAME", "PS3_GAMX"), "latin1"));
  return path;
}

// Every picture the page shows: each <img> that is not hidden, and each element's own background
// picture, with whether it loaded (a background is loaded again from its address to tell).
async function shownPictures(page) {
  return page.evaluate(async () => {
    const out = [];
    for (const img of document.querySelectorAll("img")) {
      if (img.hidden || !img.getAttribute("src") || !img.checkVisibility()) continue;
      if (!img.complete)
        await new Promise((r) => {
          img.addEventListener("load", r, { once: true });
          img.addEventListener("error", r, { once: true });
        });
      out.push({ what: `img#${img.id || img.className}`, url: img.currentSrc.slice(0, 80), loaded: img.naturalWidth > 0 });
    }
    for (const el of document.querySelectorAll("*")) {
      const m = /^url\("(.*)"\)$/.exec(getComputedStyle(el).backgroundImage);
      if (!m || !el.checkVisibility()) continue;
      const probe = new Image();
      const loaded = await new Promise((r) => {
        probe.onload = () => r(probe.naturalWidth > 0);
        probe.onerror = () => r(false);
        probe.src = m[1];
      });
      out.push({ what: `background of #${el.id || el.className}`, url: m[1].slice(0, 80), loaded });
    }
    return out;
  });
}

test("with a disc, the home view's pictures load and no request fails, in both languages", async () => {
  for (const uiLang of ["en", "pt-BR"]) {
    const { launcher } = await suite.served({ settings: (b) => ({ uiLang, discPath: b.env.TOR_SAMPLE_DISC }) });
    const failed = [];
    const consoleErrors = [];
    const page = await suite.browser.newPage({ viewport: { width: 1100, height: 740 } });
    page.on("requestfailed", (r) => failed.push(`${r.url()}: ${r.failure()?.errorText}`));
    page.on("response", (r) => r.status() >= 400 && failed.push(`${r.url()}: HTTP ${r.status()}`));
    page.on("console", (m) => m.type() === "error" && consoleErrors.push(m.text()));
    await page.goto(launcher.url);
    await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
    await page.click(".nav[data-view=home]");
    await page.waitForSelector("#cover:not([hidden])", { timeout: WAIT });
    const pictures = await shownPictures(page);
    const what = pictures.map((p) => p.what);
    assert.ok(what.includes("img#cover"), `${uiLang}: the disc's icon is shown (${what})`);
    assert.ok(what.includes("background of #hero-art"), `${uiLang}: the disc's background is shown (${what})`);
    for (const p of pictures) {
      assert.ok(p.loaded, `${uiLang}: ${p.what} (${p.url}) did not load`);
      assert.ok(!p.url.startsWith("data:"), `${uiLang}: the page asked for ${p.what} by address`);
    }
    assert.deepEqual(failed, [], `${uiLang}: failed requests`);
    assert.deepEqual(consoleErrors, [], `${uiLang}: console errors`);
    await page.close();
  }
});

test("an English page shows the back end's own words for its refusals", async () => {
  // No port folder: the environment preview says so; an image that is no game disc is refused.
  {
    const { box, launcher } = await suite.served({ settings: { uiLang: "en" } });
    const { page, errors } = await openPage(suite.browser, launcher.url);
    await page.click(".nav[data-view=advanced]");
    await page.click(".tab[data-tab=env]");
    await waitLine(page, "env-preview", "no port folder yet (Advanced > Install / rebuild)");
    const image = noGameImage(box);
    await page.click(".nav[data-view=game]");
    await page.click("#disc-mount");
    await answerDialog(page, { path: image });
    await waitLine(page, "disc-msg", `${image}: mounted, but it holds no PS3_GAME folder (not a PS3 disc image?)`);
    assert.deepEqual(errors, []);
    await page.close();
  }
  // A running game refuses a saves change (deleting a backup stays offered while it runs).
  {
    const { box, launcher } = await suite.served({
      prepare: (box) => {
        const port = putBuild(box, box.env.TOR_SOURCES_URL);
        mkdirSync(join(portTree(box.home), "BTUS40417-SLOT0"), { recursive: true });
        writeFileSync(join(portTree(box.home), "BTUS40417-SLOT0", "DATA.BIN"), "one");
        return { port };
      },
      settings: (box, { port }) => ({ uiLang: "en", portDir: port, discPath: box.env.TOR_SAMPLE_DISC }),
    });
    const { page, errors } = await openPage(suite.browser, launcher.url);
    const backup = await call(page, "saves_backup", { side: "port", user: "", slot: null });
    assert.ok(backup.ok, JSON.stringify(backup));
    await page.click(".nav[data-view=home]");
    await page.waitForSelector("#btn-play:not([disabled])", { timeout: WAIT });
    await page.click("#btn-play");
    await page.waitForSelector("#btn-play-text:text('Stop')", { timeout: WAIT });
    await page.click(".nav[data-view=game]");
    await page.click("#saves-refresh");
    const item = page.locator("#saves-backups li.backup-item").first();
    await item.getByRole("button", { name: "Delete" }).click();
    await answerDialog(page);
    await waitLine(page, "saves-msg", "the game is running: close it before changing saves");
    await page.click(".nav[data-view=home]");
    await page.click("#btn-play");
    await page.waitForSelector("#btn-play-text:text('Play')", { timeout: WAIT });
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("a Portuguese page words the newly coded refusals in Portuguese", async () => {
  const { box, launcher } = await suite.served({
    prepare: (box) => {
      const tree = portTree(box.home);
      // Two file names an archive cannot keep apart (they differ only in bytes that are not UTF-8).
      const clash = join(tree, "BTUS40417-CLASH");
      mkdirSync(clash, { recursive: true });
      for (const b of [0xfe, 0xff]) writeFileSync(Buffer.concat([Buffer.from(`${clash}/a`), Buffer.from([b])]), "x");
      mkdirSync(join(tree, "BTUS40417-GONE"), { recursive: true });
      writeFileSync(join(tree, "BTUS40417-GONE", "DATA.BIN"), "gone");
      return { tree };
    },
    settings: (box) => ({ uiLang: "pt-BR", discPath: box.env.TOR_SAMPLE_DISC, extraEnv: `PS3_SHADER_CACHE=${box.home}` }),
  });
  const tree = portTree(box.home);
  const { page, errors } = await openPage(suite.browser, launcher.url);

  // A folder the launcher will not empty.
  await page.click(".nav[data-view=performance]");
  await page.waitForSelector("#sc-clear:not([disabled])", { timeout: WAIT });
  await page.click("#sc-clear");
  await waitLine(page, "sc-info", new RegExp(`${box.home.replace(/[.]/g, "\\.")} não é uma pasta que o launcher esvazia`));

  // A debug session's folder with nothing in it to pack.
  const report = join(dataDir(box.home), "reports", "20270105-000000");
  mkdirSync(report, { recursive: true });
  writeFileSync(join(report, ".dump-now"), "");
  await page.click(".nav[data-view=advanced]");
  await page.click(".tab[data-tab=diagnostics]");
  await page.getByRole("button", { name: "Criar .zip" }).first().click();
  await waitLine(page, "report-msg", /^A pasta do relatório .+\/reports\/20270105-000000 não tem nada para empacotar\.$/);

  await page.click(".nav[data-view=game]");

  // Two names an archive cannot keep apart; then more files than an archive holds.
  await page.waitForFunction(() => document.querySelector("#saves-port li"));
  await page.click("#saves-export");
  await answerDialog(page, { path: join(box.home, "saves.zip") });
  await waitLine(page, "saves-msg", /^Dois arquivos do save BTUS40417-CLASH\/a\uFFFD têm nomes que um arquivo ZIP não consegue distinguir/);
  rmSync(join(tree, "BTUS40417-CLASH"), { recursive: true });
  const many = join(tree, "BTUS40417-MANY");
  mkdirSync(many);
  for (let i = 0; i < 4100; i++) writeFileSync(join(many, `F${i}`), "");
  await page.click("#saves-export");
  await answerDialog(page, { path: join(box.home, "saves.zip") });
  await waitLine(page, "saves-msg", /^Os saves têm 4\d\d\d arquivos, mais do que os 4096 que um arquivo de saves comporta\.$/);

  // Deleting a slot that went away behind the page's back.
  rmSync(join(tree, "BTUS40417-GONE"), { recursive: true });
  const gone = page.locator("#saves-port li.slot-card", { has: page.locator("#slot-port-BTUS40417-GONE") });
  await gone.getByRole("button", { name: "Apagar" }).click();
  await answerDialog(page);
  await waitLine(page, "saves-msg", /^O save BTUS40417-GONE não tem nada para apagar\.$/);
  assert.deepEqual(errors, []);
  await page.close();
});
