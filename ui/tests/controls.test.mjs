// The controls view in Chromium against the launcher's browser shell: binding keys, mouse buttons,
// the wheel and controller buttons into input.toml, the moved message, Escape, held inputs lighting
// their rows, the pad test with a scripted controller (and what one frame of it costs), the
// ready-made layouts, restore defaults, hand-edited and unreadable files, accessibility and
// screenshots.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  artifactsDir, axeFindings, browserSuite, focusOn, pressOn, sandbox, until, WAIT, writeSettings,
} from "./support.mjs";

const suite = browserSuite();

const dataDir = (home) => join(home, "Library/Application Support/torvane-recomp-2");
const mapFile = (home) => join(dataDir(home), "input.toml");

// A sandbox with the launcher serving it, an optional input.toml, and a page on the controls view.
// The page gets a scripted controller in place of navigator.getGamepads (window.__pad: set its
// buttons and axes, `connected` false hides it) and the script time of every animation frame the
// page asks for in window.__frames (the test waits for frames through window.__raf, uncounted).
async function controlsPage({ lang = "en", input, viewport = { width: 1100, height: 740 } } = {}) {
  const box = sandbox();
  writeSettings(box.home, { uiLang: lang });
  if (typeof input === "string") writeFileSync(mapFile(box.home), input);
  else if (typeof input === "function") input(mapFile(box.home));
  const launcher = await suite.launch(box);
  const page = await suite.browser.newPage({ viewport });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(() => {
    const buttons = Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 }));
    const pad = { id: "Scripted Pad (STANDARD GAMEPAD Vendor: 054c Product: 0ce6)", index: 0, connected: true,
      mapping: "standard", timestamp: 0, axes: [0, 0, 0, 0], buttons };
    window.__pad = pad;
    Object.defineProperty(Navigator.prototype, "getGamepads", {
      configurable: true,
      value: () => [pad.connected ? pad : null, null, null, null],
    });
    window.__frames = [];
    const raf = window.requestAnimationFrame.bind(window);
    window.__raf = raf;
    window.requestAnimationFrame = (cb) =>
      raf((ts) => {
        const t0 = performance.now();
        try {
          cb(ts);
        } finally {
          window.__frames.push(performance.now() - t0);
        }
      });
  });
  await page.goto(launcher.url);
  await page.waitForSelector("body[data-ready='1']", { timeout: WAIT });
  await page.click(".nav[data-view=controls]");
  return { box, page, errors };
}

const cell = (device, control) => `#bind-rows button.bind-btn[data-device=${device}][data-control=${control}]`;
const td = (device, control) => `#bind-rows td:has(button.bind-btn[data-device=${device}][data-control=${control}])`;
const row = (control) => `#bind-rows tr[data-control=${control}]`;
const text = (page, sel) => page.locator(sel).textContent();
const msg = (page) => text(page, "#controls-msg");
const capturing = (page) => page.locator("#bind-rows td.capturing").count();
// The focused control as a selector of this file (a cell, a "×" or an id).
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return "(body)";
  if (e.id) return `#${e.id}`;
  const what = e.classList.contains("bind-x") ? "x" : e.classList.contains("bind-btn") ? "btn" : null;
  return what ? `#bind-rows button.bind-${what}[data-device=${e.dataset.device}][data-control=${e.dataset.control}]`
    : `${e.tagName.toLowerCase()}.${e.className}`;
});
const unbindX = (device, control) => `#bind-rows button.bind-x[data-device=${device}][data-control=${control}]`;
const dialog = "dialog.page-dialog[open]";

async function waitForFile(home, pattern) {
  const matches = () => existsSync(mapFile(home)) && pattern.test(readFileSync(mapFile(home), "utf8"));
  await until(`input.toml to match ${pattern}`, matches);
  return readFileSync(mapFile(home), "utf8");
}

const setPad = (page, { buttons = {}, axes, connected } = {}) =>
  page.evaluate(({ buttons, axes, connected }) => {
    for (const [i, on] of Object.entries(buttons)) window.__pad.buttons[i] = { pressed: on, touched: on, value: on ? 1 : 0 };
    if (axes) window.__pad.axes = axes;
    if (connected !== undefined) window.__pad.connected = connected;
  }, { buttons, axes, connected });
const frames = (page, n) => page.evaluate((n) => new Promise((r) => {
  let left = n;
  const step = () => (--left > 0 ? window.__raf(step) : r());
  window.__raf(step);
}), n);

test("keys: a capture lands in input.toml, takes the key from another control, Escape cancels, held keys light rows", async () => {
  const { box, page, errors } = await controlsPage();
  await page.waitForSelector("#bind-wrap:not([hidden])");
  assert.equal(await page.locator("#bind-rows tr").count(), 24);
  assert.deepEqual(
    (await page.locator("#bind-rows th .bind-label").allTextContents()).slice(0, 14),
    ["R1", "L1", "L2", "R2", "✕", "○", "□", "△", "L3", "R3", "START", "SELECT", "D-pad ↑", "D-pad ↓"],
  );
  assert.equal(await text(page, `${row("ls_up")} .bind-act`), "Move");
  assert.equal(await text(page, `${row("ls_down")} .bind-act`), "");
  // The built-in layout, by display name, with the raw names as tooltips.
  assert.equal(await text(page, cell("keyboard", "circle")), "C / Control / Backspace");
  assert.equal(await page.locator(cell("keyboard", "circle")).getAttribute("title"), "C, Control, Backspace");
  assert.equal(await text(page, cell("keyboard", "start")), "Return / KeypadEnter / Esc / P");
  assert.equal(await text(page, cell("keyboard", "up")), "↑");
  assert.equal(await text(page, cell("mouseButtons", "r1")), "Left button");
  assert.equal(await text(page, cell("controller", "select")), "Create, Share / View");
  assert.equal(await text(page, cell("controller", "ls_up")), "—");
  assert.ok(await page.locator("#bind-nofile").isVisible());

  // Space onto circle: it leaves cross, and circle keeps Space alone.
  await page.click(cell("keyboard", "circle"));
  assert.equal(await text(page, cell("keyboard", "circle")), "Press a key…");
  assert.ok(await page.locator(td("keyboard", "circle")).evaluate((n) => n.classList.contains("capturing")));
  assert.equal(await msg(page), "Waiting for input. Esc cancels.");
  await page.keyboard.press("Space");
  assert.equal(await text(page, cell("keyboard", "circle")), "Space");
  assert.equal(await text(page, cell("keyboard", "cross")), "—");
  assert.equal(await msg(page), "Space was moved here from ✕.");
  let file = await waitForFile(box.home, /circle {3}= "Space"/);
  assert.match(file, /^\[keyboard\]\ncross {4}= ""\ncircle {3}= "Space"\nsquare {3}= "R, E"/m);
  assert.match(file, /^start {4}= "Return, KeypadEnter, Escape, P"$/m);
  await page.waitForSelector("#save-state.saving");
  assert.ok(await page.locator("#bind-nofile").isHidden());
  assert.match(await text(page, "#bind-path"), /torvane-recomp-2\/input\.toml$/);

  // The same key again on its own cell: nothing moves, no message.
  await page.click(cell("keyboard", "circle"));
  await page.keyboard.press("Space");
  assert.equal(await msg(page), "");

  // Escape cancels and is never bound; a key without a name is explained and the capture goes on.
  await page.click(cell("keyboard", "triangle"));
  await page.keyboard.press("CapsLock");
  assert.equal(await msg(page), "CapsLock cannot be bound (Cmd and Caps Lock belong to the window, Esc cancels).");
  assert.equal(await text(page, cell("keyboard", "triangle")), "Press a key…");
  await page.keyboard.press("Escape");
  assert.equal(await text(page, cell("keyboard", "triangle")), "Q");
  assert.equal(await page.locator("#bind-rows td.capturing").count(), 0);
  assert.equal(await msg(page), "");
  // A click elsewhere ends a capture too.
  await page.click(cell("keyboard", "triangle"));
  await page.click("#bindings-section h2");
  assert.equal(await page.locator("#bind-rows td.capturing").count(), 0);

  // Keyboard alone: Enter starts a capture, the key binds, the arrow reaches the unbind button.
  await pressOn(page, cell("keyboard", "r3"));
  assert.equal(await text(page, cell("keyboard", "r3")), "Press a key…");
  await page.keyboard.press("Numpad5");
  assert.equal(await text(page, cell("keyboard", "r3")), "Keypad5");
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.evaluate(() => document.activeElement.className), "bind-x");
  await page.keyboard.press("Enter");
  assert.equal(await text(page, cell("keyboard", "r3")), "—");
  assert.equal(await focused(page), cell("keyboard", "r3"));
  await waitForFile(box.home, /^r3 {7}= ""$/m);

  // Held keys light their rows (focus outside any field); Space does not scroll the view.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.down("KeyW");
  await page.keyboard.down("Space");
  await page.waitForSelector(`${row("ls_up")}.held`);
  assert.deepEqual(await page.locator("#bind-rows tr.held").evaluateAll((rs) => rs.map((r) => r.dataset.control)),
    ["circle", "ls_up"]);
  assert.equal(await page.locator("#main").evaluate((m) => m.scrollTop), 0);
  await page.keyboard.up("KeyW");
  await page.keyboard.up("Space");
  assert.equal(await page.locator("#bind-rows tr.held").count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("mouse: the wheel and buttons bind after the click that starts the capture", async () => {
  const { box, page, errors } = await controlsPage();
  await page.waitForSelector("#bind-wrap:not([hidden])");
  await page.click(cell("mouseButtons", "cross"));
  assert.equal(await text(page, cell("mouseButtons", "cross")), "Click or scroll…");
  await page.mouse.wheel(0, -120);
  assert.equal(await text(page, cell("mouseButtons", "cross")), "Wheel up");
  assert.equal(await text(page, cell("mouseButtons", "triangle")), "Wheel down");
  assert.equal(await msg(page), "Wheel up was moved here from △.");
  await waitForFile(box.home, /\[mouse_buttons\]\ncross {4}= "WheelUp"\ncircle {3}= ""\nsquare {3}= "Button5"\ntriangle = "WheelDown"/);

  // The middle button clicked on the cell itself binds, and its click starts no new capture.
  await page.click(cell("mouseButtons", "l3"));
  await page.click(cell("mouseButtons", "l3"), { button: "middle" });
  assert.equal(await text(page, cell("mouseButtons", "l3")), "Middle button");
  assert.equal(await text(page, cell("mouseButtons", "r2")), "—");
  assert.equal(await page.locator("#bind-rows td.capturing").count(), 0);
  await page.click(cell("mouseButtons", "r3"));
  await page.click(cell("mouseButtons", "r3"));
  assert.equal(await text(page, cell("mouseButtons", "r3")), "Left button");
  assert.equal(await page.locator("#bind-rows td.capturing").count(), 0);
  await waitForFile(box.home, /^r3 {7}= "Left"$/m);
  assert.match(readFileSync(mapFile(box.home), "utf8"), /^r1 {7}= ""$/m);
  assert.deepEqual(errors, []);
  await page.close();
});

test("mouse: a click outside the table leaves the capture, binds nothing and does its own work", async () => {
  const { box, page, errors } = await controlsPage();
  await page.waitForSelector("#bind-wrap:not([hidden])");
  // On a button above the table: the capture ends and the button does what it does.
  await page.click(cell("mouseButtons", "cross"));
  await page.click("#bind-triggers");
  assert.equal(await capturing(page), 0);
  assert.equal(await msg(page), "Fire and aim are now on the triggers (R2 and L2).");
  const file = await waitForFile(box.home, /^r1 {7}= "righttrigger"$/m);
  assert.match(file, /\[mouse_buttons\]\ncross {4}= ""\n[^[]*\nr1 {7}= "Left"\n/);
  // A right click on the page head: nothing is bound either.
  await page.click(cell("mouseButtons", "cross"));
  await page.click("#view-controls .page-head h1", { button: "right" });
  assert.equal(await capturing(page), 0);
  assert.equal(await text(page, cell("mouseButtons", "l1")), "Right button");
  // "Home" in the sidebar opens home; back on the controls, nothing moved.
  await page.click(cell("mouseButtons", "cross"));
  assert.equal(await text(page, cell("mouseButtons", "cross")), "Click or scroll…");
  await page.click(".nav[data-view=home]");
  assert.ok(await page.locator("#view-home.active").isVisible());
  await page.click(".nav[data-view=controls]");
  assert.equal(await capturing(page), 0);
  assert.equal(await text(page, cell("mouseButtons", "cross")), "—");
  assert.equal(await text(page, cell("mouseButtons", "r1")), "Left button");
  // Inside the table a button binds, on any cell, and starts nothing where it landed.
  await page.click(cell("mouseButtons", "cross"));
  await page.click(cell("mouseButtons", "l3"), { button: "right" });
  assert.equal(await text(page, cell("mouseButtons", "cross")), "Right button");
  assert.equal(await text(page, cell("mouseButtons", "l1")), "—");
  assert.equal(await capturing(page), 0);
  await waitForFile(box.home, /\[mouse_buttons\]\ncross {4}= "Right"/);
  assert.match(readFileSync(mapFile(box.home), "utf8"), /\[mouse_buttons\][^[]*\nr1 {7}= "Left"\n/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("keyboard, in Portuguese: the table is one tab stop, arrows move in it, Tab and Shift-Tab leave a capture", async () => {
  const { box, page, errors } = await controlsPage({ lang: "pt-BR" });
  await page.waitForSelector("#bind-wrap:not([hidden])");
  // Tab enters the table at its first cell and the next Tab goes on past it.
  await focusOn(page, "#bind-reset");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), cell("keyboard", "r1"));
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "#bind-open");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(page), cell("keyboard", "r1"));
  // The arrows go through each cell and its "×"; End, Control-End, Home along the rows.
  for (const [key, at] of [
    ["ArrowRight", unbindX("keyboard", "r1")],
    ["ArrowRight", cell("mouseButtons", "r1")],
    ["ArrowDown", cell("mouseButtons", "l1")],
    ["End", unbindX("controller", "l1")],
    ["ArrowDown", unbindX("controller", "l2")],
    ["Control+End", cell("controller", "rs_right")],
    ["ArrowUp", cell("controller", "rs_left")],
    ["ArrowLeft", cell("mouseButtons", "rs_left")],
    ["Home", cell("keyboard", "rs_left")],
    ["ArrowLeft", cell("keyboard", "rs_left")],
  ]) {
    await page.keyboard.press(key);
    assert.equal(await focused(page), at, key);
  }
  assert.equal(await page.locator("#main").evaluate((m) => m.scrollLeft), 0);
  // Back into the table, Tab lands where the focus last was.
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(page), "#bind-reset");
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), cell("keyboard", "rs_left"));

  // Tab leaves a key capture, binds nothing and moves on; Shift-Tab too (Shift first).
  await page.keyboard.press("Control+Home");
  for (let i = 0; i < 2; i++) await page.keyboard.press("ArrowDown");
  assert.equal(await focused(page), cell("keyboard", "l2"));
  await page.keyboard.press("Enter");
  assert.equal(await text(page, cell("keyboard", "l2")), "Aperte uma tecla…");
  await page.keyboard.press("Tab");
  assert.equal(await capturing(page), 0);
  assert.equal(await focused(page), "#bind-open");
  assert.equal(await msg(page), "");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(page), cell("keyboard", "l2"));
  await page.keyboard.press("Enter");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await capturing(page), 0);
  assert.equal(await focused(page), "#bind-reset");
  for (const [control, shown] of [["l2", "G"], ["select", "Tab / M"], ["l3", "Shift"]])
    assert.equal(await text(page, cell("keyboard", control)), shown, control);
  assert.ok(!existsSync(mapFile(box.home)));

  // A modifier let go alone binds; held with another key, the other key binds.
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.keyboard.press("ShiftRight");
  assert.equal(await text(page, cell("keyboard", "l2")), "RightShift");
  await page.keyboard.press("Enter");
  await page.keyboard.down("ControlLeft");
  await page.keyboard.press("KeyK");
  await page.keyboard.up("ControlLeft");
  assert.equal(await text(page, cell("keyboard", "l2")), "K");
  assert.equal(await msg(page), "K foi movido para cá de Analógico direito ↓.");
  assert.equal(await text(page, cell("keyboard", "circle")), "C / Control / Backspace");
  assert.equal(await focused(page), cell("keyboard", "l2"));
  await waitForFile(box.home, /^l2 {7}= "K"$/m);
  assert.deepEqual(errors, []);
  await page.close();
});

test("keyboard: no stray Return or Space starts a capture again or repeats an action", async () => {
  const { box, page, errors } = await controlsPage();
  await page.waitForSelector("#bind-wrap:not([hidden])");
  // Return held on a cell starts its capture once; its repeats bind nothing.
  await focusOn(page, cell("keyboard", "cross"));
  await page.keyboard.down("Enter");
  await page.keyboard.down("Enter");
  await page.keyboard.up("Enter");
  assert.equal(await text(page, cell("keyboard", "cross")), "Press a key…");
  // Pressed again, Return binds; held, it starts no new capture, nor when let go.
  await page.keyboard.down("Enter");
  await page.keyboard.down("Enter");
  assert.equal(await text(page, cell("keyboard", "cross")), "Return");
  assert.equal(await capturing(page), 0);
  await page.keyboard.up("Enter");
  assert.equal(await capturing(page), 0);
  assert.equal(await msg(page), "Return was moved here from START.");
  // Space binds on its press; its release does not press the cell again.
  await page.keyboard.press("Enter");
  await page.keyboard.press("Space");
  assert.equal(await text(page, cell("keyboard", "cross")), "Space");
  assert.equal(await capturing(page), 0);
  // A fresh Return on the focused cell is the player's: it waits for a key again.
  await page.keyboard.press("Enter");
  assert.equal(await capturing(page), 1);
  await page.keyboard.press("Escape");
  assert.equal(await focused(page), cell("keyboard", "cross"));

  // A capture started by a click lets go of the focus when it ends: Return and Space do nothing.
  await page.click(cell("keyboard", "triangle"));
  await page.keyboard.press("KeyT");
  assert.equal(await text(page, cell("keyboard", "triangle")), "T");
  for (const key of ["Enter", "Space"]) {
    await page.keyboard.press(key);
    assert.equal(await capturing(page), 0, key);
  }
  // Tab then goes on from where the click was.
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "#bind-open");

  // Return held on "Fire with R2" swaps once; after a click on it, Return does nothing.
  await focusOn(page, "#bind-triggers");
  for (let i = 0; i < 3; i++) await page.keyboard.down("Enter");
  await page.keyboard.up("Enter");
  assert.equal(await msg(page), "Fire and aim are now on the triggers (R2 and L2).");
  await page.click("#bind-triggers");
  assert.equal(await msg(page), "Fire and aim are back on the shoulder buttons (R1 and L1).");
  await page.keyboard.press("Enter");
  assert.equal(await msg(page), "Fire and aim are back on the shoulder buttons (R1 and L1).");

  // Restore defaults by keyboard: Return held opens the question once, with the focus on
  // keeping the bindings; the Return that answers does not open it again.
  await waitForFile(box.home, /^r1 {7}= "rightshoulder"$/m);
  const before = readFileSync(mapFile(box.home), "utf8");
  await focusOn(page, "#bind-reset");
  await page.keyboard.down("Enter");
  await page.waitForSelector(dialog);
  await page.keyboard.down("Enter");
  await page.keyboard.up("Enter");
  assert.equal(await page.locator(dialog).count(), 1);
  assert.equal(await focused(page), "button.btn");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Keep my bindings");
  await page.keyboard.down("Enter");
  await page.waitForSelector(dialog, { state: "detached" });
  await page.waitForFunction(() => document.activeElement?.id === "bind-reset");
  await page.keyboard.down("Enter");
  await page.keyboard.up("Enter");
  assert.equal(await page.locator(dialog).count(), 0);
  assert.equal(readFileSync(mapFile(box.home), "utf8"), before);
  assert.equal(await text(page, cell("keyboard", "cross")), "Space");
  assert.deepEqual(errors, []);
  await page.close();
});

test("controller: a held button is ignored until pressed again, the pick list, sticks, lit rows, frame cost", async () => {
  const { box, page, errors } = await controlsPage();
  await page.waitForSelector("#bind-wrap:not([hidden])");
  await page.waitForFunction(() => document.getElementById("pad-state").textContent.startsWith("Connected: Scripted Pad"));

  // The sticks' dots follow axes 0/1 and 2/3.
  await setPad(page, { axes: [1, 0, -1, 0.5] });
  await frames(page, 2);
  const dot = (id) => page.locator(id).evaluate((d) => [d.style.left, d.style.top]);
  assert.deepEqual(await dot("#ls-dot"), ["92%", "50%"]);
  assert.deepEqual(await dot("#rs-dot"), ["8%", "71%"]);

  // A held button lights its rows.
  await setPad(page, { buttons: { 9: true } });
  await page.waitForSelector(`${row("start")}.held`);
  await setPad(page, { buttons: { 9: false } });
  await page.waitForSelector(`${row("start")}:not(.held)`);

  // ✕ held while the capture starts does not bind; released and pressed again, it does.
  await setPad(page, { buttons: { 0: true } });
  await frames(page, 2);
  await page.click(cell("controller", "l3"));
  assert.equal(await text(page, cell("controller", "l3")), "Press a button…");
  await frames(page, 5);
  assert.equal(await text(page, cell("controller", "l3")), "Press a button…");
  await setPad(page, { buttons: { 0: false } });
  await frames(page, 2);
  await setPad(page, { buttons: { 0: true } });
  await page.waitForFunction(() => !document.querySelector("#bind-rows td.capturing"));
  assert.equal(await text(page, cell("controller", "l3")), "✕ / A");
  assert.equal(await text(page, cell("controller", "cross")), "—");
  assert.equal(await msg(page), "✕ / A was moved here from ✕.");
  await setPad(page, { buttons: { 0: false } });
  await waitForFile(box.home, /\[controller\]\ncross {4}= ""[^]*\nl3 {7}= "a"/);

  // The pick list binds what the pad cannot press.
  await page.click(cell("controller", "r3"));
  assert.equal(await page.locator(`${td("controller", "r3")} select.pad-pick option`).first().textContent(), "or choose…");
  await page.selectOption(`${td("controller", "r3")} select.pad-pick`, "paddle1");
  assert.equal(await text(page, cell("controller", "r3")), "Paddle 1");
  await waitForFile(box.home, /^r3 {7}= "paddle1"$/m);

  // The pad loop runs a frame at a time while a controller is connected (its script time per
  // frame is printed by scripts/measure-page.mjs, not checked here).
  await page.evaluate(() => (window.__frames.length = 0));
  for (let i = 0; i < 6; i++) {
    await setPad(page, { axes: [Math.sin(i), Math.cos(i), -Math.sin(i), 0], buttons: { 3: i % 2 === 0 } });
    await frames(page, 20);
  }
  assert.ok((await page.evaluate(() => window.__frames.length)) >= 60);

  // Without a pad the view says so; with the view left no frame runs at all.
  await setPad(page, { connected: false, buttons: { 3: false } });
  await page.waitForFunction(() => document.getElementById("pad-state").textContent.startsWith("No controller connected"));
  await setPad(page, { connected: true });
  await page.click(cell("controller", "square"));
  await page.click(".nav[data-view=home]");
  assert.equal(await page.locator("#bind-rows td.capturing").count(), 0);
  // A frame already asked for before the view was left may still run once; after it, none.
  await frames(page, 2);
  await page.evaluate(() => (window.__frames.length = 0));
  await frames(page, 20);
  assert.equal(await page.evaluate(() => window.__frames.length), 0);
  await page.click(".nav[data-view=controls]");
  await frames(page, 2);
  assert.ok((await page.evaluate(() => window.__frames.length)) > 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("hand-edited file: names made canonical, unknown entries and foreign sections survive the layouts; restore defaults", async () => {
  const original = [
    "# my own notes",
    "[keyboard]",
    "cross = SPACE",
    "camera_zoom = Z, Mystery",
    "[camera]",
    "fov = 90   # wide",
    "[controller]",
    "l1 = leftshoulder",
    "l1 = LeftShoulder, paddle2",
    "[extra]",
    "a = 1",
    "",
  ].join("\n");
  const { box, page, errors } = await controlsPage({ input: original });
  await page.waitForSelector("#bind-wrap:not([hidden])");
  assert.equal(await text(page, cell("keyboard", "cross")), "Space");
  assert.equal(await text(page, cell("controller", "l1")), "L1 / LB / Paddle 2");
  assert.ok(await page.locator("#bind-nofile").isHidden());
  // Z is taken from the control only the file knows, and that control is saved back.
  await page.click(cell("keyboard", "l2"));
  await page.keyboard.press("KeyZ");
  assert.equal(await msg(page), "Z was moved here from L1, camera_zoom.");
  let file = await waitForFile(box.home, /^l2 {7}= "Z"$/m);
  assert.match(file, /^cross {4}= "Space"$/m);
  assert.match(file, /^camera_zoom = "Mystery"$/m);
  assert.match(file, /\n\n\[camera\]\nfov = 90   # wide\n\n\[extra\]\na = 1\n$/);
  assert.ok(!file.includes("my own notes"));

  // Fire with R2 swaps shoulders and triggers; twice gives back the lists it started from.
  const controllerOf = (text) => text.match(/\[controller\]\n[^[]*/)[0];
  const before = controllerOf(file);
  await page.click("#bind-triggers");
  assert.equal(await msg(page), "Fire and aim are now on the triggers (R2 and L2).");
  file = await waitForFile(box.home, /^l2 {7}= "leftshoulder, paddle2"$/m);
  assert.match(file, /^r1 {7}= "righttrigger"$/m);
  assert.match(file, /^r2 {7}= "rightshoulder"$/m);
  await page.click("#bind-triggers");
  file = await waitForFile(box.home, /^l1 {7}= "leftshoulder, paddle2"$/m);
  assert.equal(controllerOf(file), before);
  assert.equal(await msg(page), "Fire and aim are back on the shoulder buttons (R1 and L1).");

  await page.click("#bind-modern");
  assert.equal(await msg(page), "Modern layout: fire on R2, aim on L2, sprint on L3.");
  file = await waitForFile(box.home, /^circle {3}= "b, rightshoulder"$/m);
  for (const line of ['r1       = "righttrigger"', 'l1       = "lefttrigger"', 'r2       = "leftshoulder"',
    'l2       = "leftstick"', 'l3       = ""', 'r3       = "rightstick"'])
    assert.ok(file.includes(`\n${line}\n`), line);
  assert.equal(await text(page, cell("controller", "l1")), "L2 / LT");
  assert.match(file, /\[camera\]\nfov = 90   # wide\n/);

  // Restore defaults asks first; keeping the bindings changes nothing.
  const savedFile = file;
  await page.click(cell("keyboard", "square"));
  await page.click("#bind-reset");
  await page.waitForSelector(dialog);
  assert.equal(await capturing(page), 0);
  assert.equal(await text(page, `${dialog} .dialog-title`), "Restore defaults");
  assert.match(await text(page, `${dialog} .dialog-message`), /^Replace all your keyboard, mouse and controller bindings/);
  assert.equal(await text(page, `${dialog} [data-answer=ok]`), "Restore defaults");
  await page.click(`${dialog} [data-answer=cancel]`);
  await page.waitForSelector(dialog, { state: "detached" });
  assert.equal(readFileSync(mapFile(box.home), "utf8"), savedFile);
  assert.equal(await text(page, cell("controller", "l1")), "L2 / LT");
  // Said yes: the file goes aside (foreign sections included) and the built-in layout shows.
  await page.click("#bind-reset");
  await page.click(`${dialog} [data-answer=ok]`);
  await page.waitForFunction(() => /^Default layout restored/.test(document.getElementById("controls-msg").textContent));
  assert.equal(await msg(page), "Default layout restored: the game uses its built-in one again.");
  assert.ok(!existsSync(mapFile(box.home)));
  assert.equal(readFileSync(mapFile(box.home) + ".bak", "utf8"), savedFile);
  assert.equal(await text(page, cell("keyboard", "cross")), "Space");
  assert.equal(await text(page, cell("keyboard", "l2")), "G");
  assert.equal(await text(page, cell("controller", "l1")), "L1 / LB");
  assert.ok(await page.locator("#bind-nofile").isVisible());
  // Entering again reads the (missing) file: still the built-in layout. With nothing to lose,
  // restoring asks nothing.
  await page.click(".nav[data-view=controls]");
  await page.click(cell("keyboard", "square"));
  await page.click("#bind-reset");
  await page.waitForFunction(() => /^Default layout restored/.test(document.getElementById("controls-msg").textContent));
  assert.equal(await page.locator(dialog).count(), 0);
  assert.equal(await text(page, cell("keyboard", "l2")), "G");
  assert.deepEqual(errors, []);
  await page.close();
});

test("an unreadable input.toml shows why and is never replaced", async () => {
  const { box, page, errors } = await controlsPage({ input: (path) => mkdirSync(path, { recursive: true }) });
  await page.waitForFunction(() => document.getElementById("controls-msg").textContent !== "");
  assert.match(await msg(page), /input\.toml: Is a directory$/);
  assert.ok(await page.locator("#bind-wrap").isHidden());
  assert.ok(await page.locator("#bind-triggers").isDisabled());
  assert.ok(await page.locator("#bind-modern").isDisabled());
  assert.ok(statSync(mapFile(box.home)).isDirectory());
  assert.deepEqual(errors, []);
  await page.close();
});

test("accessibility, tab stops, keyboard reach of the pick list, and screenshots of a capture and of the restore question", async () => {
  for (const lang of ["en", "pt-BR"]) {
    for (const viewport of [{ width: 1100, height: 740 }, { width: 800, height: 600 }]) {
      const { box, page, errors } = await controlsPage({ lang, viewport, input: "[keyboard]\ncross = Space\n" });
      await page.waitForSelector("#bind-wrap:not([hidden])");
      const size = `${viewport.width}x${viewport.height}`;
      // What Tab visits in the view: the table counts once.
      const stops = await page.locator("#view-controls").evaluate((view) =>
        [...view.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")]
          .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0)
          .map((e) => (e.closest("#bind-table") ? "table" : e.id || e.tagName)));
      assert.equal(stops.filter((s) => s === "table").length, 1, stops.join(" "));
      assert.ok(stops.length < 20, stops.join(" "));
      await setPad(page, { axes: [0.6, -0.4, -0.3, 0.7], buttons: { 9: true } });
      // A controller capture shows the pick list; keyboard alone reaches and works it.
      await pressOn(page, cell("controller", "l3"));
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.className), "pad-pick");
      assert.deepEqual(await axeFindings(page, "#view-controls"), [], `${lang} ${size}`);
      if (lang === "en" && viewport.width === 1100) {
        await page.keyboard.press("ArrowDown");
        await page.waitForFunction(() => !document.querySelector("#bind-rows td.capturing"));
        assert.equal(await text(page, cell("controller", "l3")), "✕ / A");
        await pressOn(page, cell("controller", "l3"));
        await page.keyboard.press("Escape");
        assert.equal(await page.locator("#bind-rows td.capturing").count(), 0);
      }
      // The shot: a keyboard capture in progress, a lit row, the sticks off centre.
      await page.click(cell("keyboard", "circle"));
      const overflow = await page.locator("#main").evaluate((m) => m.scrollWidth - m.clientWidth);
      assert.ok(overflow <= 0, `${lang} ${size}: ${overflow} px sideways`);
      await page.screenshot({ path: join(artifactsDir, `controls-${lang}-${size}.png`) });
      await page.locator("#pad-section").scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(artifactsDir, `controls-pad-${lang}-${size}.png`) });
      // The question before every binding is replaced.
      await page.click("#bind-reset");
      await page.waitForSelector(dialog);
      assert.deepEqual(await axeFindings(page, "body"), [], `${lang} ${size} question`);
      await page.screenshot({ path: join(artifactsDir, `controls-reset-ask-${lang}-${size}.png`) });
      await page.keyboard.press("Escape");
      await page.waitForSelector(dialog, { state: "detached" });
      assert.ok(existsSync(mapFile(box.home)));
      assert.deepEqual(errors, []);
      await page.close();
    }
  }
});
