// The page as the macOS window carries it, against the launcher inside its application bundle: a
// stand-in for WKWebView's message handler (injected before the page's script) resolves every
// answer as one JSON text and rejects a failed command with an Error whose message is the text,
// as WebKit does for a reply block given an error. The page must load, show a failure's own text,
// and run the packaged-only play shortcut through it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { launchBrowser, launcherPath, openPage, sandbox, startLauncher, stopLauncher, WAIT } from "./support.mjs";

const bundled = join(dirname(launcherPath ?? "."), "Torvane 2 Launcher.app/Contents/MacOS/torvane2-launcher");

let browser, box, launcher;
before(async () => {
  browser = await launchBrowser();
  box = sandbox();
  launcher = await startLauncher(box.env, [], bundled);
});
after(async () => {
  await browser?.close();
  await stopLauncher(launcher);
  box?.cleanup();
});

// window.webkit.messageHandlers.launcher as the Mac window answers; dialogs answer "No".
function macHandler() {
  const token = new URLSearchParams(location.search).get("token") ?? "";
  window.__mac = { calls: [], dialogs: [] };
  window.webkit = {
    messageHandlers: {
      launcher: {
        async postMessage(text) {
          if (typeof text !== "string") throw new Error("the Mac window reads only a JSON text");
          const msg = JSON.parse(text);
          if (msg.kind === "dialog") {
            window.__mac.dialogs.push(msg);
            return JSON.stringify({ ok: true, value: msg.op === "confirm" ? false : null });
          }
          window.__mac.calls.push(msg.command);
          const res = await fetch(`/invoke/${encodeURIComponent(msg.command)}`, {
            method: "POST",
            headers: { "Content-Type": "application/json", "X-Launcher-Token": token },
            body: JSON.stringify(msg.args ?? {}),
          });
          const body = await res.json();
          if (!body.ok) throw new Error(body.error);
          return JSON.stringify(body);
        },
      },
    },
  };
}

test("the page runs over the Mac window's answers and shows a failure's own text", async () => {
  const page = await browser.newPage({ viewport: { width: 1100, height: 740 } });
  await page.addInitScript(macHandler);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(launcher.url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
  const calls = await page.evaluate(() => window.__mac.calls);
  assert.ok(calls.includes("get_settings") && calls.includes("get_status"), `calls: ${calls}`);

  // Something else named like the shortcut on the Desktop: the launcher refuses, and the page
  // shows that refusal, read from the rejected promise's Error.
  const shortcut = join(box.home, "Desktop", "Play Torvane 2.app");
  mkdirSync(shortcut, { recursive: true });
  const msg = page.locator("#home-msg");
  await page.evaluate(() => document.getElementById("home-shortcut").click());
  await page.waitForFunction(() => /something else already has that name/.test(document.getElementById("home-msg").textContent));
  assert.match(await msg.textContent(), /Desktop\/Play Torvane 2\.app: something else already has that name/);

  // Out of the way, the packaged launcher makes the shortcut and the page names it.
  rmSync(shortcut, { recursive: true });
  await page.evaluate(() => document.getElementById("home-shortcut").click());
  await page.waitForFunction(() => /Play Torvane 2\.app/.test(document.getElementById("home-msg").textContent) &&
    !/something else/.test(document.getElementById("home-msg").textContent));
  assert.ok(existsSync(join(shortcut, "Contents", "MacOS", "play")));

  // A question goes to the window's own dialog; "No" there leaves Steam alone.
  await page.evaluate(() => document.getElementById("steam-add").click());
  await page.waitForFunction(() => window.__mac.dialogs.length > 0);
  const dialog = (await page.evaluate(() => window.__mac.dialogs))[0];
  assert.equal(dialog.op, "confirm");
  assert.equal(dialog.style, "info");  // the question's kind, apart from the message's own
  assert.ok(!(await page.evaluate(() => window.__mac.calls)).includes("steam_add"));
  assert.deepEqual(errors, []);
  await page.close();
});
