// The first page in Chromium, served by the launcher's browser shell: it loads the settings
// through the bridge, saves a change and shows it again after a reload.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const launcherPath = process.env.TOR_LAUNCHER;
let launcher, url, home, browser;

function startLauncher() {
  return new Promise((resolve, reject) => {
    const child = spawn(launcherPath, ["--serve"], {
      env: { ...process.env, HOME: home, DISPLAY: "" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let err = "";
    const timer = setTimeout(() => reject(new Error(`no serving line:\n${err}`)), 20000);
    child.stderr.on("data", (chunk) => {
      err += chunk;
      const m = err.match(/\[launcher\] serving (http:\/\/\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1] });
      }
    });
    child.on("exit", (code) => reject(new Error(`launcher exited with ${code}:\n${err}`)));
  });
}

before(async () => {
  assert.ok(launcherPath, "TOR_LAUNCHER names the launcher executable");
  home = mkdtempSync(join(tmpdir(), "tor-page-"));
  ({ child: launcher, url } = await startLauncher());
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  launcher?.kill("SIGTERM");
  if (home) rmSync(home, { recursive: true, force: true });
});

test("the page loads all settings through the bridge and saves a change", async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector("body[data-ready='1']", { timeout: 15000 });
  assert.equal(await page.locator("#settings tr").count(), 72);
  assert.equal(await page.locator("#uiLang").inputValue(), "pt-BR");

  await page.selectOption("#uiLang", "en");
  await page.waitForSelector("#saved:not([hidden])");
  const file = join(home, "Library/Application Support/torvane-recomp-2/launcher.json");
  const saved = JSON.parse(readFileSync(file, "utf8"));
  assert.equal(saved.uiLang, "en");
  assert.ok(!existsSync(file + ".tmp"));

  await page.reload();
  await page.waitForSelector("body[data-ready='1']");
  assert.equal(await page.locator("#uiLang").inputValue(), "en");
  assert.deepEqual(errors, []);
  await page.close();
});

test("without the token the page cannot drive the back end", async () => {
  const page = await browser.newPage();
  await page.goto(url.replace(/\?token=.*/, ""));
  await page.waitForSelector("#error:not([hidden])", { timeout: 15000 });
  assert.match(await page.locator("#error").textContent(), /unauthorized/);
  await page.close();
});
