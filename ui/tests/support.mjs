// Helpers for the browser tests: a sandbox home laid out by torvane_sandbox (stand-ins first on
// PATH, the stand-in port to clone, the sample disc image), the launcher's browser shell started
// in it, and Chromium.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const launcherPath = process.env.TOR_LAUNCHER;
const buildDir = launcherPath ? dirname(launcherPath) : "";
export const sandboxPath = process.env.TOR_SANDBOX ?? join(buildDir, "tests", "torvane_sandbox");
export const artifactsDir = process.env.TOR_ARTIFACTS ?? join(buildDir, "artifacts");

// The launcher's version as the build sets it (the project version in CMakeLists.txt).
export const buildVersion = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), "..", "..", "CMakeLists.txt"), "utf8")
  .match(/project\(torvane2_launcher VERSION (\d+\.\d+\.\d+)/)[1];

// A fresh sandbox whose Mac has Apple's Command Line Tools; returns the launcher's environment,
// its home and a cleanup function.
export function sandbox(extraArgs = []) {
  const dir = mkdtempSync(join(tmpdir(), "tor-page-"));
  const out = execFileSync(sandboxPath, [dir, ...extraArgs], { encoding: "utf8" });
  const env = {};
  for (const line of out.trim().split("\n")) {
    const at = line.indexOf("=");
    env[line.slice(0, at)] = line.slice(at + 1);
  }
  const xcrun = join(env.TOR_STANDIN_STATE, "CommandLineTools", "usr", "bin");
  mkdirSync(xcrun, { recursive: true });
  copyFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tests", "standins", "bin", "xcrun"),
    join(xcrun, "xcrun"));
  // A first start takes the page's language from the system's; the sandbox's system reads
  // Portuguese, the record's own default, so a test that writes no settings gets that. A test of
  // the first start itself names another language in its own environment.
  env.LC_ALL = "";
  env.LC_MESSAGES = "pt_BR.UTF-8";
  const cleanup = () => {
    // A game outlives the launcher that started it, as it should for a player; a test's game
    // must not, or the next tests see "the game is running". Everything it runs lives in `dir`.
    try {
      execFileSync("pkill", ["-KILL", "-f", `${dir}/`], { stdio: "ignore" });
    } catch {
      // nothing was left running
    }
    rmSync(dir, { recursive: true, force: true });
  };
  return { home: env.HOME, env, cleanup };
}

export function writeSettings(home, settings) {
  const dir = join(home, "Library/Application Support/torvane-recomp-2");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "launcher.json"), JSON.stringify(settings, null, 2));
}

// Starts `torvane2-launcher --serve` (or another copy of it, `program`) with the sandbox's
// environment; resolves with the child, the page address and the text it writes on standard error
// so far (kept up to date).
export function startLauncher(env, args = [], program = launcherPath) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ["--serve", ...args], {
      env: { ...process.env, DISPLAY: "", WAYLAND_DISPLAY: "", RECOMPLAUNCHER: "", ...env },
      stdio: ["ignore", "ignore", "pipe"],
    });
    const log = { text: "" };
    const timer = setTimeout(() => reject(new Error(`no serving line:\n${log.text}`)), WAIT);
    child.stderr.on("data", (chunk) => {
      log.text += chunk;
      const m = log.text.match(/\[launcher\] serving (http:\/\/\S+)/);
      if (m && timer) {
        clearTimeout(timer);
        resolve({ child, url: m[1], log });
      }
    });
    child.on("exit", (code) => reject(new Error(`launcher exited with ${code}:\n${log.text}`)));
  });
}

export async function stopLauncher(launcher) {
  if (!launcher || launcher.child.exitCode !== null) return;
  const ended = new Promise((r) => launcher.child.once("exit", r));
  launcher.child.kill("SIGTERM");
  await Promise.race([ended, new Promise((r) => setTimeout(r, 5000))]);
}

// One Chromium for a file of tests, and launchers in sandbox homes that are stopped and removed
// once the file's tests are done.
export function browserSuite() {
  const suite = {
    browser: null,
    cleanups: [],
    // Starts the launcher in the sandbox `box` (its environment plus `env`, with `args`).
    async launch(box, env = {}, args = []) {
      const launcher = await startLauncher({ ...box.env, ...env }, args);
      suite.cleanups.push(async () => {
        await stopLauncher(launcher);
        box.cleanup();
      });
      return launcher;
    },
    // The path of a file that does not exist yet, in a folder removed after the file's tests: a
    // stand-in told to wait at a step (TOR_STANDIN_GATE) goes on once the test writes it.
    gateFile() {
      const dir = mkdtempSync(join(tmpdir(), "tor-gate-"));
      suite.cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
      return join(dir, "gate");
    },
    // A fresh sandbox with the launcher serving it. `prepare(box)` runs first and its answer is
    // handed on as `extra`; `settings` is an object or a function of (box, extra).
    async served({ sandboxArgs = [], settings, env = {}, prepare } = {}) {
      const box = sandbox(sandboxArgs);
      const extra = prepare ? prepare(box) : {};
      if (settings) writeSettings(box.home, typeof settings === "function" ? settings(box, extra) : settings);
      return { box, launcher: await suite.launch(box, env), extra };
    },
  };
  before(async () => {
    assert.ok(launcherPath, "TOR_LAUNCHER names the launcher executable");
    suite.browser = await launchBrowser();
    mkdirSync(artifactsDir, { recursive: true });
  });
  after(async () => {
    await suite.browser?.close();
    for (const fn of suite.cleanups.reverse()) await fn();
  });
  return suite;
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
}

// A page at the launcher's address, its script errors collected, ready once the first status
// has been drawn.
export async function openPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 740 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
  return { page, errors };
}

// Calls a command the way the page does, from inside the page (its token and its origin), behind
// the page's back; resolves with the whole answer ({ok, value} or {ok, error, code, details}).
export function call(page, command, args = {}) {
  return page.evaluate(async ([command, args]) => {
    const token = new URLSearchParams(location.search).get("token");
    const res = await fetch(`/invoke/${command}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Launcher-Token": token },
      body: JSON.stringify(args),
    });
    return res.json();
  }, [command, args]);
}

// Answers the page's own dialog (the browser stand-in for native dialogs): returns its message,
// or for a file chooser its title. With `path` the path is typed into the chooser and confirmed;
// a path the chooser refuses fails here with the chooser's reason.
// A path is typed once the chooser shows its first folder, as a player would: a fill racing the
// chooser's own start path (or default name) can land beside it.
export async function chooserReady(page) {
  await page.locator("dialog.page-dialog[aria-busy]").waitFor({ state: "detached", timeout: WAIT });
}

export async function answerDialog(page, { path, ok = true } = {}) {
  const dlg = page.locator("dialog.page-dialog").last();
  await dlg.waitFor({ timeout: WAIT });
  const question = dlg.locator(".dialog-message");
  const message = (await question.count()) ? await question.textContent() : await dlg.locator(".dialog-title").textContent();
  // This very element must go: a question that follows at once is a new dialog element.
  const shown = await dlg.elementHandle();
  if (path !== undefined) {
    await chooserReady(page);
    await dlg.locator(".chooser-path input").fill(path);
  }
  // Gone when the element leaves the page, or when an answer reloads the page itself. Listened for
  // before the click: a reload that commits before the listener exists would never be seen.
  const reloaded = page.waitForNavigation({ waitUntil: "commit", timeout: 0 }).catch(() => new Promise(() => {}));
  await dlg.locator(`button[data-answer=${ok ? "ok" : "cancel"}]`).click();
  const refused = dlg.locator(".chooser-msg.msg-error");
  const detached = page.waitForFunction((node) => !node.isConnected, shown).catch(() => reloaded);
  const gone = Promise.race([detached, reloaded]).then(() => null);
  const seen = refused.waitFor().then(() => refused.textContent(), () => new Promise(() => {}));
  const why = await Promise.race([gone, seen]);
  await shown.dispose().catch(() => {});
  if (why !== null) throw new Error(`the chooser refused ${path}: ${why}`);
  return message;
}

// How long a wait for a state of the page may take before the test gives up: generous, for a
// loaded 2-core machine; a wait that runs out names the state it waited for.
export const WAIT = 60000;

// Polls a condition the test itself can see (a file, a count of requests) until it holds.
export async function until(what, holds, timeout = WAIT) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await holds()) return;
    if (Date.now() > end) assert.fail(`still waiting after ${timeout} ms for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The page has laid itself out and painted after a resize or a change: two animation frames.
export const painted = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Puts the focus on a control as a player's Tab would: once the control is shown and enabled,
// and known to hold the focus. A key sent while the control could not take the focus would go to
// the page's body instead.
export async function focusOn(page, selector) {
  await page.locator(selector).waitFor({ state: "visible", timeout: WAIT });
  const focused = (sel) => {
    const e = document.querySelector(sel);
    if (!e || e.disabled) return false;
    e.focus();
    return document.activeElement === e;
  };
  await page.waitForFunction(focused, selector, { timeout: WAIT });
}

// Presses a key on a control by keyboard, as a player would.
export async function pressOn(page, selector, key = "Enter") {
  await focusOn(page, selector);
  await page.keyboard.press(key);
}

// What a finished build leaves in a port tree: the stand-in game's executables and a decrypted
// game executable. Returns the port.
export function putBuild(box, port) {
  mkdirSync(join(port, "build/BTUS40417"), { recursive: true });
  for (const exe of ["Torvane", "TorvaneRecomp"])
    copyFileSync(join(box.env.TOR_STANDIN_GAME_DIR, exe), join(port, "build/BTUS40417", exe));
  mkdirSync(join(port, "game/BTUS40417"), { recursive: true });
  writeFileSync(join(port, "game/BTUS40417/EBOOT.elf"), "ELF stand-in");
  return port;
}

// Presses Start on the rebuild card and answers the questions it asks (one or two) until the
// rebuild has been asked for.
export async function startRun(page) {
  const started = [];
  const seen = (r) => r.url().includes("/invoke/start_rebuild") && started.push(r);
  page.on("request", seen);
  await page.click("#run-start");
  await answerUntil(page, "the rebuild to be started", () => started.length > 0);
  page.off("request", seen);
}

// Answers each page dialog as it shows until `done()` (a state the test can see) holds with no
// dialog open: a flow that asks one question or two is answered whatever the machine's speed.
export async function answerUntil(page, what, done, timeout = WAIT) {
  const messages = [];
  const dialog = page.locator("dialog.page-dialog");
  await until(what, async () => {
    if (await dialog.count()) {
      messages.push(await answerDialog(page));
      return false;
    }
    return done();
  }, timeout);
  return messages;
}

// A style sheet a test puts on the page, and the function that takes it off again. The page's
// security policy refuses style elements that are not its own file, so the sheet is a constructed
// one, adopted by the document.
export async function addTestStyle(page, css) {
  const sheet = await page.evaluateHandle((text) => {
    const s = new CSSStyleSheet();
    s.replaceSync(text);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, s];
    return s;
  }, css);
  return {
    async remove() {
      await sheet.evaluate((s) => (document.adoptedStyleSheets = document.adoptedStyleSheets.filter((x) => x !== s)));
      await sheet.dispose();
    },
  };
}

// Lets the page grow to its whole height: the main area scrolls by itself inside the window.
export const GROW_STYLE =
  "html, body { height: auto !important; overflow: visible !important; } #main { overflow: visible !important; }";

// The whole home view in one picture.
export async function fullShot(page, path) {
  const style = await addTestStyle(page, GROW_STYLE);
  await page.screenshot({ path, fullPage: true });
  await style.remove();
}

// axe-core's findings on the page (or under one selector) that are serious or critical, as
// "rule: target" lines; an empty list means the check passed.
const axeSource = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../node_modules/axe-core/axe.min.js"), "utf8");
export async function axeFindings(page, include = "body") {
  // Evaluated rather than added as a script element, which the page's security policy refuses.
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const result = await page.evaluate(async (sel) => {
    const r = await window.axe.run(document.querySelector(sel), { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(" ")) }));
  }, include);
  return result
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.targets.map((t) => `${v.id}: ${t}`));
}
