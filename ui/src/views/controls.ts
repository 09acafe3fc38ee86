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
  swapTriggers,
  type Device,
} from "../bindings";
import { shortenPath } from "../format";
import { reveal } from "../host";
import { t } from "../i18n";
import { $, click, defineView, el, sayError, savedIndicator, setMsg, say } from "../frame";
import { TapOrHold, type PadMode } from "../pad-logic";
import { padButtonsUsed, setPadGate } from "../pad-nav";
import type { Bindings } from "../types";
// Input, mouse and vibration options live in a module of their own.
import { mountControlOptions, renderControlOptions } from "../controls-options";

interface Capture {
  device: Device;
  control: string;
  // Controller buttons already down when the capture began: they bind only once pressed again.
  padHeld: Set<string>;
}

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
  for (const device of DEVICES) {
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
  }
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
    sayError("controls-msg", e, {});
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
        sayError("controls-msg", e, {});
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

function startCapture(device: Device, control: string): void {
  if (!st.loaded) return;
  if (st.capture?.device === device && st.capture.control === control) return;
  st.capture = { device, control, padHeld: new Set(padNow()) };
  st.captureB.reset(st.capture.padHeld.has("b"));
  say("controls-msg", { key: "controls.captureHint" });
  drawTable();
}

function endCapture(): void {
  if (!st.capture) return;
  const focusOnPick = document.activeElement === padPick;
  const { device, control } = st.capture;
  st.capture = null;
  drawTable();
  if (focusOnPick) rows.get(control)?.cells[device].button.focus();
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

function onKeyDown(e: KeyboardEvent): void {
  if (e.metaKey) return;
  const c = st.capture;
  if (c) {
    const action = keyDuringCapture(e.code, c.device);
    if (action.kind === "ignore") return;
    e.preventDefault();
    if (action.kind === "cancel") {
      endCapture();
      setMsg("controls-msg", "");
    } else if (action.kind === "unbindable") {
      say("controls-msg", { key: "controls.notBindable", values: { key: e.code } });
    } else {
      bind(c.device, c.control, action.name);
    }
    return;
  }
  if (typingIn(e.target)) return;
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
  const name = keyName(e.code);
  if (name && st.heldKeys.delete(name)) relight();
}

function onMouseDown(e: MouseEvent): void {
  st.swallowClick = false;
  const name = mouseName(e.button);
  if (st.capture?.device === "mouseButtons") {
    if (!name) return;
    e.preventDefault();
    e.stopPropagation();
    st.swallowClick = true;
    captureInput(name);
    return;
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
  endCapture();
  setMsg("controls-msg", "");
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
  st.heldKeys.clear();
  st.heldMouse.clear();
  relight();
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

function onTableClick(e: MouseEvent): void {
  const target = (e.target as Element).closest<HTMLButtonElement>("button.bind-btn, button.bind-x");
  if (!target) return;
  const device = target.dataset.device as Device;
  const control = target.dataset.control!;
  if (target.classList.contains("bind-x")) {
    st.bindings[device][control] = [];
    setMsg("controls-msg", "");
    drawTable();
    rows.get(control)?.cells[device].button.focus();
    void save();
  } else {
    startCapture(device, control);
  }
}

function layoutChanged(): void {
  st.capture = null;
  drawTable();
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

async function restoreDefaults(): Promise<void> {
  try {
    await invoke("reset_input_map");
  } catch (e) {
    sayError("controls-msg", e, {});
    return;
  }
  st.edits++;
  st.exists = false;
  st.loaded = true;
  savedIndicator();
  st.bindings = builtInLayout();
  st.capture = null;
  drawTable();
  say("controls-msg", { key: "controls.resetDone" });
  drawPath();
}

defineView("controls", {
  mount() {
    for (const r of ROWS) buildRow(r.control);
    padPick = el("select", "pad-pick");
    padPick.addEventListener("change", () => {
      const name = padPick.value;
      const c = st.capture;
      if (name && c?.device === "controller") {
        const button = rows.get(c.control)?.cells.controller.button;
        bind(c.device, c.control, name);
        button?.focus();
      }
    });
    drawPadPick();
    $("bind-rows").addEventListener("click", onTableClick);
    click("bind-triggers", fireWithR2);
    click("bind-modern", modernLayout);
    click("bind-reset", restoreDefaults);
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
    drawPadPick();
    drawTable();
    drawPath();
    st.padText = "";
    if (!st.frame && st.visible) padFrame();
    renderControlOptions();
  },
  enter() {
    if (!st.visible) listenWhileVisible(true);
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
    padTestTaken(false);
    st.heldKeys.clear();
    st.heldMouse.clear();
    st.heldPad.clear();
    drawTable();
  },
});
