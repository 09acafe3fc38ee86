// What the page shows of the back end: the disc's pictures load in the browser shell (every
// address carries what the shell asks for), an English page shows the back end's own words for a
// refusal, and a Portuguese one words each coded refusal in Portuguese.
import { test } from "node:test";
import assert from "node:assert/strict";
import { browserSuite, openPage, WAIT } from "./support.mjs";

const suite = browserSuite();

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
