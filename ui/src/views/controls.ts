// The controls view: the bindings table (click a cell, press the input; every change is saved at
// once), the rows lit by held inputs, the pad test and the ready-made controller layouts. The
// input, mouse and vibration options below come from their own module.
import { invoke } from "../api";
import {
  applyModern,
  bindInput,
  builtInLayout,
  DEVICES,
  displayName,
  gridMove,
  type GridPos,
  heldControls,
  keyDuringCapture,
  keyName,
  loadBindings,
  mouseName,
  PAD_PICK,
  padCaptureStep,
  pressedButtons,
  ROWS,
  rowLabel,
  sameBindings,
  swapTriggers,
  type Device,
} from "../bindings";
import { confirm } from "../dialog-calls";
import { shortenPath } from "../format";
import { reveal } from "../host";
import { t } from "../i18n";
import { $, click, defineView, el, sayError, savedIndicator, setMsg, say, type MsgPart } from "../frame";
import { padFamily, SYMBOLS, TapOrHold, type PadMode } from "../pad-logic";
import { padButtonsUsed, setPadGate } from "../pad-nav";
import type { Bindings } from "../types";
// Input, mouse and vibration options live in a module of their own.
import { mountControlOptions, renderControlOptions } from "../controls-options";

interface Capture {
  device: Device;
  control: string;
  // Controller buttons already down when the capture began: they bind only once pressed again.
  padHeld: Set<string>;
  // Started by a mouse click: the focus that click left on the cell is not the player's, and it
  // is let go when the capture ends, so that a later Return or Space starts nothing.
  byPointer: boolean;
  // A modifier pressed during a keyboard capture, bound when it is let go alone.
  waiting: string | null;
}

// The keys that press a focused button.
const ACTIVATION_KEYS = ["Enter", "NumpadEnter", "Space"];

const PROMPT: Record<Device, string> = {
  keyboard: "controls.pressKey",
  mouseButtons: "controls.pressMouse",
  controller: "controls.pressPad",
};
const COLUMN: Record<Device, string> = {
  keyboard: "controls.keyboard",
  mouseButtons: "controls.mouseCol",
  controller: "controls.controller",
};

const st = {
  bindings: builtInLayout() as Bindings,
  path: "",
  exists: false,
  // Nothing is edited or saved before the file was read: an unreadable file is never replaced by
  // a table the player did not see.
  loaded: false,
  loadFailed: false,
  loadSeq: 0,
  edits: 0,
  capture: null as Capture | null,
  heldKeys: new Set<string>(),
  heldMouse: new Set<string>(),
  heldPad: new Set<string>(),
  lit: new Set<string>(),
  visible: false,
  frame: 0,
  // A mouse button just bound: its click (or context menu) must not start another capture.
  swallowClick: false,
  // Key codes down now, and those swallowed until they are let go: the key that ended a capture,
  // and Return or Space held while a capture started or an action ran, so that neither their
  // repeats nor their release start another capture or run the action again.
  down: new Set<string>(),
  swallowed: new Set<string>(),
  resetting: false,
  saving: false,
  saveAgain: false,
  // What the pad test shows now, so that a frame without changes writes nothing.
  padText: "",
  axes: "",
  // The pad test taken over by the pad (A on it): page navigation pauses until B is held.
  padTest: false,
  // B during a controller capture: a tap binds it, a hold leaves the capture.
  captureB: new TapOrHold(),
};

interface Cell {
  td: HTMLTableCellElement;
  button: HTMLButtonElement;
  unbind: HTMLButtonElement;
}
const rows = new Map<string, { tr: HTMLTableRowElement; label: HTMLElement; act: HTMLElement; cells: Record<Device, Cell> }>();
let padPick: HTMLSelectElement;

// The table is one stop for Tab; the arrow keys move between its buttons (each cell's button and
// its "×", in that order). The one button Tab reaches is the last one that had the focus.
const GRID_COLS = DEVICES.length * 2;
const gridIndex = new Map<HTMLElement, GridPos>();
let tabStop: HTMLButtonElement | null = null;

function gridItem(pos: GridPos): HTMLButtonElement | null {
  const r = ROWS[pos.row];
  const cell = r && rows.get(r.control)?.cells[DEVICES[pos.col >> 1]];
  if (!cell) return null;
  return pos.col % 2 ? cell.unbind : cell.button;
}

function setTabStop(b: HTMLButtonElement): void {
  if (tabStop === b) return;
  if (tabStop) tabStop.tabIndex = -1;
  tabStop = b;
  b.tabIndex = 0;
}

// ---- Drawing -----------------------------------------------------------------------------

function mouseText(name: string): string | null {
  const key = `controls.mouse.${name}`;
  const text = t(key);
  return text === key ? null : text;
}

function label(control: string): string {
  return rowLabel(control, t);
}

function buildRow(control: string): void {
  const tr = el("tr");
  tr.dataset.control = control;
  const th = el("th");
  th.scope = "row";
  const labelEl = el("span", "bind-label");
  const act = el("span", "bind-act");
  th.append(labelEl, act);
  tr.append(th);
  const cells = {} as Record<Device, Cell>;
  const rowIndex = ROWS.findIndex((r) => r.control === control);
  DEVICES.forEach((device, d) => {
    const td = el("td", "bind-cell");
    const button = el("button", "bind-btn");
    button.type = "button";
    button.dataset.device = device;
    button.dataset.control = control;
    const unbind = el("button", "bind-x", "×");
    unbind.type = "button";
    unbind.dataset.device = device;
    unbind.dataset.control = control;
    // The "×" sits on the button's corner, however tall its text makes it.
    const slot = el("div", "bind-slot");
    slot.append(button, unbind);
    td.append(slot);
    tr.append(td);
    cells[device] = { td, button, unbind };
    button.tabIndex = unbind.tabIndex = -1;
    gridIndex.set(button, { row: rowIndex, col: d * 2 });
    gridIndex.set(unbind, { row: rowIndex, col: d * 2 + 1 });
  });
  $("bind-rows").append(tr);
  rows.set(control, { tr, label: labelEl, act, cells });
}

function drawCell(device: Device, control: string): void {
  const row = rows.get(control);
  if (!row) return;
  const { td, button, unbind } = row.cells[device];
  const inputs = st.bindings[device][control] ?? [];
  const capturing = st.capture?.device === device && st.capture.control === control;
  const shown = capturing
    ? t(PROMPT[device])
    : inputs.map((n) => displayName(device, n, mouseText)).join(" / ") || "—";
  td.classList.toggle("capturing", capturing);
  button.textContent = shown;
  button.setAttribute("aria-label", `${shown} (${label(control)}, ${t(COLUMN[device])})`);
  button.setAttribute("aria-pressed", String(capturing));
  if (inputs.length && !capturing) button.title = inputs.join(", ");
  else button.removeAttribute("title");
  unbind.hidden = capturing || !inputs.length;
  const unbindText = t("controls.unbind");
  unbind.title = unbindText;
  unbind.setAttribute("aria-label", `${unbindText}: ${label(control)}, ${t(COLUMN[device])}`);
  // Moving the list would take the focus from it: it is put in place once.
  if (capturing && device === "controller" && padPick.parentElement !== td) td.append(padPick);
}

// One row per control of the table; controls a hand-edited file adds are kept and saved, not shown.
function drawTable(): void {
  for (const r of ROWS) {
    const row = rows.get(r.control)!;
    row.label.textContent = label(r.control);
    row.act.textContent = r.act ? t(r.act) : "";
    for (const device of DEVICES) drawCell(device, r.control);
  }
  if (!st.capture || st.capture.device !== "controller") padPick.remove();
  // A hidden "×" cannot keep the table's tab stop: its cell's button takes it.
  if (tabStop?.hidden) {
    const at = gridIndex.get(tabStop);
    const button = at && gridItem({ row: at.row, col: at.col & ~1 });
    if (button) setTabStop(button);
  }
  relight(true);
  $("bind-wrap").hidden = !st.loaded;
  for (const id of ["bind-triggers", "bind-modern"]) $<HTMLButtonElement>(id).disabled = !st.loaded;
}

function drawPath(): void {
  $("bind-path").textContent = shortenPath(st.path);
  $("bind-path").title = st.path;
  $("bind-open").hidden = !st.path;
  $("bind-nofile").hidden = !st.loaded || st.exists;
}

function drawPadPick(): void {
  padPick.replaceChildren(new Option(t("controls.pickPad"), ""));
  for (const [name, shown] of PAD_PICK) padPick.append(new Option(shown, name));
  padPick.setAttribute("aria-label", t("controls.pickPad"));
}

// Rows whose inputs are held get the class `held`; only changed rows are touched.
function relight(force = false): void {
  const lit = heldControls(st.bindings, { keyboard: st.heldKeys, mouseButtons: st.heldMouse, controller: st.heldPad });
  for (const [control, row] of rows) {
    const on = lit.has(control);
    if (force || on !== st.lit.has(control)) row.tr.classList.toggle("held", on);
  }
  st.lit = lit;
}

// ---- Loading and saving ------------------------------------------------------------------

async function load(): Promise<void> {
  const seq = ++st.loadSeq;
  const edits = st.edits;
  try {
    const view = await invoke("get_input_map");
    // A newer load, or a change made meanwhile (already being saved), wins over this answer.
    if (seq !== st.loadSeq || edits !== st.edits) return;
    st.bindings = loadBindings(view.bindings);
    st.path = view.path;
    st.exists = view.exists;
    st.loaded = true;
    if (st.loadFailed) setMsg("controls-msg", "");
    st.loadFailed = false;
  } catch (e) {
    if (seq !== st.loadSeq) return;
    // The table stays as it was; before a first good read it stays hidden.
    st.loadFailed = true;
    sayError("controls-msg", e);
    return;
  }
  drawTable();
  drawPath();
}

// Sends all three maps. Changes made while a save runs are sent right after it, so the file
// always ends with the last state.
async function save(): Promise<void> {
  st.edits++;
  if (st.saving) {
    st.saveAgain = true;
    return;
  }
  st.saving = true;
  try {
    do {
      st.saveAgain = false;
      const bindings = structuredClone(st.bindings);
      try {
        st.path = await invoke("save_input_map", { bindings });
        st.exists = true;
        drawPath();
        savedIndicator();
      } catch (e) {
        sayError("controls-msg", e);
      }
    } while (st.saveAgain);
  } finally {
    st.saving = false;
  }
}

// ---- Capture -----------------------------------------------------------------------------

function padNow(): string[] {
  const pad = firstPad();
  return pad ? pressedButtons(pad.buttons) : [];
}

// Return or Space held right now does nothing more until it is let go (see `st.swallowed`).
function swallowHeld(): void {
  for (const code of ACTIVATION_KEYS) if (st.down.has(code)) st.swallowed.add(code);
}

// A capture nobody answers ends by itself, binding nothing: when the player leaves the window or
// the page, or after this long without any input (the next key pressed on coming back would
// otherwise be bound by surprise).
const CAPTURE_IDLE_MS = 12000;
let captureIdle: number | undefined;

// Input arrived while capturing (bound or not): the capture has its full time again.
function captureTouched(): void {
  clearTimeout(captureIdle);
  captureIdle = st.capture ? window.setTimeout(() => dropCapture("controls.captureIdle"), CAPTURE_IDLE_MS) : undefined;
}

function dropCapture(why: "controls.captureAway" | "controls.captureIdle"): void {
  if (!st.capture) return;
  endCapture(true);
  say("controls-msg", { key: why });
}

function startCapture(device: Device, control: string, byPointer: boolean): void {
  if (!st.loaded) return;
  if (st.capture?.device === device && st.capture.control === control) return;
  swallowHeld();
  st.capture = { device, control, padHeld: new Set(padNow()), byPointer, waiting: null };
  st.captureB.reset(st.capture.padHeld.has("b"));
  const button = rows.get(control)?.cells[device].button;
  if (button) setTabStop(button);
  say("controls-msg", [{ key: "controls.captureHint" }, ...padWayOut(device)]);
  drawTable();
  captureTouched();
}

// While the pad is in use (it drives the page), how to leave the capture with it, in its own
// symbols: a held B leaves a controller capture (a tap of B binds B), a tap of B the others.
function padWayOut(device: Device): MsgPart[] {
  const pad = firstPad();
  if (!pad || !document.body.classList.contains("pad-nav")) return [];
  const button = SYMBOLS[padFamily(pad)].b;
  return [{ key: device === "controller" ? "controls.captureHoldHint" : "controls.captureTapHint", values: { button } }];
}

// Ends the capture. A capture the keyboard (or the pad) started leaves the focus on its cell; one
// a click started lets it go. `focusMoving`: the focus is on its way elsewhere (Tab, a click), and
// is left alone.
function endCapture(focusMoving = false): void {
  const c = st.capture;
  if (!c) return;
  const cell = rows.get(c.control)?.cells[c.device];
  const focused = document.activeElement;
  const focusInCell = !!cell && focused instanceof HTMLElement && cell.td.contains(focused);
  st.capture = null;
  captureTouched();
  drawTable();
  if (focusMoving || !cell || !focusInCell) return;
  if (c.byPointer) (document.activeElement as HTMLElement | null)?.blur();
  else if (focused === padPick) cell.button.focus();
}

function bind(device: Device, control: string, input: string): void {
  const moved = bindInput(st.bindings, device, control, input);
  if (moved.length)
    say("controls-msg", { key: "controls.moved", values: { input: displayName(device, input, mouseText), from: moved.map(label).join(", ") } });
  else setMsg("controls-msg", "");
  if (st.capture) endCapture();
  else drawTable();
  void save();
}

function captureInput(input: string): void {
  const c = st.capture;
  if (c) bind(c.device, c.control, input);
}

function leaveCapture(focusMoving = false): void {
  endCapture(focusMoving);
  setMsg("controls-msg", "");
}

// ---- Input events (on the window, capture phase, while the view is visible) ----------------

function typingIn(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && !!target.closest("input, select, textarea, [contenteditable]");
}

// Buttons and links keep Space and Return for themselves, so the view stays usable by keyboard.
function activating(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && !!target.closest("button, a[href], summary");
}

function inBindings(target: EventTarget | null): boolean {
  return target instanceof Node && $("bindings-section").contains(target);
}

function inTable(target: EventTarget | null): boolean {
  return target instanceof Node && $("bind-table").contains(target);
}

const GRID_KEYS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End"]);

// Arrow keys, Home and End on a button of the table move the focus inside it; true when the key
// was one of those (the view does not scroll at an edge either).
function moveInGrid(e: KeyboardEvent): boolean {
  if (!GRID_KEYS.has(e.key) || e.altKey || e.shiftKey || (e.ctrlKey && e.key.startsWith("Arrow"))) return false;
  const at = e.target instanceof HTMLElement ? gridIndex.get(e.target) : undefined;
  if (!at) return false;
  e.preventDefault();
  const present = (row: number, col: number) => {
    const b = gridItem({ row, col });
    return !!b && !b.hidden;
  };
  const to = gridMove(at, e.key, ROWS.length, GRID_COLS, present, e.ctrlKey);
  if (to) gridItem(to)?.focus();
  return true;
}

function swallow(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopImmediatePropagation();
}

function onKeyDown(e: KeyboardEvent): void {
  if (st.swallowed.has(e.code)) return swallow(e);
  st.down.add(e.code);
  const c = st.capture;
  if (c) captureTouched();
  if (e.metaKey) {
    // A window shortcut, not an input: a modifier pressed before it binds nothing.
    if (c) c.waiting = null;
    return;
  }
  if (c) {
    const action = keyDuringCapture(e.code, c.device);
    if (action.kind === "ignore") return;
    if (action.kind === "leave") {
      // Tab goes on to move the focus, as it does everywhere.
      leaveCapture(true);
      return;
    }
    e.preventDefault();
    if (action.kind === "wait") {
      c.waiting = e.code;
      return;
    }
    c.waiting = null;
    if (action.kind === "unbindable") {
      say("controls-msg", { key: "controls.notBindable", values: { key: e.code } });
      return;
    }
    // The key that ends the capture does nothing else until it is let go.
    st.swallowed.add(e.code);
    if (action.kind === "cancel") leaveCapture();
    else bind(c.device, c.control, action.name);
    return;
  }
  if (typingIn(e.target)) return;
  moveInGrid(e);
  const name = keyName(e.code);
  if (!name) return;
  if ((name === "Space" || name === "Return" || name.startsWith("Up") || name.startsWith("Down")) && !activating(e.target))
    e.preventDefault();
  if (!st.heldKeys.has(name)) {
    st.heldKeys.add(name);
    relight();
  }
}

function onKeyUp(e: KeyboardEvent): void {
  st.down.delete(e.code);
  const name = keyName(e.code);
  if (name && st.heldKeys.delete(name)) relight();
  if (st.swallowed.delete(e.code)) return swallow(e);
  const c = st.capture;
  if (c && c.waiting === e.code && name) {
    e.preventDefault();
    bind(c.device, c.control, name);
  }
}

function onMouseDown(e: MouseEvent): void {
  st.swallowClick = false;
  const name = mouseName(e.button);
  if (st.capture) captureTouched();
  if (st.capture?.device === "mouseButtons") {
    // Outside the table a click leaves the capture and then does what it always does.
    if (!inTable(e.target)) leaveCapture(true);
    else {
      if (!name) return;
      e.preventDefault();
      e.stopPropagation();
      st.swallowClick = true;
      captureInput(name);
      return;
    }
  }
  if (name && inBindings(e.target) && !st.heldMouse.has(name)) {
    st.heldMouse.add(name);
    relight();
  }
}

function onMouseUp(e: MouseEvent): void {
  const name = mouseName(e.button);
  if (name && st.heldMouse.delete(name)) relight();
}

// The click that follows a bound mouse button is not a click on the page.
function onClick(e: MouseEvent): void {
  if (st.swallowClick) {
    st.swallowClick = false;
    e.preventDefault();
    e.stopPropagation();
    return;
  }
  const c = st.capture;
  if (!c || c.device === "mouseButtons") return;
  const target = e.target as Node;
  if (padPick.contains(target) || rows.get(c.control)?.cells[c.device].button.contains(target)) return;
  leaveCapture(true);
}

// The focus leaving the capturing cell (Tab, the pad, a click on another control) ends the capture.
function onFocusIn(e: FocusEvent): void {
  const target = e.target;
  if (target instanceof HTMLButtonElement && gridIndex.has(target)) setTabStop(target);
  const c = st.capture;
  const td = c && rows.get(c.control)?.cells[c.device].td;
  if (td && target instanceof Node && !td.contains(target)) leaveCapture(true);
}

function onAuxClick(e: MouseEvent): void {
  if (st.swallowClick) {
    e.preventDefault();
    e.stopPropagation();
  }
}

function onContextMenu(e: MouseEvent): void {
  if (st.capture?.device === "mouseButtons" || st.swallowClick || inBindings(e.target)) e.preventDefault();
}

function onWheel(e: WheelEvent): void {
  if (st.capture?.device !== "mouseButtons" || e.deltaY === 0) return;
  e.preventDefault();
  captureInput(e.deltaY < 0 ? "WheelUp" : "WheelDown");
}

function onBlur(): void {
  // The pad pick list's own pop-up may take the window's focus on some systems: choosing from it
  // is still answering the capture (the idle time covers a player who left from there).
  if (document.activeElement !== padPick) dropCapture("controls.captureAway");
  st.heldKeys.clear();
  st.heldMouse.clear();
  // Keys let go while the window was away send no key up.
  st.down.clear();
  st.swallowed.clear();
  if (st.capture) st.capture.waiting = null;
  relight();
}

function onVisibility(): void {
  if (document.visibilityState === "hidden") dropCapture("controls.captureAway");
}

function onPadConnected(): void {
  if (st.visible) startPadLoop();
}

const LISTENERS: Array<[string, (e: never) => void, AddEventListenerOptions]> = [
  ["keydown", onKeyDown, { capture: true }],
  ["keyup", onKeyUp, { capture: true }],
  ["mousedown", onMouseDown, { capture: true }],
  ["mouseup", onMouseUp, { capture: true }],
  ["click", onClick, { capture: true }],
  ["focusin", onFocusIn, { capture: true }],
  ["auxclick", onAuxClick, { capture: true }],
  ["contextmenu", onContextMenu, { capture: true }],
  ["wheel", onWheel, { capture: true, passive: false }],
  ["blur", onBlur, {}],
];

function listenWhileVisible(on: boolean): void {
  for (const [name, fn, options] of LISTENERS) {
    if (on) window.addEventListener(name, fn as EventListener, options);
    else window.removeEventListener(name, fn as EventListener, options);
  }
  if (on) document.addEventListener("visibilitychange", onVisibility);
  else document.removeEventListener("visibilitychange", onVisibility);
}

// ---- Pad test ----------------------------------------------------------------------------

function firstPad(): Gamepad | null {
  if (typeof navigator.getGamepads !== "function") return null;
  for (const pad of navigator.getGamepads()) if (pad?.connected) return pad;
  return null;
}

function padState(text: string): void {
  if (text === st.padText) return;
  st.padText = text;
  $("pad-state").textContent = text;
}

function placeDots(axes: readonly number[]): void {
  const key = axes.slice(0, 4).join(",");
  if (key === st.axes) return;
  st.axes = key;
  const place = (id: string, x = 0, y = 0) => {
    const dot = $(id);
    dot.style.left = `${50 + 42 * x}%`;
    dot.style.top = `${50 + 42 * y}%`;
  };
  place("ls-dot", axes[0], axes[1]);
  place("rs-dot", axes[2], axes[3]);
}

// One frame of the pad test; it asks for the next one only while the view is visible.
function padFrame(now = performance.now()): void {
  st.frame = 0;
  if (!st.visible) return;
  if (typeof navigator.getGamepads !== "function") {
    padState(t("controls.noApi"));
    return;
  }
  const pad = firstPad();
  let pressed: string[] = [];
  if (pad) {
    padState(t("controls.connected", { name: pad.id }));
    placeDots(pad.axes);
    pressed = pressedButtons(pad.buttons);
    const c = st.capture;
    if (c?.device === "controller") {
      // Held, B is the pad's way out of the capture; so it binds when let go, not when pressed.
      const b = st.captureB.step(pressed.includes("b"), now);
      const offered = pressed.filter((n) => n !== "b");
      if (b === "tap") offered.unshift("b");
      const button = b === "hold" ? null : padCaptureStep(offered, c.padHeld);
      if (b === "hold") {
        padButtonsUsed();
        endCapture();
        setMsg("controls-msg", "");
      } else if (button) {
        padButtonsUsed();
        bind(c.device, c.control, button);
      }
    }
  } else {
    padState(t("controls.noPad"));
    placeDots([]);
  }
  if (pressed.length !== st.heldPad.size || pressed.some((b) => !st.heldPad.has(b))) {
    if (st.capture) captureTouched();
    st.heldPad = new Set(pressed);
    relight();
  }
  st.frame = requestAnimationFrame(padFrame);
}

function startPadLoop(): void {
  if (!st.frame) st.frame = requestAnimationFrame(padFrame);
}

function stopPadLoop(): void {
  if (st.frame) cancelAnimationFrame(st.frame);
  st.frame = 0;
}

// Page navigation by pad pauses while the pad is the input: a capture waits (B leaves a keyboard
// or mouse capture; a controller capture is left by holding B) or the pad test has it (held B).
function padMode(): PadMode {
  if (!st.visible) return "navigate";
  if (st.capture) return st.capture.device === "controller" ? "silent" : "tap";
  return st.padTest ? "hold" : "navigate";
}

function leavePadInput(): void {
  if (st.capture) {
    endCapture();
    setMsg("controls-msg", "");
  } else padTestTaken(false);
}

function padTestTaken(on: boolean): void {
  st.padTest = on;
  $("pad-section").classList.toggle("pad-testing", on);
  $("pad-leave").hidden = !on;
}

// ---- Actions -----------------------------------------------------------------------------

// A click made with the mouse (a key or the pad presses a button with no click count).
const byPointer = (e: MouseEvent) => e.detail > 0;

function onTableClick(e: MouseEvent): void {
  const target = (e.target as Element).closest<HTMLButtonElement>("button.bind-btn, button.bind-x");
  if (!target) return;
  const device = target.dataset.device as Device;
  const control = target.dataset.control!;
  if (target.classList.contains("bind-x")) {
    swallowHeld();
    st.bindings[device][control] = [];
    setMsg("controls-msg", "");
    drawTable();
    // The "×" is gone: the keyboard's focus goes on to its cell, a click's is let go.
    if (!byPointer(e)) rows.get(control)?.cells[device].button.focus();
    void save();
  } else {
    startCapture(device, control, byPointer(e));
  }
}

// Wires one of the buttons above the table. A click leaves no focus behind on it, so a later
// Return or Space does not run it again unseen; Return held on it runs it once.
function action(id: string, fn: () => unknown): void {
  const button = $<HTMLButtonElement>(id);
  button.addEventListener("click", (e) => {
    e.preventDefault();
    swallowHeld();
    const pointer = byPointer(e);
    void Promise.resolve(fn()).finally(() => {
      if (pointer && document.activeElement === button) button.blur();
    });
  });
}

function layoutChanged(): void {
  if (st.capture) endCapture(true);
  else drawTable();
  void save();
}

function fireWithR2(): void {
  if (!st.loaded) return;
  const where = swapTriggers(st.bindings.controller);
  layoutChanged();
  say("controls-msg", { key: where === "on" ? "controls.triggersOn" : where === "off" ? "controls.triggersOff" : "controls.triggersSwapped" });
}

function modernLayout(): void {
  if (!st.loaded) return;
  applyModern(st.bindings.controller);
  layoutChanged();
  say("controls-msg", { key: "controls.modernOn" });
}

// Every binding at once, so it asks first, unless there is nothing to lose (no file, and the
// table already shows the built-in layout).
async function restoreDefaults(): Promise<void> {
  if (st.resetting) return;
  st.resetting = true;
  try {
    if (st.capture) leaveCapture(true);
    if (st.exists || !sameBindings(st.bindings, builtInLayout())) {
      const yes = await confirm(t("controls.resetAsk"), {
        title: t("controls.reset"),
        kind: "warning",
        okLabel: t("controls.reset"),
        cancelLabel: t("controls.resetKeep"),
      });
      // The key that answered does not press the button again once the focus is back on it.
      swallowHeld();
      if (!yes) return;
    }
    try {
      await invoke("reset_input_map");
    } catch (e) {
      sayError("controls-msg", e);
      return;
    }
    st.edits++;
    st.exists = false;
    st.loaded = true;
    savedIndicator();
    st.bindings = builtInLayout();
    st.capture = null;
    captureTouched();
    drawTable();
    say("controls-msg", { key: "controls.resetDone" });
    drawPath();
  } finally {
    st.resetting = false;
  }
}

defineView("controls", {
  mount() {
    for (const r of ROWS) buildRow(r.control);
    setTabStop(rows.get(ROWS[0].control)!.cells[DEVICES[0]].button);
    // A grid to assistive technology: one stop for Tab, its cells reached with the arrows, as a
    // line above the table says.
    const table = $("bind-table");
    table.setAttribute("role", "grid");
    const title = $("bindings-section").querySelector("h2")!;
    title.id = "bindings-title";
    table.setAttribute("aria-labelledby", "bindings-title");
    const gridHint = el("p", "hint bind-grid-hint");
    gridHint.id = "bind-grid-hint";
    $("bindings-section").querySelector(".hint")!.after(gridHint);
    table.setAttribute("aria-describedby", "bind-grid-hint");
    padPick = el("select", "pad-pick");
    // Binding from the list ends the capture, which puts the keyboard's focus back on the cell.
    padPick.addEventListener("change", () => {
      const name = padPick.value;
      const c = st.capture;
      if (name && c?.device === "controller") bind(c.device, c.control, name);
    });
    drawPadPick();
    $("bind-rows").addEventListener("click", onTableClick);
    action("bind-triggers", fireWithR2);
    action("bind-modern", modernLayout);
    action("bind-reset", restoreDefaults);
    click("bind-open", () => reveal(st.path, "controls-msg"));
    window.addEventListener("gamepadconnected", onPadConnected);
    // The pad test is a stop for the pad's focus; A there gives it the pad.
    const test = $("pad-section");
    test.tabIndex = -1;
    test.dataset.padStop = "";
    test.setAttribute("aria-labelledby", "pad-test-title");
    test.querySelector("h2")!.id = "pad-test-title";
    const leaveHint = el("p", "hint pad-leave");
    leaveHint.id = "pad-leave";
    leaveHint.hidden = true;
    leaveHint.setAttribute("role", "status");
    test.querySelector("#pad-state")!.after(leaveHint);
    test.addEventListener("padactivate", () => padTestTaken(true));
    test.addEventListener("focusout", () => padTestTaken(false));
    setPadGate(padMode, leavePadInput);
    drawTable();
    drawPath();
    mountControlOptions();
  },
  render() {
    $("pad-leave").textContent = t("controls.padLeave");
    $("bind-grid-hint").textContent = t("controls.gridHint");
    drawPadPick();
    drawTable();
    drawPath();
    st.padText = "";
    if (!st.frame && st.visible) padFrame();
    renderControlOptions();
  },
  enter() {
    if (!st.visible) listenWhileVisible(true);
    st.down.clear();
    st.swallowed.clear();
    st.visible = true;
    void load();
    startPadLoop();
  },
  leave() {
    st.visible = false;
    stopPadLoop();
    listenWhileVisible(false);
    if (st.capture) setMsg("controls-msg", "");
    st.capture = null;
    captureTouched();
    padTestTaken(false);
    st.heldKeys.clear();
    st.heldMouse.clear();
    st.heldPad.clear();
    drawTable();
  },
});
